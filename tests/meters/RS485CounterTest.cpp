// RS485 counters: the answer frame, the poll into the counter record and the thread's age and
// lost/back bookkeeping over a scripted port.

#include "meters/RS485Counter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "DeviceHostFake.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"

namespace {

constexpr int kPort = 6;

// Each text must be exactly as wide as its slot: Frame() puts them in with replace, so a shorter
// or longer one would shift the bytes behind it, the ETX included.
struct SFrameFields {
    std::string energy = "00045678";
    std::string reactive = "00000123";
    std::string voltage = "2305";
    std::string current = "0012";
    std::string power = "001234";
    char load = 'L';
    std::string cosPhi = "095";
    std::string date = "240315"; // yymmdd
    std::string time = "121530";
};

// A complete frame with its checksum, which `checksumDelta` moves.
std::string Frame(const SFrameFields& f = {}, int checksumDelta = 0) {
    std::string frame(RS485_FRAME_SIZE, '0');
    frame[0] = '\x02';
    // The two bytes 0x12 and 0x0a come back as the meter type "12.a", in hex without a leading
    // zero.
    frame[1] = '\x12';
    frame[2] = '\x0a';
    frame[3] = 7;
    frame.replace(16, 8, f.energy);
    frame.replace(56, 8, f.reactive);
    frame.replace(96, 4, f.voltage);
    frame.replace(108, 4, f.current);
    frame.replace(120, 6, f.power);
    frame[144] = f.load;
    frame.replace(145, 3, f.cosPhi);
    frame.replace(163, 6, f.date);
    frame.replace(171, 6, f.time);
    frame.replace(250, 4, "!\r\n\x03");
    // The sum leaves out the first byte and takes in the ETX at 253. The cast to char keeps its
    // low 8 bits.
    unsigned sum = 0;
    for (std::size_t i = 1; i < 254; ++i)
        sum += static_cast<std::uint8_t>(frame[i]);
    frame[254] = static_cast<char>(sum + static_cast<unsigned>(checksumDelta));
    return frame;
}

// The first byte of frame position 4 moved so that the checksum byte becomes `checksum`.
std::string FrameWithChecksum(std::uint8_t checksum) {
    std::string frame = Frame();
    // The byte at 4 is part of the sum, so moving it by the difference between the wanted and the
    // present checksum moves the sum by the same amount modulo 256, and the frame stays valid.
    frame[4] =
        static_cast<char>(static_cast<std::uint8_t>(frame[4]) + checksum - static_cast<std::uint8_t>(frame[254]));
    frame[254] = static_cast<char>(checksum);
    return frame;
}

// Copies the answer into a zero-filled buffer of full frame size. The length passed along is that
// of the answer, so the decoder can tell 200 received bytes from a whole frame.
int Decode(const std::string& answer, SRS485Reading& reading) {
    std::array<std::uint8_t, RS485_FRAME_SIZE> frame{};
    std::memcpy(frame.data(), answer.data(), std::min(answer.size(), frame.size()));
    return DecodeRS485Frame(frame, static_cast<int>(std::min(answer.size(), frame.size())), reading);
}

// An empty answer and a frame without its ETX are no frame at all, while a frame cut to 200 bytes
// counts as a bad checksum. The 0xC3 row catches a signed comparison: where char is signed, that
// byte reads as -61.
TEST(RS485Frame, Results) {
    std::string noEtx = Frame();
    noEtx[253] = '\x04';
    noEtx[254] = static_cast<char>(noEtx[254] + 1); // checksum kept right
    const struct {
        const char* name;
        std::string answer;
        int result;
    } cases[] = {
        {"valid", Frame(), RS485_FRAME_VALID},
        {"checksum 0x80 and above", FrameWithChecksum(0xC3), RS485_FRAME_VALID},
        {"checksum off by one", Frame({}, 1), RS485_BAD_CHECKSUM},
        {"cut short", Frame().substr(0, 200), RS485_BAD_CHECKSUM},
        {"nothing", "", RS485_NO_FRAME},
        {"right checksum, no ETX", noEtx, RS485_NO_FRAME},
    };
    for (const auto& c : cases) {
        SRS485Reading reading;
        EXPECT_EQ(Decode(c.answer, reading), c.result) << c.name;
    }
}

// The digits 095 give 0.95, and a capital C turns that into 2 - 0.95 = 1.05; a small c is read
// like L. Voltage and current carry one decimal, so 2305 is 230.5 and 0012 is 1.2, while power is
// whole. The date changes from yymmdd to ddmmyy.
TEST(RS485Frame, Values) {
    const struct {
        char load;
        double powerFactor;
    } loads[] = {{'C', 1.05}, {'L', 0.95}, {'c', 0.95}};
    for (const auto& l : loads) {
        SFrameFields fields;
        fields.load = l.load;
        SRS485Reading r;
        ASSERT_EQ(Decode(Frame(fields), r), RS485_FRAME_VALID);
        EXPECT_DOUBLE_EQ(r.dPowerFactor, l.powerFactor) << l.load;
        EXPECT_DOUBLE_EQ(r.dVoltage, 230.5);
        EXPECT_DOUBLE_EQ(r.dCurrent, 1.2);
        EXPECT_DOUBLE_EQ(r.dPower, 1234.0);
        EXPECT_EQ(r.nEnergy, 45678);
        EXPECT_EQ(r.nReactive, 123);
        EXPECT_EQ(r.date, "150324");
        EXPECT_EQ(r.time, "121530");
        EXPECT_EQ(r.meterType, "12.a");
    }
}

// Runs the poll and the thread procedure directly in the test's own thread, on counter record 0
// and its node in the global state.
class RS485Thread : public ::testing::Test {
protected:
    // Everything a run changes has to be set again here: a finished thread leaves nRS485Adapters
    // at 0, and the age stays in the node.
    void SetUp() override {
        std::memset(static_cast<void*>(&counter()), 0, sizeof(SRS485Counter));
        std::memset(static_cast<void*>(&gTVS.aRS485Nodes[0]), 0, sizeof(SNodeInfo));
        counter().nPort = kPort;
        counter().nBaud = 1200;
        gTVS.g_PortFlags[kPort].store(0);
        gTVS.nRS485Adapters = 1;
        gTVS.bStop.store(0);
    }
    static SRS485Counter& counter() { return gTVS.g_RS485Counters[0]; }
    static int age() { return gTVS.aRS485Nodes[0].nAge(); }
};

TEST_F(RS485Thread, PollStoresOnlyValidFrames) {
    CFakeDeviceHost host;
    host.handle = true;
    // The second frame carries 111.1 V but a wrong checksum. The record must still show 230.5
    // afterwards, and each poll must have sent its own request.
    host.answers = {Frame(), Frame({.voltage = "1111"}, 1)};
    EXPECT_EQ(PollRS485CounterOn(host, 0), RS485_FRAME_VALID);
    EXPECT_EQ(PollRS485CounterOn(host, 0), RS485_BAD_CHECKSUM);
    EXPECT_DOUBLE_EQ(counter().dVoltage, 230.5);
    EXPECT_STREQ(counter().szDate, "150324");
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_EQ(host.writes[0], "/?999999999999!\r\n");
}

// Damaged frames keep the run going but the counter turns stale; valid ones keep it fresh.
TEST_F(RS485Thread, OnlyValidFramesClearTheAge) {
    const struct {
        const char* name;
        std::deque<std::string> answers;
        int age;
    } cases[] = {
        {"only bad checksums", {Frame({}, 1), Frame({}, 1), Frame({}, 1), Frame({}, 1)}, 4},
        {"bad checksums, then a valid frame", {Frame({}, 1), Frame({}, 1), Frame()}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture object, so without this the second would start with the age
        // of 4 and the adapter count of 0 left by the first.
        SetUp();
        CFakeDeviceHost host;
        host.answers = c.answers;
        EXPECT_EQ(RS485_ThreadProc(0, host), kPort);
        EXPECT_EQ(age(), c.age);
        EXPECT_TRUE(host.answers.empty());
        // On its way out the thread has taken its counter off the count and closed the port.
        EXPECT_EQ(gTVS.nRS485Adapters, 0);
        EXPECT_FALSE(host.handle);
    }
}

TEST_F(RS485Thread, LostOnceAfterFailedOpensAndBackOnce) {
    CFakeDeviceHost host;
    host.openFailures = 5; // the thread's own first open and four in the loop
    host.answers = {Frame()};
    RS485_ThreadProc(0, host);
    // Five failed opens give a single lost report (state 2), and the valid frame a single back
    // report (state 0).
    const std::vector<std::tuple<int, int, int>> events = {{0xF182, 2, kPort}, {0xF182, 0, kPort}};
    EXPECT_EQ(host.reports, events);
    EXPECT_EQ(age(), 0);
    EXPECT_DOUBLE_EQ(counter().dVoltage, 230.5);
}

// A counter lost with its port stays lost while it is silent after the port opens again: an
// open port is no answer. It is back once, with its first valid frame, and its rows stay stale
// until then.
TEST_F(RS485Thread, SilentCounterIsBackOnlyWithItsAnswer) {
    const struct {
        const char* name;
        std::deque<std::string> answers;
        std::vector<int> states;
        bool stale;
    } cases[] = {
        {"silent after the port is back", {"", "", "", ""}, {2}, true},
        {"silent, then an answer", {"", "", "", "", Frame()}, {2, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CFakeDeviceHost host;
        host.openFailures = 5; // the thread's own first open and four in the loop: lost
        host.answers = c.answers;
        RS485_ThreadProc(0, host);
        // Only the order of states matters here; the code and port of the reports are checked in
        // the test above.
        std::vector<int> states;
        for (const auto& [code, state, port] : host.reports)
            states.push_back(state);
        EXPECT_EQ(states, c.states);
        // Four silent polls must age the counter by at least 4; the exact age is left open.
        EXPECT_EQ(age() >= 4, c.stale) << age();
    }
}

TEST_F(RS485Thread, StopEndsTheThread) {
    CFakeDeviceHost host;
    host.answers = {Frame(), Frame(), Frame()};
    // With the stop flag set before the start, the thread returns its port without polling, so all
    // three answers are still there.
    gTVS.bStop.store(1);
    EXPECT_EQ(RS485_ThreadProc(0, host), kPort);
    EXPECT_EQ(host.answers.size(), 3u);
    // The flag is global and would also stop threads in tests that do not use this fixture.
    gTVS.bStop.store(0);
}

TEST(StartRS485Thread, OneThreadForTheFirstCounter) {
    const auto optionSet = [] { return IsOptionSet(OPT_RS485_STARTED) != 0; };
    // If the option were already set, the first call below could return 0 for that reason instead
    // of for the missing counter.
    ASSERT_FALSE(optionSet());
    gTVS.nRS485Adapters = 0;
    EXPECT_EQ(StartRS485Thread(0), 0); // no counter registered
    gTVS.nRS485Adapters = 1;
    SetOption(OPT_RS485_STARTED);
    EXPECT_EQ(StartRS485Thread(1), 0); // a thread already runs
    // Option and count are global, so both go back to their idle values for later tests.
    ClearOption(OPT_RS485_STARTED);
    gTVS.nRS485Adapters = 0;
}

} // namespace
