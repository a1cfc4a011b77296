/*
 * Keeps three marks per alarm in step: the limit bit in a flag word, the done bit in g_doneBits
 * and the label colour in the row's item info. SignalLimitAlarm runs the action when the limit bit
 * goes from clear to set, and each call shows or removes the highlight according to the done bit
 * it consumed. Failures arrive through MarkAlarmActionFailed, possibly from other threads, so done
 * bits are guarded by a mutex and flag words change atomically. ClearLimitAlarm removes both bits,
 * which arms the action for the next excursion.
 */
#include "control/LimitAlarm.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "grid/GridView.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "widgets/HelpHook.h"

namespace {

std::mutex g_doneMutex;
// The alarm kind is the bit number, so a failed lower action sets 1 << 14. Entries are erased with
// their last bit; a missing key means no bit is set.
std::map<SAlarmRowKey, std::uint32_t> g_doneBits;
std::atomic<IAlarmCommandRunner*> g_runner{nullptr};

// Any kind other than ALARM_LOWER maps to the upper bit, so callers must check the kind
// beforehand.
std::uint32_t LimitBitOf(int kind) {
    return kind == ALARM_LOWER ? CF_LOWER_ALARM : CF_UPPER_ALARM;
}

} // namespace

SAlarmRowKey AlarmKeyOf(const CTabulorixTree& grid, const CTreeItem* node) {
    SAlarmRowKey key;
    const CTreeItem* root = grid.GetRootOf(node);
    // Category and group belong to the root; node index and channel come from the row itself.
    key.nCategory = grid.GetCategory(root);
    key.nGroup = grid.GetGroupIndex(root);
    key.nNode = grid.GetNodeIndex(node);
    key.nChannel = grid.GetChannelIndex(node);
    return key;
}

void MarkAlarmActionFailed(const SAlarmRowKey& key, int source) {
    if (source != ALARM_LOWER && source != ALARM_UPPER)
        return;
    std::lock_guard lock(g_doneMutex);
    g_doneBits[key] |= 1u << source;
}

bool ConsumeAlarmDone(const SAlarmRowKey& key, int kind) {
    std::lock_guard lock(g_doneMutex);
    // find does not create an entry for a row that never failed. Test and clear share one lock, so
    // a failure reported meanwhile is either returned now or kept for the next call.
    auto it = g_doneBits.find(key);
    if (it == g_doneBits.end())
        return false;
    const std::uint32_t bit = 1u << kind;
    const bool was = (it->second & bit) != 0;
    it->second &= ~bit;
    if (it->second == 0)
        g_doneBits.erase(it);
    return was;
}

bool IsAlarmDoneSet(const SAlarmRowKey& key, int kind) {
    std::lock_guard lock(g_doneMutex);
    auto it = g_doneBits.find(key);
    return it != g_doneBits.end() && (it->second & (1u << kind)) != 0;
}

void ResetAlarmDoneBits() {
    std::lock_guard lock(g_doneMutex);
    g_doneBits.clear();
}

void SetAlarmCommandRunner(IAlarmCommandRunner* runner) {
    g_runner = runner;
}

int SignalLimitAlarm(CTabulorixTree& grid, IGridView& view, std::string& action, SNodeInfo* record, CTreeItem* node,
                     int channel, int kind) {
    if (!record || !SNodeInfo::IsChannel(channel))
        return 0;
    return SignalLimitAlarm(grid, view, action, record->adwFlags[channel], node, kind);
}

int SignalLimitAlarm(CTabulorixTree& grid, IGridView& view, std::string& action, std::uint32_t& flags, CTreeItem* node,
                     int kind) {
    if (!node || (kind != ALARM_LOWER && kind != ALARM_UPPER))
        return 0;
    if (std::atomic_ref<std::int64_t>(gTVS.tRunTime).load(std::memory_order_relaxed) < 180)
        return 0; // no alarms in the first three minutes
    const int nodeIndex = grid.GetNodeIndex(node);
    if (nodeIndex < 0 || nodeIndex > 31)
        return 0;
    CTreeWriteLock lock(grid.Lock());
    if (!action.empty() && action.back() == ';')
        action.pop_back();

    const SAlarmRowKey key = AlarmKeyOf(grid, node);
    // Consumed before the runner is called, so a failure of the action started below stays for a
    // later call.
    const bool done = ConsumeAlarmDone(key, kind);

    const std::uint32_t bit = LimitBitOf(kind);
    // fetch_or returns the previous flags, so only the call that finds the bit clear runs the
    // action; repeated calls beyond the limit do not start it again.
    const std::uint32_t old = std::atomic_ref<std::uint32_t>(flags).fetch_or(bit, std::memory_order_relaxed);
    if (!(old & bit)) {
        grid.UpdateCellText(node, kind - 1, true); // the limit cell is drawn red
        if (IAlarmCommandRunner* runner = g_runner.load())
            runner->ExecuteCommandText(action, grid.GetListIndexOf(node, false), nodeIndex, kind, 0, key);
    }

    CItemInfo* info = node->GetInfo();
    if (!info)
        return 0;
    // The value -1 stands for no alarm colour. The call after the one that turned the label red
    // finds the bit consumed and restores it, unless another failure was reported.
    if (!done) {
        if (info->m_crAlarm != -1) {
            info->m_crAlarm = -1;
            grid.UpdateCellText(node, -1, true);
            GridWinHelp(EVT_LIMIT_ALARM, 0, 0);
        }
    } else if (info->m_crAlarm != kAlarmColor) {
        // Show the row: expand the Tarvelin roots one level and every ancestor of the row, so
        // the row has a real list row, and select it with the action column in focus.
        grid.ExpandCategory(CAT_TARVELIN);
        if (CTreeItem* root = grid.GetRootOf(node)) {
            if (root != node && root->m_bCollapsed)
                grid.Expand(root, root->m_nRow);
            grid.ExpandToItem(root, node);
        }
        if (node->HasChildren() && node->m_bCollapsed && node->m_nRow >= 0)
            grid.Expand(node, node->m_nRow);
        // Read only now, because the expansions above can shift list rows.
        const int row = node->m_nRow;
        grid.SetSelectedRow(row);
        grid.m_nFocusColumn = kind + 1;
        view.EnsureRowVisible(row);
        info->m_crAlarm = kAlarmColor;
        grid.UpdateCellText(node, -1, true);
        // The columns are laid out again only when the view changes, and before the scrolling
        // below, which depends on them.
        if (gTVS.nViewType != 3) {
            gTVS.nViewType = 3;
            view.ApplyViewColumns(3);
        }
        view.EnsureColumnVisible(kind);
        if (IsOptionSet(OPT_AUTO_HELP))
            GridWinHelp(EVT_LIMIT_ALARM, 2, 0);
    }
    return 1;
}

void ClearLimitAlarm(CTabulorixTree& grid, SNodeInfo* record, CTreeItem* node, int channel, int kind) {
    if (!record || !SNodeInfo::IsChannel(channel))
        return;
    ClearLimitAlarm(grid, record->adwFlags[channel], node, kind);
}

void ClearLimitAlarm(CTabulorixTree& grid, std::uint32_t& flags, CTreeItem* node, int kind) {
    if (!node || (kind != ALARM_LOWER && kind != ALARM_UPPER))
        return;
    std::atomic_ref<std::uint32_t>(flags).fetch_and(~LimitBitOf(kind), std::memory_order_relaxed);
    // A done bit left behind would turn the row red at the start of the next excursion, before its
    // action had failed.
    ConsumeAlarmDone(AlarmKeyOf(grid, node), kind);
}
