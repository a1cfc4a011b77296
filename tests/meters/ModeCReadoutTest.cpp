// The mode-C readout over a scripted line: sign-on, acknowledgement and baud switch, block
// reception with its limits, block checks and acceptance.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "MeterLineFake.h"
#include "ModeCTestBlocks.h"
#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "meters/IEC1107Readout.h"
#include "meters/MeterAccess.h"

namespace {

// The one record of gTVS.g_EDLMeters that the readout tests share, so each test has to start by
// clearing it.
constexpr int kRow = 5;
using modec_test::Block;
using modec_test::STX;
using modec_test::WithBcc;

// Gives each test an empty settings store in memory and a zeroed record, so that neither a setting
// nor a found value of one test reaches the next. A zeroed record also has nUseCRC at 0: a test
// that wants a wrong check character refused must set it, as Cases does.
class ModeCReadout : public ::testing::Test {
protected:
    void SetUp() override {
        SetSettingsStore(CreateMemorySettingsStore(false));
        std::memset(static_cast<void*>(&meter()), 0, sizeof(SEDLMeter));
        // 1000 lies past the grace period after the start: the block with a wrong check character
        // that fails here is accepted when the run time is 100.
        gTVS.tRunTime = 1000;
        gTVS.bStop.store(0);
    }
    static SEDLMeter& meter() { return gTVS.g_EDLMeters[kRow]; }
};

// One scripted conversation and its outcome. The defaults describe a readout that succeeds at 9600
// Bd, so a row names only what differs; the fields are filled by position, so a row that sets a
// late one must repeat those before it.
struct SCase {
    const char* name;
    std::vector<std::string> lines;
    // The number in front of each chunk is a wait in milliseconds before its bytes arrive: 10100
    // misses the 10 s for the first byte, and 109000 followed by 2000 adds up to 111 s.
    std::vector<CFakeMeterLine::SChunk> chunks;
    int fixedBaud = 0;
    int useCRC = 1;
    int runTime = 1000;
    bool ok = true;
    // The literal is split because a hex escape takes all hex digits that follow it: in one piece,
    // 0, 5 and 0 would become part of the escape. The middle character repeats the speed letter of
    // the identification, here 5 for 9600 Bd.
    const char* ack = "\x06"
                      "050\r\n";
    int baud = 9600;
};

TEST_F(ModeCReadout, Cases) {
    const std::string id5 = "/ABC5XYZ\r\n";
    const std::string good = Block(150);
    // 0x55 is neither 0 nor the code of '!' (0x21), so this check character is wrong both with the
    // '!' counted and with it left out.
    const std::string bad = WithBcc(Block(150), static_cast<std::uint8_t>(good.back() ^ 0x55));
    std::string bangOnly = Block(150);
    // A second XOR with '!' cancels the single one in the block, which leaves the check character
    // of the same bytes without it.
    bangOnly.back() = static_cast<char>(bangOnly.back() ^ '!'); // right only without the '!'
    // The table keeps only the c_str() pointer, so this string has to live as long as the cases.
    const std::string ack0 = std::string("\x06") + "000\r\n";
    // Proves that the search in Block found a fitting pad; otherwise the 0x00 row would quietly
    // test an ordinary check character.
    ASSERT_EQ(Block(150, true).back(), '\0');
    // The rows for 100 and 101 bytes mark the lower limit: a block must be longer than 100 bytes.
    // The overrun row sends 20601 bytes without an ETX. The last two rows have no chunks, because
    // the line read as identification already carries the data.
    const SCase cases[] = {
        {"letter 5", {id5}, {{0, good}}},
        {"letter C",
         {"/ABCCXYZ\r\n"},
         {{0, good}},
         0,
         1,
         1000,
         true,
         "\x06"
         "0C0\r\n",
         2400},
        {"letter E answered with 0", {"/ABCEXYZ\r\n"}, {{0, good}}, 0, 1, 1000, true, ack0.c_str(), 300},
        {"letter Z answered with 0", {"/ABCZXYZ\r\n"}, {{0, good}}, 0, 1, 1000, true, ack0.c_str(), 300},
        {"fixed baud rate", {id5}, {{0, good}}, 1, 1, 1000, true, ack0.c_str(), 300},
        {"echoing head", {"/?!\r\n", id5}, {{0, good}}},
        {"no answer then one repeat", {"", id5}, {{0, good}}},
        {"repeat answered with 9 characters", {"", "/ABC5XY\r\n"}, {}, 0, 1, 1000, false},
        {"repeat answered with 6 characters", {"", "/ABC\r\n"}, {}, 0, 1, 1000, false},
        {"no slash", {"ABC5XYZ\r\n"}, {}, 0, 1, 1000, false},
        {"block of 100", {id5}, {{0, Block(100)}}, 0, 1, 1000, false},
        {"block of 101", {id5}, {{0, Block(101)}}},
        {"bad BCC after the grace", {id5}, {{0, bad}}, 0, 1, 1000, false},
        {"bad BCC in the grace", {id5}, {{0, bad}}, 0, 1, 100, true},
        {"bad BCC with the check off", {id5}, {{0, bad}}, 0, 0, 1000, true},
        {"BCC of 0x00", {id5}, {{0, Block(150, true)}}},
        {"BCC right only without '!'", {id5}, {{0, bangOnly}}},
        {"ETX alone, then the BCC",
         {id5},
         {{0, good.substr(0, good.size() - 2)},
          {0, good.substr(good.size() - 2, 1)},
          {5, good.substr(good.size() - 1)}}},
        {"ETX at the end of a read", {id5}, {{0, good.substr(0, good.size() - 1)}, {5, good.substr(good.size() - 1)}}},
        {"split across reads", {id5}, {{0, good.substr(0, 40)}, {50, good.substr(40)}}},
        {"no BCC after the ETX", {id5}, {{0, good.substr(0, good.size() - 1)}}, 0, 1, 1000, false},
        {"no byte in 10 s", {id5}, {}, 0, 1, 1000, false},
        {"first byte after 10 s", {id5}, {{10100, good}}, 0, 1, 1000, false},
        {"block still coming at 110 s",
         {id5},
         {{0, good.substr(0, 40)}, {109000, good.substr(40, 20)}, {2000, good.substr(60)}},
         0,
         1,
         1000,
         false},
        {"overrun", {id5}, {{0, std::string(1, STX) + std::string(20600, 'A')}}, 0, 1, 1000, false},
        {"long identification carrying the data", {"/" + good.substr(1)}, {}, 0, 0, 1000, true},
        {"/LOG", {"/LOG" + good.substr(4)}, {}, 0, 1, 1000, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The check for failed cases below expects empty found masks, so values of the case before
        // must go. The two settings follow after it, since clearing would wipe them.
        std::memset(static_cast<void*>(&meter()), 0, sizeof(SEDLMeter));
        meter().nUseCRC = c.useCRC;
        meter().nFixedBaudRate = c.fixedBaud;
        gTVS.tRunTime = c.runTime;
        CFakeMeterLine line;
        line.lines.assign(c.lines.begin(), c.lines.end());
        line.chunks.assign(c.chunks.begin(), c.chunks.end());
        // Port 3 keeps wake-up bytes out of the script; port 7 would send them, as RequestCounts
        // shows.
        const int result = ReadIEC1107ModeCOn(line, 3, kRow);
        EXPECT_EQ(result > 0, c.ok) << result;
        // An ordinary identification has 10 to 30 characters: "/ABC5XYZ\r\n" has exactly 10. The
        // 150 characters of the last two rows are data, so no acknowledgement or speed is expected
        // for them.
        const bool identified = c.lines.back().size() <= 30 && c.lines.back().size() >= 10;
        if (c.ok && identified) {
            const bool acked =
                std::find(line.writes.begin(), line.writes.end(), std::string(c.ack)) != line.writes.end();
            EXPECT_TRUE(acked);
            // Must stop the test on a mismatch, because the next line reads element 0. One entry
            // is expected even where the answer is 0 and the speed stays at 300.
            ASSERT_EQ(line.bauds.size(), 1u);
            EXPECT_EQ(line.bauds[0], c.baud);
            EXPECT_EQ(meter().nBaud, c.baud);
            EXPECT_EQ(meter().nFailures, 0);
        }
        if (!c.ok) {
            EXPECT_EQ(meter().adwFoundMask[0] | meter().adwFoundMask[1], 0u); // no values written
        }
    }
}

// Counts what is written before the meter answers. The wake-up is 40 separate writes of one NUL
// byte; when the request is repeated after silence, the request count rises to 2 but the NULs stay
// at 40.
TEST_F(ModeCReadout, RequestCounts) {
    const std::string good = Block(150);
    const struct {
        const char* name;
        int port;
        // -1 stores no WakeUp setting at all, which differs from storing 0.
        int wakeUp;
        std::vector<std::string> lines;
        std::size_t nulWrites;
        std::size_t requests;
    } cases[] = {
        {"plain", 3, -1, {"/ABC5XYZ\r\n"}, 0, 1},
        {"COM7 always wakes", 7, -1, {"/ABC5XYZ\r\n"}, 40, 1},
        {"WakeUp set", 3, 1, {"/ABC5XYZ\r\n"}, 40, 1},
        {"repeat without wake-up", 7, -1, {"", "/ABC5XYZ\r\n"}, 40, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSettingsStore(CreateMemorySettingsStore(false));
        std::memset(static_cast<void*>(&meter()), 0, sizeof(SEDLMeter));
        // The WakeUp setting is stored under the meter id, so the record must know its id before
        // the readout starts.
        CopyEDLText(meter().szMeterId, "M1");
        if (c.wakeUp >= 0) {
            ASSERT_EQ(SetRegIntValue(CAT_EDL, "WakeUp", "M1", c.wakeUp), 1);
        }
        CFakeMeterLine line;
        line.lines.assign(c.lines.begin(), c.lines.end());
        line.chunks.push_back({0, good});
        EXPECT_GT(ReadIEC1107ModeCOn(line, c.port, kRow), 0);
        // The string is built from a count and a character because the literal "\0" would convert
        // to an empty string and match no NUL write.
        EXPECT_EQ(std::count(line.writes.begin(), line.writes.end(), std::string(1, '\0')),
                  static_cast<long>(c.nulWrites));
        EXPECT_EQ(std::count(line.writes.begin(), line.writes.end(), std::string("/?!\r\n")),
                  static_cast<long>(c.requests));
    }
}

// A write the port took only in part, or not at all, did not reach the meter: the readout
// fails there and reads no answer it could mistake for the meter's.
TEST_F(ModeCReadout, AShortOrEmptyWriteFailsTheReadout) {
    const std::string id5 = "/ABC5XYZ\r\n";
    const struct {
        const char* name;
        int wakeUp;
        // Bytes the port takes from each write in turn, a negative number being a port error. With
        // {5, 2} the five bytes of "/?!\r\n" go out whole, then only two of the six
        // acknowledgement bytes; with {1, 1, 0} the third wake-up byte fails.
        std::deque<int> takes;
        std::size_t linesRead; // identification lines taken from the line
        bool blockRead;
    } cases[] = {
        {"request not taken", 0, {0}, 0, false},
        {"request cut short", 0, {3}, 0, false},
        {"request refused by the port", 0, {-3}, 0, false},
        {"a wake-up byte not taken", 1, {1, 1, 0}, 0, false},
        {"acknowledgement cut short", 0, {5, 2}, 1, false},
        {"acknowledgement not taken", 0, {5, 0}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSettingsStore(CreateMemorySettingsStore(false));
        std::memset(static_cast<void*>(&meter()), 0, sizeof(SEDLMeter));
        CopyEDLText(meter().szMeterId, "M1");
        ASSERT_EQ(SetRegIntValue(CAT_EDL, "WakeUp", "M1", c.wakeUp), 1);
        CFakeMeterLine line;
        line.lines = {id5};
        line.chunks.push_back({0, Block(150)});
        line.writeTakes = c.takes;
        EXPECT_EQ(ReadIEC1107ModeCOn(line, 3, kRow), 0);
        // One line was scripted: it is still there when the request failed, and gone when the
        // acknowledgement failed.
        EXPECT_EQ(line.lines.size(), 1 - c.linesRead);
        EXPECT_EQ(line.chunks.empty(), c.blockRead);
        EXPECT_TRUE(line.bauds.empty()); // no switch to the speed the meter offered
        EXPECT_EQ(meter().adwFoundMask[0] | meter().adwFoundMask[1], 0u);
    }
}

// The three readouts build on each other through the shared record: the first one, with this ident
// already known, leaves "/4!" in szRequestStr, and the other two send that text.
TEST_F(ModeCReadout, LZQJThenRequestText) {
    CopyEDLText(meter().szIdent, "LZQJXC1234");
    CFakeMeterLine line;
    line.lines = {"/LZQ5XYZ\r\n"};
    line.chunks.push_back({0, Block(150)});
    EXPECT_GT(ReadIEC1107ModeCOn(line, 3, kRow), 0);
    EXPECT_STREQ(meter().szRequestStr, "/4!");

    CFakeMeterLine second;
    second.lines = {"/LZQ5XYZ\r\n"};
    second.chunks.push_back({0, Block(150)});
    EXPECT_GT(ReadIEC1107RequestStrOn(second, 3, kRow), 0);
    ASSERT_FALSE(second.writes.empty());
    // The record holds the text without a line end; CR LF is added on sending.
    EXPECT_EQ(second.writes.front(), "/4!\r\n");
    EXPECT_TRUE(second.bauds.empty()); // stays at 300 Bd
    EXPECT_NE(std::find(second.writes.begin(), second.writes.end(), std::string("\x06") + "000\r\n"),
              second.writes.end());

    // The request text has 90 s for its block.
    CFakeMeterLine slow;
    slow.lines = {"/LZQ5XYZ\r\n"};
    const std::string good = Block(150);
    // The waits add up to 91 s, and the ETX is in the last part, so the block completes one second
    // too late.
    slow.chunks = {{0, good.substr(0, 40)}, {89000, good.substr(40, 20)}, {2000, good.substr(60)}};
    EXPECT_EQ(ReadIEC1107RequestStrOn(slow, 3, kRow), 0);
}

// The record already has its id, and the decoder reads no settings for a known meter. The 1 at the
// end therefore comes from the readout itself, which puts back the stored UseCRC after a block
// with a right check character.
TEST_F(ModeCReadout, GoodBlockRestoresSwitchedOffCheck) {
    CopyEDLText(meter().szMeterId, "12345678"); // the id the block carries
    ASSERT_EQ(SetRegIntValue(CAT_EDL, "UseCRC", "12345678", 1), 1);
    meter().nUseCRC = 0; // switched off after failed polls
    CFakeMeterLine line;
    line.lines = {"/ABC5XYZ\r\n"};
    line.chunks.push_back({0, Block(150)});
    EXPECT_GT(ReadIEC1107ModeCOn(line, 3, kRow), 0);
    EXPECT_EQ(meter().nUseCRC, 1);
}

// Both functions XOR the bytes after the first STX, ETX included, up to the given length; the
// second leaves out '!'. For STX A ! ETX that is 0x41 ^ 0x21 ^ 0x03 = 0x63 against 0x41 ^ 0x03 =
// 0x42. Without an STX the count starts at index 31, so 40 letters leave nine, and an odd number
// of equal bytes gives the byte itself.
TEST(CalcIEC1107BCC, Checks) {
    const struct {
        // The literals break after \x02 because A and B are hex digits and would otherwise be read
        // into the escape.
        std::string data;
        unsigned length;
        std::uint8_t plain;
        std::uint8_t noBang;
    } cases[] = {
        {"\x02"
         "AB\x03",
         4, 'A' ^ 'B' ^ 3, 'A' ^ 'B' ^ 3},
        {"\x02"
         "A!\x03",
         4, 'A' ^ '!' ^ 3, 'A' ^ 3},
        {"xx\x02"
         "A\x03",
         5, 'A' ^ 3, 'A' ^ 3}, // starts after the first STX
        {"\x02"
         "AB\x03",
         99, 'A' ^ 'B' ^ 3, 'A' ^ 'B' ^ 3},                                                   // never past the data
        {"\x02", 1, 0, 0},                                                                    // start at the length
        {std::string(40, 'A'), 40, 'A' ^ 'A' ^ 'A' ^ 'A' ^ 'A' ^ 'A' ^ 'A' ^ 'A' ^ 'A', 'A'}, // no STX: from 31
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size());
        EXPECT_EQ(CalcIEC1107BCC(bytes, c.length), c.plain);
        EXPECT_EQ(CalcIEC1107BCCNoBang(bytes, c.length), c.noBang);
    }
}

} // namespace
