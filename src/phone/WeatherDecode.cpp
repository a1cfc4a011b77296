/*
 * Turns raw bytes read from a weather station into physical values. StationKindOf picks the record
 * kind from the fixed block; DecodeWeatherRecord then walks kWeatherRecordLayout, letting
 * DecodeRecordField fill one value and one validity bit per row. WeatherValueOf serves a numeric
 * code from those values and that mask, either directly or through derived quantities such as
 * DewPoint and WindChill. RecordAddressOf and RecordSkipCase deal with positions in the station's
 * ring of records. The functions keep no state between calls; their results depend on the
 * arguments and constant tables.
 */
#include "phone/WeatherDecode.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

// The leading pairs of a block the validating read accepts; -1 stands for any second byte.
struct SLeadingPair {
    int nFirst;
    int nSecond;
};
constexpr SLeadingPair kLeadingPairs[] = {
    {0x55, -1}, {0xFF, -1}, {0x01, -1}, {0x00, 0x1E}, {0x00, 0x01}, {0x15, 0x01}, {0x1C, 0xE3}, {0x20, 0xE8},
};

// Signatures of the stations with 20-byte records: the text compared over its first characters,
// and for the last but one a second text compared from the 16th character on.
struct SSignature {
    // nChars may be shorter than the text: with 30, ten bytes of three characters each are
    // compared and the closing "00" is not.
    const char* pszText;
    std::size_t nChars;
    const char* pszTail;
    std::size_t nTailChars;
};
constexpr SSignature kSignatures20[] = {
    {"55 AA FF FF FF FF 10 01 01 12 00", 30, nullptr, 0},
    {"55 AA 00 FF FF FF 10 01 01 12 00", 30, nullptr, 0},
    {"55 AA FF FF FF FF 15 01 01 12 00", 30, nullptr, 0},
    {"55 AA 5F", 8, nullptr, 0},
    {"55 AA 00 5A 70 00 17", 20, nullptr, 0},
    {"55 AA 01 FF FF FF 15", 20, nullptr, 0},
    {"55 AA 00", 8, "FF 10 01 01 12", 14},
    {"55 AA 00 1C E7 00 10 01 01 12 00", 30, nullptr, 0},
};
// Each byte takes three characters in the signature, so character 15 begins byte 5. The
// 14-character tail thus covers bytes 5 to 9, while bytes 3 and 4 may hold anything.
constexpr std::size_t kTailStart = 15; // the 16th character

// A text shorter than the cut prefix compares unequal, so a short block simply fails to match.
bool StartsWith(std::string_view text, std::string_view prefix, std::size_t chars) {
    prefix = prefix.substr(0, chars);
    return text.substr(0, prefix.size()) == prefix;
}

// Units of GetWeatherValue: code and factor, or the kelvin offset.
struct SUnit {
    int nCode;
    double dFactor;
    double dOffset;
};
// Results are value x factor + offset: 20 degrees Celsius with code 0 gives 20 x 1.8 + 32 = 68.
constexpr SUnit kUnits[] = {
    {0, 1.8, 32.0},          // degrees Fahrenheit
    {1, 1.0, 273.15},        // kelvin
    {3, 0.8, 0.0},           // degrees Reaumur
    {28, 1.9438444924, 0.0}, // knots from m/s
    {29, 3.6, 0.0},          // km/h from m/s
    {53, 3.2808399, 0.0},    // feet from metres
    {55, 0.7500616827, 0.0}, // mmHg from hPa
    {56, 0.0296133971, 0.0}, // inHg from hPa
    {59, 0.0393700787, 0.0}, // inches from mm
    {60, 0.00788924, 0.0},   // W/m2 from lux
};

bool Has(std::uint32_t mask, int field) {
    return (mask >> field) & 1u;
}

} // namespace

// A row's index is also its slot in afValues and its bit in dwValid, so rows can't be reordered
// alone. The last two rows must stay last, because stations of other kinds than WEATHER_KIND_20
// are decoded without them. Wind average and gust share byte 11: the average takes its low nibble,
// the gust its high one.
const std::array<SWeatherField, WEATHER_FIELDS> kWeatherRecordLayout = {{
    {0, EWeatherFieldType::U8, 1.0, "delay"},
    {1, EWeatherFieldType::U8, 1.0, "indoor humidity"},
    {2, EWeatherFieldType::S16SignMagnitude, 0.1, "indoor temperature"},
    {4, EWeatherFieldType::U8, 1.0, "outdoor humidity"},
    {5, EWeatherFieldType::S16SignMagnitude, 0.1, "outdoor temperature"},
    {7, EWeatherFieldType::U16, 0.1, "absolute pressure"},
    {9, EWeatherFieldType::U12LowNibble, 0.1, "wind average"},
    {10, EWeatherFieldType::U12HighNibble, 0.1, "wind gust"},
    {12, EWeatherFieldType::Direction, 1.0, "wind direction"},
    {13, EWeatherFieldType::U16, 0.3, "rain counter"},
    {15, EWeatherFieldType::Raw, 1.0, "status"},
    {16, EWeatherFieldType::U24, 0.1, "illuminance"},
    {19, EWeatherFieldType::U8, 1.0, "UV index"},
}};

