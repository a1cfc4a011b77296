#pragma once
// The window manager's close of a window on an X display, as a title bar's close box sends it.

#include <string>

namespace tlntest {

// Sends WM_DELETE_WINDOW to the window (its id as xwininfo prints it, "0x...").
void CloseAsWindowManager(const std::string& display, const std::string& window);

} // namespace tlntest
