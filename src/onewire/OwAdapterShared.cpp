#include "onewire/OwAdapterShared.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/foundation/GlobalState.h"

namespace {

std::mutex g_hookLock;
OwPauseHook g_hook;

// Real waits are cut into slices so that a stop request ends them soon.
constexpr int kSliceMs = 20;

} // namespace

void SetOwPauseHook(OwPauseHook hook) {
    std::lock_guard lock(g_hookLock);
    g_hook = std::move(hook);
}

bool OwAdapterStopping(const SAdapterInfo& adapter) {
    return gTVS.bStop.load(std::memory_order_relaxed) != 0 || (OwFlags(adapter) & ADAPTER_STOP_REQUEST) != 0;
}

void OwPause(const SAdapterInfo* adapter, int ms) {
    OwPauseHook hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_hook;
    }
    if (hook) {
        hook(ms);
        return;
    }
    auto stopping = [adapter] {
        return adapter ? OwAdapterStopping(*adapter) : gTVS.bStop.load(std::memory_order_relaxed) != 0;
    };
    for (int left = ms; left > 0 && !stopping(); left -= kSliceMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSliceMs)));
}

void OwWaitIdle(const SAdapterInfo& adapter, int ms) {
    OwPauseHook hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_hook;
    }
    if (hook) {
        hook(ms);
        return;
    }
    for (int left = ms; left > 0 && adapter.nBusy.load() > 0; left -= kSliceMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSliceMs)));
}

SOwClockText OwLocalTime() {
    const std::time_t now = OwNow();
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
}
