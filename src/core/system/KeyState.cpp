#include "core/system/KeyState.h"

#include <mutex>

namespace {
std::mutex g_lock;
std::function<bool(int)> g_query;
} // namespace

void SetModifierKeyQuery(std::function<bool(int vk)> query) {
    std::lock_guard lock(g_lock);
    g_query = std::move(query);
}

bool IsModifierKeyDown(int vk) {
    std::function<bool(int)> query;
    {
        std::lock_guard lock(g_lock);
        query = g_query;
    }
    return query && query(vk);
}
