/*
 * Shuts down two arrays of eight adapters in two passes: all get the stop flag first, so they can
 * wind down side by side while the second pass waits for them in turn.
 */
#include "ui/FrameShutdown.h"

#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/log/DebugOut.h"

int ReleaseAllAdapters(const SAdapterRelease& ops) {
    DebugOut("~ReleaseAllAdapters ");
    for (int i = 0; i < 8; ++i) {
        std::atomic_ref<std::uint32_t>(gTVS.g_USBAdapters[i].dwFlags).fetch_or(ADAPTER_STOP_REQUEST);
        std::atomic_ref<std::uint32_t>(gTVS.g_TLNAdapters[i].dwFlags).fetch_or(ADAPTER_STOP_REQUEST);
    }
    int budget = ops.nBudgetSteps;
    auto awaitRest = [&](SAdapterInfo& a) {
        // A stuck adapter can use up the whole budget. Later ones are then checked without
        // waiting, and those already at rest are still released.
        while (a.nBusy.load() > 0 && budget > 0) {
            DebugOut(".");
            --budget;
            if (ops.waitStep)
                ops.waitStep();
        }
        return a.nBusy.load() <= 0;
    };
    int busy = 0;
    auto release = [&](SAdapterInfo& a, const char* kind, int i) {
        if (!awaitRest(a)) {
            ++busy;
            if (ops.log)
                ops.log(FormatText("%s adapter %d did not stop: its buffers are kept", kind, i));
            return;
        }
        if (ops.freeBuffers && (a.pNodes || a.pNodes2))
            ops.freeBuffers(a);
    };
    for (int i = 0; i < 8; ++i) {
        release(gTVS.g_USBAdapters[i], "USB", i);
        DebugOut(" ");
        release(gTVS.g_TLNAdapters[i], "Serial", i);
    }
    return busy;
}
