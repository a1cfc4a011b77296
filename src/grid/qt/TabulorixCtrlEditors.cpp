// The in-place editors of the tree-grid widget (text, combo box, date and time, slider), the
// colour chooser of the series colour, and the slider, whose moves CGridActions stores.

#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/state/NodeInfo.h"
#include "grid/ColumnSets.h"
#include "grid/EditMasks.h"
#include "grid/RowDrawingRules.h"
#include "grid/RowTexts.h"
#include "grid/Sorting.h"
#include "grid/ValueConversion.h"
#include "grid/qt/GridHeader.h"
#include "grid/qt/GridModel.h"
#include "grid/qt/TabulorixCtrl.h"

void CTabulorixCtrl::OnHScrollSlider(int position) {
    m_actions.MoveSelectedSlider(position, gTVS.nViewType);
}

// ---------------------------------------------------------------- in-place editors

bool CTabulorixCtrl::PlaceEditor(int row, int column, QRect& rc) {
    // Shared first step of the cell editors: it brings the cell into view and returns its
    // rectangle in widget coordinates. On false the callers create no editor, though the list may
    // already have scrolled.
    if (row < 0 || row >= m_tree.GetRowCount() || column < 0 || column >= m_pHeader->count())
        return false;
    // Scrolling comes before CellRect, because the rectangle depends on the scroll position.
    scrollTo(m_pModel->index(row, 0));
    rc = CellRect(row, column);
    if (rc.isNull())
        return false;
    if (rc.left() < 0 || rc.left() > viewport()->width()) {
        // Adding the cell's left edge brings it to the viewport's left side: at scroll value 100
        // and left edge -40 the new value is 60. The rectangle is then stale and is fetched again.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + rc.left());
        rc = CellRect(row, column);
    }
    // The right edge of a QRect is inclusive, hence the -1. In a viewport of 300, a cell at 250
    // with a width of 80 is cut to end at 299.
    rc.setRight(std::min(viewport()->width(), rc.left() + m_pHeader->sectionSize(column)) - 1);
    const CItemInfo* info = m_tree.GetItemInfo(m_tree.GetTreeItem(row));
    // A cell image stays uncovered beside the editor. Images are counted from the column after the
    // first, hence column - 1.
    if (info && column >= 1 && info->GetCellImage(column - 1) >= 0)
        rc.setLeft(rc.left() + m_tree.m_nSignWidth);
    rc.translate(viewport()->pos());
    return true;
}

QWidget* CTabulorixCtrl::StartCellEdit(int row, int column) {
    m_bDblClickEdit = 0;
    // A hidden column gets no editor; column 0 is not subject to this test.
    if (column >= 1 && !IsColumnVisible(ViewMask(), column))
        return nullptr;
    QRect rc;
    if (!PlaceEditor(row, column, rc))
        return nullptr;
    auto* edit =
        new CListEditCtrl(row, column, QString::fromStdString(m_tree.GetRowText(row, column)), this, gTVS.nViewType);
    const SGridColumn* c = m_tree.GetColumn(column);
    // The editor takes over the column's alignment so the text does not jump when editing starts;
    // other formats keep the editor's default.
    if (c && c->nFormat == LVCFMT_RIGHT)
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    else if (c && c->nFormat == LVCFMT_CENTER)
        edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    edit->setGeometry(rc);
    edit->show();
    edit->setFocus(Qt::OtherFocusReason);
    m_pEditor = edit;
    return edit;
}

QWidget* CTabulorixCtrl::StartDateTimeEdit(int row, int column) {
    m_bDblClickEdit = 0;
    QRect rc;
    if (!PlaceEditor(row, column, rc))
        return nullptr;
    CTreeItem* node = m_tree.GetTreeItem(row);
    if (!m_tree.GetItemInfo(node))
        return nullptr;
    const int type = m_tree.GetItemType(node);
    // The editor is 2 pixels larger than the cell on each side, and 12 more on the right for a
    // yearly timer.
    rc.adjust(-2, -2, 2 + (type == KIND_TIMER_YEARLY ? 12 : 0), 2);
    auto* editor = new CMyDateTimeCtrl(row, column, QString::fromStdString(m_tree.GetRowText(row, column)), this);
    const int nodeIndex = m_tree.GetNodeIndex(node);
    double stored = 0;
    // The index is checked against the table before use; outside it the stored time stays 0. Entry
    // 1 is the upper limit, entry 0 serves the other columns.
    if (nodeIndex >= 0 && nodeIndex < static_cast<int>(std::size(gTVS.aKalendroNodes)))
        stored = gTVS.aKalendroNodes[nodeIndex].adTimer[column == COL_UPPER_LIMIT ? 1 : 0];
    const QDate today = QDate::currentDate();
    const double todayDays = DateTimeToDays(QDateTime(today, QTime(0, 0), Qt::LocalTime));
    const double jan1Days = DateTimeToDays(QDateTime(QDate(today.year(), 1, 1), QTime(0, 0), Qt::LocalTime));
    const SDateTimeStart start = DateTimeStart(type, column, stored, std::floor(todayDays), jan1Days);
    // DateTimeStart picks the preset from the kind, the column and the stored time; a preset of 1
    // or less means there is none, and the editor opens with the present time.
    if (start.dPreset > 1)
        editor->SetTime(start.dPreset);
    else
        editor->SetTime(DateTimeToDays(QDateTime::currentDateTime()));
    editor->SetFormat(QString::fromStdString(start.strFormat));
    editor->setGeometry(rc);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    m_pEditor = editor;
    // An edited limit may raise a new alarm.
    SNodeInfo* record = m_tree.GetChannelRecord(node);
    if (record)
        record->RemoveFlags(m_tree.GetChannelIndex(node), CF_LOWER_ALARM | CF_UPPER_ALARM);
    return record ? editor : nullptr;
}

