#pragma once
// The keys of the tree grid and the command each one gives. The widget turns a key press into
// a key code and its modifiers, asks GridKeyCommand what to do and runs that command; the table
// here is the one place that says which key does what. The program runs a grid command by
// calling it (IGridCommands), never by pressing its key: a key press depends on the focus and
// on the widget it reaches.
//
// Key codes are the program's own numbers (the Windows virtual-key numbers, as for VK_F5 and
// VK_F9 of the refresh pass and the rebuild).

#include <cstdint>

#include "grid/GridView.h"

enum EGridKey : int {
    VK_TAB = 0x09,
    VK_RETURN = 0x0D, // Return and the keypad's Enter
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_KEY_C = 0x43,
    VK_KEY_V = 0x56,
    VK_MULTIPLY = 0x6A, // '*'
    VK_ADD = 0x6B,      // '+' of the keypad or of the main keys
    VK_SUBTRACT = 0x6D, // '-' of the keypad or of the main keys
    VK_F10 = 0x79,
};

// Modifier bits of a key press.
enum EKeyModifier : unsigned {
    KEYMOD_NONE = 0,
    KEYMOD_SHIFT = 1u << 0,
    KEYMOD_CTRL = 1u << 1,
    KEYMOD_ALT = 1u << 2,
    KEYMOD_KEYPAD = 1u << 3, // the key is on the numeric keypad
};

enum EGridCommand : int {
    GRIDCMD_NONE,          // the key belongs to the grid and does nothing
    GRIDCMD_LIST_MOVE,     // Page Up/Down, Home, End: the list moves the selection
    GRIDCMD_ROW_UP,        // the charts follow, then the selection moves one row up
    GRIDCMD_ROW_DOWN,      // the charts follow, then the selection moves one row down
    GRIDCMD_OPEN_CELL,     // the focus cell's instrument, colour chooser or editor
    GRIDCMD_FOCUS_LEFT,    // focus cell one visible column left, or up the tree at column 0
    GRIDCMD_FOCUS_RIGHT,   // focus cell one visible column right, or expand at column 0
    GRIDCMD_PREVIOUS_CELL, // FOCUS_LEFT once the key press is done
    GRIDCMD_NEXT_CELL,     // FOCUS_RIGHT once the key press is done
    GRIDCMD_CYCLE_FOCUS,   // the parent window moves the focus to its next pane
    GRIDCMD_COPY_ROW,      // headings and the selected row to the clipboard
    GRIDCMD_TOGGLE_CHECK,  // the check box of the selected row
    GRIDCMD_INSERT,        // the grid's Insert operation
    GRIDCMD_DELETE,        // the grid's Delete operation
    GRIDCMD_EXPAND_ALL,    // the selected row's whole subtree
    GRIDCMD_EXPAND,        // a collapsed row one level, an expanded one its whole subtree
    GRIDCMD_COLLAPSE,      // the selected row
    GRIDCMD_REFRESH,       // the refresh pass
    GRIDCMD_REBUILD,       // the rebuild of the device tree
    GRIDCMD_F10,           // the grid's F10 operation
    GRIDCMD_STATUS_SMS,    // the status SMS
};

// The command of a key with its modifiers (KEYMOD_ bits).
EGridCommand GridKeyCommand(int key, unsigned modifiers);

// The command a grid runs once its tree is built for a view type (nViewType): the live view's
// first refresh pass; the other views' lists get none.
EGridCommand TreeBuiltCommand(int viewType);

// The commands of a grid, called by the program (menus, charts, the build of the tree, a status
// SMS request) as the grid's keys call them. Every call comes on the UI thread.
class IGridCommands {
public:
    virtual ~IGridCommands() = default;
    // Runs a command now.
    virtual void RunCommand(EGridCommand command) = 0;
    // Runs a command once the current event is done, unless a row is being dragged then (as a
    // key pressed meanwhile would wait for the drag's end and be dropped).
    virtual void PostCommand(EGridCommand command) = 0;
};
