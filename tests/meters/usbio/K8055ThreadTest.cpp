// The K8055 thread over fake boards: sweep order and pauses, outputs on change, counter rates,
// boards missing at start and boards that stop answering.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "BoardTestHost.h"
#include "FakeK8055.h"
#include "core/state/StaleRule.h"
#include "meters/K8055Thread.h"

namespace {

// The thread gets the same fake boards that SetK8055Api installs, and the test host gives it its
// clock and pauses. The tests act from the pause callback, which runs on the thread procedure's
// own call stack, so they can read and change records between steps without locks.
class K8055ThreadTest : public ::testing::Test {
protected:
    void SetUp() override { SetK8055Api(&boards); }
    void TearDown() override {
        // The record blocks outlive the thread procedure, which only clears the pointers to them
        // at its end. That lets a test read a block after the run, but it means they have to be
        // freed here.
        FreeK8055Blocks();
        SetK8055Api(nullptr);
    }
    // Sweeps are counted by the digital mask written at their end.
    int Sweeps() const { return boards.CountPrefix("WriteAllDigital"); }
    // Runs the thread until the given sweeps are done; before sweep n (1-based) the action runs.
    void RunSweeps(int sweeps, std::function<void(int next)> before = {}) {
        // Several pauses fall into one sweep; seen limits the action to one call for each finished
        // sweep. The first call comes after sweep 1 with next = 2, when the block of a board that
        // was found exists.
        int seen = 0;
        t.onPause = [&, sweeps](int) {
            const int done = Sweeps();
            if (done >= sweeps)
                t.Stop();
            else if (before && done != seen) {
                seen = done;
                before(done + 1);
            }
        };
        EXPECT_EQ(K8055_ThreadProc(boards, t.host), 8055);
    }
    // Null until the thread has set up the board, and null again once the thread has ended.
    SNodeInfo* Block(int board) { return gTVS.apK8055Nodes[board]; }

    CBoardTestHost t;
    CFakeK8055 boards;
    SNodeInfo* kept = nullptr;
};

TEST_F(K8055ThreadTest, OneSweepInOrderWithItsPauses) {
    boards.Board(0).bPresent = true;
    boards.Board(0).anAnalog[0] = 17;
    boards.Board(0).anAnalog[1] = 200;
    boards.Board(0).nDigital = 0b10110;
    SNodeInfo* block = nullptr;
    // The pointer is kept at the first pause that finds a block, because the thread clears the
    // global one before it returns. The outputs are set at that same pause, ahead of the first
    // sweep's digital mask.
    t.onPause = [&](int) {
        if (!block && gTVS.apK8055Nodes[0]) {
            block = gTVS.apK8055Nodes[0];
            block[11].SetValue(1, 1); // output 1 on
            block[13].SetValue(1, 2); // only 1 means on
            block[18].SetValue(1, 1); // output 8 on
        }
        if (Sweeps() == 1)
            t.Stop();
    };
    EXPECT_EQ(K8055_ThreadProc(boards, t.host), 8055);

    // Output n is record 10 + n and bit n - 1 of the mask: outputs 1 and 8 give 1 + 128 = 129.
    // Output 3 holds 2, not 1, and adds nothing.
    const std::vector<std::string> sweep{
        "SetCurrentDevice 0",      "ReadAnalogChannel 1", "ReadAnalogChannel 2", "OutputAnalogChannel 1 0",
        "OutputAnalogChannel 2 0", "ReadCounter 1",       "ReadAllDigital",      "WriteAllDigital 129",
    };
    std::vector<std::string> log = boards.Log();
    // The log begins with the calls that open the boards, so the comparison starts at the first
    // selection of board 0.
    const auto first = std::find(log.begin(), log.end(), "SetCurrentDevice 0");
    ASSERT_NE(first, log.end());
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(sweep.size())), sweep)
        << "counter 2 waits: the shared step counter is not 0 at its step";
    EXPECT_EQ(log.back(), "CloseDevice");

    // Start: 100, one 200 per card address; the sweep: 60 after each of its 19 steps and 100
    // after the digital mask.
    std::vector<int> expected{100, 200, 200, 200, 200};
    for (int k = 0; k <= 18; ++k) {
        if (k == 18)
            expected.push_back(100);
        expected.push_back(60);
    }
    // Only the front of the list is compared, since more pauses can follow before the thread acts
    // on the stop flag.
    ASSERT_GE(t.pauses.size(), expected.size());
    EXPECT_EQ(std::vector<int>(t.pauses.begin(), t.pauses.begin() + static_cast<long>(expected.size())), expected);
    // The clock moves only by the recorded pauses, so the cycle time is exactly their sum, 1240
    // ms.
    EXPECT_EQ(gTVS.g_K8055Boards[0].nCycleMs, 18 * 60 + 100 + 60);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0].Value(0), 17);
    EXPECT_EQ(block[1].Value(0), 200);
    // The mask 0b10110 read from bit 0 upwards: inputs 2, 3 and 5 are on.
    const int inputs[5] = {0, 1, 1, 0, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(block[6 + i].Value(0), inputs[i]) << "input " << i + 1;
    EXPECT_EQ(gTVS.apK8055Nodes[0], nullptr) << "cleared at the end; freed at program end";
    EXPECT_EQ(t.events, (std::vector<SEvent>{{0xF190, 0, 0}})) << "the found set equals the opened set";
}

