/*
 * Checks how clocks wait and how they replace each other. The system clock really waits and
 * returns false when the stop flag, a stop token or a condition ends the wait early; the test
 * clocks pass a wait to the handler taken for its EWaiter. CProgramClockScope makes a clock the
 * one ProgramClock() returns until the scope ends, so scopes nest, and a wait without a handler
 * goes on to the clock below.
 */
#include "core/foundation/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"

namespace {

using namespace std::chrono_literals;

class ClockWaitTest : public ::testing::Test {
protected:
    // The stop flag is part of the global state; left set by one test, it would end the waits of
    // the next.
    void SetUp() override { ResetGlobalState(); }
    void TearDown() override { ResetGlobalState(); }
};

// Each real wait is long; it can only return when what should end it does.
TEST_F(ClockWaitTest, RealWaitEndsEarlyOnWhatEndsIt) {
    struct Case {
        std::string name;
        std::function<void(std::stop_source&, std::atomic<bool>&)> end; // run on another thread
    };
    const std::vector<Case> cases = {
        {"the program's stop flag", [](std::stop_source&, std::atomic<bool>&) { SetStop(); }},
        {"the stop flag stored directly", [](std::stop_source&, std::atomic<bool>&) { gTVS.bStop.store(1); }},
        {"the stop token", [](std::stop_source& source, std::atomic<bool>&) { source.request_stop(); }},
        {"the condition", [](std::stop_source&, std::atomic<bool>& flag) { flag = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the stop flag of the case before, which would otherwise end this wait at once and
        // hide whether this case's own trigger works.
        ResetGlobalState();
        std::stop_source source;
        std::atomic<bool> flag{false};
        SWaitEnd end;
        end.stop = source.get_token();
        end.done = [&flag] { return flag.load(); };
        // Declared after the source, the flag and the wait's end, so it is destroyed and joined
        // first, while what its thread uses still exists.
        std::jthread ender([&] {
            std::this_thread::sleep_for(20ms);
            c.end(source, flag);
        });
        EXPECT_FALSE(SystemClock().Wait(EWaiter::Port, 10min, end));
    }
}

TEST_F(ClockWaitTest, WaitThatIsReachedAlreadyDoesNotWaitAndASettleWaitIgnoresTheStopFlag) {
    SetStop();
    EXPECT_FALSE(SystemClock().Wait(EWaiter::Port, 10min));
    EXPECT_FALSE(SystemClock().Wait(EWaiter::Port, 0ms)) << "the stop flag is set";
    SWaitEnd settle;
    // Switches off only the program's stop flag. The full 1 ms then passes and gives true, while a
    // condition still ends the wait, as the last check shows.
    settle.bProgramStop = false;
    EXPECT_TRUE(SystemClock().Wait(EWaiter::Port, 1ms, settle));
    settle.done = [] { return true; };
    EXPECT_FALSE(SystemClock().Wait(EWaiter::Port, 10min, settle));
}

TEST_F(ClockWaitTest, TestClockTakesTheWaitsOfItsWaitersAndPassesOnTheOthers) {
    CManualClock outer(1000, 5000);
    CProgramClockScope outerScope(outer);
    std::vector<int> outerWaits;
    outer.Take(EWaiter::OneWire, [&](int ms) { outerWaits.push_back(ms); });

    CManualClock clock(2000, 9000);
    CProgramClockScope scope(clock);
    std::vector<int> portWaits;
    bool goOn = true;
    clock.Take(EWaiter::Port, [&](int ms) {
        portWaits.push_back(ms);
        // The handler moves the clock itself, so no real time passes: 9000 + 1500 gives 10500 ms,
        // and the 1500 ms carry the seconds from 2000 to 2001.
        clock.AdvanceMs(static_cast<std::uint64_t>(ms));
        return goOn;
    });

    EXPECT_TRUE(ProgramClock().Wait(EWaiter::Port, 1500ms));
    EXPECT_EQ(clock.MonotonicMs(), 10500u);
    EXPECT_EQ(clock.Now(), 2001);
    EXPECT_TRUE(ProgramClock().Wait(EWaiter::OneWire, 20ms)) << "a handler without a result goes on";
    goOn = false;
    EXPECT_FALSE(ProgramClock().Wait(EWaiter::Port, 7ms)) << "the handler ends the wait";
    goOn = true;
    SWaitEnd end;
    // The condition holds from the start, yet 8 is still recorded: the handler runs before the end
    // is tested.
    end.done = [] { return true; };
    EXPECT_FALSE(ProgramClock().Wait(EWaiter::Port, 8ms, end)) << "the handler ran, the end was reached";
    EXPECT_EQ(portWaits, (std::vector<int>{1500, 7, 8}));
    EXPECT_EQ(outerWaits, (std::vector<int>{20}));

    // A null handler gives the waiter back. The outer clock has none for Port either, so the wait
    // reaches the system clock and the recorded list stays at three.
    clock.Take(EWaiter::Port, nullptr);
    EXPECT_TRUE(ProgramClock().Wait(EWaiter::Port, 0ms)) << "given back: a real wait of nothing";
    EXPECT_EQ(portWaits.size(), 3u);
}

TEST_F(ClockWaitTest, ScopeRestoresTheClockItReplaced) {
    CManualClock outer(1000);
    {
        CProgramClockScope outerScope(outer);
        {
            CManualClock inner(2000);
            CProgramClockScope innerScope(inner);
            EXPECT_EQ(ProgramClock().Now(), 2000);
        }
        // Compares addresses, because it must be the same clock object and not just one showing an
        // equal time.
        EXPECT_EQ(&ProgramClock(), &outer);
    }
    EXPECT_EQ(&ProgramClock(), &SystemClock());
}

TEST_F(ClockWaitTest, WaitsClockShowsTheTimeOfTheClockBelow) {
    CManualClock manual(3000, 7000);
    CProgramClockScope manualScope(manual);
    // This clock only takes waits and reads its time from the manual clock: advancing that by 5 s
    // gives 3005 and 7000 + 5000 = 12000 ms.
    CWaitsClock waits;
    CProgramClockScope scope(waits);
    std::vector<int> taken;
    waits.Take(EWaiter::Weather, [&](int ms) { taken.push_back(ms); });
    manual.Advance(5);
    EXPECT_EQ(ProgramClock().Now(), 3005);
    EXPECT_EQ(ProgramClock().MonotonicMs(), 12000u);
    EXPECT_TRUE(ProgramClock().Wait(EWaiter::Weather, 100ms));
    EXPECT_EQ(taken, (std::vector<int>{100}));
}

} // namespace
