#include "charts/qt/ChartPainter.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

#include "charts/qt/ChartPictures.h"

namespace {

QColor PenColour(COLORREF c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

} // namespace

QPolygon ThinChartPolyline(const SChartPicture& pic, std::size_t first, std::size_t count, const QRect& inside) {
    if (first > pic.points.size() || count > pic.points.size() - first)
        return {};
    const SChartPoint* pts = pic.points.data() + first;
    const auto n = static_cast<qsizetype>(count);
    QPolygon poly;
    poly.reserve(n);
    // The first two and the last two points stay as they are: the pen's caps are decided there.
    for (qsizetype i = 0; i < n; ++i) {
        const QPoint p(pts[i].x, pts[i].y);
        if (i >= 2 && i < n - 2) {
            const QPoint& kept = poly.constLast();
            // A repeated point draws nothing.
            if (p == kept && inside.contains(p))
                continue;
            // A point inside a straight vertical run: kept -> p -> next covers the same column
            // pixels as kept -> next. Only away from the edges: where the line is clipped the
            // stroker's pixels depend on where each piece begins.
            const SChartPoint& next = pts[i + 1];
            if (kept.x() == p.x() && next.x == p.x() && inside.contains(kept) && inside.contains(p) &&
                inside.contains(QPoint(next.x, next.y)) &&
                ((kept.y() < p.y() && p.y() < next.y) || (kept.y() > p.y() && p.y() > next.y)))
                continue;
        }
        poly.append(p);
    }
    return poly;
}

void RenderChartPicture(const SChartPicture& pic, QPainter& painter, const QFont& chartFont, const QFont& textFont) {
    // Polylines are thinned where all their passes (one pixel up and down) stay in the picture,
    // and only when nothing transforms or scales the points.
    QRect inside;
    if (const QPaintDevice* device = painter.device(); device && painter.deviceTransform().isIdentity())
        inside = QRect(0, 1, device->width(), device->height() - 2);
    QPolygon thinned;
    std::size_t thinnedFirst = 0, thinnedCount = 0;
    int thinnedOffset = 0;
    for (const SChartOp& o : pic.ops) {
        switch (o.op) {
        case EChartOp::Gradient: {
            // One colour per row. Neighbouring rows mostly share their colour (a full-height
            // gradient has at most a few dozen steps per channel), so each run of equal rows is
            // one solid rectangle: the paint engine fills those at memory speed, with no image to
            // allocate and copy.
            const int h = o.rc.bottom - o.rc.top, w = o.rc.right - o.rc.left;
            if (h <= 0 || w <= 0)
                break;
            int runStart = 0;
            COLORREF runColour = GradientColour(o.colour, o.colour2, 0, h);
            for (int i = 1; i <= h; ++i) {
                const COLORREF c = i < h ? GradientColour(o.colour, o.colour2, i, h) : runColour;
                if (i < h && c == runColour)
                    continue;
                painter.fillRect(QRect(o.rc.left, o.rc.top + runStart, w, i - runStart), PenColour(runColour));
                runStart = i;
                runColour = c;
            }
            break;
        }
        case EChartOp::FillRect:
            painter.fillRect(QRect(QPoint(o.rc.left, o.rc.top), QPoint(o.rc.right - 1, o.rc.bottom - 1)),
                             PenColour(o.colour));
            break;
        case EChartOp::Line: {
            QPen pen(PenColour(o.colour));
            pen.setWidth(std::max(1, o.width));
            pen.setStyle(o.penStyle == PEN_DOT       ? Qt::DotLine
                         : o.penStyle == PEN_DASHDOT ? Qt::DashDotLine
                                                     : Qt::SolidLine);
            painter.setPen(pen);
            if (o.x1 == o.x2 && o.y1 == o.y2)
                break;
            // the end point is not drawn
            const int dx = o.x2 > o.x1 ? -1 : o.x2 < o.x1 ? 1 : 0;
            const int dy = o.y2 > o.y1 ? -1 : o.y2 < o.y1 ? 1 : 0;
            painter.drawLine(o.x1, o.y1, o.x2 + dx, o.y2 + dy);
            break;
        }
        case EChartOp::Polyline: {
            // The passes of one series share their points: thin them once, then shift.
            if (o.nFirst != thinnedFirst || o.nCount != thinnedCount || thinned.isEmpty()) {
                thinned = ThinChartPolyline(pic, o.nFirst, o.nCount, inside);
                thinnedFirst = o.nFirst;
                thinnedCount = o.nCount;
                thinnedOffset = 0;
            }
            if (thinned.isEmpty())
                break;
            if (o.y1 != thinnedOffset) {
                thinned.translate(0, o.y1 - thinnedOffset);
                thinnedOffset = o.y1;
            }
            painter.setPen(QPen(PenColour(o.colour), 1));
            painter.drawPolyline(thinned);
            break;
        }
        case EChartOp::Text: {
            painter.setFont(o.chartFont ? chartFont : textFont);
            const QFontMetrics fm(painter.font());
            const QString text = QString::fromStdString(o.text);
            const int w = fm.horizontalAdvance(text), h = fm.height();
            const int left = o.align == TEXT_CENTRE ? o.x1 - w / 2 : o.x1;
            const int top = o.valign == TEXT_BOTTOM ? o.y1 - h : o.y1;
            if (o.opaque)
                painter.fillRect(left, top, w, h, PenColour(o.colour2));
            painter.setPen(PenColour(o.colour));
            painter.drawText(left, top + fm.ascent(), text);
            break;
        }
        case EChartOp::Hatch: {
            if (!o.pattern || o.rc.bottom <= o.rc.top)
                break;
            QImage pattern(8, 8, QImage::Format_ARGB32);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    pattern.setPixelColor(
                        x, y, (o.pattern[y] >> (7 - x)) & 1 ? QColor(Qt::transparent) : PenColour(o.colour));
            painter.fillRect(QRect(QPoint(o.rc.left, o.rc.top), QPoint(o.rc.right - 1, o.rc.bottom - 1)),
                             QBrush(pattern));
            break;
        }
        case EChartOp::Bitmap:
            painter.drawImage(o.x1, o.y1, ChartPicture(o.nBitmap));
            break;
        case EChartOp::Frame3D: {
            const QRect r(QPoint(o.rc.left, o.rc.top), QPoint(o.rc.right - 1, o.rc.bottom - 1));
            painter.setPen(PenColour(o.colour));
            painter.drawLine(r.topLeft(), r.topRight());
            painter.drawLine(r.topLeft(), r.bottomLeft());
            painter.setPen(PenColour(o.colour2));
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
            break;
        }
        }
    }
}
