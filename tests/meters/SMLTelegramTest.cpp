// The SML telegram reader over a scripted line: request mode and its pause, the CRC re-reads,
// acceptance, the tariff-1 fallback and the protocol record.

#include "meters/SMLTelegram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/TestSupport.h"
#include "EDLTestSupport.h"
#include "MeterLineFake.h"
#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "meters/MeterProtocolFile.h"
#include "meters/SMLCrc.h"

namespace {

// Feeds built telegrams to ReadSMLTelegramOn through a fake line and checks the result, the meter
// row in the global state and what the line recorded. Telegram() turns a hex fixture into bytes
// and ends it with a right or deliberately shifted CRC. The test fixture zeroes row kRow, points
// the data path at a temporary directory and captures the beeps. Table tests call SetUp() again
// for each case, so it must give the same start on every call.
constexpr int kRow = 7;
using Bytes = std::vector<std::uint8_t>;

// The captured telegram with its CRC set right, then moved by crcDelta. tariffOnly renames the
// total energy entry (1.8.0) to the tariff-1 energy (1.8.1).
Bytes Telegram(int crcDelta, bool tariffOnly = false) {
    std::istringstream lines(ReadMeterFixture("sml-decode/open-getlist-close.hex"));
    Bytes f;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#"))
            continue;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            f.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    if (tariffOnly) {
        // The rename has to come before the CRC is computed below, so that the changed telegram
        // still carries a matching CRC.
        const Bytes total = {0x01, 0x00, 0x01, 0x08, 0x00, 0xFF};
        const auto at = std::search(f.begin(), f.end(), total.begin(), total.end());
        at[4] = 0x01;
    }
    // The last two bytes are the captured CRC. They are cut off first because the new CRC covers
    // everything before them; a crcDelta that overflows wraps at 16 bits.
    f.resize(f.size() - 2);
    const auto crc = static_cast<std::uint16_t>(CalcCRC16X25(f, 0) + crcDelta);
    // High byte first: a CRC of 0x1234 is appended as 0x12, 0x34.
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return f;
}

class SMLTelegramReader : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the first call may save the path. On a repeated SetUp() the buffer already holds
        // the temporary path, and TearDown() would restore that one.
        if (!saved) {
            std::memcpy(savedRoot, gTVS.szData_Path_buffer, sizeof savedRoot);
            saved = true;
        }
        // Clears flags, failure count, found mask and values, so a case sees only what its own
        // read left. A test must therefore set its meter fields after SetUp().
        std::memset(static_cast<void*>(&meter()), 0, sizeof(SEDLMeter));
        std::filesystem::create_directories(tmp.File("Protocol"));
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", tmp.Path().c_str());
        opened.clear();
        beeps.clear();
        SetMeterProtocolOpener([this](const std::string& path) { opened.push_back(path); });
        // Frequency and length are packed into one int to compare whole beeps: 2700 Hz for 5 ms
        // becomes 2700005.
        SetMeterBeep([this](int hz, int ms) { beeps.push_back(hz * 1000 + ms); });
        gTVS.tRunTime = 1000;
        gTVS.bStop.store(0);
    }
    void TearDown() override {
        // Both callbacks capture this fixture, so they are replaced with empty ones before it is
        // destroyed.
        SetMeterProtocolOpener({});
        SetMeterBeep({});
        std::memcpy(gTVS.szData_Path_buffer, savedRoot, sizeof savedRoot);
    }
    static SEDLMeter& meter() { return gTVS.g_EDLMeters[kRow]; }

    tlntest::CTempDir tmp;
    char savedRoot[sizeof gTVS.szData_Path_buffer] = {};
    bool saved = false;
    std::vector<std::string> opened;
    std::vector<int> beeps;
};

