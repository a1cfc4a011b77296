#include "devtree/DeviceRows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/system/Utilities.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayFiles.h"
#include "devtree/SystemFiles.h"
#include "devtree/TreeText.h"
#include "grid/ChannelRecord.h"
#include "grid/GridLog.h"
#include "grid/TreeLock.h"
#include "onewire/OwPort.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kPlaceFirst = 24000;
constexpr int kPlaceCount = 126;
constexpr int kGaugeFirst = 23000;
constexpr int kGaugeCount = 41;
constexpr int kDefaultTideOffset = 16320; // Hamburg, St.Pauli
constexpr std::uint32_t kRowLogged = 0x10000000;

// The channel record of an inserted row by category and index; null outside the tables.
SNodeInfo* ChannelRecord(int category, int index) {
    auto pick = [index](auto& table) -> SNodeInfo* {
        const int n = static_cast<int>(std::size(table));
        return index >= 0 && index < n ? &table[index] : nullptr;
    };
    switch (category) {
    case CAT_KALENDRO:
        return pick(gTVS.aKalendroNodes);
    case CAT_INFO:
        return pick(gTVS.aInfoNodes);
    case CAT_PHONE:
        return pick(gTVS.aPhoneNodes);
    case CAT_WEBSERVER:
        return pick(gTVS.aWebserverNodes);
    case CAT_POSITION:
        return pick(gTVS.aPositionNodes);
    case CAT_SERIALS:
        return pick(gTVS.aSerialsNodes);
    case CAT_S0:
        return pick(gTVS.aS0Nodes);
    case CAT_WEATHER:
        return pick(gTVS.aWeatherNodes);
    default:
        return nullptr;
    }
}

void ResetChannelRecord(SNodeInfo* rec, int type) {
    if (!rec)
        return;
    for (int ch = 0; ch < SNodeInfo::kChannels; ++ch) {
        rec->SetMin(ch, 2147483647.0);
        rec->SetMax(ch, -2147483648.0);
    }
    StoreRelaxed(rec->abId[0], static_cast<std::uint8_t>(type & 0xFF));
}

bool IsSecondBoardKind(EKind type, int board) {
    // Boards 4..11 of the USB-I/O types are the second board kind (eight boards of it).
    return type >= KIND_K8055_ANALOG_OUT && type <= KIND_K8055_COUNTER && board >= 4 && board <= 11;
}

// A number cell with the program's decimal separator, whatever the process locale says.
std::string LocaleFreeNumber(double v, const char* form) {
    std::string text = Fmt(form, v);
    const char sep = gTVS.szDecimalSep[0] ? gTVS.szDecimalSep[0] : ',';
    for (char& c : text)
        if (c == '.' || c == ',')
            c = sep;
    return text;
}

} // namespace

// ---- places and tide gauges ----

