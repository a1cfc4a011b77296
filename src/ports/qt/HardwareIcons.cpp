/*
 * Paints the row icons with QPainter and hands them out as pixmaps chosen by an index. Icon looks
 * in its cache first, then takes the table row for the index, or a plain grey row when there is
 * none, paints picture and mark onto a transparent image and stores the result. DrawPicture runs
 * before DrawMark, so the mark lies on top. Both use the same coordinate grid, and one scale set
 * on the painter fits them to the requested size. The cache has no lock and holds QPixmap objects,
 * so Icon belongs on the GUI thread.
 */
#include "ports/qt/HardwareIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

enum EPicture {
    PIC_CONNECTOR, // a nine-pin serial plug
    PIC_USB,
    PIC_FOLDER,
    PIC_CHIP,
    PIC_HANDSET, // modem
    PIC_MOBILE,  // GSM device
    PIC_SATELLITE,
    PIC_HOUSE, // powerline interface
    PIC_CAR,
    PIC_CARD,
    PIC_RADIO,
    PIC_PULSE,
    PIC_GAUGE,
    PIC_METER,
};

// What is drawn over the picture.
enum EMark { MARK_NONE, MARK_CROSS, MARK_PLUS, MARK_ARROW_OUT };

struct SPicture {
    int nIndex;
    EPicture picture;
    // Hue in degrees for QColor::fromHsv, 0 to 359. Icon derives both the fill and the darker ink
    // from it and treats negative values as grey.
    int nHue; // -1 grey
    EMark mark;
};

// One row per picture of the strips, in the order of the indexes.
constexpr SPicture kPictures[] = {
    {0, PIC_FOLDER, 40, MARK_NONE},       {1, PIC_USB, 210, MARK_NONE},        {2, PIC_CHIP, 120, MARK_NONE},
    {6, PIC_CONNECTOR, 210, MARK_NONE},   {21, PIC_CONNECTOR, -1, MARK_CROSS}, {22, PIC_CONNECTOR, -1, MARK_NONE},
    {31, PIC_HANDSET, 0, MARK_NONE},      {51, PIC_MOBILE, 120, MARK_NONE},    {110, PIC_SATELLITE, 0, MARK_NONE},
    {122, PIC_HOUSE, 30, MARK_NONE},      {130, PIC_CAR, 200, MARK_NONE},      {142, PIC_CARD, 260, MARK_NONE},
    {145, PIC_RADIO, 180, MARK_NONE},     {147, PIC_CHIP, 300, MARK_NONE},     {149, PIC_PULSE, 30, MARK_NONE},
    {150, PIC_GAUGE, 30, MARK_NONE},      {161, PIC_METER, 90, MARK_NONE},     {162, PIC_PULSE, 30, MARK_PLUS},
    {164, PIC_METER, 90, MARK_ARROW_OUT}, {165, PIC_METER, 160, MARK_NONE},    {166, PIC_METER, 160, MARK_ARROW_OUT},
    {167, PIC_CONNECTOR, 280, MARK_NONE},
};

// Searches the table from the top, so with a duplicate index the first row would win. The pointer
// leads into the constant table and stays valid for the whole run; null means the index has no
// row, as for 3, 4 and 5.
const SPicture* FindPicture(int index) {
    for (const SPicture& p : kPictures)
        if (p.nIndex == index)
            return &p;
    return nullptr;
}

