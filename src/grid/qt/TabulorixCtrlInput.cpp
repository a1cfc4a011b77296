// Keys and mouse of the tree-grid widget. A key press becomes a grid key code; the key table
// (grid/GridKeyCommands.h) gives its command and RunCommand carries it out. What Return and a
// double click open on a cell comes from grid/CellOpening.h.

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/state/NodeInfo.h"
#include "grid/ColumnSets.h"
#include "grid/EditMasks.h"
#include "grid/GridServices.h"
#include "grid/KindCatalogue.h"
#include "grid/RowDrawingRules.h"
#include "grid/RowIdentity.h"
#include "grid/RowTexts.h"
#include "grid/Sorting.h"
#include "grid/ValueConversion.h"
#include "grid/qt/GridHeader.h"
#include "grid/qt/GridModel.h"
#include "grid/qt/TabulorixCtrl.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

// Section codes for SetRegIntValue: the first goes with the masks of collapsed categories, the
// second with the words of ports in use.
constexpr int kApplicationSection = -10;
constexpr int kComPortSection = -200;

// The settings code of a root's category: Powerline roots use their house code's group code.
int CategoryCode(const CTabulorixTree& tree, const CTreeItem* root) {
    // The result feeds ExpandCategoryAll and StoreCollapsedBit. A Powerline root with group index
    // 3 gives CAT_POWERLINE + 3, so its collapsed state is looked up apart from that of a root in
    // group 0.
    const int c = tree.GetCategory(root);
    return c == CAT_POWERLINE ? CAT_POWERLINE + tree.GetGroupIndex(root) : c;
}

// The toolkit's keys that have a grid key code.
struct SQtKey {
    int nQtKey;
    int nGridKey;
};
// Tab and Backtab share VK_TAB, and Return and Enter share VK_RETURN. GridModifiersOf keeps the
// first pair apart with the Shift bit; a key of the number pad differs from its twin only by
// KEYMOD_KEYPAD.
constexpr SQtKey kQtKeys[] = {
    {Qt::Key_Tab, VK_TAB},       {Qt::Key_Backtab, VK_TAB},    {Qt::Key_Return, VK_RETURN},
    {Qt::Key_Enter, VK_RETURN},  {Qt::Key_Space, VK_SPACE},    {Qt::Key_PageUp, VK_PRIOR},
    {Qt::Key_PageDown, VK_NEXT}, {Qt::Key_End, VK_END},        {Qt::Key_Home, VK_HOME},
    {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},          {Qt::Key_Right, VK_RIGHT},
    {Qt::Key_Down, VK_DOWN},     {Qt::Key_Insert, VK_INSERT},  {Qt::Key_Delete, VK_DELETE},
    {Qt::Key_C, VK_KEY_C},       {Qt::Key_V, VK_KEY_V},        {Qt::Key_Asterisk, VK_MULTIPLY},
    {Qt::Key_Plus, VK_ADD},      {Qt::Key_Minus, VK_SUBTRACT}, {Qt::Key_F5, VK_F5},
    {Qt::Key_F9, VK_F9},         {Qt::Key_F10, VK_F10},        {Qt::Key_F11, VK_F11},
};

int GridKeyOf(int qtKey) {
    for (const SQtKey& k : kQtKeys)
        if (k.nQtKey == qtKey)
            return k.nGridKey;
    // A key outside the table still goes to GridKeyCommand, as code 0.
    return 0;
}

// The modifiers of a key press; Shift+Tab comes as its own key (Backtab).
unsigned GridModifiersOf(int qtKey, Qt::KeyboardModifiers mods) {
    unsigned bits = KEYMOD_NONE;
    // Backtab sets the Shift bit by itself, because the table maps it to VK_TAB and without the
    // bit it would be the same as a plain Tab.
    if ((mods & Qt::ShiftModifier) || qtKey == Qt::Key_Backtab)
        bits |= KEYMOD_SHIFT;
    if (mods & Qt::ControlModifier)
        bits |= KEYMOD_CTRL;
    if (mods & Qt::AltModifier)
        bits |= KEYMOD_ALT;
    if (mods & Qt::KeypadModifier)
        bits |= KEYMOD_KEYPAD;
    return bits;
}