bool ParsePlace(const std::string& entry, SPlace& out) {
    // From the end: latitude, then longitude, each digits with one comma and an optional '-'.
    auto lastField = [](const std::string& s, std::size_t end, std::size_t& start) {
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
    std::size_t latStart = 0;
    if (!lastField(entry, end, latStart))
        return false;
    std::size_t lonEnd = latStart;
    while (lonEnd > 0 && entry[lonEnd - 1] == ' ')
        --lonEnd;
    std::size_t lonStart = 0;
    if (lonEnd == latStart || !lastField(entry, lonEnd, lonStart))
        return false;
    std::size_t nameEnd = lonStart;
    while (nameEnd > 0 && entry[nameEnd - 1] == ' ')
        --nameEnd;
    if (nameEnd == lonStart || nameEnd == 0)
        return false;
    out.name = entry.substr(0, nameEnd);
    out.longitude = CellNumber(entry.substr(lonStart, lonEnd - lonStart));
    out.latitude = CellNumber(entry.substr(latStart, end - latStart));
    return true;
}

bool ParseTideGauge(const std::string& entry, std::string& name, int& offsetSeconds) {
    const std::size_t comma = entry.rfind(',');
    if (comma == std::string::npos || comma == 0)
        return false;
    name = entry.substr(0, comma);
    offsetSeconds = RegTextToInt(entry.substr(comma + 1));
    return true;
}

// ---- common parts ----

std::string CDeviceTreeRows::AdapterId(EAdapterKind adapterKind, int board, bool storedDay) const {
    if (storedDay && !m_strStoredAdapterId.empty())
        return m_strStoredAdapterId;
    const SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                                : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                              : nullptr;
    if (table && board >= 0 && board < 8) {
        const std::size_t len = strnlen(table[board].szId, sizeof table[board].szId);
        if (len > 0)
            return std::string(table[board].szId, len);
    }
    return storedDay ? "NoAdapterPath" : "NoAdapter";
}

void CDeviceTreeRows::SetRootCell(CTreeItem* root, int subItem, const std::string& text) {
    CItemInfo* info = CTabulorixTree::GetItemInfo(root);
    if (!info || info->GetSubItem(subItem) == text)
        return;
    info->SetSubItem(subItem, text);
    m_tree.UpdateCellText(root, subItem, true);
}

void CDeviceTreeRows::SetRootColours(CTreeItem* root, const std::string& key) {
    static constexpr COLORREF kRootColours[4] = {0xA0A0A0, 0xA0A0FF, 0xFFFFFF, 0xC0C0C0};
    for (int k = 0; k < 4; ++k) {
        const auto text = key.empty() ? std::nullopt : ReadRowValue(key, Fmt("%02d", COL_SERIES_COLOR + k));
        const COLORREF c = text ? RegTextToHex(*text) & 0xFFFFFF : kRootColours[k];
        SetRootCell(root, COL_SERIES_COLOR - 1 + k, Hex6(c));
    }
}

void CDeviceTreeRows::LogError(const char* category, const char* label, const char* text, int number) {
    GridLogMessage(category, label, text, number);
}

// ---- the generic item inserter ----

namespace {

bool KnownItemCategory(int category) {
    return (category >= CAT_OFFLINE && category <= CAT_POWERLINE) || category == CAT_EDL || category == CAT_USBIO ||
           category == CAT_MFCIO || category == CAT_S0 || category == CAT_MODBUS || category == CAT_WEATHER ||
           category == CAT_SERIALS;
}

std::string RomIdText(const SNodeInfo& node) {
    std::string id;
    for (int b = 6; b >= 0; --b)
        id += Fmt("%02X", static_cast<unsigned>(node.abId[b]));
    return id;
}

// The ROM text of node `index` of an adapter, or "" when the adapter has no such node.
std::string AdapterNodeRom(EAdapterKind adapterKind, int board, int index) {
    const SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                                : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                              : nullptr;
    if (!table || board < 0 || board >= 8 || index < 0 || index >= SAdapterInfo::kNodes || !table[board].pNodes)
        return std::string();
    return RomIdText(table[board].pNodes[index]);
}

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void SetCombo(CItemInfo& info, int subItem, std::vector<std::string> choices) {
    info.SetControlType(subItem, CItemInfo::COMBOBOX);
    info.SetColumnList(subItem, choices);
}

std::string ItemDefaultName(EKind type, int variant, int index, int board, bool second) {
    const std::string name = GetKindDefaultName(type, variant, board);
    auto numbered = [&](int n) { return name + " " + std::to_string(n); };
    if (second) {
        switch (type) {
        case KIND_K8055_ANALOG_IN:
            return numbered(index + 1);
        case KIND_K8055_ANALOG_OUT:
            return numbered(index - 7);
        case KIND_K8055_DIGITAL_IN:
            return numbered(index - 16);
        case KIND_K8055_DIGITAL_OUT:
            return numbered(index - 24);
        default:
            return "Unknown";
        }
    }
    switch (type) {
    case KIND_K8055_ANALOG_IN:
        return numbered(index + 1);
    case KIND_K8055_ANALOG_OUT:
        return numbered(index - 1);
    case KIND_K8055_DIGITAL_IN:
        return numbered(index - 5);
    case KIND_K8055_DIGITAL_OUT:
        return numbered(index - 10);
    default:
        return name;
    }
}

// The COM number of serial device `device`, 0 outside the table.
int SerialDevicePort(int device) {
    if (device < 0 || device >= static_cast<int>(std::size(gTVS.g_SerialDevices)))
        return 0;
    return std::atomic_ref<std::int32_t>(gTVS.g_SerialDevices[device].nPort).load(std::memory_order_relaxed);
}

// "%02X%010X%02X" of a serial device: its number and the base-36 value of its port's device text.
std::string SerialDeviceIdText(int device) {
    const int port = SerialDevicePort(device);
    const std::uint64_t v = port > 0 && port < MAX_PORTS ? ParseBase36(GetPortDeviceId(port), 0) : 0;
    return Fmt("%02X%010llX%02X", device, static_cast<unsigned long long>(v & 0xFFFFFFFFFFull), KIND_SERIAL_DEVICE);
}

// The channel table of a USB-I/O board or counter card, created zeroed when its owner has not
// made one yet. Tables made here live until program end, as the owners' own do: a device
// thread that starts later puts its own table in place, and a reader holding this one stays safe.
SNodeInfo* BoardChannelTable(SNodeInfo*& slot, int records) {
    static std::vector<std::unique_ptr<SNodeInfo[]>> made;
    std::atomic_ref<SNodeInfo*> pointer(slot);
    if (SNodeInfo* table = pointer.load())
        return table;
    auto fresh = std::make_unique<SNodeInfo[]>(static_cast<std::size_t>(records));
    SNodeInfo* expected = nullptr;
    if (!pointer.compare_exchange_strong(expected, fresh.get()))
        return expected;
    made.push_back(std::move(fresh));
    return pointer.load();
}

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

void SunPlaceEditor(CItemInfo& info, SNodeInfo* rec) {
    std::vector<std::string> names;
    const std::string& cell = info.GetSubItem(COL_LOCATION - 1);
    bool matched = false;
    for (int i = 0; i < kPlaceCount; ++i) {
        SPlace place;
        if (!ParsePlace(Str(kPlaceFirst + i), place))
            continue;
        names.push_back(place.name);
        if (matched || place.name != cell)
            continue;
        matched = true;
        double lon = place.longitude, lat = place.latitude, alt = kDefaultAltitude;
        if (i == 0)
            AntennaPosition(lon, lat, alt);
        if (rec) {
            StoreRelaxed(rec->dOffset(), static_cast<double>(lon));
            StoreRelaxed(rec->dFactor(), static_cast<double>(lat));
        }
        gTVS.aGpsInfo[0].SetPosition(lon, lat, alt);
    }
    SetCombo(info, COL_LOCATION - 1, std::move(names));
}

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

// The adapter's timing settings, read from the adapter's own key (every adapter its own).
void ApplyAdapterSettings(EAdapterKind adapterKind, int board, const std::string& adapterKey) {
    SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                          : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                        : nullptr;
    if (!table || board < 0 || board >= 8)
        return;
    auto read = [&](const char* name, int lo, int hi, int fallback) {
        const auto text = ReadRowValue(adapterKey, name);
        const int v = text ? RegTextToInt(*text) : -1;
        return v >= lo && v <= hi ? v : fallback;
    };
    SAdapterInfo& a = table[board];
    StoreRelaxed(a.nIdPauseMs, read("DELAY", 101, 59999, 100));
    const int slew = read("SLEW", 0, 14, 10);
    const int write1 = read("WRITE1LOW", 0, 14, 8);
    const int sample = read("SAMPLEOFFSET", 0, 14, 14);
    const bool serial = adapterKind == ADAPTER_SERIAL;
    // A latency outside 0..200 (serial) or 0..150 (USB), a missing value included, keeps the
    // latency in force.
    std::int32_t& latency = gTVS.anOwLatency[serial ? 0 : 1];
    const int lat = read(serial ? "9097LAT" : "9490LAT", 0, serial ? 200 : 150, -1);
    if (lat >= 0)
        StoreRelaxed(latency, lat);
    // The link keeps its timing entries by the adapter's own number: the COM number of a serial
    // adapter, the USB number of a USB adapter (the low byte of its 1-Wire port 0x601..0x610).
    const int port = a.nPort;
    if (port <= 0)
        return;
    const int number = OwPortIndex(port);
    auto apply = [&](auto& state) {
        StoreRelaxed(state.nSlew, slew);
        StoreRelaxed(state.nWrite1Low, write1);
        StoreRelaxed(state.nSampleOffset, sample);
        if (lat >= 0)
            StoreRelaxed(state.nLatency, lat);
    };
    if (serial)
        apply(gTVS.g_DS2480State[number]);
    else
        apply(gTVS.g_DS2490State[number]);
}

} // namespace

namespace {

// What an inserted row needs while its cells, editors and records are made.
struct SItemContext {
    EAdapterKind adapterKind;
    CATEGORYTYPE category;
    EKind type;
    int variant;
    int index;
    int board;    // the board within its kind (boards 4..11 of the USB-I/O types count from 0)
    int keyBoard; // the board as the caller gave it, which names the row's key folder
    bool second;  // a board of the second USB-I/O kind
    bool stored;
    const char* idText;
    std::string given; // idText, or ""
    std::string rom;   // the ROM text of the adapter's node, or ""
    std::string id;
    std::string adapterId;
    SStoreHeader header;
    std::string unit;
    COLORREF typeColour = 0;
    std::string keyPath;
    bool keyOpened = false;
    CStorage* store = nullptr;
    SNodeInfo* rec = nullptr;
    CItemInfo* info = nullptr;
};

// Traits of a kind's row.
enum : unsigned {
    K_LOGGED = 0x1,          // a row never logged before starts marked for logging and the line chart
    K_NO_TIMES = 0x2,        // no times of minimum and maximum
    K_ZERO_MIN_MAX = 0x4,    // minimum and maximum start at 0
    K_VALUE_ZERO = 0x8,      // the value starts at 0 (digital inputs)
    K_SWITCH_LIMITS = 0x10,  // the limits start at 0.2 and 0.8
    K_OUTPUT = 0x20,         // a digital output: "Off", the choices On and Off, a scale of 0..1
    K_SLIDER = 0x40,         // the bar cell is a slider
    K_SUN_PLACE = 0x80,      // the place is chosen from the sun places (live view)
    K_TIDE_GAUGE = 0x100,    // the place is chosen from the tide gauges (live view)
    K_WEATHER_UNITS = 0x200, // the unit choices apply under the weather station's root only
    K_RAIN_START = 0x400,    // the rain counter's start comes from the row key (live view)
    K_OWN_UNIT = 0x800,      // with K_WEATHER_UNITS: the row shows its one unit, whatever a key or file says
};

struct SItemKind {
    EKind type;
    unsigned traits;
    int gpsPair;                      // the receiver's scale pair the row's scale sets, -1 none
    std::array<const char*, 4> units; // unit choices, null-ended; none: a plain unit cell
};

constexpr std::array<const char*, 4> kNoUnits = {};
constexpr std::array<const char*, 4> kTemperatureUnits = {"°C", "°F", "°R", "K"};
constexpr std::array<const char*, 4> kSpeedUnits = {"m/s", "km/h", "kts"};
constexpr std::array<const char*, 4> kMemoryUnits = {"KB", "MB"};
constexpr std::array<const char*, 4> kByteUnits = {"k", "M"};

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
constexpr SItemKind kPlainItemKind = {KIND_NONE, 0, -1, kNoUnits};

const SItemKind& ItemKind(EKind type) {
    for (const SItemKind& k : kItemKinds)
        if (k.type == type)
            return k;
    return kPlainItemKind;
}

void SetUnitChoices(CItemInfo& info, const std::array<const char*, 4>& units) {
    std::vector<std::string> choices;
    for (const char* u : units)
        if (u)
            choices.emplace_back(u);
    SetCombo(info, COL_UNIT - 1, std::move(choices));
}

// ---- the ID text: the first rule that applies ----

// A code wider than one byte (an extended code, an OBD-II parameter or a code of the computer
// itself): the ID text carries it in six hexadecimal digits.
bool IsWideKind(EKind type) {
    return type > 0xFF;
}

struct SIdRule {
    bool (*applies)(const SItemContext& c);
    std::string (*make)(const SItemContext& c);
};

constexpr SIdRule kIdRules[] = {
    {[](const SItemContext& c) {
         return c.type >= KIND_WS_INDOOR_TEMPERATURE && c.type <= KIND_WS_SOLAR_RADIATION &&
                (c.type & 0xFF) == KIND_EXTENDED_LOW_BYTE;
     },
     [](const SItemContext& c) { return Fmt("%01X%01X%06X%06X", c.board, 0, 0, c.type); }},
    {[](const SItemContext& c) { return IsWideKind(c.type); },
     [](const SItemContext& c) { return Fmt("%01X%01X%06X%06X", c.board, c.index, 0, c.type); }},
    {[](const SItemContext& c) { return !c.rom.empty(); }, [](const SItemContext& c) { return c.rom; }},
    {[](const SItemContext& c) { return c.category == CAT_PHONE; },
     [](const SItemContext& c) {
         const std::string identity = GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei);
         if (c.stored && c.idText)
             return c.given + Fmt("%02X", c.type);
         if (!c.stored && identity.size() == 14 && AllDigits(identity))
             return identity.substr(2, 12) + Fmt("%02X", c.type);
         return Fmt("%02X%010X%02X", c.index, 0, c.type);
     }},
    {[](const SItemContext& c) { return c.idText != nullptr; }, [](const SItemContext& c) { return c.given; }},
    {[](const SItemContext& c) { return c.type >= KIND_K8055_ANALOG_OUT && c.type <= KIND_K8055_COUNTER; },
     [](const SItemContext& c) { return Fmt("%01X%02X%09X%02X", c.board, c.index, c.second ? 1 : 0, c.type); }},
    {[](const SItemContext& c) { return c.type >= KIND_GPS_LONGITUDE && c.type <= KIND_GPS_SATELLITES; },
     [](const SItemContext& c) { return Fmt("%01X%01X%010X%02X", c.board, c.index, 0, c.type); }},
    {[](const SItemContext& c) { return c.type == KIND_SERIAL_DEVICE; },
     [](const SItemContext& c) { return SerialDeviceIdText(c.board); }},
    {[](const SItemContext&) { return true; },
     [](const SItemContext& c) { return Fmt("%02X%010X%02X", c.index, 0, c.type); }},
};

std::string ItemIdText(const SItemContext& c) {
    for (const SIdRule& rule : kIdRules)
        if (rule.applies(c))
            return rule.make(c);
    return std::string();
}

// ---- the default text of each column ----

using FCellDefault = std::string (*)(const SItemContext& c);

std::string FixedText(double v) {
    return LocaleFreeNumber(v, "%0.4f");
}

struct SCellDefault {
    int column;
    FCellDefault text;
};

constexpr SCellDefault kCellDefaults[] = {
    {COL_ID, [](const SItemContext& c) { return c.id; }},
    {COL_NAME, [](const SItemContext& c) { return ItemDefaultName(c.type, c.variant, c.index, c.board, c.second); }},
    {COL_GROUP,
     [](const SItemContext& c) { return c.second ? std::string("K8061") : GetKindGroupText(c.type, c.variant, 0); }},
    {COL_LOCATION,
     [](const SItemContext& c) {
         if (c.type == KIND_SERIAL_DEVICE)
             return Fmt("COM %3d", SerialDevicePort(c.board));
         return GetKindLocationText(c.adapterKind, c.type, c.variant, 0, c.board);
     }},
    {COL_VALUE,
     [](const SItemContext& c) {
         const unsigned traits = ItemKind(c.type).traits;
         if (traits & K_VALUE_ZERO)
             return FixedText(0);
         if (traits & K_OUTPUT)
             return std::string("Off");
         return FixedText(999);
     }},
    {COL_UNIT, [](const SItemContext& c) { return c.unit; }},
    {COL_SCALE_START, [](const SItemContext& c) { return FixedText(c.header.dScaleStart); }},
    {COL_BAR, [](const SItemContext&) { return std::string("0 %"); }},
    {COL_SCALE_END, [](const SItemContext& c) { return FixedText(c.header.dScaleEnd); }},
    {COL_ZERO, [](const SItemContext& c) { return FixedText(c.header.dZeroPoint); }},
    {COL_END_VALUE, [](const SItemContext& c) { return FixedText(c.header.dEndValue); }},
    {COL_RANGE, [](const SItemContext& c) { return Fmt("%d", static_cast<int>(c.header.dwRange)); }},
    {COL_LOWER_LIMIT,
     [](const SItemContext& c) {
         return FixedText(ItemKind(c.type).traits & K_SWITCH_LIMITS ? 0.2 : c.header.dScaleStart);
     }},
    {COL_UPPER_LIMIT,
     [](const SItemContext& c) {
         return FixedText(ItemKind(c.type).traits & K_SWITCH_LIMITS ? 0.8 : c.header.dScaleEnd);
     }},
    {COL_MINIMUM,
     [](const SItemContext& c) { return ItemKind(c.type).traits & K_ZERO_MIN_MAX ? FixedText(0) : std::string(); }},
    {COL_MAXIMUM,
     [](const SItemContext& c) { return ItemKind(c.type).traits & K_ZERO_MIN_MAX ? FixedText(0) : std::string(); }},
    {COL_MIN_TIME,
     [](const SItemContext& c) {
         return ItemKind(c.type).traits & K_NO_TIMES ? std::string() : std::string("00.00. 00:00:00");
     }},
    {COL_MAX_TIME,
     [](const SItemContext& c) {
         return ItemKind(c.type).traits & K_NO_TIMES ? std::string() : std::string("00.00. 00:00:00");
     }},
    {COL_SERIES_COLOR,
     [](const SItemContext& c) {
         if (!c.stored && c.header.dwSeriesColor == 0)
             return Hex6(c.typeColour);
         return Hex6(c.header.dwSeriesColor ? c.header.dwSeriesColor - 1 : c.typeColour);
     }},
    {COL_LIMITS_COLOR, [](const SItemContext&) { return std::string("A0A0FF"); }},
    {COL_GRID_COLOR, [](const SItemContext&) { return std::string("6F6F6F"); }},
    {COL_BACK_COLOR, [](const SItemContext& c) { return Hex6(GetContrastTextColor(c.typeColour)); }},
};

std::string CellDefault(const SItemContext& c, int column) {
    for (const SCellDefault& cell : kCellDefaults)
        if (cell.column == column)
            return cell.text(c);
    return std::string();
}

// ---- the editors of a kind ----

void ApplyKindEditors(SItemContext& c) {
    const SItemKind& kind = ItemKind(c.type);
    CItemInfo& info = *c.info;
    if (kind.traits & K_SLIDER)
        info.SetControlType(COL_BAR - 1, CItemInfo::SLIDER);
    if (kind.traits & K_OUTPUT) {
        for (int column : {COL_SCALE_END, COL_END_VALUE, COL_RANGE, COL_UPPER_LIMIT})
            info.SetSubItem(column - 1, "1");
        if (c.store && !c.stored) {
            c.store->SetHeaderField(c.type, 0, COL_END_VALUE, "1");
            c.store->SetHeaderField(c.type, 0, COL_RANGE, "1");
        }
        SetCombo(info, COL_VALUE - 1, {"On", "Off"});
    }
    if (kind.units[0] && !(kind.traits & K_WEATHER_UNITS))
        SetUnitChoices(info, kind.units);
    if ((kind.traits & K_SUN_PLACE) && !c.stored)
        SunPlaceEditor(info, c.rec);
    if ((kind.traits & K_TIDE_GAUGE) && !c.stored)
        TideGaugeEditor(info, c.rec);
}

// ---- what each category completes ----

void CompleteTarvelin(SItemContext& c) {
    CItemInfo& info = *c.info;
    if (c.variant >= 0) {
        info.m_nCaps &= ~2u;
        info.m_crAlarm = -1;
    }
    if (c.type == KIND_ADAPTER_ID || c.type == KIND_ADAPTER || c.type == KIND_ADAPTER_81 || c.type == KIND_S0_INPUT) {
        info.m_nImage = 47;
        if (!c.stored)
            ApplyAdapterSettings(c.adapterKind, c.board,
                                 RowFolderPath(RowKeyFolder(CAT_TARVELIN, c.board, c.adapterId)));
    }
    if (c.type == KIND_POTENTIOMETER && c.variant == 3) {
        info.SetSubItem(COL_ZERO - 1, "20");
        if (c.store && !c.stored)
            c.store->SetHeaderField(c.type, 0, COL_ZERO, "20");
    }
}

void ResetRecord(SItemContext& c) {
    ResetChannelRecord(c.rec, c.type);
}

void ResetLiveRecord(SItemContext& c) {
    if (!c.stored)
        ResetChannelRecord(c.rec, c.type);
}

void CompletePhone(SItemContext& c) {
    CItemInfo& info = *c.info;
    info.m_nCaps = GetKindFlags(c.type, 0, 0, c.stored);
    ResetChannelRecord(c.rec, c.type);
    const std::string identity = GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei);
    const std::string recId = (identity.size() > 2 ? identity.substr(2, 7) : std::string()) + Fmt("%02X", c.type);
    if (c.rec)
        for (std::size_t k = 0; k < sizeof c.rec->abId; ++k)
            StoreRelaxed(c.rec->abId[k], k < recId.size() ? static_cast<std::uint8_t>(recId[k]) : std::uint8_t{0});
    if (c.type == KIND_SMS_IN) {
        info.m_nCaps &= ~2u;
        info.m_nImage = 32;
    }
}

