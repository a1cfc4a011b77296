/*
 * Resets what grid rows have accumulated: extremes, counter readings and, at program exit, the
 * saving of those readings. One walk over the tree finds the addressed rows under the write lock
 * and hands each to a routine that chooses between the category's registered handler and a
 * built-in step. The handler is asked first for counter work, and its return value decides whether
 * the built-in step still runs. The handler table has its own mutex, as it is shared by all
 * resets.
 */
#include "values/ResetItemValues.h"

#include <map>
#include <mutex>

#include "core/codes/Categories.h"
#include "core/state/NodeInfo.h"
#include "grid/KindCatalogue.h"
#include "grid/RefreshScheduler.h"
#include "grid/TabulorixTree.h"
#include "values/RowFrame.h"
#include "values/SaveItemCell.h"

namespace {

std::mutex g_handlerMutex;
std::map<int, CounterResetFn> g_handlers;

// Returns a copy, so the handler runs without the mutex and may itself register or remove handlers
// without deadlock.
CounterResetFn HandlerOf(int category) {
    std::lock_guard lock(g_handlerMutex);
    auto it = g_handlers.find(category);
    return it != g_handlers.end() ? it->second : CounterResetFn{};
}

// False also stands for "no handler registered", which makes the caller use its built-in step.
bool CallHandler(ECounterStep step, SCounterReset& reset) {
    CounterResetFn fn = HandlerOf(reset.category);
    return fn && fn(step, reset);
}

// The 1-Wire counter: the shown count becomes the offset, the shown words start again.
void ResetOneWireCounter(SNodeInfo& record) {
    const int state = record.nCounterState();
    // The state picks which shown word holds the count. In state 3 with word 2 at 500, the offset
    // becomes 500, words 1 to 4 all read 500 and word 0 goes to 0.
    const int k = state == 1 ? 4 : state == 3 ? 2 : state == 4 ? 3 : 1;
    const double offset = record.Shown(k);
    record.dOffset() = offset;
    for (int i = 1; i <= 4; ++i)
        record.SetShown(i, static_cast<std::int32_t>(offset));
    record.SetShown(0, 0);
}

// Returns true when the walk is to stop (one addressed list row done).
bool ResetRow(CTabulorixTree& grid, CTreeItem* root, CTreeItem* node, int rowArg, int what, double value) {
    CItemInfo* info = node->GetInfo();
    SNodeInfo* record = grid.GetChannelRecord(node);
    if (!record)
        return false;
    const int category = grid.GetCategory(root);
    const int type = grid.GetItemType(node);
    const int variant = grid.GetItemVariant(node);
    const int channel = grid.GetChannelIndex(node);
    const bool counter = KindIsCounter(type, variant, channel) != 0;
    const bool exit = rowArg == RESET_AT_EXIT;
    std::string text;
    SCounterReset reset{grid, root, node, record, category, type, variant, channel, value, &text};

    if (category == CAT_INFO)
        g_tLastFullPass = 0;
    if (what == RESET_COUNTERS && channel == 1) {
        const int rows = grid.GetChildCount(root);
        const int nodeIndex = grid.GetNodeIndex(node);
        // Moves the offset up to the currently shown count. This must come before the handler and
        // the built-in reset, which may overwrite that count.
        if ((category == CAT_USBIO && (rows >= 32 || nodeIndex == 4 || nodeIndex == 5)) || category == CAT_MFCIO)
            record->dOffset() = record->Shown(0);
    }

    bool finish = false;
    if (what == RESET_COUNTERS && !exit && CallHandler(ECounterStep::SetValue, reset)) {
        finish = true;
    } else if (!counter || what != RESET_COUNTERS) {
        // The slot comes from the same lookup the formatters can register, so the words reset are
        // those the row really uses. Counters restart at 0, other kinds at the start constants,
        // and the time goes to 0.
        if (auto slot = FindStatisticsSlot(grid, node)) {
            if (what == RESET_MIN_MAX || what == RESET_MIN)
                slot->SetMin(counter ? 0.0 : kMinStart, 0);
            if (what == RESET_MIN_MAX || what == RESET_MAX)
                slot->SetMax(counter ? 0.0 : kMaxStart, 0);
        }
        if (exit)
            return false;
        finish = true;
    } else if (exit) {
        // Unless the handler saved the reading itself, the text now in the value cell is saved.
        if (!CallHandler(ECounterStep::Exit, reset))
            SaveItemCell(grid, node, SUB_VALUE, info->GetSubItem(SUB_VALUE));
        return false;
    } else {
        if (!CallHandler(ECounterStep::Reset, reset)) {
            if (category == CAT_TARVELIN)
                ResetOneWireCounter(*record);
            else if (category == CAT_MFCIO)
                for (int i = 0; i <= 4; ++i) {
                    record->SetValue(i, 0);
                    record->SetShown(i, 0);
                }
        }
        if (node->m_nRow >= 0)
            grid.RefreshRow(node);
        finish = true;
    }

    if (finish) {
        // The text is empty unless a handler filled it, so the value cell is normally cleared
        // here. The flags then mark the channel as new and due for redrawing.
        WriteCell(grid, node, SUB_VALUE, text);
        record->AddFlags(channel, CF_NEW_VALUE | CF_REDRAW);
    }
    // Real list rows are 0 or higher, while the special row codes are negative and let the walk go
    // on.
    return rowArg >= 0;
}

} // namespace

void RegisterCounterReset(int category, CounterResetFn fn) {
    std::lock_guard lock(g_handlerMutex);
    if (fn)
        g_handlers[category] = std::move(fn);
    else
        g_handlers.erase(category);
}

// With RESET_BY_ROW the row number selects. With a category, its roots select and the row is not
// compared, though a row of 0 or more still ends the walk after the first finished row.
int ResetItemValues(CTabulorixTree& grid, int category, int row, int what, double value) {
    const bool everyRow = row == RESET_ALL_ROWS || row == RESET_AT_EXIT;
    CTreeWriteLock lock(grid.Lock());
    for (int r = 0; r < grid.GetRootCount(); ++r) {
        CTreeItem* root = grid.GetRoot(r);
        if (!root || !root->GetInfo())
            continue;
        const bool enterCollapsed = everyRow;
        for (CTreeItem* node = root;;) {
            // Steps on before acting, so the root itself is not reset. A null or unchanged result
            // ends this root's walk.
            CTreeItem* next = grid.GetNext(root, node, true, !enterCollapsed);
            if (!next || next == node)
                break;
            node = next;
            if (!node->GetInfo())
                continue;
            bool addressed;
            if (category == RESET_BY_ROW)
                addressed = everyRow || row == node->m_nRow;
            else
                addressed = grid.GetCategory(root) == category;
            if (addressed && ResetRow(grid, root, node, row, what, value))
                return 0;
        }
    }
    return 0;
}
