// The chart painter's short cuts against the plain drawing they replace: a polyline drawn from
// its thinned points must equal the polyline through every point, pixel for pixel, in every pass;
// the background gradient filled as runs of rows must equal one colour per row.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "charts/LineChartModel.h"
#include "charts/qt/ChartPainter.h"
#include "sim/QtTestSupport.h"

namespace {

constexpr int kWidth = 160, kHeight = 96;
constexpr COLORREF kSeries = 0x2080F0;

QImage Blank() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Where the two pictures differ, as text for the failure message (empty: equal).
std::string FirstDifference(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return {};
}

// The series through the painter: one record per pass, offsets as the model gives them.
QImage ThroughPainter(const std::vector<SChartPoint>& points, const std::vector<int>& passOffsets) {
    SChartPicture pic;
    pic.points = points;
    for (int offset : passOffsets) {
        SChartOp o;
        o.op = EChartOp::Polyline;
        o.nFirst = 0;
        o.nCount = points.size();
        o.colour = kSeries;
        o.y1 = offset;
        pic.ops.push_back(o);
    }
    QImage image = Blank();
    QPainter painter(&image);
    const QFont font;
    RenderChartPicture(pic, painter, font, font);
    return image;
}

// The same passes with every point, as a plain painter draws them.
QImage EveryPoint(const std::vector<SChartPoint>& points, const std::vector<int>& passOffsets) {
    QImage image = Blank();
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0xF0, 0x80, 0x20), 1));
    for (int offset : passOffsets) {
        QPolygon poly;
        for (const SChartPoint& p : points)
            poly.append(QPoint(p.x, p.y + offset));
        painter.drawPolyline(poly);
    }
    return image;
}

// n samples spread over the width as the model places a day's slots.
std::vector<SChartPoint> Spread(int n, const std::function<int(int)>& y) {
    std::vector<SChartPoint> points;
    for (int i = 0; i < n; ++i)
        points.push_back({static_cast<int>(std::lround(static_cast<double>(i) * kWidth / n)), y(i)});
    return points;
}

std::vector<SChartPoint> RandomWalk(unsigned seed, int n, int step, int low, int high) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-step, step);
    int y = (low + high) / 2;
    return Spread(n, [&](int) { return y = std::clamp(y + d(rng), low, high); });
}

struct SPolylineCase {
    const char* name;
    std::vector<SChartPoint> points;
};

std::vector<SPolylineCase> PolylineCases() {
    std::vector<SPolylineCase> cases = {
        {"dense sine", Spread(1440, [](int i) { return 48 + static_cast<int>(40 * std::sin(i / 90.0)); })},
        {"steep sine", Spread(1440, [](int i) { return 48 + static_cast<int>(46 * std::sin(i / 9.0)); })},
        {"flat", Spread(500, [](int) { return 30; })},
        {"spikes beyond the picture", Spread(600, [](int i) { return i % 37 == 0   ? -40
                                                                     : i % 53 == 0 ? 150
                                                                                   : 50; })},
        {"running above and below", Spread(700, [](int i) { return 48 + static_cast<int>(90 * std::sin(i / 40.0)); })},
        {"one column zigzag", {{5, 10}, {5, 40}, {5, 20}, {5, 20}, {5, 60}, {5, 30}, {5, 50}, {5, 35}}},
        {"vertical runs both ways", {{0, 10}, {3, 10}, {3, 20}, {3, 30}, {3, 40}, {6, 40}, {6, 30}, {6, 20}, {9, 20}}},
        {"repeats at the ends", {{0, 5}, {0, 5}, {0, 5}, {4, 9}, {8, 9}, {8, 9}, {8, 9}}},
        {"closed", {{10, 10}, {10, 30}, {10, 50}, {30, 50}, {30, 30}, {30, 10}, {10, 10}}},
        {"single point", {{20, 20}}},
        {"two points", {{20, 20}, {20, 20}}},
        {"three points", {{20, 20}, {20, 25}, {20, 30}}},
        {"five points", {{20, 20}, {20, 20}, {20, 25}, {20, 25}, {20, 30}}},
    };
    // Small steps make repeats, short vertical runs and turns within a column.
    for (unsigned seed = 1; seed <= 40; ++seed)
        cases.push_back({"random walk", RandomWalk(seed, 200 + static_cast<int>(seed) * 37, 1 + seed % 6, -10, 105)});
    return cases;
}

