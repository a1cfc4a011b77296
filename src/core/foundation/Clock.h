#pragma once
// The wall clock as an interface, so code that works by the time of day (the measurement
// stores' slots, hours and day changes) can be driven by a test clock.

#include <atomic>
#include <ctime>

class IClock {
public:
    virtual ~IClock() = default;
    // Seconds since the epoch (UTC); local dates come from localtime_r of this value.
    virtual std::time_t Now() const = 0;
};

// The computer's clock.
IClock& SystemClock();

// A clock that shows the time it was set to; tests set and advance it.
class CManualClock final : public IClock {
public:
    explicit CManualClock(std::time_t t = 0) : m_t(t) {}
    std::time_t Now() const override { return m_t.load(std::memory_order_relaxed); }
    void Set(std::time_t t) { m_t.store(t, std::memory_order_relaxed); }
    void Advance(std::time_t seconds) { m_t.fetch_add(seconds, std::memory_order_relaxed); }

private:
    std::atomic<std::time_t> m_t;
};
