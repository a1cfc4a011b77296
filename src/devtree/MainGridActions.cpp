/*
 * Turns the grid's device commands into calls on a CDeviceTree made for that one call over the
 * shared tree, so no build state stays here between commands. The selected row is looked up anew
 * for Delete and Insert. A live build takes ACTION_TREE_COMPLETE off while it runs and posts the
 * view's first command only when it succeeded.
 */
#include "devtree/MainGridActions.h"

#include <atomic>
#include <ctime>

#include "core/codes/StateFlags.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/store/DayFiles.h"
#include "devtree/DeviceTree.h"

CTreeItem* CMainGridActions::SelectedItem() const {
    const int row = m_tree.GetSelectedItem();
    return row >= 0 ? m_tree.GetTreeItem(row) : nullptr;
}

bool CMainGridActions::DeleteSelectedDevice() {
    return CDeviceTree(m_tree).DeleteDeviceRow(SelectedItem()) != 0;
}

bool CMainGridActions::InsertEntryAtSelection() {
    return CDeviceTree(m_tree).InsertKalendroEntry(SelectedItem()) >= 0;
}

bool CMainGridActions::BuildLiveTree(IGridCommands& grid) {
    std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_and(~dword{ACTION_TREE_COMPLETE});
    const int built = CDeviceTree(m_tree).InitializeGrid();
    // Comes before the result is tested, so the bit returns after a refused build too; otherwise
    // the list export would go on waiting.
    std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_or(ACTION_TREE_COMPLETE);
    if (!built)
        return false;
    if (const EGridCommand first = TreeBuiltCommand(gTVS.nViewType); first != GRIDCMD_NONE)
        grid.PostCommand(first);
    return true;
}

bool CMainGridActions::RebuildAllowed() {
    if (gTVS.nWebExportsBusy.load() == 0)
        return true;
    DebugOut("--NF9WS\n");
    return false;
}

void CMainGridActions::RunYesterdaysNewDayCommand() {
    const std::time_t yesterday = static_cast<std::time_t>(ProgramClock().Now()) - 86400;
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    std::tm tm{};
    if (localtime_r(&yesterday, &tm))
        RunNewDayCommand(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    else
        RunNewDayCommand(0, 0, 0);
}
