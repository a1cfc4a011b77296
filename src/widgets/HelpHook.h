#pragma once
// How the grid's window helpers (colour chooser, hyperlink) ask for a help topic: through the
// program's help entry MyWinHelp (core/help/WinHelp.h: code, command, extra; 1 when something was
// shown). Tests put a recorder in its place.

#include <functional>

using GridHelpFn = std::function<int(int code, int command, int extra)>;

// Replaces MyWinHelp for the helpers (null restores it).
void SetGridHelpHook(GridHelpFn fn);

// Calls the installed hook, or MyWinHelp without one.
int GridWinHelp(int code, int command, int extra);
