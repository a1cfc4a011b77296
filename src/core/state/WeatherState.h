#pragma once
// State of the USB weather station; the station code completes its fields.

#include <cstdint>

struct SWeatherState {
    std::int32_t bFound;      // a station was found
};