// Leaves its last pen and brush set on the painter. The switch has no default, so a new EPicture
// value draws nothing until it gets a case. Many edges lie on half units: at 16 pixels a line of
// width 1 at x = 2.5 covers exactly the column from 2 to 3 and stays sharp under antialiasing.
void DrawPicture(QPainter& p, EPicture picture, const QColor& ink, const QColor& fill) {
    // Drawn on a 16 x 16 grid; the painter is scaled to the icon size.
    p.setPen(QPen(ink, 1.0));
    p.setBrush(fill);
    switch (picture) {
    case PIC_CONNECTOR: {
        QPolygonF shell;
        shell << QPointF(1.5, 4.5) << QPointF(14.5, 4.5) << QPointF(12.5, 11.5) << QPointF(3.5, 11.5);
        p.drawPolygon(shell);
        // The pins are filled with the ink: five at x = 4 to 12 above, four at x = 5 to 11 below,
        // which makes the nine.
        p.setBrush(ink);
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(QPointF(4.0 + 2.0 * i, 6.8), 0.6, 0.6);
        for (int i = 0; i < 4; ++i)
            p.drawEllipse(QPointF(5.0 + 2.0 * i, 9.3), 0.6, 0.6);
        break;
    }
    case PIC_USB:
        p.drawRect(QRectF(2.5, 5.5, 7, 5));
        p.drawRect(QRectF(9.5, 6.5, 5, 3));
        p.drawLine(QPointF(0.5, 8), QPointF(2.5, 8));
        break;
    case PIC_FOLDER:
        p.drawRect(QRectF(1.5, 4.5, 13, 9));
        p.drawRect(QRectF(1.5, 2.5, 5, 2));
        break;
    case PIC_CHIP:
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        // Three legs on each side, at y = 5.5, 8 and 10.5.
        for (int i = 0; i < 3; ++i) {
            p.drawLine(QPointF(1, 5.5 + 2.5 * i), QPointF(3.5, 5.5 + 2.5 * i));
            p.drawLine(QPointF(12.5, 5.5 + 2.5 * i), QPointF(15, 5.5 + 2.5 * i));
        }
        break;
    case PIC_HANDSET: {
        QPainterPath h;
        h.moveTo(2, 6);
        // Both control points lie at y = 2, which lifts the middle of the curve to y = 3 while its
        // ends stay at y = 6.
        h.cubicTo(2, 2, 14, 2, 14, 6);
        h.lineTo(11, 7.5);
        h.lineTo(10, 5.5);
        h.lineTo(6, 5.5);
        h.lineTo(5, 7.5);
        h.closeSubpath();
        p.drawPath(h);
        p.drawRoundedRect(QRectF(3.5, 8.5, 9, 6), 1.5, 1.5);
        break;
    }
    case PIC_MOBILE:
        p.drawRoundedRect(QRectF(4.5, 0.5, 7, 15), 1.5, 1.5);
        // The coloured fill has value 230; times 1.6 this passes 255, and Qt takes the excess from
        // the saturation, so the area comes out paler than the body.
        p.setBrush(fill.lighter(160));
        p.drawRect(QRectF(5.5, 2.5, 5, 6));
        break;
    case PIC_SATELLITE:
        p.drawRect(QRectF(6.5, 6.5, 3, 3));
        p.drawRect(QRectF(0.5, 6.5, 5, 3));
        p.drawRect(QRectF(10.5, 6.5, 5, 3));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // From 200 over 140 degrees runs to 340, the lower part of the ellipse.
        p.drawArc(QRectF(5, 10, 6, 5), 200 * 16, 140 * 16);
        break;
    case PIC_HOUSE: {
        QPolygonF h;
        h << QPointF(8, 1.5) << QPointF(14.5, 7.5) << QPointF(12.5, 7.5) << QPointF(12.5, 14.5) << QPointF(3.5, 14.5)
          << QPointF(3.5, 7.5) << QPointF(1.5, 7.5);
        p.drawPolygon(h);
        p.setBrush(ink);
        p.drawRect(QRectF(6.5, 9.5, 3, 5));
        break;
    }
    case PIC_CAR: {
        QPainterPath c;
        c.moveTo(1.5, 11.5);
        c.lineTo(1.5, 8.5);
        c.lineTo(4, 8.5);
        c.lineTo(5.5, 5.5);
        c.lineTo(11, 5.5);
        c.lineTo(12.5, 8.5);
        c.lineTo(14.5, 8.5);
        c.lineTo(14.5, 11.5);
        c.closeSubpath();
        p.drawPath(c);
        p.setBrush(ink);
        p.drawEllipse(QPointF(4.5, 12), 1.5, 1.5);
        p.drawEllipse(QPointF(11.5, 12), 1.5, 1.5);
        break;
    }
    case PIC_CARD:
        p.drawRect(QRectF(0.5, 3.5, 15, 8));
        for (int i = 0; i < 6; ++i)
            p.drawLine(QPointF(2.5 + 2 * i, 11.5), QPointF(2.5 + 2 * i, 14));
        p.setBrush(fill.lighter(150));
        p.drawRect(QRectF(4.5, 5.5, 5, 4));
        break;
    case PIC_RADIO: {
        p.drawRect(QRectF(5.5, 9.5, 5, 6));
        p.drawLine(QPointF(8, 9.5), QPointF(8, 4));
        p.setBrush(Qt::NoBrush);
        QPen wave(ink, 1.2);
        p.setPen(wave);
        // Both arcs span 30 to 150 degrees, so they open downwards to the mast that ends at y = 4.
        p.drawArc(QRectF(4, 1, 8, 6), 30 * 16, 120 * 16);
        p.drawArc(QRectF(1.5, -1.5, 13, 10), 30 * 16, 120 * 16);
        break;
    }
    case PIC_PULSE: {
        p.drawRect(QRectF(0.5, 2.5, 15, 11));
        QPen pen(ink, 1.4);
        p.setPen(pen);
        QPolygonF wave;
        // y grows downwards, so y = 11 is the low level and y = 5 the high one; the repeated x
        // values give the vertical edges.
        wave << QPointF(2, 11) << QPointF(5, 11) << QPointF(5, 5) << QPointF(8, 5) << QPointF(8, 11) << QPointF(11, 11)
             << QPointF(11, 5) << QPointF(14, 5);
        p.drawPolyline(wave);
        break;
    }
    case PIC_GAUGE:
        // The box is 13 units square with its centre at (8, 10), so the half pie stands on y = 10
        // and the needle starts at its centre.
        p.drawPie(QRectF(1.5, 3.5, 13, 13), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(12, 5.5));
        break;
    case PIC_METER:
        p.drawRect(QRectF(2.5, 0.5, 11, 15));
        p.setBrush(fill.lighter(170));
        p.drawRect(QRectF(4.5, 2.5, 7, 4));
        p.setBrush(ink);
        p.drawEllipse(QPointF(8, 11), 1.5, 1.5);
        break;
    }
}

