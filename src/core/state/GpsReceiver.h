#pragma once
// One NMEA receiver; the positioning code completes its fields.

#include <cstdint>

struct SGPSReceiver {
    std::int32_t nSatsUsed;   // satellites used, -1 before any fix data
    std::int32_t nSatsInView; // satellites in view
};
