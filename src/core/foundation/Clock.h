#pragma once
// The program's one clock: the wall time (stores' slots, hours and day changes, log entries, the
// shown day), a monotonic millisecond count (refresh spacing, help repeat rule, time-outs) and
// the waits of the device code. Everything reads and waits through ProgramClock(); tests put a
// CManualClock in its place with SetProgramClock and decide how the waits pass.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <stop_token>
#include <type_traits>

// Who waits. The real clock treats every wait alike; a test clock takes the waits of the part it
// drives and lets the others pass in real time.
enum class EWaiter : std::uint8_t {
    Port,           // the port layer, the protocol waits and the device threads over ports
    OneWire,        // the 1-Wire adapter threads, their enumeration and read cycle
    Modem,          // the GSM modem's commands and its serial layer
    ModemKeepAlive, // the pace of the modem's keep-alive loop
    Weather,        // the USB weather station
};

// What ends a wait before its time has passed.
struct SWaitEnd {
    bool bProgramStop = true;    // the program's stop flag (false: a settle time that runs whole)
    std::stop_token stop;        // a stop request of the waiting code's owner
    std::function<bool()> done;  // a condition, checked every few milliseconds
    // Does anything end the wait now?
    bool Reached() const;
};

// Waits in real time: up to time, less when end is reached. true when the whole time passed.
bool WaitInRealTime(std::chrono::milliseconds time, const SWaitEnd& end);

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
    // Lets time pass for who, or less when end is reached first: true when the whole time passed
    // (at once for a time of 0 or less), false when the wait ended early. The computer's clock
    // waits in real time.
    virtual bool Wait(EWaiter who, std::chrono::milliseconds time, const SWaitEnd& end = {}) const;
};

// The computer's clock.
IClock& SystemClock();

// The clock the program reads: the computer's unless a test installed another.
IClock& ProgramClock();
// Installs a clock for the whole program (null restores the computer's). The clock must outlive
// its use; tests install theirs before they start threads and restore it at the end.
void SetProgramClock(IClock* clock);

// The waits of a test clock: a waiter with a handler has its waits taken by it (the handler
// decides how the time passes, usually by moving the clock on, and returns false to end the wait
// early); the other waits go to the clock that was the program's when this one was made, in the
// end to the real wait. Set the handlers before the threads that wait start.
class CTestWaits : public IClock {
public:
    using Handler = std::function<bool(int ms)>;
    CTestWaits() : m_outer(ProgramClock()) {}
    // Takes the waits of who (a handler without a result goes on after every wait); null gives
    // them back.
    template <class F> void Take(EWaiter who, F handler) {
        if constexpr (std::is_same_v<F, std::nullptr_t>)
            SetHandler(who, nullptr);
        else if constexpr (std::is_void_v<std::invoke_result_t<F&, int>>)
            SetHandler(who, [h = std::move(handler)](int ms) mutable { return h(ms), true; });
        else
            SetHandler(who, Handler(std::move(handler)));
    }
    bool Wait(EWaiter who, std::chrono::milliseconds time, const SWaitEnd& end = {}) const override;

protected:
    const IClock& Outer() const { return m_outer; }

private:
    static constexpr int kWaiters = 5;
    void SetHandler(EWaiter who, Handler handler);
    const IClock& m_outer;
    mutable std::mutex m_lock;
    Handler m_handlers[kWaiters];
};

// A clock that shows the time of the clock that was the program's when it was made and takes the
// waits a test hands to its handlers.
class CWaitsClock final : public CTestWaits {
public:
    std::time_t Now() const override { return Outer().Now(); }
    std::uint64_t MonotonicMs() const override { return Outer().MonotonicMs(); }
    std::uint32_t WallRate() const override { return Outer().WallRate(); }
};

// A clock that shows the time it was set to; tests set and advance it. Advancing moves both the
// wall time and the monotonic count. Waits without a handler pass in real time while the clock
// stands still.
class CManualClock final : public CTestWaits {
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

// Scoped installation for tests: installs the clock, restores the one it replaced when it ends.
class CProgramClockScope {
public:
    explicit CProgramClockScope(IClock& clock) : m_previous(&ProgramClock()) { SetProgramClock(&clock); }
    ~CProgramClockScope() { SetProgramClock(m_previous == &SystemClock() ? nullptr : m_previous); }
    CProgramClockScope(const CProgramClockScope&) = delete;
    CProgramClockScope& operator=(const CProgramClockScope&) = delete;

private:
    IClock* m_previous;
};