// The last row an expansion showed, kept inside the list.
int ClampRow(int row, int rows) {
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    // Row 12 of 10 rows gives 9; an empty list gives 0.
    return std::clamp(row, 0, std::max(0, rows - 1));
}

} // namespace

// ---------------------------------------------------------------- keyboard

void CTabulorixCtrl::PostChartRefresh() {
    // HandleGridKey and RunCommand call this before the selection moves for a row step, so the
    // receiver sees the new row only because the messages are handled later. Sending them directly
    // would show the old row.
    QObject* target = MessageTarget();
    PostProgramMessage(target, UM_SELECTION_CHANGED, 0, 0);
    PostProgramMessage(target, UM_REFRESH_CLASS_CHART, 0, 0);
    PostProgramMessage(target, UM_REFRESH_3D_CHART, 0, 0);
}

// The command runs from the event loop, after the current handler has returned. As this object is
// the context of the queued call, Qt drops the call if the widget is destroyed first. A command
// delivered during a drag is discarded, not kept for its end.
void CTabulorixCtrl::PostCommand(EGridCommand command) {
    // Keys wait while a row is dragged; so does a command that was posted before the drag began.
    QMetaObject::invokeMethod(
        this,
        [this, command] {
            if (!m_bDragging)
                RunCommand(command);
        },
        Qt::QueuedConnection);
}

void CTabulorixCtrl::PostRebuildRequest() {
    PostCommand(GRIDCMD_REBUILD);
}

bool CTabulorixCtrl::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        // Tab belongs to the grid (it moves the focus cell), not to the dialog navigation.
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    if (e->type() == CProgramMessage::EventType()) {
        auto* m = static_cast<CProgramMessage*>(e);
        if (m->Message() == UM_CLOSE_COLOR_CHOOSER) {
            // deleteLater lets handlers of the chooser that are still running finish; the pointer
            // is cleared at once so that the dying widget is not used again.
            if (m_pColorChooser)
                m_pColorChooser->deleteLater();
            m_pColorChooser = nullptr;
            return true;
        }
    }
    return QTreeView::event(e);
}

void CTabulorixCtrl::keyPressEvent(QKeyEvent* e) {
    if (m_bDragging) {
        // Esc ends a drag without a drop; other keys wait for its end.
        if (e->key() == Qt::Key_Escape)
            DragMove(QPoint(), Qt::NoButton);
        e->accept();
        return;
    }
    if (HandleGridKey(e->key(), e->modifiers()))
        e->accept();
    else
        QTreeView::keyPressEvent(e);
}

// True means the key is used up. False passes it on to QTreeView, which happens for list moves and
// row steps. GRIDCMD_NONE takes the default branch: RunCommand does nothing with it, yet the key
// counts as handled and does not reach QTreeView.
bool CTabulorixCtrl::HandleGridKey(int key, Qt::KeyboardModifiers mods) {
    const EGridCommand command = GridKeyCommand(GridKeyOf(key), GridModifiersOf(key, mods));
    switch (command) {
    case GRIDCMD_LIST_MOVE:
        return false;
    case GRIDCMD_ROW_UP:
    case GRIDCMD_ROW_DOWN:
        // The list's own navigation moves the selection with the key's modifiers.
        PostChartRefresh();
        return false;
    default:
        RunCommand(command);
        return true;
    }
}