bool IsLeadingPairValid(std::uint8_t first, std::uint8_t second) {
    for (const SLeadingPair& pair : kLeadingPairs)
        if (pair.nFirst == first && (pair.nSecond < 0 || pair.nSecond == second))
            return true;
    return false;
}

std::string StationSignature(std::span<const std::uint8_t> fixedBlock) {
    std::string text;
    for (std::size_t i = 0; i < fixedBlock.size() && i < 31; ++i) {
        // Two hex digits, a blank and the terminating zero fill the four characters exactly.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", fixedBlock[i]);
        text += hex;
    }
    return text;
}

SStationKind StationKindOf(std::span<const std::uint8_t> fixedBlock, int wmrProtocol) {
    // A protocol outside 0..4 counts as 0, meaning that the block alone decides.
    const int protocol = wmrProtocol >= 0 && wmrProtocol <= 4 ? wmrProtocol : 0;
    const std::string signature = StationSignature(fixedBlock);
    // Protocols 3 and 4 settle the 20-byte kind without looking at signatures.
    bool twenty = protocol == 3 || protocol == 4;
    for (const SSignature& s : kSignatures20) {
        if (twenty)
            break;
        twenty = StartsWith(signature, s.pszText, s.nChars) &&
                 (!s.pszTail || (signature.size() > kTailStart &&
                                 StartsWith(std::string_view(signature).substr(kTailStart), s.pszTail, s.nTailChars)));
    }
    if (twenty)
        return {WEATHER_KIND_20, 20};
    const std::size_t n = std::min<std::size_t>(fixedBlock.size(), WEATHER_BLOCK);
    // Two neighbouring 0xFF bytes give kind 1 even if the protocol says 2. Writing i + 1 < n
    // instead of i < n - 1 matters for an empty block, where the unsigned n - 1 would wrap.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (fixedBlock[i] == 0xFF && fixedBlock[i + 1] == 0xFF)
            return {1, 0};
    return {protocol != 0 ? protocol : 2, 0};
}

// Returns 1 with the scaled value, or 0 with value 0.0 when the field doesn't fit in the record or
// holds its "no reading" pattern, mostly all bits set. In each case fits must be tested before at,
// which indexes without a check.
int DecodeRecordField(std::span<const std::uint8_t> record, const SWeatherField& field, double& value) {
    value = 0.0;
    const auto at = [&](int i) { return static_cast<unsigned>(record[static_cast<std::size_t>(field.nOffset + i)]); };
    const auto fits = [&](int n) {
        return field.nOffset >= 0 && static_cast<std::size_t>(field.nOffset + n) <= record.size();
    };
    switch (field.type) {
    case EWeatherFieldType::U8:
        if (!fits(1) || at(0) == 0xFF)
            return 0;
        value = at(0) * field.dScale;
        return 1;
    case EWeatherFieldType::U16:
        if (!fits(2) || (at(0) == 0xFF && at(1) == 0xFF))
            return 0;
        // Low byte first: 0x94 0x27 is 0x2794 = 10132, which at scale 0.1 gives a pressure of
        // 1013.2.
        value = (at(0) + at(1) * 256) * field.dScale;
        return 1;
    case EWeatherFieldType::S16SignMagnitude: {
        if (!fits(2) || (at(0) == 0xFF && at(1) == 0xFF))
            return 0;
        const unsigned raw = at(0) + at(1) * 256;
        // The top bit is a sign, not two's complement: 0x64 0x80 is raw 0x8064, so -(0x64) = -100,
        // or -10.0 at scale 0.1.
        value = (raw < 0x8000 ? static_cast<double>(raw) : -static_cast<double>(raw - 0x8000)) * field.dScale;
        return 1;
    }
    case EWeatherFieldType::Raw:
        // No pattern means "missing" here, so a status byte of 0xFF is still valid.
        if (!fits(1))
            return 0;
        value = at(0);
        return 1;
    case EWeatherFieldType::U12LowNibble:
        // The upper four bits lie two bytes on, past the gust's low byte. With bytes 0x20 0x30
        // 0x21 the average is 0x120 = 288, or 28.8.
        if (!fits(3) || (at(0) == 0xFF && (at(2) & 0x0F) == 0x0F))
            return 0;
        value = (at(0) + (at(2) & 0x0F) * 256) * field.dScale;
        return 1;
    case EWeatherFieldType::U12HighNibble:
        if (!fits(2) || (at(0) == 0xFF && (at(1) & 0xF0) == 0xF0))
            return 0;
        // The high nibble is already worth 16 times its digit, so x 16 moves it to bits 8..11:
        // 0x30 0x21 gives 0x230 = 560, or 56.0.
        value = (at(0) + (at(1) & 0xF0) * 16) * field.dScale;
        return 1;
    case EWeatherFieldType::Direction:
        // Bit 7 marks a missing direction. Otherwise the byte counts steps of 22.5 degrees, so 4
        // is 90.
        if (!fits(1) || (at(0) & 0x80))
            return 0;
        value = at(0) * field.dScale * 22.5;
        return 1;
    case EWeatherFieldType::U24:
        if (!fits(3) || (at(0) == 0xFF && at(1) == 0xFF && at(2) == 0xFF))
            return 0;
        value = (at(0) + at(1) * 256 + at(2) * 65536) * field.dScale;
        return 1;
    }
    // Reached only for a type the switch doesn't list; the value counts as valid.
    value = -10000.0;
    return 1;
}

