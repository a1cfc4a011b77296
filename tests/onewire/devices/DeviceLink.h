#pragma once
// A simulated serial adapter with devices on its bus, for the device routines: the routines run
// on the port COM and talk to the device selected with Select().

#include <gtest/gtest.h>

#include <utility>

#include "core/foundation/GlobalState.h"
#include "onewire/OwNet.h"
#include "onewire/OwSimLink.h"

namespace owtest {

// Starts from a clean program state before the link sets its timing codes.
struct SCleanState {
    SCleanState() { ResetGlobalState(); }
};

struct SDeviceLink : SCleanState, SLink {
    // The chip answers from a thread of the test: give it time on a loaded machine.
    SDeviceLink() { g_PortTimings.nReadFloorMs = 3000; }

    template <class T, class... A> T* Attach(A&&... args) {
        T* d = bus.Add<T>(std::forward<A>(args)...);
        Select(d->Rom());
        return d;
    }
    void Select(SimRom rom) { owSerialNum(COM, rom.data(), 0); }

    // Changes or reads a device's state while the chip's thread is idle. Taking the bus lock on
    // both sides orders the change against the slots before and after it.
    template <class F> void Quiet(F&& change) {
        bus.Roms();
        change();
        bus.Roms();
    }
};

} // namespace owtest
