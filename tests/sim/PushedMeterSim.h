#pragma once
// A meter that sends by itself on a pseudo-terminal (pushed IEC 62056-21 text or SML files),
// timed by the host's reads: every read of its port first moves the injected clock on by the
// read's own wait, then the meter sends whatever its schedule holds up to that time. So the gaps
// between telegrams are exact on the injected clock however slowly the machine runs, and the host
// finds every byte that is due once its read looks (a pseudo-terminal passes the bytes written to
// it on before a read of the other side returns).
//
// It installs the port layer's read hook while it lives: make it while no port operation runs.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "PtyDevice.h"
#include "core/foundation/Clock.h"

class CPushedMeterSim {
public:
    struct SPiece {
        int atMs; // after the host's first read
        std::string bytes;
        bool hangupAfter = false; // the meter is pulled out once the piece is sent
    };
    // readMs: how far each read moves the clock (the longest a read of the line waits).
    CPushedMeterSim(CPtyDevice& device, int port, CManualClock& clock, std::vector<SPiece> schedule, int readMs = 20);
    ~CPushedMeterSim();
    CPushedMeterSim(const CPushedMeterSim&) = delete;
    CPushedMeterSim& operator=(const CPushedMeterSim&) = delete;

    // Pieces sent so far.
    int Sent() const { return m_next.load(); }

private:
    void BeforeRead(int port);

    CPtyDevice& m_device;
    int m_port;
    CManualClock& m_clock;
    std::vector<SPiece> m_schedule;
    int m_readMs;
    std::int64_t m_start = -1; // clock at the first read; touched by the reading thread only
    std::atomic<int> m_next{0};
};
