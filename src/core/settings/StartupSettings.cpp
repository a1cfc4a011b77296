/*
 * Turns stored text settings into checked numbers and hands them to the program's global state in
 * four numbered blocks. A constant table says for each simple setting where it is stored, which
 * rule corrects it and which record field receives it; collapsed masks, colours and the fixed
 * position are read by loops of their own. Reading only fills an SStartupSettings record, and a
 * separate step copies that record into gTVS, so the two must run in that order for a block. Block
 * 3 has to be read before block 4, because the fixed position is fetched only when block 3 found
 * its flag set.
 */
#include "core/settings/StartupSettings.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/settings/Registry.h"

// Starts with the defaults of the struct, so a field whose row is skipped still holds a usable
// value.
SStartupSettings g_StartupSettings;

namespace {

// Settings sections.
constexpr int kApplication = REG_APPLICATION;
constexpr int kWebserver = CAT_WEBSERVER;
constexpr int kPosition = CAT_POSITION; // with index 0: "Position 1"
constexpr int kWMBus = CAT_WMBUS;       // with index 0: "wM-Bus-I/O 1"
constexpr int k3DMeter = REG_3D_METER;

// How a read value becomes the setting; -1 is what a missing value reads as.
enum class ERule {
    // The fallback c may lie outside a..b: "MAXPORT" accepts 1..255 but becomes 256 when it is
    // missing or out of range.
    Range,         // a..b, anything else c
    Any,           // as read
    OnUnlessZero,  // 0 off, anything else (missing too) on
    OnIfPositive,  // greater than 0 on
    OnIfOne,       // exactly 1 on
    Present,       // any stored value on, missing off
    AtLeastOne,    // below 1 gives 1
    // With 110, 460800 and 9600 for "GSM_Baud", a stored 500000 becomes 460800, while 50 or a
    // missing value becomes 9600.
    Baud,          // above b gives b, below a gives c
    // With 10, 3600 and 60 for "SMS_Pause", 5 becomes 10 and 5000 becomes 3600, but 0 or a missing
    // value becomes 60.
    PositiveClamp, // greater than 0: clamped to a..b; else c
    NonNegative,   // 0 or more as read, else -1 ("keep" / "not set")
    ExcludeMode,   // 1 or 2 as read, anything else 0
    StorageDays,   // the "DAYS" index mapping
    AccessCode,    // greater than 0: divided by the factor; else the installation's code
    HexId,         // a hex value; missing gives 0
};

// Selects the registry reader for a row; rows with the Present rule are read as text whatever
// stands here.
enum class EFormat { Dec, Hex };

// One table row. The meaning of a, b and c depends on the rule, and rules without limits ignore
// them. The member pointers let one loop fill any int field of the record.
struct SSetting {
    int block;
    const char* name;
    int kind;
    int index; // adapter index of the section (Position and wM-Bus number - 1)
    EFormat format;
    ERule rule;
    int a, b, c;
    int SStartupSettings::*target;
    // The row that fills this flag must stand earlier in the table, otherwise the test sees the
    // value from before this read.
    int SStartupSettings::*onlyIf; // read only when this field is not 0
};

using S = SStartupSettings;
constexpr EFormat Dec = EFormat::Dec;
constexpr EFormat Hex = EFormat::Hex;

// One row per setting, in the order start-up reads them.
constexpr SSetting kSettings[] = {
    // block 1
    {1, "LL", kApplication, 0, Dec, ERule::Any, 0, 0, 0, &S::nLogLevel, nullptr},
    {1, "ReloadSeconds", kWebserver, 0, Dec, ERule::Range, 10, 60, 30, &S::nReloadSeconds, nullptr},
    {1, "WebSparkDays", kWebserver, 0, Dec, ERule::Range, 0, 7, 2, &S::nWebSparkDays, nullptr},
    {1, "WebLineHeight", kWebserver, 0, Dec, ERule::Range, 20, 200, 20, &S::nWebLineHeight, nullptr},
    {1, "DebugLevel", kApplication, 0, Dec, ERule::Range, 0, 10000, 0, &S::nDebugLevel, nullptr},
    {1, "9097LAT", kApplication, 0, Dec, ERule::Range, 5, 100, 80, &S::nSerialLatency, nullptr},
    {1, "9490LAT", kApplication, 0, Dec, ERule::Range, 0, 100, 80, &S::nUsbLatency, nullptr},
    {1, "SLEW", kApplication, 0, Dec, ERule::Range, 0, 14, 10, &S::nSlew, nullptr},
    {1, "WRITE1LOW", kApplication, 0, Dec, ERule::Range, 0, 14, 8, &S::nWrite1Low, nullptr},
    {1, "SAMPLEOFFSET", kApplication, 0, Dec, ERule::Range, 0, 14, 14, &S::nSampleOffset, nullptr},
    {1, "EDLTIMEOUT", kApplication, 0, Dec, ERule::Range, 5500, 20000, 5500, &S::nEdlTimeout, nullptr},
    {1, "TESTPORT", kApplication, 0, Dec, ERule::Any, 0, 0, 0, &S::nTestPort, nullptr},
    // block 2
    {2, "CALC_NN", kPosition, 0, Dec, ERule::OnIfPositive, 0, 0, 0, &S::bCalcNN, nullptr},
    {2, "LATE_SENSORCHECK", kApplication, 0, Dec, ERule::OnUnlessZero, 0, 0, 0, &S::bLateSensorCheck, nullptr},
    {2, "NEW_DEVICE_SOUND", kWMBus, 0, Dec, ERule::Present, 0, 0, 0, &S::bNewDeviceSound, nullptr},
    {2, "IN_EXCLUDE_MODE", kApplication, 0, Dec, ERule::ExcludeMode, 0, 0, 0, &S::nExcludeMode, nullptr},
    {2, "MAXPORT", kApplication, 0, Dec, ERule::Range, 1, 255, 256, &S::nMaxPort, nullptr},
    {2, "SINGLE_INSTANCE", kApplication, 0, Dec, ERule::OnUnlessZero, 0, 0, 0, &S::bSingleInstance, nullptr},
    // block 3
    {3, "WMBusDebugId", kWMBus, 0, Hex, ERule::HexId, 0, 0, 0, &S::nWMBusDebugId, nullptr},
    {3, "TLN_AC", kApplication, 0, Dec, ERule::Any, 0, 0, 0, &S::nCategories, nullptr},
    {3, "TLN_AC2", kApplication, 0, Dec, ERule::Any, 0, 0, 0, &S::nCategories2, nullptr},
    {3, "TLN_HC", kApplication, 0, Dec, ERule::Any, 0, 0, 0, &S::nHouseCodes, nullptr},
    {3, "SpeedUnit", kPosition, 0, Dec, ERule::Any, 0, 0, 0, &S::nSpeedUnit, nullptr},
    {3, "AltitudeUnit", kPosition, 0, Dec, ERule::Any, 0, 0, 0, &S::nAltitudeUnit, nullptr},
    {3, "GPS_LonLat", kApplication, 0, Dec, ERule::OnIfOne, 0, 0, 0, &S::bGpsLonLat, nullptr},
    {3, "GPS_Fixed", kApplication, 0, Dec, ERule::OnIfPositive, 0, 0, 0, &S::bGpsFixed, nullptr},
    {3, "GPS_Port", kApplication, 0, Dec, ERule::AtLeastOne, 0, 0, 0, &S::nGpsPort, &S::bGpsFixed},
    {3, "GPS_Baud", kApplication, 0, Dec, ERule::Baud, 4800, 460800, 4800, &S::nGpsBaud, &S::bGpsFixed},
    {3, "GSM_Fixed", kApplication, 0, Dec, ERule::OnIfPositive, 0, 0, 0, &S::bGsmFixed, nullptr},
    {3, "GSM_Port", kApplication, 0, Dec, ERule::AtLeastOne, 0, 0, 0, &S::nGsmPort, &S::bGsmFixed},
    {3, "GSM_Baud", kApplication, 0, Dec, ERule::Baud, 110, 460800, 9600, &S::nGsmBaud, &S::bGsmFixed},
    {3, "SP", kApplication, 0, Dec, ERule::AccessCode, 0, 0, 0, &S::nSmsAccessCode, nullptr},
    {3, "SMS_Pause", kApplication, 0, Dec, ERule::PositiveClamp, 10, 3600, 60, &S::nSmsPause, nullptr},
    {3, "X10PORT", kApplication, 0, Dec, ERule::Any, 0, 0, 0, &S::nX10Port, nullptr},
    {3, "HELP", kApplication, 0, Dec, ERule::NonNegative, 0, 0, 0, &S::nHelp, nullptr},
    // block 4
    {4, "USE_OPENGL", kApplication, 0, Dec, ERule::NonNegative, 0, 0, 0, &S::nUseOpenGL, nullptr},
    {4, "NIGHTDESIGN", kApplication, 0, Dec, ERule::OnIfPositive, 0, 0, 0, &S::bNightDesign, nullptr},
    {4, "DASH", kApplication, 0, Dec, ERule::OnUnlessZero, 0, 0, 0, &S::bDash, nullptr},
    {4, "FD", kApplication, 0, Dec, ERule::OnIfOne, 0, 0, 0, &S::bFixedDashboard, nullptr},
    {4, "DAYS", kApplication, 0, Dec, ERule::StorageDays, 0, 0, 0, &S::nStorageDays, nullptr},
    {4, "LineFormat", kWebserver, 0, Dec, ERule::Any, 0, 0, 0, &S::nLineFormat, nullptr},
};

// The fixed position texts of block 4, read only with "GPS_LonLat".
struct SPositionText {
    const char* name;
    double SStartupSettings::*target;
};
constexpr SPositionText kPositionTexts[] = {
    {"LONGITUDE", &S::dLongitude},
    {"LATITUDE", &S::dLatitude},
    {"ALTITUDE", &S::dAltitude},
};

// Colour defaults of the 31 slots; kFace and kText stand for the system colours.
constexpr dword kFace = 0xFF000001;
constexpr dword kText = 0xFF000002;
// Indexed by slot number, as are the stored names "00" to "30". The values are COLORREF, blue in
// the high byte: slot 7, 0xFF0000, is pure blue.
constexpr dword kColorDefaults[31] = {
    kFace, 0x606060, 0xBFBFBF, kFace,    0xBFBFBF, kText,    kText,    0xFF0000, 0x808080, 0xA0A0A0, 0xBFBFBF,
    kText, 0x000000, 0xA0A0FF, 0xA0A0FF, 0x000000, 0x000000, 0x0060FF, 0x0080FF, 0x808080, kText,    kText,
    kText, 0x606060, 0x0040FF, 0xC0C0C0, 0xC0C0C0, 0xC0C0C0, 0xBFBFBF, 0xBFBFBF, 0xBFBFBF,
};

// The installation keeps its default access code as a setting of its own (four digits).
int InstallationAccessCode() {
    // This value is stored as it is, without the factor that "SP" carries. A missing value reads
    // as -1, fails the range test and is returned as -1, meaning no code.
    const int code = GetRegIntValue(kApplication, "SP_DEFAULT", nullptr);
    return code >= 0 && code <= 9999 ? code : -1;
}

// Maps a raw value to the setting without touching the store, except for AccessCode, which may
// read a second value. A missing value arrives as -1, so each rule's result for -1 is the
// setting's default.
int ApplyRule(const SSetting& row, int v) {
    switch (row.rule) {
    case ERule::Range:
        return v >= row.a && v <= row.b ? v : row.c;
    case ERule::Any:
        return v;
    case ERule::OnUnlessZero:
        // The -1 of a missing value is not zero, which is what makes these settings default to on.
        return v != 0 ? 1 : 0;
    case ERule::OnIfPositive:
        return v > 0 ? 1 : 0;
    case ERule::OnIfOne:
        return v == 1 ? 1 : 0;
    case ERule::Present:
        return v == 0 ? 1 : 0; // read as text: 0 present, -1 missing
    case ERule::AtLeastOne:
        return v < 1 ? 1 : v;
    case ERule::Baud:
        // The upper limit is tested first; only a value that is too low, a missing one included,
        // falls back to c.
        return v > row.b ? row.b : v < row.a ? row.c : v;
    case ERule::PositiveClamp:
        return v > 0 ? (v < row.a ? row.a : v > row.b ? row.b : v) : row.c;
    case ERule::NonNegative:
        return v >= 0 ? v : -1;
    case ERule::ExcludeMode:
        return v == 1 || v == 2 ? v : 0;
    case ERule::StorageDays:
        return StorageDaysFromIndex(v);
    case ERule::AccessCode:
        // A stored 8638 gives 8638 / 7 = 1234. Zero, negative and missing values go to the
        // installation's code instead.
        return v > 0 ? v / kSmsAccessCodeFactor : InstallationAccessCode();
    case ERule::HexId:
        // All bits set is how a missing hex value reads, so it must become 0 here and cannot serve
        // as an id.
        return static_cast<dword>(v) == 0xFFFFFFFFu ? 0 : v;
    }
    return v;
}

int ReadRow(const SSetting& row) {
    // Only the existence of the value counts. Asking for the text makes the return value a
    // presence flag, so a stored "0" also switches the setting on; the text itself is dropped.
    if (row.rule == ERule::Present) {
        std::string text;
        return GetRegIntValue(row.kind, row.name, nullptr, 0, row.index, &text);
    }
    if (row.format == EFormat::Hex)
        return static_cast<int>(GetRegHexValue(row.kind, row.name, nullptr, 0, row.index));
    return GetRegIntValue(row.kind, row.name, nullptr, 0, row.index);
}

// Clears as well as sets, so a stored "off" overrides whatever the option bit held before.
void SetOptionTo(int bit, bool on) {
    if (on)
        SetOption(bit);
    else
        ClearOption(bit);
}

} // namespace

