#pragma once
// The settings read once at start-up, each with its accepted range and default, in four blocks
// that start-up reads at its own moments (block 1 right after the settings access test, block 2
// after the serial port enumeration, block 3 after the data folders and web scripts, block 4 near
// the end). Reading fills an SStartupSettings record from the settings store; applying copies
// the values into gTVS, its option bits and the port tables.
//
// Values whose target record belongs to another subsystem (1-Wire timing codes, NMEA receiver
// units, GSM port and pause, wireless M-Bus flags, the traced test port) are kept in
// g_StartupSettings; those subsystems take them from there when they set up their records.
// g_StartupSettings is written during start-up only, before other threads read it.

#include <cstdint>
#include <optional>

#include "core/foundation/GlobalState.h"

// The days of history kept for a stored "DAYS" index: 0 7, 1 14, 2 31, 3 92, 4 184, 5 366,
// 6 9999 (no limit); any other value, a missing one (-1) included, 7. Every reader of "DAYS"
// uses this one mapping.
int StorageDaysFromIndex(int index);
// The "DAYS" index whose days the program keeps for a stored value (0 for anything outside
// 0..6), for the storage-period choice of the options.
int StorageDaysIndex(int stored);
constexpr int kStorageDaysEntries = 7;

// Speed is delivered in knots; these turn it into the shown unit.
constexpr double kKnotsToKmh = 1.852;
constexpr double kKnotsToMph = 1.150779448;
constexpr double kFeetPerMetre = 3.280839895013123;

// "SP" holds the SMS command access code multiplied by this factor.
constexpr int kSmsAccessCodeFactor = 7;

// Units of the NMEA receiver records, from "SpeedUnit" and "AltitudeUnit".
struct SGpsUnits {
    double dSpeedFactor = kKnotsToKmh; // multiplies the speed in knots
    int nSpeedTextId = 20237;          // "km/h", 20935 "kn", 20674 "mph"
    int nSpeedDecimals = 2;
    double dAltitudeFactor = 1.0; // multiplies the altitude in metres
    int nAltitudeTextId = 20934;  // "m", 20933 "ft"
    int nAltitudeDecimals = 2;
};

// The units for the stored values (1 mph, 2 kn, else km/h; 1 ft, else m).
SGpsUnits GpsUnitsFor(int speedUnit, int altitudeUnit);

struct SStartupSettings {
    // Block 1.
    int nLogLevel = -1;
    int nReloadSeconds = 30;
    int nWebSparkDays = 2;
    int nWebLineHeight = 20;
    int nDebugLevel = 0;
    int nSerialLatency = 80; // ms, "9097LAT"
    int nUsbLatency = 80;    // ms, "9490LAT"
    int nSlew = 10;          // 1-Wire timing codes of every port's serial and USB timing record
    int nWrite1Low = 8;
    int nSampleOffset = 14;
    int nEdlTimeout = 5500;
    int nTestPort = -1; // port whose traffic is traced, -1 none

    // Block 2.
    int bCalcNN = 0;
    int bLateSensorCheck = 1;
    int bNewDeviceSound = 0; // bit 0 of the wireless M-Bus settings flags
    int nExcludeMode = 0;    // wireless M-Bus exclude mode 0..2
    int nMaxPort = 256;
    int bSingleInstance = 1;

    // Block 3.
    int nWMBusDebugId = 0; // id of the wireless M-Bus device whose telegrams are traced
    int nCategories = -1;
    int nCategories2 = -1;
    int nHouseCodes = -1; // "TLN_HC": X10 house codes A..P in bits 0..15, -1 when missing
    int nSpeedUnit = 0;
    int nAltitudeUnit = 0;
    SGpsUnits gpsUnits;
    int bGpsLonLat = 0; // the first NMEA receiver has a fixed position
    int bGpsFixed = 0;  // the NMEA receiver sits on a fixed port
    int nGpsPort = 0;
    int nGpsBaud = 4800;
    int bGsmFixed = 0; // the modem sits on a fixed port
    int nGsmPort = 0;
    int nGsmBaud = 0;
    int nSmsAccessCode = -1; // -1: the installation has no access code
    int nSmsPause = 60;      // seconds between two SMS
    int nX10Port = -1;
    int anCollapsed1[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1}; // "CR1_%d", -1 keeps the mask
    int anCollapsed2[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1}; // "CR2_%d"
    int nHelp = -1;                                             // -1 leaves option bit 30 off

    // Block 4.
    dword adwColors[31] = {};
    int nUseOpenGL = -1; // -1: on only for operating-system class 11
    int bNightDesign = 0;
    int bDash = 1;
    int bFixedDashboard = 0;
    int nStorageDays = 7;
    double dLongitude = 0.0; // fixed position of the first NMEA receiver (with bGpsLonLat)
    double dLatitude = 0.0;
    double dAltitude = 0.0;
    int nLineFormat = -1;
};

extern SStartupSettings g_StartupSettings;

// The system colours the colour defaults use (COLORREF 0x00BBGGRR).
struct SSystemColors {
    dword face = 0xF0F0F0;
    dword text = 0x000000;
};

// The default of colour slot i (0..30), with the given system colours.
dword DefaultColor(int i, const SSystemColors& sys = {});

// Reads block 1..4 from the settings into s (other blocks' fields stay as they are).
void ReadStartupSettings(int block, SStartupSettings& s, const SSystemColors& sys = {});
// Copies block 1..4 of s into gTVS, the option bits and the port tables.
void ApplyStartupSettings(int block, const SStartupSettings& s);
// Both, on g_StartupSettings: what start-up calls.
void LoadStartupSettings(int block, const SSystemColors& sys = {});

// A decimal text with ',' or '.' as separator ("8,5" is 8.5); 0.0 when it holds no number.
double ParseSettingDouble(const char* text);

// One value of the fixed position stored in "Position 1" ("LONGITUDE", "LATITUDE" or
// "ALTITUDE"), as start-up reads it; none when it is not stored.
std::optional<double> StoredPositionValue(const char* name);
