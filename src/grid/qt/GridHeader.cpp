/*
 * Translates Qt's header signals and mouse events into calls on the grid, which can refuse a
 * column drag. A press notes the divider, the button and the grid's answer; while the drag lasts,
 * OnSectionResized asks the grid about each new width, and the release clears that state and
 * reports the final one. Size changes outside a drag pass without questions. The sort arrow is
 * painted here over the normal heading.
 */
#include "grid/qt/GridHeader.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "grid/CellTooltips.h"

#include "grid/qt/TabulorixCtrl.h"

CGridHeader::CGridHeader(CTabulorixCtrl& grid) : QHeaderView(Qt::Horizontal, &grid), m_Grid(grid) {
    setSectionsClickable(true);
    setSectionsMovable(false);
    // Qt's own indicator stays off because paintSection draws the arrow.
    setSortIndicatorShown(false);
    setHighlightSections(false);
    // Lets a column shrink to width 0; DividerAt can still find the divider of such a column.
    setMinimumSectionSize(0);
    setStretchLastSection(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionClicked, this, [this](int section) { m_Grid.OnHdnItemClick(section); });
    connect(this, &QHeaderView::sectionResized, this, &CGridHeader::OnSectionResized);
    connect(this, &QHeaderView::sectionHandleDoubleClicked, this,
            [this](int section) { m_Grid.OnHdnDividerDblclick(section); });
}

void CGridHeader::SetSortArrow(int column, bool ascending) {
    m_nArrowColumn = column;
    m_bAscending = ascending;
    viewport()->update();
}

void CGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    QHeaderView::paintSection(painter, rect, logicalIndex);
    // Under 20 pixels the arrow would crowd the heading. Otherwise it is centred 9 pixels from the
    // right edge: with the edge at 99 it spans 86 to 94.
    if (logicalIndex != m_nArrowColumn || rect.width() < 20)
        return;
    // The arrow sits at the right end of the heading: up for ascending, down for descending.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0x60, 0x60, 0x60));
    const int cx = rect.right() - 9;
    const int cy = rect.center().y();
    QPolygon arrow;
    if (m_bAscending)
        arrow << QPoint(cx - 4, cy + 2) << QPoint(cx + 4, cy + 2) << QPoint(cx, cy - 3);
    else
        arrow << QPoint(cx - 4, cy - 2) << QPoint(cx + 4, cy - 2) << QPoint(cx, cy + 3);
    painter->drawPolygon(arrow);
    painter->restore();
}

// For a section from 100 to 150, x from 146 to 149 gives the section itself and x from 100 to 103
// its left neighbour. The right edge is tested first, so a section of 4 pixels or less always
// yields its own divider. A zero-width column next to the left edge is met first in the search,
// which lets the user drag it open again.
int CGridHeader::DividerAt(int x) const {
    const int section = logicalIndexAt(x);
    if (section < 0)
        return -1;
    const int left = sectionViewportPosition(section);
    const int right = left + sectionSize(section);
    const int grip = 4;
    if (x >= right - grip)
        return section;
    if (x < left + grip) {
        // The divider of the nearest section on the left (hidden, zero-width ones included).
        for (int v = visualIndex(section) - 1; v >= 0; --v) {
            const int s = logicalIndex(v);
            if (sectionViewportPosition(s) + sectionSize(s) >= left)
                return s;
        }
    }
    return -1;
}

void CGridHeader::mousePressEvent(QMouseEvent* e) {
    const int divider = DividerAt(e->position().toPoint().x());
    // Recorded before the grid is asked, and kept until the release even when the drag is refused.
    m_nTracking = divider;
    m_nTrackButton = e->button();
    m_bTrackRefused = false;
    if (divider >= 0 && !m_Grid.OnHdnBeginTrack(divider, e->button() == Qt::LeftButton)) {
        // Refused: the press goes no further, so no drag starts.
        m_bTrackRefused = true;
        e->accept();
        return;
    }
    QHeaderView::mousePressEvent(e);
}

void CGridHeader::mouseReleaseEvent(QMouseEvent* e) {
    const int tracked = m_nTracking;
    const bool refused = m_bTrackRefused;
    // Cleared before the base class handles the release, so that width changes it sets off are no
    // longer taken for part of the drag.
    m_nTracking = -1;
    m_bTrackRefused = false;
    if (refused) {
        e->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(e);
    if (tracked >= 0)
        m_Grid.OnHdnEndTrack(tracked, sectionSize(tracked));
}

// Qt sends this in place of a second press, so m_nTracking is still -1: fitting a column is
// neither checked by OnSectionResized nor followed by OnHdnEndTrack.
void CGridHeader::mouseDoubleClickEvent(QMouseEvent* e) {
    const int x = e->position().toPoint().x();
    if (DividerAt(x) >= 0) {
        QHeaderView::mouseDoubleClickEvent(e); // divider: fit the column
        return;
    }
    const int section = logicalIndexAt(x);
    if (section >= 0 && e->button() == Qt::LeftButton)
        m_Grid.OnHdnItemDblclick(section);
    e->accept();
}

void CGridHeader::contextMenuEvent(QContextMenuEvent* e) {
    m_Grid.OnNmRclick(e->globalPos(), logicalIndexAt(e->pos()));
    e->accept();
}

void CGridHeader::OnSectionResized(int logicalIndex, int oldSize, int newSize) {
    if (m_bReverting || m_nTracking != logicalIndex)
        return;
    if (!m_Grid.OnHdnTrack(logicalIndex, newSize, m_nTrackButton == Qt::LeftButton)) {
        // resizeSection sends sectionResized again; the flag keeps that call from asking the grid
        // a second time.
        m_bReverting = true;
        resizeSection(logicalIndex, oldSize);
        m_bReverting = false;
    }
}

bool CGridHeader::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ToolTip)
        return QHeaderView::viewportEvent(e);
    auto* help = static_cast<QHelpEvent*>(e);
    const int column = logicalIndexAt(help->pos());
    const SGridColumn* c = m_Grid.Tree().GetColumn(column);
    if (!c || c->strToolTip.empty()) {
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    // Escaped first, so that the <br> tags added next stay markup while a '<' in the tooltip shows
    // as text.
    QString html = QString::fromStdString(c->strToolTip).toHtmlEscaped();
    html.replace('\n', "<br>");
    const QRect rect(sectionViewportPosition(column), 0, sectionSize(column), height());
    // The text is inserted last, so a "%1" inside it is not taken for a placeholder. The rectangle
    // makes the tooltip vanish when the mouse leaves this heading.
    QToolTip::showText(help->globalPos(),
                       QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>").arg(kTooltipWidth).arg(html),
                       viewport(), rect, kTooltipShowMs);
    return true;
}
