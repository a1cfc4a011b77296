/*
 * Supplies the program's time and its waits. Callers take the clock from ProgramClock, which is
 * the system clock until SetProgramClock installs another. Waits end up in WaitInRealTime unless a
 * test handler answers for that waiter, and they return true when the time ran out and false when
 * something ended them early.
 */
#include "core/foundation/Clock.h"

#include <algorithm>
#include <thread>
#include <time.h>

#include "core/foundation/StopFlag.h"

namespace {

class CSystemClock final : public IClock {
public:
    std::time_t Now() const override { return std::time(nullptr); }
    std::uint64_t MonotonicMs() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    }
};

// Not owned: an installed clock must outlive its use, and null brings the system clock back.
std::atomic<IClock*> g_programClock{nullptr};

// Waits that end on a token or a condition look at them this often.
constexpr std::chrono::milliseconds kSlice{20};

} // namespace

bool SWaitEnd::Reached() const {
    return (bProgramStop && IsStopping()) || stop.stop_requested() || (done && done());
}

bool WaitInRealTime(std::chrono::milliseconds time, const SWaitEnd& end) {
    if (end.Reached())
        return false;
    if (time.count() <= 0)
        return true;
    // With no token and no condition to watch, one uninterrupted wait is enough.
    if (!end.stop.stop_possible() && !end.done) {
        if (!end.bProgramStop) {
            std::this_thread::sleep_for(time);
            return true;
        }
        return !WaitForStop(time);
    }
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        // Rounded up, so a remaining 0.4 ms counts as 1 ms and the wait does not end too soon.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        const auto slice = std::min(left, kSlice);
        if (end.bProgramStop)
            WaitForStop(slice);
        else
            std::this_thread::sleep_for(slice);
        if (end.Reached())
            return false;
    }
}

bool IClock::Wait(EWaiter, std::chrono::milliseconds time, const SWaitEnd& end) const {
    return WaitInRealTime(time, end);
}

void CTestWaits::SetHandler(EWaiter who, Handler handler) {
    std::lock_guard lock(m_lock);
    m_handlers[static_cast<int>(who)] = std::move(handler);
}

bool CTestWaits::Wait(EWaiter who, std::chrono::milliseconds time, const SWaitEnd& end) const {
    Handler handler;
    {
        std::lock_guard lock(m_lock);
        // Copied so that the handler runs unlocked and may itself call SetHandler or Wait.
        handler = m_handlers[static_cast<int>(who)];
    }
    if (!handler)
        return m_outer.Wait(who, time, end);
    return handler(static_cast<int>(time.count())) && !end.Reached();
}

IClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}

IClock& ProgramClock() {
    IClock* clock = g_programClock.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock();
}

void SetProgramClock(IClock* clock) { g_programClock.store(clock, std::memory_order_release); }
