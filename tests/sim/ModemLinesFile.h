#pragma once
// The modem lines of a simulated serial port, kept in a small file that two processes map: the
// program under test sets DTR and RTS and reads CTS, DSR, DCD and RI through the preload library
// of tests/sim/preload (a pseudo-terminal has no modem lines of its own); the simulator in the
// test process says what the device side gives and reads back what the program set.
//
// Each input line is the device's switch for it, and, when the line is fed by an output of the
// host (an adapter looping RTS back to CTS, or a contact that puts DTR on RI), that output as
// well. Whoever changes something recomputes the inputs under the file's lock and counts the
// changes of each input line, as a serial driver counts them for TIOCGICOUNT.
//
// Header only, no library beyond the C++ runtime's atomics: the preload library includes it too.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <sys/ioctl.h>

struct SModemLinesFile {
    static constexpr std::uint32_t kMagic = 0x314E4C4D; // "MLN1"
    static constexpr std::uint32_t kOutputs = TIOCM_DTR | TIOCM_RTS;
    // The input lines in the order of feeds[] and counts[].
    static constexpr std::uint32_t kInputs[4] = {TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RI};

    std::uint32_t magic;
    std::atomic<std::uint32_t> lock; // 0 free, 1 held (spun on: every holder is brief)
    std::uint32_t host;              // TIOCM_DTR | TIOCM_RTS as the program set them
    std::uint32_t device;            // the device's switches of TIOCM_CTS, _DSR, _CD, _RI
    std::uint32_t feeds[4];          // per input: the output it also needs (TIOCM_DTR, TIOCM_RTS, 0)
    std::uint32_t inputs;            // the input lines the program reads
    std::uint32_t counts[4];         // changes of each input since the file was made
    std::uint32_t hostChanges;       // changes of DTR or RTS
    std::int64_t hostChangedMs;      // CLOCK_MONOTONIC milliseconds of the last one
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the lock is shared between processes");

inline void LockModemLines(SModemLinesFile& f) {
    std::uint32_t expected = 0;
    while (!f.lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        const timespec nap{0, 20000};
        nanosleep(&nap, nullptr);
    }
}

inline void UnlockModemLines(SModemLinesFile& f) {
    f.lock.store(0, std::memory_order_release);
}

// Recomputes the inputs after a change of host or device lines and counts the changed ones
// (under the lock).
inline void SettleModemLines(SModemLinesFile& f) {
    std::uint32_t inputs = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t bit = SModemLinesFile::kInputs[i];
        if ((f.device & bit) != 0 && (f.feeds[i] == 0 || (f.host & f.feeds[i]) != 0))
            inputs |= bit;
    }
    for (int i = 0; i < 4; ++i)
        if (((inputs ^ f.inputs) & SModemLinesFile::kInputs[i]) != 0)
            ++f.counts[i];
    f.inputs = inputs;
}

inline std::int64_t ModemLinesNowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
