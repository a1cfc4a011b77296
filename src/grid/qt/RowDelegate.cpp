/*
 * Paints a whole grid row at once instead of cell by cell, so the delegate's own paint does
 * nothing. DrawItem collects the row's facts in one SRowPaint and passes it through the steps in a
 * fixed order: colours, indent with icon and tree lines, label, then the cells of the other
 * columns. Later steps use what earlier ones stored, such as the icon position, and rely on the
 * painter's font being put back. Geometry and colour rules come from helper functions; the code
 * here turns their results into Qt calls.
 */
#include "grid/qt/RowDelegate.h"

#include <QHeaderView>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/state/NodeInfo.h"
#include "core/system/Utilities.h"
#include "grid/ColumnSets.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"
#include "grid/RowDrawingRules.h"
#include "grid/RowIdentity.h"
#include "grid/qt/TabulorixCtrl.h"

namespace {

// SRect excludes its right and bottom edge, so a plain difference is the size: left 10 and right
// 26 give a width of 16, while QRect::right() then reads 25.
QRect ToQRect(const SRect& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

COLORREF Sys(int index) {
    return GetSysColorCached(index);
}

// A line in the list control's convention: the end point is not drawn.
void DrawLine(QPainter* p, const SLine& l, const QColor& c) {
    // From x 2 to 5 the pixels 2, 3 and 4 are painted; from 5 to 2 it is 5, 4 and 3, hence the +
    // 1. Equal end points and slanted lines paint nothing.
    if (l.y1 == l.y2) {
        if (l.x2 > l.x1)
            p->fillRect(QRect(l.x1, l.y1, l.x2 - l.x1, 1), c);
        else if (l.x2 < l.x1)
            p->fillRect(QRect(l.x2 + 1, l.y1, l.x1 - l.x2, 1), c);
    } else if (l.x1 == l.x2) {
        if (l.y2 > l.y1)
            p->fillRect(QRect(l.x1, l.y1, 1, l.y2 - l.y1), c);
        else
            p->fillRect(QRect(l.x1, l.y2 + 1, 1, l.y1 - l.y2), c);
    }
}

// Frame of one pixel inside the rectangle: top and left in tl, right and bottom in br.
void Draw3dRect(QPainter* p, const QRect& r, const QColor& tl, const QColor& br) {
    const int x = r.x(), y = r.y(), cx = r.width(), cy = r.height();
    if (cx <= 0 || cy <= 0)
        return;
    // Top and left stop one pixel short, so the top right and bottom left corners take the br
    // colour.
    p->fillRect(QRect(x, y, cx - 1, 1), tl);
    p->fillRect(QRect(x, y, 1, cy - 1), tl);
    p->fillRect(QRect(x + cx - 1, y, 1, cy), br);
    p->fillRect(QRect(x, y + cy - 1, cx, 1), br);
}

void DrawFocusRect(QPainter* p, const QRect& r) {
    p->save();
    QPen pen(Qt::black, 1, Qt::DotLine);
    pen.setCosmetic(true);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect puts the right and bottom edge just outside the rectangle, so
    // it is shrunk by one to stay inside.
    p->drawRect(r.adjusted(0, 0, -1, -1));
    p->restore();
}

void SetRedPixels(QPainter* p, int x, int y) {
    p->fillRect(QRect(x, y, 2, 2), ColorOf(CLR_RED));
}

Qt::Alignment AlignOf(int format) {
    const Qt::Alignment h = format == LVCFMT_RIGHT    ? Qt::AlignRight
                            : format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                      : Qt::AlignLeft;
    return h | Qt::AlignVCenter;
}

} // namespace

// The lowest byte is red, then green, then blue: 0xFF8000 becomes red 0, green 128, blue 255.
QColor ColorOf(std::uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

CRowDelegate::CRowDelegate(CTabulorixCtrl& grid) : QStyledItemDelegate(&grid), m_Grid(grid) {}

QSize CRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(0, m_Grid.RowHeight());
}

void CRowDelegate::paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const {
    // Rows are painted whole by DrawItem.
}

void CRowDelegate::DrawCheckBox(QPainter* p, int x, int y, int size, bool checked) const {
    const QRect box(x + 1, y + 1, size - 3, size - 3);
    p->fillRect(box, Qt::white);
    Draw3dRect(p, box, ColorOf(CLR_BAR_SHADOW), ColorOf(0xC0C0C0));
    if (checked) {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::black, 2);
        p->setPen(pen);
        const QPointF a(box.left() + 2.5, box.center().y() + 0.5);
        const QPointF b(box.left() + box.width() * 0.42, box.bottom() - 2.5);
        const QPointF c(box.right() - 2.0, box.top() + 2.5);
        p->drawLine(a, b);
        p->drawLine(b, c);
        p->restore();
    }
}

