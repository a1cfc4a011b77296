/*
 * Answers whether SHIFT or CTRL is down: the thread that installed the query asks it and notes the
 * answer in an atomic word, and other threads read that word.
 */
#include "core/system/KeyState.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

std::mutex g_lock;
std::function<bool(int)> g_query;
std::thread::id g_uiThread;
// The keys as the UI thread last saw them: bit 0 SHIFT, bit 1 CTRL.
std::atomic<unsigned> g_seen{0};

unsigned Bit(int vk) {
    return vk == MODKEY_SHIFT ? 1u : vk == MODKEY_CONTROL ? 2u : 0u;
}

// The query when this is the UI thread, else empty.
std::function<bool(int)> QueryOnThisThread() {
    std::lock_guard lock(g_lock);
    // Hands out a copy, so the query runs after the lock is released and may itself call into
    // these functions.
    return g_query && g_uiThread == std::this_thread::get_id() ? g_query : std::function<bool(int)>();
}

void Note(int vk, bool down) {
    if (down)
        g_seen.fetch_or(Bit(vk));
    else
        g_seen.fetch_and(~Bit(vk));
}

} // namespace

void SetModifierKeyQuery(std::function<bool(int vk)> query) {
    {
        std::lock_guard lock(g_lock);
        g_query = std::move(query);
        g_uiThread = g_query ? std::this_thread::get_id() : std::thread::id();
        g_seen.store(0);
    }
    // Called after the block above, since it takes the same non-recursive mutex; an empty query
    // leaves every key up.
    RefreshModifierKeys();
}

bool IsModifierKeyDown(int vk) {
    const std::function<bool(int)> query = QueryOnThisThread();
    if (!query)
        return Bit(vk) != 0 && (g_seen.load() & Bit(vk)) != 0;
    const bool down = query(vk);
    Note(vk, down);
    return down;
}

void RefreshModifierKeys() {
    const std::function<bool(int)> query = QueryOnThisThread();
    if (!query)
        return;
    for (const int vk : {MODKEY_SHIFT, MODKEY_CONTROL})
        Note(vk, query(vk));
}
