// The mode-C readout over the port layer against a simulated meter on a pseudo-terminal: the
// baud switch must really reach the line, and a meter pulled out mid-block fails the readout.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeSerialBackend.h"
#include "ModeCMeterSim.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/GlobalState.h"
#include "meters/IEC1107Readout.h"
#include "meters/MeterLine.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kModeCPort = 12;
constexpr int kModeCRow = 4;

// The 40 zeros bring the text to 111 characters; without them it would be 71.
// ModeCEdgesLineTest.cpp expects a block of 100 to be refused and one of 101 to be read, so
// shortening the padding can fail every readout here.
std::string MeterText() {
    return "0.0.0(12345678)\r\n1.8.0(001234.5*kWh)\r\n2.8.0(000042.0*kWh)\r\nC.9.9(" + std::string(40, '0') +
           ")\r\n!\r\n";
}

TEST(ModeCLine, BaudSwitchReachesTheLine) {
    const struct {
        const char* ident;
        int baud;
    } cases[] = {
        {"/TLN5EXAMPLE\r\n", 9600},
        {"/TLNCEXAMPLE\r\n", 2400},
        {"/TLNZEXAMPLE\r\n", 300},
    };
    // The character after the three letters picks the speed: 5 gives 9600 and C gives 2400. Z
    // names no speed, so the line stays at the 300 it was opened with; only the first two rows
    // prove a switch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ident);
        CPortTestEnv env;
        CPtyDevice device;
        ASSERT_TRUE(device.IsOpen());
        CModeCMeterSim meter(device, {c.ident, ModeCBlock(MeterText())});
        ASSERT_EQ(MapComPortPath(kModeCPort, device.SlavePath()), 1);
        CIrdaPort com;
        ASSERT_GT(com.OpenCOM(kModeCPort, 300, LINE_PROFILE_IEC62056), 0);
        EXPECT_GT(ReadIEC1107ModeC(kModeCPort, kModeCRow), 0);
        EXPECT_TRUE(meter.BlockSent());
        // The speed seen on the line is checked apart from nBaud, since the record could hold the
        // new speed while the line still ran at 300.
        EXPECT_EQ(meter.SpeedAtBlock(), c.baud);
        EXPECT_EQ(gTVS.g_EDLMeters[kModeCRow].nBaud, c.baud);
        EXPECT_DOUBLE_EQ(GetEDLSlotValue(gTVS.g_EDLMeters[kModeCRow], 0), 1234.5);
        com.CloseCOM(kModeCPort);
    }
}

TEST(ModeCLine, MeterPulledOutMidBlock) {
    CPortTestEnv env;
    CPtyDevice device;
    const std::string block = ModeCBlock(MeterText());
    CModeCMeterSim meter(device, {"/TLN5EXAMPLE\r\n", block, block.size() / 2});
    ASSERT_EQ(MapComPortPath(kModeCPort, device.SlavePath()), 1);
    SEDLMeter& record = gTVS.g_EDLMeters[kModeCRow];
    // The 1.8.0 line ends 38 characters into the text, so half a block already holds a complete
    // 1234.5. The 7.0 put here first shows whether a failed readout stored it anyway.
    SetEDLSlotValue(record, 0, 7.0);
    // Once the host has taken bytes of the block and waits for more, the meter is gone.
    bool hungUp = false;
    // Runs before a host read. Waiting for nRecvLen above 0 puts the hang-up inside the block
    // rather than before it, and hungUp keeps it to one.
    SetPortReadHook([&](int port) {
        if (!hungUp && meter.BlockSent() && GetPortField(port, &SPortInfo::nRecvLen) > 0) {
            hungUp = true;
            device.Hangup();
        }
    });
    CIrdaPort com;
    ASSERT_GT(com.OpenCOM(kModeCPort, 300, LINE_PROFILE_IEC62056), 0);
    EXPECT_EQ(ReadIEC1107ModeC(kModeCPort, kModeCRow), 0);
    EXPECT_TRUE(hungUp);
    EXPECT_EQ(record.adwFoundMask[0] | record.adwFoundMask[1], 0u);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(record, 0), 7.0);
    com.CloseCOM(kModeCPort);
}

// A pseudo-terminal keeps 8N1 whatever is asked, so the frame is checked at the backend.
TEST(ModeCLine, LineSettingsAtTheBackend) {
    CPortTestEnv env;
    CPtyDevice device;
    CFakeSerialBackend backend;
    ASSERT_EQ(MapComPortPath(kModeCPort, device.SlavePath()), 1);
    CIrdaPort com;
    ASSERT_GT(com.OpenCOM(kModeCPort, 300, LINE_PROFILE_IEC62056), 0);
    auto line = MakePortMeterLine(kModeCPort);
    ASSERT_TRUE(line->ConfigureModeC(300));
    const struct {
        // The 0 step checks the frame as ConfigureModeC leaves it, at 300. The others go up to
        // 9600 and down to 600, and the whole frame is compared again each time because a switch
        // must change only the speed.
        int baud; // 0: as configured
    } steps[] = {{0}, {9600}, {600}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.baud);
        if (s.baud) {
            ASSERT_TRUE(line->SwitchBaud(s.baud));
        }
        const SLineSettings set = backend.LastLine();
        EXPECT_EQ(set.nBaud, s.baud ? s.baud : 300);
        EXPECT_EQ(set.nDataBits, 7);
        EXPECT_EQ(set.nParity, PARITY_EVEN);
        EXPECT_EQ(set.nStopBits, 1);
        EXPECT_TRUE(set.bDtr);
        EXPECT_TRUE(set.bRts);
    }
    const SCommTimeouts& t = GetLineProfile(LINE_PROFILE_IEC62056).timeouts;
    // ModeCEdgesLineTest.cpp advances its clock by the same 20 ms for an empty read (kReadWaitMs),
    // so the two values must change together.
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 20u);
    com.CloseCOM(kModeCPort);
}

} // namespace