// Carries out a command without a key event at hand, which is how posted commands arrive. The two
// row steps come from the wheel, since HandleGridKey leaves those keys to the list; StepSelection
// therefore has to imitate the list's own move.
void CTabulorixCtrl::RunCommand(EGridCommand command) {
    switch (command) {
    case GRIDCMD_NONE:
    case GRIDCMD_LIST_MOVE:
        break;
    case GRIDCMD_ROW_UP:
        PostChartRefresh();
        StepSelection(MoveUp);
        break;
    case GRIDCMD_ROW_DOWN:
        PostChartRefresh();
        StepSelection(MoveDown);
        break;
    case GRIDCMD_OPEN_CELL:
        OpenFocusCell();
        break;
    case GRIDCMD_FOCUS_LEFT:
        MoveFocusLeft();
        break;
    case GRIDCMD_FOCUS_RIGHT:
        MoveFocusRight();
        break;
    case GRIDCMD_PREVIOUS_CELL:
        // Posted instead of called, so the focus moves only after the key event is finished. The
        // move itself is the one the Left and Right commands make.
        PostCommand(GRIDCMD_FOCUS_LEFT);
        break;
    case GRIDCMD_NEXT_CELL:
        PostCommand(GRIDCMD_FOCUS_RIGHT);
        break;
    case GRIDCMD_CYCLE_FOCUS:
        PostProgramMessage(MessageTarget(), UM_CYCLE_FOCUS, 0, 0);
        break;
    case GRIDCMD_COPY_ROW:
        CopyRowToClipboard();
        break;
    case GRIDCMD_TOGGLE_CHECK:
        ToggleSelectedCheck();
        break;
    case GRIDCMD_INSERT:
        OnInsertKey();
        break;
    case GRIDCMD_DELETE:
        OnDeleteKey();
        break;
    case GRIDCMD_EXPAND_ALL:
        ExpandSelectedAll();
        break;
    case GRIDCMD_EXPAND:
        ExpandSelected();
        break;
    case GRIDCMD_COLLAPSE:
        CollapseSelected();
        break;
    case GRIDCMD_REFRESH:
        OnRefreshKey();
        break;
    case GRIDCMD_REBUILD:
        DebugOut("ReInit 6\n");
        OnReInitKey();
        break;
    case GRIDCMD_F10:
        OnF10Key();
        break;
    case GRIDCMD_STATUS_SMS:
        SendStatusSmsCommand();
        break;
    }
}

// Collects what the opening rules need to know about a cell. The column counts from the list's
// first column, while IsCellEditable and GetControlType count one lower, so list column 1 is their
// cell 0. The focus-cell and Ctrl fields keep their defaults here; OnNmDblclk fills them in for a
// double click.
SCellOpenQuery CTabulorixCtrl::CellOpenQuery(int row, int column) const {
    CTreeItem* node = m_tree.GetTreeItem(row);
    SCellOpenQuery q;
    q.nColumn = column;
    q.nCategory = m_tree.GetCategory(m_tree.GetRootOf(node));
    q.nType = m_tree.GetItemType(node);
    q.nViewType = gTVS.nViewType;
    q.bEditable = IsCellEditable(row, column - 1) != 0;
    const int variant = m_tree.GetItemVariant(node);
    const int channel = m_tree.GetChannelIndex(node);
    q.bCounter = KindIsCounter(q.nType, variant, channel) != 0;
    q.bHourlyRate = KindIsHourlyRate(q.nType, variant, channel) != 0;
    if (q.nCategory == CAT_POWERLINE)
        if (SNodeInfo* record = m_tree.GetChannelRecord(node))
            q.nX10Module = std::atomic_ref<std::int32_t>(record->nSubType).load(std::memory_order_relaxed);
    CItemInfo::CONTROLTYPE kind = CItemInfo::EDIT;
    if (const CItemInfo* info = m_tree.GetItemInfo(node); info && column >= 1 && info->GetControlType(column - 1, kind))
        q.nEditorKind = kind;
    q.bInstrumentsOff = IsOptionSet(OPT_FRAME_STYLE) != 0;
    return q;
}

// The point is in viewport coordinates; only the instrument window gets it converted to screen
// coordinates.
void CTabulorixCtrl::OpenCell(ECellOpening opening, int row, int column, QPoint point, Qt::KeyboardModifiers mods) {
    switch (opening) {
    case CELLOPEN_INSTRUMENT:
        OpenInstrument(row, column, viewport()->mapToGlobal(point));
        break;
    case CELLOPEN_COLOR_CHOOSER:
        ShowColorChooser(row, point);
        break;
    case CELLOPEN_DATE_EDITOR:
        StartDateTimeEdit(row, column);
        break;
    case CELLOPEN_CELL_EDITOR:
        StartCellEdit(row, column);
        break;
    case CELLOPEN_CELL_CLICK:
        // Set before the call, so that the flag is already in place while OnCellLButtonDown runs.
        m_bDblClickEdit = 1;
        OnCellLButtonDown(mods, point, row, column);
        break;
    case CELLOPEN_NOT_HANDLED:
    case CELLOPEN_NOTHING:
        break;
    }
}

