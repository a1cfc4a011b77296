// Kept out of the unity build: Xlib's macros (IsViewable, Status, ...) would clash with the tests.

#include "WindowManagerClose.h"

#include <X11/Xlib.h>

namespace tlntest {

void CloseAsWindowManager(const std::string& display, const std::string& window) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(window, nullptr, 16);
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(x);
}

} // namespace tlntest
