// The thread of a serial device described by an INI file, over the port layer and a device on a
// pseudo-terminal that sends its lines by itself: the line settings come from the description,
// a value written with a comma reads like one with a point, a description holding only its type
// gives the documented defaults (smoothed values among them), and a value format outside the safe
// set is named in the event log while the default format reads the lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeSerialBackend.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "PushedMeterSim.h"
#include "TestSupport.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/logfiles/Log.h"
#include "meters/DeviceThreadHost.h"
#include "meters/SerialDevice.h"
#include "ports/ComMap.h"
#include "ports/IniFile.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kDevicePort = 29;

TEST(SerialDeviceLine, LinesOfADescribedDeviceReadByItsThread) {
    CPortTestEnv env;
    g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
    g_PortTimings.nByteReadCapMs = 1;
    CManualClock clock(1700000000, 7000000);
    CProgramClockScope scope(clock);
    tlntest::CTempDir tmp;
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", tmp.Path().c_str());
    SetPortSerial(kDevicePort, "FTAB12CD");
    tlntest::WriteFile(SerialDeviceIniPath(kDevicePort, 0),
                       "[Device]\nAdaptorType=17\nBaud=4800\nParity=2\nData=8\nStop=1\nNewLine1=2\nKalman1=0\n");

    CPtyDevice device;
    ASSERT_TRUE(device.IsOpen());
    CFakeSerialBackend backend;
    ASSERT_EQ(MapComPortPath(kDevicePort, device.SlavePath()), 1);
    SetPortUsed(kDevicePort, true);
    // The record as the hardware search leaves it.
    SSerialDevice& record = gTVS.g_SerialDevices[0];
    record.nPort = kDevicePort;
    record.nNewLine = 2;
    std::snprintf(record.szValForm, sizeof record.szValForm, "%s", "%*4c%f");
    gTVS.nSerialDevices = 1;
    CPushedMeterSim sender(device, kDevicePort, clock, {{40, "VAL 12,5\r\n"}, {1040, "VAL 13.25\r\n"}});
    std::vector<double> seen{0.0};
    clock.Take(EWaiter::Port, [&](int ms) {
        clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0)));
        if (const double value = LoadRelaxed(record.dValue); value != seen.back())
            seen.push_back(value);
        if (sender.Sent() == 2)
            SetPortUsed(kDevicePort, false); // the user takes the port out of use
    });

    const auto host = MakePortLayerDeviceHost();
    EXPECT_EQ(SerialDevice_ThreadProc(0, *host), kDevicePort);

    EXPECT_EQ(sender.Sent(), 2);
    EXPECT_NE(std::find(seen.begin(), seen.end(), 12.5), seen.end()) << "the comma is the decimal point";
    EXPECT_DOUBLE_EQ(record.dValue, 13.25);
    const SLineSettings line = backend.LastLine();
    EXPECT_EQ(line.nBaud, 4800);
    EXPECT_EQ(line.nDataBits, 8);
    EXPECT_EQ(line.nParity, PARITY_EVEN);
    EXPECT_EQ(line.nStopBits, 1);
    EXPECT_EQ(gTVS.nSerialDevices, 0);
    EXPECT_EQ(GetPortFlags(kDevicePort) & PF_LOSS_REPORTED, 0u);
}

// A device that sends a line every two seconds: each read waits up to 3 s for its line, so every
// line is read in one run, the age stays 0 and the device is never reported lost.
TEST(SerialDeviceLine, SlowDeviceIsReadWithoutLosses) {
    CPortTestEnv env;
    g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
    g_PortTimings.nByteReadCapMs = 1;
    CManualClock clock(1700000000, 7000000);
    CProgramClockScope scope(clock);
    tlntest::CTempDir tmp;
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", tmp.Path().c_str());
    SetPortSerial(kDevicePort, "FTAB12CD");
    tlntest::WriteFile(SerialDeviceIniPath(kDevicePort, 0), "[Device]\nAdaptorType=17\nNewLine1=2\nKalman1=0\n");

    CPtyDevice device;
    ASSERT_TRUE(device.IsOpen());
    CFakeSerialBackend backend;
    ASSERT_EQ(MapComPortPath(kDevicePort, device.SlavePath()), 1);
    SetPortUsed(kDevicePort, true);
    SSerialDevice& record = gTVS.g_SerialDevices[0];
    record.nPort = kDevicePort;
    gTVS.nSerialDevices = 1;
    std::vector<CPushedMeterSim::SPiece> schedule;
    for (int i = 1; i <= 4; ++i)
        schedule.push_back({40 + 2000 * (i - 1), "VAL " + std::to_string(i) + ".5\r\n"});
    schedule.push_back({40 + 2000 * 4, "END\r\n"}); // counted, not evaluated: the last value is read
    CPushedMeterSim sender(device, kDevicePort, clock, schedule);
    std::vector<double> seen{0.0};
    bool lost = false;
    int oldest = 0;
    clock.Take(EWaiter::Port, [&](int ms) {
        clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0)));
        if (const double value = LoadRelaxed(record.dValue); value != seen.back())
            seen.push_back(value);
        lost = lost || (GetPortFlags(kDevicePort) & PF_LOSS_REPORTED) != 0;
        oldest = std::max(oldest, LoadRelaxed(gTVS.aSerialsNodes[0].nAge()));
        if (sender.Sent() == static_cast<int>(schedule.size()))
            SetPortUsed(kDevicePort, false);
    });

    const auto host = MakePortLayerDeviceHost();
    EXPECT_EQ(SerialDevice_ThreadProc(0, *host), kDevicePort);

    EXPECT_EQ(seen, (std::vector<double>{0.0, 1.5, 2.5, 3.5, 4.5}));
    EXPECT_FALSE(lost);
    EXPECT_EQ(oldest, 0);
    EXPECT_EQ(backend.LastLine().nBaud, 1200);
    gTVS.szData_Path_buffer[0] = '\0';
}

