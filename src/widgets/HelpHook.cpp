/*
 * Routes help requests through one process-wide replaceable function and falls back to MyWinHelp
 * while that function is empty.
 */
#include "widgets/HelpHook.h"

#include <utility>

#include "core/help/WinHelp.h"

namespace {
GridHelpFn& Hook() {
    static GridHelpFn fn;
    return fn;
}
} // namespace

void SetGridHelpHook(GridHelpFn fn) {
    Hook() = std::move(fn);
}

int GridWinHelp(int code, int command, int extra) {
    const GridHelpFn& fn = Hook();
    return fn ? fn(code, command, extra) : MyWinHelp(code, command, extra);
}
