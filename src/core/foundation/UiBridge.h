#pragma once
// The way worker threads hand work to the user-interface thread. Widgets may be touched only
// on that thread; the UI installs a bridge that queues each call into its event loop. Without
// an installed bridge (tests, tools, before the UI exists) the call runs at once on the calling
// thread.

#include <cstdint>
#include <functional>

class IUiBridge {
public:
    virtual ~IUiBridge() = default;
    // Queues fn to run on the UI thread; returns at once.
    virtual void Post(std::function<void()> fn) = 0;
    // Serves the UI thread's pending events for at most maxMs milliseconds and returns true,
    // when called on the UI thread; returns false at once on any other thread.
    virtual bool ServeEvents(int maxMs) {
        (void)maxMs;
        return false;
    }
};

// Installs the bridge (null removes it). The bridge must outlive every PostToUi call.
void SetUiBridge(IUiBridge* bridge);
IUiBridge* GetUiBridge();

// Runs fn on the UI thread through the installed bridge, or at once without one.
void PostToUi(std::function<void()> fn);

// Program windows a worker thread may address (a worker never holds a widget pointer).
enum class EUiReceiver {
    MainFrame, // the main window (UM_LOG_ERROR from the remote command threads)
    MainGrid,  // the live grid (the F11 key command of the modem reader)
};

// What the UI installs to hand a program message to the window that is the receiver at the
// moment of delivery. Called on the UI thread only.
class IUiMessageRouter {
public:
    virtual ~IUiMessageRouter() = default;
    virtual void Deliver(EUiReceiver receiver, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) = 0;
};

// Installs the router (null removes it); set and removed on the UI thread.
void SetUiMessageRouter(IUiMessageRouter* router);
IUiMessageRouter* GetUiMessageRouter();

// Any thread: queues the message through PostToUi. The receiver is looked up when the message
// is delivered; without a router then, or when the receiver window is gone, it is dropped.
void PostUiMessage(EUiReceiver receiver, std::uint32_t message, std::int32_t wParam, std::int32_t lParam);
