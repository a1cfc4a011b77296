#include "core/instruments/InstrumentMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

TEST(AxisScale, StepRules) {
    struct {
        double lo, hi;
        int ticks;
        double step;
    } cases[] = {
        {0, 100, 5, 20},                        // k 20: factor 2
        {0, 7, 10, 1},                          // k 70: factor 10 of 0.1
        {0, 10, 4, 2.5},                        // k 25: factor 2.5
        {0, 10.5, 4, 5},                        // k 26: factor 5
        {0, 5, 1, 5},                           // k 50: factor 5
        {0, 5.1, 1, 10},                        // k 51: factor 10
        {0, 1.05, 1, 2},                        // k 11: factor 2 (10.5 rounds away from zero)
        {0, 1.04, 1, 1},                        // k 10: factor 1
        {0, 0.0123, 1, 0.02},                   // negative exponent
        {0, 3000, 3, 1000},   {100, 0, 5, -20}, // a falling range gives a negative step
    };
    for (const auto& c : cases) {
        CAxisScale s;
        s.SetTickCount(c.ticks);
        s.SetScaleRange(c.lo, c.hi);
        s.SetDisplayRange(std::min(c.lo, c.hi), std::max(c.lo, c.hi));
        EXPECT_TRUE(s.NeedsRecalc());
        s.CalcTicks();
        EXPECT_FALSE(s.NeedsRecalc());
        EXPECT_NEAR(s.GetStep(), c.step, std::fabs(c.step) * 1e-12) << c.lo << ".." << c.hi << "/" << c.ticks;
    }
}

TEST(AxisScale, FirstTickIsTheFirstStepInsideTheDisplay) {
    struct {
        double dispLo, dispHi;
        double first;
    } cases[] = {
        {0, 100, 0}, {3, 100, 20}, {-30, 100, -20}, {20, 100, 20}, {41, 59, 41}, // 41..59 holds no tick of 20
    };
    for (const auto& c : cases) {
        CAxisScale s;
        s.SetTickCount(5);
        s.SetScaleRange(0, 100);
        s.SetDisplayRange(c.dispLo, c.dispHi);
        const double reached = s.CalcTicks();
        EXPECT_DOUBLE_EQ(s.GetFirstTick(), c.first == 41 ? 0 : c.first) << c.dispLo;
        if (c.first != 41) {
            EXPECT_DOUBLE_EQ(reached, c.first);
        }
    }
}

TEST(AxisScale, EmptyRangeEndsWithoutStep) {
    CAxisScale s;
    s.SetTickCount(5);
    s.SetScaleRange(7, 7);
    s.SetDisplayRange(0, 10);
    EXPECT_DOUBLE_EQ(s.CalcTicks(), 0);
    EXPECT_DOUBLE_EQ(s.GetStep(), 0);
    CAxisScale noTicks;
    noTicks.SetScaleRange(0, 10);
    noTicks.SetDisplayRange(2, 10);
    EXPECT_DOUBLE_EQ(noTicks.CalcTicks(), 2);
}

TEST(AxisScale, StepBelowTheDisplayPrecisionEnds) {
    // A 0.1 step cannot move a tick near 5e17: trunc(min / step) x step lands just outside the
    // display and adding the step changes nothing. The walk must end instead of spinning.
    struct {
        double lo, hi; // value range (a falling one gives a negative step)
        double dispLo, dispHi;
    } cases[] = {
        {0, 0.5, 5.004807362210216e17, 5.1e17}, // the start lands just below the display minimum
        {0.5, 0, 4e17, 5.211888331356925e17},   // downwards: just above the display maximum
    };
    for (const auto& c : cases) {
        CAxisScale s;
        s.SetTickCount(5);
        s.SetScaleRange(c.lo, c.hi);
        s.SetDisplayRange(c.dispLo, c.dispHi);
        const double reached = s.CalcTicks();
        EXPECT_NEAR(std::fabs(s.GetStep()), 0.1, 1e-12);
        EXPECT_TRUE(std::isfinite(reached));
    }
}

TEST(PidController, UpdateTerms) {
    CPidController pid;
    EXPECT_DOUBLE_EQ(pid.Update(5, 5), 0);
    EXPECT_DOUBLE_EQ(pid.GetIntegral(), -5) << "preset so that the I term cancels the P term";
    EXPECT_DOUBLE_EQ(pid.GetOutput(), 5 - 5 - 5) << "P 5, D 1 x (0 - 5), I -5; only the result is 0";
    EXPECT_DOUBLE_EQ(pid.Update(5, 5), 0);
    EXPECT_DOUBLE_EQ(pid.GetOutput(), 0) << "steady on target: P and I cancel";

    CPidController b;
    b.SetGains(2, 0.5, 3);
    // integral 10-4 = 6; derivative 0-10 = -10; output 2*10 + 3*(-10) + 0.5*6 = -7
    EXPECT_DOUBLE_EQ(b.Update(10, 4), -7);
    EXPECT_DOUBLE_EQ(b.GetLastDerivative(), -10);
    EXPECT_DOUBLE_EQ(b.GetLastTarget(), 4);
    // integral 6 + (12-4) = 14; derivative 10-12 = -2; output 24 - 6 + 7 = 25
    EXPECT_DOUBLE_EQ(b.Update(12, 4), 25);

    CPidController noI;
    noI.SetGains(1, 0, 1);
    EXPECT_DOUBLE_EQ(noI.Update(3, 3), 0);
    EXPECT_DOUBLE_EQ(noI.Update(4, 3), 4 - 1) << "a zero I gain leaves no NaN behind";
}

} // namespace