TEST_F(K8055ThreadTest, OutputsOnChangeDigitalMaskEverySweep) {
    boards.Board(0).bPresent = true;
    // Records 2 and 3 are the two analog outputs, and slot 1 of a record holds the value to put
    // out.
    RunSweeps(5, [&](int next) {
        SNodeInfo* b = Block(0);
        if (next == 3) {
            b[2].SetValue(1, 200);
            b[3].SetValue(1, 300); // clamped to the board's range
        }
        if (next == 4)
            b[2].SetValue(1, 200); // the same again
    });
    EXPECT_EQ(boards.Count("OutputAnalogChannel 1 0"), 1) << "first sweep: differs from the -1 start";
    EXPECT_EQ(boards.Count("OutputAnalogChannel 1 200"), 1);
    EXPECT_EQ(boards.Count("OutputAnalogChannel 2 255"), 1);
    // Two writes of 0 in the first sweep, then 200 and 255 after the change. Setting 200 a second
    // time adds none.
    EXPECT_EQ(boards.CountPrefix("OutputAnalogChannel"), 4);
    EXPECT_EQ(boards.Count("WriteAllDigital 0"), 5);
}

TEST_F(K8055ThreadTest, BoardsMissingAtStart) {
    struct SCase {
        const char* name;
        bool present[4];
        bool throws1;
        int mask;
    };
    // The mask has one bit for each address in use, so boards 0 and 2 give 0b101. In the two cases
    // with mask 0 no sweep takes place, so the callback never sets the stop flag and the thread
    // has to return by itself.
    const SCase cases[] = {
        {"only address 1", {false, true, false, false}, false, 0},
        {"none", {false, false, false, false}, false, 0},
        {"0 and 2, a fault opening 1", {true, false, true, false}, true, 0b101},
    };
    for (const SCase& c : cases) {
        ResetGlobalState();
        boards.Reset();
        for (int a = 0; a < 4; ++a)
            boards.Board(a).bPresent = c.present[a];
        boards.Board(1).bOpenThrows = c.throws1;
        // The block pointers are noted during the run because the thread clears them at its end.
        // Afterwards they are only compared: two boards must not share one block.
        SNodeInfo* seen[4] = {};
        t.onPause = [&](int) {
            for (int a = 0; a < 4; ++a)
                if (gTVS.apK8055Nodes[a])
                    seen[a] = gTVS.apK8055Nodes[a];
            if (Sweeps() >= 1)
                t.Stop();
        };
        EXPECT_EQ(K8055_ThreadProc(boards, t.host), 8055) << c.name;
        if (c.mask == 0) {
            EXPECT_EQ(Sweeps(), 0) << c.name;
            EXPECT_EQ(boards.CountPrefix("SetCurrentDevice"), 0) << c.name;
            EXPECT_EQ(gTVS.dwK8055BoardMask.load(), 0u) << c.name;
            for (int a = 0; a < 4; ++a)
                EXPECT_EQ(gTVS.apK8055Nodes[a], nullptr) << c.name << " board " << a << " gets no rows";
        } else {
            EXPECT_EQ(gTVS.dwK8055BoardMask.load(), static_cast<dword>(c.mask)) << c.name;
            EXPECT_NE(seen[0], nullptr);
            EXPECT_NE(seen[2], nullptr);
            EXPECT_NE(seen[0], seen[2]);
        }
    }
}

