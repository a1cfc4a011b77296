/*
 * Draws the row icons with QPainter instead of loading them, and hands them out as pixmaps. A
 * request is checked against the table and then the cache; on a miss the index is turned into a
 * pictogram and a hue, two colours are made from that hue, and the shape is painted into a
 * transparent image that becomes the cached pixmap. The cache is one static hash without a lock
 * and holds pixmaps, so calls belong on the GUI thread.
 */
#include "grid/qt/IconTable.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

// The pictograms of the set.
enum EShape {
    SH_FOLDER,
    SH_FOLDER_OPEN,
    SH_CHIP,
    SH_THERMO,
    SH_DROP,
    SH_BOLT,
    SH_BULB,
    SH_CLOCK,
    SH_CALENDAR,
    SH_GLOBE,
    SH_PHONE,
    SH_GAUGE,
    SH_PIN,
    SH_PLUG,
    SH_WAVE,
    SH_SCREEN,
    SH_SWITCH,
    // Equals the number of shapes, 17, and is the divisor in the default case of StyleOf. Adding
    // or reordering shapes changes the pictogram of indexes that have no case of their own.
    SH_COUNT
};

// The hue is an HSV angle in degrees from 0 to 359; the fill and the outline colour are both
// derived from it.
struct SIconStyle {
    EShape shape;
    int hue;
};

// Indexes the grid itself names keep a fixed pictogram; all others follow a regular pattern so
// that neighbouring kinds still look related.
SIconStyle StyleOf(int index) {
    switch (index) {
    case 0:
        return {SH_FOLDER, 40};
    case 1:
        return {SH_PLUG, 210};
    case 2:
        return {SH_CHIP, 120};
    case 5:
        return {SH_FOLDER_OPEN, 40};
    case 6:
        return {SH_FOLDER, 40};
    case 11:
        return {SH_SCREEN, 200};
    case 20:
        return {SH_SCREEN, 220};
    case 21:
        return {SH_FOLDER_OPEN, 0};
    case 22:
        return {SH_FOLDER, 0};
    case 31:
        return {SH_PHONE, 0};
    case 36:
        return {SH_GLOBE, 200};
    case 44:
        return {SH_CALENDAR, 0};
    case 45:
        return {SH_SWITCH, 120};
    case 51:
        return {SH_PHONE, 120};
    case 110:
        return {SH_PIN, 0};
    case 122:
        return {SH_PLUG, 30};
    case 142:
        return {SH_CHIP, 260};
    case 149:
    case 150:
        return {SH_GAUGE, 30};
    case 186:
        return {SH_WAVE, 180};
    default:
        // Index 24 gives shape 24 % 17 = 7, the clock, and hue 24 * 47 = 1128, which is 48 modulo
        // 360. The remainder stays inside the enum as long as index is not negative, which Icon
        // checks beforehand.
        return {static_cast<EShape>(index % SH_COUNT), (index * 47) % 360};
    }
}

