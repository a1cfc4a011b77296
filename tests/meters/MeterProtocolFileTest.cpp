// The meter protocol file: names, the record forms, the size cut, once per run, the records the
// readers leave (byte for byte as the golden files of tests/fixtures/meter-protocol), and that the
// importer reads what the writer wrote.

#include "meters/MeterProtocolFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/TestSupport.h"
#include "EDLTestSupport.h"
#include "MeterLineFake.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "meters/IEC1107Pushed.h"
#include "meters/IEC1107Readout.h"
#include "meters/MeterAccess.h"
#include "meters/ProtocolImport.h"
#include "meters/PushedReaders.h"
#include "meters/SMLTelegram.h"

namespace {

namespace fs = std::filesystem;

// The identification in the first line has no copy elsewhere in the record that the import test
// writes, so the import can only take it from here.
const std::string kTelegram = "/ESY5Q3DA1004 V3.04\r\n\r\n1-0:0.0.0*255(1ESY1160123456)\r\n"
                              "1-0:1.8.0*255(00001000.4000*kWh)\r\n1-0:2.8.0*255(00040000.0000*kWh)\r\n!";

// A data root in a fresh folder (with a blank in its name) holding a Protocol folder.
class MeterProtocolFile : public ::testing::Test {
protected:
    void SetUp() override {
        // One test calls SetUp again in its loop. Without this guard the second call would save
        // the temporary root as the original, and TearDown would leave the global path on a folder
        // of this test.
        if (!saved) {
            std::memcpy(savedRoot, gTVS.szData_Path_buffer, sizeof savedRoot);
            saved = true;
        }
        // The closing slash is needed because the folder name is appended to the root without a
        // separator.
        root = tmp.File("data root") + "/";
        fs::create_directories(root + "Protocol");
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s", root.c_str());
        std::memset(static_cast<void*>(&meter), 0, sizeof meter);
        opened.clear();
        // Paths to be shown are only recorded. The function holds this fixture's address, so it
        // must not stay installed longer than the fixture lives.
        SetMeterProtocolOpener([this](const std::string& path) { opened.push_back(path); });
    }
    void TearDown() override {
        // Dropping the recorder here keeps later tests from calling into a destroyed fixture.
        SetMeterProtocolOpener({});
        std::memcpy(gTVS.szData_Path_buffer, savedRoot, sizeof savedRoot);
    }
    // The order is whatever the directory gives, so the list suits a failure message but not a
    // comparison.
    std::vector<std::string> ProtocolFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root + "Protocol"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    tlntest::CTempDir tmp;
    char savedRoot[sizeof gTVS.szData_Path_buffer] = {};
    bool saved = false;
    std::string root;
    SEDLMeter meter;
    std::vector<std::string> opened;
};

TEST_F(MeterProtocolFile, RecordForms) {
    SMeterProtocolTrailer trailer;
    trailer.row = 3;
    trailer.meterId = "1ESY1160123456";
    trailer.uFactor = 1;
    trailer.iFactor = 40;
    trailer.values = 7;
    // The two masks have eight bits set together while the record says 7 Values: the count is
    // printed from its own field, not from the masks.
    trailer.adwFoundMask[0] = 0x0400120F;
    trailer.adwFoundMask[1] = 0x2;
    // 0x01 and 0x0F show that each byte takes two digits, leading zero included, with nothing
    // between the bytes: 1B1B01A00F.
    const std::uint8_t sml[] = {0x1B, 0x1B, 0x01, 0xA0, 0x0F};
    // Shared by both text records, which differ behind it only in the CRC verdict. Each mask is
    // printed as eight hex digits, so 0x2 becomes 00000002.
    const std::string closing = "\r\nCounter-ID 3:1ESY1160123456 UFaktor 1 IFaktor 40\r\n7 Values: 0400120F  00000002 ";
    const struct {
        const char* name;
        std::string record;
        std::string expected;
    } cases[] = {
        {"mode C block",
         MeterProtocolTextRecord(MeterProtocolSummary(4, 9600, 2345, 388, 17),
                                 "\x02"
                                 "ABC!\r\n\x03",
                                 [&] {
                                     // Works on a copy, so the pushed telegram below still gets
                                     // the trailer with crcOk at its default and must end in "CRC
                                     // Not OK".
                                     auto t = trailer;
                                     t.crcOk = true;
                                     return t;
                                 }()),
         "\r\n\r\n\r\n+SetupCOM nComPort 4  at 9600 NewBaud 2345 ms Len 388 Loops 17\r\n\x02"
         "ABC!\r\n\x03" +
             closing + "CRC OK\r\n"},
        {"pushed telegram, text cut at its NUL", MeterProtocolTextRecord({}, std::string("/X!\0junk", 8), trailer),
         "\r\n\r\n\r\n/X!" + closing + "CRC Not OK\r\n"},
        {"SML", MeterProtocolSMLRecord(sml), "1B1B01A00F\r\n"},
        {"adapter", MeterProtocolAdapterRecord("/ABC5\r\n1.8.0(1)"), "/ABC5\r\n1.8.0(1)\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.record, c.expected) << c.name;
}

TEST_F(MeterProtocolFile, TextRecordsCutALongFileSMLRecordsDoNot) {
    // The length has to be above METER_PROTOCOL_TEXT_LIMIT, otherwise both passes would expect the
    // same content and the cut would go untested.
    const std::string head(40000, 'h');
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut);
        const std::string path = root + "Protocol/EDL_long.txt";
        tlntest::WriteFile(path, head);
        ASSERT_TRUE(AppendMeterProtocol(path, "record\r\n", cut));
        const std::string content = tlntest::ReadFile(path);
        // The cut keeps the start of the file and drops its end; the new record then follows
        // directly at the limit.
        const std::size_t kept = cut ? METER_PROTOCOL_TEXT_LIMIT : head.size();
        EXPECT_EQ(content, head.substr(0, kept) + "record\r\n");
    }
    // A file at the limit is not touched.
    const std::string path = root + "Protocol/EDL_limit.txt";
    tlntest::WriteFile(path, std::string(METER_PROTOCOL_TEXT_LIMIT, 'h'));
    ASSERT_TRUE(AppendMeterProtocol(path, "r", true));
    // The limit applies to what is there before the append, so a file may end up longer than the
    // limit by one record, here by one byte.
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(METER_PROTOCOL_TEXT_LIMIT + 1));
}

