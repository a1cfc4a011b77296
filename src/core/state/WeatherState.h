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
};

// The name the station code uses.
using SWeatherStation = SWeatherState;
