#include "charts/qt/ChartPainter.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

#include "charts/qt/ChartPictures.h"

namespace {

QColor Colour(COLORREF c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

} // namespace

void RenderChartPicture(const SChartPicture& pic, QPainter& painter, const QFont& chartFont, const QFont& textFont) {
    for (const SChartOp& o : pic.ops) {
        switch (o.op) {
        case EChartOp::Gradient: {
            const int h = o.rc.bottom - o.rc.top;
            for (int i = 0; i < h; ++i) {
                painter.setPen(Colour(GradientColour(o.colour, o.colour2, i, h)));
                painter.drawLine(o.rc.left, o.rc.top + i, o.rc.right - 1, o.rc.top + i);
            }
            break;
        }
        case EChartOp::FillRect:
            painter.fillRect(QRect(QPoint(o.rc.left, o.rc.top), QPoint(o.rc.right - 1, o.rc.bottom - 1)),
                             Colour(o.colour));
            break;
        case EChartOp::Line: {
            QPen pen(Colour(o.colour));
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
            QPolygon poly(static_cast<int>(o.nCount));
            for (std::size_t i = 0; i < o.nCount; ++i) {
                const SChartPoint& p = pic.points[o.nFirst + i];
                poly.setPoint(static_cast<int>(i), p.x, p.y + o.y1);
            }
            painter.setPen(QPen(Colour(o.colour), 1));
            painter.drawPolyline(poly);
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
                painter.fillRect(left, top, w, h, Colour(o.colour2));
            painter.setPen(Colour(o.colour));
            painter.drawText(left, top + fm.ascent(), text);
            break;
        }
        case EChartOp::Hatch: {
            if (!o.pattern || o.rc.bottom <= o.rc.top)
                break;
            QImage pattern(8, 8, QImage::Format_ARGB32);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    pattern.setPixelColor(x, y,
                                          (o.pattern[y] >> (7 - x)) & 1 ? QColor(Qt::transparent) : Colour(o.colour));
            painter.fillRect(QRect(QPoint(o.rc.left, o.rc.top), QPoint(o.rc.right - 1, o.rc.bottom - 1)),
                             QBrush(pattern));
            break;
        }
        case EChartOp::Bitmap:
            painter.drawImage(o.x1, o.y1, ChartPicture(o.nBitmap));
            break;
        case EChartOp::Frame3D: {
            const QRect r(QPoint(o.rc.left, o.rc.top), QPoint(o.rc.right - 1, o.rc.bottom - 1));
            painter.setPen(Colour(o.colour));
            painter.drawLine(r.topLeft(), r.topRight());
            painter.drawLine(r.topLeft(), r.bottomLeft());
            painter.setPen(Colour(o.colour2));
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
            break;
        }
        }
    }
}
