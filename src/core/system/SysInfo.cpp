/*
 * Answers questions about the system by reading files under /proc, /etc and /sys as text and by
 * asking the C library and the desktop object. The helpers in the unnamed namespace load a file
 * into a string and pick keyed lines out of it; a file that cannot be read becomes an empty
 * string, which the callers treat as missing. Building the edition text and the memory record is
 * kept apart from loading the files, so both accept texts from elsewhere. No result is kept
 * between calls, so a repeated question reads its sources again.
 */
#include "core/system/SysInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

#include "core/foundation/TextScan.h"

#ifndef TLN_VERSION_MAJOR
// Only the major number is tested, so a build that sets the version must define all three
// together; with none set the version reads 0.0.0.
#define TLN_VERSION_MAJOR 0
#define TLN_VERSION_MINOR 0
#define TLN_VERSION_PATCH 0
#endif

namespace {

// An unreadable file and an empty one both give an empty string. The stream is read to its end
// because files under /proc report a size of 0, so a read based on the size would fetch nothing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string KernelRelease() {
    struct utsname u {};
    if (uname(&u) != 0)
        return {};
    return u.release;
}

// Judged by the machine name the kernel reports, not by this program's pointer size, so that a
// 32-bit process can recognise a 64-bit kernel. A name outside the list counts as not 64-bit.
bool KernelIs64Bit() {
    struct utsname u {};
    if (uname(&u) != 0)
        return false;
    const std::string_view m = u.machine;
    return m == "x86_64" || m == "aarch64" || m == "ppc64" || m == "ppc64le" || m == "s390x" || m == "riscv64" ||
           m == "mips64" || m == "loongarch64";
}

// What follows "key<separator>" on the first line of a text that starts so; nothing when no
// line does.
std::optional<std::string_view> KeyedLineRest(std::string_view text, std::string_view key, char separator) {
    while (!text.empty()) {
        const std::string_view line = TakeLine(text);
        // The separator must follow the key directly: "ID" passes over "ID_LIKE=debian" and takes
        // "ID=ubuntu". The size test comes first to keep line[key.size()] in range. A line that
        // ends at the separator gives an empty rest, which differs from nothing found.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == separator)
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

// The value of KEY=value in an os-release text, quotes removed.
std::string OsReleaseValue(std::string_view text, std::string_view key) {
    const auto found = KeyedLineRest(text, key, '=');
    if (!found)
        return {};
    std::string_view v = *found;
    // Only a matching pair is removed; the length test keeps a lone quote from counting as both
    // ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::string Sanitise(std::string s) {
    for (char& c : s) {
        // isalnum is undefined for negative values, which a non-ASCII byte would give where char
        // is signed.
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-' && c != '_')
            c = '_';
    }
    return s;
}

// A "Key:   123 kB" line of a /proc text, in bytes; nothing when missing.
bool ProcKb(std::string_view text, std::string_view key, std::uint64_t& bytes) {
    // On failure bytes keeps its value, so callers that ignore the result must preset it to 0.
    const auto found = KeyedLineRest(text, key, ':');
    if (!found)
        return false;
    // strtoull needs a terminated string, which a view into a larger text is not. It skips the
    // blanks after the colon and stops before "kB"; if stop has not moved, there was no number.
    const std::string rest(*found);
    char* stop = nullptr;
    const unsigned long long kb = std::strtoull(rest.c_str(), &stop, 10);
    if (stop == rest.c_str())
        return false;
    bytes = static_cast<std::uint64_t>(kb) * 1024;
    return true;
}

// A connection that succeeds proves that a server listens, whereas a socket file left behind by a
// dead process refuses it. The connection is closed at once with nothing sent, so the server must
// cope with such empty visits.
bool TryConnect(const sockaddr_un& addr, socklen_t len) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    close(fd);
    return ok;
}

} // namespace

int GetOSClass(int* build, int* releaseId, int* revision) {
    int v[3] = {0, 0, 0};
    const std::string release = KernelRelease();
    // Fields that cannot be matched keep their 0: "6.5.0-14-generic" gives 6, 5 and 0, and an
    // empty release text gives three zeros.
    std::sscanf(release.c_str(), "%d.%d.%d", &v[0], &v[1], &v[2]);
    if (build)
        *build = v[0];
    if (releaseId)
        *releaseId = v[1];
    if (revision)
        *revision = v[2];
    return OS_CLASS_CURRENT;
}

