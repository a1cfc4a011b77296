#pragma once
// The program's own window messages: numbers 0x9001..0x902D passed between the windows of the
// UI thread (as custom events, see widgets/qt/ProgramMessage.h). Only the numbers listed here are
// messages; parameters are 32-bit values whose meaning is given per message.

#include <cstdint>

enum : std::uint32_t {
    // wParam: colour slot (21 series, 22 limit lines, 23 grid lines, 24 background; 0 after a
    // change of the line width), lParam: the colour as COLORREF (bit 30 marks a web colour).
    UM_COLOR_CHOSEN = 0x9001,
    // (0, 0): the colour chooser closed; the owner deletes it. May arrive more than once.
    UM_CLOSE_COLOR_CHOOSER = 0x9002,
    // (0, lParam): 0 toggle the line chart, -1 recreate it, -2 restyle it.
    UM_TOGGLE_LINE_CHART = 0x9016,
    // (0, 0): the grid's selection or focus cell moved.
    UM_SELECTION_CHANGED = 0x9017,
    // (0, 0): the class chart and the 3-D chart follow the selection.
    UM_REFRESH_CLASS_CHART = 0x901A,
    UM_REFRESH_3D_CHART = 0x901C,
    // (0, lParam): 0 focus the next window of the cycle, 3 focus the view.
    UM_CYCLE_FOCUS = 0x901F,

    // Messages the grid handles (see grid/GridMessages.h for their parameters).
    UM_LINE_CHART_ACTION = 0x9003,
    UM_RESET_VALUES = 0x9004,
    UM_SELECT_ROW_BY_SHORTID = 0x900E,
    UM_SELECT_ROW_BY_ITEM = 0x900F,
    UM_SELECT_ROW_BY_HWND = 0x9010,
    UM_SELECT_ROW_BY_COLOR = 0x9011,
    UM_CHILD_DESTROY = 0x9012,
    UM_CLOSE_CHILD_WINDOWS = 0x9013,
    UM_LOAD_DASHBOARD = 0x9014,
    UM_SAVE_DASHBOARD = 0x9015,
    UM_TOGGLE_CLASS_CHART = 0x9019,
    UM_TOGGLE_3D_CHART = 0x901B,
    UM_LOG_ERROR = 0x9024,
    UM_SAVE_CHART_POSITIONS = 0x9025,
    UM_SAVE_DAY_FILES = 0x9026,
    UM_OPEN_SETTINGS = 0x9028,
    UM_MINIMIZE_RESTORE = 0x902B,
    UM_REINIT = 0x902C,
    UM_USE_SELECTED_ROWS = 0x902D,
};
