// S0 inputs over a scripted line: the counting windows of both wirings, the loop tests and their
// codes, and the adapter thread's reopen and lost report after an unplug.

#include "meters/S0Input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>

#include "DeviceHostFake.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "ports/SerialBackend.h"

namespace {

constexpr int kAdapter = 3;
constexpr int kS0Port = 21;

// Modem lines as a device shows them: a pulse step moves the clock and shows RI in its pulse
// state for the event and one more status read. Loop wiring: DCD, DSR and RI may follow DTR.
class CScriptedS0Line final : public IS0Line {
public:
    struct SStep {
        int advanceMs;
        bool ringOn;
        bool unplug = false;
    };
    std::deque<SStep> steps;
    std::function<void()> onIdle; // a ring wait with no step left
    bool dcdFollowsDtr = false, dsrFollowsDtr = false, riFollowsDtr = false;
    dword fixed = 0; // lines that do not follow
    bool ctsFollowsRts = false;
    bool dtr = false, rts = false;
    bool gone = false;
    // The program clock while the line lives (a copy shares it): the steps and the pass's pauses
    // move it.
    struct SLineClock {
        CManualClock clock{std::time(nullptr), 500000};
        CProgramClockScope scope{clock};
        SLineClock() {
            clock.Take(EWaiter::Port, [this](int ms) { clock.AdvanceMs(static_cast<std::uint64_t>(ms)); });
        }
    };
    std::shared_ptr<SLineClock> time = std::make_shared<SLineClock>();
    CManualClock& clock = time->clock;
    int beeps = 0;

    bool HandleValid() override { return true; }
    bool SetDtr(bool on) override {
        dtr = on;
        return true;
    }
    bool SetRts(bool on) override {
        rts = on;
        return true;
    }
    int ModemStatus(dword& status) override {
        if (gone)
            return -EIO;
        status = fixed;
        const auto follow = [&](bool follows, bool drive, dword bit) {
            if (follows)
                status = drive ? (status | bit) : (status & ~bit);
        };
        follow(dcdFollowsDtr, dtr, MS_RLSD_ON);
        follow(dsrFollowsDtr, dtr, MS_DSR_ON);
        follow(riFollowsDtr, dtr, MS_RING_ON);
        follow(ctsFollowsRts, rts, MS_CTS_ON);
        if (pulseReads > 0) {
            --pulseReads;
            status = pulseOn ? (status | MS_RING_ON) : (status & ~dword{MS_RING_ON});
        }
        return 0;
    }
    int WaitForRing(int) override {
        if (gone)
            return -EIO;
        if (steps.empty()) {
            if (onIdle)
                onIdle();
            return 0;
        }
        const SStep step = steps.front();
        steps.pop_front();
        clock.AdvanceMs(static_cast<std::uint64_t>(step.advanceMs));
        if (step.unplug) {
            gone = true;
            return -EIO;
        }
        pulseOn = step.ringOn;
        pulseReads = 2;
        return 1;
    }
    void Beep(int, int) override { ++beeps; }

private:
    bool pulseOn = false;
    int pulseReads = 0;
};

class S0Input : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(static_cast<void*>(&adapter()), 0, sizeof(SS0Adapter));
        std::memset(static_cast<void*>(&channel()), 0, sizeof(SNodeInfo));
        adapter().nPort = kS0Port;
        channel().dFactor() = 1.0;
        gTVS.nS0Adapters = 4;
        gTVS.g_PortFlags[kS0Port].store(0);
        gTVS.bStop.store(0);
        line.onIdle = [] { gTVS.nS0Adapters = 0; }; // the script is over: the pass ends
    }
    void TearDown() override { gTVS.bStop.store(0); }
    static SS0Adapter& adapter() { return gTVS.g_S0Adapters[kAdapter]; }
    static SNodeInfo& channel() { return gTVS.aS0Nodes[kAdapter]; }

    CScriptedS0Line line;
};

TEST_F(S0Input, ThreePulsesInSixSecondsGiveThirty) {
    // Negative wiring: a pulse is RI on. The window began when the pass began; each counted pulse
    // takes 25 ms of pause and 10 ms until RI is off again, so the third comes 6000 ms in.
    line.steps = {{1000, true}, {1000, true}, {3930, true}};
    EXPECT_EQ(ReadS0PassOn(line, kAdapter, false), 0);
    EXPECT_EQ(channel().Value(0), 30); // 3 x 60000 / 6000
    EXPECT_EQ(adapter().nTotalPulses, 3);
    EXPECT_EQ(channel().nSubType, 3); // pulses since start
    EXPECT_EQ(channel().Value(1), 0); // the window is empty again
    EXPECT_FALSE(line.dtr);
    EXPECT_TRUE(line.rts);
}

