// Drag and drop of the tree-grid widget: a switch row of a 1-Wire adapter is dragged onto a
// timer row, which gets a copy of it (with its channels); the list scrolls in the bands at its
// top and bottom and opens a collapsed target while the pointer rests on it.

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/system/Utilities.h"
#include "grid/CellOpening.h"
#include "grid/RowDrawingRules.h"
#include "grid/RowIdentity.h"
#include "grid/qt/GridHeader.h"
#include "grid/qt/RowDelegate.h"
#include "grid/qt/TabulorixCtrl.h"

namespace {

// The output devices that can be attached to a timer.
bool IsDragSourceKind(int type) {
    return type == KIND_RELAY || type == KIND_SWITCH_2 || type == KIND_RADIO_SWITCH || type == KIND_POTENTIOMETER;
}

} // namespace

// Starts a drag only for the selected row, and only if it has no children, is one of the source
// kinds and lies under a CAT_TARVELIN root. A refusal changes no state.
bool CTabulorixCtrl::BeginRowDrag(int row) {
    CTreeItem* node = m_tree.GetTreeItem(row);
    if (row <= 0 || !node || row != m_tree.GetSelectedItem() || node->HasChildren())
        return false;
    const int type = m_tree.GetItemType(node);
    if (!IsDragSourceKind(type) || m_tree.GetCategory(m_tree.GetRootOf(node)) != CAT_TARVELIN)
        return false;
    m_nDragSourceRow = row;
    m_nDropTargetRow = -1;
    const QPixmap image = CreateRowDragImage(row);
    m_tree.SetSelectedRow(-1);
    m_bDragging = 1;
    // The hot spot at 0, 0 puts the image to the lower right of the pointer. An empty image falls
    // back to the standard copy cursor.
    if (!image.isNull())
        viewport()->setCursor(QCursor(image, 0, 0));
    else
        viewport()->setCursor(Qt::DragCopyCursor);
    viewport()->update();
    return true;
}

QPixmap CTabulorixCtrl::CreateRowDragImage(int row) {
    CTreeItem* node = m_tree.GetTreeItem(row);
    if (!node)
        return {};
    const int W = m_tree.m_nSignWidth;
    const int width = m_pHeader->sectionSize(0) + 10;
    const int height = std::max(RowHeight(), m_tree.m_nSignHeight);
    // Sizes of at least 1 keep the pixmap valid, as a QPainter cannot draw on a null one.
    QPixmap pixmap(std::max(1, width), std::max(1, height));
    pixmap.fill(ColorOf(GetSysColorCached(SYSCLR_WINDOW)));
    QPainter p(&pixmap);
    const int image = GetIconIndex(node);
    if (image >= 0) {
        p.setOpacity(0.5);
        p.drawPixmap(10, 0, RowIcon(image, std::max(W, m_tree.m_nSignHeight)));
        p.setOpacity(1.0);
    }
    p.setFont(font());
    p.setPen(ColorOf(GetSysColorCached(SYSCLR_BTNTEXT)));
    // Text starts 14 pixels after the sign width: with a sign width of 16 it begins at 30, clear
    // of the icon drawn at 10. The width is held at 0 or more for a narrow column.
    p.drawText(QRect(W + 14, 0, std::max(0, width - W - 14), height), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(m_tree.GetRowText(row, COL_CATEGORY)));
    return pixmap;
}

