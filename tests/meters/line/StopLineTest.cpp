// The program's stop ends every meter and counter thread within a second, also while its device
// stays silent on a pseudo-terminal: once the stop flag is set, the pauses a thread still asks
// for add up to less than a second. Pauses are recorded, not slept; the flag is set at one of the
// thread's own pauses or reads, well into its work.

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "TestSupport.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "meters/CounterCard.h"
#include "meters/DeviceThreadHost.h"
#include "meters/EDLThread.h"
#include "meters/RS485Counter.h"
#include "meters/SerialDevice.h"
#include "ports/ComMap.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kStopPort = 37;
constexpr int kSMLRequestPauseMs = 11000;

TEST(StopLine, EveryThreadEndsWithinASecond) {
    const struct {
        const char* name;
        std::function<void()> setUp; // fills the device's record for port kStopPort
        std::function<int()> run;    // the thread procedure
    } cases[] = {
        {"mode-C meter",
         [] {
             SetPortType(kStopPort, 79);
             gTVS.g_EDLMeters[0].nPort = kStopPort;
             gTVS.nMeters = 1;
         },
         [] { return EDL_ThreadProc(0); }},
        {"pushed meter",
         [] {
             SetPortType(kStopPort, 84);
             gTVS.g_EDLMeters[0].nPort = kStopPort;
             gTVS.nMeters = 1;
         },
         [] { return EDL_ThreadProc(0); }},
        {"SML meter on request",
         [] {
             SetPortType(kStopPort, 82);
             gTVS.g_EDLMeters[0].nPort = kStopPort;
             gTVS.g_EDLMeters[0].dwFlags = EDL_FLAG_SEND_SML_REQUEST;
             gTVS.nMeters = 1;
         },
         [] { return EDL_ThreadProc(0); }},
        {"RS485 counter",
         [] {
             gTVS.g_RS485Counters[0].nPort = kStopPort;
             gTVS.g_RS485Counters[0].nBaud = 1200;
             gTVS.nRS485Adapters = 1;
         },
         [] { return RS485_ThreadProc(0, *MakePortLayerDeviceHost()); }},
        {"INI serial device",
         [] {
             gTVS.g_SerialDevices[0].nPort = kStopPort;
             gTVS.g_SerialDevices[0].nNewLine = 2;
             gTVS.nSerialDevices = 1;
         },
         [] { return SerialDevice_ThreadProc(0, *MakePortLayerDeviceHost()); }},
        {"counter card",
         [] {
             gTVS.g_MFCCards[0].nPort = kStopPort;
             gTVS.g_MFCCards[0].nCardType = 0;
             gTVS.nMfcCards = 1;
         },
         [] { return MFC_ThreadProc(kStopPort, *MakePortLayerDeviceHost()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nByteReadCapMs = 1;
        g_PortTimings.nBlockReadCapMs = 1;
        CManualClock clock(1700000000, 3000000);
        CProgramClockScope scope(clock);
        tlntest::CTempDir tmp; // the serial device looks for its description in the data folder
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", tmp.Path().c_str());
        CPtyDevice device; // silent
        ASSERT_EQ(MapComPortPath(kStopPort, device.SlavePath()), 1);
        SetPortUsed(kStopPort, true);
        c.setUp();
        // The stop comes at the thread's 100th pause or read, whichever it reaches first (a
        // pushed read waits in its reads, not in pauses).
        int steps = 0;
        std::vector<int> afterStop;
        const auto step = [&] {
            if (gTVS.bStop.load() == 0 && ++steps == 100)
                gTVS.bStop.store(1);
        };
        clock.Take(EWaiter::Port, [&](int ms) {
            clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0)));
            // The SML reader's 11 s pause after a request is one of the waits that end at once
            // when the program stops (the hook stands in for it, so it cannot end it early).
            if (gTVS.bStop.load() != 0 && ms != kSMLRequestPauseMs)
                afterStop.push_back(ms);
            step();
        });
        SetPortReadHook([&](int) {
            clock.AdvanceMs(1);
            step();
        });

        int port = 0;
        std::thread thread([&] { port = c.run(); }); // some threads pin themselves to a processor
        thread.join();

        EXPECT_EQ(port, kStopPort);
        EXPECT_NE(gTVS.bStop.load(), 0) << "the thread ran into the stop";
        EXPECT_LT(std::accumulate(afterStop.begin(), afterStop.end(), 0), 1000) << ::testing::PrintToString(afterStop);
    }
}

} // namespace
