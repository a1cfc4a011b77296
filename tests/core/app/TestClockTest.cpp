// The test clock switch: which variable texts start a test clock, which are refused, and how the
// accelerated clock runs against its base.

#include <gtest/gtest.h>

#include <thread>

#include "core/app/TestClock.h"
#include "core/foundation/AcceleratedClock.h"
#include "core/foundation/SteppedClock.h"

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

// The stepped clock: its socket path must be absolute and fit a socket address, and it cannot
// be had together with a rate; the lines of the socket are "step <seconds>" up to a day.
TEST(TestClock, ReadsTheStepSocketAndItsLines) {
    const STestClockRequest stepped = ParseTestClockRequest("1782863100", nullptr, kNow, "/run/x/clock");
    EXPECT_TRUE(stepped.bWanted);
    EXPECT_EQ(stepped.error, "");
    EXPECT_EQ(stepped.stepsPath, "/run/x/clock");
    EXPECT_EQ(stepped.tStart, 1782863100);
    EXPECT_EQ(ParseTestClockRequest(nullptr, nullptr, kNow, "/c").tStart, kNow) << "no start: now";
    EXPECT_NE(ParseTestClockRequest(nullptr, "10", kNow, "/c").error, "") << "a rate and steps";
    EXPECT_NE(ParseTestClockRequest(nullptr, nullptr, kNow, "clock").error, "") << "a relative path";
    EXPECT_NE(ParseTestClockRequest(nullptr, nullptr, kNow, "").error, "");
    EXPECT_NE(ParseTestClockRequest(nullptr, nullptr, kNow, ("/" + std::string(200, 'a')).c_str()).error, "")
        << "longer than a socket address holds";

    const std::pair<const char*, long long> lines[] = {
        {"step 10", 10},  {"step 0", 0},    {"step 86400", 86400}, {"step 10\r", 10}, {"step 86401", -1},
        {"step -10", -1}, {"step +10", -1}, {"step", -1},          {"step ", -1},     {"step 1 0", -1},
        {"STEP 10", -1},  {"", -1},         {"advance 10", -1},    {"step 1e3", -1},
    };
    for (const auto& [line, seconds] : lines)
        EXPECT_EQ(ParseClockStepLine(line), seconds) << line;
}

// The stepped clock's wall time stands still; a step moves it and waits until a refresh pass at
// the new time tells it has run. A pass that began before the step does not take it.
TEST(TestClock, TheSteppedClockMovesOnlyByStepsAndWaitsForThePass) {
    CManualClock base(5, 40'000);
    CSteppedClock clock(1'782'863'100, base);
    base.AdvanceMs(60'000);
    EXPECT_EQ(clock.Now(), 1'782'863'100) << "the wall time stands still";
    EXPECT_EQ(clock.MonotonicMs(), 100'000u) << "the monotonic count is real";
    EXPECT_FALSE(clock.PassWanted()) << "no pass without a step";
    EXPECT_EQ(clock.Step(86'401, {}, std::chrono::milliseconds(0)), -1) << "more than a day";
    EXPECT_EQ(clock.Now(), 1'782'863'100);

    std::atomic<std::time_t> answer{0};
    std::jthread step([&] { answer = clock.Step(10, {}, std::chrono::seconds(60)); });
    while (!clock.PassWanted())
        std::this_thread::yield();
    EXPECT_EQ(clock.Now(), 1'782'863'110);
    clock.PassDone(1'782'863'100); // a pass that read the time before the step
    EXPECT_TRUE(clock.PassWanted());
    EXPECT_EQ(clock.StepsTaken(), 0u);
    clock.PassDone(1'782'863'110);
    step.join();
    EXPECT_EQ(answer.load(), 1'782'863'110);
    EXPECT_FALSE(clock.PassWanted()) << "one pass a step";
    EXPECT_EQ(clock.StepsTaken(), 1u);

    // A step that no pass takes in time is answered -1; the next pass takes it.
    EXPECT_EQ(clock.Step(0, {}, std::chrono::milliseconds(1)), -1);
    EXPECT_TRUE(clock.PassWanted());
    clock.PassDone(clock.Now());
    EXPECT_EQ(clock.StepsTaken(), 2u);
    EXPECT_GE(clock.WallRate(), 86'400u) << "a step of a day between two passes is no resume";
}

} // namespace