// OnReturnKey is asked first, even without a selected node, and a true result from it ends the
// matter. A focus column of -1 means no cell has the focus. A key has no mouse position, so the
// centre of the cell stands in for one. CELLOPEN_NOTHING still returns true; only
// CELLOPEN_NOT_HANDLED counts as not handled.
bool CTabulorixCtrl::OpenFocusCell() {
    const int row = m_tree.GetSelectedItem();
    CTreeItem* node = m_tree.GetTreeItem(row);
    const int column = m_tree.m_nFocusColumn;
    if (OnReturnKey() || column == -1 || !node || m_tree.IsRootItem(node))
        return false;
    const ECellOpening opening = ReturnKeyOpens(CellOpenQuery(row, column));
    OpenCell(opening, row, column, CellRect(row, column).center(), Qt::NoModifier);
    return opening != CELLOPEN_NOT_HANDLED;
}

void CTabulorixCtrl::StepSelection(CursorAction action) {
    // What the list does for an arrow key without modifiers: the row the step reaches becomes
    // the current and only selected row.
    const QModelIndex current = currentIndex();
    // moveCursor only computes the target index. At the first or last row it gives the current
    // index again, and the test below then leaves the selection alone.
    const QModelIndex next = moveCursor(action, Qt::NoModifier);
    if (!next.isValid() || next == current || !(model()->flags(next) & Qt::ItemIsEnabled))
        return;
    // A widget embedded in the current cell may hold the keyboard focus; the list takes it back
    // before the current row moves on.
    if (!hasFocus() && QApplication::focusWidget() == indexWidget(current))
        setFocus();
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Left works in three stages. With the focus right of column 0 it goes one visible column left;
// from column 0 or no column it closes an open node; on a closed or childless node it selects the
// parent.
void CTabulorixCtrl::MoveFocusLeft() {
    const int row = m_tree.GetSelectedItem();
    CTreeItem* node = m_tree.GetTreeItem(row);
    if (!node)
        return;
    const int p = m_tree.m_nFocusColumn;
    if (p > 0) {
        m_tree.m_nFocusColumn = FocusLeftTarget(ViewMask(), p);
        EnsureColumnVisible(m_tree.m_nFocusColumn);
        viewport()->update(RowRect(row));
    } else if (!node->m_bCollapsed && node->HasChildren() && node->m_nRow >= 0) {
        CollapseSelected();
    } else if (CTreeItem* parent = node->m_pParent) {
        // Up to the parent, which may lie in a collapsed part of the tree.
        if (!m_tree.IsRootItem(parent)) {
            m_tree.LockRedraw(false);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            CTreeItem* root = m_tree.GetRootOf(node);
            // The root is opened before ExpandToItem goes down to the parent. Both steps run
            // between the two LockRedraw calls, so the list is not redrawn for each of them.
            if (root && root->m_bCollapsed)
                m_tree.Expand(root, root->m_nRow);
            m_tree.ExpandToItem(root, parent);
            QApplication::restoreOverrideCursor();
            m_tree.LockRedraw(true);
        }
        // The parent's row is read only now, because the expansion above can change it. A negative
        // row is raised to 0 for the scroll, but not for the selection.
        m_tree.SetSelectedRow(parent->m_nRow);
        scrollTo(m_pModel->index(std::max(0, parent->m_nRow), 0));
    }
    PostChartRefresh();
}

// The counterpart of MoveFocusLeft: from column 0 or no column a closed node with children is
// opened first, and only the next press moves the focus into the columns.
void CTabulorixCtrl::MoveFocusRight() {
    const int row = m_tree.GetSelectedItem();
    CTreeItem* node = m_tree.GetTreeItem(row);
    if (!node)
        return;
    const int p = m_tree.m_nFocusColumn;
    if (p <= 0 && node->m_bCollapsed && node->HasChildren()) {
        ExpandSelected();
    } else {
        // A focus column of -1 is treated as 0, so the search for the next visible column starts
        // at the first one. The view is scrolled only when the focus was already right of column
        // 0.
        m_tree.m_nFocusColumn = FocusRightTarget(ViewMask(), std::max(p, 0), m_pHeader->count());
        if (p > 0)
            EnsureColumnVisible(m_tree.m_nFocusColumn);
        viewport()->update(RowRect(row));
    }
    PostChartRefresh();
}

void CTabulorixCtrl::ToggleSelectedCheck() {
    const int row = m_tree.GetSelectedItem();
    CTreeItem* node = m_tree.GetTreeItem(row);
    if (!m_bCheckBoxes || !node)
        return;
    const int category = m_tree.GetCategory(m_tree.GetRootOf(node));
    const CItemInfo* info = m_tree.GetItemInfo(node);
    // Rows of the offline category cannot be toggled from the keyboard, nor can rows without item
    // info.
    if (category == CAT_OFFLINE || !info)
        return;
    // A Powerline row has a check box only when its capability word says so.
    if (category == CAT_POWERLINE && !(info->m_nCaps & 4))
        return;
    ToggleRowCheck(row);
    // info is read again after the toggle and so shows the new state: checking a row puts the
    // focus on column 0, unchecking leaves it where it was.
    if (info->IsChecked())
        m_tree.m_nFocusColumn = 0;
}

void CTabulorixCtrl::ExpandSelectedAll() {
    const int row = m_tree.GetSelectedItem();
    CTreeItem* node = m_tree.GetTreeItem(row);
    if (!node)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // LockRedraw(false) opens the bracket and LockRedraw(true) closes it. Override cursors form a
    // stack in Qt, so the restore below must match the set above or the wait cursor stays.
    m_tree.LockRedraw(false);
    // ExpandAll moves this on to the last row it showed. If OnBeforeExpandAll refuses, it stays
    // the selected row and the scroll goes there.
    int last = row;
    if (OnBeforeExpandAll(node, row))
        m_tree.ExpandAll(node, last);
    m_tree.LockRedraw(true);
    QApplication::restoreOverrideCursor();
    scrollTo(m_pModel->index(ClampRow(last, m_tree.GetRowCount()), 0));
}

void CTabulorixCtrl::ExpandSelected() {
    const int row = m_tree.GetSelectedItem();
    CTreeItem* node = m_tree.GetTreeItem(row);
    if (!node)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int last = row;
    // On an open node the command opens the whole subtree, without asking OnBeforeExpandKey. A
    // first press therefore opens the node and a second one everything below it.
    if (!node->m_bCollapsed)
        m_tree.ExpandAll(node, last);
    else if (OnBeforeExpandKey(node, row))
        last = m_tree.Expand(node, row);
    QApplication::restoreOverrideCursor();
    viewport()->update();
    scrollTo(m_pModel->index(ClampRow(last, m_tree.GetRowCount()), 0));
}

void CTabulorixCtrl::CollapseSelected() {
    const int row = m_tree.GetSelectedItem();
    CTreeItem* node = m_tree.GetTreeItem(row);
    if (!node)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The node is not tested for being open or having children; MoveFocusLeft does that before it
    // calls, the collapse command does not.
    if (OnBeforeCollapseKey(node, row))
        m_tree.Collapse(node);
    QApplication::restoreOverrideCursor();
    viewport()->update();
}

void CTabulorixCtrl::SendStatusSmsCommand() {
    // Exceptions must not leave a Qt event handler, and this command runs inside one, so they end
    // here with a line in the log.
    try {
        SendStatusSMS(std::string());
    } catch (...) {
        DebugOut("Error %ld in VK_F11...\n", 0L);
    }
}

void CTabulorixCtrl::CopyRowToClipboard() {
    const int row = m_tree.GetSelectedItem();
    // Without a selection the clipboard keeps its contents.
    if (row < 0)
        return;
    const std::string text = m_tree.GetRowAsText(row, ROWTEXT_HEADINGS_AND_ROW);
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setText(QString::fromStdString(text));
}

// Shared by the keyboard and the mouse. The new state is set first, then saved and reported, so
// the steps after SetRowChecked work with the changed row.
void CTabulorixCtrl::ToggleRowCheck(int row) {
    CTreeItem* node = m_tree.GetTreeItem(row);
    CItemInfo* info = m_tree.GetItemInfo(node);
    if (!info)
        return;
    const bool checked = !info->IsChecked();
    m_tree.SetRowChecked(row, checked);
    // The message is a toggle, so it goes out only when a row gets checked while the option says
    // the chart is closed.
    if (checked && !IsOptionSet(OPT_LINE_CHART_OPEN))
        PostProgramMessage(MessageTarget(), UM_TOGGLE_LINE_CHART, 0, 0);
    char hex[16];
    // The whole flag word is stored as hexadecimal text, so a value of 26 is saved as "1a". It is
    // read after SetRowChecked to include what that call changed.
    std::snprintf(hex, sizeof hex, "%x", info->m_nFlags);
    if (GridServices().SaveItemCell)
        GridServices().SaveItemCell(m_tree, node, -1, hex);
    OnRowCheckChanged(node, checked);
}

// ---------------------------------------------------------------- mouse

void CTabulorixCtrl::StoreCollapsedBit(int code, bool collapsed) {
    const int view = gTVS.nViewType;
    int word = 0;
    std::uint32_t bit = 0;
    // The view indexes g_ViewState below and must be in range. A code without a bit of its own has
    // no stored state and is skipped.
    if (view < 0 || view >= kViewTypes || !CollapsedCategoryBit(code, word, bit))
        return;
    std::uint32_t& mask = word == 1 ? gTVS.g_ViewState[view].dwCollapsed1 : gTVS.g_ViewState[view].dwCollapsed2;
    // Only this category's bit changes: with mask 3 and bit 4, collapsing gives 7 and expanding
    // gives 3 again. The mask is stored per word and view, under "CR1_0" for word 1 of view 0.
    mask = collapsed ? (mask | bit) : (mask & ~bit);
    char name[16];
    std::snprintf(name, sizeof name, "CR%d_%d", word, view);
    SetRegIntValue(kApplicationSection, name, nullptr, static_cast<int>(mask));
}

// Returns 0 when the click is used up, by the expand sign or by the box of an offline row, and 1
// when the caller should go on to select the row. Toggling a check box does not end the method, so
// such a click normally selects its row as well.
int CTabulorixCtrl::HandleRowClick(QPoint point, Qt::KeyboardModifiers mods) {
    int column = -1;
    const int row = HitTest(point, &column);
    if (row < 0)
        return 1;
    CTreeItem* node = m_tree.GetTreeItem(row);
    const SListRow* listRow = m_tree.GetListRow(row);
    if (!node || !listRow)
        return 1;
    const QRect bounds = RowRect(row);
    const int L = listRow->nIndent;
    const int W = m_tree.m_nSignWidth, H = m_tree.m_nSignHeight;
    // The check box lies where the list puts the row's icon, behind the state image.
    if (m_bCheckBoxes && !m_tree.IsRootItem(node)) {
        // With indent 2, a sign width of 16 and the row starting at 0, the box begins at 2 * 16 +
        // 16 + 5 = 53 and covers x from 53 to 68.
        const int left = bounds.left() + L * W + W + 5;
        if (point.x() >= left && point.x() < left + W) {
            const int view = gTVS.nViewType;
            // In these views an offline row's box is inert: the click neither toggles it nor, in
            // OnLButtonDown, selects the row.
            if (view >= 0 && view <= 4 && m_tree.GetCategory(m_tree.GetRootOf(node)) == CAT_OFFLINE)
                return 0;
            ToggleRowCheck(row);
        }
    }
    if (!node->HasChildren())
        return 1;
    // QRect's right() and bottom() name the last pixel inside, while SRect's edges lie one behind
    // it, as the hit test below shows. A row 100 wide from 0 has right() 99 and gets the edge 100.
    const SRect b{bounds.left(), bounds.top(), bounds.right() + 1, bounds.bottom() + 1};
    const SRect sign = GetSignRect(L, b, W, H);
    if (!(point.x() >= sign.left && point.x() < sign.right && point.y() >= sign.top && point.y() < sign.bottom))
        return 1;
    const bool isRoot = m_tree.IsRootItem(node);
    m_tree.LockRedraw(false);
    // Shift on the sign of an open node comes here too and expands the node's whole category
    // instead of collapsing the node.
    if (node->m_bCollapsed || (mods & Qt::ShiftModifier)) {
        if (!m_tree.OnBeforeExpand(node, row)) {
            // An early return has to close the LockRedraw bracket as well.
            m_tree.LockRedraw(true);
            return 1;
        }
        if (mods & Qt::ShiftModifier)
            m_tree.ExpandCategoryAll(CategoryCode(m_tree, m_tree.GetRootOf(node)));
        else
            m_tree.Expand(node, row);
        ApplyViewColumns(gTVS.nViewType);
        // The row is taken from the node again, since expanding a whole category can move it.
        m_tree.OnAfterExpand(node, node->m_nRow);
        // Only the state of root rows is remembered between runs; deeper nodes are not stored.
        if (isRoot)
            StoreCollapsedBit(CategoryCode(m_tree, node), false);
        EnsureColumnVisible(COL_VALUE);
    } else {
        if (!m_tree.OnBeforeCollapse(node)) {
            m_tree.LockRedraw(true);
            return 1;
        }
        m_tree.Collapse(node);
        m_tree.OnAfterCollapse(node);
        if (isRoot)
            StoreCollapsedBit(CategoryCode(m_tree, node), true);
    }
    m_tree.LockRedraw(true);
    viewport()->update();
    return 0;
}

void CTabulorixCtrl::OnLButtonDown(QPoint point, Qt::KeyboardModifiers mods) {
    setFocus(Qt::MouseFocusReason);
    int column = -1;
    const int row = HitTest(point, &column);
    if (!OnItemLButtonDown(row, column))
        return;
    const int result = HandleRowClick(point, mods);
    const int view = gTVS.nViewType;
    // Views 5 to 7 select the row even when HandleRowClick used up the click. The row is checked
    // against the count again, because a collapse may have shortened the list since the hit test.
    if ((view == 5 || view == 6 || view == 7 || result != 0) && row >= 0 && row < m_tree.GetRowCount()) {
        m_tree.m_nFocusColumn = column;
        EnsureColumnVisible(column);
        m_tree.SetSelectedRow(row);
        viewport()->update(RowRect(row));
        StorePortCheck(row, view);
    }
    PostChartRefresh();
}

void CTabulorixCtrl::StorePortCheck(int row, int view) {
    if (view == 7) {
        // The COM-port list: the row's check state keeps the port in use.
        const std::string& text = m_tree.GetRowText(row, COL_CATEGORY);
        // The number follows a prefix of three characters: "COM40" gives 40, which is bit 8 of
        // word 1, stored as "UsedBlock1". A text of three characters or fewer gives -1 and is
        // skipped; the limit of 256 keeps the word index within 0 to 7.
        const int port = text.size() > 3 ? std::atoi(text.c_str() + 3) : -1;
        if (port >= 0 && port < 256) {
            const std::uint32_t bit = 1u << (port % 32);
            auto& word = gTVS.UsedBlock[port / 32];
            // The atomic operations change this port's bit only, so changes made to other ports of
            // the word at the same moment are not lost.
            if (m_tree.IsRowChecked(row))
                word.fetch_or(bit);
            else
                word.fetch_and(~bit);
            char name[24];
            std::snprintf(name, sizeof name, "UsedBlock%d", port / 32);
            SetRegIntValue(kComPortSection, name, nullptr, static_cast<int>(word.load()));
        }
    } else if (view == 6) {
        if (CItemInfo* info = m_tree.GetItemInfo(m_tree.GetTreeItem(row)))
            info->m_nCaps = m_tree.IsRowChecked(row) ? 15 : 0;
    }
}

void CTabulorixCtrl::mousePressEvent(QMouseEvent* e) {
    // buttons() lists all buttons held, so a left press is ignored too while the right button is
    // down.
    if (e->buttons() & Qt::RightButton)
        return;
    if (e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    // Kept for mouseMoveEvent, which measures from here whether the pointer has gone far enough to
    // start a drag. QTreeView's own handler is not called, so selecting and dragging rest on this
    // class.
    m_ptPress = e->position().toPoint();
    m_bPressed = true;
    OnLButtonDown(m_ptPress, e->modifiers());
    e->accept();
}

void CTabulorixCtrl::mouseReleaseEvent(QMouseEvent* e) {
    m_bPressed = false;
    if (m_bDragging)
        DragDrop();
    e->accept();
}

void CTabulorixCtrl::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (m_bDragging) {
        DragMove(pos, e->buttons());
        return;
    }
    if (m_bPressed && (e->buttons() & Qt::LeftButton) &&
        (pos - m_ptPress).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the attempt, so a refused drag is not tried again on further moves until
        // the next press.
        m_bPressed = false;
        if (BeginRowDrag(m_tree.GetSelectedItem()))
            return;
    }
    UpdateCursor(pos);
}

void CTabulorixCtrl::UpdateCursor(QPoint point) {
    int column = -1;
    const int row = HitTest(point, &column);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (row >= 0 && column >= 1 && IsCellEditable(row, column - 1))
        shape = Qt::PointingHandCursor;
    else if (row >= 0 && gTVS.nViewType != 4 && column == COL_VALUE)
        shape = Qt::PointingHandCursor;
    if (viewport()->cursor().shape() != shape)
        viewport()->setCursor(shape);
}

// Qt sends this event in place of the second press, so OnNmDblclk has to do the work of a press
// itself. m_bPressed stays false, and no drag can start from a double click.
void CTabulorixCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        OnNmDblclk(e->position().toPoint(), e->modifiers());
    e->accept();
}

