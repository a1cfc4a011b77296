#pragma once
// The header of the tree grid: the headings with the sort arrow, clicks to sort, double clicks
// to rename a heading or to fit a column at its divider, divider drags with the grid's width
// rules, and the column chooser on a right click. The header only forwards to the grid; the
// rules live in CTabulorixCtrl.

#include <QHeaderView>

class CTabulorixCtrl;

class CGridHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CGridHeader(CTabulorixCtrl& grid);
    // The column whose heading shows the arrow (-1 none) and its direction.
    void SetSortArrow(int column, bool ascending);
    int SortArrowColumn() const { return m_nArrowColumn; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    // The column's tooltip, 300 pixels wide, shown 9 s.
    bool viewportEvent(QEvent* e) override;

private:
    void OnSectionResized(int logicalIndex, int oldSize, int newSize);
    // The divider under x (the section whose right edge it is), or -1.
    int DividerAt(int x) const;

    CTabulorixCtrl& m_Grid;
    int m_nArrowColumn = -1;
    bool m_bAscending = true;
    int m_nTracking = -1; // section whose divider is dragged
    bool m_bTrackRefused = false;
    bool m_bReverting = false;
    Qt::MouseButton m_nTrackButton = Qt::NoButton;
};
