// The painted instrument face: a static layer (background, bezel, dial, limit zones, ticks,
// labels, title, unit) rebuilt only when dirty or resized, and a dynamic layer (value text and
// needle) drawn on black in colours prepared so that combining both by exclusive-or shows the
// needle and the text in their own colours over the static face.

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "charts/InstrumentFaceRules.h"
#include "charts/qt/AnalogMeter.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/system/KeyState.h"
#include "core/system/Utilities.h"
#include "grid/RowDrawingRules.h"
#include "grid/qt/IconTable.h"

namespace {

// A dword colour holds red in its lowest byte, then green, then blue, and the top byte is ignored.
// So 0xFFCD00 becomes red 0, green 0xCD, blue 0xFF, a light blue and not an orange.
QColor Qc(dword c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// Halves go away from zero, 2.5 to 3 and -2.5 to -3, so coordinates left and right of an origin
// round symmetrically.
int RoundAway(double v) {
    return static_cast<int>(std::lround(v));
}

// Shaded 1-pixel circle by the midpoint method, each pixel blended by its own angle; xorWith
// prepares the colours for the exclusive-or with the static layer (0 draws them as they are).
void DrawShadedRing(QPainter& p, int x, int y, int radius, dword a, dword b, dword xorWith = 0) {
    if (radius <= 0)
        return;
    // err tells when the column must step inwards. Radius 3 visits (3,0), (3,1) and (2,2), then
    // stops because py has passed px; the other seven octants are mirrored from these points.
    int px = radius, py = 0, err = -radius;
    auto plot = [&](int dx, int dy) {
        // The exclusive-or goes into the pen colour, not into the painter's mode. Points on the
        // axes and diagonals are plotted twice, and this way the second plot repeats the first
        // instead of cancelling it.
        p.setPen(Qc(BlendByAngle(std::atan2(static_cast<double>(dy), static_cast<double>(dx)), a, b) ^ xorWith));
        p.drawPoint(x + dx, y + dy);
    };
    while (py <= px) {
        for (auto [dx, dy] :
             {std::pair{px, py}, {py, px}, {-py, px}, {-px, py}, {-px, -py}, {-py, -px}, {py, -px}, {px, -py}})
            plot(dx, dy);
        err += 2 * py + 1;
        ++py;
        if (err >= 0) {
            --px;
            err -= 2 * px;
        }
    }
}

// Fills the square at (x, y) with 45-degree lines whose ends may pass its edges by a few pixels,
// so the caller has to clip.
void FillDiagonal(QPainter& p, int x, int y, int n, dword c1, dword c2, bool lumaModel) {
    const SDiagonalGradient g = DiagonalGradient(n, c1, c2, lumaModel);
    for (const SDiagonalLine& line : g.lines) {
        QPen pen(Qc(line.colour));
        pen.setWidth(g.penWidth);
        p.setPen(pen);
        // Lines below n start on the top edge, the others on the right edge. With n = 10 and step
        // 1, index 4 runs from (x+4, y) to (x-1, y+5), and index 14 from (x+10, y+4) to (x+4,
        // y+10).
        if (line.index < n)
            p.drawLine(x + line.index, y, x - g.step, y + line.index + g.step);
        else
            p.drawLine(x + n, y + line.index - n, x + line.index - n, y + n);
    }
}

} // namespace

// Turns a dial angle (clockwise from twelve, in radians) and a fraction k of the radius into a
// pixel. Option 8 turns the result by half a circle: with centre (100,100) and radius 50, angle 0
// gives (100,50) without it and (100,150) with it.
QPoint CAnalogMeter::PointAt(double angle, double k) const {
    double s = std::sin(angle), c = std::cos(angle);
    if (m_state.Option(8)) {
        s = -s;
        c = -c;
    }
    return {RoundAway(m_cx + s * m_r * k), RoundAway(m_cy - c * m_r * k)};
}

// Shrinks m_nFontHeight from the starting size the caller has put there until the text fits. The
// caller must also have set m_bDigital, which selects both the text measured and the limits. When
// no size can be tried, m_bFontValid stays false and the callers draw no text.
void CAnalogMeter::FitFont(int w, int h) {
    m_bFontValid = false;
    if (w <= 0 || h <= 0)
        return;
    const bool digital = m_state.m_bDigital;
    char text[400];
    std::size_t n = 0;
    if (digital) {
        n = m_state.DigitalText().size();
    } else {
        // The limit of 12 decimals keeps the longest possible double, 309 digits with sign, point
        // and decimals, at 323 characters, within the buffer.
        const int d = std::clamp(m_state.m_nScaleDecimals, 0, 12);
        std::snprintf(text, sizeof text, "%.*f", d, m_state.m_dScaleStart);
        n = std::strlen(text);
        std::snprintf(text, sizeof text, "%.*f", d, m_state.m_dScaleEnd);
        n = std::max(n, std::strlen(text));
    }
    const double percent = m_state.m_nFontPercent / 100.0;
    double f = 1.0;
    while (f > 0) {
        // The factor applies to the height already reduced, so the shrinking speeds up: 40 stays
        // 40 at 1.00 and 0.99, then becomes 39 at 0.98 and 38 at 0.97.
        m_state.m_nFontHeight = RoundAway(m_state.m_nFontHeight * f);
        if (m_state.m_nFontHeight <= 0)
            return;
        m_font = QFont(QStringLiteral("Liberation Sans"));
        m_font.setWeight(QFont::ExtraBold);
        m_font.setPixelSize(m_state.m_nFontHeight);
        m_bFontValid = true;
        const QFontMetrics fm(m_font);
        const double textWidth = fm.averageCharWidth() * static_cast<double>(n);
        const double textHeight = fm.height();
        // The width is an estimate from the average character width. For 300 x 200 at 100 percent
        // the analogue labels must stay below 25 pixels high and 100 wide, the digital text below
        // about 174 and 261. The percentage affects the height only.
        if (digital ? textHeight < (h / 1.15) * percent && textWidth < w / 1.15
                    : textHeight < h * 0.125 * percent && textWidth < w / 3.0)
            return;
        f -= 0.01;
    }
}

// Besides drawing, this lays the face out: centre, radius, hub, value box, sweep, font and the
// analogue or digital choice are stored in members that DrawDynamicLayer, PointAt and DrawTick
// read. It must therefore run before the dynamic layer, for the same rectangle. The early returns
// leave the layout not yet reached as it was.
void CAnalogMeter::DrawStaticFace(QPainter& p, const QRect& rc) {
    QRect face = rc;
    int w = face.width(), h = face.height();
    const dword c0 = SharedColour(0), c5 = SharedColour(5), c20 = SharedColour(20);
    const dword limit = m_state.SlotColour(3);
    const int thick = std::max(1, std::min(w, h) / 50);

    // Frame and the vertical background gradient.
    p.setPen(Qt::white);
    p.drawLine(face.left(), face.top(), face.right(), face.top());
    p.drawLine(face.left(), face.top(), face.left(), face.bottom());
    p.setPen(Qt::black);
    p.drawLine(face.left(), face.bottom(), face.right(), face.bottom());
    p.drawLine(face.right(), face.top(), face.right(), face.bottom());
    face.adjust(1, 1, -1, -1);
    const dword top = ScaleColor(0xFFFFFF, 1.2), bottom = ScaleColor(0xFFFFFF, 0.8);
    for (int y = face.top(); y <= face.bottom(); ++y) {
        // A single row would divide by zero, so it takes the top colour.
        const double t = face.height() > 1 ? double(y - face.top()) / (face.height() - 1) : 0;
        p.setPen(Qc(LerpColour(top, bottom, t)));
        p.drawLine(face.left(), y, face.right(), y);
    }
    face = rc;

    m_bSmall = h < 50 || w < 50;
    if (h < 20 || w < 20)
        return;
    const bool direction = m_state.Option(8);
    // This is half the sweep, counted to each side of the middle: 180 is a full circle, 150 a dial
    // of 300 degrees and 130 one of 260.
    m_dSweepDeg = direction ? 180 : (m_bSmall || !m_state.Option(5)) ? 150 : 130;
    if (w < h)
        face.adjust(0, (h - w) / 2, 0, -(h - w) / 2);
    // Both sizes are read before the next adjustment, so ww remains the full width. The layout
    // turns digital from twice as wide as high: 199 x 100 is analogue, 200 x 100 digital.
    int hh = face.height(), ww = face.width();
    if (ww < 2 * hh) {
        if (hh < ww)
            face.adjust((ww - hh) / 2, 0, -(ww - hh) / 2, 0);
        m_state.m_bDigital = false;
        m_state.m_nFontHeight = hh / 10;
        // A very short scale needs many decimals in its labels, so its text is limited to 60
        // percent of the usual height.
        if (std::fabs(m_state.m_dScaleEnd - m_state.m_dScaleStart) < 0.05)
            m_state.m_nFontPercent = 60;
    } else {
        m_state.m_bDigital = true;
        m_state.m_nFontHeight = RoundAway(hh / 1.5);
    }
    FitFont(ww, hh);
    if (!m_bFontValid)
        return;
    p.setFont(m_font);
    const QFontMetrics fm(m_font);
    const bool showTitle = !m_bSmall && m_state.Option(0) && !m_state.m_strTitle.empty();
    if (showTitle) {
        face.setTop(face.top() + fm.height() + 3);
        face.adjust(fm.height(), 0, -fm.height(), 0);
    }
    m_dSweepRad = M_PI * m_dSweepDeg / 180;
    m_cx = ww / 2 + rc.left();
    // Radians of needle travel per unit of value. A scale from 0 to 100 with a half sweep of 150
    // degrees gives 3 degrees per unit; an end below the start makes it negative, and the needle
    // runs the other way.
    m_dRadPerUnit = 2 * m_dSweepRad / (m_state.m_dScaleEnd - m_state.m_dScaleStart);
    // The centre lies a little below the middle. A height of 200 gives a centre 110 pixels down, a
    // radius of 80 and the minimum hub of 2.
    m_cy = RoundAway(hh / 1.82) + rc.top();
    m_r = hh * 40 / 100;
    m_hub = std::max(2, m_r / 50);
    const double boxTop = direction ? 0.4 : 0.5, boxBottom = direction ? 0.5 : 0.6;
    m_valueBox = QRect(QPoint(int(m_cx - 0.36 * m_r), int(m_cy + boxTop * m_r)),
                       QPoint(int(m_cx + 0.36 * m_r), int(m_cy + boxBottom * m_r)));

    const QString title = QString::fromStdString(m_state.m_strTitle);
    if (m_state.m_bDigital) {
        if (showTitle) {
            p.setPen(Qc(c20));
            const int tw = fm.horizontalAdvance(title);
            // The subtraction takes back the shift made for the title above, so the text sits at
            // the original top edge. The ascent is added because drawText expects the baseline, as
            // in the other text calls here.
            p.drawText(face.center().x() - tw / 2 + 10, face.top() - fm.height() - 3 + fm.ascent(), title);
        }
        return;
    }
    // The box was only a tenth of the radius high; it grows by the text height, or by half of it
    // when a unit or the direction dial needs the room.
    m_valueBox.setBottom(m_valueBox.bottom() + ((!m_state.m_strUnit.empty() || direction) ? m_state.m_nFontHeight / 2
                                                                                          : m_state.m_nFontHeight));

    if (m_state.Option(2)) {
        const SLimitPositions lim =
            LimitPositions(m_state.m_dScaleStart, m_state.m_dScaleEnd, m_state.m_dLowLimit, m_state.m_dHighLimit);
        // Bezel and the dial plate.
        for (int i = 0; i < 3; ++i)
            DrawShadedRing(p, m_cx, m_cy, RoundAway(1.05 * m_r) + i, 0x808080, 0xFFFFFF);
        {
            // The circular clip must end with the plate: the title at 1.32 radii and the icon at
            // the bezel lie outside it. Restoring also brings back a clip the caller had set, such
            // as the one of PaintFace.
            p.save();
            const int rr = RoundAway(1.12 * m_r), clip = RoundAway(1.04 * m_r);
            QPainterPath path;
            path.addEllipse(QPointF(m_cx, m_cy), clip, clip);
            p.setClipPath(path);
            FillDiagonal(p, m_cx - rr, m_cy - rr, 2 * rr + 4, ScaleColor(c0, 1.12), ScaleColor(c0, 0.88),
                         IsModifierKeyDown(MODKEY_SHIFT));
            p.restore();
        }
        // Limits are dial positions from -1 (scale start) to 1 (scale end). A limit lying on its
        // end of the scale gets no arc in the limit colour.
        QPen pen0(Qc(limit));
        pen0.setWidth(thick);
        p.setPen(pen0);
        if (lim.lo != -1)
            DrawScaleArc(p, -1, lim.lo);
        if (lim.hi != 1)
            DrawScaleArc(p, lim.hi, 1);
        // Ticks.
        const double range = m_state.m_dScaleEnd - m_state.m_dScaleStart;
        double v = m_state.m_scale.GetFirstTick();
        const double step = direction ? 22.5 : m_state.m_scale.GetStep();
        // At most 41 ticks are drawn, and a step that is not positive or a first tick that is not
        // finite draws none. The count starts even, so the first tick is a long, labelled one and
        // every second tick after it.
        for (int i = -20; i <= 20 && std::isfinite(v) && step > 0; ++i) {
            // The direction dial leaves out its end, which coincides with its start. Other scales
            // include it, with a small tolerance for the rounding of repeated additions: 0.1 added
            // three times is slightly more than 0.3 and would lose the last tick.
            if (direction ? v >= m_state.m_dScaleEnd : v > m_state.m_dScaleEnd + std::fabs(step) * 1e-9)
                break;
            // Maps the value to -1..1. On a scale from 0 to 200 the value 50 gives -0.5, which is
            // 75 degrees left of twelve with a half sweep of 150.
            const double pos = range != 0 ? 2 * (v - m_state.m_dScaleStart) / range - 1 : -1;
            const bool major = (i % 2) == 0;
            // Set anew on each pass, because DrawTick leaves the pen in the label colour.
            p.setPen(pen0);
            DrawTick(p, pos, major ? 0.874 : 0.92, 0.98, v / m_state.m_dMultiplier, major);
            v += step;
        }
        if (lim.lo >= -1 && lim.lo < 1 && lim.lo != lim.hi) {
            QPen pen1(Qc(c5));
            pen1.setWidth(thick);
            p.setPen(pen1);
            DrawScaleArc(p, lim.lo, lim.hi);
        }
    }
    if (m_bSmall)
        return;
    p.setPen(Qc(c20));
    if (showTitle) {
        const int tw = fm.horizontalAdvance(title);
        p.drawText(m_cx - tw / 2, m_cy - RoundAway(1.32 * m_r) + fm.ascent(), title);
    }
    // The row's icon: in the upper left corner of a low or wide face, else at the bezel.
    if (m_state.m_nImage >= 0 && (ww > 89 || hh > 89)) {
        // Whole multiples only, so the icon doubles when both sides reach 320 pixels.
        const int scale = std::max(1, std::min(ww / 160, hh / 160));
        if (hh < 150 || ww >= 1.5 * hh)
            DrawRowIcon(p, rc.left() + ww / 20, rc.top() + hh / 20, scale, false);
        else
            DrawRowIcon(p, m_cx - RoundAway(1.05 * m_r), m_cy - RoundAway(1.05 * m_r), scale, false);
        // Drawing the icon's frame changed the pen, and the unit text needs the text colour again.
        p.setPen(Qc(c20));
    }
    if (m_state.Option(6) && (!m_state.m_strUnit.empty() || m_state.m_dMultiplier != 1)) {
        const QString unit = QString::fromStdString(m_state.m_strUnit);
        p.drawText(m_cx - fm.horizontalAdvance(unit) / 2, m_cy + m_r / 5 + fm.ascent(), unit);
        if (m_state.m_dMultiplier != 1) {
            const QString mult = QString::fromStdString(m_state.m_strMultiplier);
            p.drawText(m_cx - fm.horizontalAdvance(mult) / 2, m_cy - m_r / 3 - m_state.m_nFontHeight + fm.ascent(),
                       mult);
        }
    }
}

// Draws the rim between two dial positions, given in either order.
void CAnalogMeter::DrawScaleArc(QPainter& p, double a1, double a2) {
    const double A1 = m_dSweepRad * std::min(a1, a2), A2 = m_dSweepRad * std::max(a1, a2);
    const QPoint p1 = PointAt(A1, 1), p2 = PointAt(A2, 1);
    if (p1 == p2) {
        p.drawPoint(p1);
        return;
    }
    // Qt angles count counter-clockwise from three o'clock; ours clockwise from twelve.
    const double base = m_state.Option(8) ? 270 : 90;
    // For positions -1 to 1 with a half sweep of 150 degrees the arc starts at 240 and spans -300
    // degrees, passed to Qt in sixteenths as 3840 and -4800. The base of 270 for option 8 matches
    // the half turn in PointAt.
    const double startDeg = base - A1 * 180 / M_PI;
    const double spanDeg = -(A2 - A1) * 180 / M_PI;
    p.drawArc(QRect(m_cx - m_r, m_cy - m_r, 2 * m_r + 1, 2 * m_r + 1), RoundAway(startDeg * 16),
              RoundAway(spanDeg * 16));
}

void CAnalogMeter::DrawTick(QPainter& p, double pos, double inner, double outer, double label, bool labelled) {
    const double a = pos * m_dSweepRad;
    p.drawLine(PointAt(a, inner), PointAt(a, outer));
    if (!labelled)
        return;
    const double range = std::fabs(m_state.m_dScaleEnd - m_state.m_dScaleStart);
    // Scales spanning less than 0.5 have longer numbers, so these move further in from the ticks.
    const QPoint at = PointAt(a, range < 0.5 ? 0.7 : 0.75);
    const QFontMetrics fm(p.font());
    const QString number = QString::fromStdString(CInstrumentState::TickLabel(label, range));
    const int nw = fm.horizontalAdvance(number);
    // On the direction dial 0 is at the top, 90 on the right and 270 on the left. These three get
    // a text beside the number, placed towards the centre: below it, to its left and to its right.
    if (m_state.Option(8)) {
        p.setPen(Qc(SharedColour(5)));
        const int whole = static_cast<int>(label);
        if (whole == 0) {
            const QString n = QString::fromStdString(Str(20282));
            p.drawText(at.x() - fm.horizontalAdvance(n) / 2, at.y() + m_state.m_nFontHeight / 2 + fm.ascent(), n);
        } else if (whole == 90) {
            const QString o = QString::fromStdString(Str(20283));
            p.drawText(at.x() - nw - fm.horizontalAdvance(o) / 2, at.y() - m_state.m_nFontHeight / 2 + fm.ascent(), o);
        } else if (whole == 270) {
            const QString wl = QString::fromStdString(Str(20285));
            p.drawText(at.x() + static_cast<int>(nw / 1.6), at.y() - m_state.m_nFontHeight / 2 + fm.ascent(), wl);
        }
        // 360 would be printed over the 0.
        if (label >= 360)
            return;
    }
    p.setPen(Qc(SharedColour(20)));
    p.drawText(at.x() - nw / 2, at.y() - m_state.m_nFontHeight / 2 + fm.ascent(), number);
}

// Draws the value text and the needle, or the icon in the digital layout, using the layout
// DrawStaticFace stored. A buffered pass starts from black, since exclusive-or with 0 leaves the
// static face as it is; an unbuffered one paints plain colours over a face already there.
void CAnalogMeter::DrawDynamicLayer(QPainter& p, const QRect& rc, bool buffered) {
    if (buffered)
        p.fillRect(rc, Qt::black);
    const int w = rc.width(), h = rc.height();
    const bool digital = m_state.m_bDigital;
    if ((!digital && h < 10) || w < 10)
        return;
    const bool small = (!digital && h < 20) || w < 20;
    // c0, the base of the plate's gradient, is taken as the colour below needle and text. For
    // 0x0000FF over 0xC0C0C0, prep yields 0xC0C03F, and combining that with 0xC0C0C0 gives
    // 0x0000FF again.
    const dword c0 = SharedColour(0), c20 = SharedColour(20);
    // In a buffered pass every colour is prepared for the exclusive-or with the static face.
    auto prep = [&](dword c, dword under) { return buffered ? (c ^ under) & 0xFFFFFF : c; };
    // The box must lie wholly inside the rectangle, and the text needs a height above 5 pixels.
    if (m_state.m_nFontHeight > 5 && rc.contains(m_valueBox) && !small && m_state.Option(4) && m_bFontValid) {
        p.setFont(m_font);
        const QFontMetrics fm(m_font);
        if (!digital) {
            // The box edges are not prepared for the static face: when combined, white inverts the
            // pixel below and 0x7F7F7F flips the lower seven bits of each channel.
            p.setPen(QColor(0x7F, 0x7F, 0x7F));
            p.drawLine(m_valueBox.topLeft(), m_valueBox.topRight());
            p.drawLine(m_valueBox.topLeft(), m_valueBox.bottomLeft());
            p.setPen(Qt::white);
            p.drawLine(m_valueBox.bottomLeft(), m_valueBox.bottomRight());
            p.drawLine(m_valueBox.topRight(), m_valueBox.bottomRight());
            const QString text = QString::fromStdString(m_state.ValueText());
            p.setPen(Qc(prep(c20, c0)));
            const int y = m_valueBox.bottom() - m_valueBox.height() / 2 - m_state.m_nFontHeight / 2;
            p.drawText(m_valueBox.center().x() - fm.horizontalAdvance(text) / 2, y + fm.ascent(), text);
        } else {
            const QString text = QString::fromStdString(m_state.DigitalText());
            // With no limit arcs or needle in this layout, an alarm shows as a change of the
            // text's own colour.
            const dword colour = DigitalTextAlarm(m_state.TextValue(), m_state.m_dLowLimit, m_state.m_dHighLimit,
                                                  m_state.m_nKind, m_state.m_nChannel, c20 == 0)
                                     ? 0xFFCD00
                                     : c20;
            p.setPen(Qc(prep(colour, c0)));
            const int y = m_cy + m_cy / 3 - m_state.m_nFontHeight / 2;
            p.drawText(m_valueBox.center().x() - fm.horizontalAdvance(text) / 2, y + fm.ascent(), text);
        }
    }
    if (digital) {
        // The digital layout shows the row's icon in place of the needle.
        if (m_state.m_nImage >= 0 && (w > 89 || h > 89))
            DrawRowIcon(p, rc.left() + w / 20, rc.top() + std::max(6, h / 16), std::max(1, std::min(w / 160, h / 160)),
                        buffered);
        return;
    }
    if (m_r <= 0)
        return;
    // The angle uses the sweep and the radians per unit of the last static layout, so needle and
    // ticks share one scale.
    const SNeedle n = NeedleGeometry(m_state.m_dValue, m_state.m_dScaleStart, m_dRadPerUnit, m_dSweepRad,
                                     m_state.Option(8), m_cx, m_cy, m_r, m_hub);
    // Hub ring in the inverse of the caption colour of the window state, shaded at its edge.
    const bool active = isActiveWindow();
    const int widen = active ? 5 : 2;
    const dword ring = (GetSysColorCached(active ? 2 : 3) & 0xFFFFFF) ^ 0xFFFFFF;
    p.setPen(QPen(Qc(prep(ring, c0)), 2));
    p.setBrush(Qc(prep(ring, c0)));
    p.drawEllipse(QPoint(m_cx, m_cy), m_hub + widen, m_hub + widen);
    DrawShadedRing(p, m_cx, m_cy, m_hub + widen, 0x000000, 0xFFFFFF, buffered ? c0 : 0);
    DrawShadedRing(p, m_cx, m_cy, m_hub + widen + 1, 0x000000, 0xFFFFFF, buffered ? c0 : 0);
    const dword needle = prep(m_state.NeedleColour(), c0);
    p.setPen(Qc(needle));
    p.setBrush(Qc(needle));
    const QPoint poly[] = {QPoint(n.tipX, n.tipY), QPoint(n.sideX, n.sideY), QPoint(n.side2X, n.side2Y)};
    p.drawPolygon(poly, 3);
    // Drawn after the triangle, so that the hub covers the needle's base.
    p.drawEllipse(QPoint(m_cx, m_cy), m_hub, m_hub);
    p.setBrush(Qt::NoBrush);
    // The two long edges take opposite blends for the same n.s, so one looks lit while the other
    // is in shade. They come last, or the fill would hide them.
    p.setPen(Qc(prep(BlendByAngle(n.s, 0xFFFFFF, 0x000000), c0)));
    p.drawLine(n.tipX, n.tipY, n.sideX, n.sideY);
    p.setPen(Qc(prep(BlendByAngle(n.s, 0x000000, 0xFFFFFF), c0)));
    p.drawLine(n.side2X, n.side2Y, n.tipX, n.tipY);
}

// Rebuilds the static layer only when forced, resized, dirty or missing, but the dynamic layer on
// every call. The static layer comes first, as it supplies the layout and DrawRowIcon reads its
// pixels.
void CAnalogMeter::DrawFace(bool force) {
    // At least one pixel each way, because an image of size zero is null and cannot be painted on.
    const QRect rc(0, 0, std::max(1, width()), std::max(1, height()));
    if (force || rc != m_lastRect || m_state.m_bDirty || m_static.isNull()) {
        m_state.m_bDirty = false;
        m_lastRect = rc;
        m_static = QImage(rc.size(), QImage::Format_RGB32);
        m_static.fill(Qt::white);
        QPainter ps(&m_static);
        DrawStaticFace(ps, rc);
    }
    // A new image has undefined pixels; the black fill of the buffered pass clears them.
    m_dynamic = QImage(rc.size(), QImage::Format_RGB32);
    QPainter pd(&m_dynamic);
    DrawDynamicLayer(pd, rc, true);
}

void CAnalogMeter::DrawRowIcon(QPainter& p, int x, int y, int scale, bool intoDynamicLayer) {
    const QPixmap icon = CIconTable::Icon(m_state.m_nImage, 16);
    if (icon.isNull())
        return;
    const int side = 16 * scale;
    // Two pixels wider on each side than the icon: at scale 2 and position (20,20) the area starts
    // at (18,18) and measures 36 x 36.
    const QRect area(x - 2, y - 2, side + 4, side + 4);
    // A frame 2 pixels outside the icon: sunken while the window is active, else raised.
    const bool active = isActiveWindow();
    const QColor grey(0x7F, 0x7F, 0x7F);
    // origin lets the same drawing serve the target painter (zero) and a cut-out image whose
    // corner is the area's corner.
    const auto paint = [&](QPainter& q, QPoint origin) {
        const QRect f = area.translated(-origin);
        q.setPen(active ? grey : QColor(Qt::white));
        q.drawLine(f.topLeft(), f.topRight());
        q.drawLine(f.topLeft(), f.bottomLeft());
        q.setPen(active ? QColor(Qt::white) : grey);
        q.drawLine(f.bottomLeft(), f.bottomRight());
        q.drawLine(f.topRight(), f.bottomRight());
        q.drawPixmap(QRect(f.left() + 2, f.top() + 2, side, side), icon);
    };
    if (!intoDynamicLayer) {
        paint(p, QPoint());
        return;
    }
    // The dynamic layer holds the icon exclusive-or the static face under it, so that the
    // combination shows the icon as drawn over that face.
    const QImage under = m_static.copy(area).convertToFormat(QImage::Format_RGB32);
    // Shares its pixels with under until painting starts and then gets its own, so under keeps the
    // bare face. The inner block ends the painter before the pixels are read.
    QImage shown = under;
    {
        QPainter q(&shown);
        paint(q, area.topLeft());
    }
    // Pixels the icon left untouched become black here and so let the static face through.
    for (int row = 0; row < shown.height(); ++row) {
        auto* out = reinterpret_cast<QRgb*>(shown.scanLine(row));
        const auto* in = reinterpret_cast<const QRgb*>(under.constScanLine(row));
        for (int col = 0; col < shown.width(); ++col)
            out[col] = 0xFF000000u | ((out[col] ^ in[col]) & 0xFFFFFFu);
    }
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(area.topLeft(), shown);
    p.restore();
}

// Lays the face out for rc, whose proportions may select the other layout than the window has. An
// OpenGL face is stretched into rc as a picture instead.
void CAnalogMeter::PaintFace(QPainter& p, const QRect& rc) {
    if (m_pGLFace) {
        p.drawImage(rc, m_pGLFace->Grab());
        return;
    }
    p.save();
    p.setClipRect(rc);
    DrawStaticFace(p, rc);
    DrawDynamicLayer(p, rc, false);
    p.restore();
    // The geometry now belongs to that rectangle: the window's layers are drawn anew.
    m_state.m_bDirty = true;
    // A null rectangle never equals the window's, which is at least 1 x 1.
    m_lastRect = QRect();
}

QImage CAnalogMeter::FaceImage() {
    if (m_pGLFace)
        return m_pGLFace->Grab();
    DrawFace(false);
    // Works on a copy: combining into m_static itself would leave the needle in it, and a second
    // call with the same needle would erase it again.
    QImage out = m_static.copy();
    QPainter p(&out);
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.drawImage(0, 0, m_dynamic);
    return out;
}
