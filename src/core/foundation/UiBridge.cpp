#include "core/foundation/UiBridge.h"

#include <atomic>

namespace {
std::atomic<IUiBridge*> g_bridge{nullptr};
}

void SetUiBridge(IUiBridge* bridge) { g_bridge.store(bridge, std::memory_order_release); }

IUiBridge* GetUiBridge() { return g_bridge.load(std::memory_order_acquire); }

void PostToUi(std::function<void()> fn) {
    if (!fn)
        return;
    if (IUiBridge* bridge = GetUiBridge())
        bridge->Post(std::move(fn));
    else
        fn();
}