// ID=ubuntu, VERSION_ID="22.04", kernel 6.5.0-14-generic and 8 processors give
// "LINUX_UBUNTU_22.04_6.5.0-14-generic_8CPU". Only the id is put in upper case, and an empty part
// is left out together with its underscore.
std::string BuildEditionText(std::string_view osRelease, std::string_view kernelRelease, bool is32On64, int cpus) {
    std::string id = OsReleaseValue(osRelease, "ID");
    std::string version = OsReleaseValue(osRelease, "VERSION_ID");
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string text = "LINUX";
    for (const std::string& part : {id, version, std::string(kernelRelease)}) {
        if (!part.empty())
            text += "_" + Sanitise(part);
    }
    if (is32On64)
        text += "_64";
    if (cpus > 1)
        text += "_" + std::to_string(cpus) + "CPU";
    return text;
}

std::string GetWindowsEditionText() {
    std::string osRelease = ReadFile("/etc/os-release");
    if (osRelease.empty())
        osRelease = ReadFile("/usr/lib/os-release");
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; one processor is assumed then, which leaves out the CPU suffix.
    return BuildEditionText(osRelease, KernelRelease(), IsWow64() == 1, cpus > 0 ? static_cast<int>(cpus) : 1);
}

// hi and lo are written before kind is looked at, so they are filled even when the text is
// "Error". Version 1.2.3 gives hi 0x00010002 and lo 0x00030000; the fourth part is fixed at 0.
std::string GetVersionString(int kind, std::uint32_t* hi, std::uint32_t* lo) {
    const std::uint32_t major = TLN_VERSION_MAJOR, minor = TLN_VERSION_MINOR, patch = TLN_VERSION_PATCH;
    if (hi)
        *hi = major << 16 | minor;
    if (lo)
        *lo = patch << 16;
    const std::string product = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    const std::string file = product + ".0";
    switch (kind) {
    case 0:
        return product;
    case 1:
        return file;
    case 2:
        return "V. " + file;
    default:
        return "Error";
    }
}

int IsUserAdministrator() {
    return geteuid() == 0 ? 1 : 0;
}

int IsRemoteSessionIn(const char* (*getEnv)(const char*)) {
    for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) {
        const char* v = getEnv(name);
        // A variable that is set but empty counts as absent.
        if (v && *v)
            return 1;
    }
    return 0;
}

int IsRemoteSession() {
    // The lambda adapts the return type: getenv returns char*, and a pointer to it does not
    // convert to the type expected here.
    return IsRemoteSessionIn([](const char* name) -> const char* { return std::getenv(name); });
}

int IsWow64() {
    return (sizeof(void*) == 4 && KernelIs64Bit()) ? 1 : 0;
}

// Fills a local record and assigns it last, so status is untouched when 0 is returned. MemTotal is
// indispensable, being the divisor of the load; missing swap or VmSize lines count as 0. The
// address-space limit is still asked of the running process, whatever texts are passed.
int ParseMemoryStatus(std::string_view meminfo, std::string_view selfStatus, SMemoryStatus& status) {
    SMemoryStatus s{};
    s.dwLength = sizeof s;
    std::uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
    if (!ProcKb(meminfo, "MemTotal", total) || total == 0)
        return 0;
    if (!ProcKb(meminfo, "MemAvailable", avail)) {
        // Kernels before 3.14: free plus page cache.
        std::uint64_t freeMem = 0, cached = 0, buffers = 0;
        ProcKb(meminfo, "MemFree", freeMem);
        ProcKb(meminfo, "Cached", cached);
        ProcKb(meminfo, "Buffers", buffers);
        avail = freeMem + cached + buffers;
    }
    // Without this cap an estimate above the total would wrap the unsigned subtraction below. With
    // 8000 kB in total and 2000 kB available the load is 6000 * 100 / 8000 = 75.
    avail = std::min(avail, total);
    ProcKb(meminfo, "SwapTotal", swapTotal);
    ProcKb(meminfo, "SwapFree", swapFree);
    s.ullTotalPhys = total;
    s.ullAvailPhys = avail;
    s.dwMemoryLoad = static_cast<std::uint32_t>((total - avail) * 100 / total);
    s.ullTotalPageFile = total + swapTotal;
    s.ullAvailPageFile = avail + std::min(swapFree, swapTotal);

    // Address space: the limit when one is set, else what the pointer width offers to user space.
    std::uint64_t space = sizeof(void*) == 8 ? (std::uint64_t{1} << 47) : (std::uint64_t{3} << 30);
    // A limit can only lower the figure, which starts at 128 TiB for 64-bit pointers and 3 GiB for
    // 32-bit ones.
    struct rlimit lim {};
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        space = std::min<std::uint64_t>(space, lim.rlim_cur);
    std::uint64_t used = 0;
    ProcKb(selfStatus, "VmSize", used);
    s.ullTotalVirtual = space;
    s.ullAvailVirtual = used < space ? space - used : 0;
    status = s;
    return 1;
}

