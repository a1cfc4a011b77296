/*
 * Stateless helpers for I/O boards: time, pauses, record ages, error reporting and the limits of
 * output values.
 */
#include "meters/UsbIoBoards.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/foundation/Clock.h"
#include "core/help/WinHelp.h"
#include "ports/IrdaPort.h"

std::uint32_t BoardDiff(std::uint32_t a, std::uint32_t b) {
    if (a >= b)
        return a - b;
    const auto signedDiff = static_cast<std::int32_t>(a - b - 1u);
    // Widened first, because the absolute value of INT32_MIN does not fit 32 bits.
    return static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(signedDiff)));
}

void BoardPause(int ms) {
    PortPause(ms, true);
}

std::uint32_t BoardTickMs() {
    // The cut to 32 bits wraps after about 49.7 days.
    return static_cast<std::uint32_t>(ProgramClock().MonotonicMs());
}

void AgeBoardRecords(SNodeInfo* block, int records, int age) {
    // A null block is left alone.
    for (int r = 0; block && r < records; ++r)
        std::atomic_ref<std::int32_t>(block[r].nErrors).store(age, std::memory_order_relaxed);
}

SBoardHost DefaultBoardHost() {
    SBoardHost host;
    host.report = [](int code, int state, int extra) { MyWinHelp(code, state, extra); };
    return host;
}

int ClampAnalogOutput(std::int64_t value) {
    // Clamped before narrowing, so 4294967297 gives 255, not 1.
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, 255));
}

int ClampPwmOutput(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, 1023));
}

bool DigitalOutputOn(std::int64_t value) {
    return value == 1;
}