TEST_F(MeterProtocolFile, NamesStayInTheProtocolFolder) {
    // The fields return as digits in the fallback name: 2024, 2, 1 and 12, 15, 30 give
    // 20240201_121530.
    const std::time_t when = tlntest::LocalTime(2024, 2, 1, 12, 15, 30);
    // Bytes are replaced one for one: the three "../" of the second case are nine characters and
    // give nine '_'. The case with control bytes is exactly six characters long, the shortest
    // naming that is still used instead of the time.
    const struct {
        const char* naming;
        std::string file;
    } cases[] = {
        {"ESY5Q3DA1004 V3.04", "EDL_ESY5Q3DA1004_V3_04.txt"},
        {"../../../etc/passwd", "EDL_" + std::string(9, '_') + "etc_passwd.txt"},
        {"a/b\\c:d\te", "EDL_a_b_c_d_e.txt"},
        {"\n\r..\x01x", "EDL_" + std::string(5, '_') + "x.txt"},
        {"ABCDE", "EDL_20240201_121530.txt"}, // shorter than 6: named by the time
        {"", "EDL_20240201_121530.txt"},
    };
    for (const auto& c : cases) {
        const fs::path path = MeterProtocolPath(c.naming, when);
        EXPECT_EQ(path.filename().string(), c.file) << c.naming;
        // Checked apart from the file name, because a separator that got through would move the
        // file to another folder.
        EXPECT_EQ(path.parent_path().string(), root + "Protocol") << c.naming;
    }
}