void CRowDelegate::DrawBar(QPainter* p, const QString& text, int percent, std::uint32_t colour, const QRect& rect,
                           bool raised) const {
    // right() of a QRect is the last pixel inside, so the exclusive edge is built from left plus
    // width.
    const SRect cell{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    const SBarGeometry g = BarGeometry(cell, percent);
    const QColor white = ColorOf(CLR_WHITE), shadow = ColorOf(CLR_BAR_SHADOW);
    Draw3dRect(p, rect, raised ? white : shadow, raised ? shadow : white);
    const QRect bar = ToQRect(g.rcBar);
    const QRect rest = ToQRect(g.rcRest);
    const QRect inner = ToQRect(g.rcInner);
    if (bar.width() > 0) {
        Draw3dRect(p, bar, ColorOf(ScaleColor(colour, 1.2)), ColorOf(ScaleColor(colour, 0.8)));
        p->fillRect(bar.adjusted(1, 1, -1, -1), ColorOf(colour));
    }
    p->fillRect(rest, ColorOf(Sys(SYSCLR_BTNFACE)));
    // The text is drawn twice in the same rectangle, once clipped to the filled bar and once to
    // the rest, so a letter that crosses the border changes colour exactly there.
    p->save();
    p->setClipRect(bar, Qt::IntersectClip);
    p->setPen(ColorOf(BarTextColor(colour)));
    p->drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, text);
    p->restore();
    p->save();
    p->setClipRect(rest, Qt::IntersectClip);
    p->setPen(ColorOf(Sys(SYSCLR_BTNTEXT)));
    p->drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, text);
    p->restore();
}

// What every part of a row's painting needs, worked out once per row.
struct CRowDelegate::SRowPaint {
    int row = -1;
    CTreeItem* node = nullptr;
    const SListRow* listRow = nullptr;
    // Null until the indent has been painted; PaintLabel and the steps after it need it set.
    const CItemInfo* info = nullptr;
    bool isGroup = false;
    int channel = 0;
    int W = 0, H = 0, L = 0; // sign width and height, indent level
    // Right and bottom are exclusive, unlike those of the QRect it is made from.
    SRect bounds{};
    int col0Width = 0;
    bool dragging = false;
    bool selected = false;
    bool printMode = false; // rows drawn over the grid's background picture (for printing and copying too)
    int view = 0;
    COLORREF background = 0, textColour = 0;
    // Set by PaintIndent; its y also places the check box and the cell images.
    SIconPlace icon{};
    QRect label;
};

