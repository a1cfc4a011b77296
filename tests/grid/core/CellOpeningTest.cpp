/*
 * Checks what a grid cell opens when Return is pressed on it and when it is double-clicked. Query
 * builds an editable data row of the configuration view, the tests change a few fields of it to
 * form their cases, and ReturnKeyOpens or DoubleClickOpens answers with an ECellOpening. No tree
 * is built; the query alone describes the cell, so a new rule can be covered by adding a table
 * row.
 */
#include <gtest/gtest.h>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "grid/CellOpening.h"
#include "grid/TreeItem.h"

namespace {

// A data row of the configuration view whose cell can be edited.
SCellOpenQuery Query(int column, int category = CAT_INFO, int type = KIND_CPU_LOAD) {
    // View type 3 is the configuration view; cases that leave it set 2 or 4 afterwards. Starting
    // from a cell that can be edited, a case that changes one field shows what that field decides.
    SCellOpenQuery q;
    q.nColumn = column;
    q.nCategory = category;
    q.nType = type;
    q.nViewType = 3;
    q.bEditable = true;
    return q;
}

TEST(CellOpening, ReturnOnTheFocusCell) {
    struct SCase {
        const char* what;
        SCellOpenQuery q;
        ECellOpening opens;
    };
    // Differs from the plain value case only in bCounter, which turns the expected cell editor
    // into the instrument.
    SCellOpenQuery counter = Query(COL_VALUE);
    counter.bCounter = true;
    SCellOpenQuery valueOutsideConfiguration = Query(COL_VALUE);
    valueOutsideConfiguration.nViewType = 2;
    SCellOpenQuery valueNotEditable = Query(COL_VALUE);
    valueNotEditable.bEditable = false;
    // Pairs with valueNotEditable: both cannot be edited, and only the category differs, so it is
    // the offline category that takes the instrument away.
    SCellOpenQuery offlineValue = Query(COL_VALUE, CAT_OFFLINE);
    offlineValue.bEditable = false;
    // The two X10 queries differ only in nX10Module: 7 leads to the instrument, 2 to the cell
    // editor.
    SCellOpenQuery sliderModule = Query(COL_VALUE, CAT_POWERLINE, KIND_X10_MODULE);
    sliderModule.nX10Module = 7;
    SCellOpenQuery switchModule = Query(COL_VALUE, CAT_POWERLINE, KIND_X10_MODULE);
    switchModule.nX10Module = 2;
    SCellOpenQuery barNotEditable = Query(COL_BAR);
    barNotEditable.bEditable = false;
    SCellOpenQuery nameNotEditable = Query(COL_NAME);
    nameNotEditable.bEditable = false;
    // The date editor needs both a timer row and a limit column: a timer's name and another row's
    // limit each get the cell editor. CELLOPEN_NOTHING and CELLOPEN_NOT_HANDLED are separate
    // answers and must not be swapped.
    const SCase cases[] = {
        {"editable value in the configuration view", Query(COL_VALUE), CELLOPEN_CELL_EDITOR},
        {"a counter's value shows its instrument", counter, CELLOPEN_INSTRUMENT},
        {"value outside the configuration view", valueOutsideConfiguration, CELLOPEN_INSTRUMENT},
        {"value that cannot be edited", valueNotEditable, CELLOPEN_INSTRUMENT},
        {"offline row: no instrument, not handled", offlineValue, CELLOPEN_NOT_HANDLED},
        {"X10 module with a slider is set in its instrument", sliderModule, CELLOPEN_INSTRUMENT},
        {"X10 switch module is typed", switchModule, CELLOPEN_CELL_EDITOR},
        {"bar column: colour chooser, editable or not", barNotEditable, CELLOPEN_COLOR_CHOOSER},
        {"cell that cannot be edited", nameNotEditable, CELLOPEN_NOT_HANDLED},
        {"timer's lower limit", Query(COL_LOWER_LIMIT, CAT_KALENDRO, KIND_TIMER_DAILY), CELLOPEN_DATE_EDITOR},
        {"timer's upper limit", Query(COL_UPPER_LIMIT, CAT_KALENDRO, KIND_TIMER_YEARLY), CELLOPEN_DATE_EDITOR},
        {"timer's name", Query(COL_NAME, CAT_KALENDRO, KIND_TIMER_WEEKLY), CELLOPEN_CELL_EDITOR},
        {"other row's limit", Query(COL_LOWER_LIMIT), CELLOPEN_CELL_EDITOR},
        {"item text", Query(COL_CATEGORY), CELLOPEN_NOTHING},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ReturnKeyOpens(c.q), c.opens) << c.what;
}

TEST(CellOpening, DoubleClick) {
    struct SCase {
        const char* what;
        SCellOpenQuery q;
        ECellOpening opens;
    };
    // Takes the query by value, so it can wrap a temporary or a named query without changing the
    // caller's copy.
    auto onFocus = [](SCellOpenQuery q) {
        q.bOnFocusCell = true;
        return q;
    };
    auto withEditor = [](SCellOpenQuery q, int kind) {
        q.nEditorKind = kind;
        return q;
    };
    // The cell can still be edited, yet the answer is nothing: a double click does not fall back
    // to the cell editor when the instrument is off.
    SCellOpenQuery instrumentsOff = onFocus(Query(COL_VALUE));
    instrumentsOff.bInstrumentsOff = true;
    SCellOpenQuery hourlyRate = onFocus(Query(COL_VALUE, CAT_S0, KIND_S0_INPUT));
    hourlyRate.nViewType = 4;
    hourlyRate.bHourlyRate = true;
    SCellOpenQuery valueNotEditable = onFocus(Query(COL_VALUE));
    valueNotEditable.bEditable = false;
    // Without Ctrl the same combo box answers CELLOPEN_CELL_CLICK, even away from the focus cell.
    SCellOpenQuery ctrlOnCombo = onFocus(withEditor(Query(COL_LOWER_ACTION), CItemInfo::COMBOBOX));
    ctrlOnCombo.bCtrl = true;
    SCellOpenQuery unitOfConsumption = withEditor(Query(COL_UNIT), CItemInfo::COMBOBOX);
    unitOfConsumption.nViewType = 4;
    SCellOpenQuery comboNotEditable = withEditor(Query(COL_LOWER_ACTION), CItemInfo::COMBOBOX);
    comboNotEditable.bEditable = false;
    SCellOpenQuery timerNotEditable = onFocus(Query(COL_UPPER_LIMIT, CAT_KALENDRO, KIND_TIMER_DAILY));
    timerNotEditable.bEditable = false;
    // An editable value opens its instrument here, while Return opens the cell editor. Combo boxes
    // and sliders open without bOnFocusCell; a name needs it.
    const SCase cases[] = {
        {"value on the focus cell", onFocus(Query(COL_VALUE)), CELLOPEN_INSTRUMENT},
        {"value that cannot be edited", valueNotEditable, CELLOPEN_INSTRUMENT},
        {"instruments switched off", instrumentsOff, CELLOPEN_NOTHING},
        {"web server port", onFocus(Query(COL_VALUE, CAT_WEBSERVER, KIND_WEB_PORT)), CELLOPEN_CELL_EDITOR},
        {"hourly rate in the consumption view", hourlyRate, CELLOPEN_NOTHING},
        {"bar column", onFocus(Query(COL_BAR)), CELLOPEN_COLOR_CHOOSER},
        {"timer limit", onFocus(Query(COL_LOWER_LIMIT, CAT_KALENDRO, KIND_TIMER_DAILY)), CELLOPEN_DATE_EDITOR},
        {"timer limit that cannot be edited", timerNotEditable, CELLOPEN_NOTHING},
        {"name on the focus cell", onFocus(Query(COL_NAME)), CELLOPEN_CELL_EDITOR},
        {"name away from the focus cell", Query(COL_NAME), CELLOPEN_NOTHING},
        {"combo box opens as a click on it", withEditor(Query(COL_LOWER_ACTION), CItemInfo::COMBOBOX),
         CELLOPEN_CELL_CLICK},
        {"slider opens as a click on it", withEditor(Query(COL_VALUE), CItemInfo::SLIDER), CELLOPEN_CELL_CLICK},
        {"combo box with Ctrl: the text editor", ctrlOnCombo, CELLOPEN_CELL_EDITOR},
        {"consumption view has no unit editor", unitOfConsumption, CELLOPEN_NOTHING},
        {"combo box that cannot be edited", comboNotEditable, CELLOPEN_NOTHING},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(DoubleClickOpens(c.q), c.opens) << c.what;
}

} // namespace
