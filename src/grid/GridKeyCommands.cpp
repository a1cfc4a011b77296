#include "grid/GridKeyCommands.h"

namespace {

// One row per key and modifier combination. A row matches when the key is its key, every
// modifier in nNeeded is held and none in nRefused; the first matching row wins. A key without a
// row does nothing.
struct SKeyRow {
    int nKey;
    unsigned nNeeded;
    unsigned nRefused;
    EGridCommand nCommand;
};

constexpr SKeyRow kKeyTable[] = {
    {VK_RETURN, 0, 0, GRIDCMD_OPEN_CELL},
    {VK_LEFT, 0, 0, GRIDCMD_FOCUS_LEFT},
    {VK_RIGHT, 0, 0, GRIDCMD_FOCUS_RIGHT},
    {VK_UP, 0, 0, GRIDCMD_ROW_UP},
    {VK_DOWN, 0, 0, GRIDCMD_ROW_DOWN},
    {VK_PRIOR, 0, 0, GRIDCMD_LIST_MOVE},
    {VK_NEXT, 0, 0, GRIDCMD_LIST_MOVE},
    {VK_HOME, 0, 0, GRIDCMD_LIST_MOVE},
    {VK_END, 0, 0, GRIDCMD_LIST_MOVE},
    {VK_KEY_C, KEYMOD_CTRL, 0, GRIDCMD_COPY_ROW},
    {VK_KEY_V, KEYMOD_CTRL, 0, GRIDCMD_NONE}, // pasting is swallowed
    {VK_TAB, KEYMOD_CTRL, KEYMOD_SHIFT, GRIDCMD_CYCLE_FOCUS},
    {VK_TAB, KEYMOD_SHIFT, 0, GRIDCMD_PREVIOUS_CELL},
    {VK_TAB, 0, 0, GRIDCMD_NEXT_CELL},
    {VK_SPACE, 0, 0, GRIDCMD_TOGGLE_CHECK},
    {VK_INSERT, 0, 0, GRIDCMD_INSERT},
    {VK_DELETE, 0, 0, GRIDCMD_DELETE},
    {VK_MULTIPLY, KEYMOD_KEYPAD, 0, GRIDCMD_EXPAND_ALL},
    {VK_ADD, KEYMOD_CTRL, KEYMOD_SHIFT | KEYMOD_ALT, GRIDCMD_NONE}, // Ctrl alone keeps '+' from expanding
    {VK_ADD, 0, 0, GRIDCMD_EXPAND},
    {VK_SUBTRACT, 0, 0, GRIDCMD_COLLAPSE},
    {VK_F5, 0, 0, GRIDCMD_REFRESH},
    {VK_F9, 0, 0, GRIDCMD_REBUILD},
    {VK_F10, 0, 0, GRIDCMD_F10},
    {VK_F11, 0, 0, GRIDCMD_STATUS_SMS},
};

} // namespace

EGridCommand GridKeyCommand(int key, unsigned modifiers) {
    for (const SKeyRow& row : kKeyTable)
        if (row.nKey == key && (modifiers & row.nNeeded) == row.nNeeded && (modifiers & row.nRefused) == 0)
            return row.nCommand;
    return GRIDCMD_NONE;
}

EGridCommand TreeBuiltCommand(int viewType) {
    return viewType == 0 ? GRIDCMD_REFRESH : GRIDCMD_NONE;
}