// Each mark sets its own pen, as the one left by DrawPicture depends on the picture. Only lines
// are drawn, so the brush left behind has no effect.
void DrawMark(QPainter& p, EMark mark) {
    switch (mark) {
    case MARK_NONE:
        break;
    case MARK_CROSS:
        p.setPen(QPen(QColor(200, 0, 0), 2.0));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    case MARK_PLUS:
        p.setPen(QPen(QColor(0, 120, 0), 2.0));
        p.drawLine(QPointF(12, 0.5), QPointF(12, 6.5));
        p.drawLine(QPointF(9, 3.5), QPointF(15, 3.5));
        break;
    case MARK_ARROW_OUT:
        // A pull meter answers when asked: the arrow shows the question going out.
        p.setPen(QPen(QColor(0, 0, 160), 1.5));
        p.drawLine(QPointF(9.5, 12.5), QPointF(15.5, 12.5));
        p.drawLine(QPointF(15.5, 12.5), QPointF(13, 10.5));
        p.drawLine(QPointF(15.5, 12.5), QPointF(13, 14.5));
        break;
    }
}

} // namespace

// Tells whether a row exists, not whether it looks different: index 22 gives true although its row
// equals the fallback in Icon.
bool CHardwareIcons::HasOwnPicture(int index) {
    return FindPicture(index) != nullptr;
}

QPixmap CHardwareIcons::Icon(int index, int size) {
    if (index < 0 || size <= 0)
        return {};
    static QHash<qint64, QPixmap> cache;
    // The size fills the upper 32 bits and the index the lower ones, so two pairs never share a
    // key. Size 16 with index 6 gives 16 * 4294967296 + 6 = 68719476742.
    const qint64 key = (static_cast<qint64>(size) << 32) | static_cast<quint32>(index);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    const SPicture* found = FindPicture(index);
    // An unknown index is drawn from this local row and cached under its own key. The row outlives
    // the reference below, which is used only inside this call.
    const SPicture plain{index, PIC_CONNECTOR, -1, MARK_NONE};
    const SPicture& picture = found ? *found : plain;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before painting or the background
    // would show random pixels.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is converted to a pixmap.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Pen widths scale along with the shapes: at size 32 the factor is 2 and a line of width 1
        // becomes two pixels wide.
        p.scale(size / 16.0, size / 16.0);
        const QColor fill = picture.nHue < 0 ? QColor(200, 200, 200) : QColor::fromHsv(picture.nHue, 150, 230);
        const QColor ink = picture.nHue < 0 ? QColor(80, 80, 80) : QColor::fromHsv(picture.nHue, 200, 90);
        DrawPicture(p, picture.picture, ink, fill);
        DrawMark(p, picture.mark);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    cache.insert(key, pixmap);
    return pixmap;
}
