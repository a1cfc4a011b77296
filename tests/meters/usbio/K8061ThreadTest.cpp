// The K8061 thread over fake boards: sweep order and pauses, outputs on change with the 999
// start, boards taken up only from address 0 on without gaps, power loss and return, and eight
// boards with their own blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "BoardTestHost.h"
#include "FakeK8061.h"
#include "meters/K8055Thread.h"
#include "meters/K8061Thread.h"

namespace {

// Drives K8061_ThreadProc in the test's own thread against a scripted set of boards. The thread's
// pauses are the only place a test can act: onPause looks at the call log and the node blocks,
// changes outputs, power or presence, and calls Stop once enough sweeps are logged. After the
// return the log, the pauses, the events and the global state are compared. The node blocks are
// gone by then, so their values have to be copied out during a pause. The last two tests need no
// thread and check the channel masks and the clamping directly.
class K8061ThreadTest : public ::testing::Test {
protected:
    void SetUp() override { SetK8061Api(&boards); }
    void TearDown() override {
        FreeK8061Blocks();
        // The fake is a member of the fixture and dies with it, so the global pointer must not
        // outlive the test.
        SetK8061Api(nullptr);
    }
    // Each sweep sends the digital mask once, so these log lines count sweeps. The prefix match
    // has no closing blank, which is enough while addresses have a single digit.
    int Sweeps(int board) const { return boards.CountPrefix("OutputAllDigital " + std::to_string(board)); }
    // Null until the thread has taken up the board and again after it returns, so callbacks test
    // it before use.
    SNodeInfo* Block(int board) { return gTVS.apK8061Nodes[board]; }

