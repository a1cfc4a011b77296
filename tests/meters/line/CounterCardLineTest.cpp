// The counter card's thread over the port layer and a card on a pseudo-terminal, for each model:
// what the polls read into the channel block and which commands they send, a card that falls
// silent and is reopened after 20 failed polls, and a card of type 3 that is never polled.
// Pauses are not slept and move the thread's own clock; the test acts at the thread's pauses.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "../../ports/detect/SearchSupport.h"
#include "CounterCardSim.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/state/NodeInfo.h"
#include "meters/CounterCard.h"
#include "meters/DeviceThreadHost.h"
#include "ports/ComMap.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kPort = 33;
constexpr int kPollDelayMs = 300; // the pause after every poll, told apart from the others
constexpr int kOpenPauseMs = 8000;
constexpr int kAfterOpenMs = 2000;

TEST(CounterCardLine, ModelsPolledByTheThread) {
    const struct {
        const char* name;
        std::string iq;
        int type;
        std::vector<std::pair<int, int>> requests; // channel, requested output
        int polls;                                 // good polls before the port leaves use
        std::vector<int> inputs;                   // channel values after the polls (-1: not checked)
        std::vector<std::string> sent;             // commands the polls must have sent
        std::vector<std::string> notSent;
    } cases[] = {
        {"type 0, outputs as reported", kCardIqType0, 0, {{4, 1}, {5, 1}}, 2, {0, 1, 0, 1}, {}, {"set_q:3"}},
        {"type 0, outputs differ", kCardIqType0, 0, {{7, 1}}, 2, {0, 1, 0, 1}, {"set_q:8"}, {}},
        {"type 1", kCardIqType1, 1, {}, 2, {0, 1, 0, 1, 0, 0, 0, 0}, {"set_q:0"}, {}},
        // Channel 0 and 2 the analog inputs, 4, 6, 8 and 10 the digital ones; each counter is read
        // in one poll of nine.
        {"type 2",
         kCardIqType2,
         2,
         {},
         9,
         {3, -1, 50, -1, 0, -1, 1, -1, 0, -1, 1},
         {"set_qa:0,0", "set_q:0", "rd_c:0", "rd_c:1", "rd_c:2", "rd_c:3"},
         {"set_qa:1,0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nByteReadCapMs = 2;
        g_PortTimings.nBlockReadCapMs = 200;
        CPtyDevice device;
        ASSERT_TRUE(device.IsOpen());
        CCounterCardSim card(device, c.iq);
        ASSERT_EQ(MapComPortPath(kPort, device.SlavePath()), 1);
        // Time is the thread's own, moved by its pauses; a read waits until the card answered.
        CThreadClock clock;
        CProgramClockScope scope(clock);
        CDeviceReads reads(device);
        SetPortUsed(kPort, true);
        SMfcCard& record = gTVS.g_MFCCards[0];
        record.nPort = kPort;
        record.nCardType = c.type;
        record.nPollDelayMs = kPollDelayMs;
        gTVS.nMfcCards = 1;

        int polls = 0;
        bool requested = false;
        std::vector<int> values;
        clock.Take(EWaiter::Port, [&](int ms) {
            CThreadClock::Advance(ms);
            SNodeInfo* channels = gTVS.g_apMfcChannels[0];
            if (!requested && channels) {
                for (const auto& [channel, value] : c.requests)
                    channels[channel].SetOutputRequest(value);
                requested = true;
            }
            if (ms == kPollDelayMs && ++polls == c.polls) {
                for (int i = 0; i < MFC_CHANNELS; ++i)
                    values.push_back(channels[i].Value(0));
                SetPortUsed(kPort, false);
            }
        });

        const auto host = MakePortLayerDeviceHost();
        EXPECT_EQ(MFC_ThreadProc(kPort, *host), kPort);

        EXPECT_EQ(polls, c.polls);
        ASSERT_EQ(values.size(), static_cast<std::size_t>(MFC_CHANNELS));
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            if (c.inputs[i] >= 0) {
                EXPECT_EQ(values[i], c.inputs[i]) << "channel " << i;
            }
        }
        EXPECT_EQ(card.Count("echo_off:"), 1);
        EXPECT_EQ(card.Count("iq:"), c.polls);
        for (const char* reset : {"reset_c:0", "reset_c:1", "reset_c:2", "reset_c:3"})
            EXPECT_EQ(card.Count(reset), 1) << reset;
        for (const std::string& command : c.sent)
            EXPECT_GE(card.Count(command), 1) << command;
        for (const std::string& command : c.notSent)
            EXPECT_EQ(card.Count(command), 0) << command;
        EXPECT_EQ(gTVS.g_apMfcChannels[0], nullptr) << "the block is retired at the thread's end";
        EXPECT_EQ(gTVS.nMfcCards, 0);
    }
}

// After 20 polls without an answer the port is released and opened again, with "echo_off:"
// first; a card of type 3 is never polled and goes the same way after 20 poll pauses.
TEST(CounterCardLine, TwentyFailedPollsReopenThePort) {
    const struct {
        const char* name;
        std::string iq;
        int type;
        int goodPolls; // before the card falls silent
        int iqs;       // "iq:" commands until the reopen
    } cases[] = {
        {"type 0 falls silent", kCardIqType0, 0, 2, 2 + MFC_FAILED_POLLS},
        {"type 3", "", 3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nByteReadCapMs = 2;
        g_PortTimings.nBlockReadCapMs = 200;
        CPtyDevice device;
        ASSERT_TRUE(device.IsOpen());
        CCounterCardSim card(device, c.iq);
        ASSERT_EQ(MapComPortPath(kPort, device.SlavePath()), 1);
        // Time is the thread's own, moved by its pauses; a read waits until the card answered.
        CThreadClock clock;
        CProgramClockScope scope(clock);
        CDeviceReads reads(device);
        SetPortUsed(kPort, true);
        SMfcCard& record = gTVS.g_MFCCards[0];
        record.nPort = kPort;
        record.nCardType = c.type;
        record.nPollDelayMs = kPollDelayMs;
        gTVS.nMfcCards = 1;

        int polls = 0, opens = 0, afterOpen = 0;
        int iqsBeforeReopen = -1;
        clock.Take(EWaiter::Port, [&](int ms) {
            CThreadClock::Advance(ms);
            if (ms == kPollDelayMs && ++polls == c.goodPolls)
                card.SetSilent(true);
            if (ms == kOpenPauseMs && ++opens == 2) {
                iqsBeforeReopen = card.Count("iq:");
                card.SetSilent(false); // back in time for the reopen
            }
            if (ms == kAfterOpenMs && ++afterOpen == 2)
                SetPortUsed(kPort, false);
        });

        const auto host = MakePortLayerDeviceHost();
        EXPECT_EQ(MFC_ThreadProc(kPort, *host), kPort);

        EXPECT_EQ(opens, 2);
        EXPECT_EQ(iqsBeforeReopen, c.iqs);
        EXPECT_EQ(card.Count("echo_off:"), 2) << "after the first open and after the reopen";
        EXPECT_EQ(card.Count("reset_c:0"), 2);
        if (c.type == 3) {
            EXPECT_EQ(card.Count("iq:"), 0);
        }
        EXPECT_EQ(gTVS.nMfcCards, 0);
    }
}

} // namespace