void CompleteBoard(SItemContext& c) {
    // The board's channel table (its owner allocates it when the board is opened).
    SNodeInfo** slot = nullptr;
    int records = 0;
    if (c.category == CAT_MFCIO && c.board >= 0 && c.board < static_cast<int>(std::size(gTVS.g_apMfcChannels))) {
        slot = &gTVS.g_apMfcChannels[c.board];
        records = kMfcRecords;
    } else if (c.category == CAT_USBIO && !c.second && c.board >= 0 && c.board < 4) {
        slot = &gTVS.apK8055Nodes[c.board];
        records = kK8055Records;
    } else if (c.category == CAT_USBIO && c.second && c.board >= 0 && c.board < 8) {
        slot = &gTVS.apK8061Nodes[c.board];
        records = kK8061Records;
    }
    SNodeInfo* table = slot && !c.stored ? BoardChannelTable(*slot, records) : nullptr;
    SNodeInfo* channel = table && c.index >= 0 && c.index < records ? &table[c.index] : nullptr;
    if (c.stored || !channel) {
        c.info->m_nHelpId = 20341;
    } else {
        c.variant = std::atomic_ref<std::int32_t>(channel->nSubType).load(std::memory_order_relaxed);
        ResetChannelRecord(channel, c.type);
        channel->AddFlags(0, CF_NEW_VALUE);
        channel->AddFlags(1, CF_NEW_VALUE);
    }
    c.info->SetSubItem(COL_SERIES_COLOR - 1, Hex6(GetKindDefaultColor(c.type, c.variant, 0)));
}