TEST(ChartPainterTest, ThinnedPolylineDrawsTheSamePixelsInEveryPass) {
    TestApp();
    const std::vector<std::vector<int>> passSets = {{0}, {0, -1}, {0, -1, 1}};
    int caseNo = 0;
    for (const SPolylineCase& c : PolylineCases()) {
        for (const std::vector<int>& passes : passSets) {
            const std::string difference =
                FirstDifference(ThroughPainter(c.points, passes), EveryPoint(c.points, passes));
            EXPECT_EQ(difference, "") << c.name << " #" << caseNo << ", " << passes.size() << " pass(es)";
        }
        ++caseNo;
    }
}

TEST(ChartPainterTest, DenseDayIsThinnedAndKeepsItsEnds) {
    SChartPicture pic;
    pic.points = Spread(1440, [](int i) { return 48 + static_cast<int>(40 * std::sin(i / 90.0)); });
    const QRect inside(0, 1, kWidth, kHeight - 2);
    const QPolygon thinned = ThinChartPolyline(pic, 0, pic.points.size(), inside);
    // Nine samples share each column: most of them lie inside a vertical run.
    EXPECT_LT(thinned.size(), 600);
    EXPECT_EQ(thinned.constFirst(), QPoint(pic.points.front().x, pic.points.front().y));
    EXPECT_EQ(thinned.constLast(), QPoint(pic.points.back().x, pic.points.back().y));
    // A record that reaches past the picture's points draws nothing.
    EXPECT_TRUE(ThinChartPolyline(pic, 1000, 500, inside).isEmpty());
    EXPECT_TRUE(ThinChartPolyline(pic, pic.points.size() + 1, 0, inside).isEmpty());
    // Nothing is left out where nothing is inside.
    EXPECT_EQ(ThinChartPolyline(pic, 0, pic.points.size(), QRect()).size(), 1440);
}

TEST(ChartPainterTest, GradientRunsEqualOneColourPerRow) {
    TestApp();
    const struct {
        COLORREF top, bottom;
        SChartRect rc;
    } cases[] = {
        {0xFFFFFF, 0xCCCCCC, {0, 0, kWidth, kHeight}}, // the light default: few long runs
        {0x000000, 0xFFFFFF, {0, 0, kWidth, kHeight}}, // a new colour on almost every row
        {0x4D4D4D, 0x333333, {7, 11, 90, 60}},         // away from the origin
        {0x102030, 0xF0E0D0, {3, 40, 50, 41}},         // one row
        {0xFFFFFF, 0xFFFFFF, {0, 0, kWidth, kHeight}}, // one run
        {0x0000FF, 0xFF0000, {0, 0, kWidth, kHeight}}, // channels falling and rising
        {0x808080, 0x808080, {20, 20, 20, 50}},        // no width: nothing
    };
    for (const auto& c : cases) {
        SChartPicture pic;
        SChartOp o;
        o.op = EChartOp::Gradient;
        o.rc = c.rc;
        o.colour = c.top;
        o.colour2 = c.bottom;
        pic.ops.push_back(o);
        QImage painted = Blank();
        {
            QPainter painter(&painted);
            const QFont font;
            RenderChartPicture(pic, painter, font, font);
        }
        QImage expected = Blank();
        const int h = c.rc.bottom - c.rc.top;
        for (int i = 0; i < h; ++i) {
            const COLORREF rgb = GradientColour(c.top, c.bottom, i, h);
            for (int x = c.rc.left; x < c.rc.right; ++x)
                expected.setPixel(x, c.rc.top + i, qRgb(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
        }
        EXPECT_EQ(FirstDifference(painted, expected), "") << std::hex << c.top << " -> " << c.bottom;
    }
}

} // namespace
