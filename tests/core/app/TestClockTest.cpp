// The test clock switch: which variable texts start a test clock, which are refused, and how the
// accelerated clock runs against its base.

#include <gtest/gtest.h>

#include "core/app/TestClock.h"
#include "core/foundation/AcceleratedClock.h"

namespace {

constexpr std::time_t kNow = 1'800'000'000;

TEST(TestClock, ReadsStartAndRateAndRefusesWhatDoesNotRead) {
    struct SCase {
        const char* start;
        const char* rate;
        bool wanted;
        bool refused;
        std::time_t tStart;
        std::uint32_t nRate;
    };
    const SCase cases[] = {
        {nullptr, nullptr, false, false, kNow, 1},           // neither: the computer's clock
        {"1782863100", nullptr, true, false, 1782863100, 1}, // shifted only
        {nullptr, "60", true, false, kNow, 60},              // faster from now on
        {"1782863100", "10", true, false, 1782863100, 10},
        {"1782863100", "3600", true, false, 1782863100, 3600},
        {"", nullptr, true, true, 0, 0},
        {"-5", nullptr, true, true, 0, 0},
        {"0", nullptr, true, true, 0, 0},
        {"17828x", nullptr, true, true, 0, 0},
        {" 1782863100", nullptr, true, true, 0, 0},
        {"99999999999999999999999", nullptr, true, true, 0, 0},
        {"1782863100", "0", true, true, 0, 0},
        {"1782863100", "3601", true, true, 0, 0},
        {"1782863100", "2.5", true, true, 0, 0},
        {"1782863100", "+4", true, true, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.start ? c.start : "(unset)") + " / " + (c.rate ? c.rate : "(unset)"));
        const STestClockRequest r = ParseTestClockRequest(c.start, c.rate, kNow);
        EXPECT_EQ(r.bWanted, c.wanted);
        EXPECT_EQ(!r.error.empty(), c.refused) << r.error;
        if (!c.refused) {
            EXPECT_EQ(r.tStart, c.tStart);
            EXPECT_EQ(r.nRate, c.nRate);
        }
    }
}

TEST(TestClock, TheWallTimeRunsFasterAndTheMonotonicCountStaysReal) {
    CManualClock base(5, 40'000);
    const CAcceleratedClock clock(1'782'863'100, 10, base);
    EXPECT_EQ(clock.Now(), 1'782'863'100);
    base.AdvanceMs(999);
    EXPECT_EQ(clock.Now(), 1'782'863'109); // whole seconds of 9.99
    EXPECT_EQ(clock.MonotonicMs(), 40'999u);
    base.AdvanceMs(1);
    EXPECT_EQ(clock.Now(), 1'782'863'110);
    base.Set(1'000'000); // a step of the base's wall time does not move the test clock
    EXPECT_EQ(clock.Now(), 1'782'863'110);
    base.AdvanceMs(3'600'000);
    EXPECT_EQ(clock.Now(), 1'782'863'110 + 36'000);
    EXPECT_EQ(clock.WallRate(), 10u) << "what the refresh pass's resume check expects of a second";
    EXPECT_EQ(base.WallRate(), 1u);
}

} // namespace
