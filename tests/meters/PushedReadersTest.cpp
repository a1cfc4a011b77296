// The pushed-telegram reader and the SML status read over a scripted line.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "EDLTestSupport.h"
#include "MeterLineFake.h"
#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "meters/PushedReaders.h"
#include "meters/SMLCrc.h"

namespace {

constexpr int kReaderRow = 6;

SEDLMeter& Meter() {
    return gTVS.g_EDLMeters[kReaderRow];
}

// A telegram of `length` characters before its '!'.
std::string Telegram(std::size_t length, bool withNumber = true) {
    std::string t = std::string("/ABC5XYZ\r\n") + (withNumber ? "0.0.0(12345678)\r\n" : "9.9.9(12345678)\r\n") +
                    "1.8.0(000123.4*kWh)\r\n2.8.0(000001.0*kWh)\r\n";
    t += "C.9.9(" + std::string(length - t.size() - 9, '0') + ")\r\n";
    return t;
}

TEST(ReadEDLAdapter, Telegrams) {
    const struct {
        const char* name;
        std::string telegram;
        bool ok;
        int maxValues = 0; // values the meter delivered before
    } cases[] = {
        {"90 characters", Telegram(90) + "!", false},
        {"91 characters", Telegram(91) + "!", true},
        {"cut off with 0.0.0", Telegram(120), true},
        {"cut off without 0.0.0", Telegram(120, false), false},
        // A known meter's telegram without its number is refused as a telegram and read again
        // line by line.
        {"known meter without 0.0.0: read line by line", Telegram(120, false) + "!", true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSettingsStore(CreateMemorySettingsStore(false));
        std::memset(static_cast<void*>(&Meter()), 0, sizeof(SEDLMeter));
        Meter().nMaxValues = c.maxValues;
        CFakeMeterLine line;
        line.telegrams.push_back(c.telegram);
        const int result = ReadEDLAdapterOn(line, kReaderRow);
        EXPECT_EQ(result > 0, c.ok) << result;
        EXPECT_EQ(Meter().nFailures, c.ok ? 0 : 1);
    }
}

// A meter that sends its telegrams line by line: the wait stops at each '!', so the telegrams
// after the first begin with the CR LF of the last line before it. Each is read line by line all
// the same, and its values replace the last ones.
TEST(ReadEDLAdapter, LaterTelegramsBeginWithTheLastLineEnd) {
    SetSettingsStore(CreateMemorySettingsStore(false));
    std::memset(static_cast<void*>(&Meter()), 0, sizeof(SEDLMeter));
    CFakeMeterLine line;
    std::string second = Telegram(120) + "!";
    second.replace(second.find("000123.4"), 8, "000124.5");
    line.telegrams = {Telegram(120) + "!", "\r\n" + second};
    EXPECT_GT(ReadEDLAdapterOn(line, kReaderRow), 0);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(Meter(), 0), 123.4);
    EXPECT_GT(ReadEDLAdapterOn(line, kReaderRow), 0);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(Meter(), 0), 124.5);
}

TEST(ReadEDLAdapter, ClosedPortCountsNothing) {
    std::memset(static_cast<void*>(&Meter()), 0, sizeof(SEDLMeter));
    CFakeMeterLine line;
    line.open = false;
    EXPECT_EQ(ReadEDLAdapterOn(line, kReaderRow), 0);
    EXPECT_EQ(Meter().nFailures, 0);
}

// A captured SML file with its file CRC set right, then moved by crcDelta.
std::vector<std::uint8_t> SMLFile(int crcDelta) {
    std::istringstream lines(ReadMeterFixture("sml-decode/open-getlist-close.hex"));
    std::vector<std::uint8_t> f;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#"))
            continue;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            f.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    f.resize(f.size() - 2);
    const std::uint16_t crc = static_cast<std::uint16_t>(CalcCRC16X25(f, 0) + crcDelta);
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return f;
}

TEST(GetSMLStatusC, Checks) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        int useCRC; // setting, -1 missing
        int runTime;
        bool decoded; // the file reached the decoder (received length recorded either way)
    } cases[] = {
        {"good CRC", SMLFile(0), 1, 1000, true},
        {"CRC off by 1 after the grace", SMLFile(1), 1, 1000, false},
        {"CRC off by 1 in the grace", SMLFile(1), 1, 100, true},
        {"CRC off by 1 with UseCRC off", SMLFile(1), 0, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSettingsStore(CreateMemorySettingsStore(false));
        std::memset(static_cast<void*>(&Meter()), 0, sizeof(SEDLMeter));
        CopyEDLText(Meter().szMeterId, "SMLMETER1");
        if (c.useCRC >= 0) {
            ASSERT_EQ(SetRegIntValue(CAT_EDL, "UseCRC", "SMLMETER1", c.useCRC), 1);
        }
        gTVS.tRunTime = c.runTime;
        CFakeMeterLine line;
        line.files.push_back(c.file);
        EXPECT_EQ(GetSMLStatusCOn(line, 4, kReaderRow) > 0, c.decoded);
        EXPECT_EQ(Meter().nUseCRC, c.useCRC >= 1 ? 1 : 0);
        EXPECT_EQ(line.received, static_cast<int>(c.file.size()) - 1);
        ASSERT_FALSE(line.writes.empty());
        EXPECT_EQ(line.writes.front().size(), 96u);
    }
    // A head that echoes the request: 0 and the received length 95 for the probe.
    CFakeMeterLine line;
    line.files.push_back(std::vector<std::uint8_t>(kSMLRequest.begin(), kSMLRequest.end()));
    EXPECT_EQ(GetSMLStatusCOn(line, 4, kReaderRow), 0);
    EXPECT_EQ(line.received, 95);
}

} // namespace
