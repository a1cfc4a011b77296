#pragma once
// The host of a board thread under test: a manual clock stands for the program clock while the
// host lives, the thread's pauses are recorded and move that clock (its millisecond tick) instead
// of sleeping, device events are recorded, and a callback sees every pause so a test can change
// records between sweeps or set the stop flag. The thread procedure runs on the test's own thread.

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "meters/UsbIoBoards.h"

struct SEvent {
    int code, state, extra;
    bool operator==(const SEvent&) const = default;
};

class CBoardTestHost {
public:
    CBoardTestHost() {
        ResetGlobalState();
        clock.Take(EWaiter::Port, [this](int ms) {
            pauses.push_back(ms);
            if (advance)
                clock.AdvanceMs(static_cast<std::uint64_t>(ms));
            if (onPause)
                onPause(ms);
        });
        host.report = [this](int code, int state, int extra) { events.push_back({code, state, extra}); };
    }
    void Stop() { gTVS.bStop.store(1); }
    // The thread's millisecond tick now, and a new start for it.
    std::uint32_t Tick() const { return static_cast<std::uint32_t>(clock.MonotonicMs()); }
    void SetTick(std::uint32_t ms) { clock.SetMonotonicMs(ms); }

    CManualClock clock{std::time(nullptr), 1000};
    CProgramClockScope clockScope{clock};
    SBoardHost host;
    bool advance = true; // false: the clock stands still
    std::vector<int> pauses;
    std::vector<SEvent> events;
    std::function<void(int ms)> onPause;
};
