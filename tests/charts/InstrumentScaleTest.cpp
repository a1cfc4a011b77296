// The numbers of the OpenGL instrument's scale and texts, and the rules of its view: steps,
// label ranges and formats, value texts, label sizes, picking, zoom and renderer classes.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "charts/InstrumentScene.h"
#include "charts/ScaleSteps.h"

namespace {

TEST(InstrumentScale, StepsAndMinorDivisions) {
    struct Case {
        double perLabel;
        double step;
        int minor;
    };
    const Case cases[] = {
        {100.0 / 13, 10, 10}, // 0..100 in a 300-pixel window: 7.69 gives q 77
        {100.0 / 12, 10, 10}, // 8.333333E+00
        {4.2, 5, 5},          // q 42
        {2.8, 3, 3},          // q 28
        {2.2, 2.5, 5},        // q 22
        {1.5, 2, 5},          // q 15
        {1.04, 1, 5},         // q 10
        {0.042, 0.05, 5},     // negative exponent: divided
        {9.99999999, 10, 5},  // the mantissa rounds to 1.000000E+01
        {1.2e12, 2e12, 5},    // a two-digit exponent is read whole
        {1.2e-12, 2e-12, 5},  {3.3e-10, 5e-10, 5},
    };
    for (const Case& c : cases) {
        const SScaleStep s = ScaleStep(c.perLabel);
        EXPECT_DOUBLE_EQ(s.dStep, c.step) << c.perLabel;
        EXPECT_EQ(s.nMinorDivisions, c.minor) << c.perLabel;
    }
    // A range whose ends coincide asks for 0 per label; the answer is a step of 0, not an infinite
    // or undefined number.
    EXPECT_EQ(ScaleStep(0).dStep, 0);
    // These 13 labels are the divisor in the first row above and in the label tests below, which
    // also use a scene 300 high.
    EXPECT_EQ(ScaleLabelCount(300), 13);
    EXPECT_EQ(ScaleLabelCount(50), 9); // h at least 6
}

// The labels a scale draws, as the view's loop runs them.
std::vector<std::string> Labels(double start, double end, int sceneHeight, bool fullCircle = false) {
    const int n = ScaleLabelCount(sceneHeight);
    // The absolute span keeps the step positive for a reversed scale, so 10..-10 counts upwards
    // from -10 as well.
    const SScaleStep step = ScaleStep(std::abs(end - start) / n);
    const SScaleLabels range = ScaleLabelRange(start, end, step.dStep);
    std::vector<std::string> out;
    double v = range.dFirst;
    // The count n may reach past the scale, so the larger end cuts it off. For 0..100 the step is
    // 10 and n is 13: v runs from 0 to 120, and 100, 110 and 120 are dropped, which leaves ten
    // labels.
    for (int i = 0; i < n; ++i, v += step.dStep)
        if (v < std::max(start, end) && (!fullCircle || v < end))
            out.push_back(FormatScaleLabel(v, range.pszFormat));
    return out;
}

TEST(InstrumentScale, LabelRanges) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Labels(0, 100, 300), (V{"0", "10", "20", "30", "40", "50", "60", "70", "80", "90"}));
    // The first label is a multiple of the step at or below the start: for 3..103 it is 0, not 3,
    // and 100 still lies below the end.
    EXPECT_EQ(Labels(3, 103, 300), (V{"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}));
    // 360 / 13 is 27.7 and gives step 30. The label 360 would fall on the 0 of a closed circle, so
    // twelve labels remain and 330 is the last.
    EXPECT_EQ(Labels(0, 360, 300, true).size(), 12u);
    EXPECT_EQ(Labels(0, 360, 300, true).back(), "330");
    // A span of 20 over 13 labels gives 1.54 and so step 2. The larger end, 10, is excluded like
    // the end of a rising scale.
    const V reversed = Labels(10, -10, 300);
    EXPECT_EQ(reversed.front(), "-10");
    EXPECT_EQ(reversed.back(), "8");

    // Scales of 1e12 and 1e-12 get steps of their own size, not of a single exponent digit.
    const V tera = Labels(0, 1.2e13, 300);
    // Stops the test before tera[1] would index past a shorter list.
    ASSERT_GE(tera.size(), 2u);
    EXPECT_EQ(tera[1], "1000000000000");
    const SScaleLabels pico = ScaleLabelRange(0, 1.2e-11, ScaleStep(1.2e-11 / 13).dStep);
    EXPECT_STREQ(pico.pszFormat, "%0.4f");
    EXPECT_DOUBLE_EQ(ScaleStep(1.2e-11 / 13).dStep, 1e-12);

    struct Format {
        double span;
        const char* format;
    };
    // The number of decimals grows as the span shrinks, from one at span 2 to four at 0.01. The
    // span of 1.2e-11 above keeps four as well.
    for (const Format& f : {Format{2, "%0.1f"}, Format{0.5, "%0.2f"}, Format{0.05, "%0.3f"}, Format{0.01, "%0.4f"}})
        EXPECT_STREQ(ScaleLabelRange(0, f.span, f.span / 10).pszFormat, f.format) << f.span;
}

// Positions go in as percent of the scale. Labels and zones count from different origins, 120 and
// -150 at 0 percent, so their angles cannot be exchanged. Equal scale ends give 0 percent instead
// of a division by zero.
TEST(InstrumentScale, DialAngles) {
    EXPECT_DOUBLE_EQ(LabelAngle(0, false), 120);
    EXPECT_DOUBLE_EQ(NeedleAngle(100, false), -480);
    EXPECT_DOUBLE_EQ(ZoneAngle(0, false), -150);
    EXPECT_DOUBLE_EQ(LabelAngle(25, true), 360);
    EXPECT_DOUBLE_EQ(ScalePercent(5, 0, 0), 0);
}

// A plain value is capped at 9999999. A negative value that rounds to zero loses its sign: with
// two decimals a blank takes its place, while three decimals still show -0.001. The damped rows
// show the target, not the value.
TEST(InstrumentScale, ValueTexts) {
    struct Case {
        double value;
        bool damped;
        double target;
        int decimals;
        bool integerKind;
        const char* text;
    };
    const Case cases[] = {
        {20e6, false, 0, 1, false, "9999999"},     {2000.5, false, 0, 1, false, "2001"},
        {2000.4, false, 0, 1, false, "2000"},      {-0.001, false, 0, 2, false, " 0.00"},
        {-0.001, false, 0, 3, false, "-0.001"},    {-0.4, false, 0, 0, false, "0"},
        {150.26, false, 0, 3, false, "150.3"},     {7.5, false, 0, 2, true, "8"},
        {0, true, 5e9, 1, true, "5000000000"}, // beyond 32 bits: no wrap-around
        {0, true, -3e10, 1, true, "-30000000000"},
    };
    // An undamped row passes its value as the target too, so its target column has no effect.
    for (const Case& c : cases)
        EXPECT_EQ(ValueBoxText(c.value, c.damped ? c.target : c.value, c.damped, c.decimals, c.integerKind), c.text)
            << c.value;

    EXPECT_EQ(CompactValueText(5.5, false, "V"), "5.5000 V");
    EXPECT_EQ(CompactValueText(55.5, false, "V"), "55.500 V");
    EXPECT_EQ(CompactValueText(555.5, false, "V"), "555.5 V");
    EXPECT_EQ(CompactValueText(1e11, false, "Wh"), "100000000000 Wh");
}

TEST(InstrumentView, SizesOfViewAndLabels) {
    EXPECT_DOUBLE_EQ(ViewAspect(300, 100), 3.0);
    EXPECT_DOUBLE_EQ(ViewAspect(100, 300), 3.0);
    EXPECT_EQ(ViewFontHeight(83), 6);
    EXPECT_EQ(ViewFontHeight(139), 10);
    EXPECT_EQ(ViewFontHeight(0), 6);
    // The compact layout starts where the width is exactly twice the height; one pixel less gives
    // the normal one.
    EXPECT_TRUE(IsCompactLayout(400, 200));
    EXPECT_FALSE(IsCompactLayout(399, 200));

    EXPECT_DOUBLE_EQ(OutlineLabelScale(1, 10.5, 22), 0.6);
    EXPECT_DOUBLE_EQ(OutlineLabelScale(1, 10.5, 6), 1.0);
    EXPECT_DOUBLE_EQ(OutlineLabelScale(1, 9, 22), 0.75);
    EXPECT_DOUBLE_EQ(OutlineLabelScale(1, 7, 22), 0.9);

    // With the first argument true, an angle above 5.0, a 301 beside the 300 or a set last flag is
    // each enough to refuse the bitmap. With it false, the bitmap is used in spite of all three.
    EXPECT_TRUE(UseBitmapLabel(true, 300, 300, 5.0f, 0, false));
    EXPECT_FALSE(UseBitmapLabel(true, 300, 300, 5.1f, 0, false));
    EXPECT_FALSE(UseBitmapLabel(true, 300, 301, 0, 0, false));
    EXPECT_FALSE(UseBitmapLabel(true, 300, 300, 0, 0, true));
    EXPECT_TRUE(UseBitmapLabel(false, 300, 301, 30, 0, true));

    EXPECT_EQ(BitmapLabelHeight(300, 100, 1, 3), 7);
    EXPECT_EQ(BitmapLabelHeight(300, 80, 1, 3), 6);
    EXPECT_EQ(BitmapLabelHeight(300, 100, 1, 10), 6); // long text in a wide scene: 0.9 scale
}

// A record is an OpenGL selection hit: name count, nearest depth, farthest depth, names. With two
// hits the case, name 3, gives way to the other part in either order; two other parts give -1. The
// depths do not decide.
TEST(InstrumentView, PickRuleOnHitRecords) {
    using Records = std::vector<std::uint32_t>;
    struct Case {
        Records buffer;
        int hits;
        int name;
    };
    const Case cases[] = {
        {{}, 0, -1},
        {{1, 10, 20, 12}, 1, 12},                       // the needle alone
        {{1, 10, 20, 3, 1, 5, 9, 12}, 2, 12},           // the case, then the needle over it
        {{1, 10, 20, 25, 1, 5, 9, 3}, 2, 25},           // the lamp, then the case
        {{1, 10, 20, 12, 1, 5, 9, 6}, 2, -1},           // needle over a label: ambiguous
        {{1, 0, 0, 3, 1, 0, 0, 12, 1, 0, 0, 6}, 3, 12}, // only the first two records count
        {{1, 10, 20}, 1, -1},                           // a record cut short
    };
    // The buffer length goes in beside the hit count, so a count that promises more words than
    // there are cannot lead to a read past the end.
    for (const Case& c : cases)
        EXPECT_EQ(PickNameFromHits(c.buffer.data(), static_cast<int>(c.buffer.size()), c.hits), c.name);
}

TEST(InstrumentView, ZoomStepsAndTestSceneCode) {
    // A step that would leave the range is dropped, not clamped to the limit. A wheel delta of 0
    // counts as a step that enlarges.
    EXPECT_FLOAT_EQ(WheelZoom(0.55f, 120), 0.55f); // 0.45 is out of range: ignored whole
    EXPECT_FLOAT_EQ(WheelZoom(0.55f, -120), 0.65f);
    EXPECT_FLOAT_EQ(WheelZoom(1.0f, 0), 1.1f);
    EXPECT_FLOAT_EQ(DragZoom(1.0f, 200, 100), 0.99f); // 100 pixels above the press point
    EXPECT_FLOAT_EQ(DragZoom(0.505f, 200, 100), 0.505f);

    EXPECT_EQ(TestSceneCode(1.0f), 73);
    EXPECT_EQ(TestSceneCode(0.5f), 32);
    EXPECT_EQ(TestSceneCode(3.0f), 240);
}

// The name is searched for software rasterisers, not for LLVM: the Radeon driver names LLVM too
// and is still hardware.
TEST(InstrumentView, RendererClasses) {
    struct Case {
        const char* renderer;
        int cls;
    };
    const Case cases[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", GL_RENDERER_SOFTWARE},
                          {"softpipe", GL_RENDERER_SOFTWARE},
                          {"Mesa DRI swrast", GL_RENDERER_SOFTWARE},
                          {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", GL_RENDERER_HARDWARE},
                          {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", GL_RENDERER_HARDWARE}};
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyRenderer(c.renderer), c.cls) << c.renderer;
    EXPECT_STREQ(AccelerationText(GL_RENDERER_HARDWARE), "Fully Accelerated (ICD)");
    EXPECT_STREQ(AccelerationText(GL_RENDERER_SOFTWARE), "Not Accelerated (Software)");
    // The line break stands between names only, so a single extension comes back unchanged.
    EXPECT_EQ(ExtensionLines("GL_A GL_B"), "GL_A\r\nGL_B");
    EXPECT_EQ(ExtensionLines("GL_ONE"), "GL_ONE");
}

} // namespace