int StorageDaysFromIndex(int index) {
    // The array size is tied to kStorageDaysEntries, which also bounds the index test. Index 3
    // gives 92, while -1 or 7 gives 7 days.
    static constexpr int kDays[kStorageDaysEntries] = {7, 14, 31, 92, 184, 366, 9999};
    return index >= 0 && index < kStorageDaysEntries ? kDays[index] : 7;
}

// Index 0 stands for 7 days, the same result StorageDaysFromIndex gives for an invalid index, so
// the choice shown and the days kept agree.
int StorageDaysIndex(int stored) {
    return stored >= 0 && stored < kStorageDaysEntries ? stored : 0;
}

// Starts from the defaults of SGpsUnits, km/h and metres, and changes only what the stored values
// 1 and 2 ask for; a missing -1 keeps the defaults.
SGpsUnits GpsUnitsFor(int speedUnit, int altitudeUnit) {
    SGpsUnits u;
    if (speedUnit == 1) {
        u.dSpeedFactor = kKnotsToMph;
        u.nSpeedTextId = 20674;
    } else if (speedUnit == 2) {
        u.dSpeedFactor = 1.0;
        u.nSpeedTextId = 20935;
    }
    if (altitudeUnit == 1) {
        u.dAltitudeFactor = kFeetPerMetre;
        u.nAltitudeTextId = 20933;
        // Feet are shown without decimals, metres keep the default of two.
        u.nAltitudeDecimals = 0;
    }
    return u;
}