int GetMemoryStatus(SMemoryStatus& status) {
    const std::string meminfo = ReadFile("/proc/meminfo");
    if (meminfo.empty()) {
        // Without /proc: what sysinfo() knows.
        struct sysinfo si {};
        if (sysinfo(&si) != 0 || si.totalram == 0)
            return 0;
        // sysinfo counts in blocks of mem_unit bytes. The 64-bit type of unit also widens the
        // products below, which could overflow a 32-bit unsigned long.
        const std::uint64_t unit = si.mem_unit ? si.mem_unit : 1;
        SMemoryStatus s{};
        s.dwLength = sizeof s;
        s.ullTotalPhys = si.totalram * unit;
        s.ullAvailPhys = (si.freeram + si.bufferram) * unit;
        s.dwMemoryLoad = static_cast<std::uint32_t>((s.ullTotalPhys - s.ullAvailPhys) * 100 / s.ullTotalPhys);
        s.ullTotalPageFile = s.ullTotalPhys + si.totalswap * unit;
        s.ullAvailPageFile = s.ullAvailPhys + si.freeswap * unit;
        status = s;
        return 1;
    }
    return ParseMemoryStatus(meminfo, ReadFile("/proc/self/status"), status);
}

int IsPerfCounterReliable(const std::string& pciRoot) {
    struct timespec res {};
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0)
        return 0;
    // Chipsets whose timers are known to jump (vendor, device).
    static const std::pair<unsigned, unsigned> kUnreliable[] = {
        {0x1039, 0x0530}, {0x1039, 0x0620}, {0x10B9, 0x0533}, {0x10B9, 0x1533}, {0x1106, 0x0596},
        {0x1106, 0x0686}, {0x1166, 0x004F}, {0x1166, 0x0050}, {0x8086, 0x7110},
    };
    std::error_code ec;
    // With the error code a missing folder is an empty range instead of an exception, so a machine
    // without PCI gives 1.
    for (const auto& entry : std::filesystem::directory_iterator(pciRoot, ec)) {
        const std::string vendorText = ReadFile((entry.path() / "vendor").string());
        const std::string deviceText = ReadFile((entry.path() / "device").string());
        if (vendorText.empty() || deviceText.empty())
            continue;
        // sysfs writes the ids as text with a "0x" prefix, which base 16 accepts; parsing stops at
        // the line end.
        const auto vendor = static_cast<unsigned>(std::strtoul(vendorText.c_str(), nullptr, 16));
        const auto device = static_cast<unsigned>(std::strtoul(deviceText.c_str(), nullptr, 16));
        for (const auto& [v, d] : kUnreliable) {
            if (v == vendor && d == device)
                return 0;
        }
    }
    return 1;
}

int IsRectOnMonitor(const SRect& rc, int /*unused*/) {
    if (rc.IsNull())
        return 1;
    return rc.Intersects(Desktop().WorkAreaNearest(rc)) ? 1 : 0;
}

int GetDwmFrameBorders(WindowId /*window*/, SRect& borders) {
    borders = {0, 0, 0, 0};
    return 0;
}

int GetWindowBounds(WindowId window, SRect& rc) {
    return Desktop().GetWindowRect(window, rc) ? 1 : 0;
}

int BringWindowToFront(WindowId window) {
    // An id of 0 means no window and is turned down before the desktop is asked.
    return window && Desktop().BringToFront(window) ? 1 : 0;
}

int IsLocalServerListening(const std::string& name) {
    if (name.empty())
        return 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract namespace: a leading zero byte, then the name.
    if (name[0] != '/' && name.size() + 1 <= sizeof addr.sun_path) {
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        // An abstract name has no terminator; the length alone ends it. It therefore covers the
        // family field, the zero byte and the name: 2 + 1 + 3 = 6 for "abc". Passing sizeof addr
        // would make the trailing zeros part of the name, and the server would not be found.
        if (TryConnect(addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())))
            return 1;
    }
    std::string path = name;
    if (name[0] != '/') {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
    }
    // The path must fit with its terminator, since a shortened one could name a different socket.
    if (path.size() + 1 > sizeof addr.sun_path)
        return 0;
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return TryConnect(addr, sizeof addr) ? 1 : 0;
}

int IsWMBusEditionRunning() {
    return IsLocalServerListening(kWMBusEditionServerName);
}
