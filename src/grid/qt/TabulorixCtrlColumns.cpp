// The column sets of the views and the header of the tree-grid widget: widths by view, the bar
// column that takes the room left, the sort arrow and heading alignments, sorting by a heading
// click, the heading editor, the divider rules and the column chooser.

#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>

#include "core/calendar/WeekdayName.h"
#include "core/codes/Columns.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "grid/ColumnSets.h"
#include "grid/EditMasks.h"
#include "grid/RowTexts.h"
#include "grid/Sorting.h"
#include "grid/ValueConversion.h"
#include "grid/qt/GridHeader.h"
#include "grid/qt/TabulorixCtrl.h"
#include "widgets/HelpHook.h"

namespace {

// Starts from the heading width plus 16 pixels and widens to the longest row text plus 12, so the
// result is the maximum over the heading and all rows the tree counts, not just those on screen. A
// column the tree does not know starts at 0. Cost grows with the number of rows, since each text
// is measured.
int AutoWidth(const CTabulorixCtrl& grid, int column) {
    const QFontMetrics fm(grid.font());
    QFont boldFont = grid.font();
    boldFont.setWeight(QFont::Bold);
    const QFontMetrics bold(boldFont); // group labels are drawn bold
    const SGridColumn* c = grid.Tree().GetColumn(column);
    int width = c ? fm.horizontalAdvance(QString::fromStdString(c->strHeading)) + 16 : 0;
    const CTabulorixTree& tree = grid.Tree();
    const int rows = tree.GetRowCount();
    for (int r = 0; r < rows; ++r) {
        const QFontMetrics& m = column == COL_CATEGORY && tree.IsRootRow(r) ? bold : fm;
        int w = m.horizontalAdvance(QString::fromStdString(tree.GetRowText(r, column))) + 12;
        // Text in this column is pushed right by the indent, so that room is added: with an indent
        // of 2 and a sign width of 16 the row needs 3 * 16 = 48 extra pixels, or 64 with check
        // boxes. A row without a list row counts as one sign width.
        if (column == COL_CATEGORY) {
            const SListRow* row = tree.GetListRow(r);
            w += (row ? row->nIndent + 1 : 1) * tree.m_nSignWidth + (grid.CheckBoxesEnabled() ? tree.m_nSignWidth : 0);
        }
        width = std::max(width, w);
    }
    return width;
}

} // namespace

// Loads the stored mask of the view and sets the widths planned from it. Callers that change the
// mask must store it first. LockRedraw(false) and LockRedraw(true) form a pair around the width
// changes, so no path may leave between them.
void CTabulorixCtrl::ApplyViewColumns(int view) {
    m_tree.LockRedraw(false);
    const std::uint32_t mask = LoadViewMask(view);
    const int count = m_pHeader->count();
    if (count > 0) {
        const std::vector<int> plan = PlanViewColumnWidths(view, mask, count);
        for (int i = 0; i < count; ++i) {
            const int w = plan[static_cast<std::size_t>(i)];
            // COLW_AUTO asks for a measured width; another negative entry leaves the column at its
            // present width, while 0 is a real width and is set.
            if (w == COLW_AUTO)
                m_tree.SetColumnWidth(i, AutoWidth(*this, i));
            else if (w >= 0)
                m_tree.SetColumnWidth(i, w);
        }
    }
    m_tree.LockRedraw(true);
    viewport()->update();
}

// Sizes are collected by logical column number, so the result does not depend on the order in
// which the columns are shown.
int CTabulorixCtrl::GetColumnsWidth(int view, bool withBar) const {
    std::vector<int> widths;
    for (int i = 0; i < m_pHeader->count(); ++i)
        widths.push_back(m_pHeader->sectionSize(i));
    return SumColumnWidths(view, widths, withBar);
}

