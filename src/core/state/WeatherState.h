#pragma once
// The USB weather station (gTVS.g_WeatherStation): identity, the working buffers of the
// station thread and the values of the last accepted record.
//
// The station thread alone writes the working fields; afValues is published under the station
// lock of the thread's device object and read by the rows.

#include <cstdint>

class IHidDevice;

constexpr int WEATHER_VALUES = 13; // fields of a decoded record

struct SWeatherState {
    std::int32_t bFound;             // a station was found
    std::uint16_t wVendorId;         // 0x1941 or 0x10C4
    std::uint16_t wProductId;        // 0x8021 or 0x8468
    IHidDevice* pDevice;             // the device the thread works with; null while closed
    float afWorking[WEATHER_VALUES]; // fields of the last decoded record, in the record layout's order
    std::uint8_t abFixedBlock[32];   // station memory 0..31 as last read
    std::uint8_t abRecord[32];       // the bytes read at the last record address
    std::int32_t nLastAddress;       // address of the last record decoded, 0 none yet
    std::int32_t nStationKind;       // 3: 20-byte records with light and UV; 1, 2 (0 before set-up): 16 bytes
    std::int32_t nFailedReads;       // record reads in a row that found nothing new or failed
    std::int32_t nRecordStep;        // distance between consecutive record addresses, 0 unknown
    float afValues[WEATHER_VALUES];  // the values of the last accepted record
    std::uint32_t dwValidMask;       // bit n: afValues[n] had a value (not the no-value marker)
    // --- kept for the weather rows ---
    std::int32_t nAge;               // failed reads in a row, set by the thread (stale colour, row gate)
    std::int32_t nState;             // state word of the station driver, shown on the root row
    std::int32_t bStatisticsStarted; // adMin/adMax hold their start values (set by the rows)
    std::uint32_t adwFlags[16];      // per row (channel): CF_REDRAW, CF_LOWER/UPPER_ALARM, CF_NEW_MIN/MAX
    std::int64_t atMinTime[16];
    std::int64_t atMaxTime[16];
    double adMin[16]; // in the row's shown unit
    double adMax[16];
    double dPercent; // bar percentage of the row handled last
    // --- a station on a serial port (the USB stations leave both 0) ---
    std::int32_t nPort; // COM number, 0 none
    std::int32_t nBaud; // its baud rate
};

constexpr int WEATHER_ROWS = 16; // rows whose statistics the state record keeps

// The name the station code uses.
using SWeatherStation = SWeatherState;