// Returns without painting when the row has no valid node or no list entry. A node without item
// info still goes through the indent step, but gets no label or cells.
void CRowDelegate::DrawItem(QPainter* p, int row, const QRect& rowRect, const QRect& clip) const {
    const CTabulorixTree& tree = m_Grid.Tree();
    SRowPaint r;
    r.row = row;
    r.node = tree.GetTreeItem(row);
    r.listRow = tree.GetListRow(row);
    if (!r.node || !r.node->IsValid() || !r.listRow)
        return;
    r.isGroup = tree.IsRootItem(r.node);
    r.channel = r.isGroup ? 0 : tree.GetChannelIndex(r.node);
    r.W = tree.m_nSignWidth;
    r.H = tree.m_nSignHeight;
    r.L = r.listRow->nIndent;
    r.bounds = SRect{rowRect.left(), rowRect.top(), rowRect.right() + 1, rowRect.bottom() + 1};
    r.col0Width = m_Grid.header()->sectionSize(0);
    r.dragging = m_Grid.m_bDragging != 0;
    r.selected = tree.GetSelectedItem() == row;
    r.printMode = IsOptionSet(OPT_GRID_BACKGROUND) != 0;
    r.view = gTVS.nViewType;
    ChooseRowColours(r);
    PaintIndent(p, r);
    r.info = r.node->GetInfo();
    if (!r.info)
        return;
    PaintLabel(p, r);
    // A row beyond its category's table shows only its label.
    if (!IsNodeInDrawRange(tree.GetCategory(tree.GetRootOf(r.node)), tree.GetNodeIndex(r.node)))
        return;
    PaintCells(p, r, clip);
}

// The order of the tests sets the priority: print mode ignores the selection, and a selected row
// loses its highlight colours during a drag.
void CRowDelegate::ChooseRowColours(SRowPaint& r) const {
    if (r.printMode) {
        r.background = CLR_GREY;
        r.textColour = Sys(SYSCLR_BTNTEXT);
    } else if (r.selected && !r.dragging) {
        r.background = Sys(SYSCLR_HIGHLIGHT);
        r.textColour = Sys(SYSCLR_HIGHLIGHTTEXT);
    } else {
        r.background = Sys(SYSCLR_BTNFACE);
        r.textColour = Sys(SYSCLR_BTNTEXT);
    }
}

// The indent of the row: its background, the row icon, the tree lines and the expand sign.
void CRowDelegate::PaintIndent(QPainter* p, SRowPaint& r) const {
    const int image = m_Grid.GetIconIndex(r.node);
    const QColor bg = ColorOf(r.background);
    // Level 2 with a sign width of 16 and a left edge of 0 ends at 48. With the left edge at -60
    // it is -12, and the fill, which starts at x 0, is clamped to width 0.
    const int iconRight = r.bounds.left + (r.L + 1) * r.W;
    // During a drag no background is filled, so what is already there stays under the row.
    if (!r.dragging)
        p->fillRect(QRect(0, r.bounds.top, std::max(0, iconRight), r.bounds.bottom - r.bounds.top), bg);
    r.icon = IconPlace(r.L, r.bounds, r.W, r.H, r.col0Width);
    // A negative width ends the indent without tree lines or sign; a width of 0 only leaves out
    // the icon.
    if (r.icon.width < 0)
        return;
    if (r.icon.width > 0 && image >= 0) {
        const QPixmap pm = m_Grid.RowIcon(image, std::max(r.W, r.H));
        p->save();
        if (r.row == m_Grid.m_nDropTargetRow && r.dragging)
            p->setOpacity(0.5);
        p->drawPixmap(QPoint(r.icon.x, r.icon.y), pm, QRect(0, 0, r.icon.width, r.H));
        p->restore();
    }
    // The result lists the tree lines first and the strokes of the sign from nTreeLines on, which
    // lets the box be painted between the two loops.
    const STreeLines lines = ComputeTreeLines(r.node, r.row, r.bounds, r.W, r.H, r.col0Width, r.isGroup);
    for (std::size_t i = 0; i < lines.nTreeLines; ++i)
        DrawLine(p, lines.lines[i], Qt::black);
    if (lines.bSign) {
        // The box covers the lines below it; its minus or plus goes on top.
        const QRect box = ToQRect(lines.rcSign);
        if (!r.printMode)
            p->fillRect(box, Qt::white);
        Draw3dRect(p, box, Qt::black, Qt::black);
        // Painting has a side effect here: signs of expanded rows are counted in shared state, row
        // 0 excepted.
        if (lines.bExpanded && r.row != 0)
            ++gTVS.nSignsDrawn;
    }
    for (std::size_t i = lines.nTreeLines; i < lines.lines.size(); ++i)
        DrawLine(p, lines.lines[i], Qt::black);
}