TEST_F(K8055ThreadTest, BoardThatStopsAnsweringIsReportedOnceAndReopened) {
    boards.Board(0).bPresent = true;
    bool cut = false;
    // The power goes off at the first pause after sweep 1 and returns at the pause that sees the
    // fourth open. The total of opens stays at 4, so the board is polled again without a fifth.
    t.onPause = [&](int) {
        if (!cut && Sweeps() == 1) {
            boards.Board(0).bPowered = false;
            cut = true;
        }
        if (cut && boards.Count("OpenDevice 0") == 4) // the start's open and three re-opens
            boards.Board(0).bPowered = true;
        if (Sweeps() >= 3)
            t.Stop();
    };
    EXPECT_EQ(K8055_ThreadProc(boards, t.host), 8055);
    EXPECT_EQ(std::count(t.events.begin(), t.events.end(), SEvent{0xF190, 2, 0}), 1);
    EXPECT_EQ(boards.Count("OpenDevice 0"), 4);
    EXPECT_EQ(Sweeps(), 3) << "polled again once it answers";
}

// A board that stops answering, unplugged or with input reads that fail: its records age by one
// per failed sweep and keep the last value the board gave; it is lost once (at once when it is
// unplugged, at the stale point when only its reads fail) and back once with its next good sweep,
// which clears the age and takes the board's value again.
TEST_F(K8055ThreadTest, ABoardThatStopsAnsweringAgesItsRecordsAndIsLostAndBackOnce) {
    // One run for each way of failing. An unplugged board is lost with its first failed sweep, at
    // age 1; one whose reads fail is lost only when the age reaches kStaleReads.
    struct SCase {
        const char* name;
        bool unplugged; // else its reads fail
        int lostAtAge;
    };
    const SCase cases[] = {{"unplugged", true, 1}, {"reads fail", false, kStaleReads}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The stop flag that ended the case before is part of the global state; left set, it would
        // end the next run at its start.
        ResetGlobalState();
        boards.Reset();
        FreeK8055Blocks();
        t.events.clear();
        boards.Board(0).bPresent = true;
        boards.Board(0).anAnalog[0] = 17;
        const auto cut = [&](bool on) {
            if (c.unplugged)
                boards.Board(0).bPowered = !on;
            else
                boards.Board(0).bReadFails = on;
        };
        // RUNNING lasts until the first sweep is done. CUT lasts until the age is two past the
        // stale point, far enough to show that the loss is not reported again. BACK ends the run
        // when a good sweep has cleared the age.
        enum { RUNNING, CUT, BACK } phase = RUNNING;
        int mostAge = 0, lostAge = -1, keptWhileCut = -1, afterBack = -1;
        t.onPause = [&](int) {
            SNodeInfo* b = Block(0);
            if (!b)
                return;
            const int age = b[0].nErrors;
            mostAge = std::max(mostAge, age);
            // The first event is the board found at start and the second its loss, so this keeps
            // the age at the first pause after the loss is reported.
            if (lostAge < 0 && t.events.size() == 2)
                lostAge = age;
            if (phase == RUNNING && Sweeps() == 1) {
                cut(true);
                boards.Board(0).anAnalog[0] = 99; // what the board holds meanwhile, not read
                phase = CUT;
            } else if (phase == CUT && age >= kStaleReads + 2) {
                keptWhileCut = b[0].Value(0);
                cut(false);
                phase = BACK;
            } else if (phase == BACK && age == 0) {
                afterBack = b[0].Value(0);
                t.Stop();
            }
            // Without this limit a board that never came back would keep the thread, and with it
            // the test, running forever.
            if (t.Tick() > 600000)
                t.Stop(); // ten minutes of the thread's time: the story did not come to its end
        };
        EXPECT_EQ(K8055_ThreadProc(boards, t.host), 8055);
        // The whole list is compared, so a repeated report of the loss or of the return fails as
        // well.
        EXPECT_EQ(t.events, (std::vector<SEvent>{{0xF190, 0, 0}, {0xF190, 2, 0}, {0xF190, 0, 0}}))
            << "the set present, then lost once and back once";
        EXPECT_EQ(lostAge, c.lostAtAge);
        EXPECT_EQ(mostAge, kStaleReads + 2) << "one failed read per failed sweep";
        EXPECT_EQ(keptWhileCut, 17) << "the last value the board gave";
        EXPECT_EQ(afterBack, 99) << "the board's value with its next good sweep";
    }
}

