#pragma once
// The readout of a meter that pushes its IEC 62056-21 data text by itself at intervals: listen,
// cut one telegram from its '/' on, decode it into the meter record, keep the protocol file.

#include <cstdint>
#include <span>

#include "meters/MeterLine.h"

// The longest a read waits for its first byte: 500 ms for each of the 2000 bytes asked for plus
// 15 ms (a read without a wait of its own). The meter thread waits by the meter's rhythm
// (CPushRhythm) instead.
constexpr int PUSHED_FULL_WAIT_MS = 1000015;
// The push period the thread learns from the telegrams is held within these bounds: no faster
// than the slack a busy machine needs, no slower than a meter that still counts as pushing.
constexpr int PUSHED_PERIOD_FLOOR_MS = 2000;
constexpr int PUSHED_PERIOD_CEILING_MS = 300000;
// Failed reads in a row after which the meter thread ends its polling run and reports the meter
// lost; one more makes it stale (kStaleReads).
constexpr int PUSHED_READS_UNTIL_LOST = 3;
// How long a read waits while the meter's push period is not known: no two telegrams came one
// after the other since the thread's start. The search found the meter pushing, but only two
// telegrams show its period: the reads that report it lost together span the slowest period of a
// meter that still counts as pushing, so such a meter sends its next telegram before it could
// count as lost, and one silent from the start, or silent after a single telegram, is lost after
// those five minutes and stale one read later (four reads of the full wait took more than an
// hour, and waits of two ceilings after one telegram over half an hour, while its rows stored
// that one reading as current).
constexpr int PUSHED_FIRST_WAIT_MS = PUSHED_PERIOD_CEILING_MS / PUSHED_READS_UNTIL_LOST;
// What the readout asks for in one read, and the gap that ends a read.
constexpr int PUSHED_READ_BYTES = 2000;
constexpr int PUSHED_GAP_MS = 500;

// Reads what arrives into buffer: waits up to maxWaitMs for the first byte, then takes bytes until
// a gap of PUSHED_GAP_MS or a full buffer. When bytes came that do not end with a whole telegram
// (their last '/' with a '!' after it) and the buffer has room, reads once more the same way, so a
// read that caught the tail of a telegram goes on with the next one; a read that brought nothing
// is a telegram that did not come and is not waited for twice. Every wait ends when the program
// stops. The bytes received, or a negative code of the line.
int ReadPushedBytes(IMeterLine& line, std::span<std::uint8_t> buffer, int maxWaitMs);

// Listens on the meter's open port: the number of values in the meter record after a decoded
// telegram, 0 when nothing usable came. The meter thread passes the wait its CPushRhythm gives;
// the hardware search a short wait of its own.
int ReadIEC1107Pushed(int port, int row, int maxWaitMs = PUSHED_FULL_WAIT_MS);
int ReadIEC1107PushedOn(IMeterLine& line, int port, int row, int maxWaitMs = PUSHED_FULL_WAIT_MS);

// The rhythm of a meter that pushes its telegrams, as its thread sees it: the time between two
// telegrams read one after the other is the meter's push period. A read that waits two periods
// without a telegram is a failed read, so a meter that falls silent fails a read for every two
// of its periods, not after minutes.
class CPushRhythm {
public:
    // How long the next read waits for its telegram: PUSHED_FIRST_WAIT_MS while no period is
    // learned (no telegram, or none right after another), then two learned periods.
    int NextWaitMs() const;
    // A read ended at nowMs (the monotonic count), with a telegram or without.
    void Read(bool telegram, std::uint64_t nowMs);

private:
    bool m_lastRead = false; // the read before brought a telegram
    std::uint64_t m_lastMs = 0;
    int m_periodMs = 0; // 0 while no two telegrams came one after the other
};