void CompleteWeather(SItemContext& c) {
    const SItemKind& kind = ItemKind(c.type);
    if (!(kind.traits & K_WEATHER_UNITS))
        return;
    if (kind.traits & K_OWN_UNIT) {
        // A row without cells (no key could be opened) stays without them.
        if (c.keyOpened)
            c.info->SetSubItem(COL_UNIT - 1, kind.units[0]);
        if (c.keyOpened && c.store && !c.stored)
            c.store->SetHeaderField(c.type, 0, COL_UNIT, kind.units[0]);
    } else {
        SetUnitChoices(*c.info, kind.units);
    }
    // The rain counter start the user (or the last counter reset) left in the row key.
    if ((kind.traits & K_RAIN_START) && !c.stored && c.keyOpened)
        if (const auto init = ReadRowValue(c.keyPath, "Init"); init && init->size() > 2)
            StoreRelaxed(gTVS.aWeatherNodes[0].dOffset(), static_cast<double>(CellNumber(*init)));
}

void CompleteSerials(SItemContext& c) {
    CItemInfo& info = *c.info;
    info.m_nCaps = GetKindFlags(c.type, 0, 0, c.stored);
    if (c.rec) {
        const std::string part = c.id.size() >= 12 ? c.id.substr(6, 6) : std::string();
        for (std::size_t k = 0; k < part.size() && k < sizeof c.rec->abId; ++k)
            StoreRelaxed(c.rec->abId[k], static_cast<std::uint8_t>(part[k]));
    }
    if (c.type == KIND_SERIAL_DEVICE) {
        info.m_nCaps = GetKindFlags(KIND_SERIAL_DEVICE, 0, 0, c.stored) & ~2u;
        info.m_nImage = 6;
    }
    ResetChannelRecord(c.rec, c.type);
}

