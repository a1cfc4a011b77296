/*
 * Finds the serial ports of a Linux machine and describes them in the Windows style of names and
 * device paths. EnumSerialPorts drives the walk: udev supplies the devices, they are sorted, given
 * COM numbers and joined by the declared ports. MakeSerInfo then writes a friendly name and a
 * device path for a numbered device, and ApplySerInfo parses those same texts back into port, ids,
 * serial and channel and stores them in the port records. Builder and parsers therefore have to
 * agree on the text formats. The device and number vectors run in parallel, so whatever extends
 * one must extend the other.
 */
#include "ports/SerialEnum.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <libudev.h>
#include <limits.h>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "ports/ComMap.h"
#include "ports/PortRecords.h"

namespace {

// Closes the device paths MakeSerInfo builds. It follows a '#', so a parser that cuts at '#' does
// not take it into the serial.
constexpr const char* kPortsClassGuid = "{86e0d1e0-8089-11d0-9ce4-08003e301f73}";

// Changes no length, so a position found in the lowered copy also fits the original;
// ParseDevicePath relies on that to search without regard to case yet cut serials in their own
// case.
std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Contains(const std::string& s, const char* what) {
    return s.find(what) != std::string::npos;
}

// Leading decimal digits at pos; 0 when there are none.
int DecimalAt(const std::string& s, std::size_t pos) {
    int value = 0;
    bool any = false;
    // The bound is tested before another digit is taken, so the value stays below 1000000 and
    // cannot overflow: "123456789" stops at 123456. A pos at or past the end gives 0.
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && value < 100000) {
        value = value * 10 + (s[pos++] - '0');
        any = true;
    }
    return any ? value : 0;
}

// Leading hexadecimal digits at pos (at most 8); 0 when there are none.
int HexAt(const std::string& s, std::size_t pos) {
    int value = 0;
    for (int i = 0; i < 8 && pos < s.size() && std::isxdigit(static_cast<unsigned char>(s[pos])); ++i, ++pos)
        value = value * 16 +
                (std::isdigit(static_cast<unsigned char>(s[pos])) ? s[pos] - '0' : std::tolower(s[pos]) - 'a' + 10);
    return value;
}

// The hexadecimal number after a tag (found without regard to case); 0 when the tag is missing.
int HexAfter(const std::string& lowerPath, const char* tag) {
    // The tag itself must be in lower case too, as it is compared with the lowered path as it
    // stands.
    const std::size_t at = lowerPath.find(tag);
    return at == std::string::npos ? 0 : HexAt(lowerPath, at + std::strlen(tag));
}

// The part of the path between the first '#' after pos and the next '#' (or the end).
std::string HashPartAfter(const std::string& path, std::size_t pos) {
    const std::size_t start = path.find('#', pos);
    if (start == std::string::npos)
        return {};
    // With pos at "pid_ea60" in "usb#vid_10c4&pid_ea60#0001#{...}", the two marks enclose "0001".
    const std::size_t end = path.find('#', start + 1);
    return path.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Strips the end only; leading blanks stay.
std::string Trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

} // namespace

// --- pure rules ---

int ParseComSuffix(const std::string& description) {
    // " (COM" and ")" take 6 characters, so a text with at least one digit has 7 or more. The
    // suffix must end the text.
    if (description.size() <= 6 || description.back() != ')')
        return 0;
    // The last match counts, so an earlier "(COM3)" inside a product name does not win over the
    // real suffix.
    const std::size_t at = description.rfind(" (COM");
    if (at == std::string::npos)
        return 0;
    // In "USB Serial Port (COM12)" at is 15, digits 20 and close 22, which leaves "12". For
    // "(COM)" digits equals close and the result is 0.
    const std::size_t digits = at + 5;
    const std::size_t close = description.size() - 1;
    if (digits >= close)
        return 0;
    // DecimalAt would accept "12x" as 12; this check refuses it first.
    for (std::size_t i = digits; i < close; ++i)
        if (!std::isdigit(static_cast<unsigned char>(description[i])))
            return 0;
    return DecimalAt(description, digits);
}