// The row's background right of the indent and its label: alarm highlight, focus, check box,
// the item text (bold for a group) and the label's mark.
void CRowDelegate::PaintLabel(QPainter* p, SRowPaint& r) const {
    const CTabulorixTree& tree = m_Grid.Tree();
    const int x1 = LabelLeft(r.L, r.bounds, r.W, r.col0Width);
    if (!r.dragging)
        p->fillRect(QRect(x1, r.bounds.top, std::max(0, r.bounds.right - x1), r.bounds.bottom - r.bounds.top),
                    ColorOf(r.background));
    // The label ends with the first column, while the background runs on to the end of the row: x1
    // at 64 in a column of 200 from left edge 0 leaves 136.
    r.label = QRect(x1, r.bounds.top, std::max(0, r.bounds.left + r.col0Width - x1), r.bounds.bottom - r.bounds.top);
    // -1 means no alarm colour. The focus colour is painted afterwards and so covers it.
    if (!r.printMode && r.info->m_crAlarm != -1)
        p->fillRect(r.label, ColorOf(static_cast<COLORREF>(r.info->m_crAlarm)));
    if (r.selected && tree.m_nFocusColumn == COL_CATEGORY) {
        p->fillRect(r.label, ColorOf(m_Grid.GetFocusCellColor()));
        DrawFocusRect(p, r.label);
    }
    int textLeft = r.label.left();
    if (m_Grid.CheckBoxesEnabled()) {
        // Space for the box is reserved in rows without one too, which keeps the labels of one
        // level in line.
        textLeft += r.W + 4;
        // The first column must be wider than the indent plus one sign width: level 1 at width 16,
        // from left edge 0, needs more than 48 pixels.
        if (HasCheckBox(r) && (r.L + 1) * r.W + r.W + r.bounds.left < r.col0Width)
            DrawCheckBox(p, r.bounds.left + 5 + r.L * r.W + r.W, r.icon.y, r.W, r.listRow->bChecked);
    }
    // PaintCells measures with the painter's font, so the bold of a group must be undone before
    // this method returns.
    const QFont normalFont = p->font();
    // Two pixels stay free on each side: without check boxes, a label from 64 to 199 gives the
    // text 132 pixels starting at 66.
    QRect textRect(textLeft + 2, r.bounds.top, std::max(0, r.label.right() + 1 - textLeft - 4), r.label.height());
    if (r.isGroup) {
        QFont bold = normalFont;
        bold.setWeight(QFont::Bold);
        if (m_Grid.CheckBoxesEnabled())
            textRect.translate(-16, 0);
        p->setFont(bold);
        p->setPen(ColorOf(r.selected ? CLR_PALE_CYAN : CLR_PURPLE));
    } else {
        p->setPen(ColorOf(r.textColour));
    }
    {
        // Made after the font is set, so that a group's text is fitted by its bold width.
        const QFontMetrics fm(p->font());
        const std::string fitted = m_Grid.FitTextToWidth(fm, r.info->m_strText, textRect.width() + 4, 2, r.isGroup);
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(fitted));
    }
    p->setFont(normalFont);
    if (tree.m_nShownPeriod == 0 && r.view == 3 && r.info->IsColumnFlagSet(-1))
        SetRedPixels(p, r.label.right() + 1 - 2, r.bounds.bottom - 2);
}

// Data rows have a check box, except rows of the offline group and switch devices that show
// their channels below them (the barometer module of a two-channel switch keeps its box).
bool CRowDelegate::HasCheckBox(const SRowPaint& r) const {
    if (r.isGroup)
        return false;
    const CTabulorixTree& tree = m_Grid.Tree();
    const CTreeItem* root = tree.GetRootOf(r.node);
    const CItemInfo* rootInfo = root ? root->GetInfo() : nullptr;
    // The group is recognised by its text, so renaming it would give its rows check boxes.
    if (rootInfo && rootInfo->m_strText == "Offline")
        return false;
    const int type = tree.GetItemType(r.node);
    const bool switchDevice = type == KIND_SWITCH_2 || type == KIND_RADIO_SWITCH || type == KIND_RELAY_3A;
    // A switch without child rows keeps its box; with children only KIND_SWITCH_2 of variant 1
    // does.
    return !(switchDevice && r.node->HasChildren() && !(type == KIND_SWITCH_2 && tree.GetItemVariant(r.node) == 1));
}

