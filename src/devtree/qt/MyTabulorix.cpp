/*
 * Turns clicks and keys on the device grid into in-cell editors or tree commands. Mouse and Return
 * share OpenDeviceEditor, which picks a slider or a list for the cell. Delete, Insert, rebuild and
 * F10 leave the tree work to the action class, and this widget does the repainting, focus and
 * caption. The shown period, 0 for live, decides which path closing and rebuilding take.
 */
#include "devtree/qt/MyTabulorix.h"

#include <optional>

#include "core/codes/Columns.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/system/Utilities.h"
#include "devtree/MainGridRules.h"
#include "grid/ValueConversion.h"
#include "grid/ViewCaption.h"
#include "widgets/qt/ProgramMessage.h"

CMyTabulorix::CMyTabulorix(CTabulorixTree& tree, QWidget* parent, int shownPeriod)
    : CLiveTabulorixCtrl(tree, parent, shownPeriod), m_actions(tree) {}

CMyTabulorix::~CMyTabulorix() {
    // Closing a stored-day grid leaves the web server and the threads running.
    if (Tree().m_nShownPeriod == 0) {
        // The web server's clients read the rows: it stops first. Then every thread is told to
        // end; they are joined by their owners, so nothing waits here.
        if (m_webServerStop && HasFact(0x1))
            m_webServerStop();
        TerminateAll();
    }
}

int CMyTabulorix::GetIconIndex(CTreeItem* node) {
    if (!node)
        return 0;
    // An image of -1 falls back on the tree state: 0 for an open branch, 1 for a collapsed one, 2
    // for a leaf.
    const int image = GetItemImage(node);
    if (image != -1)
        return image;
    return node->HasChildren() ? (node->m_bCollapsed ? 1 : 0) : 2;
}

QWidget* CMyTabulorix::OpenDeviceEditor(int row, int column, bool returnKey) {
    CTreeItem* node = Tree().GetTreeItem(row);
    const CItemInfo* info = CTabulorixTree::GetItemInfo(node);
    // Sub-items are counted from column - 1, so column 5 asks about sub-item 4 and column 0, the
    // item text, opens nothing.
    if (!info || !Tree().GetRootOf(node) || column < 1 || !IsCellEditable(row, column - 1))
        return nullptr;
    CItemInfo::CONTROLTYPE kind = CItemInfo::EDIT;
    if (!info->GetControlType(column - 1, kind))
        return nullptr;
    if (kind == CItemInfo::SLIDER) {
        const std::optional<int> start = SliderStartValue(Tree(), node, returnKey);
        if (!start)
            return nullptr;
        // The range cell sets the slider's end with its decimals cut off: 12.7 gives 12.
        const int maximum = static_cast<int>(CellNumber(info->GetSubItem(COL_RANGE - 1)));
        return ShowSliderInCell(row, column, *start, maximum);
    }
    if (kind == CItemInfo::COMBOBOX)
        return ShowListInCell(row, column);
    // Other control types get no editor here, so a click goes on to the base grid and Return
    // reports 0.
    return nullptr;
}

void CMyTabulorix::OnCellLButtonDown(Qt::KeyboardModifiers mods, QPoint point, int row, int column) {
    if (!OpenDeviceEditor(row, column, false))
        CLiveTabulorixCtrl::OnCellLButtonDown(mods, point, row, column);
}

int CMyTabulorix::OnReturnKey() {
    const int row = Tree().GetSelectedItem();
    if (row < 0 || !Tree().GetTreeItem(row))
        return 0;
    return OpenDeviceEditor(row, Tree().m_nFocusColumn, true) ? 1 : 0;
}

QWidget* CMyTabulorix::ShowListInCell(int row, int column) {
    return StartComboEdit(row, column);
}

QWidget* CMyTabulorix::ShowSliderInCell(int row, int column, int value, int maximum) {
    // The slider editor makes itself the grid's slider edit while it lives.
    return StartSliderEdit(row, column, value, maximum);
}

int CMyTabulorix::OnDeleteKey() {
    // Repaints only when the action reports a change; the result is 1 either way.
    if (m_actions.DeleteSelectedDevice())
        viewport()->update();
    return 1;
}

int CMyTabulorix::OnInsertKey() {
    if (m_actions.InsertEntryAtSelection())
        viewport()->update();
    return 1;
}

int CMyTabulorix::BuildLiveTree() {
    if (!m_actions.BuildLiveTree(*this))
        return 0;
    if (gTVS.nReselectShortId != 0)
        PostProgramMessage(this, UM_SELECT_ROW_BY_SHORTID, static_cast<std::uint32_t>(gTVS.nReselectShortId), 3);
    return 1;
}

int CMyTabulorix::OnReInitKey() {
    if (!CMainGridActions::RebuildAllowed())
        return 0;
    if (Tree().m_nShownPeriod != 0) {
        // A stored day is built again from its folder; the live tree never goes into it.
        if (m_storedDayRebuild)
            m_storedDayRebuild();
        return 1;
    }
    // The save has to run before the build, while the old rows still stand.
    Messages().OnSaveDayFiles(0);
    BuildLiveTree();
    // The build made every column anew: the shown view type's columns and caption come back.
    const int view = gTVS.nViewType;
    ApplyViewColumns(view);
    if (!hasFocus())
        setFocus();
    QWidget* frame = window();
    // The caption stays as it is during a stop or while nReInitRunning is nonzero, and for a
    // window that starts left of coordinate 0 or is at most 50 pixels wide.
    if (!gTVS.bStop.load() && gTVS.nReInitRunning.load() == 0 && frame && frame->geometry().left() >= 0 &&
        frame->geometry().width() > 50)
        frame->setWindowTitle(QString::fromStdString(ViewModeCaption(view)));
    return 1;
}

int CMyTabulorix::OnF10Key() {
    CMainGridActions::RunYesterdaysNewDayCommand();
    return 1;
}