// Looser than ParseComSuffix: the number may stand anywhere and needs no closing bracket. The
// first matching rule decides, so a "(COM" without digits in the description gives 0 and the
// friendly name is not tried.
int ParseComNumberFromNames(const std::string& description, const std::string& friendlyName) {
    if (Contains(description, "USB Serial Converter") && Contains(description, "COM"))
        return DecimalAt(description, description.find("COM") + 3);
    if (const std::size_t at = description.find("(COM"); at != std::string::npos)
        return DecimalAt(description, at + 4);
    if (const std::size_t at = friendlyName.find("(COM"); at != std::string::npos)
        return DecimalAt(friendlyName, at + 4);
    return 0;
}

// Fields a path does not supply keep their defaults, and a nVendorId of 0 tells ApplySerInfo that
// no known vendor was found. Vendors are tested in order and the first match ends the search.
SPathIds ParseDevicePath(const std::string& path) {
    SPathIds ids;
    const std::string lower = Lower(path);
    if (Contains(lower, "vid_0403")) {
        ids.nVendorId = 0x0403;
        ids.nProductId = HexAfter(lower, "pid_");
        // vid_0403+pid_6001+<serial><channel letter>#...
        const std::size_t plus1 = path.find('+');
        const std::size_t plus2 = plus1 == std::string::npos ? std::string::npos : path.find('+', plus1 + 1);
        if (plus2 != std::string::npos) {
            const std::string product = Lower(path.substr(plus1 + 1, plus2 - plus1 - 1));
            std::string serial = path.substr(plus2 + 1);
            // Cuts at the first '#'; a path without one keeps the whole rest.
            serial = serial.substr(0, serial.find('#'));
            // Nine characters are an eight-character serial plus the channel letter: "AB12CD34A"
            // gives "AB12CD34". Another length leaves the serial empty instead of storing a wrong
            // one.
            if ((product == "pid_6001" || product == "pid_6011") && serial.size() == 9)
                ids.strSerial = serial.substr(0, 8);
            else if (product == "pid_6015" && serial.size() > 7)
                ids.strSerial = serial.substr(0, 8);
        }
        // This product id was read behind "pid_", so the search below cannot fail and the sum
        // cannot wrap.
        if (ids.nProductId == 0x6011) {
            // The channel letter (A..D) sits 17 characters after the start of "pid_".
            const std::size_t at = lower.find("pid_") + 17;
            // The 17 is "pid_6011+" (9) plus an eight-character serial, so a shorter or longer
            // serial puts the letter elsewhere. Past the end, 0 stands in and leads to channel -1.
            const char letter = at < lower.size() ? lower[at] : 0;
            const int digit = std::isxdigit(static_cast<unsigned char>(letter)) ? HexAt(std::string(1, letter), 0) : -1;
            // 'a' reads as 10 and becomes channel 1, 'd' reads as 13 and becomes 4. Decimal digits
            // and 'e' or 'f' fall outside the range and give -1, which ApplySerInfo rejects.
            ids.nChannel = (digit >= 10 && digit <= 13) ? digit - 9 : -1;
        }
    } else if (Contains(lower, "vid_10c4")) {
        ids.nVendorId = 0x10C4;
        ids.nProductId = HexAfter(lower, "pid_");
        if (ids.nProductId == 0xEA60) {
            // The position comes from the lowered copy, the text from the original.
            const std::string serial = HashPartAfter(path, lower.find("pid_ea60"));
            if (serial.size() == 8 || serial.size() == 9)
                ids.strSerial = serial.substr(0, 8);
        }
    } else if (Contains(lower, "vid_067b")) {
        ids.nVendorId = 0x067B;
        ids.nProductId = HexAfter(lower, "pid_");
    } else if (Contains(lower, "bthenum")) {
        ids.strSerial = ParseBluetoothAddress(path);
    }
    return ids;
}