SWeatherRecord DecodeWeatherRecord(std::span<const std::uint8_t> record, int stationKind) {
    SWeatherRecord r;
    r.nFields = stationKind == WEATHER_KIND_20 ? WEATHER_FIELDS : WEATHER_FIELDS - 2;
    for (int i = 0; i < r.nFields; ++i) {
        double value = 0.0;
        // A missing field leaves its bit clear and stores 0, so a reader needs dwValid to tell it
        // from a true zero.
        if (DecodeRecordField(record, kWeatherRecordLayout[static_cast<std::size_t>(i)], value))
            r.dwValid |= 1u << i;
        r.afValues[static_cast<std::size_t>(i)] = static_cast<float>(value);
    }
    return r;
}

// Looks at values, not at dwValid. A missing field was stored as 0, which passes every range here
// except pressure, so a record without pressure is refused.
bool IsPlausibleRecord(const SWeatherRecord& r) {
    const auto in = [&r](int field, double low, double high) {
        const double v = r.afValues[static_cast<std::size_t>(field)];
        return v >= low && v <= high;
    };
    return in(WF_INDOOR_HUMIDITY, 0, 100) && in(WF_OUTDOOR_HUMIDITY, 0, 100) && in(WF_INDOOR_TEMPERATURE, -40, 65) &&
           in(WF_OUTDOOR_TEMPERATURE, -40, 65) && in(WF_PRESSURE, 920, 1080) && in(WF_WIND_AVERAGE, 0, 100) &&
           in(WF_WIND_GUST, 0, 100) && in(WF_WIND_DIRECTION, 0, 360) && in(WF_RAIN, 0, 20000);
}

std::optional<int> RecordAddressOf(int position, int stationKind) {
    if (position < 16 || position > WEATHER_RING_LAST)
        return std::nullopt;
    // Steps back one record, 20 or 16 bytes; falling below the first ring address wraps to the
    // last one. Signed arithmetic matters: position 16 with 20-byte records gives -4.
    const int address = position - (stationKind == WEATHER_KIND_20 ? 20 : 16);
    return address < WEATHER_RING_FIRST ? WEATHER_RING_LAST : address;
}

// The order decides: an unchanged address is case 1 even at the two special addresses. With step
// 16, going from 0xFEE0 to 0xFEF0 gives 0, but from 0xFED0 the gap of 32 gives 3.
int RecordSkipCase(int address, int lastAddress, int step) {
    if (address == lastAddress)
        return 1;
    if (address == 0x1FF0 && step == 16 && address != lastAddress + 16)
        return 2;
    if (address == 0xFEF0 && address - lastAddress > step)
        return 3;
    return 0;
}

double DewPoint(double temperature, double humidity) {
    // Written as a negation so that NaN is caught along with zero and negative humidity, for which
    // the logarithm has no finite value.
    if (!(humidity > 0.0))
        return 0.0;
    // Magnus formula: 20 degrees at 50 % gives g of about 0.647 and a dew point near 9.3. At 100 %
    // the logarithm is 0 and the result is the temperature itself.
    const double g = std::log(humidity / 100.0) + 17.271 * temperature / (237.7 + temperature);
    return 237.7 * g / (17.271 - g);
}