TEST_F(MeterProtocolFile, WrittenOncePerMeterAndOpenedWhenItHoldsFewValues) {
    const struct {
        int values;
        bool opened;
    } cases[] = {{1, true}, {2, false}};
    // One value is few enough to have the file shown, two are not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        // Clears the written mark and the recorded paths of the pass before; with the mark still
        // set, the first write below would be refused.
        SetUp();
        // Records are appended, so the file of the first pass would make the second one find
        // "first" twice.
        std::filesystem::remove(root + "Protocol/EDL_ABC_1234.txt");
        EXPECT_TRUE(WriteMeterProtocolOnce(meter, "ABC 1234", "first\r\n", true, c.values));
        EXPECT_FALSE(WriteMeterProtocolOnce(meter, "ABC 1234", "second\r\n", true, c.values));
        const std::string path = root + "Protocol/EDL_ABC_1234.txt";
        EXPECT_EQ(tlntest::ReadFile(path), "first\r\n");
        // The refused second call must not show the file again, so the list holds one path at
        // most.
        EXPECT_EQ(opened, c.opened ? std::vector<std::string>{path} : std::vector<std::string>{});
        EXPECT_EQ(meter.bProtocolWritten, 1);
    }
}

TEST_F(MeterProtocolFile, UnwritableFolderStillMarksTheMeter) {
    fs::remove_all(root + "Protocol");
    // The result is true although the write fails: it tells that this call used up the meter's one
    // attempt. The count of 0 matters too, as with 2 values the file would not be shown even after
    // a good write.
    EXPECT_TRUE(WriteMeterProtocolOnce(meter, "ABC 1234", "first\r\n", true, 0));
    EXPECT_EQ(meter.bProtocolWritten, 1);
    EXPECT_TRUE(opened.empty()); // nothing was written, so nothing is shown
}

TEST_F(MeterProtocolFile, ImportReadsWhatTheReadersWrote) {
    SMeterProtocolTrailer trailer;
    trailer.meterId = "1ESY1160123456";
    for (int i = 0; i < 2; ++i) {
        // Taking the mark back lets the same meter write again. Both records go to one file, which
        // is why the import below counts 2.
        meter.bProtocolWritten = 0;
        WriteMeterProtocolOnce(meter, "ESY5Q3DA1004 V3.04", MeterProtocolTextRecord({}, kTelegram, trailer), true, 3);
    }
    const std::string content = tlntest::ReadFile(root + "Protocol/EDL_ESY5Q3DA1004_V3_04.txt");
    // Starts zeroed, so the mask bits checked at the end must come from the import.
    SEDLHistory history{};
    EXPECT_EQ(ImportEDLProtocolText(0, content, history, nullptr), 2);
    EXPECT_STREQ(history.szIdent, "ESY5Q3DA1004 V3.04");
    EXPECT_STREQ(history.szMeterId, "1ESY1160123456");
    EXPECT_NE(history.adwFoundMask[0], 0u);
}

// STX, text, ETX and the XOR of everything after STX.
std::string ModeCDataBlock(const std::string& text) {
    std::string block = "\x02" + text + "\x03";
    char bcc = 0;
    // Starts behind the STX but includes the ETX. For the text "A" the check byte is 0x41 ^ 0x03 =
    // 0x42.
    for (std::size_t i = 1; i < block.size(); ++i)
        bcc = static_cast<char>(bcc ^ block[i]);
    return block + bcc;
}