// Takes the first 12 characters of the sixth '&'-separated part: "a&b&c&d&e&001122334455_C0" gives
// "001122334455". With fewer than five '&' the result is empty, which is also the case for the
// path MakeSerInfo builds for an rfcomm device.
std::string ParseBluetoothAddress(const std::string& deviceId) {
    std::size_t start = 0;
    for (int part = 0; part < 5; ++part) {
        start = deviceId.find('&', start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    // Without a further '&' the count becomes very large and substr stops at the end of the text.
    std::string sixth = deviceId.substr(start, deviceId.find('&', start) - start);
    // A part under 12 characters holds no full address, and twelve zeros before '_' count as no
    // address.
    if (sixth.size() <= 11 || sixth.rfind("000000000000_", 0) == 0)
        return {};
    return sixth.substr(0, 12);
}

// Expects "Port_#0003.Hub_#0005": the port digits start 6 characters after the match and the hub
// digits 16, which holds only for a four-digit port. On false both outputs are left untouched; a
// text that ends early gives hub 0.
bool ParseLocation(const std::string& location, int& hubPort, int& hubNumber) {
    const std::size_t at = location.find("Port_#");
    if (at == std::string::npos)
        return false;
    hubPort = DecimalAt(location, at + 6);
    hubNumber = DecimalAt(location, at + 16);
    return true;
}

// A port whose kind is below this is left out of the list of ports.
constexpr int kListedFromKind = -19;

// Words are matched without their first letter so that "Modem" and "modem" both count. A modem
// match returns at once, with bBluetooth not set. When no rule matches, nKind keeps its default,
// and ApplySerInfo stores no kind if that is 0.
SKindGuess GuessPortKind(const std::string& name, int vendorId) {
    SKindGuess guess;
    if (Contains(name, "odem") || Contains(name, "MODEM")) {
        guess.nKind = PORT_MODEM;
        return guess;
    }
    guess.bBluetooth = Contains(name, "luetooth");
    if (Contains(name, "(COM") && !guess.bBluetooth && vendorId != 0x0403)
        guess.nKind = PORT_PLAIN_SERIAL;
    // Runs after the "(COM" rule and may replace its answer. It is also what gives a 0x0403 port
    // its kind: "USB Serial Port (COM5)" matches on "Serial".
    if (Contains(name, "Serial") || Contains(name, "SERIAL") || Contains(name, "UART") || Contains(name, "Seriell"))
        guess.nKind = guess.bBluetooth ? PORT_BLUETOOTH_SERIAL : PORT_PLAIN_SERIAL;
    return guess;
}

// Completes info and stores it in the port records; true means the port counts as listed. A false
// return is not a rollback: info may already be changed, and from the kind check on, the Bluetooth
// flag and the kind may already be stored.
bool ApplySerInfo(SSerInfo& info, bool managerOpen) {
    if (info.strFriendlyName.empty())
        info.strFriendlyName = info.strPortName;
    if (info.strDescription.empty()) {
        info.strDescription = info.strFriendlyName;
        const std::size_t open = info.strDescription.rfind(" (");
        if (open != std::string::npos && info.strDescription.back() == ')')
            info.strDescription.resize(open);
    }
    // The port number is read from the description below, and MakeSerInfo puts "(COMn)" in the
    // friendly name, so the product text it left in the description has to give way here.
    if (!info.strFriendlyName.empty())
        info.strDescription = info.strFriendlyName;

    const int port = ParseComSuffix(info.strDescription);
    if (port == 0)
        return false;
    const SPathIds ids = ParseDevicePath(info.strDevicePath);
    // An unrecognised path must not wipe the ids the caller filled in from udev.
    if (ids.nVendorId) {
        info.nVendorId = ids.nVendorId;
        info.nProductId = ids.nProductId;
    }
    if (info.strSerial.empty())
        info.strSerial = ids.strSerial;
    if (info.nProductId == 0x6011) {
        if (ids.nChannel < 1) {
            // A four-channel converter must show which channel a port is; without it the
            // drivers cannot tell its ports apart, so the port is left out.
            DebugOut("--EnumSerialPorts channel P %d %s\n", port, info.strDevicePath.c_str());
            return false;
        }
        info.nChannel = ids.nChannel;
    }
    // Stands before the first write to the records, so those calls see ports 1 to 255.
    if (port > 255)
        return false;

    // Needs the vendor id as settled above, since the guess depends on it.
    const SKindGuess guess = GuessPortKind(info.strFriendlyName, info.nVendorId);
    if (guess.bBluetooth) {
        info.bBluetooth = 1;
        SetPortFlags(port, PORTFLAG_BLUETOOTH);
    }
    // While the port manager is open, the stored kind is left as it is.
    if (!managerOpen && guess.nKind != 0)
        SetPortType(port, guess.nKind);

    // Tests the stored kind, not the guess, so a kind set elsewhere can hide the port. It has to
    // follow the store above.
    if (GetPortType(port) < kListedFromKind)
        return false;
    // An empty serial does not erase one stored earlier.
    if (!info.strSerial.empty())
        SetPortSerial(port, info.strSerial);
    if (!info.strParentDevice.empty())
        SetPortDeviceId(port, info.strParentDevice);
    // Ids are written while the record has no vendor yet. A four-channel converter is written on
    // every pass, so its channel follows the device now behind the port.
    if (GetPortField(port, &SPortInfo::nVendorId) == 0 || info.nProductId == 0x6011) {
        SetPortField(port, &SPortInfo::nVendorId, info.nVendorId);
        SetPortField(port, &SPortInfo::nProductId, info.nProductId);
        SetPortField(port, &SPortInfo::nFtdiChannel, info.nChannel);
    }
    return true;
}

// --- the walk ---

namespace {

// The index is both the sort rank and a code used elsewhere: 1 (ttyACM) in MakeSerInfo, 2 (ttyS)
// and 3 (rfcomm) in ListLinuxSerialDevices. Reordering the table means changing those tests as
// well. 4 stands for any other name.
int GroupOf(const std::string& sysName) {
    static const char* const kGroups[] = {"ttyUSB", "ttyACM", "ttyS", "rfcomm"};
    for (int i = 0; i < 4; ++i)
        if (sysName.rfind(kGroups[i], 0) == 0)
            return i;
    return 4;
}

// Reads the digits at the end: "ttyUSB12" gives 12, a name without any gives 0.
int NumberOf(const std::string& sysName) {
    std::size_t i = sysName.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(sysName[i - 1])))
        --i;
    return DecimalAt(sysName, i);
}

// A missing attribute and an empty one look alike to the callers. Trimming removes the newline
// sysfs values usually end with.
std::string Attr(udev_device* dev, const char* name) {
    const char* value = dev ? udev_device_get_sysattr_value(dev, name) : nullptr;
    return value ? Trimmed(value) : std::string();
}

// Realpath of every link below /dev/serial/by-id, to its link name.
std::map<std::string, std::string> ReadByIdLinks() {
    std::map<std::string, std::string> links;
    const char* dir = "/dev/serial/by-id";
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir), ::closedir);
    // No directory is a normal state and gives an empty map; unique_ptr skips closedir for a null
    // pointer.
    if (!d)
        return links;
    while (const dirent* e = ::readdir(d.get())) {
        if (e->d_name[0] == '.')
            continue;
        // Built by appends: GCC 12 at -O2 misreads the temporary chain as an overflow.
        std::string link(dir);
        link += '/';
        link += e->d_name;
        char real[PATH_MAX];
        // A dangling link fails here and is left out. When two links lead to one device, the one
        // read last stays.
        if (::realpath(link.c_str(), real))
            links[real] = e->d_name;
    }
    return links;
}

