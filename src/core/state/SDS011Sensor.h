#pragma once
// One fine-dust sensor (gTVS.g_SDS011Sensors[0..7]). The hardware search writes port and serial
// text before the sensor's thread starts; the thread alone writes the rest, the air rows read
// it. Numbers go through std::atomic_ref.

#include <cstddef>
#include <cstdint>

struct SSDS011Sensor {
    std::int32_t nPort;     // COM number
    std::int32_t nBaud;     // copied from the port's record when the thread starts
    std::uint32_t dwReadMs; // milliseconds the last frame read took
    std::uint16_t wPM25;    // PM2.5 in tenths of ug/m3, as sent
    std::uint16_t wPM10;    // PM10 in tenths of ug/m3, as sent
    char szSerial[32];      // the port's serial text
    std::uint32_t dwFrames; // good frames stored; 0: the readings are not the sensor's yet
};

static_assert(offsetof(SSDS011Sensor, wPM25) == 12);
static_assert(offsetof(SSDS011Sensor, szSerial) == 16);