// Counter records: rate, count and ring under a pulse source that follows the test's clock.
class K8055CounterTest : public K8055ThreadTest {
protected:
    void SetUp() override {
        K8055ThreadTest::SetUp();
        boards.Board(0).bPresent = true;
        // The source looks up pulses and the tick at the moment of each read. A test can therefore
        // replace pulses after SetUp, and the counts stay in step with the clock that the thread's
        // pauses move. Counter 2 stays at 0.
        boards.SetCounterSource([this](int, int counter) { return counter == 1 ? pulses(t.Tick()) : 0u; });
    }
    std::function<std::uint32_t(std::uint32_t)> pulses = [](std::uint32_t) { return 0u; };
    int minRate = 0, maxRate = 0; // over the run
    // Runs until the tick passed ms; then returns the counter record.
    SNodeInfo RunFor(std::uint32_t ms, std::function<void()> each = {}) {
        // The run is measured from the present tick, so the tick at its end depends on where the
        // clock stood before.
        const std::uint32_t end = t.Tick() + ms;
        SNodeInfo last{};
        // Both start at 0, so minRate goes below 0 only if a negative rate was shown.
        minRate = maxRate = 0;
        t.onPause = [&](int) {
            if (SNodeInfo* b = Block(0)) {
                if (each)
                    each();
                // Record 4 is counter 1. It is copied at each pause, after the test's own action,
                // because the thread has cleared the block pointer by the time the copy is
                // returned.
                last = b[4];
                minRate = std::min(minRate, last.Value(0));
                maxRate = std::max(maxRate, last.Value(0));
            }
            if (t.Tick() >= end)
                t.Stop();
        };
        K8055_ThreadProc(boards, t.host);
        return last;
    }
};

TEST_F(K8055CounterTest, FirstReadingIsTheCountAndTheRateWaitsForTheRing) {
    // The count begins at 1000, so the first reading is a jump from 0 that must not be taken for
    // pulses. It also makes the first reading easy to spot, as the count shown is 0 until then.
    pulses = [](std::uint32_t ms) { return 1000 + ms / 2000; };
    // firstRate starts at -1, so the 0 expected below can only come from the record.
    int firstCount = 0, firstRate = -1;
    RunFor(8000, [&] {
        if (!firstCount && Block(0)[4].Shown(0)) {
            firstCount = Block(0)[4].Shown(0);
            firstRate = Block(0)[4].Value(0);
        }
    });
    EXPECT_GE(firstCount, 1000);
    EXPECT_EQ(firstRate, 0);
}

TEST_F(K8055CounterTest, RateCases) {
    struct SCase {
        const char* name;
        std::function<std::uint32_t(std::uint32_t)> pulses;
        double factor;
        std::uint32_t runMs;
        int low, high; // the rate shown at the end
        int maxSeen;   // the highest rate shown during the run
    };
    // One pulse every 2 s is 30 a minute, and factor 2 doubles it to 60. One pulse per millisecond
    // would be 60000 a minute, so no rate is shown. The last source gives 600 a minute and passes
    // 65535 at tick 153600, well inside its run; maxSeen would catch a rate taken across the wrap.
    const SCase cases[] = {
        {"one pulse every 2 s", [](std::uint32_t ms) { return ms / 2000; }, 1.0, 120000, 26, 35, 35},
        {"rate factor", [](std::uint32_t ms) { return ms / 2000; }, 2.0, 120000, 52, 70, 70},
        {"above 30000 per minute is noise", [](std::uint32_t ms) { return ms; }, 1.0, 60000, 0, 0, 0},
        {"16-bit wrap: rates over the wrap dropped", [](std::uint32_t ms) { return (64000u + ms / 100u) & 0xFFFFu; },
         1.0, 250000, 570, 630, 630},
    };
    for (const SCase& c : cases) {
        ResetGlobalState();
        // Only the log is cleared, as the present board and the counter source from SetUp are
        // still needed.
        boards.ClearLog();
        FreeK8055Blocks();
        // The sources count from tick 0, so each case starts at the same tick to get the same
        // counts.
        t.SetTick(1000);
        pulses = c.pulses;
        // The records exist only once the thread has set up the board, so the factor is set from
        // within the run, at each pause.
        const SNodeInfo r = RunFor(c.runMs, [&] { Block(0)[4].dFactor() = c.factor; });
        EXPECT_GE(r.Value(0), c.low) << c.name;
        EXPECT_LE(r.Value(0), c.high) << c.name;
        EXPECT_LE(maxRate, c.maxSeen) << c.name;
        EXPECT_GE(minRate, 0) << c.name;
    }
}

