// The pushed-telegram readout over a scripted line: where a telegram is cut from what arrives,
// its length limits, the waits and the protocol record.

#include "meters/IEC1107Pushed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "../sim/TestSupport.h"
#include "MeterLineFake.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "meters/MeterProtocolFile.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kRow = 9;
constexpr int kPushedPort = 4;

// A telegram of exactly `length` characters from its '/' through "!\r\n", with two energies.
std::string Telegram(std::size_t length) {
    const std::string head = "/ABC5XYZ\r\n0.0.0(12345678)\r\n1.8.0(000123.4*kWh)\r\n2.8.0(000001.0*kWh)\r\n";
    return head + "C.9.9(" + std::string(length - head.size() - 12, '0') + ")\r\n!\r\n";
}

class PushedReadout : public ::testing::Test {
protected:
    void SetUp() override {
        if (!saved) {
            std::memcpy(savedRoot, gTVS.szData_Path_buffer, sizeof savedRoot);
            saved = true;
        }
        SetSettingsStore(CreateMemorySettingsStore(false));
        std::memset(static_cast<void*>(&meter()), 0, sizeof(SEDLMeter));
        std::filesystem::create_directories(tmp.File("Protocol"));
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", tmp.Path().c_str());
        SetMeterProtocolOpener([](const std::string&) {});
        SetPortField(kPushedPort, &SPortInfo::PortType, PORT_EDL);
        gTVS.bStop.store(0);
    }
    void TearDown() override {
        SetMeterProtocolOpener({});
        std::memcpy(gTVS.szData_Path_buffer, savedRoot, sizeof savedRoot);
        gTVS.bStop.store(0);
    }
    static SEDLMeter& meter() { return gTVS.g_EDLMeters[kRow]; }

    tlntest::CTempDir tmp;
    char savedRoot[sizeof gTVS.szData_Path_buffer] = {};
    bool saved = false;
};