// Picks the key by which AssignComNumbers knows the device, from the most lasting to the least:
// the by-id name, the USB serial with its interface, then the node path, which can change with the
// order of plugging in.
std::string StableKey(const SLinuxSerialDevice& d) {
    if (!d.strById.empty() && IsValidComMapKey(d.strById))
        return d.strById;
    if (!d.strUsbSerial.empty()) {
        char suffix[16];
        // The interface keeps the ports of one converter apart, as in "usb-serial:AB12CD34-if01".
        // An unknown interface (-1) becomes 00.
        std::snprintf(suffix, sizeof suffix, "-if%02d", std::max(0, d.nInterface));
        const std::string key = "usb-serial:" + d.strUsbSerial + suffix;
        if (IsValidComMapKey(key))
            return key;
    }
    return d.strNode;
}

} // namespace

void SortSerialDevices(std::vector<SLinuxSerialDevice>& devices) {
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        const int ga = GroupOf(a.strSysName), gb = GroupOf(b.strSysName);
        // Compares numbers, not text, so ttyUSB2 comes before ttyUSB10.
        return ga != gb ? ga < gb : NumberOf(a.strSysName) < NumberOf(b.strSysName);
    });
}

SSerInfo MakeSerInfo(const SLinuxSerialDevice& d, int comNumber) {
    SSerInfo info;
    char buf[256];
    std::snprintf(buf, sizeof buf, "COM%d", comNumber);
    info.strPortName = buf;
    info.nComNumber = comNumber;
    info.strNode = d.strNode;
    std::string base;
    if (d.bUsb) {
        info.nVendorId = d.nVendorId;
        info.nProductId = d.nProductId;
        if (d.nVendorId == 0x0403) {
            // The converter's serial with the channel letter of its interface ('A' first).
            const char letter = d.nInterface >= 0 && d.nInterface < 26 ? static_cast<char>('A' + d.nInterface) : '?';
            // Interface 1 of serial AB12CD34 with product 6011 gives
            // "vid_0403+pid_6011+AB12CD34B", from which ParseDevicePath reads back serial AB12CD34
            // and channel 2.
            std::snprintf(buf, sizeof buf, "\\\\?\\ftdibus#vid_0403+pid_%04x+%s%c#0000#", d.nProductId,
                          d.strUsbSerial.c_str(), letter);
            base = "USB Serial Port";
        } else {
            std::snprintf(buf, sizeof buf, "\\\\?\\usb#vid_%04x&pid_%04x#%s#", d.nVendorId, d.nProductId,
                          d.strUsbSerial.c_str());
            base = !d.strProduct.empty()        ? d.strProduct
                   : GroupOf(d.strSysName) == 1 ? "USB Serial Device"
                                                : "USB Serial Port";
        }
        info.strDevicePath = std::string(buf) + kPortsClassGuid;
        // Carries no interface, so all ports of one converter share the same parent.
        std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X\\%s", d.nVendorId, d.nProductId, d.strUsbSerial.c_str());
        info.strParentDevice = buf;
        info.strParentId = buf;
        info.bLocation = 1;
        int hubPort = 0;
        // The last number of the USB path is the port on the nearest hub: "1-2.3" gives 3, "1-2"
        // gives 2. Without a separator it stays 0.
        if (const std::size_t dot = d.strUsbPath.find_last_of(".-"); dot != std::string::npos)
            hubPort = DecimalAt(d.strUsbPath, dot + 1);
        info.nHubPort = hubPort;
        info.nHubNumber = d.nBusNumber;
        info.strDescription = !d.strProduct.empty() ? d.strProduct : base;
    } else if (d.bBluetooth) {
        info.strDevicePath = "\\\\?\\bthenum#" + d.strSysName + "#" + kPortsClassGuid;
        base = "Standard Serial over Bluetooth link";
        info.strDescription = base;
    } else {
        std::snprintf(buf, sizeof buf, "\\\\?\\acpi#pnp0501#%d#", NumberOf(d.strSysName));
        info.strDevicePath = std::string(buf) + kPortsClassGuid;
        base = "Communications Port";
        info.strDescription = base;
    }
    // ParseComSuffix depends on this exact ending, with the blank before the bracket.
    std::snprintf(buf, sizeof buf, "%s (COM%d)", base.c_str(), comNumber);
    info.strFriendlyName = buf;
    info.bUsbSerial = Contains(info.strDescription, "USB Serial") || Contains(info.strFriendlyName, "(COM");
    info.bModem = Contains(info.strDescription, "odem");
    return info;
}

