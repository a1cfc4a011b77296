#include "ports/ComMap.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>
#include <strings.h>
#include <sys/stat.h>

#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace {

std::mutex g_mapLock;
std::array<std::string, 256> g_paths; // paths known to this process, by COM number

std::string ValueName(int port) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", port);
    return name;
}

bool IsIdText(const std::string& text) {
    if (text.empty() || text.size() > 200 || text == "." || text == "..")
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.' || c == ':' || c == '+' || c == '@';
        if (!ok)
            return false;
    }
    return true;
}

constexpr const char* kSerialPrefix = "usb-serial:";

std::set<std::string> g_reported; // refusals traced and logged already (under g_mapLock)

// The COM number of a value name "COM<n>" (any case), or 0 when the name is no such name; the
// number itself is not checked.
bool ParseComValueName(const std::string& name, int& port) {
    if (name.size() < 4 || name.size() > 12 || strncasecmp(name.c_str(), "COM", 3) != 0)
        return false;
    port = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
        port = std::min(port * 10 + (name[i] - '0'), 100000);
    }
    return true;
}

// Traces a refused entry and writes it to the event log, once per process.
void Refuse(const std::string& entry, const std::string& why) {
    {
        std::lock_guard lock(g_mapLock);
        if (!g_reported.insert(entry + '\n' + why).second)
            return;
    }
    DebugOut("-ComMap %s refused: %s\n", entry.c_str(), why.c_str());
    // An ordinary entry of the program's one log (a log object of its own would write the
    // program's end entries when it goes).
    WriteLogEntry("ERR", "ComMap..............", (entry + " refused: " + why).c_str(), 0);
}

// An unsigned number of the given base with nothing after it; false when the text is no such
// number or above the limit.
bool ParseNumber(std::string text, int base, int limit, int& value) {
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.erase(0, 2);
    if (text.empty() || text.size() > 8)
        return false;
    long long v = 0;
    for (const char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : -1;
        if (digit < 0)
            return false;
        v = v * base + digit;
    }
    if (v > limit)
        return false;
    value = static_cast<int>(v);
    return true;
}

// The device a path names, for finding one device under two names (a link below /dev/serial or
// a second path); the path itself when it cannot be resolved.
std::string DeviceIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return "dev:" + std::to_string(static_cast<unsigned long long>(st.st_rdev));
    return path;
}

} // namespace

std::string GetComMapKey() {
    return GetRegKeyName(-10) + "\\ComMap";
}

bool IsValidComMapKey(const std::string& key) {
    if (key.rfind("/dev/", 0) == 0)
        return key.find("..") == std::string::npos && key.size() < 200 && key.find('\\') == std::string::npos;
    if (key.rfind(kSerialPrefix, 0) == 0)
        return IsIdText(key.substr(std::string(kSerialPrefix).size()));
    return IsIdText(key);
}

std::string ComKeyToPath(const std::string& key) {
    if (!IsValidComMapKey(key) || key.rfind(kSerialPrefix, 0) == 0)
        return {};
    if (key.rfind("/dev/", 0) == 0)
        return key;
    return "/dev/serial/by-id/" + key;
}

std::vector<int> AssignComNumbers(const std::vector<SComDevice>& devices) {
    std::vector<int> numbers(devices.size(), 0);
    CSettingsStore& store = Settings();
    const std::string mapKey = GetComMapKey();

    // Numbers already taken, and the stored key of each.
    std::array<std::string, 256> stored;
    for (const auto& [name, value] : store.EnumValues(mapKey)) {
        int port = 0;
        char tail = 0;
        if (std::sscanf(name.c_str(), "%*1[Cc]%*1[Oo]%*1[Mm]%d%c", &port, &tail) == 1 && port >= 1 && port <= 255 &&
            IsValidComMapKey(value))
            stored[port] = value;
    }

    std::lock_guard lock(g_mapLock);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const SComDevice& device = devices[i];
        if (!IsValidComMapKey(device.strKey))
            continue;
        int port = 0;
        for (int n = 1; n <= 255 && !port; ++n)
            if (stored[n] == device.strKey)
                port = n;
        for (int n = 1; n <= 255 && !port; ++n)
            if (stored[n].empty() && g_paths[n].empty()) {
                if (store.SetValue(mapKey, ValueName(n), device.strKey))
                    stored[n] = device.strKey;
                port = n; // a read-only store still numbers the device for this run
            }
        if (port) {
            g_paths[port] = device.strPath;
            numbers[i] = port;
        }
    }
    return numbers;
}

