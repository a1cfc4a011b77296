// SML meters over the port layer and a pseudo-terminal, on an injected clock that the pauses
// move: the meter thread reading a head that pushes its files, and the reader asking a meter that
// answers only requests (re-reads of damaged files, the tariff-1 energy standing in for the total).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "../EDLTestSupport.h"
#include "FakeSerialBackend.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "PushedMeterSim.h"
#include "SMLMeterSim.h"
#include "core/codes/Categories.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "meters/EDLThread.h"
#include "meters/MeterAccess.h"
#include "meters/SMLCrc.h"
#include "meters/SMLTelegram.h"
#include "ports/ComMap.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kSmlPort = 27;
constexpr int kRow = 6;
constexpr char kMeterId[] = "1ESY1160123456";

// The captured file with its CRC set right, then moved by crcDelta. tariffOnly renames the total
// energy entry (1.8.0) to the tariff-1 energy (1.8.1).
std::string SmlFile(int crcDelta = 0, bool tariffOnly = false) {
    std::istringstream lines(ReadMeterFixture("sml-decode/open-getlist-close.hex"));
    std::vector<std::uint8_t> f;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#"))
            continue;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            f.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    if (tariffOnly) {
        const std::vector<std::uint8_t> total = {0x01, 0x00, 0x01, 0x08, 0x00, 0xFF};
        const auto at = std::search(f.begin(), f.end(), total.begin(), total.end());
        EXPECT_NE(at, f.end());
        if (at != f.end())
            at[4] = 0x01;
    }
    f.resize(f.size() - 2);
    const auto crc = static_cast<std::uint16_t>(CalcCRC16X25(f, 0) + crcDelta);
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return {f.begin(), f.end()};
}

// An SML head whose check the thread had switched off: the first good file decodes and turns the
// check back on; the thread ends when the port leaves the used set.
TEST(SMLLine, PushingHeadReadByTheThread) {
    CPortTestEnv env;
    g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
    g_PortTimings.nByteReadCapMs = 1;
    CManualClock clock(1700000000, 9000000);
    CProgramClockScope scope(clock);
    ASSERT_EQ(SetRegIntValue(CAT_EDL, "UseCRC", kMeterId, 1), 1);
    gTVS.tRunTime = 1000;

    CPtyDevice device;
    ASSERT_TRUE(device.IsOpen());
    ASSERT_EQ(MapComPortPath(kSmlPort, device.SlavePath()), 1);
    SetPortType(kSmlPort, 83);
    SetPortUsed(kSmlPort, true);
    SEDLMeter& record = gTVS.g_EDLMeters[kRow];
    record.nPort = kSmlPort;
    record.bProtocolWritten = 1;
    record.nUseCRC = 0;
    CopyEDLText(record.szMeterId, kMeterId);
    gTVS.nMeters = 1;
    const std::string file = SmlFile();
    CPushedMeterSim head(device, kSmlPort, clock, {{40, file}, {1040, SmlFile(1)}, {2040, file}});
    // Once the head has sent everything, the user takes the port out of use.
    clock.Take(EWaiter::Port, [&](int ms) {
        clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0)));
        if (head.Sent() == 3)
            SetPortUsed(kSmlPort, false);
    });

    int port = 0;
    std::thread thread([&] { port = EDL_ThreadProc(kRow); }); // the thread pins itself to a processor
    thread.join();

    EXPECT_EQ(port, kSmlPort);
    EXPECT_EQ(head.Sent(), 3);
    EXPECT_GT(CountMeterValues(record), 1);
    EXPECT_EQ(record.nUseCRC, 1) << "the first good file turned the check back on";
    EXPECT_EQ(record.nFailures, 0);
    EXPECT_EQ(gTVS.nMeters, 0);
    EXPECT_EQ(GetPortFlags(kSmlPort) & PF_LOSS_REPORTED, 0u);
}

// A meter that answers only requests, read by the reader over the line: every read asks first,
// a damaged file is asked for again after a break (up to five times, with a beep each), and each
// read ends with the 11 s pause, refused or not.
TEST(SMLLine, MeterAnsweringRequests) {
    const std::string good = SmlFile();
    const std::string bad = SmlFile(1);
    const struct {
        const char* name;
        std::vector<std::string> files; // the meter's answers in turn, the last one repeated
        bool decoded;
        int requests;
        bool tariffOnly = false;
    } cases[] = {
        {"good file", {good}, true, 1},
        {"damaged five times more: refused", {bad}, false, 6},
        {"good on the third request", {bad, bad, good}, true, 3},
        {"silent meter", {""}, false, 1},
        {"tariff-1 energy only", {SmlFile(0, true)}, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
        g_PortTimings.nByteReadCapMs = 1;
        CManualClock clock(1700000000, 9000000);
        CProgramClockScope scope(clock);
        std::vector<int> pauses;
        clock.Take(EWaiter::Port, [&](int ms) {
            pauses.push_back(ms);
            clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0)));
        });
        std::vector<int> beeps;
        SetMeterBeep([&](int hz, int ms) { beeps.push_back(hz * 1000 + ms); });
        gTVS.tRunTime = 1000; // past the start grace

        CPtyDevice device;
        CFakeSerialBackend backend; // counts the breaks between reads
        ASSERT_EQ(MapComPortPath(kSmlPort, device.SlavePath()), 1);
        CIrdaPort ports;
        ASSERT_GT(ports.OpenCOM(kSmlPort, 9600, 10), 0);
        SEDLMeter& record = gTVS.g_EDLMeters[kRow];
        record.nPort = kSmlPort;
        record.nUseCRC = 1;
        record.dwFlags = EDL_FLAG_SEND_SML_REQUEST;
        record.bProtocolWritten = 1;
        CopyEDLText(record.szMeterId, kMeterId);
        CSMLMeterSim meter(device, kSmlPort, c.files);
        backend.ClearEvents();

        const int values = ReadSMLTelegram(kRow);
        const std::vector<int> readPauses = pauses;
        SetMeterBeep({});
        ports.CloseCOM(kSmlPort);

        EXPECT_EQ(values > 0, c.decoded) << values;
        EXPECT_EQ(meter.Requests(), c.requests);
        EXPECT_EQ(meter.LastRequest(), std::string(kSMLRequest.begin(), kSMLRequest.end()));
        const auto reReads = static_cast<std::size_t>(c.requests - 1);
        EXPECT_EQ(backend.Breaks().size(), reReads);
        EXPECT_EQ(beeps, std::vector<int>(reReads, (kRow + 20) * 100 * 1000 + 5));
        EXPECT_EQ(record.nFailures, c.decoded ? 0 : 1);
        EXPECT_EQ(std::count(readPauses.begin(), readPauses.end(), 11000), 1);
        EXPECT_EQ(readPauses.empty() ? 0 : readPauses.back(), 11000) << "the pause ends the read";
        if (c.tariffOnly) {
            EXPECT_TRUE(IsMaskSlotFound(record.adwFoundMask, 0));
            EXPECT_TRUE(IsMaskSlotFound(record.adwFoundMask, 33));
            EXPECT_NE(GetEDLSlotValue(record, 0), 0.0);
            EXPECT_EQ(GetEDLSlotValue(record, 0), GetEDLSlotValue(record, 33));
        }
    }
}

} // namespace