// Expects each byte as its own hex word, parted by blanks or line ends. A comment must have its
// '#' in the first column; elsewhere it would reach std::stoul, which throws on text that is no
// number.
std::vector<std::uint8_t> HexFixture(const std::string& path) {
    std::istringstream lines(ReadMeterFixture(path));
    std::vector<std::uint8_t> bytes;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#"))
            continue;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

// The first readout of a meter by each reader leaves the record of its form in the meter's file,
// named by the identification (text readouts, blanks made '_') or the meter id; a second readout
// adds nothing.
TEST_F(MeterProtocolFile, ReadersLeaveTheGoldenRecords) {
    SetSettingsStore(CreateMemorySettingsStore(false));
    gTVS.tRunTime = 1000;
    // The '!' is needed by the adapter case: the fake line answers a telegram without it with 0,
    // as after a time-out.
    const std::string values =
        "0.0.0(12345678)\r\n1.8.0(001234.5*kWh)\r\n2.8.0(000042.0*kWh)\r\nC.9.9(" + std::string(80, '0') + ")\r\n!\r\n";
    // Each case has a row of its own and fills the queue of the fake line that its reader takes
    // from: lines and chunks for mode C, chunks alone for the pushed telegram, files for SML,
    // telegrams for the adapter.
    const struct {
        const char* golden; // in tests/fixtures/meter-protocol
        const char* file;   // in the Protocol folder
        int row;
        std::function<void(CFakeMeterLine&)> script; // what the line answers
        std::function<void(SEDLMeter&)> setUp;
        std::function<int(CFakeMeterLine&, int row)> read;
    } cases[] = {
        {"mode-c.txt", "EDL_TLN5_EXAMPLE_1.txt", 1,
         [&](CFakeMeterLine& line) {
             // The identification comes through ReadLine; the data block follows through Read
             // after 40 ms of line time.
             line.lines = {"/TLN5 EXAMPLE 1\r\n"};
             line.chunks = {{40, ModeCDataBlock(values)}};
         },
         [](SEDLMeter&) {}, [](CFakeMeterLine& line, int row) { return ReadIEC1107ModeCOn(line, 4, row); }},
        {"pushed.txt", "EDL_TLN5_PUSHED_2.txt", 2,
         [&](CFakeMeterLine& line) {
             line.chunks = {{0, "/TLN5 PUSHED 2\r\n" + values}};
         },
         [](SEDLMeter& m) { CopyEDLText(m.szIdent, "TLN5 PUSHED 2"); },
         [](CFakeMeterLine& line, int row) { return ReadIEC1107PushedOn(line, 4, row); }},
        {"sml.txt", "EDL_0A01454D480000123456.txt", 3, // named by the server id the file carries
         [](CFakeMeterLine& line) {
             line.files = {HexFixture("sml-decode/open-getlist-close.hex")};
         },
         [](SEDLMeter& m) { m.nUseCRC = 0; },
         [](CFakeMeterLine& line, int row) { return ReadSMLTelegramOn(line, row); }},
        {"adapter.txt", "EDL_TLNADAPTER4.txt", 4,
         [&](CFakeMeterLine& line) {
             // The identification here differs from the meter id set below, and the expected file
             // name shows that the id names the file.
             line.telegrams = {"/TLN5 ADAPTER 4\r\n" + values};
         },
         [](SEDLMeter& m) { CopyEDLText(m.szMeterId, "TLNADAPTER4"); },
         [](CFakeMeterLine& line, int row) { return ReadEDLAdapterOn(line, row); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        SEDLMeter& m = gTVS.g_EDLMeters[c.row];
        // Must come before setUp, which fills single fields of the cleared meter. It also clears
        // the written mark, so the first readout may write.
        std::memset(static_cast<void*>(&m), 0, sizeof m);
        c.setUp(m);
        for (int readout = 0; readout < 2; ++readout) {
            // A new line for each readout, since reading empties the queues. Its clock moves only
            // with pauses and reads, so time spans measured on it repeat from run to run.
            CFakeMeterLine line;
            c.script(line);
            // The second readout must succeed as well, otherwise an unchanged file would prove
            // nothing.
            EXPECT_GT(c.read(line, c.row), 0) << readout;
        }
        // Read only after both readouts, so a record added by the second one would show up as a
        // difference from the golden file.
        const std::string written = tlntest::ReadFile(root + "Protocol/" + c.file);
        const std::string golden = ReadMeterFixture(std::string("meter-protocol/") + c.golden);
        // On failure the message lists the folder, which tells a record under another name from
        // one that was not written.
        EXPECT_FALSE(written.empty()) << ::testing::PrintToString(ProtocolFiles());
        EXPECT_EQ(written, golden);
    }
}

} // namespace
