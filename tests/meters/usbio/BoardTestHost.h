#pragma once
// The host of a board thread under test: pauses are recorded and move a millisecond tick
// instead of sleeping, device events are recorded, and a callback sees every pause so a test
// can change records between sweeps or set the stop flag. The thread procedure runs on the
// test's own thread.

#include <cstdint>
#include <functional>
#include <vector>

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
        host.pause = [this](int ms) {
            pauses.push_back(ms);
            if (advance)
                tick += static_cast<std::uint32_t>(ms);
            if (onPause)
                onPause(ms);
        };
        host.tickMs = [this] { return tick; };
        host.report = [this](int code, int state, int extra) { events.push_back({code, state, extra}); };
    }
    void Stop() { gTVS.bStop.store(1); }

    SBoardHost host;
    std::uint32_t tick = 1000;
    bool advance = true; // false: the clock stands still
    std::vector<int> pauses;
    std::vector<SEvent> events;
    std::function<void(int ms)> onPause;
};
