#pragma once
// One fine-dust sensor (gTVS.g_SDS011Sensors[0..7]). The hardware search writes port and serial
// text before the sensor's thread starts; the thread alone writes the rest, the air rows read
// it. Numbers go through std::atomic_ref.
//
// A record belongs to its sensor while the sensor's thread runs (bThreadStarted); a sensor found
// later takes a record without a running thread, so no sensor ever takes over the record, the
// readings or the rows of one that runs. The ID of the sensor's rows is fixed in the record the
// first time the live tree shows the sensor and stays for the run. The search takes a record,
// the thread frees it and the tree fixes the IDs under AirSensorRecordsLock.

#include <cstddef>
#include <cstdint>
#include <mutex>

struct SSDS011Sensor {
    std::int32_t nPort;          // COM number
    std::int32_t nBaud;          // copied from the port's record when the thread starts
    std::uint32_t dwReadMs;      // milliseconds the last frame read took
    std::uint16_t wPM25;         // PM2.5 in tenths of ug/m3, as sent
    std::uint16_t wPM10;         // PM10 in tenths of ug/m3, as sent
    char szSerial[32];           // the port's serial text
    std::uint32_t dwFrames;      // good frames stored; 0: the readings are not the sensor's yet
    std::int32_t bThreadStarted; // set by StartSDS011Thread, cleared when that thread ends
    // The ID of the sensor's rows: "" while the live tree has not shown the record. A sensor that
    // took the record of another one has kAirSensorIdPending followed by the other one's ID until
    // the tree shows it: the rows still there are the other sensor's and take none of its
    // readings, and the other sensor's ID is not given to it.
    char szId[16];
};

inline constexpr char kAirSensorIdPending = '-';

// Guards the taking and freeing of the records and their serial and ID texts.
inline std::mutex& AirSensorRecordsLock() {
    static std::mutex lock;
    return lock;
}

static_assert(offsetof(SSDS011Sensor, wPM25) == 12);
static_assert(offsetof(SSDS011Sensor, szSerial) == 16);
