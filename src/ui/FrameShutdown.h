#pragma once
// The frame's release of the 1-Wire adapters at the end: every adapter is asked to stop, the
// busy counters are awaited within one shared budget of steps, and only the node buffers of
// adapters that have come to rest are freed. An adapter still busy when the budget is spent is
// logged and keeps its buffers (its thread may still write into them).

#include <functional>
#include <string>

struct SAdapterInfo;

struct SAdapterRelease {
    int nBudgetSteps = 21;                          // shared by all waits
    std::function<void()> waitStep;                 // waits one step (1 s in the program)
    std::function<void(SAdapterInfo&)> freeBuffers; // frees pNodes and pNodes2 and sets them null
    std::function<void(const std::string&)> log;    // reports an adapter that did not stop
};

// Releases g_USBAdapters and g_TLNAdapters; returns the number of adapters left busy.
int ReleaseAllAdapters(const SAdapterRelease& ops);