void CompleteOffline(SItemContext& c) {
    PrepareOfflineRecord(c.adapterKind, c.board, c.index, c.id);
}

struct SCategoryCompletion {
    int category;
    void (*complete)(SItemContext& c);
};

constexpr SCategoryCompletion kCompletions[] = {
    {CAT_TARVELIN, CompleteTarvelin}, {CAT_KALENDRO, ResetLiveRecord}, {CAT_INFO, ResetLiveRecord},
    {CAT_WEBSERVER, ResetRecord},     {CAT_POSITION, ResetRecord},     {CAT_PHONE, CompletePhone},
    {CAT_USBIO, CompleteBoard},       {CAT_MFCIO, CompleteBoard},      {CAT_WEATHER, CompleteWeather},
    {CAT_SERIALS, CompleteSerials},   {CAT_OFFLINE, CompleteOffline},
};

} // namespace

CTreeItem* CDeviceTreeRows::InsertDeviceItem(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                             const char* idText, int index, EKind type, SStoreHeader header,
                                             int board) {
    // The header carries the category as the number a day file stores.
    const auto category = static_cast<CATEGORYTYPE>(header.nCategory);
    SItemContext c{adapterKind, category, type, 0, index, board, board, false, dayFolder != nullptr, idText};
    if (type == KIND_SERIAL_DEVICE) {
        gTVS.dwCategories |= CATS_SERIALS;
        if (c.stored)
            c.variant = header.nVariant;
    }
    if (!parent || !KnownItemCategory(c.category))
        return nullptr;
    c.second = IsSecondBoardKind(type, board);
    if (c.second)
        c.board -= 4;

    // A caller's ID text names keys and stores: only a safe text of the expected length.
    c.given = idText ? idText : "";
    const std::size_t expected = (c.category == CAT_PHONE && c.stored) ? 12 : 14;
    if (idText && !IsSafeIdText(c.given, expected)) {
        LogError("ERR", "ID-Text............", EscapeRegName(c.given).c_str(), index);
        return nullptr;
    }

    CTreeWriteLock lock(m_tree.Lock());
    m_tree.LockRedraw(false);
    auto info = std::make_unique<CItemInfo>();
    c.info = info.get();
    info->m_nHelpId = static_cast<int>(GetKindNameId(type, c.variant, 0));
    info->m_strText = Fmt("%02d", index + 1);

    if (c.category == CAT_TARVELIN && !c.stored)
        c.rom = AdapterNodeRom(adapterKind, c.board, index);
    c.id = ItemIdText(c);
    c.adapterId = AdapterId(adapterKind, c.board, c.stored);
    const std::string channelId = ChannelIdText(c.id, 0);
    const SItemKind& kind = ItemKind(type);
    const bool tideTaken = (kind.traits & K_TIDE_GAUGE) && !c.stored && IsMappingNameFree(channelId) == 0;

    const bool reduced = header.nReducedRow != 0;
    if (!reduced && c.category != CAT_OFFLINE) {
        info->m_pStorage.reset(new CStorage(dayFolder, c.category == CAT_TARVELIN ? c.adapterId.c_str() : nullptr,
                                            channelId.c_str(), STORE_DAY_SLOTS, type, header.nVariant, 0, 1));
    }
    c.store = info->m_pStorage.get();
    c.header = header;
    if (c.stored && c.store && c.store->GetHeader() && IsStoredHeaderUsable(*c.store)) {
        c.header = *c.store->GetHeader();
        c.header.nCategory = c.category;
    }

    c.unit.assign(c.header.szUnit, strnlen(c.header.szUnit, sizeof c.header.szUnit));
    c.typeColour = GetKindDefaultColor(type, c.variant, 0);
    SRowCellRequest request;
    request.type = type;
    request.variant = c.variant;
    request.keyPath = RowKeyPath(RowKeyFolder(c.category, c.keyBoard, c.adapterId), c.id, 0);
    request.storedDay = c.stored;
    request.reduced = reduced;
    request.keyOnStoredDay = false;
    request.lastValue = m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25;
    request.store = c.store;
    request.defaultText = [&c](int column) { return CellDefault(c, column); };
    const SRowCellResult cells = FillRowCells(request, *info);
    if (cells.variantGiven)
        c.variant = cells.variant;
    c.keyPath = request.keyPath;
    c.keyOpened = cells.keyOpened;

    if ((kind.traits & K_LOGGED) && cells.keyOpened && !cells.flags)
        info->m_nFlags |= kRowLogged;
    info->m_nImage = GetKindImage(type, c.variant, 0);
    c.rec = ChannelRecord(c.category, index);

    // Position rows hand their scale to the receiver record.
    if (!c.stored && kind.gpsPair >= 0 && c.board >= 0 && c.board <= 4 &&
        c.board < static_cast<int>(std::size(gTVS.aGpsInfo)))
        gTVS.aGpsInfo[c.board].SetScaleLimits(kind.gpsPair, CellNumber(info->GetSubItem(COL_SCALE_START - 1)),
                                              CellNumber(info->GetSubItem(COL_SCALE_END - 1)));

    ApplyKindEditors(c);
    info->m_nCaps = (c.category == CAT_OFFLINE || tideTaken) ? 0 : GetKindFlags(type, c.variant, 0, c.stored);
    for (const SCategoryCompletion& completion : kCompletions)
        if (completion.category == c.category) {
            completion.complete(c);
            break;
        }

    // A name still equal to the ID text becomes the catalogue's name.
    if (c.category != CAT_TARVELIN && info->GetSubItem(COL_NAME - 1) == c.id) {
        info->SetSubItem(COL_NAME - 1, GetKindDefaultName(type, c.variant, 0));
        info->m_crAlarm = -1;
    }

    CTreeItem* item = m_tree.InsertItem(parent, std::move(info), true);
    m_tree.RefreshRow(item);
    m_tree.LockRedraw(true);
    return item;
}

// ---- the Phone root ----

