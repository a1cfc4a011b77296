#pragma once
// The USB weather station's memory formats as pure functions and tables: the leading-pair test
// of a block, the signatures of the 20-byte stations, the history record layout and its field
// decoding, the ring addresses, plausibility, derived values (dew point, cloud base, wind
// chill), sea-level pressure and unit conversions. No I/O and no clock here.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

constexpr int WEATHER_BLOCK = 32;          // bytes of one memory block
constexpr int WEATHER_FIELDS = 13;         // fields of a history record
constexpr int WEATHER_RING_LAST = 0xFFF0;  // the ring's last record
constexpr int WEATHER_RING_FIRST = 0x0100; // the ring's first record
constexpr int WEATHER_KIND_20 = 3;         // station kind with 20-byte records

// The two bytes a block read by the validating read must begin with.
bool IsLeadingPairValid(std::uint8_t first, std::uint8_t second);

// The signature text of a fixed block: its first 31 bytes, each "%02X ".
std::string StationSignature(std::span<const std::uint8_t> fixedBlock);

// Station kind and record step after the set-up, from the fixed block and "WMR_PROTOCOL" (any
// value outside 0..4, a missing one too, counts as 0): kind 3 and step 20 for the 20-byte
// stations (protocol 3 or 4, or a signature of the table); otherwise kind 1 when two 0xFF bytes
// follow each other in the block, else the protocol when it is 1 or 2, else 2; the step then
// stays 0 until the records show it.
struct SStationKind {
    int nKind = 0;
    int nStep = 0;
};
SStationKind StationKindOf(std::span<const std::uint8_t> fixedBlock, int wmrProtocol);

// --- history records ---

enum class EWeatherFieldType { U8, U16, S16SignMagnitude, Raw, U12LowNibble, U12HighNibble, Direction, U24 };

struct SWeatherField {
    int nOffset;
    EWeatherFieldType type;
    double dScale;
    const char* pszName;
};

// The fields in record order (the order of the station record's value arrays).
enum : int {
    WF_DELAY,
    WF_INDOOR_HUMIDITY,
    WF_INDOOR_TEMPERATURE,
    WF_OUTDOOR_HUMIDITY,
    WF_OUTDOOR_TEMPERATURE,
    WF_PRESSURE,
    WF_WIND_AVERAGE,
    WF_WIND_GUST,
    WF_WIND_DIRECTION,
    WF_RAIN,
    WF_STATUS,
    WF_ILLUMINANCE,
    WF_UV_INDEX,
};
extern const std::array<SWeatherField, WEATHER_FIELDS> kWeatherRecordLayout;

// Decodes one field of a record: 1 and the value, or 0 and the value 0 for the station's
// no-value marker (and for a field that does not fit into the bytes given).
int DecodeRecordField(std::span<const std::uint8_t> record, const SWeatherField& field, double& value);

// A decoded record: the values in record order and a bit per field that had a value.
struct SWeatherRecord {
    std::array<float, WEATHER_FIELDS> afValues{};
    std::uint32_t dwValid = 0;
    int nFields = 0; // fields decoded: 11, or 13 for kind 3
};
SWeatherRecord DecodeWeatherRecord(std::span<const std::uint8_t> record, int stationKind);

// The ranges a record must keep to be published.
bool IsPlausibleRecord(const SWeatherRecord& record);

// --- ring addresses ---

// The address of the newest complete record for the current write position; nullopt for a
// position below 16 or above 0xFFF0.
std::optional<int> RecordAddressOf(int position, int stationKind);

// Why an address is not read: 0 read it, 1 the same as the last, 2 0x1FF0 not 16 above the last
// with a step of 16, 3 0xFEF0 more than one step above the last.
int RecordSkipCase(int address, int lastAddress, int step);

// --- values ---

// Dew point in degrees Celsius; 0 for a humidity of 0 or below, which has no dew point.
double DewPoint(double temperature, double humidity);
// Cloud base in metres from temperature and humidity; 0 without a dew point.
double CloudBase(double temperature, double humidity);
// Wind chill from temperature (degrees Celsius) and wind average (m/s).
double WindChill(double temperature, double windMs);
// The pressure to add at height h metres for the sea-level pressure.
double SeaLevelAddition(double heightM);
// The value converted by a unit code (unknown codes leave it unchanged).
double ConvertWeatherUnit(double value, int unitCode);

constexpr int WEATHER_VALUE_CODES = 15;
constexpr std::uint32_t WEATHER_CODE_FIRST = 0x8001F8;
constexpr std::uint32_t WEATHER_CODE_STEP = 0x100;

// The value of a value code from published values, before unit conversion; valid tells whether
// the code has a value (fields with the no-value marker, dew point without humidity). Unknown
// codes: 0, not valid.
double WeatherValueOf(const std::array<float, WEATHER_FIELDS>& values, std::uint32_t validMask, std::uint32_t code,
                      double base, bool& valid);