dword DefaultColor(int i, const SSystemColors& sys) {
    if (i < 0 || i >= 31)
        return 0;
    const dword d = kColorDefaults[i];
    // The markers are resolved at the time of the call, so the result follows the system colours
    // passed in.
    return d == kFace ? sys.face : d == kText ? sys.text : d;
}

double ParseSettingDouble(const char* text) {
    if (!text)
        return 0.0;
    std::string t = text;
    // The length is bounded by the array, so a separator that fills it without a terminating zero
    // is not read past its end. Only a one-byte separator is replaced below, which also keeps
    // sep[0] from being used when the text is empty.
    const std::size_t sepLen = strnlen(gTVS.szDecimalSep, sizeof gTVS.szDecimalSep);
    const std::string sep(gTVS.szDecimalSep, sepLen);
    for (char& c : t)
        if (c == ',' || (sepLen == 1 && c == sep[0]))
            c = '.';
    std::size_t start = t.find_first_not_of(" \t");
    if (start == std::string::npos)
        return 0.0;
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over.
    if (t[start] == '+')
        ++start;
    double v = 0.0;
    // std::from_chars ignores the locale and expects a point, hence the replacement above. It
    // stops at the first character that does not fit, so "12 m" gives 12; text with no number or
    // one out of range gives 0.0.
    const auto [end, ec] = std::from_chars(t.data() + start, t.data() + t.size(), v);
    return ec == std::errc() ? v : 0.0;
}

