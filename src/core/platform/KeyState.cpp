/*
 * Keeps one replaceable callback under a lock and calls a copy of it after unlocking, so the
 * callback never runs inside the lock.
 */
#include "core/platform/KeyState.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_lock;
std::function<bool()> g_source;
} // namespace

bool IsShiftKeyHeld() {
    std::function<bool()> source;
    {
        std::lock_guard lock(g_lock);
        source = g_source;
    }
    return source && source();
}

void SetShiftKeySource(std::function<bool()> source) {
    std::lock_guard lock(g_lock);
    g_source = std::move(source);
}