// A failure of udev is logged and gives an empty list. The strings udev returns belong to its
// device objects, so they are copied before the device is released.
std::vector<SLinuxSerialDevice> ListLinuxSerialDevices() {
    std::vector<SLinuxSerialDevice> devices;
    udev* u = udev_new();
    if (!u) {
        DebugOut("--EnumPortsWdm error_exit\n");
        return devices;
    }
    const auto byId = ReadByIdLinks();
    udev_enumerate* e = udev_enumerate_new(u);
    if (e && udev_enumerate_add_match_subsystem(e, "tty") >= 0 && udev_enumerate_scan_devices(e) >= 0) {
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry;
             entry = udev_list_entry_get_next(entry)) {
            // Null when the device vanished between the scan and this call.
            udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            if (!dev)
                continue;
            SLinuxSerialDevice d;
            d.strSysName = udev_device_get_sysname(dev) ? udev_device_get_sysname(dev) : "";
            const int group = GroupOf(d.strSysName);
            bool keep = group < 4 && NumberOf(d.strSysName) >= 0;
            // A missing type attribute reads as 0 and drops the port as well.
            if (keep && group == 2) {
                // Real 8250-type ports only: the kernel lists placeholder ttyS ports with UART type 0.
                keep = std::atoi(Attr(dev, "type").c_str()) != 0;
            }
            if (keep) {
                const char* node = udev_device_get_devnode(dev);
                d.strNode = node ? node : "/dev/" + d.strSysName;
                d.bBluetooth = group == 3;
                // Parents are owned by the child device: they must not be released here and are
                // invalid once dev is.
                if (udev_device* parent = udev_device_get_parent(dev)) {
                    const char* driver = udev_device_get_driver(parent);
                    d.strDriver = driver ? driver : "";
                }
                if (udev_device* usbIf = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_interface")) {
                    const std::string n = Attr(usbIf, "bInterfaceNumber");
                    // sysfs gives this number in hexadecimal, like the vendor and product ids
                    // below, while busnum is decimal.
                    d.nInterface = n.empty() ? -1 : HexAt(n, 0);
                }
                if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
                    d.bUsb = true;
                    d.nVendorId = HexAt(Attr(usb, "idVendor"), 0);
                    d.nProductId = HexAt(Attr(usb, "idProduct"), 0);
                    d.strUsbSerial = Attr(usb, "serial");
                    d.strProduct = Attr(usb, "product");
                    d.nBusNumber = std::atoi(Attr(usb, "busnum").c_str());
                    d.strUsbPath = udev_device_get_sysname(usb) ? udev_device_get_sysname(usb) : "";
                }
                // Matches because the map is keyed by resolved path, such as /dev/ttyUSB0.
                if (const auto link = byId.find(d.strNode); link != byId.end())
                    d.strById = link->second;
                devices.push_back(std::move(d));
            }
            udev_device_unref(dev);
        }
    } else {
        DebugOut("--EnumPortsWdm error_exit\n");
    }
    if (e)
        udev_enumerate_unref(e);
    udev_unref(u);
    return devices;
}

