#include "ports/ComMap.h"

#include <array>
#include <cstdio>
#include <mutex>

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
    const auto key = Settings().GetValue(GetComMapKey(), ValueName(port));
    return key ? ComKeyToPath(*key) : std::string();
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
}
