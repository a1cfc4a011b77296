// The kind table of the row inserters: the traits, unit choices and editors of each kind, and
// the places and tide gauges the sun and tide rows choose from.

#include "devtree/DeviceRowParts.h"
#include "devtree/DeviceRows.h"

#include <array>
#include <string>
#include <vector>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/ProgramPosition.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "grid/ValueConversion.h"

namespace {

// Describes how each kind of row behaves in one table, kItemKinds, and puts that into effect on a
// new row. ItemKind finds the entry, and ApplyKindEditors turns its traits into sliders, choice
// lists and preset cells. Sun and tide rows take their choices from string-table entries, read by
// ParsePlace and ParseTideGauge. Both match the name in the row's location cell, so the cells must
// be filled before the editors are applied. A match also sets values in the live channel record,
// and for a sun row the program's position.
constexpr int kPlaceFirst = 24000;
constexpr int kPlaceCount = 126;
constexpr int kGaugeFirst = 23000;
constexpr int kGaugeCount = 41;
constexpr int kDefaultTideOffset = 16320; // Hamburg, St.Pauli

} // namespace

// ---- places and tide gauges ----

bool ParsePlace(const std::string& entry, SPlace& out) {
    // From the end: latitude, then longitude, each digits with one comma and an optional '-'.
    auto lastField = [](const std::string& s, std::size_t end, std::size_t& start) {
        // Walks back over digits, commas and points, then over one minus sign, and leaves start on
        // the field's first character. It fails when nothing was passed over.
        std::size_t i = end;
        while (i > 0 && ((s[i - 1] >= '0' && s[i - 1] <= '9') || s[i - 1] == ',' || s[i - 1] == '.'))
            --i;
        if (i > 0 && s[i - 1] == '-')
            --i;
        start = i;
        return i < end;
    };
    std::size_t end = entry.size();
    while (end > 0 && entry[end - 1] == ' ')
        --end;
    // With "Bad Ems 7,71 50,33" the latitude starts at 13, the longitude runs from 8 to 12 and the
    // name ends at 7. Reading from the end lets the name contain spaces.
    std::size_t latStart = 0;
    if (!lastField(entry, end, latStart))
        return false;
    std::size_t lonEnd = latStart;
    while (lonEnd > 0 && entry[lonEnd - 1] == ' ')
        --lonEnd;
    std::size_t lonStart = 0;
    // Equal positions mean that no space separates the two numbers, so the entry is refused.
    if (lonEnd == latStart || !lastField(entry, lonEnd, lonStart))
        return false;
    std::size_t nameEnd = lonStart;
    while (nameEnd > 0 && entry[nameEnd - 1] == ' ')
        --nameEnd;
    // The name too must be there and be set off by a space.
    if (nameEnd == lonStart || nameEnd == 0)
        return false;
    // The result is written only after every check has passed, so a refused entry leaves the
    // caller's place as it was.
    out.name = entry.substr(0, nameEnd);
    out.longitude = CellNumber(entry.substr(lonStart, lonEnd - lonStart));
    out.latitude = CellNumber(entry.substr(latStart, end - latStart));
    return true;
}

bool ParseTideGauge(const std::string& entry, std::string& name, int& offsetSeconds) {
    // The last comma separates the offset, so the name may contain commas itself: "Hamburg,
    // St.Pauli,16320" splits into "Hamburg, St.Pauli" and 16320. An entry without a comma or
    // without a name is refused and leaves both outputs unchanged.
    const std::size_t comma = entry.rfind(',');
    if (comma == std::string::npos || comma == 0)
        return false;
    name = entry.substr(0, comma);
    offsetSeconds = RegTextToInt(entry.substr(comma + 1));
    return true;
}

