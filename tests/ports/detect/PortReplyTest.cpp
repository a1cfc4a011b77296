// The order of the port tests and the classification of what a port answered.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "PortTestEnv.h"
#include "core/log/DebugOut.h"
#include "ports/DetectionHooks.h"
#include "ports/PortDetection.h"

namespace {

// Checks the three stages of a port search that need no device: which port a test number stands
// for, what kind an answer is, and what decoding an answer leaves in the shared tables.
// ClassifyPortReply gets all it needs as arguments, including the telegram decoder, so a plain
// table of texts covers it. DecodePortReply works on gTVS and the installed hooks, so its tests
// use a fixture that puts the hooks and the debug sink back.
TEST(PortOrder, SpreadsNeighbouringPortsApart) {
    // With n = test - 1 the cases fit n % 16 * 16 + n / 16 + 1: test 18 gives 16 + 1 + 1 = 18,
    // test 300 gives 176 + 18 + 1 = 195. Test 0 gives the same port as test 1.
    const struct {
        int test;
        int port;
    } cases[] = {{1, 1}, {2, 17}, {3, 33}, {16, 241}, {17, 2}, {18, 18}, {255, 240}, {256, 256}, {0, 1}, {300, 195}};
    for (const auto& c : cases)
        EXPECT_EQ(PortOfTest(c.test), c.port) << "test " << c.test;
}

TEST(PortOrder, ASearchCoversEveryPortOnce) {
    std::set<int> ports;
    for (int test = 1; test <= 255; ++test)
        ports.insert(PortOfTest(test));
    // 255 different values with 1 as the lowest and 255 as the highest leave no gap, so no port is
    // missed or tested twice.
    EXPECT_EQ(ports.size(), 255u);
    EXPECT_EQ(*ports.begin(), 1);
    EXPECT_EQ(*ports.rbegin(), 255);
}

TEST(PortOrder, TakesTestNumbersInTurn) {
    CPortTestEnv env;
    // The result is the port, not the test number: tests 1 and 2 give ports 1 and 17, while the
    // counter ends at 2.
    EXPECT_EQ(TakeNextPortTest(), 1);
    EXPECT_EQ(TakeNextPortTest(), 17);
    EXPECT_EQ(gTVS.nNextPortTest.load(), 2);
}

std::string SmlAnswer(std::size_t total, std::size_t at) {
    std::string s(total, 'x');
    // Overwrites eight filler bytes, so the length stays total as long as at + 8 does not exceed
    // it; 33 + 8 = 41 just fits.
    s.replace(at, 8, "\x1B\x1B\x1B\x1B\x01\x01\x01\x01", 8);
    return s;
}

std::string Repeat(const std::string& line, std::size_t times) {
    std::string s;
    while (times--)
        s += line;
    return s;
}

TEST(PortReply, ClassifiesAnswersByTheFirstRuleThatFits) {
    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    const struct {
        const char* name;
        std::string text;
        int testIndex;
        // A nonzero value also says that the decoder must be asked; 0 says that it must not be.
        int decoded; // values the pushed-telegram decoder reports
        int kind;
        // One bit for the sentence found. The rules' order decides, not the text's: with GGA first
        // and RMC second the mark is RMC's 0x4. Weather and TXT sentences make a receiver without
        // a mark.
        dword sentences;
    } cases[] = {
        {"empty", "", 0, 0, 0, 0},
        {"short meter id", "/ALE3 meter", 0, 0, 71, 0},
        {"letters T P U I", "xxTxxPxxUxxIxxxxxxxxxxxxxxxxxx", 0, 0, 71, 0},
        {"letters after $ do not count", "$TPUI", 0, 0, 0, 0},
        {"SML start in a 41-byte answer", SmlAnswer(41, 10), 0, 0, 82, 0},
        {"SML start too late", SmlAnswer(41, 33), 0, 0, 0, 0},
        {"SML start in a 40-byte answer", SmlAnswer(40, 10), 0, 0, 0, 0},
        {"NUL text with a length", std::string(10, '\0'), 0, 0, -3, 0},
        {"counter card banner", "Welcome INTRONICO card", 0, 0, 60, 0},
        {"sensor device", "I01 x V01", 0, 0, 12, 0},
        {"pushed text at the block test", Repeat("1.8.0(000123.4*kWh)\r\n", 8), 1, 3, 84, 0},
        {"pushed text elsewhere", Repeat("1.8.0(000123.4*kWh)\r\n", 8), 2, 5, 80, 0},
        {"pushed text too few values", Repeat("1.8.0(000123.4*kWh)\r\n", 8), 2, 2, 0, 0},
        {"weather sentence", "$WIMWV,214.8,R,0.1,K,A*28", 0, 0, 10, 0},
        {"GGA sentence", gga, 0, 0, 10, 0x1},
        {"RMC before GGA", "$GPGGA,1*00\r\n$GPRMC,2*00\r\n", 0, 0, 10, 0x4},
        {"GSV", "$GPGSV,3,1,11*00", 0, 0, 10, 0x10},
        {"GLL", "$GPGLL,4916.45,N*00", 0, 0, 10, 0x40},
        {"VTG", "$GPVTG,054.7,T*00", 0, 0, 10, 0x80},
        {"TXT", "$GPTXT,01,01,02,u-blox*00", 0, 0, 10, 0},
        {"unknown GP sentence", "$GPZDA,201530.00*00", 0, 0, 0, 0},
        {"noise", "abcdefgh", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int decodeCalls = 0;
        SReplyContext context;
        context.testIndex = c.testIndex;
        context.decodePushed = [&](std::string_view) {
            ++decodeCalls;
            return c.decoded;
        };
        // The length goes separately because an answer may hold NUL bytes: ten of them are kind
        // -3, not an empty answer.
        const SReplyClass reply = ClassifyPortReply(c.text, static_cast<int>(c.text.size()), context);
        EXPECT_EQ(reply.kind, c.kind) << c.name;
        EXPECT_EQ(reply.sentenceKinds, c.sentences) << c.name;
        // Asked once at most, and not at all for answers an earlier rule settles or that look like
        // no telegram.
        EXPECT_EQ(decodeCalls, c.decoded != 0 ? 1 : 0) << c.name;
    }
}

TEST(PortReply, LengthIsCutToTheBuffer) {
    // Six bytes without a terminator: 5000 must be cut to 6, and a negative length reads as no
    // answer.
    const char text[] = {'$', 'G', 'P', 'G', 'G', 'A'};
    EXPECT_EQ(ClassifyPortReply(text, 5000, {}).kind, 10);
    EXPECT_EQ(ClassifyPortReply(text, -4, {}).kind, 0);
}

class DecodeReplyTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    std::vector<std::string> traces;
    void SetUp() override {
        SetDebugSink([this](const std::string& line) { traces.push_back(line); });
    }
    void TearDown() override {
        // The sink writes into this fixture's traces and hooks may refer to a test's locals, so
        // neither may outlast the test.
        SetDebugSink(nullptr);
        SetDetectionHooks({});
    }
};

TEST_F(DecodeReplyTest, MarksTheSentenceInTheReceiverRecord) {
    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    EXPECT_EQ(DecodePortReply(7, gga, static_cast<int>(gga.size()), 2, 0), 10);
    EXPECT_EQ(gTVS.aGpsInfo[2].dwSentenceKinds, 0x1u);
    EXPECT_EQ(gTVS.aGpsInfo[0].dwSentenceKinds, 0u);
    // A receiver index outside the table changes nothing.
    EXPECT_EQ(DecodePortReply(7, gga, static_cast<int>(gga.size()), 9, 0), 10);
}

TEST_F(DecodeReplyTest, TracesTheAnswerEscapedWithItsLength) {
    // The percent signs must come through as data, not as a format. Len counts the 11 raw bytes,
    // although the control byte is traced as four characters.
    const std::string answer = "%s%n\x01 reply";
    EXPECT_EQ(DecodePortReply(3, answer, static_cast<int>(answer.size()), 0, 0), 0);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "Port 3 Len 11 :%s%n\\x01 reply\n");
}