void CTabulorixCtrl::DragMove(QPoint point, Qt::MouseButtons buttons) {
    // Every move stops the timer and only the conditions at the end start it again, so it runs on
    // only while the pointer rests.
    m_DragScrollTimer.stop();
    // Releasing the left button or pressing the right or middle one ends the drag and clears both
    // rows, without a copy.
    const bool ended = !(buttons & Qt::LeftButton) || (buttons & (Qt::RightButton | Qt::MiddleButton));
    if (ended) {
        if (m_nDropTargetRow >= 0)
            m_tree.SetSelectedRow(-1);
        m_nDropTargetRow = -1;
        m_bDragging = 0;
        m_nDragSourceRow = -1;
        viewport()->unsetCursor();
        viewport()->update();
        return;
    }
    int column = -1;
    int target = HitTest(point, &column);
    // The highlight of the previous target is taken away before the new row is judged, as the new
    // one may be no timer and get none.
    if (m_nDropTargetRow >= 0 && m_nDropTargetRow != target)
        m_tree.SetSelectedRow(-1);
    CTreeItem* node = m_tree.GetTreeItem(target);
    if (!node || !IsTimerKind(m_tree.GetItemType(node)))
        target = -1;
    m_nDropTargetRow = target;
    if (target >= 0) {
        m_tree.SetSelectedRow(target);
        const int band = m_tree.m_nSignHeight;
        const int h = viewport()->height();
        // With a sign height of 16 and a viewport of 300 the bands are y 0 to 15 and 284 to 299. A
        // collapsed target with children starts the timer anywhere.
        if ((point.y() >= 0 && point.y() < band) || (point.y() >= h - band && point.y() < h) ||
            (node->HasChildren() && node->m_bCollapsed))
            m_DragScrollTimer.start();
    }
    viewport()->update();
}

void CTabulorixCtrl::DragTimerTick() {
    if (!m_bDragging) {
        m_DragScrollTimer.stop();
        return;
    }
    // A tick brings no mouse position, so the pointer is read afresh and mapped to the viewport.
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    const int band = m_tree.m_nSignHeight;
    const int h = viewport()->height();
    QScrollBar* sb = verticalScrollBar();
    const int before = sb->value();
    if (pos.y() >= 0 && pos.y() < band)
        sb->setValue(before - 1);
    else if (pos.y() >= h - band && pos.y() < h)
        sb->setValue(before + 1);
    // An unchanged value means that the pointer is outside the bands or the list is at its end;
    // only then does the tick go on to open the target.
    if (sb->value() != before)
        return; // scrolled: keep the timer
    m_DragScrollTimer.stop();
    CTreeItem* target = m_tree.GetTreeItem(m_nDropTargetRow);
    CTreeItem* source = m_tree.GetTreeItem(m_nDragSourceRow);
    if (target && source && target->HasChildren() && target->m_bCollapsed) {
        m_tree.LockRedraw(false);
        if (m_tree.OnBeforeExpand(target, target->m_nRow)) {
            m_tree.Expand(target, target->m_nRow);
            m_tree.OnAfterExpand(target, target->m_nRow);
        }
        // Opening the target adds rows below it and can move the source, so its row is looked up
        // again from the item, which stays the same. DragDrop finds the source by this number.
        m_nDragSourceRow = m_tree.GetListIndexOf(source, true);
        m_tree.LockRedraw(true);
        viewport()->update();
    }
}

void CTabulorixCtrl::DragDrop() {
    m_DragScrollTimer.stop();
    m_bDragging = 0;
    viewport()->unsetCursor();
    const int targetRow = m_nDropTargetRow;
    m_nDropTargetRow = -1;
    CTreeItem* target = m_tree.GetTreeItem(targetRow);
    CTreeItem* source = m_tree.GetTreeItem(m_nDragSourceRow);
    // A drop onto the source itself, onto the timer that already holds it, or of a root item
    // copies nothing and only clears the selection.
    if (target && source && target != source && !m_tree.IsRootItem(source) && source->m_pParent != target &&
        !m_tree.IsInSubtree(source, target)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_tree.LockRedraw(false);
        const CItemInfo* info = m_tree.GetItemInfo(source);
        // The new item gets the result of CopyItemInfo instead of the source's own info, or null
        // if the source has none. The last argument is true when the target is open.
        CTreeItem* copy = m_tree.InsertItem(target, info ? m_tree.CopyItemInfo(*info) : nullptr, !target->m_bCollapsed);
        if (copy)
            m_tree.CopySubtree(copy, source);
        m_tree.SetSelectedRow(target->m_nRow);
        m_nDragSourceRow = -1;
        m_tree.UpdateRowIndexes();
        m_tree.LockRedraw(true);
        QApplication::restoreOverrideCursor();
    } else {
        m_tree.SetSelectedRow(-1);
    }
    m_nDragSourceRow = -1;
    viewport()->update();
}
