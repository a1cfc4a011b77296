// The row IDs meters and sensors were given when they were first named, kept in the settings so
// that each one gets the same ID at every start, whatever its COM number and whichever other one
// answers first or not at all.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/TextScan.h"
#include "core/settings/SettingsStore.h"
#include "core/state/SDS011Sensor.h"
#include "devtree/DeviceRoots.h"
#include "devtree/RowCells.h"

namespace {

// <settings base>\Application\RowNames\<kind>; a value per meter, named by the whole text the
// meter is known by in hex (the store compares value names without regard to case, and the text
// comes from the device), holding its row ID.
std::string RememberedRowIdsKey(std::string_view kind) {
    return RowFolderPath("Application\\RowNames\\" + std::string(kind));
}

std::string HexOfText(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : text) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
    }
    return hex;
}

// The text of a value name; "" when it is no hex text.
std::string TextOfHex(std::string_view hex) {
    std::string text;
    if (hex.size() % 2 != 0)
        return text;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]), low = HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::string();
        text += static_cast<char>(high * 16 + low);
    }
    return text;
}

} // namespace

std::map<std::string, std::string> ReadRememberedRowIds(std::string_view kind, std::size_t length) {
    std::map<std::string, std::string> remembered;
    for (const auto& [name, rowId] : Settings().EnumValues(RememberedRowIdsKey(kind))) {
        const std::string key = TextOfHex(name);
        // An ID that could not name rows and files (the settings may have been edited) is
        // passed over: the meter is named anew.
        if (!key.empty() && IsSafeIdText(rowId, length))
            remembered.emplace(key, rowId);
    }
    return remembered;
}

void RememberRowId(std::string_view kind, std::string_view key, std::string_view rowId) {
    if (!key.empty())
        Settings().SetValue(RememberedRowIdsKey(kind), HexOfText(key), rowId);
}

void TakeRememberedIds(std::vector<SAirSensorIds>& entries, const std::vector<std::string>& keys,
                       const std::map<std::string, std::string>& remembered) {
    std::set<std::string> taken;
    for (const SAirSensorIds& e : entries)
        if (!e.given.empty())
            taken.insert(e.given.front() == kAirSensorIdPending ? e.given.substr(1) : e.given);
    const std::size_t count = std::min(entries.size(), keys.size());
    for (std::size_t i = 0; i < count; ++i) {
        SAirSensorIds& e = entries[i];
        const auto it = keys[i].empty() ? remembered.end() : remembered.find(keys[i]);
        if (it == remembered.end() || taken.count(it->second))
            continue;
        if (!e.given.empty() && e.given.front() != kAirSensorIdPending)
            continue;
        if (!e.given.empty()) {
            // The ID of the sensor whose record it took stays that sensor's.
            const std::string other = e.given.substr(1);
            entries.push_back({other, 0, other});
        }
        e.given = it->second;
        taken.insert(it->second);
    }
    // Every other remembered ID stays its meter's, also while that one is silent or away.
    for (const auto& [key, rowId] : remembered)
        if (taken.insert(rowId).second)
            entries.push_back({rowId, 0, rowId});
}
