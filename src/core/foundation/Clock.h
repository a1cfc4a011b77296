#pragma once
// The program's one clock: the wall time (stores' slots, hours and day changes, log entries, the
// shown day) and a monotonic millisecond count (refresh spacing, help repeat rule, time-outs).
// Everything reads ProgramClock(); tests put a CManualClock in its place with SetProgramClock.

#include <atomic>
#include <cstdint>
#include <ctime>

class IClock {
public:
    virtual ~IClock() = default;
    // Seconds since the epoch (UTC); local dates come from localtime_r of this value.
    virtual std::time_t Now() const = 0;
    // Milliseconds of a steady count that never goes back (the system's uptime for the real
    // clock); only differences mean anything.
    virtual std::uint64_t MonotonicMs() const = 0;
    // Wall seconds that pass per second of the monotonic count: 1 but on the test clock, whose
    // wall time runs faster. A wall step beyond that is a clock change or a resume.
    virtual std::uint32_t WallRate() const { return 1; }
};

// The computer's clock.
IClock& SystemClock();

// The clock the program reads: the computer's unless a test installed another.
IClock& ProgramClock();
// Installs a clock for the whole program (null restores the computer's). The clock must outlive
// its use; tests install theirs before they start threads and restore it at the end.
void SetProgramClock(IClock* clock);

// A clock that shows the time it was set to; tests set and advance it. Advancing moves both the
// wall time and the monotonic count.
class CManualClock final : public IClock {
public:
    explicit CManualClock(std::time_t t = 0, std::uint64_t ms = 1000000) : m_t(t), m_ms(ms) {}
    std::time_t Now() const override { return m_t.load(std::memory_order_relaxed); }
    std::uint64_t MonotonicMs() const override { return m_ms.load(std::memory_order_relaxed); }
    // Sets the wall time only (a clock change: the monotonic count is not affected).
    void Set(std::time_t t) { m_t.store(t, std::memory_order_relaxed); }
    void SetMonotonicMs(std::uint64_t ms) { m_ms.store(ms, std::memory_order_relaxed); }
    void Advance(std::time_t seconds) {
        m_t.fetch_add(seconds, std::memory_order_relaxed);
        m_ms.fetch_add(static_cast<std::uint64_t>(seconds) * 1000u, std::memory_order_relaxed);
    }
    // Moves the monotonic count by ms and the wall time by the whole seconds that passed.
    void AdvanceMs(std::uint64_t ms) {
        const std::uint64_t before = m_ms.fetch_add(ms, std::memory_order_relaxed);
        m_t.fetch_add(static_cast<std::time_t>((before + ms) / 1000u - before / 1000u), std::memory_order_relaxed);
    }

private:
    std::atomic<std::time_t> m_t;
    std::atomic<std::uint64_t> m_ms;
};

// Scoped installation for tests: installs the clock, restores the computer's when it ends.
class CProgramClockScope {
public:
    explicit CProgramClockScope(IClock& clock) { SetProgramClock(&clock); }
    ~CProgramClockScope() { SetProgramClock(nullptr); }
    CProgramClockScope(const CProgramClockScope&) = delete;
    CProgramClockScope& operator=(const CProgramClockScope&) = delete;
};