std::string GetComDevicePath(int port) {
    if (port < 1 || port > 255)
        return {};
    {
        std::lock_guard lock(g_mapLock);
        if (!g_paths[port].empty())
            return g_paths[port];
    }
    // Only an entry the map's checks accept names a device: a refused one (the second number of
    // a device, a path outside /dev) opens nothing.
    for (const SDeclaredPort& entry : ReadDeclaredPorts())
        if (entry.nPort == port)
            return ComKeyToPath(entry.strKey);
    return {};
}

int MapComPortPath(int port, const std::string& path) {
    if (port < 1 || port > 255)
        return 0;
    std::lock_guard lock(g_mapLock);
    g_paths[port] = path;
    return 1;
}

void ClearComPortPaths() {
    std::lock_guard lock(g_mapLock);
    for (auto& path : g_paths)
        path.clear();
    g_reported.clear();
}

std::string GetComIdentityKey(int port) {
    return GetComMapKey() + "\\" + ValueName(port);
}

std::optional<SDeclaredIdentity> ParseDeclaredIdentity(const std::vector<std::pair<std::string, std::string>>& values,
                                                       std::string& why) {
    why.clear();
    if (values.empty())
        return std::nullopt;
    SDeclaredIdentity identity;
    for (const auto& [name, value] : values) {
        bool ok = false;
        if (strcasecmp(name.c_str(), "Vendor") == 0)
            ok = ParseNumber(value, 16, 0xFFFF, identity.nVendorId);
        else if (strcasecmp(name.c_str(), "Product") == 0)
            ok = ParseNumber(value, 16, 0xFFFF, identity.nProductId);
        else if (strcasecmp(name.c_str(), "Interface") == 0)
            ok = ParseNumber(value, 10, 3, identity.nInterface);
        else if (strcasecmp(name.c_str(), "Kind") == 0)
            ok = ParseNumber(value, 10, 255, identity.nKind);
        else if (strcasecmp(name.c_str(), "Serial") == 0) {
            // The serial text is read by the converter rules and names a settings value: the
            // characters of a by-id name only, and short enough for the port record.
            ok = value.size() <= 31 && IsIdText(value);
            identity.strSerial = value;
        } else {
            why = "unknown value " + name;
            return std::nullopt;
        }
        if (!ok) {
            why = "bad value " + name + "=" + value;
            return std::nullopt;
        }
    }
    if (identity.nKind >= 0 && identity.strSerial.empty()) {
        why = "Kind needs a Serial";
        return std::nullopt;
    }
    return identity;
}

std::optional<SDeclaredIdentity> GetDeclaredIdentity(int port) {
    if (port < 1 || port > 255)
        return std::nullopt;
    std::string why;
    auto identity = ParseDeclaredIdentity(Settings().EnumValues(GetComIdentityKey(port)), why);
    if (!why.empty())
        Refuse(ValueName(port), why);
    return identity;
}

std::vector<SDeclaredPort> ReadDeclaredPorts() {
    std::vector<SDeclaredPort> entries;
    const std::string mapKey = GetComMapKey();
    std::array<std::string, 256> devices; // the device each number maps, to find a device mapped twice
    auto values = Settings().EnumValues(mapKey);
    // Lower numbers first: of one device under two numbers the lower keeps it.
    std::vector<std::pair<int, std::pair<std::string, std::string>>> numbered;
    for (auto& entry : values) {
        int port = 0;
        if (!ParseComValueName(entry.first, port)) {
            Refuse(entry.first, "not a COM number");
            continue;
        }
        if (port < 1 || port > 255) {
            Refuse(entry.first, "COM number outside 1..255");
            continue;
        }
        numbered.push_back({port, std::move(entry)});
    }
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [port, entry] : numbered) {
        const std::string& key = entry.second;
        const std::string name = ValueName(port);
        if (!IsValidComMapKey(key)) {
            Refuse(name + " " + key,
                   key.find('/') != std::string::npos ? "path outside /dev" : "not a device name or serial text");
            continue;
        }
        SDeclaredPort declared;
        declared.nPort = port;
        declared.strKey = key;
        if (key.rfind("/dev/", 0) == 0) {
            struct stat st {};
            if (::stat(key.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) {
                Refuse(name + " " + key, "not a character device");
                continue;
            }
            declared.strPath = key;
        }
        const std::string device = declared.strPath.empty() ? key : DeviceIdentity(declared.strPath);
        const auto twice = std::find(devices.begin(), devices.end(), device);
        if (twice != devices.end()) {
            Refuse(name + " " + key, "device mapped as " + ValueName(static_cast<int>(twice - devices.begin())));
            continue;
        }
        devices[static_cast<std::size_t>(port)] = device;
        declared.identity = GetDeclaredIdentity(port);
        entries.push_back(std::move(declared));
    }
    return entries;
}