namespace devrows {

namespace {

// The position a sun row's "GPS-Antenna" place stands for: the receiver's, else the stored one,
// else the built-in default.
void AntennaPosition(double& lon, double& lat, double& alt) {
    if (gTVS.nGpsDevices > 0) {
        lon = gTVS.aGpsInfo[0].Longitude();
        lat = gTVS.aGpsInfo[0].Latitude();
        alt = gTVS.aGpsInfo[0].Altitude();
        return;
    }
    const std::string key = GetRegKeyName(CAT_POSITION);
    const auto l = Settings().GetValue(key, "LONGITUDE");
    const auto b = Settings().GetValue(key, "LATITUDE");
    const auto h = Settings().GetValue(key, "ALTITUDE");
    // All three values are needed; if one is missing the stored position is passed over whole, so
    // it never mixes with the defaults.
    if (!key.empty() && l && b && h) {
        lon = CellNumber(*l);
        lat = CellNumber(*b);
        alt = CellNumber(*h);
        return;
    }
    lon = kDefaultLongitude;
    lat = kDefaultLatitude;
    alt = kDefaultAltitude;
}

// Offers the names of all readable places and applies the first one that equals the location cell:
// longitude goes to the record's offset, latitude to its factor. If no name matches, the record
// and the program's position stay as they are.
void SunPlaceEditor(CItemInfo& info, SNodeInfo* rec) {
    std::vector<std::string> names;
    const std::string& cell = info.GetSubItem(COL_LOCATION - 1);
    bool matched = false;
    for (int i = 0; i < kPlaceCount; ++i) {
        SPlace place;
        // An unreadable entry is left out, so a place in the list need not have the same number as
        // its string; that is why the match goes by name.
        if (!ParsePlace(Str(kPlaceFirst + i), place))
            continue;
        names.push_back(place.name);
        // The loop goes on after a match because the list still needs the remaining names.
        if (matched || place.name != cell)
            continue;
        matched = true;
        double lon = place.longitude, lat = place.latitude, alt = kDefaultAltitude;
        // Entry 0 stands for the antenna, so the coordinates in its string are replaced, and the
        // altitude with them. The other places use the default altitude.
        if (i == 0)
            AntennaPosition(lon, lat, alt);
        if (rec) {
            StoreRelaxed(rec->dOffset(), static_cast<double>(lon));
            StoreRelaxed(rec->dFactor(), static_cast<double>(lat));
        }
        // The program's position, unless a receiver gives it.
        SetPositionWithoutReceiver(lon, lat, &alt);
    }
    SetCombo(info, COL_LOCATION - 1, std::move(names));
}

// Sets the record's offset to that of the gauge named in the location cell. A cell that names no
// gauge gets the offset of entry 7, or kDefaultTideOffset if that string cannot be read.
void TideGaugeEditor(CItemInfo& info, SNodeInfo* rec) {
    std::vector<std::string> names;
    const std::string& cell = info.GetSubItem(COL_LOCATION - 1);
    int offset = kDefaultTideOffset;
    std::string name;
    int defaultOffset = 0;
    if (ParseTideGauge(Str(kGaugeFirst + 7), name, defaultOffset))
        offset = defaultOffset;
    for (int i = 0; i < kGaugeCount; ++i) {
        int seconds = 0;
        if (!ParseTideGauge(Str(kGaugeFirst + i), name, seconds))
            continue;
        names.push_back(name);
        if (name == cell) {
            offset = seconds;
            break;
        }
    }
    if (rec)
        StoreRelaxed(rec->dOffset(), static_cast<double>(offset));
    SetCombo(info, COL_LOCATION - 1, std::move(names));
}

} // namespace

// Unused places in a unit list are null, so a null first place means that the kind offers no
// units. A list may fill all four, as the temperatures do, so there is no terminator to rely on.
constexpr std::array<const char*, 4> kNoUnits = {};
constexpr std::array<const char*, 4> kTemperatureUnits = {"°C", "°F", "°R", "K"};
constexpr std::array<const char*, 4> kSpeedUnits = {"m/s", "km/h", "kts"};
constexpr std::array<const char*, 4> kMemoryUnits = {"KB", "MB"};
constexpr std::array<const char*, 4> kByteUnits = {"k", "M"};

// Only kinds that differ from the plain one need an entry, and the first match counts, so each
// kind should stand here once. The traits also steer CellDefault and CompleteWeather: a trait
// added here can change a row's default texts as well as its editors.
constexpr SItemKind kItemKinds[] = {
    {KIND_POTENTIOMETER, K_SLIDER, -1, kNoUnits},
    {KIND_SUN_ELEVATION, K_LOGGED | K_SUN_PLACE, -1, kNoUnits},
    {KIND_SUN_AZIMUTH, K_LOGGED | K_SUN_PLACE | K_ZERO_MIN_MAX, -1, kNoUnits},
    {KIND_TIDE, K_LOGGED | K_TIDE_GAUGE, -1, kNoUnits},
    {KIND_MEMORY_LOAD, K_LOGGED, -1, kMemoryUnits},
    {KIND_PAGE_FILE, 0, -1, kMemoryUnits},
    {KIND_AUDIO_LEVEL, K_LOGGED, -1, kNoUnits},
    {KIND_GSM_SIGNAL, K_LOGGED, -1, kNoUnits},
    {KIND_GSM_CHARGE, K_LOGGED, -1, kNoUnits},
    {KIND_WEB_PORT, K_NO_TIMES, -1, kNoUnits},
    {KIND_WEB_RECEIVED, K_LOGGED | K_NO_TIMES, -1, kByteUnits},
    {KIND_WEB_SENT, K_NO_TIMES, -1, kByteUnits},
    {KIND_WEB_REQUESTS, K_NO_TIMES, -1, kNoUnits},
    {KIND_WEB_VISITORS, K_NO_TIMES, -1, kNoUnits},
    {KIND_WEB_CONNECTIONS, K_NO_TIMES, -1, kNoUnits},
    {KIND_K8055_ANALOG_OUT, K_SLIDER, -1, kNoUnits},
    {KIND_K8055_DIGITAL_IN, K_NO_TIMES | K_VALUE_ZERO | K_SWITCH_LIMITS, -1, kNoUnits},
    {KIND_K8055_DIGITAL_OUT, K_NO_TIMES | K_OUTPUT, -1, kNoUnits},
    {KIND_K8055_COUNTER, K_NO_TIMES, -1, kNoUnits},
    {KIND_MFC_ANALOG_OUT, K_SLIDER, -1, kNoUnits},
    {KIND_MFC_DIGITAL_IN, K_NO_TIMES | K_VALUE_ZERO | K_SWITCH_LIMITS, -1, kNoUnits},
    {KIND_MFC_DIGITAL_OUT, K_NO_TIMES | K_OUTPUT | K_SWITCH_LIMITS, -1, kNoUnits},
    {KIND_MFC_COUNTER, K_NO_TIMES, -1, kNoUnits},
    {KIND_GPS_LONGITUDE, K_LOGGED, 2, kNoUnits},
    {KIND_GPS_LATITUDE, K_LOGGED, 3, kNoUnits},
    {KIND_GPS_ALTITUDE, K_LOGGED, 1, kNoUnits},
    {KIND_GPS_SPEED, 0, 0, kSpeedUnits},
    {KIND_WS_SOLAR_RADIATION, 0, -1, {"lx", "W/m²"}},
    {KIND_WS_INDOOR_TEMPERATURE, K_WEATHER_UNITS, -1, kTemperatureUnits},
    {KIND_WS_INDOOR_DEW_POINT, K_WEATHER_UNITS, -1, kTemperatureUnits},
    {KIND_WS_OUTDOOR_TEMPERATURE, K_WEATHER_UNITS, -1, kTemperatureUnits},
    {KIND_WS_WIND_CHILL, K_WEATHER_UNITS, -1, kTemperatureUnits},
    {KIND_WS_PRESSURE, K_WEATHER_UNITS, -1, {"hPa", "mmHg", "inHg"}},
    {KIND_WS_WIND_SPEED, K_WEATHER_UNITS, -1, kSpeedUnits},
    {KIND_WS_WIND_GUST, K_WEATHER_UNITS, -1, kSpeedUnits},
    {KIND_WS_RAIN, K_WEATHER_UNITS | K_RAIN_START, -1, {"mm", "inch"}},
    {KIND_WS_CLOUD_BASE, K_WEATHER_UNITS, -1, {"m", "ft"}},
    // Humidities have no other unit: a unit a row key or a day file kept from a run that offered
    // temperature units there is not shown, so that nothing converts the humidity by it.
    {KIND_WS_INDOOR_HUMIDITY, K_WEATHER_UNITS | K_OWN_UNIT, -1, {"%"}},
    {KIND_WS_OUTDOOR_HUMIDITY, K_WEATHER_UNITS | K_OWN_UNIT, -1, {"%"}},
};
// Stands in for a kind without an entry, so callers get a usable reference and need no null check.
constexpr SItemKind kPlainItemKind = {KIND_NONE, 0, -1, kNoUnits};

const SItemKind& ItemKind(EKind type) {
    for (const SItemKind& k : kItemKinds)
        if (k.type == type)
            return k;
    return kPlainItemKind;
}

void SetUnitChoices(CItemInfo& info, const std::array<const char*, 4>& units) {
    // The choices keep the order of the table, and the null places are skipped.
    std::vector<std::string> choices;
    for (const char* u : units)
        if (u)
            choices.emplace_back(u);
    SetCombo(info, COL_UNIT - 1, std::move(choices));
}

// Works on cells that are already filled and overwrites some of them. The record and the store may
// be null, but the row's item must exist.
void ApplyKindEditors(SItemContext& c) {
    const SItemKind& kind = ItemKind(c.type);
    CItemInfo& info = *c.info;
    if (kind.traits & K_SLIDER)
        info.SetControlType(COL_BAR - 1, CItemInfo::SLIDER);
    if (kind.traits & K_OUTPUT) {
        // An output runs from 0 to 1, so its ends, range and upper limit become "1". This also
        // replaces the 0.8 that CellDefault gives as upper limit to an output with the
        // switch-limit trait.
        for (int column : {COL_SCALE_END, COL_END_VALUE, COL_RANGE, COL_UPPER_LIMIT})
            info.SetSubItem(column - 1, "1");
        // The store of a past day is not written; there only the cells shown change.
        if (c.store && !c.stored) {
            c.store->SetHeaderField(c.type, 0, COL_END_VALUE, "1");
            c.store->SetHeaderField(c.type, 0, COL_RANGE, "1");
        }
        SetCombo(info, COL_VALUE - 1, {"On", "Off"});
    }
    // Weather kinds are left to CompleteWeather, which sets either their choices or their one
    // fixed unit. Solar radiation lacks that trait and gets its choices here.
    if (kind.units[0] && !(kind.traits & K_WEATHER_UNITS))
        SetUnitChoices(info, kind.units);
    // The sun and tide editors write to the live record, and the sun editor moves the program's
    // position, so a row of a stored day must not run them.
    if ((kind.traits & K_SUN_PLACE) && !c.stored)
        SunPlaceEditor(info, c.rec);
    if ((kind.traits & K_TIDE_GAUGE) && !c.stored)
        TideGaugeEditor(info, c.rec);
}

} // namespace devrows