// The cells of columns 1.. that lie in the clip area.
void CRowDelegate::PaintCells(QPainter* p, const SRowPaint& r, const QRect& clip) const {
    const CTabulorixTree& tree = m_Grid.Tree();
    const QHeaderView* header = m_Grid.header();
    SCellPaint c;
    c.category = tree.GetCategory(tree.GetRootOf(r.node));
    const SNodeInfo* record = r.isGroup ? nullptr : tree.GetChannelRecord(r.node);
    c.hasRecord = record != nullptr;
    // Device threads change the flag word while the row is painted: read it once, atomically.
    c.channelFlags = record ? record->Flags(r.channel) : 0;
    // The cell holds the colour as hex text with red in the lowest byte, so FF is pure red; text
    // without hex digits gives 0, which is black.
    c.series =
        static_cast<COLORREF>(std::strtoul(r.info->GetSubItem(SubItemOf(COL_SERIES_COLOR)).c_str(), nullptr, 16));
    c.type = r.isGroup ? 0 : tree.GetItemType(r.node);
    c.variant = r.isGroup ? 0 : tree.GetItemVariant(r.node);
    const QFontMetrics fm(p->font());
    // The smaller count keeps k valid for both the tree and the header. Column 0 is left to
    // PaintLabel.
    const int columns = std::min(tree.GetColumnCount(), header->count());
    for (int k = 1; k < columns; ++k) {
        const int width = header->sectionSize(k);
        if (width <= 0 || header->isSectionHidden(k))
            continue;
        const QRect cell(header->sectionViewportPosition(k), r.bounds.top, width, r.bounds.bottom - r.bounds.top);
        if (cell.intersects(clip))
            PaintCell(p, r, c, k, cell, fm);
    }
}

// The text column k shows: in the consumption view, from the value column on, only hourly
// rates and meter readings show their cells (the unit cell as the currency).
std::string CRowDelegate::CellText(const SRowPaint& r, const SCellPaint& c, int k) const {
    if (!(r.view == 4 && k > COL_LOCATION))
        return m_Grid.Tree().GetRowText(r.row, k);
    if (r.isGroup)
        return {};
    const std::string currency(gTVS.szCurrency);
    // A rate has the currency per hour as its unit, so EUR gives "EUR / h"; a reading has the
    // plain currency.
    if (KindIsHourlyRate(c.type, c.variant, r.channel))
        return k == COL_UNIT ? currency + " / h" : r.info->GetSubItem(SubItemOf(k));
    if (KindIsMeterReading(c.type, c.variant, r.channel))
        return k == COL_UNIT ? currency : r.info->GetSubItem(SubItemOf(k));
    return {};
}