// Leaves its pen and brush set on the painter when it returns. The half coordinates centre the
// one-unit outline on a pixel at 16 x 16, which keeps straight edges sharp.
void DrawShape(QPainter& p, EShape shape, const QColor& ink, const QColor& fill) {
    // Drawn on a 16 x 16 grid; the painter is scaled to the icon size.
    p.setPen(QPen(ink, 1.0));
    p.setBrush(fill);
    switch (shape) {
    case SH_FOLDER:
        p.drawRect(QRectF(1.5, 4.5, 13, 9));
        p.drawRect(QRectF(1.5, 2.5, 5, 2));
        break;
    case SH_FOLDER_OPEN: {
        p.drawRect(QRectF(1.5, 3.5, 12, 10));
        QPainterPath lid;
        lid.moveTo(3.5, 7.5);
        lid.lineTo(15.5, 7.5);
        lid.lineTo(13.5, 13.5);
        lid.lineTo(1.5, 13.5);
        lid.closeSubpath();
        p.setBrush(fill.lighter(125));
        p.drawPath(lid);
        break;
    }
    case SH_CHIP:
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        for (int i = 0; i < 3; ++i) {
            p.drawLine(QPointF(1, 5.5 + 2.5 * i), QPointF(3.5, 5.5 + 2.5 * i));
            p.drawLine(QPointF(12.5, 5.5 + 2.5 * i), QPointF(15, 5.5 + 2.5 * i));
        }
        break;
    case SH_THERMO:
        p.drawRoundedRect(QRectF(6.5, 1.5, 3, 10), 1.5, 1.5);
        p.drawEllipse(QRectF(4.5, 9.5, 7, 6));
        break;
    case SH_DROP: {
        QPainterPath d;
        d.moveTo(8, 1.5);
        d.cubicTo(12, 7, 13, 9, 13, 10.5);
        // The arc starts at 3 o'clock of its rectangle, at (13, 10.5) where the first curve ended,
        // and the negative sweep runs clockwise through the bottom to (3, 10.5).
        d.arcTo(QRectF(3, 6, 10, 9), 0, -180);
        d.cubicTo(3, 9, 4, 7, 8, 1.5);
        p.drawPath(d);
        break;
    }
    case SH_BOLT: {
        QPolygonF b;
        b << QPointF(9.5, 0.5) << QPointF(3.5, 9) << QPointF(7.5, 9) << QPointF(6, 15.5) << QPointF(12.5, 6.5)
          << QPointF(8.5, 6.5);
        p.drawPolygon(b);
        break;
    }
    case SH_BULB:
        p.drawEllipse(QRectF(3.5, 1.5, 9, 9));
        p.drawRect(QRectF(6, 10.5, 4, 4));
        break;
    case SH_CLOCK:
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
        break;
    case SH_CALENDAR:
        p.drawRect(QRectF(1.5, 2.5, 13, 12));
        p.setBrush(ink);
        p.drawRect(QRectF(1.5, 2.5, 13, 3));
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                p.drawPoint(QPointF(4.5 + 3.5 * c, 8.5 + 3 * r));
        break;
    case SH_GLOBE:
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        break;
    case SH_PHONE:
        p.drawRoundedRect(QRectF(4.5, 0.5, 7, 15), 1.5, 1.5);
        p.setBrush(fill.lighter(160));
        p.drawRect(QRectF(5.5, 2.5, 5, 6));
        break;
    case SH_GAUGE:
        // Angles are in sixteenths of a degree: 180 * 16 is the upper half circle around (8, 10),
        // where the needle also starts.
        p.drawPie(QRectF(1.5, 3.5, 13, 13), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(12, 5.5));
        break;
    case SH_PIN:
        p.drawEllipse(QRectF(3.5, 1.5, 9, 9));
        p.drawLine(QPointF(8, 10.5), QPointF(8, 15));
        p.setBrush(fill.lighter(170));
        p.drawEllipse(QRectF(6.5, 4.5, 3, 3));
        break;
    case SH_PLUG:
        p.drawRoundedRect(QRectF(3.5, 5.5, 9, 7), 2, 2);
        p.drawLine(QPointF(6, 1.5), QPointF(6, 5.5));
        p.drawLine(QPointF(10, 1.5), QPointF(10, 5.5));
        p.drawLine(QPointF(8, 12.5), QPointF(8, 15.5));
        break;
    case SH_WAVE: {
        // With a brush the open curve would be filled as if it were closed.
        p.setBrush(Qt::NoBrush);
        QPainterPath w;
        w.moveTo(1, 8);
        w.cubicTo(4, 2, 5, 2, 8, 8);
        w.cubicTo(11, 14, 12, 14, 15, 8);
        QPen pen(ink, 2.0);
        p.setPen(pen);
        p.drawPath(w);
        break;
    }
    case SH_SCREEN:
        p.drawRect(QRectF(1.5, 2.5, 13, 9));
        p.drawLine(QPointF(8, 11.5), QPointF(8, 13.5));
        p.drawLine(QPointF(4.5, 14.5), QPointF(11.5, 14.5));
        break;
    case SH_SWITCH:
        p.drawRoundedRect(QRectF(1.5, 4.5, 13, 7), 3.5, 3.5);
        p.setBrush(fill.lighter(170));
        p.drawEllipse(QRectF(8.5, 5.5, 5, 5));
        break;
    case SH_COUNT:
        break;
    }
}

} // namespace

QPixmap CIconTable::Icon(int index, int size) {
    if (index < 0 || index >= kGridIconCount || size <= 0)
        return {};
    static QHash<qint64, QPixmap> cache;
    // An index below 254 fits in the lower 16 bits, so size and index cannot overlap: size 16 and
    // index 5 give 1048581.
    const qint64 key = (static_cast<qint64>(size) << 16) | index;
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before a shape that leaves parts
    // uncovered is drawn.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Size 32 gives factor 2, which widens the outline to 2 pixels as well.
        p.scale(size / 16.0, size / 16.0);
        const SIconStyle style = StyleOf(index);
        const QColor fill = QColor::fromHsv(style.hue, 150, 230);
        const QColor ink = QColor::fromHsv(style.hue, 200, 90);
        DrawShape(p, style.shape, ink, fill);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    cache.insert(key, pixmap);
    return pixmap;
}