double CloudBase(double temperature, double humidity) {
    if (!(humidity > 0.0))
        return 0.0;
    // 125 m for each degree between temperature and dew point: 20 degrees at 50 % gives roughly
    // 1340 m.
    return (temperature - DewPoint(temperature, humidity)) * 125.0;
}

double WindChill(double temperature, double windMs) {
    // The formula and its 4.8 limit work in km/h. At 0 degrees and 5 m/s, v is 18 and the result
    // about -4.9; in weaker wind or from 10 degrees up, the temperature comes back unchanged.
    const double v = windMs * 3.6;
    if (v > 4.8 && temperature < 10.0) {
        const double p = std::pow(v, 0.16);
        return 13.12 + 0.6215 * temperature - 11.37 * p + 0.3965 * temperature * p;
    }
    return temperature;
}

// What to add to a station's pressure in hPa, based on the standard atmosphere: about 12 at 100 m.
// Heights must stay below about 44330 m, where the base of the power reaches zero.
double SeaLevelAddition(double heightM) {
    return 1013.25 * (1.0 - std::pow(1.0 - 2.25577e-5 * heightM, 5.2558));
}

double ConvertWeatherUnit(double value, int unitCode) {
    for (const SUnit& unit : kUnits)
        if (unit.nCode == unitCode)
            return value * unit.dFactor + unit.dOffset;
    // A code without a table row leaves the value in its own unit.
    return value;
}

double WeatherValueOf(const std::array<float, WEATHER_FIELDS>& values, std::uint32_t validMask, std::uint32_t code,
                      double base, bool& valid) {
    valid = false;
    // The lower bound must be tested first, since the unsigned subtraction would wrap for smaller
    // codes. Codes between two steps are refused too.
    if (code < WEATHER_CODE_FIRST || (code - WEATHER_CODE_FIRST) % WEATHER_CODE_STEP != 0)
        return 0.0;
    const std::uint32_t n = (code - WEATHER_CODE_FIRST) / WEATHER_CODE_STEP;
    const auto v = [&values](int field) { return static_cast<double>(values[static_cast<std::size_t>(field)]); };
    // Sets the caller's valid flag as a side effect, so a plain field needs no more than the
    // return.
    const auto field = [&](int f) {
        valid = Has(validMask, f);
        return valid ? v(f) : 0.0;
    };
    // Dew point and cloud base need a temperature and a humidity above 0.
    const auto humid = [&](int t, int h) { return Has(validMask, t) && Has(validMask, h) && v(h) > 0.0; };
    switch (n) {
    case 0:
        return field(WF_INDOOR_TEMPERATURE);
    case 1:
        return field(WF_INDOOR_HUMIDITY);
    case 2:
        valid = humid(WF_INDOOR_TEMPERATURE, WF_INDOOR_HUMIDITY);
        return valid ? DewPoint(v(WF_INDOOR_TEMPERATURE), v(WF_INDOOR_HUMIDITY)) : 0.0;
    case 3:
        return field(WF_OUTDOOR_TEMPERATURE);
    case 4:
        return field(WF_OUTDOOR_HUMIDITY);
    case 5:
        valid = humid(WF_OUTDOOR_TEMPERATURE, WF_OUTDOOR_HUMIDITY);
        return valid ? DewPoint(v(WF_OUTDOOR_TEMPERATURE), v(WF_OUTDOOR_HUMIDITY)) : 0.0;
    case 6:
        return field(WF_PRESSURE);
    case 7:
        return field(WF_WIND_AVERAGE);
    case 8:
        return field(WF_WIND_GUST);
    case 9:
        return field(WF_WIND_DIRECTION);
    case 10:
        valid = Has(validMask, WF_RAIN);
        // Rain since the counter stood at base. The difference is returned even when the field is
        // missing, so the caller has to check valid; the wind chill case works the same way.
        return v(WF_RAIN) - base;
    case 11:
        valid = humid(WF_OUTDOOR_TEMPERATURE, WF_OUTDOOR_HUMIDITY);
        return valid ? CloudBase(v(WF_OUTDOOR_TEMPERATURE), v(WF_OUTDOOR_HUMIDITY)) : 0.0;
    case 12:
        valid = Has(validMask, WF_OUTDOOR_TEMPERATURE) && Has(validMask, WF_WIND_AVERAGE);
        return WindChill(v(WF_OUTDOOR_TEMPERATURE), v(WF_WIND_AVERAGE));
    case 13:
        return field(WF_UV_INDEX);
    case 14:
        return field(WF_ILLUMINANCE);
    default:
        // valid is still false from the start, which marks an unknown code.
        return 0.0;
    }
}
