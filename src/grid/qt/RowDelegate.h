#pragma once
// The row painter of the tree grid. The grid paints whole rows (the list control's owner-draw
// model): tree lines and expand sign in the indent, the row icon, the check box, the label
// (bold for group rows) and the cells of columns 1..26 with their state colours, cell images,
// focus cell, bar and marks. Geometry and colours come from grid/RowDrawingRules.h; COLORREF
// values become QColors only here.

#include <QStyledItemDelegate>
#include <cstdint>
#include <string>

#include "core/foundation/Types.h"

class CTabulorixCtrl;
class QFontMetrics;

class CRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CRowDelegate(CTabulorixCtrl& grid);

    // Paints row into the painter: bounds = the row's rectangle over all columns (viewport
    // coordinates, left = column 0's left edge), clip = the area to repaint.
    void DrawItem(QPainter* p, int row, const QRect& bounds, const QRect& clip) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct SRowPaint;
    // What the cells of one row share.
    struct SCellPaint {
        int category = -1;
        bool hasRecord = false;
        std::uint32_t channelFlags = 0;
        COLORREF series = 0;
        int type = 0;
        int variant = 0;
    };
    void ChooseRowColours(SRowPaint& r) const;
    void PaintIndent(QPainter* p, SRowPaint& r) const;
    void PaintLabel(QPainter* p, SRowPaint& r) const;
    bool HasCheckBox(const SRowPaint& r) const;
    void PaintCells(QPainter* p, const SRowPaint& r, const QRect& clip) const;
    std::string CellText(const SRowPaint& r, const SCellPaint& c, int column) const;
    void PaintCell(QPainter* p, const SRowPaint& r, const SCellPaint& c, int column, const QRect& cell,
                   const QFontMetrics& fm) const;
    int PaintCellImage(QPainter* p, const SRowPaint& r, int subItem, const QRect& cell) const;
    void DrawBar(QPainter* p, const QString& text, int percent, std::uint32_t colour, const QRect& rect,
                 bool raised) const;
    void DrawCheckBox(QPainter* p, int x, int y, int size, bool checked) const;

    CTabulorixCtrl& m_Grid;
};

// A COLORREF as a colour of the painter.
QColor ColorOf(std::uint32_t colorref);