// Gives the bar column the width that the other columns leave in the surrounding frame. It has to
// run again after any other column changes its width, as the handlers below do.
void CTabulorixCtrl::AdjustColumnLayout(int view) {
    if (m_pHeader->count() <= kBarColumn)
        return;
    const int w = GetColumnsWidth(view, false);
    const bool v = verticalScrollBar()->isVisible();
    // The grandparent's width counts if there is one, then the parent's, then the widget's own.
    const QWidget* frame = parentWidget() && parentWidget()->parentWidget() ? parentWidget()->parentWidget()
                           : parentWidget()                                 ? parentWidget()
                                                                            : this;
    // With a frame of 800, other columns of 500 and a visible scroll bar of 17, 800 - 500 - 17 - 5
    // leaves 278 pixels. The result can be negative in a narrow frame and is passed on like that.
    const int avail = frame->width() - w - (v ? verticalScrollBar()->width() : 0) - 5;
    int weekWidth = 0, headingWidth = 0;
    if (view >= 0) {
        const QFontMetrics fm(font());
        const QDate day =
            m_tree.m_tShownDay > 0 ? QDateTime::fromSecsSinceEpoch(m_tree.m_tShownDay).date() : QDate::currentDate();
        char week[8];
        std::snprintf(week, sizeof week, "%02d", m_tree.m_nShownWeek);
        // Qt numbers the days 1 for Monday to 7 for Sunday; the remainder turns Sunday into 0 and
        // keeps the others. Week 5 gives a text ending in \", KW05\".
        const QString text = QString::fromStdString(ProgramWeekdayName(day.dayOfWeek() % 7)) + ", KW" + week;
        weekWidth = fm.horizontalAdvance(text);
        const SGridColumn* c = m_tree.GetColumn(kBarColumn);
        headingWidth = c ? fm.horizontalAdvance(QString::fromStdString(c->strHeading).left(128)) : 0;
    }
    m_tree.SetColumnWidth(kBarColumn,
                          BarColumnWidth(view, avail, weekWidth, headingWidth, m_tree.m_nSortColumn == kBarColumn));
}

// Turns the logical column number into its shown position, or -1 if the header has no such column.
int CTabulorixCtrl::GetColumnOrderIndex(int column) const {
    if (column < 0 || column >= m_pHeader->count())
        return -1;
    return m_pHeader->visualIndex(column);
}

// The rectangle is optional and is filled only if the caller passes one. The height covers the
// rows without the header: 10 rows of 20 pixels give 200.
int CTabulorixCtrl::GetListExtent(QRect* rect) const {
    const int width = GetColumnsWidth(gTVS.nViewType, true);
    const int height = m_tree.GetRowCount() * RowHeight();
    if (rect)
        *rect = QRect(0, 0, width, height);
    return ListExtentOrientation(width, height);
}

void CTabulorixCtrl::EnsureColumnVisible(int column) {
    if (column < 0 || column >= m_pHeader->count())
        return;
    const int left = m_pHeader->sectionViewportPosition(column);
    const int right = left + m_pHeader->sectionSize(column);
    // The viewport position already includes the scroll offset, so a negative left edge means cut
    // off on the left. The scroll bar is set from sectionPosition, which does not include that
    // offset. A column wider than the viewport ends up with its left edge in view.
    if (left < 0 || right > viewport()->width()) {
        horizontalScrollBar()->setValue(m_pHeader->sectionPosition(column));
        viewport()->repaint();
    }
}

// The sorted column is recorded even when the header is still empty and 0 is returned; alignments
// and arrow are then left alone. The arrow takes its direction from m_bSortAscending, so that must
// be set before the call.
int CTabulorixCtrl::SetSortIcon(int column, int kind) {
    m_tree.m_nSortedCol = column;
    if (!m_pHeader || m_pHeader->count() == 0)
        return 0;
    for (int i = m_tree.GetColumnCount() - 1; i >= 0; --i)
        if (i != COL_KEY || kind == 5)
            m_tree.SetColumnFormat(i, ColumnAlignment(i, kind));
    m_pHeader->SetSortArrow(column, m_tree.m_bSortAscending != 0);
    return 1;
}

