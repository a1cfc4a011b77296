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

    // Messages of the main view and frame.
    // (0, 0): the NMEA receiver page changed the chart limits of the position rows.
    UM_GPS_SETTINGS_CHANGED = 0x9005,
    // (0, 0): save a copy of the foreground window (both numbers do the same).
    UM_SAVE_WINDOW_COPY_A = 0x901D,
    UM_SAVE_WINDOW_COPY = 0x901E,
    // (0, 0): show the previous or the next stored day.
    UM_PREVIOUS_DAY = 0x9020,
    UM_NEXT_DAY = 0x9021,
    // (0, 0): write the shown period into the main window title.
    UM_UPDATE_TITLE = 0x9022,
    // (0, 0): the day selector was changed by the line chart.
    UM_DAY_SELECTED = 0x9027,
    // (icon id, mouse message): the tray icon's callback; outside the 0x9001..0x902D range.
    UM_TRAYICON_NOTIFY = 0x800A,
};

// First and last number of the program's own message range.
constexpr std::uint32_t UM_FIRST = 0x9001;
constexpr std::uint32_t UM_LAST = 0x902D;

// Key-downs sent or posted to a grid as commands, with their Windows key numbers (the grid's
// key actions are looked up by these numbers).
enum class EKeyCommand : std::uint32_t {
    Return = 0x0D,
    Space = 0x20,
    Home = 0x24,
    Right = 0x27,
    Insert = 0x2D,
    Delete = 0x2E,
    Multiply = 0x6A,
    Add = 0x6B,
    Subtract = 0x6D,
    F5 = 0x74,
    F6 = 0x75,
    F7 = 0x76,
    F9 = 0x78,
    F11 = 0x7A,
};