TEST_F(PushedReadout, TelegramsCutFromWhatArrives) {
    const struct {
        const char* name;
        std::vector<CFakeMeterLine::SChunk> chunks;
        bool decoded;
        int received; // -1: not recorded
    } cases[] = {
        {"one telegram", {{300, Telegram(200)}}, true, 200},
        {"161 characters", {{300, Telegram(161)}}, true, 161},
        {"160 characters", {{300, Telegram(160)}}, false, -1},
        {"noise before the '/'", {{300, "garbage\r\n" + Telegram(200)}}, true, 200},
        // The read began in the middle of a telegram: its tail holds no '/', the gap after it ends
        // the first read and the second read brings the next telegram whole.
        {"started mid-telegram", {{300, "(000001.0*kWh)\r\n!\r\n"}, {900, Telegram(200)}}, true, 200},
        {"tail only", {{300, std::string(180, '0') + "!\r\n"}}, false, -1},
        {"no '!' after the '/'", {{300, Telegram(200).substr(0, 190)}}, false, -1},
        {"150 bytes", {{300, Telegram(161).substr(0, 147) + "!\r\n"}}, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CFakeMeterLine line;
        line.chunks.assign(c.chunks.begin(), c.chunks.end());
        const int values = ReadIEC1107PushedOn(line, kPushedPort, kRow);
        EXPECT_EQ(values > 0, c.decoded) << values;
        EXPECT_EQ(line.received, c.received);
        EXPECT_EQ(line.configuredBaud, 9600);
    }
}

TEST_F(PushedReadout, EachTelegramStartsFromAnEmptyFoundMask) {
    meter().adwFoundMask[1] = 1u << 6; // a slot of an earlier telegram
    CFakeMeterLine line;
    line.chunks.push_back({0, Telegram(200)});
    ASSERT_GT(ReadIEC1107PushedOn(line, kPushedPort, kRow), 0);
    EXPECT_EQ(meter().adwFoundMask[1] & (1u << 6), 0u);
}

TEST_F(PushedReadout, PausesAndBreakFollowThePortKind) {
    const struct {
        int portType;
        int protocolWritten;
        std::int64_t before; // line time before the read starts
        bool withBreak;
    } cases[] = {
        {PORT_EDL, 0, 4500 + 50, true},
        {PORT_EDL, 1, 500 + 50, true},
        {PORT_EDL_BLOCK_PUSH, 1, 50, false},
    };
    for (const auto& c : cases) {
        SetUp();
        SetPortField(kPushedPort, &SPortInfo::PortType, c.portType);
        meter().bProtocolWritten = c.protocolWritten;
        CFakeMeterLine line;
        std::int64_t firstRead = -1;
        line.onIdle = [&] {
            if (firstRead < 0)
                firstRead = line.Now() - 20;
        };
        ReadIEC1107PushedOn(line, kPushedPort, kRow, 100);
        EXPECT_EQ(firstRead, c.before) << c.portType << " " << c.protocolWritten;
        EXPECT_EQ(line.pushedBreaks, std::vector<bool>{c.withBreak});
    }
}

// A read waits the given time for a telegram once: a silent line is one telegram that did not
// come, and a whole telegram ends the read at the gap after it (the next one is the next read's).
// A telegram that takes longer to arrive than the wait is read whole.
TEST_F(PushedReadout, AReadEndsWithItsTelegramOrAfterTheWait) {
    constexpr int kWaitMs = 15000;
    // A telegram in pieces 400 ms apart, over five seconds: the read goes on while bytes come.
    const std::string telegram = Telegram(200);
    std::vector<CFakeMeterLine::SChunk> pieces;
    for (std::size_t at = 0; at < telegram.size(); at += 16)
        pieces.push_back({400, telegram.substr(at, 16)});
    const std::int64_t slowEnd = 50 + 400 * static_cast<std::int64_t>(pieces.size()) + PUSHED_GAP_MS;
    const struct {
        const char* name;
        int waitMs;
        std::vector<CFakeMeterLine::SChunk> chunks;
        bool decoded;
        std::int64_t endsFrom, endsBy; // line time the read ends in
    } cases[] = {
        {"silent", kWaitMs, {}, false, 50 + kWaitMs, 50 + kWaitMs + 50},
        // The line is read from 50 ms on (after the pause before listening).
        {"a telegram, then the next", kWaitMs, {{300, Telegram(200)}, {1000, Telegram(200)}}, true, 850, 900},
        {"a tail, then a telegram",
         kWaitMs,
         {{300, "(000001.0*kWh)\r\n!\r\n"}, {900, Telegram(200)}},
         true,
         1750,
         1800},
        {"slower than the wait", 1000, pieces, true, slowEnd, slowEnd + 50},
        // The next telegram began before the gap: the read waits for its end.
        {"a telegram and the head of the next",
         kWaitMs,
         {{300, Telegram(200) + telegram.substr(0, 60)}, {1000, telegram.substr(60)}},
         true,
         1850,
         1900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        meter().bProtocolWritten = 1;
        SetPortField(kPushedPort, &SPortInfo::PortType, PORT_EDL_BLOCK_PUSH);
        CFakeMeterLine line;
        line.delaysInEmptyReads = true;
        line.chunks.assign(c.chunks.begin(), c.chunks.end());
        EXPECT_EQ(ReadIEC1107PushedOn(line, kPushedPort, kRow, c.waitMs) > 0, c.decoded);
        EXPECT_GE(line.Now(), c.endsFrom);
        EXPECT_LE(line.Now(), c.endsBy);
    }
}

TEST_F(PushedReadout, StopEndsTheFullWait) {
    meter().bProtocolWritten = 1;
    CFakeMeterLine line;
    line.onIdle = [&] {
        if (line.Now() >= 60000)
            gTVS.bStop.store(1);
    };
    EXPECT_EQ(ReadIEC1107PushedOn(line, kPushedPort, kRow), 0);
    EXPECT_LT(line.Now(), 61000);
}

TEST_F(PushedReadout, FirstTelegramGoesToTheProtocolFile) {
    CopyEDLText(meter().szIdent, "ABC5XYZ");
    for (int i = 0; i < 2; ++i) {
        CFakeMeterLine line;
        line.chunks.push_back({0, Telegram(200)});
        ASSERT_GT(ReadIEC1107PushedOn(line, kPushedPort, kRow), 0);
    }
    const std::string content = tlntest::ReadFile(tmp.File("Protocol/EDL_ABC5XYZ.txt"));
    EXPECT_TRUE(content.starts_with("\r\n\r\n\r\n" + Telegram(200) + "\r\nCounter-ID 9:12345678 UFaktor ")) << content;
    EXPECT_TRUE(content.ends_with(" CRC Not OK\r\n")) << content;
    EXPECT_EQ(content.find("/ABC5XYZ"), content.rfind("/ABC5XYZ")); // written once
}

} // namespace
