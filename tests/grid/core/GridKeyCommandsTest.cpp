/*
 * Runs a table of key codes and modifier masks through GridKeyCommand and compares each result
 * with the expected command. The function gets nothing but these two values, so the table needs no
 * grid, window or selection.
 */
#include <gtest/gtest.h>

#include "grid/GridKeyCommands.h"

namespace {

// The modifiers decide as much as the key: Ctrl alone keeps '+' from expanding, '*' works only
// on the keypad, Shift turns Tab around and Ctrl+Tab leaves the grid.
TEST(GridKeyCommands, KeysWithTheirModifiers) {
    // Neighbouring rows differ in one modifier to mark where a rule ends. Ctrl with '+' gives no
    // command, with or without the keypad bit, but adding Shift or Alt to Ctrl expands again,
    // while '-' collapses even with Ctrl. The last two rows show that an unassigned key yields
    // GRIDCMD_NONE.
    const struct {
        int key;
        unsigned mods;
        EGridCommand command;
    } cases[] = {
        {VK_RETURN, KEYMOD_NONE, GRIDCMD_OPEN_CELL},
        {VK_RETURN, KEYMOD_KEYPAD, GRIDCMD_OPEN_CELL},
        {VK_UP, KEYMOD_NONE, GRIDCMD_ROW_UP},
        {VK_DOWN, KEYMOD_CTRL, GRIDCMD_ROW_DOWN},
        {VK_NEXT, KEYMOD_NONE, GRIDCMD_LIST_MOVE},
        {VK_HOME, KEYMOD_SHIFT, GRIDCMD_LIST_MOVE},
        {VK_LEFT, KEYMOD_NONE, GRIDCMD_FOCUS_LEFT},
        {VK_RIGHT, KEYMOD_SHIFT, GRIDCMD_FOCUS_RIGHT},
        {VK_TAB, KEYMOD_NONE, GRIDCMD_NEXT_CELL},
        {VK_TAB, KEYMOD_SHIFT, GRIDCMD_PREVIOUS_CELL},
        {VK_TAB, KEYMOD_CTRL, GRIDCMD_CYCLE_FOCUS},
        {VK_TAB, KEYMOD_CTRL | KEYMOD_SHIFT, GRIDCMD_PREVIOUS_CELL},
        {VK_KEY_C, KEYMOD_CTRL, GRIDCMD_COPY_ROW},
        {VK_KEY_C, KEYMOD_NONE, GRIDCMD_NONE},
        {VK_KEY_V, KEYMOD_CTRL, GRIDCMD_NONE},
        {VK_SPACE, KEYMOD_NONE, GRIDCMD_TOGGLE_CHECK},
        {VK_MULTIPLY, KEYMOD_KEYPAD, GRIDCMD_EXPAND_ALL},
        {VK_MULTIPLY, KEYMOD_SHIFT, GRIDCMD_NONE},
        {VK_ADD, KEYMOD_NONE, GRIDCMD_EXPAND},
        {VK_ADD, KEYMOD_KEYPAD, GRIDCMD_EXPAND},
        {VK_ADD, KEYMOD_CTRL, GRIDCMD_NONE},
        {VK_ADD, KEYMOD_CTRL | KEYMOD_KEYPAD, GRIDCMD_NONE},
        {VK_ADD, KEYMOD_CTRL | KEYMOD_SHIFT, GRIDCMD_EXPAND},
        {VK_ADD, KEYMOD_CTRL | KEYMOD_ALT, GRIDCMD_EXPAND},
        {VK_SUBTRACT, KEYMOD_CTRL, GRIDCMD_COLLAPSE},
        {VK_INSERT, KEYMOD_NONE, GRIDCMD_INSERT},
        {VK_DELETE, KEYMOD_NONE, GRIDCMD_DELETE},
        {VK_F5, KEYMOD_NONE, GRIDCMD_REFRESH},
        {VK_F9, KEYMOD_NONE, GRIDCMD_REBUILD},
        {VK_F10, KEYMOD_NONE, GRIDCMD_F10},
        {VK_F11, KEYMOD_NONE, GRIDCMD_STATUS_SMS},
        {0, KEYMOD_NONE, GRIDCMD_NONE},
        {'A', KEYMOD_NONE, GRIDCMD_NONE},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch. std::hex stays in force on the
    // stream, so the modifiers are printed in hexadecimal as well.
    for (const auto& c : cases)
        EXPECT_EQ(GridKeyCommand(c.key, c.mods), c.command) << "key 0x" << std::hex << c.key << " mods " << c.mods;
}

} // namespace