void CTabulorixCtrl::SetSortIcon(int column) {
    SetSortIcon(column, gTVS.nViewType);
}

// ---------------------------------------------------------------- header handlers

void CTabulorixCtrl::OnHdnItemClick(int column) {
    if (gTVS.nViewType == 5)
        return;
    setFocus(Qt::MouseFocusReason);
    const int scroll = horizontalScrollBar()->value();
    // A new column starts ascending and a repeated click turns the direction: three clicks on the
    // same new heading give ascending, descending, ascending. The comparison needs the old sort
    // column, so this must stay ahead of the next assignment.
    m_tree.m_bSortAscending = (column != m_tree.m_nSortColumn || !m_tree.m_bSortAscending) ? 1 : 0;
    m_tree.m_nSortColumn = column;
    m_tree.m_nSortedCol = column;
    m_tree.m_nFocusColumn = column;
    if (m_tree.m_bSortAscending)
        SetOption(OPT_SORT_ASCENDING);
    else
        ClearOption(OPT_SORT_ASCENDING);
    // Codes -1 to 39 map to bits 0 to 40, which is why 64 bits are needed. The set is taken before
    // SortEx and applied again after it, so collapsed categories stay collapsed through a sort.
    std::uint64_t collapsed = 0;
    for (int code = -1; code <= 39; ++code)
        if (m_tree.IsCategoryCollapsed(code))
            collapsed |= std::uint64_t{1} << (code + 1);
    setUpdatesEnabled(false);
    m_tree.LockRedraw(false);
    m_tree.SortEx(true);
    for (int code = -1; code <= 39; ++code)
        if (collapsed & (std::uint64_t{1} << (code + 1)))
            m_tree.CollapseCategory(code);
    m_tree.LockRedraw(true);
    // Puts back the horizontal position noted before the sort while updates are still off, so no
    // jump shows.
    horizontalScrollBar()->setValue(scroll);
    setUpdatesEnabled(true);
    SetSortIcon(m_tree.m_nSortColumn);
}

void CTabulorixCtrl::OnHdnItemDblclick(int column) {
    if (gTVS.nViewType != 3)
        return;
    setFocus(Qt::MouseFocusReason);
    const SGridColumn* c = m_tree.GetColumn(column);
    const QString heading = c ? QString::fromStdString(c->strHeading) : QString();
    // Both columns are recorded before the test below, so they change even for a column that gets
    // no editor.
    m_tree.m_nEditHeaderColumn = column;
    m_tree.m_nSortColumn = column;
    if (column < COL_NAME)
        return;
    // Row and column are -1 because no cell is edited; the heading's column is held in
    // m_nEditHeaderColumn, and IDC_HEADER_EDIT tells this editor from a cell editor.
    auto* edit = new CListEditCtrl(-1, -1, heading, this, gTVS.nViewType, IDC_HEADER_EDIT);
    // The section position is relative to the header's own area, so the viewport's x offset is
    // added to reach widget coordinates.
    const QRect rc(m_pHeader->sectionViewportPosition(column) + viewport()->x(), m_pHeader->y(),
                   m_pHeader->sectionSize(column), m_pHeader->height());
    edit->setGeometry(rc);
    edit->show();
    edit->raise();
    edit->setFocus(Qt::OtherFocusReason);
    m_pEditor = edit;
}

void CTabulorixCtrl::OnHdnDividerDblclick(int column) {
    const int view = gTVS.nViewType;
    if (view >= 0 && (column == COL_CATEGORY || column == COL_ID))
        return;
    // In views from 0 up the two action columns get a fixed width instead of a measured one; a
    // negative view measures every column.
    if (view >= 0 && (column == COL_LOWER_ACTION || column == COL_UPPER_ACTION))
        m_tree.SetColumnWidth(column, kActionColumnWidth);
    else
        m_tree.SetColumnWidth(column, AutoWidth(*this, column));
    AdjustColumnLayout(view);
}

