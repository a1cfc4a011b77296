/*
 * Lets a worker thread have a task run on the UI thread and blocks until it finishes, while a
 * deadline, a cancel or a program stop can still end the wait.
 */
#include "grid/GridUiThread.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <future>
#include <memory>

#include "core/foundation/GlobalState.h"
#include "core/foundation/UiBridge.h"
#include "core/log/DebugOut.h"
#include "grid/TreeLock.h"

namespace {

// The default id matches no running thread, so IsGridUiThread answers false everywhere until an id
// is set.
std::atomic<std::thread::id> g_uiThread{};

} // namespace

void SetGridUiThread(std::thread::id id) {
    g_uiThread = id;
}

bool IsGridUiThread() {
    return g_uiThread.load() == std::this_thread::get_id();
}

bool RunOnGridUiThread(std::function<void()> task, int maxWaitMs, const std::function<bool()>& cancelled) {
    if (IsGridUiThread() || !GetUiBridge()) {
        task();
        return true;
    }
    const bool holdsTreeLock = CTreeLock::IsAnyHeldByThisThread();
    assert(!holdsTreeLock && "a thread that holds a tree lock waits for the UI thread");
    if (holdsTreeLock) {
        DebugOut("RunOnGridUiThread: refused, the calling thread holds a tree lock\n");
        return false;
    }
    // Shared because the posted copy must keep the task alive after this call has given up.
    auto job = std::make_shared<std::packaged_task<void()>>(std::move(task));
    std::future<void> answer = job->get_future();
    PostToUi([job] { (*job)(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    // The end conditions are checked every 50 ms: a maxWaitMs of 120 gives up at about 150 ms.
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if ((maxWaitMs > 0 && std::chrono::steady_clock::now() >= deadline) || (cancelled && cancelled())) {
            DebugOut("RunOnGridUiThread: gave up waiting\n");
            return false;
        }
        if (gTVS.bStop.load()) {
            DebugOut("RunOnGridUiThread: stopped while waiting\n");
            return false;
        }
    }
    // Rethrows here whatever the task threw on the UI thread.
    answer.get();
    return true;
}