// The return value counts the ports ApplySerInfo accepted, but refused ones stay in the list too,
// so the list can be longer than the count.
int EnumSerialPorts(std::vector<SSerInfo>& list, int /*openTest*/, int /*reserved1*/, int /*reserved2*/) {
    list.clear();
    std::vector<SLinuxSerialDevice> devices = ListLinuxSerialDevices();
    // Sorting comes before the numbering so that AssignComNumbers meets the devices in a fixed
    // order, not in udev's.
    SortSerialDevices(devices);
    std::vector<SComDevice> keyed;
    keyed.reserve(devices.size());
    for (const auto& d : devices)
        keyed.push_back({d.strNode, StableKey(d)});
    std::vector<int> numbers = AssignComNumbers(keyed);
    AddDeclaredDevices(devices, numbers);
    const bool managerOpen = IsOptionSet(OPT_PORT_MANAGER_OPENED) != 0;
    int count = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A device with number 0 has no COM port and is left out of both list and count.
        if (numbers[i] == 0)
            continue;
        SSerInfo info = MakeSerInfo(devices[i], numbers[i]);
        if (ApplySerInfo(info, managerOpen))
            ++count;
        list.push_back(std::move(info));
        // Runs after ApplySerInfo so that a declared kind comes after the guessed one. A negative
        // kind means none was declared.
        if (const auto identity = GetDeclaredIdentity(numbers[i]); identity && identity->nKind >= 0 && !managerOpen)
            RememberPortType(numbers[i], identity->nKind);
    }
    return count;
}

