// The line chart's rules that need no store: tick rules, value-axis grid and labels, automatic
// range, limit bands, pan steps, line passes, brightness and the overlay's value label.

#include <gtest/gtest.h>

#include "charts/LineChartPlacement.h"
#include "charts/LineChartRules.h"
#include "grid/RowDrawingRules.h"

namespace {

// The first label lies strictly after the start, even when the start is itself a multiple of the
// label step: 36000 with a step of 3600 gives 39600, not 36000. Otherwise it is the next multiple,
// so 100 with a step of 12 gives 108.
TEST(LineChartRules, TickRulesPickStepsAndTheFirstLabelAfterTheStart) {
    struct Case {
        bool year;
        // Start and end are seconds of the day for day charts and hours of the year for year
        // charts: 8784 is 366 days of 24 hours, which makes a label step of 720 thirty days.
        int width, start, end;
        int first, label, minor;
    } cases[] = {
        {false, 1200, 0, 86399, 7200, 7200, 1800},    // a whole day: labels every two hours from 02:00
        {false, 600, 36000, 36300, 36060, 60, 10},    // five minutes
        {false, 240, 36000, 43200, 39600, 3600, 900}, // 10:00-12:00 on 240 pixels; start on a step
        {false, 100, 0, 3000, 1800, 1800, 300},       // one label (n below 2 counts as 1)
        {true, 1680, 0, 8784, 720, 720, 72},          // a whole year on 1680 pixels
        {true, 800, 100, 200, 108, 12, 4},
        {true, 168, 0, 8784, 2880, 2880, 72},
    };
    for (const Case& c : cases) {
        const STickRule r =
            c.year ? GetYearTickStart(0, c.width, c.start, c.end) : GetDayTickStart(0, c.width, c.start, c.end);
        EXPECT_EQ(r.nFirst, c.first) << c.width << " " << c.start << "-" << c.end;
        EXPECT_EQ(r.nLabelStep, c.label) << c.width << " " << c.start << "-" << c.end;
        EXPECT_EQ(r.nMinorStep, c.minor) << c.width << " " << c.start << "-" << c.end;
    }
}

TEST(LineChartRules, ValueAxisLinesAndLabels) {
    struct Case {
        int height;
        double low, high;
        std::vector<std::string> labels; // of the lines with a label, bottom up
        double step;
    } cases[] = {
        {500, 0, 100, {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90"}, 10},
        {300, 0, 0.05, {"0", "0,01", "0,02", "0,03", "0,04"}, 0.01},
        {100, 0, 2000000, {"0x10^3", "1000x10^3"}, 1000000},
        {100, 0, 3e10, {"0x10^9", "10x10^9", "20x10^9"}, 1e10},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ValueAxisStep(c.height, c.low, c.high), c.step) << c.high;
        std::vector<std::string> labels;
        // Lines may come back without a label, so only the labelled ones are compared with the
        // table. The last argument is the decimal separator, hence "0,01".
        for (const SValueGridLine& l : ValueAxisLines(0, c.height, c.low, c.high, ','))
            if (!l.label.empty())
                labels.push_back(l.label);
        EXPECT_EQ(labels, c.labels) << c.high;
    }
    // the line of 100 falls on y = 0 and is left out; 0 lies on the bottom edge
    const auto lines = ValueAxisLines(0, 500, 0, 100, ',');
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front().y, 500);
    EXPECT_EQ(lines.back().y, 50);
    // With low equal to high there is no scale to divide, and the expected answer is an empty
    // list.
    EXPECT_TRUE(ValueAxisLines(0, 500, 5, 5, ',').empty());
}

// In the first row the scan covers 500, 400 and 300. The span of 200 gives a margin of a
// twentieth, 10, on each side, so the range is 290 to 510.
TEST(LineChartRules, AutomaticRange) {
    struct Case {
        std::vector<int> samples;
        // With wide set, the height of 480 passed below decides the range: equal samples of
        // 1000000 get 480 / 3 = 160 on either side.
        bool wide, falling;
        int low, high;
        // A refused scan still fills in 0 to 100, so the limits are checked for that row too.
        bool refused;
    } cases[] = {
        {{500, 400, 300, 0}, false, false, 290, 510, false},       // newest sample left out; margin 10
        {{500, 0}, false, false, 499, 501, false},                 // one value: margin at least 1
        {{0, 0, 0}, false, false, -5, 105, false},                 // no value: 0..100 widened
        {{500, 400, 300, 0}, false, true, 510, 290, false},        // falling axis: swapped
        {{7}, false, false, 0, 100, true},                         // nothing to scan
        {{1000000, 1000000}, true, false, 999840, 1000160, false}, // equal: a third of the height
        {{10, 20}, true, false, 0, 480, false},                    // small values: 0..height
    };
    for (const Case& c : cases) {
        const SAutoRange r = ScanAutoRange(c.samples, false, c.wide, c.falling, 480);
        EXPECT_EQ(r.bRefused, c.refused);
        EXPECT_EQ(r.nLow, c.low) << c.samples.size();
        EXPECT_EQ(r.nHigh, c.high) << c.samples.size();
    }
    // A day has 8640 slots of ten seconds, so 8641 samples are one too many for a day chart; the
    // year flag lifts that refusal.
    EXPECT_TRUE(ScanAutoRange(std::vector<int>(8641, 1), false, false, false, 480).bRefused);
    EXPECT_FALSE(ScanAutoRange(std::vector<int>(8641, 1), true, false, false, 480).bRefused); // year view
}

TEST(LineChartRules, LimitBandsLieOnTheLimits) {
    SBandRows rows;
    // 500 pixels for 0 to 50 make 10 pixels per unit, and y grows downwards: the lower limit 10
    // falls on 500 - 100 = 400 and the upper limit 40 on 100. The rows are read only after a true
    // result, hence the ASSERT.
    ASSERT_TRUE(LimitBandRows(0, 500, 0, 50, 10, 40, 0, 50, rows));
    EXPECT_EQ(rows.lowerTop, 400);
    EXPECT_EQ(rows.upperBottom, 100);
    // strips of a fiftieth of the scale (1) inside both lines
    EXPECT_EQ(rows.upperStripTop, 100);
    EXPECT_EQ(rows.upperStripBottom, 110);
    EXPECT_EQ(rows.lowerStripTop, 390);
    EXPECT_EQ(rows.lowerStripBottom, 400);
    // A scale whose ends are equal cannot place a limit, so the call reports false.
    EXPECT_FALSE(LimitBandRows(0, 500, 3, 3, 10, 40, 0, 50, rows));
}

TEST(LineChartRules, PanStepTable) {
    struct Case {
        // Panning alone takes the units per pixel, 6000 / 1200 = 5, whatever SHIFT and CTRL say,
        // and at least 1 where 100 / 1200 would round down to 0. Tracking together with panning
        // triples the 5 to 15.
        bool tracking, panning, shift, ctrl;
        int span, width, step;
    } cases[] = {
        {false, false, false, false, 86400, 1200, 60}, {false, false, false, false, 300, 1200, 30},
        {false, false, true, false, 86400, 1200, 6},   {false, false, false, true, 86400, 1200, 30},
        {false, true, true, true, 6000, 1200, 5},      {false, true, false, false, 100, 1200, 1},
        {true, false, false, false, 86400, 1200, 6},   {true, false, true, false, 300, 1200, 30},
        {true, false, false, true, 300, 1200, 30},     {true, true, false, false, 6000, 1200, 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PanStep(c.tracking, c.panning, c.shift, c.ctrl, c.span, c.width), c.step)
            << c.tracking << c.panning << c.shift << c.ctrl << " " << c.span;
}

TEST(LineChartRules, LinePasses) {
    struct Case {
        int level, height;
        // Without caps, level 1 gains passes with the height: 1 at 480, 2 at 600, 3 at 900. With
        // caps it stays at 1 for both larger heights, while level 2 at 900 still gets 3.
        bool caps;
        int passes;
    } cases[] = {{1, 480, false, 1}, {2, 480, false, 2}, {3, 480, false, 3}, {1, 600, false, 2},
                 {1, 600, true, 1},  {1, 900, false, 3}, {1, 900, true, 1},  {2, 900, true, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(LinePasses(c.level, c.height, c.caps), c.passes) << c.level << " " << c.height << " " << c.caps;
}

TEST(LineChartRules, ColoursAndLabels) {
    EXPECT_EQ(GetLuma(0xFFFFFF), 255);
    // Red sits in the low byte: 0.299 * 255 rounds to 76, whereas blue would give about 29.
    EXPECT_EQ(GetLuma(0x0000FF), 76);
    // Black does not stay black, as plain multiplication would leave it: 0x6C is 108, the result
    // of 90 * 1.2.
    EXPECT_EQ(ScaleColor(0x000000, 1.2), 0x6C6C6Cu);
    EXPECT_EQ(ScaleColor(0xFFFFFF, 0.8), 0xCCCCCCu);
    EXPECT_EQ(ScaleColor(0x80FFFF, 0.7), 0x5AB3B3u);
    // Channels are rounded, not cut off: 111 * 1.5 = 166.5 becomes 167, which is 0xA7.
    EXPECT_EQ(ScaleColor(0x6F6F6F, 1.5), 0xA7A7A7u);
    EXPECT_EQ(CursorValueLabel(21.4375, "°C"), "21.4375 °C"); // 11 bytes: the degree sign is two
    EXPECT_EQ(CursorValueLabel(21.5, "°C"), "21.5 °C");
    EXPECT_EQ(CursorValueLabel(20.0, "°C"), "20 °C");
    // With both decimals this label would take 12 bytes; the expected text has 11, with one
    // decimal given up.
    EXPECT_EQ(CursorValueLabel(1234567.25, "W"), "1234567.2 W");
}

TEST(LineChartPlacement, OpenAndSaveRectangles) {
    SChartOpenFacts f;
    // The whole rectangle must lie inside a single 1920 x 1080 monitor; a partial overlap does not
    // count here.
    f.isOnMonitor = [](const SRect& rc) {
        return rc.left >= 0 && rc.top >= 0 && rc.right <= 1920 && rc.bottom <= 1080;
    };
    f.defaultChartRect = [](SRect& rc) { rc = {0, 700, 1920, 1000}; };
    struct Case {
        // The text holds left, top, width and height, while SRect holds edges: "10 20 300 200"
        // opens at right 310 and bottom 220. A missing entry takes the default rectangle, unlike a
        // text that is present but unusable.
        std::optional<std::string> stored;
        SRect rc;
    } cases[] = {
        {std::string("10 20 300 200"), {10, 20, 310, 220}},
        {std::string("1 2 3 4"), {0, 0, 200, 200}},                 // ten characters or less
        {std::string("100 200 300 abc"), {0, 0, 200, 200}},         // fewer than four numbers
        {std::string("5000 3000 400 300"), {960, 880, 1360, 1180}}, // on no monitor: pulled back
        {std::nullopt, {0, 700, 1920, 1000}},
    };
    for (const Case& c : cases) {
        f.stored = c.stored;
        EXPECT_EQ(ChartOpenRect(f), c.rc) << c.stored.value_or("(missing)");
    }
    const SRect work{0, 0, 1920, 1040};
    // A saved chart is at least 64 pixels each way: 30 x 20 grows to the right and downwards.
    EXPECT_EQ(ChartSaveRect({100, 100, 130, 120}, work), (SRect{100, 100, 164, 164}));
    // A rectangle beyond the work area is moved, not shrunk: 300 x 200 shifts left by 180 and up
    // by 160.
    EXPECT_EQ(ChartSaveRect({1800, 1000, 2100, 1200}, work), (SRect{1620, 840, 1920, 1040}));
    EXPECT_EQ(ChartPositionText({10, 20, 310, 220}), "10 20 300 200");
}

TEST(LineChartPlacement, PrintedPicturePlacement) {
    const SPrintPlacement portrait = PrintPlacement(2100, 2970, 1000, 400, true);
    // The picture fills the page width less 100: (2100 - 100) / 1000 = 2.
    EXPECT_DOUBLE_EQ(portrait.f, 2.0);
    EXPECT_EQ(portrait.pw, 2000);
    EXPECT_EQ(portrait.x, 25);
    EXPECT_EQ(portrait.y, 50);
    const SPrintPlacement landscape = PrintPlacement(2970, 2100, 1000, 400, false);
    // The expected value uses the returned height, so this checks the vertical centring and not
    // the scale.
    EXPECT_EQ(landscape.y, (2100 - landscape.ph) / 2);
}

} // namespace
