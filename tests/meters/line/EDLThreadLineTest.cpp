// The meter thread over the port layer and a simulated meter: a stop request during a block
// that never ends ends the thread.

#include <gtest/gtest.h>

#include <chrono>

#include "ModeCMeterSim.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"
#include "meters/EDLThread.h"
#include "ports/ComMap.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kPort = 14;
constexpr int kRow = 2;

TEST(EDLThreadLine, StopDuringAReadoutEndsTheThread) {
    CPortTestEnv env;
    CPtyDevice device;
    const std::string block = ModeCBlock("1.8.0(001234.5*kWh)\r\n" + std::string(150, '0') + "\r\n!\r\n");
    CModeCMeterSim meter(device, {"/TLN5EXAMPLE\r\n", block, 60}); // the rest never comes
    ASSERT_EQ(MapComPortPath(kPort, device.SlavePath()), 1);
    SetPortType(kPort, 79);
    SetPortUsed(kPort, true);
    gTVS.g_EDLMeters[kRow].nPort = kPort;
    gTVS.nMeters = 1;

    ASSERT_EQ(StartEDLMeterThread(kRow), 1);
    ASSERT_TRUE(meter.WaitBlockSent(std::chrono::seconds(30)));
    SetStop();
    JoinEDLMeterThreads();

    EXPECT_EQ(gTVS.nMeters, 0);
    EXPECT_NE(GetPortFlags(kPort) & 0x10u, 0u);
    EXPECT_EQ(gTVS.g_EDLMeters[kRow].adwFoundMask[0], 0u);
}

} // namespace
