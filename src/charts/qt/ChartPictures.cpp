/*
 * Draws the small button images the first time each is asked for and keeps them for the rest of
 * the run. ChartPicture returns a reference into its map, which stays valid when later entries are
 * added.
 */
#include "charts/qt/ChartPictures.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <map>

#include "charts/LineChartModel.h"

namespace {

QImage Make(int id) {
    QImage img(16, 14, QImage::Format_RGB32);
    const QColor transparent(0xC0, 0xC0, 0xC0);
    img.fill(transparent);
    QPainter p(&img);
    // Blended edge pixels would differ from the background grey and stay visible as a fringe.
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
    // RGB32 carries no alpha, so the image is converted before the grey pixels are cleared.
    QImage out = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (out.pixel(x, y) == transparent.rgb())
                out.setPixel(x, y, qRgba(0, 0, 0, 0));
    return out;
}

} // namespace

const QImage& ChartPicture(int id) {
    static std::map<int, QImage> cache;
    auto it = cache.find(id);
    if (it == cache.end()) {
        // The range test relies on the four arrow numbers being consecutive.
        const bool known = id == BMP_LEGEND_CLOSE || (id >= BMP_NEXT_ON && id <= BMP_PREV_OFF);
        it = cache.emplace(id, known ? Make(id) : QImage()).first;
    }
    return it->second;
}