TEST_F(K8055CounterTest, RateAfterTheLastPulseFallsAfterAMinute) {
    // The count reaches 20 at this tick and then stays there.
    const std::uint32_t stopAt = 40000;
    // The ticks are noted as the thread reads the counter: lastPulseRead when a read first brought
    // a new count, lastRead at the latest read. The rate expected at the end is worked out from
    // these two.
    std::uint32_t lastCount = 0, lastPulseRead = 0, lastRead = 0;
    pulses = [&](std::uint32_t ms) {
        const std::uint32_t n = std::min(ms, stopAt) / 2000;
        if (n != lastCount)
            lastCount = n, lastPulseRead = ms;
        lastRead = ms;
        return n;
    };
    int rateSoonAfter = 0, rateLater = 0;
    const SNodeInfo r = RunFor(150000, [&] {
        // The rate shown is a whole number, so the factor 1000 turns 30 a minute into 30000 and
        // keeps three decimals visible.
        Block(0)[4].dFactor() = 1000.0;
        // Both variables are overwritten until their time has passed: rateSoonAfter ends with the
        // last rate before tick 55000, rateLater with the last one before 55 s after the final new
        // count.
        if (t.Tick() < stopAt + 15000)
            rateSoonAfter = Block(0)[4].Value(0);
        if (t.Tick() < lastPulseRead + 55000)
            rateLater = Block(0)[4].Value(0);
    });
    EXPECT_NEAR(rateSoonAfter, 30000, 7000);
    EXPECT_EQ(rateLater, rateSoonAfter) << "the rate stays until a minute without pulses";
    // The formula below holds only after more than a minute without a new count.
    ASSERT_GT(lastRead - lastPulseRead, 60000u);
    // The rate is now that of one pulse in the time since the last one: a gap of 110000 ms gives
    // 60000 / 110000 x 1000, shown as 545.
    EXPECT_EQ(r.Value(0), static_cast<int>(60000.0 / (lastRead - lastPulseRead) * 1000.0));
}

TEST_F(K8055CounterTest, ResetRequestClearsRingRateAndCount) {
    pulses = [](std::uint32_t ms) { return ms / 1000; };
    bool requested = false;
    SNodeInfo before{};
    int minAfter = 0, maxAfter = 0;
    const SNodeInfo r = RunFor(90000, [&] {
        SNodeInfo& c = Block(0)[4];
        c.dFactor() = 1.0;
        // A minute of pulses comes first, so that there is a rate for the reset to clear.
        if (!requested && t.Tick() > 60000) {
            before = c;
            // Writing 1 to the record's offset is the request. The thread answers it with one
            // ResetCounter call and sets the offset back to 0, as checked below.
            c.dOffset() = 1.0;
            requested = true;
        } else if (requested) {
            minAfter = std::min(minAfter, c.Value(0));
            maxAfter = std::max(maxAfter, c.Value(0));
        }
    });
    EXPECT_GT(before.Value(0), 0);
    EXPECT_EQ(boards.Count("ResetCounter 1"), 1);
    EXPECT_EQ(r.dOffset(), 0.0);
    // One pulse a second over the last 30 s or so of the run gives at most 30. The unsigned cast
    // turns a negative count into a huge one, so that fails too.
    EXPECT_LT(static_cast<std::uint32_t>(r.Shown(0)), 31u) << "the count restarts from the board's 0";
    // The cleared ring holds pairs of equal counts and times: 0 / 0 is no rate.
    EXPECT_GE(minAfter, 0);
    // The highest rate that is not dropped as noise. A rate computed from the count falling back
    // to 0 would leave these bounds.
    EXPECT_LE(maxAfter, 30000);
}

} // namespace
