/*
 * Pairs the stop flag with a condition variable, so waits end early.
 */
#include "core/foundation/StopFlag.h"

#include <condition_variable>
#include <mutex>

#include "core/foundation/GlobalState.h"

namespace {
std::mutex g_stopMutex;
std::condition_variable g_stopCv;
} // namespace

void SetStop() {
    {
        // Without the mutex, the flag could be set between a waiter's test and its sleep, and the
        // notification would be lost.
        std::lock_guard lock(g_stopMutex);
        gTVS.bStop.store(1, std::memory_order_release);
    }
    g_stopCv.notify_all();
}

bool IsStopping() { return gTVS.bStop.load(std::memory_order_acquire) != 0; }

bool WaitForStop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_stopMutex);
    return g_stopCv.wait_for(lock, timeout, [] { return IsStopping(); });
}
