/*
 * Moves the GPS page's values between the first receiver record, the settings and a plain value
 * struct. LoadGpsPageValues fills the struct, CheckGpsEdits turns the typed texts into numbers,
 * and CommitGpsPage writes everything back and returns the messages for the main view. The layout
 * flag must be the same in all three, because it decides whether three of the edits mean a
 * position or the starts of scales. Other threads may use the records meanwhile, so single fields
 * go through atomic access and the unit texts through the record's mutex.
 */
#include "ui/options/GpsPageModel.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>

#include "core/codes/Categories.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/StartupSettings.h"

namespace {

// T is deduced from both arguments, so the value must have exactly the field's type; this is why
// callers wrap it in std::int32_t{...}. Relaxed order keeps each field whole but promises nothing
// about the order in which another thread sees two fields.
template <typename T> void Put(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <typename T> T Get(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// Text beyond N - 1 bytes is cut, and the terminator is always written. The caller holds the
// record's mutex.
template <std::size_t N> void PutText(char (&field)[N], const std::string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Settings keep numbers with '.', whatever the user's locale says.
std::string MachineNumber(const char* format, double v) {
    std::string s = FormatText(format, v);
    std::replace(s.begin(), s.end(), ',', '.');
    return s;
}

} // namespace

int GpsBaudIndex(int baud) {
    for (int i = 0; i < 10; ++i)
        if (kGpsBauds[i] == baud)
            return i;
    return 0;
}

int GpsPagePort(int port) {
    return port > 255 ? 256 : port <= 1 ? 1 : port;
}

// " +12,5 " is trimmed to "+12,5", loses its plus sign, which from_chars does not accept, becomes
// "12.5" and gives 12.5.
std::optional<double> ParseUserNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::string t(text);
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    std::replace(t.begin(), t.end(), ',', '.');
    // This keeps out forms from_chars would take, such as "1e3", "inf" and "nan".
    if (t.empty() || t.find_first_not_of("-0123456789.") != std::string::npos)
        return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up: "1.234,5" has become "1.234.5", where parsing stops at the
    // second point, so thousands separators are refused.
    if (ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return v;
}

SGpsPageValues LoadGpsPageValues(bool scaleLayout) {
    const SGPSReceiver& r = gTVS.aGpsInfo[0];
    SGpsPageValues v;
    v.bScaleLayout = scaleLayout;
    v.bSubtractGeoid = GetRegIntValue(CAT_POSITION, "SG", nullptr) == 1;
    v.bReduceToSeaLevel = IsOptionSet(OPT_PRESSURE_SEA_LEVEL) != 0;
    v.bFixedPosition = Get(r.bRegPosition) != 0;
    v.bFixedPort = Get(r.bFixedPort) != 0;
    v.bSetClock = GetRegIntValue(REG_APPLICATION, "GPS_SET_CLOCK", nullptr) == 1;
    // The commit writes this start back in both layouts. A stored start of 20 therefore survives
    // the normal layout, while the scale layout resets it to 0.
    v.dSpeedStart = scaleLayout ? 0.0 : r.ScaleLimit(0, 0);
    v.adEdits[GPS_EDIT_SPEED_END] = r.ScaleLimit(0, 1);
    v.adEdits[GPS_EDIT_PORT] = GpsPagePort(Get(r.nPort));
    if (scaleLayout) {
        v.adEdits[GPS_EDIT_ALTITUDE] = r.ScaleLimit(1, 0);
        v.adEdits[GPS_EDIT_LONGITUDE] = r.ScaleLimit(2, 0);
        v.adEdits[GPS_EDIT_LATITUDE] = r.ScaleLimit(3, 0);
    } else {
        v.adEdits[GPS_EDIT_ALTITUDE] = r.Altitude();
        v.adEdits[GPS_EDIT_LONGITUDE] = r.Longitude();
        v.adEdits[GPS_EDIT_LATITUDE] = r.Latitude();
    }
    // The ends are loaded in the normal layout too: the commit always writes the speed end, so it
    // must hold the stored value.
    v.adEdits[GPS_EDIT_ALTITUDE_END] = r.ScaleLimit(1, 1);
    v.adEdits[GPS_EDIT_LONGITUDE_END] = r.ScaleLimit(2, 1);
    v.adEdits[GPS_EDIT_LATITUDE_END] = r.ScaleLimit(3, 1);
    v.nBaudIndex = GpsBaudIndex(Get(r.nBaud));
    const int speed = GetRegIntValue(CAT_POSITION, "SpeedUnit", nullptr);
    // An unknown stored unit falls back to 0.
    v.nSpeedUnit = speed == 1 || speed == 2 ? speed : 0;
    v.nAltitudeUnit = GetRegIntValue(CAT_POSITION, "AltitudeUnit", nullptr) == 1 ? 1 : 0;
    return v;
}

std::optional<int> CheckGpsEdits(const std::string (&texts)[GPS_EDITS], bool scaleLayout, double (&out)[GPS_EDITS]) {
    for (int i = 0; i < GPS_EDITS; ++i) {
        // Relies on the enum order: the scale ends come after all edits that are checked in both
        // layouts.
        const bool scaleEnd = i >= GPS_EDIT_SPEED_END;
        // out keeps its old value here, so the caller passes in an array that already holds the
        // loaded values.
        if (scaleEnd && !scaleLayout)
            continue;
        const std::optional<double> v = ParseUserNumber(texts[i]);
        const SGpsEditRange& range = kGpsEditRanges[i];
        // Entries before the failing one have already been written to out.
        if (!v || *v < range.dMin || *v > range.dMax)
            return i;
        // The port loses its fraction after the range check: "80,7" gives 80, while "256,5" is
        // refused.
        out[i] = i == GPS_EDIT_PORT ? static_cast<int>(*v) : *v;
    }
    return std::nullopt;
}

std::vector<SPageMessage> CommitGpsPage(const SGpsPageValues& v) {
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    const double* e = v.adEdits;
    Put(r.bSubtractGeoid, std::int32_t{v.bSubtractGeoid});
    Put(r.nBaud, std::int32_t{kGpsBauds[std::clamp(v.nBaudIndex, 0, 9)]});
    Put(r.bFixedPort, std::int32_t{v.bFixedPort});
    // Clamped again, since the struct may come from a caller that did not run the checks; 0
    // becomes 1 and 300 becomes 256.
    Put(r.nPort, std::int32_t{std::clamp(static_cast<int>(e[GPS_EDIT_PORT]), 1, 256)});
    r.SetScaleLimits(0, v.dSpeedStart, e[GPS_EDIT_SPEED_END]);
    if (v.bScaleLayout) {
        r.SetScaleLimits(1, e[GPS_EDIT_ALTITUDE], e[GPS_EDIT_ALTITUDE_END]);
        r.SetScaleLimits(2, e[GPS_EDIT_LONGITUDE], e[GPS_EDIT_LONGITUDE_END]);
        r.SetScaleLimits(3, e[GPS_EDIT_LATITUDE], e[GPS_EDIT_LATITUDE_END]);
    } else {
        // The altitude is stored even without a fixed position; longitude and latitude change only
        // through SetPosition below.
        SGPSReceiver::Store(r.dAltitude, e[GPS_EDIT_ALTITUDE]);
    }
    if (v.bFixedPosition) {
        // In the scale layout the three edits hold scale starts, not a position: the stored
        // position stays as it is.
        if (!v.bScaleLayout)
            r.SetPosition(e[GPS_EDIT_LONGITUDE], e[GPS_EDIT_LATITUDE], e[GPS_EDIT_ALTITUDE]);
        // Read back from the record rather than from the edits, so in the scale layout the
        // settings get the position and not the scale starts.
        SetRegTextValue(CAT_POSITION, "ALTITUDE", nullptr, MachineNumber("%0.2f", r.Altitude()));
        SetRegTextValue(CAT_POSITION, "LONGITUDE", nullptr, MachineNumber("%0.4f", r.Longitude()));
        SetRegTextValue(CAT_POSITION, "LATITUDE", nullptr, MachineNumber("%0.4f", r.Latitude()));
    }
    Put(r.bRegPosition, std::int32_t{v.bFixedPosition});
    SetRegIntValue(REG_APPLICATION, "GPS_LonLat", nullptr, v.bFixedPosition ? 1 : 0);
    if (v.bReduceToSeaLevel)
        SetOption(OPT_PRESSURE_SEA_LEVEL);
    else
        ClearOption(OPT_PRESSURE_SEA_LEVEL);
    SetRegIntValue(CAT_POSITION, "CALC_NN", nullptr, v.bReduceToSeaLevel ? 1 : 0);

    const SGpsUnits units = GpsUnitsFor(v.nSpeedUnit, v.nAltitudeUnit);
    // Both texts are fetched before the loop, so no string lookup happens while a record's mutex
    // is held.
    const std::string speedText = Str(units.nSpeedTextId);
    const std::string altitudeText = Str(units.nAltitudeTextId);
    // The units apply to every receiver record, whereas the values above concern the first one
    // only.
    for (SGPSReceiver& g : gTVS.aGpsInfo) {
        SGPSReceiver::Store(g.dSpeedFactor, units.dSpeedFactor);
        Put(g.nSpeedDecimals, std::int32_t{units.nSpeedDecimals});
        SGPSReceiver::Store(g.dAltitudeFactor, units.dAltitudeFactor);
        Put(g.nAltitudeDecimals, std::int32_t{units.nAltitudeDecimals});
        // The texts are several bytes long and cannot be stored in one step; the lock keeps a
        // reader that also takes it from seeing half of one.
        std::lock_guard lock(g.mtx);
        PutText(g.szSpeedUnit, speedText);
        PutText(g.szAltitudeUnit, altitudeText);
    }
    SetRegIntValue(CAT_POSITION, "SpeedUnit", nullptr, v.nSpeedUnit == 1 || v.nSpeedUnit == 2 ? v.nSpeedUnit : 0);
    SetRegIntValue(CAT_POSITION, "AltitudeUnit", nullptr, v.nAltitudeUnit == 1 ? 1 : 0);
    SetRegIntValue(CAT_POSITION, "SG", nullptr, v.bSubtractGeoid ? 1 : 0);
    SetRegIntValue(REG_APPLICATION, "GPS_Fixed", nullptr, v.bFixedPort ? 1 : 0);
    // Port and baud rate are taken from the record, so the settings receive the clamped values.
    SetRegIntValue(REG_APPLICATION, "GPS_Port", nullptr, Get(r.nPort));
    SetRegIntValue(REG_APPLICATION, "GPS_Baud", nullptr, Get(r.nBaud));
    SetRegIntValue(REG_APPLICATION, "GPS_SET_CLOCK", nullptr, v.bSetClock ? 1 : 0);

    std::vector<SPageMessage> messages;
    if (v.bFixedPosition) {
        messages.push_back({UM_LOAD_DASHBOARD, 0, static_cast<std::uint32_t>(-2), false});
    } else {
        messages.push_back({UM_CLOSE_CHILD_WINDOWS, 0, 240, false});
        messages.push_back({UM_CLOSE_CHILD_WINDOWS, 0, 241, false});
    }
    // Comes last and is the only one marked for posting, so a caller that sends the others
    // directly has them handled first.
    messages.push_back({UM_GPS_SETTINGS_CHANGED, 0, 0, true});
    return messages;
}