TEST_F(SMLTelegramReader, CrcChecksAndReReads) {
    // runTime decides the fate of a telegram that stays wrong: at 179 it is still taken after five
    // re-reads, at 1000 it is refused. The 51 bytes are refused even with the check off, and
    // without a re-read.
    const struct {
        const char* name;
        std::vector<Bytes> telegrams;
        int useCRC;
        int runTime;
        bool decoded;
        int reReads;
    } cases[] = {
        {"good CRC", {Telegram(0)}, 1, 1000, true, 0},
        {"wrong CRC, check off: one read", {Telegram(200)}, 0, 1000, true, 0},
        {"wrong CRC, good on the second read", {Telegram(200), Telegram(0)}, 1, 1000, true, 1},
        // A CRC that is only close is as wrong as any other: refused after the grace.
        {"off by 200 after five re-reads", {Telegram(200)}, 1, 1000, false, 5},
        {"off by 300 after five re-reads", {Telegram(300)}, 1, 1000, false, 5},
        {"off by 300 in the first 180 s", {Telegram(300)}, 1, 179, true, 5},
        {"nothing came", {}, 1, 1000, false, 0},
        {"51 bytes", {Bytes(51, 0x1B)}, 0, 1000, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        meter().nUseCRC = c.useCRC;
        gTVS.tRunTime = c.runTime;
        // Six files cover one read and five re-reads. With two telegrams the index runs 0, 1, 1,
        // 1, 1, 1; without telegrams the line stays silent.
        CFakeMeterLine line;
        // The first telegram comes first; every re-read brings the last one again.
        for (std::size_t i = 0; i < 6; ++i)
            if (!c.telegrams.empty())
                line.files.push_back(c.telegrams[std::min(i, c.telegrams.size() - 1)]);
        const int values = ReadSMLTelegramOn(line, kRow);
        EXPECT_EQ(values > 0, c.decoded) << values;
        EXPECT_EQ(line.breaks, c.reReads);
        // One beep per re-read, its pitch taken from the row: (7 + 20) * 100 = 2700 Hz for 5 ms.
        EXPECT_EQ(beeps, std::vector<int>(static_cast<std::size_t>(c.reReads), (kRow + 20) * 100 * 1000 + 5));
        // The count starts at zero, so a refused or absent telegram adds exactly one failure,
        // however many re-reads it took.
        EXPECT_EQ(meter().nFailures, c.decoded ? 0 : 1);
        EXPECT_TRUE(line.writes.empty()); // no request without bit 0
        EXPECT_EQ(line.Now(), 0);           // and no pause
    }
}

TEST_F(SMLTelegramReader, RequestModeAsksAndPausesAfterEveryRead) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        SetUp();
        meter().dwFlags = EDL_FLAG_SEND_SML_REQUEST;
        CFakeMeterLine line;
        if (answered)
            line.files.push_back(Telegram(0));
        EXPECT_EQ(ReadSMLTelegramOn(line, kRow) > 0, answered);
        ASSERT_EQ(line.writes.size(), 1u);
        EXPECT_EQ(line.writes[0], std::string(kSMLRequest.begin(), kSMLRequest.end()));
        // The fake clock moves by the same amount with and without an answer, so the pause does
        // not depend on a decoded telegram.
        EXPECT_EQ(line.Now(), 11000);
    }
}

TEST_F(SMLTelegramReader, TariffOneStandsInForTheTotal) {
    CFakeMeterLine line;
    // This telegram has 1.8.1 in place of 1.8.0, so slot 0 can only be filled from slot 33.
    line.files.push_back(Telegram(0, true));
    ASSERT_GT(ReadSMLTelegramOn(line, kRow), 0);
    EXPECT_TRUE(IsMaskSlotFound(meter().adwFoundMask, 0));
    EXPECT_TRUE(IsMaskSlotFound(meter().adwFoundMask, 33));
    EXPECT_EQ(GetEDLSlotValue(meter(), 0), GetEDLSlotValue(meter(), 33));
    // Without this check two zeroed slots would also pass as equal.
    EXPECT_NE(GetEDLSlotValue(meter(), 0), 0.0);
}

// The thread switches the check off after failed polls; the first file that passes it turns the
// check back on as the meter's setting says, a damaged one leaves it off.
TEST_F(SMLTelegramReader, GoodFileRestoresSwitchedOffCheck) {
    const struct {
        const char* name;
        int crcDelta;
        int setting;
        int useCRC; // afterwards
    } cases[] = {
        {"good file, check wanted", 0, 1, 1},
        {"good file, check not wanted", 0, 0, 0},
        {"damaged file", 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A fresh store for each case keeps the UseCRC value of the previous case out of this one.
        SetSettingsStore(CreateMemorySettingsStore(false));
        // The setting is stored under the meter id, so the row needs the same id before the read.
        CopyEDLText(meter().szMeterId, "1ESY1160123456");
        ASSERT_EQ(SetRegIntValue(CAT_EDL, "UseCRC", "1ESY1160123456", c.setting), 1);
        meter().nUseCRC = 0;
        CFakeMeterLine line;
        line.files.push_back(Telegram(c.crcDelta));
        EXPECT_GT(ReadSMLTelegramOn(line, kRow), 0) << "taken while the check is off";
        EXPECT_EQ(meter().nUseCRC, c.useCRC);
    }
}

TEST_F(SMLTelegramReader, ClosedPortCountsNothing) {
    CFakeMeterLine line;
    line.open = false;
    // Unlike a silent open line, which counts one failure, a closed port leaves the counter alone.
    EXPECT_EQ(ReadSMLTelegramOn(line, kRow), 0);
    EXPECT_EQ(meter().nFailures, 0);
}

TEST_F(SMLTelegramReader, FirstTelegramGoesToTheProtocolFileAsHex) {
    const Bytes telegram = Telegram(0);
    // Two successful reads, yet the file must hold a single record: the second telegram must not
    // be added.
    for (int i = 0; i < 2; ++i) {
        CFakeMeterLine line;
        line.files.push_back(telegram);
        ASSERT_GT(ReadSMLTelegramOn(line, kRow), 0);
    }
    // Taken after the reads, because SetUp() left the row without an id.
    const std::string id = GetEDLMeterId(meter());
    ASSERT_GE(id.size(), 6u);
    const std::string content = tlntest::ReadFile(MeterProtocolPath(id, 0));
    EXPECT_EQ(content, MeterProtocolSMLRecord(telegram));
    EXPECT_TRUE(content.starts_with("1B1B1B1B01010101")) << content;
}

} // namespace