// Makes the device pass for a USB one whatever its real bus, so MakeSerInfo takes its USB branch.
void ApplyDeclaredIdentity(SLinuxSerialDevice& device, const SDeclaredIdentity& identity) {
    device.bUsb = true;
    device.nVendorId = identity.nVendorId;
    device.nProductId = identity.nProductId;
    device.strUsbSerial = identity.strSerial;
    // Interface 0 gives channel letter 'A' in the 0x0403 path; a negative one would give '?'.
    device.nInterface = identity.nInterface >= 0 ? identity.nInterface : 0;
}

// First lays declared identities over devices that already have the port number, then appends
// declared paths udev did not list. If several entries name one port, the last identity wins.
void AddDeclaredDevices(std::vector<SLinuxSerialDevice>& devices, std::vector<int>& numbers) {
    const std::vector<SDeclaredPort> declared = ReadDeclaredPorts();
    for (std::size_t i = 0; i < devices.size(); ++i)
        for (const SDeclaredPort& entry : declared)
            if (entry.nPort == numbers[i] && entry.identity)
                ApplyDeclaredIdentity(devices[i], *entry.identity);
    for (const SDeclaredPort& entry : declared) {
        if (entry.strPath.empty())
            continue; // a USB device: present only when udev lists it
        // Both vectors grow in this loop, so a second entry with the same path or number is caught
        // here too.
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [&](const SLinuxSerialDevice& d) { return d.strNode == entry.strPath; }) ||
                            std::find(numbers.begin(), numbers.end(), entry.nPort) != numbers.end();
        struct stat st {};
        // stat follows links, so a link to a character device qualifies.
        if (listed || ::stat(entry.strPath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue; // listed already, or not there now
        SLinuxSerialDevice device;
        device.strNode = entry.strPath;
        // Without a slash find_last_of returns npos, and adding 1 wraps to 0, which keeps the
        // whole text.
        device.strSysName = entry.strPath.substr(entry.strPath.find_last_of('/') + 1);
        if (entry.identity)
            ApplyDeclaredIdentity(device, *entry.identity);
        // Comes before the two appends, so a failed mapping leaves both vectors unchanged and in
        // step.
        if (!MapComPortPath(entry.nPort, entry.strPath))
            continue;
        devices.push_back(std::move(device));
        numbers.push_back(entry.nPort);
    }
}