// Fills only the fields of the given block; a number outside 1..4 matches no row and changes
// nothing.
void ReadStartupSettings(int block, SStartupSettings& s, const SSystemColors& sys) {
    for (const SSetting& row : kSettings) {
        // A row whose flag is 0 is skipped and its field keeps its former value, so the port and
        // baud rate are meaningful only while the flag is set.
        if (row.block != block || (row.onlyIf && s.*row.onlyIf == 0))
            continue;
        s.*row.target = ApplyRule(row, ReadRow(row));
    }
    if (block == 3) {
        // The "GPS_Baud" row was skipped in this case, so the rate is set here rather than left
        // from an earlier read.
        if (!s.bGpsFixed)
            s.nGpsBaud = 4800; // a receiver found by the search speaks 4800 baud
        s.gpsUnits = GpsUnitsFor(s.nSpeedUnit, s.nAltitudeUnit);
        char name[8];
        for (int i = 0; i < 9; ++i) {
            std::snprintf(name, sizeof name, "CR1_%d", i);
            const int v1 = GetRegIntValue(kApplication, name, nullptr);
            // Any negative value is reduced to -1, the mark that tells the apply step to keep the
            // current mask.
            s.anCollapsed1[i] = v1 >= 0 ? v1 : -1;
            std::snprintf(name, sizeof name, "CR2_%d", i);
            const int v2 = GetRegIntValue(kApplication, name, nullptr);
            s.anCollapsed2[i] = v2 >= 0 ? v2 : -1;
        }
    }
    if (block == 4) {
        char name[8];
        for (int i = 0; i < 31; ++i) {
            std::snprintf(name, sizeof name, "%02d", i);
            const dword v = GetRegHexValue(k3DMeter, name, nullptr);
            // Only all bits set counts as missing, so a stored 0 remains black and does not fall
            // back to the default.
            s.adwColors[i] = v != 0xFFFFFFFFu ? v : DefaultColor(i, sys);
        }
        // This flag belongs to block 3. A text that is not stored leaves its coordinate as it was,
        // 0.0 in a fresh record.
        if (s.bGpsLonLat == 1) {
            for (const SPositionText& p : kPositionTexts)
                if (const std::optional<double> v = StoredPositionValue(p.name))
                    s.*p.target = *v;
        }
    }
}