// The result says whether the drag may start. The hidden-column test comes first, so a hidden
// column can be pulled open even if it lies in the fixed range tested next.
bool CTabulorixCtrl::OnHdnBeginTrack(int column, bool leftButton) {
    setFocus(Qt::MouseFocusReason);
    if (column >= 1 && !IsColumnVisible(ViewMask(), column))
        return true; // a hidden column can always be pulled open
    if (gTVS.nViewType >= 0 && column >= COL_CATEGORY && column <= COL_KEY)
        return false;
    return leftButton;
}

bool CTabulorixCtrl::OnHdnTrack(int column, int newWidth, bool leftButton) {
    // A visible column must keep at least kMinColumnWidth and the left button held; a hidden one
    // accepts any width.
    if (column == COL_CATEGORY || IsColumnVisible(ViewMask(), column))
        return newWidth >= kMinColumnWidth && leftButton;
    return true;
}

void CTabulorixCtrl::OnHdnEndTrack(int column, int newWidth) {
    if (gTVS.nViewType >= 0)
        m_tree.SetColumnWidth(column, newWidth);
    // After a drag of the bar column itself the layout is not adjusted, since that would replace
    // the width just chosen.
    if (column != kBarColumn)
        AdjustColumnLayout(gTVS.nViewType);
}

// The caller owns the menu. Each entry carries its command number as action data, which
// ApplyChooserCommand takes; command 0 stands for a separator, and 20125 is the one entry without
// a check mark.
std::unique_ptr<QMenu> CTabulorixCtrl::BuildColumnChooser(bool shiftCtrl) {
    std::vector<std::string> headings;
    for (int i = 0; i < m_tree.GetColumnCount(); ++i)
        headings.push_back(m_tree.GetColumn(i)->strHeading);
    const int view = gTVS.nViewType;
    const auto items =
        ColumnChooserItems(view, ViewMask(), headings, shiftCtrl, m_tree.m_nShownPeriod == 1, Str(20125));
    auto menu = std::make_unique<QMenu>(this);
    for (const auto& item : items) {
        if (item.nCommand == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromStdString(item.strText));
        a->setData(item.nCommand);
        if (item.nCommand != 20125) {
            a->setCheckable(true);
            a->setChecked(item.bChecked);
        }
        a->setEnabled(!item.bGrayed);
    }
    return menu;
}

void CTabulorixCtrl::OnNmRclick(QPoint screenPoint, int headerItem) {
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    auto menu = BuildColumnChooser((mods & Qt::ShiftModifier) && (mods & Qt::ControlModifier));
    // exec waits until the menu closes and returns null if nothing was chosen. The action belongs
    // to the menu, so the menu must live until its data has been read.
    QAction* chosen = menu->exec(screenPoint);
    if (chosen)
        ApplyChooserCommand(chosen->data().toInt(), headerItem);
}

void CTabulorixCtrl::ApplyChooserCommand(int command, int headerItem) {
    if (command == 20125) {
        // A click outside the headings may give a negative item, which counts as 0; item 3 asks
        // for topic 0x26003.
        GridWinHelp(0x26000 + std::max(0, headerItem), HELP_CONTEXT, 0);
        return;
    }
    const int view = gTVS.nViewType;
    if (command <= 0 || command > 32 || view < 0 || view >= kViewTypes)
        return;
    // Command n flips bit n - 1, so command 5 flips 0x10 and choosing it again restores the mask.
    // The range test above keeps the shift within 0 to 31. The mask is stored before
    // ApplyViewColumns because that reads it back, and the bar column comes last because it
    // depends on the new widths.
    gTVS.g_ViewState[view].dwVisibleColumns ^= 1u << (command - 1);
    StoreViewMask(view);
    ApplyViewColumns(view);
    AdjustColumnLayout(view);
}