TEST_F(S0Input, FirstPulseOfAPassIsMeasuredFromThePassStart) {
    line.clock.SetMonotonicMs(3000000000u); // long after tick 0
    line.steps = {{5000, true}};
    ReadS0PassOn(line, kAdapter, false);
    EXPECT_EQ(channel().Value(0), 12); // one pulse in about 5 s, not one over the whole uptime
}

TEST_F(S0Input, DebounceAfterAWindowClosed) {
    adapter().nDebounceMs = 500;
    line.steps = {{4100, true}, {300, true}, {400, true}, {3000, true}};
    ReadS0PassOn(line, kAdapter, false);
    // The first closes a window; the second falls within 500 ms of the new window and is not
    // counted; the third and fourth are.
    EXPECT_EQ(channel().nSubType, 3);
    EXPECT_EQ(adapter().nTotalPulses, 1);
    EXPECT_EQ(channel().Value(1), 2);
}

TEST_F(S0Input, PositiveWiringCountsRingGoingOff) {
    line.steps = {{50, false}, {1000, false}, {1000, true}, {3000, false}};
    ReadS0PassOn(line, kAdapter, true);
    // 50 ms is too short to count, RI coming on is no pulse, the last closes the window.
    EXPECT_EQ(channel().nSubType, 2);
    EXPECT_EQ(adapter().nTotalPulses, 2);
    EXPECT_TRUE(line.dtr);
    EXPECT_FALSE(line.rts);
}

TEST_F(S0Input, UnpluggedConverterEndsThePass) {
    line.steps = {{1000, true}, {1000, true, true}};
    line.onIdle = [] { FAIL() << "the pass should have ended"; };
    EXPECT_EQ(ReadS0PassOn(line, kAdapter, false), 0);
    EXPECT_EQ(channel().nSubType, 1);
}

TEST(S0LoopTests, Codes) {
    const struct {
        const char* name;
        bool dcd, dsr, ri;
        dword fixed;
        int dtrDcd, dtrDsr;
    } cases[] = {
        {"DCD, DSR and RI follow DTR", true, true, true, 0, 2, 2},
        {"DCD and DSR follow, RI does not", true, true, false, 0, 1, 1},
        {"only RI follows", false, false, true, 0, -40, -100},
        {"DSR stuck on", true, false, false, MS_DSR_ON, 1, -20},
        {"nothing follows", false, false, false, 0, -40, -40},
        {"DCD stuck on", false, true, false, MS_RLSD_ON, -20, 1},
    };
    for (const auto& c : cases) {
        CScriptedS0Line line;
        line.dcdFollowsDtr = c.dcd;
        line.dsrFollowsDtr = c.dsr;
        line.riFollowsDtr = c.ri;
        line.fixed = c.fixed;
        EXPECT_EQ(TestDtrDcdLoopOn(line), c.dtrDcd) << c.name;
        CScriptedS0Line again = line;
        again.dtr = false;
        EXPECT_EQ(TestDtrDsrLoopOn(again), c.dtrDsr) << c.name;
    }
    CScriptedS0Line looped;
    looped.ctsFollowsRts = true;
    EXPECT_EQ(TestRtsCtsLoopOn(looped), 1);
    CScriptedS0Line open;
    EXPECT_EQ(TestRtsCtsLoopOn(open), -40);
    open.gone = true;
    EXPECT_EQ(TestRtsCtsLoopOn(open), -2);
}

TEST_F(S0Input, ThreadReopensAfterAnUnplugAndReportsTheLossOnce) {
    CFakeDeviceHost host;
    host.handle = true;
    host.closedMark = false;
    host.answers = {"keep the port in use"};
    int passes = 0;
    const auto lineOf = [&](int) {
        auto l = std::make_unique<CScriptedS0Line>();
        if (passes++ == 0) {
            l->steps = {{1000, true}, {1000, true, true}}; // counting, then unplugged
            host.openFailures = 3;                         // the converter stays away a while
        } else {
            l->onIdle = [] { gTVS.bStop.store(1); };
        }
        return l;
    };
    EXPECT_EQ(S0_ThreadProc(kAdapter, host, lineOf), kS0Port);
    EXPECT_EQ(passes, 2);
    const std::vector<std::tuple<int, int, int>> events = {{0xF185, 2, kS0Port}, {0xF185, 0, kS0Port}};
    EXPECT_EQ(host.reports, events);
    EXPECT_EQ(channel().nSubType, 1);
    EXPECT_EQ(channel().nErrors, 0); // open failures cleared by the return
    EXPECT_EQ(gTVS.nS0Adapters, -1);
}

} // namespace
