#pragma once
// A clock that starts at a given wall time and runs rate times as fast as a base clock: the wall
// time advances rate seconds for every second of the base's monotonic count. Its monotonic count
// is the base's and it waits as the base does, so pauses, time-outs and the refresh spacing stay
// in real time while samples are stamped and filed on the faster wall time. The system tests start the program on one
// (core/app/TestClock.h: an hour change and a midnight within minutes) and run their simulators
// on one of the same start and rate.

#include <cstdint>
#include <ctime>

#include "core/foundation/Clock.h"

class CAcceleratedClock final : public IClock {
public:
    CAcceleratedClock(std::time_t start, std::uint32_t rate, const IClock& base = SystemClock())
        : m_base(base), m_start(start), m_rate(rate), m_baseMs(base.MonotonicMs()) {}

    std::time_t Now() const override {
        const std::uint64_t elapsedMs = m_base.MonotonicMs() - m_baseMs;
        return m_start + static_cast<std::time_t>(elapsedMs * m_rate / 1000u);
    }
    std::uint64_t MonotonicMs() const override { return m_base.MonotonicMs(); }
    std::uint32_t WallRate() const override { return m_rate; }
    bool Wait(EWaiter who, std::chrono::milliseconds time, const SWaitEnd& end = {}) const override {
        return m_base.Wait(who, time, end);
    }

    std::time_t Start() const { return m_start; }
    std::uint32_t Rate() const { return m_rate; }

private:
    const IClock& m_base;
    const std::time_t m_start;
    const std::uint32_t m_rate;
    const std::uint64_t m_baseMs;
};
