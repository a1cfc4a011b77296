#include "phone/Nmea.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StrFormat.h"
#include "core/system/Utilities.h"

namespace {

// --- fields ---

std::optional<double> Number(std::string_view field) {
    if (field.empty())
        return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

std::optional<int> Integer(std::string_view field) {
    if (field.empty())
        return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

std::optional<char> Letter(std::string_view field) {
    if (field.empty())
        return std::nullopt;
    return field.front();
}

std::optional<std::string> First6(std::string_view field) {
    if (field.empty())
        return std::nullopt;
    return std::string(field.substr(0, 6));
}

// The type of a piece and how many data fields it must have (0: any count of 3 + 4k, k 1..4).
struct SKindRule {
    ENmeaKind kind;
    int nFields;
    std::size_t nMinLength; // of the piece
};

constexpr int kGsvFields = 0;

std::optional<SKindRule> KindOf(std::string_view piece, bool& gnTalker) {
    gnTalker = false;
    if (piece.size() < 5)
        return std::nullopt;
    const std::string_view name = piece.substr(0, 5);
    const std::string_view talker = name.substr(0, 2);
    const std::string_view type = name.substr(2, 3);
    if (talker == "GP" || talker == "GN") {
        gnTalker = talker == "GN";
        if (type == "RMC")
            return SKindRule{ENmeaKind::RMC, 11, 27};
        if (type == "GGA")
            return SKindRule{ENmeaKind::GGA, 14, 44};
        if (type == "GSA")
            return SKindRule{ENmeaKind::GSA, 17, 0};
        if (type == "GSV" && !gnTalker)
            return SKindRule{ENmeaKind::GSV, kGsvFields, 20};
    }
    gnTalker = false;
    if (type == "MMB")
        return SKindRule{ENmeaKind::MMB, 4, 0};
    if (type == "MTA")
        return SKindRule{ENmeaKind::MTA, 2, 0};
    if (type == "XDR")
        return SKindRule{ENmeaKind::XDR, 3, 0};
    if (type == "MWV")
        return SKindRule{ENmeaKind::MWV, 5, 0};
    return std::nullopt;
}

// --- record access: numbers atomically, texts under the record's lock ---

void AddKind(SGPSReceiver& gps, std::uint32_t bit) {
    std::atomic_ref<std::uint32_t>(gps.dwSentenceKinds).fetch_or(bit, std::memory_order_relaxed);
}
// Marks a value as read, after it was stored: a row that sees the mark sees the value.
void MarkRead(SGPSReceiver& gps, std::uint32_t bit) {
    std::atomic_ref<std::uint32_t>(gps.dwValuesRead).fetch_or(bit, std::memory_order_release);
}
template <std::size_t N> void PutText(char (&field)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}
void PutLetter(SGPSReceiver& gps, char (&field)[8], const std::optional<char>& letter) {
    if (!letter)
        return;
    std::lock_guard lock(gps.mtx);
    PutText(field, std::string_view(&*letter, 1));
}

// The event tick and the interval since the previous event.
void NoteEvent(SGPSReceiver& gps, std::uint64_t nowMs) {
    const auto now = static_cast<std::uint32_t>(nowMs);
    StoreRelaxed(gps.nEventInterval, static_cast<std::int32_t>(TickDiff(now, LoadRelaxed(gps.dwLastEventTick))));
    StoreRelaxed(gps.dwLastEventTick, now);
}

// The stored fix mode and hemisphere letters allow a position: 0 when the letters are not N/S
// and E/W, otherwise +1 or -1 for each axis.
bool PositionAllowed(const SGPSReceiver& gps, int& latSign, int& lonSign) {
    const int mode = LoadRelaxed(gps.nFixMode);
    if (mode < 0 || mode > 32)
        return false;
    std::lock_guard lock(gps.mtx);
    const char lat = gps.szLatHemisphere[0];
    const char lon = gps.szLonHemisphere[0];
    if ((lat != 'N' && lat != 'S') || gps.szLatHemisphere[1] != '\0')
        return false;
    if ((lon != 'E' && lon != 'W') || gps.szLonHemisphere[1] != '\0')
        return false;
    latSign = lat == 'S' ? -1 : 1;
    lonSign = lon == 'W' ? -1 : 1;
    return true;
}

void StorePosition(SGPSReceiver& gps, const SNmeaSentence& s) {
    int latSign = 1;
    int lonSign = 1;
    if (!PositionAllowed(gps, latSign, lonSign))
        return;
    if (s.latitude) {
        StoreRelaxed(gps.dLatitude, latSign * NmeaDegrees(*s.latitude));
        MarkRead(gps, GPS_READ_LATITUDE);
    }
    if (s.longitude) {
        StoreRelaxed(gps.dLongitude, lonSign * NmeaDegrees(*s.longitude));
        MarkRead(gps, GPS_READ_LONGITUDE);
    }
}

bool HdopUsable(double hdop) {
    return (hdop > 0.001 && hdop < 100.0) || hdop == 0.0;
}

void ApplyRmc(SGPSReceiver& gps, const SNmeaSentence& s, std::uint64_t nowMs) {
    NoteEvent(gps, nowMs);
    {
        std::lock_guard lock(gps.mtx);
        if (s.time)
            PutText(gps.szUtcTime, *s.time);
        if (s.date)
            PutText(gps.szUtcDate, *s.date);
    }
    if (s.status)
        StoreRelaxed(gps.bRmcValid, *s.status == 'A' ? 1 : 0);
    PutLetter(gps, gps.szLatHemisphere, s.latHemisphere);
    PutLetter(gps, gps.szLonHemisphere, s.lonHemisphere);
    PutLetter(gps, gps.szVariationDir, s.variationDir);
    AddKind(gps, GPS_KIND_RMC);

    int latSign = 1;
    int lonSign = 1;
    if (!PositionAllowed(gps, latSign, lonSign))
        return;
    StorePosition(gps, s);
    if (s.variation && s.variationDir && (*s.variationDir == 'E' || *s.variationDir == 'W'))
        StoreRelaxed(gps.dMagVariation, *s.variation);
    // The motion is the receiver's word only with a fix, and the RMC tells of it itself: with
    // status V nothing is stored (a receiver without a fix knows no speed, which is no standstill),
    // with status A the speed whether or not the receiver sends a GSA; below half a knot it
    // stands still.
    if (!s.speedKnots || s.status != 'A')
        return;
    const double knots = *s.speedKnots;
    const bool moving = knots >= 0.5 && knots <= 2000.0;
    StoreRelaxed(gps.dSpeed, moving ? knots : 0.0);
    MarkRead(gps, GPS_READ_SPEED);
    if (s.course && *s.course <= 360.0 && knots >= 0.5) {
        StoreRelaxed(gps.dCourse, *s.course);
        MarkRead(gps, GPS_READ_COURSE);
    }
}

void ApplyGga(SGPSReceiver& gps, const SNmeaSentence& s) {
    if (s.satsUsed && *s.satsUsed > 16)
        return;
    AddKind(gps, GPS_KIND_GGA);
    if (s.hdop && HdopUsable(*s.hdop)) {
        StoreRelaxed(gps.dHDOP, *s.hdop);
        MarkRead(gps, GPS_READ_HDOP);
    }
    if (s.satsUsed) {
        StoreRelaxed(gps.nSatsUsed, *s.satsUsed);
        MarkRead(gps, GPS_READ_SATELLITES);
    }
    if (s.fixQuality)
        StoreRelaxed(gps.nFixQuality, *s.fixQuality);
    if (s.time) {
        std::lock_guard lock(gps.mtx);
        PutText(gps.szUtcTime, *s.time);
    }
    PutLetter(gps, gps.szLatHemisphere, s.latHemisphere);
    PutLetter(gps, gps.szLonHemisphere, s.lonHemisphere);
    PutLetter(gps, gps.szAltitudeLetter, s.altitudeLetter);
    PutLetter(gps, gps.szGeoidLetter, s.geoidLetter);
    StorePosition(gps, s);
    if (s.altitude && (!s.hdop || *s.hdop <= 50.0)) {
        double altitude = *s.altitude;
        if (LoadRelaxed(gps.bSubtractGeoid) == 1 && s.geoidSeparation)
            altitude -= *s.geoidSeparation;
        StoreRelaxed(gps.dAltitude, altitude);
        MarkRead(gps, GPS_READ_ALTITUDE);
    }
    if (s.geoidSeparation && s.geoidLetter == 'M') {
        StoreRelaxed(gps.dGeoidSeparation, *s.geoidSeparation);
        MarkRead(gps, GPS_READ_GEOID);
    }
}

void ApplyGsv(SGPSReceiver& gps, const SNmeaSentence& s) {
    if (s.satsInView)
        StoreRelaxed(gps.nSatsInView, *s.satsInView);
    if (s.gsvMessage) {
        const int message = std::clamp(*s.gsvMessage, 1, 3);
        int slot = (message - 1) * 4;
        for (const SNmeaSatellite& sat : s.satellites) {
            StoreRelaxed(gps.aSatellites[slot][GPS_SAT_PRN], sat.nPrn);
            StoreRelaxed(gps.aSatellites[slot][GPS_SAT_ELEVATION], sat.nElevation);
            StoreRelaxed(gps.aSatellites[slot][GPS_SAT_AZIMUTH], sat.nAzimuth);
            StoreRelaxed(gps.aSatellites[slot][GPS_SAT_SNR], sat.nSnr);
            ++slot;
        }
    }
    AddKind(gps, GPS_KIND_GSV);
}

void ApplyGsa(SGPSReceiver& gps, const SNmeaSentence& s) {
    if (s.selection)
        StoreRelaxed(gps.bManualSelect, *s.selection == 'M' ? 1 : 0);
    for (int i = 0; i < GPS_SATELLITE_SLOTS; ++i)
        StoreRelaxed(gps.aSatellites[i][GPS_SAT_USED_PRN], s.usedPrns[static_cast<std::size_t>(i)]);
    if (s.vdop)
        StoreRelaxed(gps.dVDOP, *s.vdop);
    AddKind(gps, GPS_KIND_GSA);
    if (s.fixMode && *s.fixMode > 32)
        return;
    if (s.pdop)
        StoreRelaxed(gps.dPDOP, HdopUsable(*s.pdop) ? *s.pdop : 0.0);
    if (s.hdop && HdopUsable(*s.hdop)) {
        StoreRelaxed(gps.dHDOP, *s.hdop);
        MarkRead(gps, GPS_READ_HDOP);
    }
    if (s.fixMode)
        StoreRelaxed(gps.nFixMode, *s.fixMode);
}

// A receiver without a fix sends its RMC (status V) and GGA (quality 0) with empty position
// fields: shorter than the least length of those sentences, yet whole. Called with the right
// field count.
bool NoFixForm(ENmeaKind kind, const std::vector<std::string_view>& f) {
    if (kind == ENmeaKind::RMC)
        return f[2] == "V";
    if (kind == ENmeaKind::GGA)
        return f[6] == "0";
    return false;
}

// Whether the receiver has a fix by what its fix-telling kinds said lately (SNmeaTalkerState).
bool FixByWords(const SNmeaTalkerState& talkers, std::uint64_t nowMs) {
    bool fix = false;
    for (std::size_t i = 0; i < talkers.aFixWord.size(); ++i) {
        if (talkers.aFixWord[i] == ENmeaFixWord::None || nowMs - talkers.aFixWordMs[i] > kNmeaFixWordHeldMs)
            continue;
        if (talkers.aFixWord[i] == ENmeaFixWord::NoFix)
            return false;
        fix = true;
    }
    return fix;
}

void StoreFix(SGPSReceiver& gps, bool fix) {
    std::atomic_ref<std::int32_t>(gps.bFix).store(fix ? 1 : 0, std::memory_order_release);
}

// Index of a kind in SNmeaTalkerState, -1 for kinds the GN talker does not send.
int TalkerSlot(ENmeaKind kind) {
    switch (kind) {
    case ENmeaKind::RMC:
        return 0;
    case ENmeaKind::GGA:
        return 1;
    case ENmeaKind::GSA:
        return 2;
    default:
        return -1;
    }
}

// Writes the values of an accepted sentence into the record; false for a refused one or kind None.
bool ApplyAccepted(SGPSReceiver& gps, const SNmeaSentence& s, std::uint64_t nowMs) {
    if (!s.bAccepted)
        return false;
    switch (s.kind) {
    case ENmeaKind::RMC:
        ApplyRmc(gps, s, nowMs);
        break;
    case ENmeaKind::GGA:
        ApplyGga(gps, s);
        break;
    case ENmeaKind::GSV:
        ApplyGsv(gps, s);
        break;
    case ENmeaKind::GSA:
        ApplyGsa(gps, s);
        break;
    case ENmeaKind::MMB:
        NoteEvent(gps, nowMs);
        AddKind(gps, GPS_KIND_MMB);
        if (s.pressureBar)
            StoreRelaxed(gps.dPressure, *s.pressureBar);
        break;
    case ENmeaKind::MTA:
        NoteEvent(gps, nowMs);
        [[fallthrough]];
    case ENmeaKind::XDR:
        AddKind(gps, GPS_KIND_MTA);
        if (s.temperature) {
            StoreRelaxed(gps.dAirTemperature, *s.temperature);
            MarkRead(gps, GPS_READ_TEMPERATURE);
        }
        break;
    case ENmeaKind::MWV:
        NoteEvent(gps, nowMs);
        if (s.windKnots) {
            StoreRelaxed(gps.dWindSpeed, *s.windKnots);
            MarkRead(gps, GPS_READ_WIND_SPEED);
        }
        if (s.windAngle) {
            StoreRelaxed(gps.dWindAngle, *s.windAngle);
            MarkRead(gps, GPS_READ_WIND_ANGLE);
        }
        AddKind(gps, GPS_KIND_MWV);
        break;
    case ENmeaKind::None:
        return false;
    }
    return true;
}

} // namespace

std::vector<std::string_view> SplitNmeaLine(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    bool first = true;
    while (start <= line.size()) {
        const std::size_t dollar = line.find('$', start);
        const std::string_view piece =
            line.substr(start, dollar == std::string_view::npos ? std::string_view::npos : dollar - start);
        if (!first || !piece.empty())
            pieces.push_back(piece);
        first = false;
        if (dollar == std::string_view::npos)
            break;
        start = dollar + 1;
    }
    return pieces;
}

double NmeaDegrees(double value) {
    // Whole degrees by truncation in floating point: a field of any size (or not finite) stays
    // a double instead of overflowing an integer conversion.
    const double degrees = std::trunc(value / 100.0);
    return degrees + (value - degrees * 100.0) / 60.0;
}

SNmeaSentence ParseNmeaSentence(std::string_view piece) {
    SNmeaSentence s;
    bool gn = false;
    const std::optional<SKindRule> rule = KindOf(piece, gn);
    if (!rule)
        return s;
    s.kind = rule->kind;
    s.bGnTalker = gn;

    // Checksum over everything in front of '*', the fields up to '*'.
    const std::size_t star = piece.find('*');
    const std::string_view body = piece.substr(0, star);
    for (const char c : body)
        s.nComputedSum ^= static_cast<unsigned char>(c);
    if (star != std::string_view::npos) {
        const std::string_view hex = piece.substr(star + 1);
        int sum = 0;
        const auto [end, ec] = std::from_chars(hex.data(), hex.data() + std::min<std::size_t>(hex.size(), 2), sum, 16);
        if (ec == std::errc{} && end == hex.data() + std::min<std::size_t>(hex.size(), 2) && hex.size() >= 2)
            s.nReceivedSum = sum;
    }
    std::vector<std::string_view> f; // f[0] is the name
    for (std::size_t pos = 0;;) {
        const std::size_t comma = body.find(',', pos);
        f.push_back(body.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    s.nFields = static_cast<int>(f.size()) - 1;

    bool countRight = false;
    if (rule->kind == ENmeaKind::RMC)
        countRight = s.nFields == 11 || s.nFields == 12; // the second form carries a mode indicator
    else if (rule->nFields == kGsvFields)
        countRight = s.nFields >= 7 && s.nFields <= 19 && (s.nFields - 3) % 4 == 0;
    else
        countRight = s.nFields == rule->nFields;
    const bool checked = countRight && star != std::string_view::npos && s.nReceivedSum == s.nComputedSum &&
                         (piece.size() >= rule->nMinLength || NoFixForm(rule->kind, f));
    if (!checked)
        return s;
    s.bChecked = true;

    auto field = [&f](int i) { return f[static_cast<std::size_t>(i)]; };
    switch (rule->kind) {
    case ENmeaKind::RMC:
        s.time = First6(field(1));
        s.status = Letter(field(2));
        s.latitude = Number(field(3));
        s.latHemisphere = Letter(field(4));
        s.longitude = Number(field(5));
        s.lonHemisphere = Letter(field(6));
        s.speedKnots = Number(field(7));
        s.course = Number(field(8));
        s.date = First6(field(9));
        s.variation = Number(field(10));
        s.variationDir = Letter(field(11));
        s.bAccepted = true;
        break;
    case ENmeaKind::GGA:
        s.time = First6(field(1));
        s.latitude = Number(field(2));
        s.latHemisphere = Letter(field(3));
        s.longitude = Number(field(4));
        s.lonHemisphere = Letter(field(5));
        s.fixQuality = Integer(field(6));
        s.satsUsed = Integer(field(7));
        s.hdop = Number(field(8));
        s.altitude = Number(field(9));
        s.altitudeLetter = Letter(field(10));
        s.geoidSeparation = Number(field(11));
        s.geoidLetter = Letter(field(12));
        s.bAccepted = true;
        break;
    case ENmeaKind::GSV:
        s.gsvMessage = Integer(field(2));
        s.satsInView = Integer(field(3));
        for (int i = 4; i + 3 <= s.nFields; i += 4) {
            const std::optional<int> prn = Integer(field(i));
            if (!prn)
                continue;
            s.satellites.push_back({*prn, Integer(field(i + 1)).value_or(0), Integer(field(i + 2)).value_or(0),
                                    Integer(field(i + 3)).value_or(0)});
        }
        s.bAccepted = true;
        break;
    case ENmeaKind::GSA:
        s.selection = Letter(field(1));
        s.fixMode = Integer(field(2));
        for (int i = 0; i < GPS_SATELLITE_SLOTS; ++i)
            s.usedPrns[static_cast<std::size_t>(i)] = Integer(field(3 + i)).value_or(0);
        s.pdop = Number(field(15));
        s.hdop = Number(field(16));
        s.vdop = Number(field(17));
        s.bAccepted = true;
        break;
    case ENmeaKind::MMB:
        if (field(2) == "I" && field(4) == "B") {
            s.pressureBar = Number(field(3));
            s.bAccepted = true;
        }
        break;
    case ENmeaKind::MTA:
        s.temperature = Number(field(1));
        s.bAccepted = true;
        break;
    case ENmeaKind::XDR:
        // Only a temperature transducer gives the air temperature.
        if (field(1) == "C") {
            s.temperature = Number(field(2));
            s.bAccepted = true;
        }
        break;
    case ENmeaKind::MWV:
        s.status = Letter(field(5));
        if (s.status == 'A') {
            s.windAngle = Number(field(1));
            if (const std::optional<double> speed = Number(field(3))) {
                const std::string_view unit = field(4);
                if (unit == "N")
                    s.windKnots = *speed;
                else if (unit == "M")
                    s.windKnots = *speed * 3.6 / 1.852;
                else
                    s.windKnots = *speed / 1.852;
            }
            s.bAccepted = true;
        }
        break;
    case ENmeaKind::None:
        break;
    }
    return s;
}

ENmeaFixWord NmeaFixWord(const SNmeaSentence& s) {
    if (!s.bAccepted)
        return ENmeaFixWord::None;
    const auto word = [](bool fix) { return fix ? ENmeaFixWord::Fix : ENmeaFixWord::NoFix; };
    switch (s.kind) {
    case ENmeaKind::RMC:
        return s.status == 'A' || s.status == 'V' ? word(s.status == 'A') : ENmeaFixWord::None;
    case ENmeaKind::GGA:
        if (!s.fixQuality || *s.fixQuality < 0 || (s.satsUsed && *s.satsUsed > 16))
            return ENmeaFixWord::None; // a GGA of too many satellites stores nothing
        return word(*s.fixQuality > 0);
    case ENmeaKind::GSA:
        return s.fixMode && *s.fixMode >= 1 && *s.fixMode <= 3 ? word(*s.fixMode >= 2) : ENmeaFixWord::None;
    default:
        return ENmeaFixWord::None;
    }
}

bool ApplyNmeaSentence(SGPSReceiver& gps, const SNmeaSentence& s, SNmeaTalkerState& talkers, std::uint64_t nowMs) {
    if (const int slot = TalkerSlot(s.kind); slot >= 0) {
        const auto i = static_cast<std::size_t>(slot);
        // The receiver's GP sentences of this kind speak for it: a GN one is passed over.
        const bool gpSpeaks = talkers.aGpSeen[i] && nowMs - talkers.aLastGpMs[i] < kNmeaGpPreferredMs;
        if (s.bGnTalker && gpSpeaks)
            return false;
        // What this sentence says of the fix replaces what its kind said before; a refused one
        // says nothing, so no earlier word of its kind stays in force.
        talkers.aFixWord[i] = NmeaFixWord(s);
        talkers.aFixWordMs[i] = nowMs;
        if (s.bAccepted && !s.bGnTalker) {
            talkers.aLastGpMs[i] = nowMs;
            talkers.aGpSeen[i] = true;
        }
    }
    // A fix that ends is ended before the sentence's values are stored, one that comes back is
    // told after them: a row never takes a value without a fix for one of now.
    const bool fix = FixByWords(talkers, nowMs);
    if (!fix)
        StoreFix(gps, false);
    const bool applied = ApplyAccepted(gps, s, nowMs);
    if (fix)
        StoreFix(gps, true);
    return applied;
}

std::string NmeaRejectTrace(int receiver, std::string_view piece, const SNmeaSentence& s, int logLevel) {
    // Only faults of the transmission leave a trace; content refusals (MMB without its units,
    // MWV with status V, XDR of another transducer) do not.
    if (s.kind == ENmeaKind::None || s.bChecked)
        return {};
    const char* name = "";
    switch (s.kind) {
    case ENmeaKind::RMC:
        name = s.bGnTalker ? "GNRMC" : "GPRMC";
        break;
    case ENmeaKind::GGA:
        if (logLevel <= 3)
            return {};
        name = s.bGnTalker ? "GNGGA" : "GPGGA";
        break;
    case ENmeaKind::GSV:
        if (piece.size() <= 5)
            return {};
        name = "GPGSV";
        break;
    case ENmeaKind::GSA:
        name = s.bGnTalker ? "GNGSA" : "GPGSA";
        break;
    case ENmeaKind::MMB:
        name = "--MMB";
        break;
    case ENmeaKind::MTA:
    case ENmeaKind::XDR:
        name = "--XDR";
        break;
    case ENmeaKind::MWV:
        name = "--MWV";
        break;
    case ENmeaKind::None:
        return {};
    }
    return FormatText("GPS %d Len %d %s-Checksum %d, %d, %d\n", receiver, static_cast<int>(piece.size()), name,
                      s.nReceivedSum, s.nComputedSum, s.nFields) +
           std::string(piece) + "\n";
}
