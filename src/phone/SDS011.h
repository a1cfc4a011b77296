#pragma once
// The SDS011 fine-dust sensor: the frame check as a pure function, the frame read of a sensor
// record and the one fine-dust thread of the process (option OPT_FINE_DUST_STARTED), which
// reads the first sensor found and keeps the age counter of its air channel record.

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

// Starts the fine-dust thread for sensor index: 0 when the option bit says it was started
// before, the index is out of range or gTVS.nAirSensors is 0 or less; otherwise 1.
int StartSDS011Thread(int index);

// The thread body; returns the port number.
int SDS011_ThreadProc(int index);

// Joins the fine-dust thread if one was started (after SetStop() or once it has ended).
void JoinSDS011Thread();
