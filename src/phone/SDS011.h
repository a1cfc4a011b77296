#pragma once
// The SDS011 fine-dust sensor: the frame check as a pure function, the frame read of a sensor
// record and the sensors' threads: each sensor found has a thread of its own, which reads its
// port into its record (g_SDS011Sensors[index]) and keeps the age counter of its air channel
// record (aAirNodes[index], the channel record of the sensor's rows).

#include <cstdint>
#include <span>

constexpr int SDS011_FRAME = 10;
constexpr int SDS011_SENSORS = 8;

enum class ESDS011Frame {
    Ok,
    Short,       // fewer than 10 bytes
    BadFrame,    // head or tail wrong: the port's buffers are discarded
    BadChecksum, // head and tail right, checksum wrong
};

struct SSDS011Values {
    std::uint16_t wPM25 = 0; // tenths of ug/m3
    std::uint16_t wPM10 = 0;
};

// Checks one frame (AA, command, PM2.5 lo/hi, PM10 lo/hi, id lo/hi, checksum, AB); values
// receives the two concentrations of a good frame.
ESDS011Frame CheckSDS011Frame(std::span<const std::uint8_t> frame, SSDS011Values& values);

// Reads one frame from sensor index's port and stores it (and counts it in the record's
// frames): 10 when a good frame was stored, 0 otherwise.
int ReadSDS011Frame(int index);

// Starts the thread of sensor index: 0 when the index is out of range, gTVS.nAirSensors is 0 or
// less or the record has a thread (bThreadStarted); otherwise 1 (and option OPT_FINE_DUST_STARTED
// set: a fine-dust thread was started). The caller has entered the sensor into the record.
int StartSDS011Thread(int index);

// The thread body; returns the port number. Ends when the program stops or the port leaves the
// set of ports in use, and then frees its record for the next sensor found (bThreadStarted 0),
// leaves it stale when the port left use and counts gTVS.nAirSensors down.
int SDS011_ThreadProc(int index);

// Joins the sensors' threads that were started (after SetStop() or once they have ended).
void JoinSDS011Threads();
