/*
 * Answers questions about drives, batteries and capture devices from the kernel's text files and
 * udev's links. ListDrives does most of the work: it sorts each mount line by file system and
 * source, and for block devices the helpers look up label, serial and removable flag. The paths go
 * through UnderRoot at the time of each query, so SetSystemFilesRoot affects only the queries made
 * after it. The volume serial is a separate value shared through a reference.
 */
#include "devtree/SystemFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string g_root = "/";

// Plain joining works because the paths passed in begin with a slash and g_root never ends in one,
// except for "/" itself, which is handled first.
std::string UnderRoot(const std::string& path) {
    if (g_root.empty() || g_root == "/")
        return path;
    return g_root + path;
}

// A file that cannot be opened gives an empty string, so callers can't tell it from an empty first
// line.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Mount points in /proc/self/mounts escape blanks, tabs, newlines and backslashes as octal.
std::string Unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A blank arrives as "\040": the three digits are read as octal 40, which is 32, and i
        // skips them. A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string oct = field.substr(i + 1, 3);
            if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(oct, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool IsNetworkFs(const std::string& fs) {
    static const char* const kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "ceph"};
    return std::any_of(std::begin(kNetwork), std::end(kNetwork), [&](const char* n) { return fs == n; });
}

bool IsSkippedBlockFs(const std::string& fs) {
    static const char* const kSkipped[] = {"iso9660", "udf", "squashfs", "swap"};
    return std::any_of(std::begin(kSkipped), std::end(kSkipped), [&](const char* n) { return fs == n; });
}

// The kernel name of a device ("sda1" for "/dev/sda1", "dm-0" for a mapper link).
std::string DeviceName(const std::string& source) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(UnderRoot(source), ec);
    // When the path can't be resolved, the last part of the source as written serves as the name.
    return (ec ? std::filesystem::path(source) : real).filename().string();
}

// The link in <root>/dev/disk/<folder> that names the device, "" when none.
std::string LinkNaming(const std::string& folder, const std::string& device) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(UnderRoot("/dev/disk/" + folder), ec)) {
        std::error_code lec;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), lec);
        // Links point to targets such as "../../sda1", so only the last part is compared with the
        // device name.
        if (!lec && target.filename().string() == device)
            return entry.path().filename().string();
    }
    return std::string();
}

// udev escapes characters of labels as "\xHH".
std::string UnescapeLabel(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// Takes the first eight hexadecimal digits and skips the dashes: "1234-ABCD" gives 0x1234ABCD.
// Eight digits are the most that fit 32 bits; without a digit the serial is 0.
std::uint32_t SerialOfUuid(const std::string& uuid) {
    std::string hex;
    for (char c : uuid)
        if (std::isxdigit(static_cast<unsigned char>(c)) && hex.size() < 8)
            hex += c;
    return hex.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
}

} // namespace

void SetSystemFilesRoot(std::string root) {
    // "/tmp/x//" becomes "/tmp/x", while a lone "/" is kept.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    g_root = root.empty() ? std::string("/") : root;
}

const std::string& SystemFilesRoot() {
    return g_root;
}

std::vector<SDriveEntry> ListDrives() {
    std::vector<SDriveEntry> drives;
    std::ifstream in(UnderRoot("/proc/self/mounts"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, mountPoint, fs;
        if (!(fields >> source >> mountPoint >> fs))
            continue;
        // Only the mount point is unescaped; the source stays as written, and the search for
        // repeated mounts below compares it in that form.
        mountPoint = Unescape(mountPoint);
        SDriveEntry d{mountPoint, source, fs, std::string(), 0, 3};
        // This test comes first because a network source such as "server:/export" does not begin
        // with "/dev/" and would be dropped by the last branch.
        if (IsNetworkFs(fs)) {
            d.driveType = 4;
        } else if (source.rfind("/dev/", 0) == 0 && source.rfind("/dev/loop", 0) != 0 && !IsSkippedBlockFs(fs)) {
            const std::string device = DeviceName(source);
            d.label = UnescapeLabel(LinkNaming("by-label", device));
            d.serial = SerialOfUuid(LinkNaming("by-uuid", device));
            // The removable flag belongs to the whole disk, so the partition number is cut off:
            // "sda1" gives "sda". For "nvme0n1p2" the digits go first, then the "p", which leaves
            // "nvme0n1".
            std::string base = device;
            while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back())))
                base.pop_back();
            if (base.size() > 1 && base.back() == 'p' && device.rfind("nvme", 0) == 0)
                base.pop_back();
            if (ReadFirstLine(UnderRoot("/sys/block/" + base + "/removable")) == "1")
                d.driveType = 2;
        } else {
            continue; // pseudo, image and loop file systems
        }
        // A source mounted again (a bind mount) counts once; the root file system wins.
        auto same =
            std::find_if(drives.begin(), drives.end(), [&](const SDriveEntry& e) { return e.source == source; });
        if (same != drives.end()) {
            if (mountPoint == "/")
                *same = d;
            continue;
        }
        drives.push_back(d);
    }
    // The root file system moves to the front before the list is cut to 26, so the cut can't drop
    // it; the others keep their mount order.
    std::stable_partition(drives.begin(), drives.end(), [](const SDriveEntry& e) { return e.mountPoint == "/"; });
    if (drives.size() > 26)
        drives.resize(26);
    return drives;
}

bool HasSystemBattery() {
    std::error_code ec;
    // Batteries of peripherals such as a wireless mouse report the scope "Device" and don't count.
    // A supply without a scope file reads as empty and does count.
    for (const auto& entry : std::filesystem::directory_iterator(UnderRoot("/sys/class/power_supply"), ec))
        if (ReadFirstLine((entry.path() / "type").string()) == "Battery" &&
            ReadFirstLine((entry.path() / "scope").string()) != "Device")
            return true;
    return false;
}

int CountCaptureDevices() {
    std::ifstream in(UnderRoot("/proc/asound/pcm"));
    std::string line;
    int n = 0;
    // Each line describes one PCM device, so a device with both playback and capture adds one.
    while (std::getline(in, line))
        if (line.find("capture") != std::string::npos)
            ++n;
    return n;
}

// Callers read and set the one shared value through this reference; it is 0 until somebody assigns
// it.
std::uint32_t& SystemVolumeSerial() {
    static std::uint32_t serial = 0;
    return serial;
}