// The telegram is decoded only to classify it: into a row above the registered meters, which no
// other meter can take meanwhile, and cleared again.
TEST_F(DecodeReplyTest, DecodesAPushedTelegramIntoARowNoMeterHolds) {
    std::vector<int> slots;
    SDetectionHooks hooks;
    hooks.DecodeEDLString = [&](int slot, std::string_view) {
        // The detection lock is held while the telegram is decoded.
        EXPECT_FALSE(_critSectionCPT.try_lock());
        slots.push_back(slot);
        // Leaves a mark in the row, so that the check for 0 below proves the clearing.
        gTVS.g_EDLMeters[slot].nMaxValues = 4;
        return 4;
    };
    SetDetectionHooks(hooks);
    // Registered meters hold rows 0 to 2, so the first row allowed is 3.
    gTVS.nMeters = 3;
    const std::string telegram = Repeat("1.8.0(000123.4*kWh)\r\n", 8);
    EXPECT_EQ(DecodePortReply(4, telegram, static_cast<int>(telegram.size()), 0, 1), 84);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_GE(slots[0], 3) << "decoded into a registered meter's record";
    EXPECT_EQ(gTVS.g_EDLMeters[slots[0]].nMaxValues, 0) << "the row is cleared again";

    // With every meter record taken nothing is decoded.
    gTVS.nMeters = 64;
    // The same telegram was kind 84 above; without a free row it stays unclassified, and the
    // unchanged slots show that the decoder was not called.
    EXPECT_EQ(DecodePortReply(4, telegram, static_cast<int>(telegram.size()), 0, 1), 0);
    EXPECT_EQ(slots.size(), 1u);
}

} // namespace
