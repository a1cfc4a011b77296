#pragma once
// The way worker threads hand work to the user-interface thread. Widgets may be touched only
// on that thread; the UI installs a bridge that queues each call into its event loop. Without
// an installed bridge (tests, tools, before the UI exists) the call runs at once on the calling
// thread.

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