QWidget* CTabulorixCtrl::StartComboEdit(int row, int column) {
    m_bDblClickEdit = 0;
    const CItemInfo* info = m_tree.GetItemInfo(m_tree.GetTreeItem(row));
    std::vector<std::string> choices;
    // Only a cell with a list of choices gets a combo box. The test stands before PlaceEditor, so
    // a refused cell does not scroll the list.
    if (!info || column < 1 || !info->GetColumnList(column - 1, choices))
        return nullptr;
    QRect rc;
    if (!PlaceEditor(row, column, rc))
        return nullptr;
    auto* combo = new CComboInListView(row, column, choices, this);
    int widest = 0;
    for (const auto& c : choices)
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(QString::fromStdString(c)));
    // The box may grow beyond its cell: if the longest choice takes 90 pixels, a cell of 60 gets a
    // box of 110, and a wider cell keeps its width.
    if (rc.width() < widest + 20)
        rc.setWidth(widest + 20);
    // The dropped list shows up to 20 entries below the cell and is as wide as the widest.
    combo->setMaxVisibleItems(20);
    combo->view()->setMinimumWidth(widest + 20);
    combo->setGeometry(rc);
    combo->show();
    combo->Start(QString::fromStdString(m_tree.GetRowText(row, column)));
    m_pEditor = combo;
    return combo;
}

QWidget* CTabulorixCtrl::StartSliderEdit(int row, int column, int value, int maximum) {
    m_bDblClickEdit = 0;
    QRect rc;
    if (!PlaceEditor(row, column, rc))
        return nullptr;
    auto* slider = new CSliderInListView(row, column, value, maximum, this);
    slider->setGeometry(rc);
    slider->show();
    slider->setFocus(Qt::OtherFocusReason);
    m_pEditor = slider;
    return slider;
}

void CTabulorixCtrl::ShowColorChooser(int row, QPoint point) {
    m_bDblClickEdit = 0;
    // Only one chooser can be open at a time; a second request is dropped.
    if (m_pColorChooser)
        return;
    CTreeItem* node = m_tree.GetTreeItem(row);
    const CItemInfo* info = m_tree.GetItemInfo(node);
    if (!info || m_tree.GetCategory(m_tree.GetRootOf(node)) == CAT_OFFLINE)
        return;
    // The cell holds the colour as hexadecimal text, so \"FF\" becomes 255. Text without a leading
    // hex number gives 0.
    m_crChooserStart =
        static_cast<std::uint32_t>(std::strtoul(info->GetSubItem(SubItemOf(COL_SERIES_COLOR)).c_str(), nullptr, 16));
    QPoint global = viewport()->mapToGlobal(point);
    const QScreen* screen = QGuiApplication::screenAt(global);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    int x = global.x(), y = global.y();
    // QRect::right() is the last pixel inside, so 1 is added to get the edge: a screen from 0 to
    // 1919 passes 1920.
    if (screen)
        ClampChooserPoint(x, y, screen->geometry().right() + 1, screen->geometry().bottom() + 1);
    // The pointer is moved to the corrected point, so it and the chooser start at the same place.
    QCursor::setPos(x, y);
    m_pColorChooser = new CColorChooser(x, y, this, m_crChooserStart);
}

// Passes the result of an edit on to the sink; without one the result is dropped.
void CTabulorixCtrl::EditorEnded(const SEndLabelEdit& edit) {
    if (m_pEditSink)
        m_pEditSink->OnEndLabelEdit(edit);
}

void CTabulorixCtrl::OnCellLButtonDown(Qt::KeyboardModifiers, QPoint, int row, int column) {
    if (column == COL_CATEGORY || !IsCellEditable(row, column - 1))
        return;
    const CItemInfo* info = m_tree.GetItemInfo(m_tree.GetTreeItem(row));
    // Text editing is the default and holds if the row has no info or the cell names no control
    // type; only COMBOBOX leads to the list of choices.
    CItemInfo::CONTROLTYPE kind = CItemInfo::EDIT;
    if (info && info->GetControlType(column - 1, kind) && kind == CItemInfo::COMBOBOX)
        StartComboEdit(row, column);
    else
        StartCellEdit(row, column);
}

int CTabulorixCtrl::OnReInitKey() {
    DebugOut("ReInit 13\n");
    return 0;
}