    CBoardTestHost t;
    CFakeK8061 boards;
};

TEST_F(K8061ThreadTest, OneSweepInOrderWithItsPauses) {
    boards.Board(0).bPresent = true;
    // A different value on each channel shows a swapped one: the eighth channel reads 707 and must
    // land in node 7.
    for (int c = 0; c < 8; ++c)
        boards.Board(0).anAnalog[c] = 100 * c + 7;
    boards.Board(0).nDigital = 0b10000001;
    SNodeInfo seen[33];
    t.onPause = [&](int) {
        if (SNodeInfo* b = Block(0)) {
            // Nodes 8 to 15 are the analog outputs 1 to 8, 16 is the PWM, 17 to 24 the digital
            // inputs and 25 to 32 the digital outputs.
            b[8].SetValue(1, 999);   // never sent before another value
            b[9].SetValue(1, 300);   // clamped to 255
            b[16].SetValue(1, 2000); // PWM clamped to 1023
            b[25].SetValue(1, 1);
            b[32].SetValue(1, 1);
            // Copied at each pause with a block, so the last copy holds the inputs of the finished
            // sweep.
            std::copy(b, b + 33, seen);
        }
        if (Sweeps(0) == 1)
            t.Stop();
    };
    EXPECT_EQ(K8061_ThreadProc(boards, t.host), 8061);

    std::vector<std::string> expected;
    for (int c = 1; c <= 8; ++c)
        expected.push_back("ReadAnalogChannel 0 " + std::to_string(c));
    // Output 1 is missing here because its 999 equals the start value. The others differ from 999,
    // so even a plain 0 is written in the first sweep.
    expected.push_back("OutputAnalogChannel 0 2 255");
    for (int c = 3; c <= 8; ++c)
        expected.push_back("OutputAnalogChannel 0 " + std::to_string(c) + " 0");
    expected.push_back("OutputPWM 0 1023");
    expected.push_back("ReadAllDigital 0");
    // Nodes 25 and 32 are bits 0 and 7: 1 + 128 = 129.
    expected.push_back("OutputAllDigital 0 129");
    const std::vector<std::string> log = boards.Log();
    // The open calls come earlier in the log and the closing ones later, so only the slice from
    // the first read is compared.
    const auto first = std::find(log.begin(), log.end(), "ReadAnalogChannel 0 1");
    ASSERT_NE(first, log.end());
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(log.back(), "CloseDevices");
    EXPECT_EQ(seen[7].Value(0), 707);
    // Input mask 0b10000001: bit 0 is node 17, bit 7 is node 24, and bit 1, node 18, stays 0.
    EXPECT_EQ(seen[17].Value(0), 1);
    EXPECT_EQ(seen[24].Value(0), 1);
    EXPECT_EQ(seen[18].Value(0), 0);
    // Start 100, then 200 after the one board's open (the second open answers -1); the sweep
    // waits 20 ms after each of its 33 steps; the round 100.
    std::vector<int> pauses{100, 200};
    pauses.insert(pauses.end(), 33, 20);
    pauses.push_back(100);
    ASSERT_GE(t.pauses.size(), pauses.size());
    EXPECT_EQ(std::vector<int>(t.pauses.begin(), t.pauses.begin() + static_cast<long>(pauses.size())), pauses);
    // 660 ms: the cycle covers the pauses of the sweep but not the 100 of the round.
    EXPECT_EQ(gTVS.g_K8061Boards[0].nCycleMs, 33 * 20);
    EXPECT_EQ(gTVS.apK8061Nodes[0], nullptr);
}

TEST_F(K8061ThreadTest, OutputsOnChangeOnly) {
    boards.Board(0).bPresent = true;
    t.onPause = [&](int) {
        SNodeInfo* b = Block(0);
        if (!b)
            return;
        // A sweep's analog outputs go out before its digital mask, so a value set at count 2 is
        // sent in sweep 3 and one set at count 3 in sweep 4.
        const int done = Sweeps(0);
        if (done == 0)
            b[10].SetValue(1, 999);
        if (done == 2)
            b[10].SetValue(1, 40);
        if (done == 3)
            b[10].SetValue(1, 999); // 999 is a value like any other once 40 was sent
        if (done >= 5)
            t.Stop();
    };
    K8061_ThreadProc(boards, t.host);
    EXPECT_EQ(boards.CountPrefix("OutputAnalogChannel 0 3 "), 2);
    EXPECT_EQ(boards.Count("OutputAnalogChannel 0 3 40"), 1);
    // The second 999 is sent and clamped, which gives 255.
    EXPECT_EQ(boards.Count("OutputAnalogChannel 0 3 255"), 1);
    EXPECT_EQ(boards.Count("OutputAnalogChannel 0 1 0"), 1);
    EXPECT_EQ(boards.Count("OutputPWM 0 0"), 1);
    EXPECT_EQ(boards.Count("OutputAllDigital 0 0"), 5) << "the digital mask goes out every sweep";
}

TEST_F(K8061ThreadTest, BoardsAreTakenUpFromAddressZeroWithoutGaps) {
    struct SCase {
        const char* name;
        std::vector<int> present;
        std::vector<int> opens; // scripted OpenDevice results (empty: the present boards)
        dword mask;
    };
    const SCase cases[] = {
        {"addresses 1 and 2", {1, 2}, {}, 0},
        {"0, 1 and 3", {0, 1, 3}, {}, 0b011},
        {"-2 ends the thread", {0}, {-2}, 0},
    };
    for (const SCase& c : cases) {
        // The global state and the fake are shared by the cases, so both are put back before each
        // one.
        ResetGlobalState();
        for (int a = 0; a < 8; ++a)
            boards.Board(a) = CFakeK8061::SBoard{};
        for (int a : c.present)
            boards.Board(a).bPresent = true;
        boards.ScriptOpens(c.opens);
        boards.ClearLog();
        t.onPause = [&](int) {
            // With no board taken up this never becomes true, so in the cases with mask 0 the
            // thread has to end by itself.
            if (Sweeps(0) >= 1)
                t.Stop();
        };
        EXPECT_EQ(K8061_ThreadProc(boards, t.host), 8061) << c.name;
        // The mask is still readable after the thread has returned, unlike the node blocks.
        EXPECT_EQ(gTVS.dwK8061BoardMask.load(), c.mask) << c.name;
        EXPECT_EQ(Sweeps(0) > 0, c.mask != 0) << c.name;
        EXPECT_EQ(boards.CountPrefix("ReadAnalogChannel 3"), 0) << c.name << ": a board after a gap is not served";
        EXPECT_EQ(gTVS.apK8061Nodes[0], nullptr) << c.name;
    }
}

TEST_F(K8061ThreadTest, PowerLossIsReportedOnceAndTheBoardComesBack) {
    boards.Board(0).bPresent = true;
    boards.Board(1).bPresent = true;
    enum { RUNNING, OFF, ON } phase = RUNNING;
    int offSweeps = 0;
    t.onPause = [&](int) {
        SNodeInfo* b = Block(1);
        if (!b)
            return;
        if (phase == RUNNING && Sweeps(1) == 2) {
            // Set in the same pause that cuts the power, so 77 cannot be written until the board
            // is back.
            b[8].SetValue(1, 77);
            boards.Board(1).bPowered = false;
            phase = OFF;
            offSweeps = Sweeps(0);
        } else if (phase == OFF && Sweeps(0) >= offSweeps + 3) {
            boards.Board(1).bPowered = true;
            // Two sweeps before the loss and two after it: the second one after shows that 77 is
            // not repeated.
            phase = ON;
        } else if (phase == ON && Sweeps(1) >= 4) {
            t.Stop();
        }
    };
    K8061_ThreadProc(boards, t.host);
    EXPECT_EQ(t.events, (std::vector<SEvent>{{0xF190, 2, 1}, {0xF190, 0, 1}})) << "lost once, back once";
    EXPECT_GE(boards.Count("CloseDevices"), 3) << "all boards closed and opened again per round while off";
    EXPECT_EQ(Sweeps(1), 4);
    EXPECT_EQ(boards.Count("OutputAnalogChannel 1 1 77"), 1) << "sent after the board came back, once";
    // The 0 went out before the loss; what was last sent is remembered across the reopening.
    EXPECT_EQ(boards.Count("OutputAnalogChannel 1 2 0"), 1) << "unchanged outputs are not written again";
}

TEST_F(K8061ThreadTest, EightBoardsWithTheirOwnBlocks) {
    for (int a = 0; a < 8; ++a) {
        boards.Board(a).bPresent = true;
        boards.Board(a).anAnalog[0] = 1000 + a;
    }
    // A block shared by two boards would leave fewer than eight pointers here, a block replaced
    // during the run could leave more.
    std::set<SNodeInfo*> blocks;
    int values[8] = {};
    t.onPause = [&](int) {
        for (int a = 0; a < 8; ++a)
            if (SNodeInfo* b = Block(a)) {
                blocks.insert(b);
                values[a] = b[0].Value(0);
                b[25].SetValue(1, a % 2);
            }
        // Board 7 is swept last, so its second sweep means that each board has had exactly two.
        if (Sweeps(7) >= 2)
            t.Stop();
    };
    K8061_ThreadProc(boards, t.host);
    EXPECT_EQ(gTVS.dwK8061BoardMask.load(), 0xFFu);
    EXPECT_EQ(blocks.size(), 8u);
    for (int a = 0; a < 8; ++a) {
        EXPECT_EQ(values[a], 1000 + a) << a;
        EXPECT_EQ(boards.Count("OutputAllDigital " + std::to_string(a) + " " + std::to_string(a % 2)), 2) << a;
        EXPECT_EQ(gTVS.apK8061Nodes[a], nullptr) << a;
    }
}

TEST(UsbIoChannelMasks, ChannelEnabledBits) {
    ResetGlobalState();
    gTVS.g_K8055Boards[1].dwChannelMask = 1u << 5;
    gTVS.g_K8061Boards[7].adwChannelMask[0] = 1u << 3;
    gTVS.g_K8061Boards[7].adwChannelMask[1] = 1u << 1;
    struct SCase {
        int k8055;
        int board, channel, expected;
    };
    // The K8055 has one mask word, and channel 37 answers as bit 5 (37 - 32). The K8061 has two:
    // channel 33 is bit 1 of the second word, and 35 is off although bit 3 is set in the first.
    // Board numbers outside the table give 0.
    const SCase cases[] = {
        {1, 1, 5, 1}, {1, 1, 37, 1}, {1, 1, 4, 0},  {1, 4, 5, 0}, {1, -1, 5, 0},
        {0, 7, 3, 1}, {0, 7, 33, 1}, {0, 7, 35, 0}, {0, 7, 1, 0}, {0, 8, 3, 0},
    };
    for (const SCase& c : cases) {
        const int got = c.k8055 ? IsK8055ChannelEnabled(c.board, c.channel) : IsK8061ChannelEnabled(c.board, c.channel);
        EXPECT_EQ(got, c.expected) << c.k8055 << " " << c.board << " " << c.channel;
    }
}

TEST(UsbIoOutputs, RequestsAreClampedBeforeTheyReachABoard) {
    EXPECT_EQ(ClampAnalogOutput(-5), 0);
    EXPECT_EQ(ClampAnalogOutput(256), 255);
    // The low 32 bits of this value are 0, so cutting it to an int before the clamp would give 0
    // instead of 255.
    EXPECT_EQ(ClampAnalogOutput(std::int64_t{1} << 40), 255);
    EXPECT_EQ(ClampPwmOutput(1024), 1023);
    EXPECT_EQ(ClampPwmOutput(512), 512);
    EXPECT_TRUE(DigitalOutputOn(1));
    EXPECT_FALSE(DigitalOutputOn(2));
    EXPECT_FALSE(DigitalOutputOn(-1));
    EXPECT_EQ(BoardDiff(5, 3), 2u);
    EXPECT_EQ(BoardDiff(1, 0xFFFFFFFFu), 1u) << "a wrap: elapsed 2, minus one";
    EXPECT_EQ(BoardDiff(3, 5), 3u) << "a step back of 2, plus one";
}

} // namespace
