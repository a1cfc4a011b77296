#include "core/foundation/Clock.h"

#include <time.h>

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

std::atomic<IClock*> g_programClock{nullptr};

} // namespace

IClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}

IClock& ProgramClock() {
    IClock* clock = g_programClock.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock();
}

void SetProgramClock(IClock* clock) { g_programClock.store(clock, std::memory_order_release); }
