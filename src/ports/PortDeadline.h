#pragma once
// A deadline of the port layer on the program clock. The layer blocks in poll() and sleeps for
// real time, which a test's manual clock does not follow; so a wait also counts the time it has
// slept in slices (Slept), and every deadline passes even while the program clock stands still.

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/foundation/Clock.h"

class CPortDeadline {
public:
    // ms from now; a negative ms is a deadline that passed already.
    explicit CPortDeadline(int ms) : m_start(ProgramClock().MonotonicMs()), m_ms(ms) {}

    // Milliseconds left, 0 once the deadline has passed.
    int Left() const {
        const long long byClock = m_ms - static_cast<long long>(ProgramClock().MonotonicMs() - m_start);
        return static_cast<int>(std::clamp<long long>(std::min(byClock, m_ms - m_slept), 0, INT_MAX));
    }
    bool Passed() const { return Left() == 0; }

    // The caller slept or blocked this long waiting for the deadline.
    void Slept(int ms) { m_slept += ms; }

private:
    std::uint64_t m_start;
    long long m_ms;
    long long m_slept = 0;
};
