#pragma once
// How the grid's window helpers (colour chooser, hyperlink) ask for a help topic. The
// application installs the program's help entry (MyWinHelp: code, command, extra; 1 when
// something was shown); tests install a recorder. Without a hook nothing is shown and the
// result is 0.

#include <functional>

using GridHelpFn = std::function<int(int code, int command, int extra)>;

void SetGridHelpHook(GridHelpFn fn);

// Calls the installed hook; 0 without one.
int GridWinHelp(int code, int command, int extra);