namespace {

struct SPhoneRow {
    EKind type;
    int image;
    std::uint32_t range;
    double scaleStart, scaleEnd, zero, end;
    const char* unit;
};
constexpr SPhoneRow kPhoneRows[] = {
    {KIND_SMS_IN, 32, 100, 0, 100, 0, 100, ""},         {KIND_SMS_OUT, 118, 100, 0, 100, 0, 100, ""},
    {KIND_CALLS, 99, 100, 0, 100, 0, 100, ""},          {KIND_GSM_CELL, 36, 65535, 0, 65535, 0, 65535, ""},
    {KIND_GSM_AREA, 35, 65535, 0, 65535, 0, 65535, ""}, {KIND_GSM_SIGNAL, 37, 31, -113, -51, -113, -51, "dBm"},
    {KIND_GSM_CHARGE, 38, 100, 0, 100, 0, 100, "%"},
};

} // namespace

CTreeItem* CDeviceTreeRows::InsertPhoneRoot(const char* dayFolder, const char* nameText) {
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = GetRegKeyName(CAT_PHONE);
    auto info = std::make_unique<CItemInfo>();
    const auto cb0 = ReadRowValue(key, "CB0");
    const int flags = cb0 ? RegTextToInt(*cb0) : 0;
    info->m_nFlags = flags >= 0 && flags < 65536 ? static_cast<std::uint32_t>(flags) : 0;
    info->m_nHelpId = 19191;
    info->m_nImage = 31;
    info->m_strText = Str(20313);
    info->m_nCaps = 0x4000;
    CTreeItem* root = m_tree.InsertRootItem(std::move(info));
    if (!root)
        return nullptr;

    SetRootColours(root, key);
    if (nameText)
        SetRootCell(root, COL_NAME - 1, nameText);
    const int port = std::atomic_ref<std::int32_t>(gTVS.GSM_Info.nPort).load(std::memory_order_relaxed);
    if (port > 0) {
        SetRootCell(root, COL_LOCATION - 1, Fmt("COM %3d", port));
    } else {
        SetRootCell(root, COL_GROUP - 1, Str(20045));
        SetRootCell(root, COL_LOCATION - 1, Str(20110));
    }
    SetRootCell(root, COL_BAR - 1, GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szOperator));

    const std::string identity = GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei);
    for (int i = 0; i < static_cast<int>(std::size(kPhoneRows)); ++i) {
        const SPhoneRow& r = kPhoneRows[i];
        SStoreHeader header{};
        header.nCategory = CAT_PHONE;
        header.nImage = r.image;
        header.dwRange = r.range;
        header.dScaleStart = r.scaleStart;
        header.dScaleEnd = r.scaleEnd;
        header.dZeroPoint = r.zero;
        header.dEndValue = r.end;
        std::strncpy(header.szUnit, r.unit, sizeof header.szUnit);
        // A stored day names the rows by the modem identity they were recorded with.
        const bool storedId = dayFolder && identity.size() == 14 && AllDigits(identity);
        const std::string twelve = storedId ? identity.substr(2, 12) : std::string();
        InsertDeviceItem(ADAPTER_NONE, dayFolder, root, storedId ? twelve.c_str() : nullptr, i, r.type, header, 0);
    }
    m_tree.RefreshRow(root);
    return root;
}

// ---- the node inserter (counter-type devices) ----