std::optional<double> StoredPositionValue(const char* name) {
    std::string text;
    // With a text target the call returns 0 when the value is stored. A stored text without a
    // number therefore gives 0.0, not an empty result.
    if (GetRegIntValue(kPosition, name, nullptr, 0, 0, &text) != 0)
        return std::nullopt;
    return ParseSettingDouble(text.c_str());
}

// Works from the record alone and reads no settings, so the block must have been read into s
// first. Fields that other subsystems fetch for themselves, such as nSlew, are not copied.
void ApplyStartupSettings(int block, const SStartupSettings& s) {
    switch (block) {
    case 1:
        gTVS.nLogLevel = s.nLogLevel;
        gTVS.nReloadSeconds = s.nReloadSeconds;
        gTVS.nWebSparkDays = s.nWebSparkDays;
        gTVS.nWebLineHeight = s.nWebLineHeight;
        gTVS.nDebugLevel = s.nDebugLevel;
        gTVS.anOwLatency[0] = s.nSerialLatency;
        gTVS.anOwLatency[1] = s.nUsbLatency;
        gTVS.nEdlTimeout = s.nEdlTimeout;
        // Every port starts unknown and closed.
        for (int port = 0; port < MAX_PORTS; ++port) {
            gTVS.aPortInfo[port].PortType = -20;
            gTVS.aPortInfo[port].nBaud = 0;
            // An atomic OR sets bit 0 and leaves the port's other flag bits as they are.
            gTVS.g_PortFlags[port].fetch_or(1u, std::memory_order_relaxed);
        }
        break;
    case 2:
        SetOptionTo(OPT_PRESSURE_SEA_LEVEL, s.bCalcNN != 0);
        SetOptionTo(OPT_LATE_SENSOR_CHECK, s.bLateSensorCheck != 0);
        if (s.nExcludeMode == 2)
            SetOption(OPT_WMBUS_INCLUDE_MODE);
        gTVS.nMaxPort = s.nMaxPort;
        SetOptionTo(OPT_SINGLE_INSTANCE, s.bSingleInstance != 0);
        break;
    case 3:
        // A missing value, -1, becomes 0xFFFFFFFF here, which means every category bit is set.
        gTVS.dwCategories = static_cast<dword>(s.nCategories);
        gTVS.dwCategories2 = static_cast<dword>(s.nCategories2);
        // X10 house codes: "TLN_HC" holds them in bits 0..15. Settings written before it existed
        // keep them in "TLN_AC", bit n in bit n + 6; without either, bits 1..15 go.
        if (s.nHouseCodes != -1) {
            // Replaces just the house code bits and keeps the rest of the word.
            gTVS.dwX10HouseCodes = (gTVS.dwX10HouseCodes & ~dword{X10_HOUSE_CODES}) |
                                   (static_cast<dword>(s.nHouseCodes) & X10_HOUSE_CODES);
        } else if (s.nCategories == -1) {
            // The mask 0xFFFE covers bits 1..15, so bit 0 keeps its current state.
            gTVS.dwX10HouseCodes &= ~dword{0xFFFE};
        } else {
            // With "TLN_AC" at 0xC0, bits 6 and 7 are set and house code bits 0 and 1 are switched
            // on. This branch only adds bits; it clears none.
            for (int n = 0; n < 16; ++n)
                if ((static_cast<dword>(s.nCategories) >> (n + 6)) & 1u)
                    gTVS.dwX10HouseCodes |= dword{1} << n;
        }
        // Must come before the stored values are written, so that the start values cannot replace
        // them.
        SetGsmStartValues(gTVS.GSM_Info);
        GsmSet(gTVS.GSM_Info.bFixed, s.bGsmFixed ? 1 : 0);
        if (s.bGsmFixed) {
            gTVS.GSM_Info.nPort = s.nGsmPort;
            GsmSet(gTVS.GSM_Info.nBaud, s.nGsmBaud);
        }
        // The GSM record receives -1 unchanged when there is no code, while the copy for the web
        // server is raised to 0.
        GsmSet(gTVS.GSM_Info.m_nPinCode, s.nSmsAccessCode);
        // The same code guards the web server's switching requests and coded pages.
        std::atomic_ref<std::int32_t>(gTVS.m_nPinCode).store(std::max(s.nSmsAccessCode, 0), std::memory_order_relaxed);
        GsmSet(gTVS.GSM_Info.nSmsPause, s.nSmsPause);
        gTVS.nX10Port = s.nX10Port;
        for (int i = 0; i < 9; ++i) {
            if (s.anCollapsed1[i] >= 0)
                gTVS.g_ViewState[i].dwCollapsed1 = static_cast<dword>(s.anCollapsed1[i]);
            if (s.anCollapsed2[i] >= 0)
                gTVS.g_ViewState[i].dwCollapsed2 = static_cast<dword>(s.anCollapsed2[i]);
        }
        // Three states: -1 leaves the option bit alone, 0 clears it and a positive value sets it.
        if (s.nHelp >= 0)
            SetOptionTo(OPT_AUTO_HELP, s.nHelp != 0);
        break;
    case 4:
        for (int i = 0; i < 31; ++i)
            gTVS.adwColors[i] = s.adwColors[i];
        // A stored choice wins in either direction; the operating-system class decides only when
        // nothing valid is stored.
        SetOptionTo(OPT_OPENGL, s.nUseOpenGL >= 0 ? s.nUseOpenGL != 0 : gTVS.nOSClass == 11);
        SetOptionTo(OPT_NIGHT_DESIGN, s.bNightDesign != 0);
        SetOptionTo(OPT_DASHBOARD, s.bDash != 0);
        SetOptionTo(OPT_FRAME_STYLE, s.bFixedDashboard != 0);
        gTVS.nStorageDays = s.nStorageDays;
        gTVS.dwLineFormat = static_cast<dword>(s.nLineFormat);
        // A fixed position of the first receiver is the program's position from the start.
        if (s.bGpsLonLat == 1)
            gTVS.aGpsInfo[0].SetPosition(s.dLongitude, s.dLatitude, s.dAltitude);
        break;
    default:
        break;
    }
}

// Call it with block 3 before block 4. It writes g_StartupSettings without a lock, so it belongs
// to start-up, before other threads read that record.
void LoadStartupSettings(int block, const SSystemColors& sys) {
    ReadStartupSettings(block, g_StartupSettings, sys);
    ApplyStartupSettings(block, g_StartupSettings);
}