TEST(SerialDeviceLine, DescriptionDecidesHowLinesAreRead) {
    const std::string kLine = std::string("VAL:10.0") + '\0'; // NUL ends a line by default
    const struct {
        const char* name;
        std::string ini;
        std::string line;
        std::string refusedFormat; // named in the event log ("" none)
    } cases[] = {
        {"only the adaptor type", "[Device]\r\nAdaptorType=17\r\n", kLine, ""},
        {"%s", "[Device]\nAdaptorType=17\nValForm1=%s\nKalman1=0\n", kLine, "%s"},
        {"%n", "[Device]\nAdaptorType=17\nValForm1=%n\nKalman1=0\n", kLine, "%n"},
        {"%f%f", "[Device]\nAdaptorType=17\nValForm1=%f%f\nKalman1=0\n", kLine, "%f%f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
        g_PortTimings.nByteReadCapMs = 1;
        CManualClock clock(1700000000, 7000000);
        CProgramClockScope scope(clock);
        tlntest::CTempDir tmp;
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", tmp.Path().c_str());
        SetPortSerial(kDevicePort, "FTAB12CD");
        const std::string ini = SerialDeviceIniPath(kDevicePort, 0);
        tlntest::WriteFile(ini, c.ini);

        CPtyDevice device;
        ASSERT_TRUE(device.IsOpen());
        CFakeSerialBackend backend;
        ASSERT_EQ(MapComPortPath(kDevicePort, device.SlavePath()), 1);
        SetPortUsed(kDevicePort, true);
        // The record as the hardware search leaves it: the format and line end as the file has
        // them, nothing about the filter.
        SSerialDevice& record = gTVS.g_SerialDevices[0];
        record.nPort = kDevicePort;
        record.nNewLine = GetDeviceIniValue(kDevicePort, {}, 0, SERIAL_DEVICE_FAMILY, INI_NEW_LINE1);
        GetDeviceIniValue(kDevicePort, record.szValForm, 0, SERIAL_DEVICE_FAMILY, INI_VAL_FORM1);
        gTVS.nSerialDevices = 1;
        std::vector<CPushedMeterSim::SPiece> lines; // one line every 200 ms
        for (int i = 0; i < 6; ++i)
            lines.push_back({40 + 200 * i, c.line});
        // A short line after them (counted, not evaluated): once it is sent, the last value line
        // has been read whole.
        std::vector<CPushedMeterSim::SPiece> schedule = lines;
        schedule.push_back({40 + 200 * 6, std::string("END") + '\0'});
        CPushedMeterSim sender(device, kDevicePort, clock, schedule);
        std::vector<double> seen{0.0};
        clock.Take(EWaiter::Port, [&](int ms) {
            clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0)));
            if (const double value = LoadRelaxed(record.dValue); value != seen.back())
                seen.push_back(value);
            if (sender.Sent() == static_cast<int>(schedule.size()))
                SetPortUsed(kDevicePort, false);
        });

        const auto host = MakePortLayerDeviceHost();
        EXPECT_EQ(SerialDevice_ThreadProc(0, *host), kDevicePort);

        const SLineSettings line = backend.LastLine();
        EXPECT_EQ(line.nBaud, 1200);
        EXPECT_EQ(line.nDataBits, 7);
        EXPECT_EQ(line.nParity, PARITY_NONE);
        EXPECT_EQ(line.nStopBits, 2);
        const std::string log = tlntest::ReadFile(CLog::LogFileName(clock.Now()));
        const std::string file = std::filesystem::path(ini).filename().string();
        if (c.refusedFormat.empty()) {
            // Smoothed: 10 x 2 / 2.8 first, then closer to 10 with every line.
            EXPECT_EQ(seen.size(), lines.size() + 1) << ::testing::PrintToString(seen);
            EXPECT_NEAR(seen.size() > 1 ? seen[1] : 0.0, 7.142857, 1e-5);
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
            EXPECT_NEAR(seen.back(), 10.0, 0.05);
            EXPECT_EQ(log.find(file), std::string::npos) << log;
        } else {
            EXPECT_EQ(seen, (std::vector<double>{0.0, 10.0})) << "read with the default format";
            const auto at = log.find(file);
            EXPECT_NE(at, std::string::npos) << log;
            const std::string entry = at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
            EXPECT_NE(entry.find("3: ValForm1 \"" + c.refusedFormat + "\""), std::string::npos) << entry;
        }
        gTVS.szData_Path_buffer[0] = '\0';
    }
}

} // namespace
