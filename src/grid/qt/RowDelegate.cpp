#include "grid/qt/RowDelegate.h"

#include <QHeaderView>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "core/foundation/GlobalState.h"
#include "core/system/Utilities.h"
#include "core/state/NodeInfo.h"
#include "grid/ColumnSets.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"
#include "grid/RowDrawingRules.h"
#include "grid/RowIdentity.h"
#include "grid/qt/IconTable.h"
#include "grid/qt/TabulorixCtrl.h"

namespace {

QRect ToQRect(const SRect& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

COLORREF Sys(int index) {
    return GetSysColorCached(index);
}

// A line in the list control's convention: the end point is not drawn.
void DrawLine(QPainter* p, const SLine& l, const QColor& c) {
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

void CRowDelegate::DrawItem(QPainter* p, int row, const QRect& rowRect, const QRect& clip) const {
    CTabulorixCtrl& g = m_Grid;
    CTreeItem* node = g.GetTreeItem(row);
    const SListRow* listRow = g.GetListRow(row);
    if (!node || !node->IsValid() || !listRow)
        return;
    const bool isGroup = g.IsRootItem(node);
    const int channel = isGroup ? 0 : g.GetChannelIndex(node);
    const QHeaderView* header = g.header();
    const int W = g.m_nSignWidth, H = g.m_nSignHeight;
    const int L = listRow->nIndent;
    const SRect bounds{rowRect.left(), rowRect.top(), rowRect.right() + 1, rowRect.bottom() + 1};
    const int col0Width = header->sectionSize(0);
    const bool dragging = g.m_bDragging != 0;
    const bool selected = g.GetSelectedItem() == row;
    const bool printMode = IsOptionSet(22) != 0;
    const int view = gTVS.nViewType;

    // 2. Icon.
    int image = g.GetIconIndex(node);
    // 3. Colours.
    COLORREF background, textColour;
    if (printMode) {
        background = CLR_GREY;
        textColour = Sys(SYSCLR_BTNTEXT);
    } else if (selected && !dragging) {
        background = Sys(SYSCLR_HIGHLIGHT);
        textColour = Sys(SYSCLR_HIGHLIGHTTEXT);
    } else {
        background = Sys(SYSCLR_BTNFACE);
        textColour = Sys(SYSCLR_BTNTEXT);
    }
    const QColor bg = ColorOf(background);
    const int iconRight = bounds.left + (L + 1) * W;
    if (!dragging)
        p->fillRect(QRect(0, bounds.top, std::max(0, iconRight), bounds.bottom - bounds.top), bg);

    // 4. Sign and icon.
    const SIconPlace icon = IconPlace(L, bounds, W, H, col0Width);
    if (icon.width >= 0) {
        if (icon.width > 0 && image >= 0) {
            const QPixmap pm = CIconTable::Icon(image, std::max(W, H));
            p->save();
            if (row == g.m_nDropTargetRow && dragging)
                p->setOpacity(0.5);
            p->drawPixmap(QPoint(icon.x, icon.y), pm, QRect(0, 0, icon.width, H));
            p->restore();
        }
        const STreeLines lines = ComputeTreeLines(node, row, bounds, W, H, col0Width, isGroup);
        for (std::size_t i = 0; i < lines.nTreeLines; ++i)
            DrawLine(p, lines.lines[i], Qt::black);
        if (lines.bSign) {
            // The box covers the lines below it; its minus or plus goes on top.
            const QRect box = ToQRect(lines.rcSign);
            if (!printMode)
                p->fillRect(box, Qt::white);
            Draw3dRect(p, box, Qt::black, Qt::black);
            if (lines.bExpanded && row != 0)
                ++gTVS.nSignsDrawn;
        }
        for (std::size_t i = lines.nTreeLines; i < lines.lines.size(); ++i)
            DrawLine(p, lines.lines[i], Qt::black);
    }

    // 5. Row background and label.
    const int x1 = LabelLeft(L, bounds, W, col0Width);
    if (!dragging)
        p->fillRect(QRect(x1, bounds.top, std::max(0, bounds.right - x1), bounds.bottom - bounds.top), bg);
    const QRect label(x1, bounds.top, std::max(0, bounds.left + col0Width - x1), bounds.bottom - bounds.top);
    const CItemInfo* info = node->GetInfo();
    if (!info)
        return;
    if (!printMode && info->m_crAlarm != -1)
        p->fillRect(label, ColorOf(static_cast<COLORREF>(info->m_crAlarm)));
    if (selected && g.m_nFocusColumn == 0) {
        p->fillRect(label, ColorOf(g.GetFocusCellColor()));
        DrawFocusRect(p, label);
    }

    // 6. Check box.
    const int cw = W;
    int textLeft = label.left();
    if (g.CheckBoxesEnabled()) {
        textLeft += cw + 4;
        bool draw = !isGroup;
        const CTreeItem* root = g.GetRootOf(node);
        const CItemInfo* rootInfo = root ? root->GetInfo() : nullptr;
        if (draw && rootInfo && rootInfo->m_strText == "Offline")
            draw = false;
        const int type = g.GetItemType(node);
        if (draw && (type == 18 || type == 41 || type == 58) && node->HasChildren() &&
            !(type == 18 && g.GetItemVariant(node) == 1))
            draw = false;
        if (draw && (L + 1) * W + cw + bounds.left < col0Width)
            DrawCheckBox(p, bounds.left + 5 + L * W + cw, icon.y, cw, listRow->bChecked);
    }

    // 7. Label text.
    QFont font = p->font();
    const QFont normalFont = font;
    QRect textRect(textLeft + 2, bounds.top, std::max(0, label.right() + 1 - textLeft - 4), label.height());
    if (isGroup) {
        font.setWeight(QFont::Bold);
        if (g.CheckBoxesEnabled())
            textRect.translate(-16, 0);
        p->setFont(font);
        p->setPen(ColorOf(selected ? CLR_PALE_CYAN : CLR_PURPLE));
    } else {
        p->setPen(ColorOf(textColour));
    }
    {
        const QFontMetrics fm(p->font());
        const std::string fitted = g.FitTextToWidth(fm, info->m_strText, textRect.width() + 4, 2, isGroup);
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(fitted));
    }
    p->setFont(normalFont);
    if (g.m_nShownPeriod == 0 && view == 3 && (info->m_nFlags & 1))
        SetRedPixels(p, label.right() + 1 - 2, bounds.bottom - 2);

    // 8. Record and series colour; a row beyond its category's table shows only its label.
    const int category = g.GetCategory(g.GetRootOf(node));
    if (!IsNodeInDrawRange(category, g.GetNodeIndex(node)))
        return;
    const SNodeInfo* record = isGroup ? nullptr : g.GetChannelRecord(node);
    const std::uint32_t channelFlags =
        (record && channel >= 0 && channel < 32) ? record->adwFlags[static_cast<std::size_t>(channel)] : 0;
    const COLORREF series = static_cast<COLORREF>(std::strtoul(info->GetSubItem(21).c_str(), nullptr, 16));
    const int type = isGroup ? 0 : g.GetItemType(node);
    const int variant = isGroup ? 0 : g.GetItemVariant(node);
    const QFontMetrics fm(p->font());

    // 9. Cells.
    const int columns = std::min(g.GetColumnCount(), header->count());
    for (int k = 1; k < columns; ++k) {
        const int width = header->sectionSize(k);
        if (width <= 0 || header->isSectionHidden(k))
            continue;
        const int left = header->sectionViewportPosition(k);
        const QRect cell(left, bounds.top, width, bounds.bottom - bounds.top);
        if (!cell.intersects(clip))
            continue;
        const int s = k - 1;
        // a. Cell image.
        int imageWidth = 0;
        const int cellImage = info->GetCellImage(s);
        if (cellImage >= 0) {
            const QPixmap pm = CIconTable::Icon(cellImage, std::max(W, H));
            p->save();
            p->setClipRect(cell, Qt::IntersectClip);
            if (row == g.m_nDropTargetRow && dragging)
                p->setOpacity(0.5);
            p->drawPixmap(QPoint(cell.left(), icon.y), pm, QRect(0, 0, W, H));
            p->restore();
            imageWidth = W + 2;
        }
        // b. Text.
        std::string text;
        if (view == 4 && k > 5) {
            if (isGroup && type == 222) {
            } else if (!isGroup && KindIsHourlyRate(type, variant, channel)) {
                text = k == 7 ? std::string(gTVS.szCurrency) + " / h" : info->GetSubItem(s);
            } else if (!isGroup && KindIsMeterReading(type, variant, channel)) {
                text = k == 7 ? std::string(gTVS.szCurrency) : info->GetSubItem(s);
            }
        } else {
            text = g.GetRowText(row, k);
        }
        const SGridColumn* column = g.GetColumn(k);
        const int format = column ? column->nFormat : LVCFMT_LEFT;
        const bool leave = isGroup && k != 15;
        text = g.FitTextToWidth(fm, text, width - imageWidth, 4, leave);
        // c. Text rectangle.
        QRect textRc(cell.left() + imageWidth + 4, cell.top(), std::max(0, width - imageWidth - 8), cell.height());
        // d. Focus cell.
        if (selected && !dragging && k == g.m_nFocusColumn) {
            const QRect focus = cell.adjusted(imageWidth, 0, 0, 0);
            if (!printMode)
                p->fillRect(focus, ColorOf(g.GetFocusCellColor()));
            DrawFocusRect(p, focus);
        }
        // e. Bar.
        if (k == kBarColumn && text.size() >= 2) {
            const int percent = BarPercent(text);
            DrawBar(p, QString::fromStdString(text), percent, series, cell, (info->m_nCaps & (1u << s)) != 0);
            if (g.m_nShownPeriod == 0 && view == 3 && (info->m_nFlags & (1u << 9)))
                SetRedPixels(p, textRc.right() + 1, bounds.bottom - 2);
            continue;
        }
        // f. Other text.
        Qt::Alignment align = AlignOf(format);
        COLORREF colour;
        if (isGroup) {
            SGroupCellQuery q;
            q.nCategory = category;
            q.bCentred = format == LVCFMT_CENTER;
            q.bSelected = selected;
            q.bFocusCell = selected && k == g.m_nFocusColumn;
            q.nHoliday = g.m_nHoliday;
            q.nGpsDevices = gTVS.nGpsDevices;
            // The clock difference of the receiver of a Position root's group; none counts as in time.
            q.nGpsClockDiff = 0;
            if (category == CAT_POSITION && q.bCentred)
                if (const auto& clock = GridLiveServices().GpsClockDifference)
                    q.nGpsClockDiff = clock(g.GetGroupIndex(node)).value_or(0);
            q.nCellWidth = width;
            const SGroupCellStyle st = GroupCellStyle(q, Sys);
            colour = st.colour;
            if (st.bLeftAligned)
                align = Qt::AlignLeft | Qt::AlignVCenter;
            if (st.bReachBeyond)
                textRc.setRight(bounds.right - 1 + 200);
        } else {
            SCellColorQuery q;
            q.nViewType = view;
            q.nCategory = category;
            q.bHasRecord = record != nullptr;
            q.nCaps = info->m_nCaps;
            q.nSubItem = s;
            q.bSelected = selected;
            q.dwChannelFlags = channelFlags;
            colour = CellTextColor(q, Sys);
        }
        p->setPen(ColorOf(colour));
        p->drawText(textRc, align | Qt::TextSingleLine, QString::fromStdString(text));
        // g. Column marks.
        if (view == 3 && s <= 20 && k < 32 && (info->m_nFlags & (1u << k)))
            SetRedPixels(p, cell.right() + 1 - 4, bounds.bottom - 2);
    }
}
