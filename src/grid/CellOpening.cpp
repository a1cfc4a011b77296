/*
 * Both choosers run a chain of tests over the query and return at the first match, so the order of
 * the tests decides the result. Nothing here touches the grid or keeps state; opening the chosen
 * window is left to the caller.
 */
#include "grid/CellOpening.h"

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "grid/TreeItem.h"

// Works as a range test, so a code placed between the daily and the yearly timer would count as a
// timer too.
bool IsTimerKind(std::int32_t type) {
    return type >= KIND_TIMER_DAILY && type <= KIND_TIMER_YEARLY;
}

bool IsSliderX10Module(int module) {
    return module == 1 || module == 5 || module == 7 || module == 8;
}

namespace {

bool IsTimerLimit(const SCellOpenQuery& q) {
    return IsTimerKind(q.nType) && (q.nColumn == COL_LOWER_LIMIT || q.nColumn == COL_UPPER_LIMIT);
}

} // namespace

ECellOpening ReturnKeyOpens(const SCellOpenQuery& q) {
    // The value column shows the instrument, except where the configuration view edits the value.
    if (q.nColumn == COL_VALUE && q.nCategory != CAT_OFFLINE && (q.bCounter || q.nViewType != 3 || !q.bEditable))
        return CELLOPEN_INSTRUMENT;
    if (q.nColumn == COL_BAR)
        return CELLOPEN_COLOR_CHOOSER;
    // An X10 module with a slider is set in its instrument.
    if (q.nColumn == COL_VALUE && q.nCategory == CAT_POWERLINE && IsSliderX10Module(q.nX10Module))
        return CELLOPEN_INSTRUMENT;
    // The tests above ignore bEditable, so a read-only row still reaches its instrument or the
    // colour chooser.
    if (!q.bEditable)
        return CELLOPEN_NOT_HANDLED;
    if (IsTimerLimit(q))
        return CELLOPEN_DATE_EDITOR;
    return q.nColumn > 0 ? CELLOPEN_CELL_EDITOR : CELLOPEN_NOTHING;
}

ECellOpening DoubleClickOpens(const SCellOpenQuery& q) {
    // The consumption view has no unit editor.
    const int kind = q.nViewType == 4 && q.nColumn == COL_UNIT ? -1 : q.nEditorKind;
    // Column 0, a missing editor and a plain text editor all count as no own editor.
    const bool ownEditor = q.nColumn >= 1 && kind != -1 && kind != CItemInfo::EDIT;
    if ((q.bCtrl || !ownEditor) && q.bOnFocusCell) {
        if (q.nColumn == COL_BAR)
            return CELLOPEN_COLOR_CHOOSER;
        if (q.nColumn == COL_VALUE && q.nType != KIND_WEB_PORT) {
            // An editable value cell shows the instrument too, except for an hourly rate in view
            // 4.
            const bool shows =
                (!q.bEditable && q.nCategory != CAT_OFFLINE) || (q.bEditable && !(q.nViewType == 4 && q.bHourlyRate));
            return shows && !q.bInstrumentsOff ? CELLOPEN_INSTRUMENT : CELLOPEN_NOTHING;
        }
        if (IsTimerLimit(q))
            return q.bEditable ? CELLOPEN_DATE_EDITOR : CELLOPEN_NOTHING;
        return q.bEditable && q.nColumn > 0 ? CELLOPEN_CELL_EDITOR : CELLOPEN_NOTHING;
    }
    if (ownEditor && (kind == CItemInfo::COMBOBOX || kind == CItemInfo::SLIDER) && q.bEditable)
        return CELLOPEN_CELL_CLICK;
    return CELLOPEN_NOTHING;
}
