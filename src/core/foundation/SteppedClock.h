#pragma once
// A clock whose wall time stands still until a test steps it. Each step moves the wall time on by
// a number of seconds and lets exactly one refresh pass run at the new time; the step is taken
// when that pass has run its row formatters, so the samples of the new time are in the stores.
// Between steps no pass runs (installed as the refresh pass's gate, core/foundation/RefreshGate.h),
// so nothing is recorded while a test changes what its simulators give. The monotonic count and
// the waits are the base's: pauses, time-outs and the 1-Wire cycle keep their real length. The
// system tests drive the program through it (core/app/TestClock.h), so the slots they check do
// not depend on how fast the machine is.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <stop_token>

#include "core/foundation/Clock.h"
#include "core/foundation/RefreshGate.h"

class CSteppedClock final : public IClock, public IRefreshGate {
public:
    // The longest step: a day. The refresh pass takes a wall step of more than the clock's pace
    // (WallRate) times the real time between two passes for a resume from standby; the pace given
    // is a step's most, so no step is taken for one.
    static constexpr std::time_t kMaxStep = 86400;

    explicit CSteppedClock(std::time_t start, const IClock& base = SystemClock()) : m_base(base), m_now(start) {}

    std::time_t Now() const override { return m_now.load(std::memory_order_acquire); }
    std::uint64_t MonotonicMs() const override { return m_base.MonotonicMs(); }
    std::uint32_t WallRate() const override { return static_cast<std::uint32_t>(kMaxStep); }
    bool Wait(EWaiter who, std::chrono::milliseconds time, const SWaitEnd& end = {}) const override {
        return m_base.Wait(who, time, end);
    }
    bool PassWanted() override;
    void PassDone(std::time_t t) override;

    // Moves the wall time on by seconds (0..kMaxStep; 0 runs one more pass at the same time) and
    // waits until a refresh pass has run at the new time. The new wall time; -1 for a step out of
    // range, or when stop was requested or limit passed first (the pass stays asked for, the next
    // one that runs takes the step).
    std::time_t Step(std::time_t seconds, std::stop_token stop, std::chrono::milliseconds limit);

    // Steps taken so far (statistics and tests).
    std::uint64_t StepsTaken() const;

private:
    const IClock& m_base;
    std::atomic<std::time_t> m_now;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_taken;
    std::uint64_t m_asked = 0; // steps asked for
    std::uint64_t m_done = 0;  // steps whose pass has run
};