void CTabulorixCtrl::OnNmDblclk(QPoint point, Qt::KeyboardModifiers mods) {
    setFocus(Qt::MouseFocusReason);
    int column = -1;
    const int row = HitTest(point, &column);
    // Asked before HandleRowClick, which may open or close nodes and so put another node on this
    // row.
    const bool editable = IsCellEditable(row, column - 1) != 0;
    if (!OnItemLButtonDown(row, column))
        return;
    HandleRowClick(point, mods);
    const int selected = m_tree.GetSelectedItem();
    if (row < 0 || selected < 0)
        return;
    CTreeItem* node = m_tree.GetTreeItem(selected);
    if (!node)
        return;
    const int category = m_tree.GetCategory(m_tree.GetRootOf(node));
    // A double click on a root row opens or closes it, except on an editable cell or the value
    // column of an S0 root.
    if (m_tree.IsRootItem(node) && !editable && !(column == COL_VALUE && category == CAT_S0)) {
        if (node->m_bCollapsed)
            m_tree.Expand(node, node->m_nRow);
        else
            m_tree.Collapse(node);
        return;
    }
    // A device with channels opens nothing right of its location, unless it can be adjusted.
    if (node->HasChildren() && !KindIsAdjustable(m_tree.GetItemType(node), m_tree.GetItemVariant(node)) &&
        column > COL_LOCATION && !editable)
        return;
    SCellOpenQuery q = CellOpenQuery(selected, column);
    q.bEditable = editable;
    // True when the cell already had the selection and the focus, as it usually has after the
    // first click of the pair.
    q.bOnFocusCell = row == selected && column == m_tree.m_nFocusColumn;
    q.bCtrl = (mods & Qt::ControlModifier) != 0;
    viewport()->update(CellRect(row, column));
    OpenCell(DoubleClickOpens(q), row, column, point, mods);
}

void CTabulorixCtrl::wheelEvent(QWheelEvent* e) {
    setFocus(Qt::MouseFocusReason);
    int delta = e->angleDelta().y();
    // Some platforms report the turn as horizontal while a modifier is held, so the x part is used
    // when y is 0.
    if (delta == 0)
        delta = e->angleDelta().x();
    // A notch is an arrow key's command: Shift turns the wheel into Left and Right.
    if (e->modifiers() & Qt::ShiftModifier)
        PostCommand(delta <= 0 ? GRIDCMD_FOCUS_RIGHT : GRIDCMD_FOCUS_LEFT);
    else
        PostCommand(delta <= 0 ? GRIDCMD_ROW_DOWN : GRIDCMD_ROW_UP);
    e->accept();
}
