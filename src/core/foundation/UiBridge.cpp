/*
 * Two atomic pointers link worker threads to the UI: the bridge carries a call to the UI thread,
 * and the router, looked up inside that call, passes a message to its window.
 */
#include "core/foundation/UiBridge.h"

#include <atomic>

namespace {
std::atomic<IUiBridge*> g_bridge{nullptr};
}

void SetUiBridge(IUiBridge* bridge) {
    g_bridge.store(bridge, std::memory_order_release);
}

IUiBridge* GetUiBridge() {
    return g_bridge.load(std::memory_order_acquire);
}

void PostToUi(std::function<void()> fn) {
    if (!fn)
        return;
    // The pointer is loaded once, so the test and the call use the same bridge even if another
    // thread swaps it in between.
    if (IUiBridge* bridge = GetUiBridge())
        bridge->Post(std::move(fn));
    else
        fn();
}

namespace {
std::atomic<IUiMessageRouter*> g_router{nullptr};
}

void SetUiMessageRouter(IUiMessageRouter* router) {
    g_router.store(router, std::memory_order_release);
}

IUiMessageRouter* GetUiMessageRouter() {
    return g_router.load(std::memory_order_acquire);
}

void PostUiMessage(EUiReceiver receiver, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) {
    PostToUi([receiver, message, wParam, lParam] {
        if (IUiMessageRouter* router = GetUiMessageRouter())
            router->Deliver(receiver, message, wParam, lParam);
    });
}
