// The counter card: answers of the three polled models, detection, the counter ring and its
// rate, resets, and the thread's reopen after 20 failed polls, over a scripted port.

#include "meters/CounterCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DeviceHostFake.h"
#include "core/foundation/GlobalState.h"

namespace {

constexpr int kPort = 11;

TEST(MfcAnswers, IqLayouts) {
    const struct {
        int type;
        const char* answer;
        bool ok;
        std::uint32_t inputs, outputs;
        int in0, in1, out0, out1;
    } cases[] = {
        {0, "A3xxOK", true, 0xA, 3, 0, 0, 0, 0},
        {0, "A3xOK", false},
        {0, "A3xxOk", false},
        {1, "F081xxOK", true, 0xF0, 0x81, 0, 0, 0, 0},
        {1, "F081xxOK\r", false},
        // five hex digits: the low 10 bits and the next 10; single digits by character
        {2, "b0ABFFc01C05xxOK", true, 11, 12, 0x3FF, 0x2A, 0x005, 0x007},
        {2, "b0ABFFc01C05xOK", false},
        {3, "A3xxOK", false},
    };
    for (const auto& c : cases) {
        const auto iq = ParseMfcIq(c.type, c.answer);
        ASSERT_EQ(iq.has_value(), c.ok) << c.type << " " << c.answer;
        if (!iq)
            continue;
        EXPECT_EQ(iq->inputs, c.inputs) << c.answer;
        EXPECT_EQ(iq->outputs, c.outputs) << c.answer;
        EXPECT_EQ(iq->analogIn[0], c.in0) << c.answer;
        EXPECT_EQ(iq->analogIn[1], c.in1) << c.answer;
        EXPECT_EQ(iq->analogOut[0], c.out0) << c.answer;
        EXPECT_EQ(iq->analogOut[1], c.out1) << c.answer;
    }
}

TEST(MfcAnswers, CardTypes) {
    const struct {
        const char* answer;
        int type;
    } cases[] = {
        {"iq: \r\nA3xxOK", 0}, // echo on: "OK" at 10
        {"iq:\r\nF081xxOK", 1},
        {"iq:\r\nF081xxxOK", 1},
        {"iq:\r\nb0ABFFc01C05xxOK", 2},
        {"iq:\r\n?OK", 3},
        {"A3xxOK", 0},
        {"A3xxxOK", 0},
        {"F081xxOK", 1},
        {"b0ABFFc01C05xxOK", 2},
        {"F081xxxxxxxxOK", 3},
        {"", -1},
        {"iq:", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MfcTypeOfAnswer(c.answer), c.type) << c.answer;
}

TEST(MfcAnswers, Counts) {
    const struct {
        const char* answer;
        std::optional<std::int32_t> count;
    } cases[] = {
        {"\n123", 123},
        {"123\n", 123},
        {"  42", 42},
        {"12a", std::nullopt},
        {"12345678901", std::nullopt},
        {"5", std::nullopt},
        {"", std::nullopt},
        {"1234567890", 1234567890},
        {"12 ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseMfcCount(c.answer), c.count) << c.answer;
}

class CounterCard : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& n : channels)
            std::memset(static_cast<void*>(&n), 0, sizeof n);
        for (auto& n : channels)
            n.SetShown(1, -1);
        std::memset(static_cast<void*>(&gTVS.g_MFCCards[0]), 0, sizeof(SMfcCard));
        gTVS.g_PortFlags[kPort].store(0);
        gTVS.bStop.store(0);
    }
    int Poll(int type) { return PollMfcCardOn(host, kPort, type, channels, state); }

    CFakeDeviceHost host;
    SNodeInfo channels[MFC_CHANNELS];
    SMfcPollState state;
};

TEST_F(CounterCard, DigitalInputsAndOutputs) {
    const struct {
        std::vector<int> requested; // channels 4..7
        std::vector<std::string> sent;
    } cases[] = {
        {{1, 1, 0, 0}, {"iq:"}},            // the card reports outputs 3 already
        {{0, 0, 0, 1}, {"iq:", "set_q:8"}}, // differs: sent
        {{1, 1, 0, 7}, {"iq:"}},            // only 1 asks for "on"
    };
    for (const auto& c : cases) {
        SetUp();
        host.writes.clear();
        host.answers = {"A3xxOK", "OK"};
        for (int i = 0; i < 4; ++i)
            channels[4 + i].SetOutputRequest(c.requested[static_cast<std::size_t>(i)]);
        EXPECT_EQ(Poll(0), 1);
        EXPECT_EQ(host.writes, c.sent);
        std::vector<int> readings;
        for (int i = 0; i < 4; ++i)
            readings.push_back(channels[i].Value(0));
        EXPECT_EQ(readings, (std::vector<int>{0, 1, 0, 1}));
    }
}

TEST_F(CounterCard, EchoingCardIsToldToStop) {
    host.answers = {"iq:\r\nA3xxOK", "OK"};
    channels[4].SetOutputRequest(1);
    EXPECT_EQ(Poll(0), 1);
    // No input bits this poll, and no reported outputs: the mask is sent.
    EXPECT_EQ(host.writes, (std::vector<std::string>{"iq:", "echo_off:", "set_q:1"}));
    EXPECT_EQ(channels[0].Value(0), 0);
}

TEST_F(CounterCard, FailedAnswersEndThePoll) {
    host.answers = {"-"};
    EXPECT_EQ(Poll(1), 0);
    host.answers = {"A3xxOK", "-"};
    channels[4].SetOutputRequest(1);
    EXPECT_EQ(Poll(0), 0);
}

// The counter ring: the first sample only sets the shown count, the next four fill the ring,
// and with the fifth the first rate comes.
TEST_F(CounterCard, CounterRingAndRate) {
    SNodeInfo& counter = channels[5];
    counter.dFactor() = 100.0;
    const auto read = [&](std::uint32_t at, const char* count) {
        state.cycle = 1;       // counter 0 is read in cycle 2
        host.clock.SetMonotonicMs(at - 200); // the iq and counter answers take 100 ms each
        host.answers = {"00000000000000OK", count, "OK"};
        ASSERT_EQ(Poll(2), 1);
    };
    const std::uint32_t t0 = 2000000;
    read(t0, "10");
    EXPECT_EQ(counter.Shown(0), 10);
    EXPECT_EQ(counter.nSubType, 1);
    read(t0 + 7000, "20");
    read(t0 + 14000, "30");
    read(t0 + 17000, "35"); // too soon after the last: the ring keeps its samples
    EXPECT_EQ(counter.nSubType, 3);
    read(t0 + 21000, "40");
    EXPECT_EQ(counter.Value(0), 0);
    read(t0 + 28000, "50");
    // (10/7000 + 10/7000 + 10/7000 + 31/21001) * 15000 pulses a minute, times the factor
    EXPECT_EQ(counter.Value(0), 8642);
    EXPECT_EQ(counter.Shown(0), 50);
    read(t0 + 28000 + 61000, "50"); // no pulse for 61 s: the rate decays
    EXPECT_EQ(counter.Value(0), 98);
    read(t0 + 100000, "5x"); // not a count: the shown count stands in
    EXPECT_EQ(counter.Shown(0), 50);
}

// A card whose count falls in the middle of a run (reset by hand or wrapped) has restarted its
// count: the fall is no pulses. The rate never jumps by the size of the fall, and once the ring
// holds samples of the new count again it shows the same rate as a run without the reset.
TEST_F(CounterCard, FallingCountRestartsTheRingInsteadOfCountingTheFall) {
    SNodeInfo& counter = channels[5];
    const std::uint32_t t0 = 2000000;
    const auto run = [&](int resetAt) {
        SetUp();
        counter.dFactor() = 100.0;
        std::vector<int> rates;
        int count = 10;
        for (int i = 0; i < 14; ++i) {
            if (i == resetAt)
                count = 12;  // the card counted from 0 again
            state.cycle = 1; // counter 0 is read in cycle 2
            host.clock.SetMonotonicMs(t0 + static_cast<std::uint32_t>(i) * 7000 - 200);
            host.answers = {"00000000000000OK", std::to_string(count), "OK"};
            Poll(2);
            rates.push_back(counter.Value(0));
            if (i == resetAt) {
                EXPECT_EQ(counter.Shown(0), 12) << "the shown count restarts too";
            }
            count += 10;
        }
        return rates;
    };
    const std::vector<int> steady = run(-1);
    const std::vector<int> reset = run(7);
    ASSERT_EQ(steady.back(), 8642);
    for (std::size_t i = 0; i < reset.size(); ++i)
        EXPECT_LE(reset[i], steady.back()) << "read " << i;
    EXPECT_EQ(reset.back(), steady.back());
    EXPECT_EQ(counter.Shown(0), 12 + 6 * 10);
}

TEST_F(CounterCard, ResetOnlyWhenTheCardConfirms) {
    for (const bool confirmed : {true, false}) {
        SetUp();
        host.writes.clear();
        channels[5].dOffset() = 40.0;
        channels[5].SetShown(0, 7);
        state.cycle = 1;
        host.answers = {"00000000000000OK", confirmed ? "OK" : "ERR", "47"};
        ASSERT_EQ(Poll(2), 1);
        EXPECT_EQ(host.writes[1], "reset_c:0");
        EXPECT_EQ(channels[5].dOffset(), confirmed ? 0.0 : 40.0);
    }
}

TEST_F(CounterCard, TypeThreeIsNeverPolledAndReopensAfterTwentyPauses) {
    gTVS.g_MFCCards[0].nCardType = 3;
    gTVS.g_MFCCards[0].nPollDelayMs = 100;
    gTVS.nMfcCards = 1;
    host.answers = {"OK", "OK", "OK", "OK", "OK"};
    EXPECT_EQ(MFC_ThreadProc(kPort, host), kPort);
    EXPECT_EQ(host.writes, (std::vector<std::string>{"echo_off:", "reset_c:0", "reset_c:1", "reset_c:2", "reset_c:3"}));
    EXPECT_EQ(host.releases, 1);
    EXPECT_EQ(gTVS.nMfcCards, 0);
    EXPECT_EQ(gTVS.g_apMfcChannels[0], nullptr); // the block is no longer reachable
    EXPECT_TRUE(host.reports.empty());
}

TEST_F(CounterCard, TwentyFailedPollsThenAReopen) {
    gTVS.g_MFCCards[0].nCardType = 0;
    gTVS.g_MFCCards[0].nPollDelayMs = 100;
    gTVS.nMfcCards = 1;
    std::deque<std::string> answers = {"OK", "OK", "OK", "OK", "OK"};
    for (int i = 0; i < MFC_FAILED_POLLS; ++i)
        answers.push_back("-");
    answers.insert(answers.end(), {"no", "last"}); // the reopened card does not confirm
    host.answers = answers;
    MFC_ThreadProc(kPort, host);
    EXPECT_EQ(host.opens, 2);
    EXPECT_GE(host.releases, 2);
    const std::vector<std::tuple<int, int, int>> lost = {{0xF180, 2, kPort}};
    EXPECT_EQ(host.reports, lost);
}

TEST_F(CounterCard, StopEndsTheThread) {
    gTVS.nMfcCards = 1;
    gTVS.bStop.store(1);
    host.answers = {"OK"};
    EXPECT_EQ(MFC_ThreadProc(kPort, host), kPort);
    EXPECT_EQ(host.opens, 0);
    EXPECT_EQ(gTVS.nMfcCards, 0);
}

TEST(StopMFCThreads, NothingWithoutACard) {
    gTVS.nMfcCards = 0;
    EXPECT_EQ(StopMFCThreads(), 0);
}

} // namespace