namespace {

std::string NodeKeyFolder(int category, int board, const std::string& adapterId) {
    switch (category) {
    case CAT_EDL:
    case CAT_USBIO:
    case CAT_ECU:
    case CAT_MFCIO:
    case CAT_S0:
    case CAT_MODBUS:
    case CAT_WEATHER:
        return RowKeyFolder(category, board, adapterId);
    default:
        return RowKeyFolder(CAT_TARVELIN, board, adapterId);
    }
}

// The node record a counter row belongs to; null when there is none.
SNodeInfo* NodeRecord(int category, EAdapterKind adapterKind, int board, int index) {
    if (category == CAT_S0)
        return ChannelRecord(CAT_S0, index);
    const SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                                : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                              : nullptr;
    if (category == CAT_TARVELIN && table && board >= 0 && board < 8 && table[board].pNodes && index >= 0 &&
        index < SAdapterInfo::kNodes)
        return &table[board].pNodes[index];
    return nullptr;
}

// "%02X%010X%02X" of an S0 input from its device text (rule of the S0 ids).
std::string S0IdText(int index) {
    const SS0Adapter& s0 = gTVS.g_S0Adapters[index];
    const std::string text(s0.szId, strnlen(s0.szId, sizeof s0.szId));
    if (text.size() < 6) // no usable device text: named by the system drive
        return Fmt("%02X%010X%02X", index, SystemVolumeSerial(), KIND_S0_INPUT);
    std::uint64_t v = ParseBase36(text, 2);
    if (v > 0xFFFFFFFFull)
        v = ParseBase36(text, 3);
    return Fmt("%02X%010llX%02X", index, static_cast<unsigned long long>(v & 0xFFFFFFFFFFull), KIND_S0_INPUT);
}

int RoundHalfAway(double v) {
    return static_cast<int>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

} // namespace

// The offline row's record names the node it stands for (family code in byte 0).
void PrepareOfflineRecord(EAdapterKind adapterKind, int board, int index, const std::string& id) {
    const SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                                : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                              : nullptr;
    if (!table || board < 0 || board >= 8 || index < 0 || index >= SAdapterInfo::kNodes || id.size() != 14)
        return;
    SNodeInfo* nodes = std::atomic_ref<SNodeInfo* const>(table[board].pNodes2).load();
    if (!nodes)
        return;
    SNodeInfo& rec = nodes[index];
    for (int b = 0; b < 7; ++b) {
        const std::string pair = id.substr(static_cast<std::size_t>(2 * (6 - b)), 2);
        StoreRelaxed(rec.abId[b], static_cast<std::uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
    }
    for (int ch = 0; ch < SNodeInfo::kChannels; ++ch) {
        rec.SetMin(ch, 2147483647.0);
        rec.SetMax(ch, -2147483648.0);
    }
}

// The counter value of a raw count: raw / (range / (end - zero)) + zero; 0 when the conversion has
// no span or no range (it would be infinite or undefined).
double CounterValue(double raw, double range, double end, double zero) {
    if (end == zero || range == 0)
        return 0.0;
    const double v = raw / (range / (end - zero)) + zero;
    return std::isfinite(v) ? v : 0.0;
}

void CDeviceTreeRows::InsertNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                                 int index, EKind type, SStoreHeader header, int board) {
    if (!parent)
        return;
    const bool stored = dayFolder != nullptr;
    const int category = header.nCategory;
    const bool reduced = header.nReducedRow != 0;
    const std::string given = idText ? idText : "";
    if (idText && !IsSafeIdText(given, 14)) {
        LogError("ERR", "ID-Text............", EscapeRegName(given).c_str(), index);
        return;
    }
    const bool s0 = type == KIND_S0_INPUT && index >= 0 && index < static_cast<int>(std::size(gTVS.g_S0Adapters));

    CTreeWriteLock lock(m_tree.Lock());
    m_tree.LockRedraw(false);

    // The ID text.
    std::string id;
    const std::string rom = (category == CAT_TARVELIN && !stored) ? AdapterNodeRom(adapterKind, board, index) : "";
    if (!rom.empty())
        id = rom;
    else if (type >= KIND_K8055_ANALOG_OUT && type <= KIND_K8055_COUNTER)
        id = Fmt("%01X%01X%010X%02X", board, index, 0, type);
    else if (idText)
        id = given;
    else if (s0)
        id = S0IdText(index);
    else
        id = Fmt("%02X%010X%02X", index, 0, type);
    const std::string adapterId = AdapterId(adapterKind, board, stored);
    const std::string folder = NodeKeyFolder(category, board, adapterId);
    SNodeInfo* rec = stored ? nullptr : NodeRecord(category, adapterKind, board, index);
    if (category == CAT_OFFLINE && !stored)
        PrepareOfflineRecord(adapterKind, board, index, id);

    bool anyKeyOpened = false;
    CTreeItem* node = nullptr;
    std::string nodeText = Fmt("%02d", index + 1);
    int variant = -1;
    for (int n = 0; n <= 1; ++n) {
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = n == 0 ? nodeText : nodeText + ".1";
        info->m_nHelpId = static_cast<int>(GetKindNameId(type, 0, n));
        const std::string channelId = ChannelIdText(id, n);
        if (!reduced && category != CAT_OFFLINE)
            info->m_pStorage.reset(new CStorage(dayFolder, category == CAT_TARVELIN ? adapterId.c_str() : nullptr,
                                                channelId.c_str(), STORE_DAY_SLOTS, type, header.nVariant, n, 1));
        CStorage* store = info->m_pStorage.get();
        const int v = variant < 0 ? 0 : variant;
        const std::string name = GetKindDefaultName(type, v, n);
        SRowCellRequest request;
        request.type = type;
        request.variant = stored ? header.nVariant : v;
        request.keyPath = folder.empty() ? std::string() : RowKeyPath(folder, id, n);
        request.storedDay = stored;
        request.reduced = reduced;
        request.lastValue = m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25;
        request.store = store;
        request.anyKeyOpened = &anyKeyOpened;
        const COLORREF colour = GetKindDefaultColor(type, v, n);
        request.defaultText = [&](int i) -> std::string {
            switch (i) {
            case 1:
                return id;
            case 3:
                if (n == 0 && category == CAT_TARVELIN)
                    return id;
                if (type == KIND_S0_INPUT)
                    return name + " " + std::to_string(index + 1);
                if (type == KIND_K8055_COUNTER)
                    return name + " " + std::to_string(index - 3);
                return name;
            case 4:
                return GetKindGroupText(type, v, n);
            case 5:
                return GetKindLocationText(adapterKind, type, v, n, board);
            case 7:
                return GetKindCounterUnit(type, v, n);
            case 8:
            case 11:
            case 14:
                return "0";
            case 10:
                return n == 0 && type == KIND_S0_INPUT ? "10000" : "100";
            case 12:
                if (type == KIND_S0_INPUT)
                    return n == 0 ? "60" : LocaleFreeNumber(0.001, "%0.4f");
                return "1";
            case 13:
                return n == 0 && type == KIND_S0_INPUT ? "60" : "1";
            case 16:
                return n == 0 ? "10000" : "1000";
            case 22:
                return Hex6(colour);
            case 23:
                return "A0A0FF";
            case 24:
                return "6F6F6F";
            case 25:
                return Hex6(GetContrastTextColor(colour));
            default:
                return std::string();
            }
        };
        const SRowCellResult cells = FillRowCells(request, *info);
        if (n == 0) {
            if (cells.variantGiven)
                variant = cells.variant;
            else if (stored)
                variant = header.nVariant;
            else if (category == CAT_TARVELIN || type == KIND_S0_INPUT)
                variant = 0;
            // The 1-Wire counter's stored offset.
            if (!stored && rec && category == CAT_TARVELIN && cells.keyOpened)
                if (const auto off = ReadRowValue(request.keyPath, "06"))
                    StoreRelaxed(rec->dOffset(), static_cast<double>(CellNumber(*off)));
        }
        // S0 inputs: debounce time, counter start, unit-dependent debounce.
        if (!stored && s0 && cells.keyOpened) {
            SS0Adapter& a = gTVS.g_S0Adapters[index];
            if (n == 0) {
                const auto text = ReadRowValue(request.keyPath, "Debounce");
                const int d = text ? RegTextToInt(*text) : -1;
                StoreRelaxed(a.nDebounceMs, d >= 0 && d <= 2000 ? d : 10);
            } else {
                if (const auto init = ReadRowValue(request.keyPath, "Init"))
                    StoreRelaxed(a.nTotalPulses, static_cast<std::int32_t>(RegTextToInt(*init)));
                const std::string unit = info->GetSubItem(COL_UNIT - 1);
                auto startsWith = [&](const char* p) { return strncasecmp(unit.c_str(), p, std::strlen(p)) == 0; };
                if (!startsWith("W") && !startsWith("kW"))
                    StoreRelaxed(a.nDebounceMs, startsWith("l") || startsWith("m") ? 1000 : 500);
            }
        }

        const double range = CellNumber(info->GetSubItem(COL_RANGE - 1));
        if (n == 0) {
            info->m_nCaps = GetKindFlags(type, 0, 0, stored);
            info->SetSubItem(COL_VALUE - 1, gTVS.nViewType == 0 ? "0.00" : "0.0000");
            info->SetSubItem(COL_BAR - 1, " 0 %");
            if (!stored && s0) {
                rec = ChannelRecord(CAT_S0, index);
                if (rec) {
                    rec->SetMin(0, 2147483647.0);
                    rec->SetMax(0, -2147483648.0);
                }
                const auto stv = ReadRowValue(RowKeyPath("S0-Inputs", id, 1), "06");
                StoreRelaxed(gTVS.g_S0Adapters[index].dViewFactor, stv && stv->size() > 2 ? CellNumber(*stv) : 1.0);
                if (rec)
                    for (int k = 0; k < 6 && 6 + k < static_cast<int>(id.size()); ++k)
                        StoreRelaxed(rec->abId[k], static_cast<std::uint8_t>(id[6 + k]));
            }
            if (variant >= 0) {
                info->m_nCaps &= ~2u;
                if (info->GetSubItem(COL_NAME - 1) == id && category != CAT_TARVELIN) {
                    info->SetSubItem(COL_NAME - 1, GetKindDefaultName(type, variant, 0));
                    info->SetSubItem(COL_GROUP - 1, GetKindGroupText(type, variant, 0));
                    info->SetSubItem(COL_UNIT - 1, GetKindCounterUnit(type, variant, 0));
                    info->SetSubItem(COL_SERIES_COLOR - 1, Hex6(GetKindDefaultColor(type, variant, 0)));
                    info->m_crAlarm = -1;
                }
            } else if (!stored) {
                info->m_nCaps = GetKindFlags(type, 0, 0, 0) & ~2u;
            }
            if (variant == 1) {
                SetCombo(*info, COL_UNIT - 1, {"m/s", "km/h", "kts"});
                info->m_nHelpId = 40221;
                info->SetSubItem(COL_END_VALUE - 1, LocaleFreeNumber(0.0329, "%0.4f"));
                info->SetSubItem(COL_RANGE - 1, "1");
            } else if (variant == 5) {
                info->m_nHelpId = 40033;
                info->SetSubItem(COL_SCALE_START - 1, LocaleFreeNumber(49.5, "%0.1f"));
                info->SetSubItem(COL_SCALE_END - 1, LocaleFreeNumber(50.5, "%0.1f"));
                info->SetSubItem(COL_LOWER_LIMIT - 1, LocaleFreeNumber(48.5, "%0.1f"));
                info->SetSubItem(COL_UPPER_LIMIT - 1, LocaleFreeNumber(51.5, "%0.1f"));
                info->SetSubItem(COL_END_VALUE - 1, LocaleFreeNumber(0.016666, "%0.6f"));
                info->SetSubItem(COL_RANGE - 1, "1");
            } else if (variant == 0 && type != KIND_S0_INPUT) {
                SetCombo(*info, COL_UNIT - 1, {"1/s", "1/min", "1/h", "1/d"});
                info->m_nHelpId = 40033;
            }
            if (variant == 1 || variant == 5) {
                info->m_nCaps &= ~0x1000u;
                if (store && !stored)
                    for (int c :
                         {COL_SCALE_START, COL_SCALE_END, COL_LOWER_LIMIT, COL_UPPER_LIMIT, COL_END_VALUE, COL_RANGE})
                        store->SetHeaderField(type, 0, c, info->GetSubItem(c - 1));
            }
            info->m_nImage = 45;
            // The counter factor of the channel record.
            if (!stored && !reduced && rec)
                StoreRelaxed(rec->dFactor(), static_cast<double>(std::clamp(range, 1.0, 10000.0)));
            if (!stored && !reduced && s0 && CellNumber(info->GetSubItem(COL_END_VALUE - 1)) != range)
                LogError(Fmt("S0%d", index).c_str(), "ERROR...............", "Wrong parameter", 0);
            node = m_tree.InsertItem(parent, std::move(info), true);
        } else {
            if (variant == 1) {
                SetCombo(*info, COL_UNIT - 1, {"m", "km", "sm"});
                info->m_nHelpId = 40221;
                info->SetSubItem(COL_END_VALUE - 1, LocaleFreeNumber(0.00055, "%0.5f"));
            } else if (variant == 5) {
                info->SetSubItem(COL_END_VALUE - 1, LocaleFreeNumber(0.001, "%0.4f"));
            }
            if (store && !stored && (variant == 1 || variant == 5))
                store->SetHeaderField(type, 0, COL_END_VALUE, info->GetSubItem(COL_END_VALUE - 1));
            info->m_nCaps = GetKindFlags(type, 1, 0, stored) & ~2u;
            info->m_nImage = GetKindImage(type, variant, 1);
            if (reduced) {
                info->m_nImage = GetKindImage(type, variant, 0);
                info->m_nCaps = 0;
            } else {
                double raw = 0;
                if (!stored && rec && category == CAT_TARVELIN) {
                    raw = static_cast<std::uint32_t>(rec->Shown(0));
                    StoreRelaxed(rec->nSubType, 1); // the counter's next sample slot
                }
                const double value = CounterValue(raw, range, CellNumber(info->GetSubItem(COL_END_VALUE - 1)),
                                                  CellNumber(info->GetSubItem(COL_ZERO - 1)));
                info->SetSubItem(COL_VALUE - 1, LocaleFreeNumber(value, gTVS.nViewType == 0 ? "%0.2f" : "%0.4f"));
                const double lo = CellNumber(info->GetSubItem(COL_SCALE_START - 1));
                const double hi = CellNumber(info->GetSubItem(COL_SCALE_END - 1));
                const int bar = hi == lo ? 0 : RoundHalfAway((value - lo) * (100.0 / (hi - lo)));
                info->SetSubItem(COL_BAR - 1, Fmt("%2d %%", bar));
            }
            if (!stored && !reduced && s0) {
                if (SNodeInfo* s0rec = ChannelRecord(CAT_S0, index))
                    StoreRelaxed(s0rec->dOffset(), static_cast<double>(range));
                if (range != 1)
                    LogError(Fmt("S0%d", index).c_str(), "ERROR...............", "Wrong parameter", 1);
            }
            CTreeItem* child = node ? m_tree.InsertItem(node, std::move(info), true) : nullptr;
            (void)child;
        }
        // Bit 5 of the row's channel word: the value column counts as changed.
        if (!stored && rec && (n == 1 || category == CAT_USBIO || category == CAT_MFCIO))
            rec->AddFlags(n, 0x20);
    }
    if (node)
        m_tree.RefreshRow(node);
    m_tree.LockRedraw(true);
}

// ---- columns ----

namespace {

struct SColumnDef {
    int width;
    int format;
    int tooltipId;
};

SColumnDef ColumnDef(int i) {
    SColumnDef d{175, LVCFMT_LEFT, 13300};
    if (i <= 2)
        d.tooltipId = 13311;
    if (i == 9)
        d.tooltipId = 20146;
    if (i == 2)
        d.width = 0;
    if (i == 26)
        d.width = 60;
    switch (i) {
    case 6:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 18:
    case 20:
    case 26:
        d.format = LVCFMT_RIGHT;
        break;
    case 9:
        d.format = LVCFMT_CENTER;
        break;
    default:
        break;
    }
    return d;
}

} // namespace

void CDeviceTreeRows::InitColumns() {
    CTreeWriteLock lock(m_tree.Lock());
    for (int n = m_tree.GetColumnCount(); n > 0; --n)
        m_tree.DeleteColumn(0);
    const bool stored = m_tree.m_nShownPeriod != 0;
    const int last = stored ? 26 : 25;
    for (int i = 0; i <= last; ++i) {
        const SColumnDef d = ColumnDef(i);
        int titleId = 20000 + i;
        if (stored && i == 6)
            titleId = 13332;
        if (stored && i == 9)
            titleId = 13333;
        std::string title = Str(titleId);
        // The tooltip names the string-table title, also under a title of the user's.
        const std::string toolTip = Fmt(Str(d.tooltipId).c_str(), title.c_str());
        const std::string key = GetRegKeyName(REG_COLUMNS, nullptr, i);
        if (!key.empty() && Settings().KeyExists(key))
            if (auto cn = Settings().GetValue(key, "CN"))
                title = cn->substr(0, 260);
        m_tree.InsertColumn(i, title, d.format, d.width);
        m_tree.SetColumnToolTip(i, toolTip);
    }
}

const std::string& CDeviceTreeRows::GetColumnToolTip(int column) const {
    static const std::string empty;
    const SGridColumn* c = m_tree.GetColumn(column);
    return c ? c->strToolTip : empty;
}
