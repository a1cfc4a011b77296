#pragma once
// The readout of a meter that pushes its IEC 62056-21 data text by itself at intervals: listen,
// cut one telegram from its '/' on, decode it into the meter record, keep the protocol file.

#include <span>

#include "meters/MeterLine.h"

// The longest a read waits for its first byte: 500 ms for each of the 2000 bytes asked for plus
// 15 ms, as long as a meter may stay silent between two telegrams.
constexpr int PUSHED_FULL_WAIT_MS = 1000015;
// What the readout asks for in one read, and the gap that ends a read.
constexpr int PUSHED_READ_BYTES = 2000;
constexpr int PUSHED_GAP_MS = 500;

// Reads what arrives into buffer: waits up to maxWaitMs for the first byte, then takes bytes until
// a gap of PUSHED_GAP_MS or a full buffer. When fewer than the buffer came, reads once more the
// same way, so a read that caught the tail of a telegram goes on with the next one. Every wait
// ends when the program stops. The bytes received, or a negative code of the line.
int ReadPushedBytes(IMeterLine& line, std::span<std::uint8_t> buffer, int maxWaitMs);

// Listens on the meter's open port: the number of values in the meter record after a decoded
// telegram, 0 when nothing usable came. The meter thread passes PUSHED_FULL_WAIT_MS; the hardware
// search a short wait of its own.
int ReadIEC1107Pushed(int port, int row, int maxWaitMs = PUSHED_FULL_WAIT_MS);
int ReadIEC1107PushedOn(IMeterLine& line, int port, int row, int maxWaitMs = PUSHED_FULL_WAIT_MS);
