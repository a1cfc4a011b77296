#include "charts/qt/ChartPictures.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <map>

#include "charts/LineChartModel.h"

namespace {

QPixmap Make(int id) {
    QImage img(16, 14, QImage::Format_RGB32);
    const QColor transparent(0xC0, 0xC0, 0xC0);
    img.fill(transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (id == BMP_LEGEND_CLOSE) {
        p.fillRect(1, 1, 14, 12, QColor(0xD0, 0x20, 0x20));
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(4, 3, 11, 10);
        p.drawLine(11, 3, 4, 10);
    } else {
        const bool next = id == BMP_NEXT_ON || id == BMP_NEXT_OFF;
        const bool on = id == BMP_NEXT_ON || id == BMP_PREV_ON;
        QPolygon arrow;
        if (next)
            arrow << QPoint(4, 1) << QPoint(12, 7) << QPoint(4, 13);
        else
            arrow << QPoint(11, 1) << QPoint(3, 7) << QPoint(11, 13);
        p.setPen(QColor(0x40, 0x40, 0x40));
        p.setBrush(on ? QColor(0xFF, 0xD8, 0x00) : QColor(0x90, 0x90, 0x90));
        p.drawPolygon(arrow);
    }
    p.end();
    QPixmap pixmap = QPixmap::fromImage(img);
    pixmap.setMask(QBitmap::fromImage(img.createMaskFromColor(transparent.rgb(), Qt::MaskInColor)));
    return pixmap;
}

} // namespace

const QPixmap& ChartPicture(int id) {
    static std::map<int, QPixmap> cache;
    auto it = cache.find(id);
    if (it == cache.end()) {
        const bool known = id == BMP_LEGEND_CLOSE || (id >= BMP_NEXT_ON && id <= BMP_PREV_OFF);
        it = cache.emplace(id, known ? Make(id) : QPixmap()).first;
    }
    return it->second;
}