void CRowDelegate::PaintCell(QPainter* p, const SRowPaint& r, const SCellPaint& c, int k, const QRect& cell,
                             const QFontMetrics& fm) const {
    const CTabulorixTree& tree = m_Grid.Tree();
    const int s = SubItemOf(k);
    const int width = cell.width();
    // The image comes first because its width decides how much room the text has.
    const int imageWidth = PaintCellImage(p, r, s, cell);
    const SGridColumn* column = tree.GetColumn(k);
    const int format = column ? column->nFormat : LVCFMT_LEFT;
    const bool leave = r.isGroup && k != COL_LOWER_ACTION;
    const std::string text = m_Grid.FitTextToWidth(fm, CellText(r, c, k), width - imageWidth, 4, leave);
    // Four pixels stay free on each side: a cell at 100 of width 80 with an image width of 18 puts
    // the text at 122 to 175.
    QRect textRc(cell.left() + imageWidth + 4, cell.top(), std::max(0, width - imageWidth - 8), cell.height());
    const bool focusCell = r.selected && k == tree.m_nFocusColumn;
    // The focus leaves out the strip of the image; in print mode only the dotted frame is drawn.
    if (focusCell && !r.dragging) {
        const QRect focus = cell.adjusted(imageWidth, 0, 0, 0);
        if (!r.printMode)
            p->fillRect(focus, ColorOf(m_Grid.GetFocusCellColor()));
        DrawFocusRect(p, focus);
    }
    // A single character or none is drawn as ordinary text further down. A bar ends the cell here,
    // so the colour rules below do not apply to it.
    if (k == kBarColumn && text.size() >= 2) {
        DrawBar(p, QString::fromStdString(text), BarPercent(text), c.series, cell, (r.info->m_nCaps & (1u << s)) != 0);
        if (tree.m_nShownPeriod == 0 && r.view == 3 && r.info->IsColumnFlagSet(s))
            SetRedPixels(p, textRc.right() + 1, r.bounds.bottom - 2);
        return;
    }
    Qt::Alignment align = AlignOf(format);
    COLORREF colour;
    if (r.isGroup) {
        SGroupCellQuery q;
        q.nCategory = c.category;
        q.bCentred = format == LVCFMT_CENTER;
        q.bSelected = r.selected;
        q.bFocusCell = focusCell;
        q.nHoliday = tree.m_nHoliday;
        q.nGpsDevices = gTVS.nGpsDevices;
        // The clock difference of the receiver of a Position root's group; none counts as in time.
        q.nGpsClockDiff = 0;
        if (c.category == CAT_POSITION && q.bCentred)
            if (const auto& clock = GridLiveServices().GpsClockDifference)
                q.nGpsClockDiff = clock(tree.GetGroupIndex(r.node)).value_or(0);
        q.nCellWidth = width;
        const SGroupCellStyle st = GroupCellStyle(q, Sys);
        colour = st.colour;
        if (st.bLeftAligned)
            align = Qt::AlignLeft | Qt::AlignVCenter;
        // Lets the text run past its cell and up to 200 pixels beyond the row: with bounds.right
        // at 600 the rectangle ends at 799.
        if (st.bReachBeyond)
            textRc.setRight(r.bounds.right - 1 + 200);
    } else {
        SCellColorQuery q;
        q.nViewType = r.view;
        q.nCategory = c.category;
        q.bHasRecord = c.hasRecord;
        q.nCaps = r.info->m_nCaps;
        q.nSubItem = s;
        q.bSelected = r.selected;
        q.dwChannelFlags = c.channelFlags;
        colour = CellTextColor(q, Sys);
    }
    p->setPen(ColorOf(colour));
    p->drawText(textRc, align | Qt::TextSingleLine, QString::fromStdString(text));
    // The configuration view marks the cells the user changed.
    if (r.view == 3 && s <= 20 && r.info->IsColumnFlagSet(s))
        SetRedPixels(p, cell.right() + 1 - 4, r.bounds.bottom - 2);
}

// The image of sub-item s at the cell's left edge; returns the width it takes.
int CRowDelegate::PaintCellImage(QPainter* p, const SRowPaint& r, int s, const QRect& cell) const {
    const int cellImage = r.info->GetCellImage(s);
    if (cellImage < 0)
        return 0;
    const QPixmap pm = m_Grid.RowIcon(cellImage, std::max(r.W, r.H));
    p->save();
    p->setClipRect(cell, Qt::IntersectClip);
    if (r.row == m_Grid.m_nDropTargetRow && r.dragging)
        p->setOpacity(0.5);
    // Uses the height PaintIndent worked out, so cell images line up with the row icon.
    p->drawPixmap(QPoint(cell.left(), r.icon.y), pm, QRect(0, 0, r.W, r.H));
    p->restore();
    // The two extra pixels part image and text. The full width is returned even for a narrower
    // cell; the caller then clamps the text width to 0.
    return r.W + 2;
}
