#pragma once
// What Return or a double click opens on a cell of the tree grid: the row's instrument window,
// the colour chooser of the series colour, the date editor of a timer limit, the cell editor,
// or nothing. The widget fills the query from the row and runs what these functions choose.

#include <cstdint>

enum ECellOpening : int {
    CELLOPEN_NOT_HANDLED, // Return: the grid does not take the key
    CELLOPEN_NOTHING,     // handled, nothing opens
    CELLOPEN_INSTRUMENT,  // the row's instrument window at the cell
    CELLOPEN_COLOR_CHOOSER,
    CELLOPEN_DATE_EDITOR, // the date and time editor of a timer row's limit
    CELLOPEN_CELL_EDITOR, // the text editor
    CELLOPEN_CELL_CLICK,  // double click: the cell's own editor (combo box or text), as a click on it
};

struct SCellOpenQuery {
    int nColumn = 0;        // grid column (0 = item text)
    int nCategory = -1;     // category of the row's root
    std::int32_t nType = 0; // type code of the row
    int nViewType = 0;
    bool bEditable = false;   // IsCellEditable(row, column - 1)
    bool bCounter = false;    // the row's kind counts (value column opens the instrument)
    bool bHourlyRate = false; // the row's kind is an hourly rate
    int nX10Module = 0;       // Powerline rows: the module index kept in the channel record
    // Double click only.
    bool bOnFocusCell = false;    // the click hit the selected row in the focus column
    bool bCtrl = false;           // Ctrl was held
    int nEditorKind = -1;         // the cell's CItemInfo::CONTROLTYPE, -1 when it has none
    bool bInstrumentsOff = false; // option OPT_FRAME_STYLE: a double click opens no instrument
};

// Return on a data row's focus cell (the caller handles root rows, no focus cell and a grid
// that takes Return itself).
ECellOpening ReturnKeyOpens(const SCellOpenQuery& q);
// A double click on a data cell that was not taken as the toggle of a root or skipped on a row
// with children.
ECellOpening DoubleClickOpens(const SCellOpenQuery& q);

// Timer rows: daily, weekly, monthly and yearly timers.
bool IsTimerKind(std::int32_t type);
// X10 modules whose value is set with a slider (LM12, LW11, SW10, LD11), never by typing.
bool IsSliderX10Module(int module);
