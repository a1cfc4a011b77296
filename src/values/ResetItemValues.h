#pragma once
// Resets of the running statistics of grid rows: minimum and maximum with their times (through
// the statistics lookup, so each row is reset where its formatter keeps them), the counters the
// rows show, a counter set to a wanted reading, and at program exit the counter readings saved
// into the rows' settings keys.
//
// The counter steps that depend on a device family live with that family: each category may
// register a handler that the reset calls for its rows.

#include <functional>
#include <string>

class CTabulorixTree;
class CTreeItem;
struct SNodeInfo;

// What a reset addresses.
enum : int {
    RESET_BY_ROW = -2,   // category argument: address by list row
    RESET_ALL_ROWS = -9, // row argument: every row
    RESET_AT_EXIT = -6,  // row argument: every row, at program exit
    RESET_MIN_MAX = -1,  // what: minimum and maximum
    RESET_MIN = 17,      // what: minimum only
    RESET_MAX = 19,      // what: maximum only
    RESET_COUNTERS = 5,  // what: counters
};

// One counter step handed to a category's handler.
enum class ECounterStep {
    SetValue, // what 5 before anything else (a wanted reading; not at exit): true ends the row's steps
    Exit,     // a counter row at exit: true when the handler saved the reading itself
    Reset,    // a counter row's reset (value 0, or the negated wanted reading)
};
struct SCounterReset {
    CTabulorixTree& grid;
    CTreeItem* root;
    CTreeItem* row;
    SNodeInfo* record;
    int category;
    int type;
    int variant;
    int channel;
    double value;
    std::string* valueText; // the text the row's value cell is to show; set it to produce one
};
// Returns whether it handled the step.
using CounterResetFn = std::function<bool(ECounterStep step, SCounterReset& reset)>;
// Installs (or with an empty function removes) the handler of a category.
void RegisterCounterReset(int category, CounterResetFn fn);

// Always 0.
int ResetItemValues(CTabulorixTree& grid, int category, int row, int what, double value);
