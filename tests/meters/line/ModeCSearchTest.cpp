// The hardware search with one mode-C meter on a pseudo-terminal: the detection thread runs the
// meters' own readers (the sign-on probe's SML request, line read and mode-C readout), and the
// search ends with the meter counted in the texts its dialog shows.
//
// Time is per thread and moved only by the pauses the port layer asks for (none is slept); every
// read waits until the meter has answered what it was sent.
#include <gtest/gtest.h>

#include <string>

#include "../../ports/detect/SearchSupport.h"
#include "ModeCMeterSim.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/Clock.h"
#include "core/state/MeterInfo.h"
#include "meters/IEC1107Pushed.h"
#include "meters/IEC1107Readout.h"
#include "meters/ModeCDecoder.h"
#include "meters/PushedReaders.h"
#include "ports/DetectionHooks.h"
#include "ports/DetectionThread.h"
#include "ports/HardwareSearch.h"
#include "ports/IrdaPort.h"
#include "ports/LineProfiles.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kSearchPort = 1; // the port of the first test number

std::string SearchMeterText() {
    return "0.0.0(12345678)\r\n1.8.0(001234.5*kWh)\r\n2.8.0(000042.0*kWh)\r\nC.9.9(" + std::string(40, '0') +
           ")\r\n!\r\n";
}

class ModeCSearchTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    CThreadClock clock;
    CProgramClockScope clockScope{clock};
    int meterStarts = 0;

    void SetUp() override {
        gTVS.nMaxPort = 255;
        g_PortTimings.nByteReadCapMs = 0;
        g_PortTimings.nBlockReadCapMs = 0;
        clock.Take(EWaiter::Port, [](int ms) { CThreadClock::Advance(ms); });
        // The meter entries as the program installs them; the meter thread's start is counted.
        SDetectionHooks hooks;
        hooks.StartEDLMeterThread = [this](int) { return ++meterStarts, 1; };
        hooks.DecodeEDLStringModeC = [](int slot, std::string_view text) {
            return DecodeEDLStringModeC(slot, 0, text);
        };
        hooks.GetSMLStatusC = [](int port, int slot) { return GetSMLStatusC(port, slot); };
        hooks.ReadIEC1107Pushed = [](int port, int slot, int maxWaitMs) {
            return ReadIEC1107Pushed(port, slot, maxWaitMs);
        };
        hooks.ReadIEC1107ModeC = [](int port, int slot) { return ReadIEC1107ModeC(port, slot); };
        SetDetectionHooks(hooks);
    }
    void TearDown() override {
        JoinComPortTestThreads();
        SetDetectionHooks({});
        CIrdaPort().CloseCOM(kSearchPort);
    }
};

TEST_F(ModeCSearchTest, MeterIsCountedWhenTheSearchEnds) {
    CPtyDevice device;
    ASSERT_TRUE(device.IsOpen());
    CModeCMeterSim meter(device, {"/TLN5EXAMPLE\r\n", ModeCBlock(SearchMeterText())});
    ASSERT_EQ(MapComPortPath(kSearchPort, device.SlavePath()), 1);
    SetPortUsed(kSearchPort, true);
    SetPortField(kSearchPort, &SPortInfo::nVendorId, 0x0403);
    SetPortField(kSearchPort, &SPortInfo::nProductId, 0x6001);
    SetPortSerial(kSearchPort, "FTIEC002");
    CDeviceReads reads(device);

    SSearchActions actions = ProgramSearchActions([] {}, [] { return false; });
    CHardwareSearch search(actions, false);
    ESearchEnd end = ESearchEnd::None;
    for (int tick = 0; tick < 2000 && end == ESearchEnd::None; ++tick) {
        end = search.OnTimer();
        // The detection thread started by this tick finishes before the next one.
        JoinComPortTestThreads();
    }
    EXPECT_NE(end, ESearchEnd::None);
    EXPECT_TRUE(meter.BlockSent());
    EXPECT_EQ(meter.SpeedAtBlock(), 9600);
    EXPECT_EQ(GetPortType(kSearchPort), 79);
    EXPECT_EQ(meterStarts, 1);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(gTVS.g_EDLMeters[0], 0), 1234.5);

    const SSearchCounts counts = ReadSearchCounts();
    EXPECT_EQ(counts.nMeters, 1);
    EXPECT_EQ(counts.nMeterPort, kSearchPort);
    EXPECT_EQ(counts.nPortsEmpty, 0);
    const SSearchTexts texts = UpdateSearchTexts(counts, search.Tick(), "");
    EXPECT_EQ(texts.strDevices, "1");
    EXPECT_EQ(texts.strLastDevice, "1");
}

// The readout works on the port its caller opened (the probe opens it at 9600 Bd with the meter
// profile, the meter thread with its own settings). On a port nobody opened it gives up at once,
// without the pause before the sign-on; called like that, the meter's good readout looked broken.
TEST_F(ModeCSearchTest, ReadoutNeedsThePortItsCallerOpened) {
    CPtyDevice device;
    CModeCMeterSim meter(device, {"/TLN5EXAMPLE\r\n", ModeCBlock(SearchMeterText())});
    ASSERT_EQ(MapComPortPath(kSearchPort, device.SlavePath()), 1);
    env.ClearPauses();
    EXPECT_EQ(DetectionHooks().ReadIEC1107ModeC(kSearchPort, 0), 0);
    EXPECT_TRUE(env.Pauses().empty());
    EXPECT_TRUE(device.Script().Received().empty());

    CIrdaPort ports;
    ASSERT_GT(ports.OpenCOM(kSearchPort, 9600, LINE_PROFILE_IEC62056), 0);
    // The meter answers from a thread of this process: a read waits for its answer rather than
    // for the port's read time-out, which a loaded machine can let pass first.
    CDeviceReads reads(device);
    EXPECT_GT(DetectionHooks().ReadIEC1107ModeC(kSearchPort, 0), 0);
    EXPECT_EQ(meter.SpeedAtBlock(), 9600);
}

} // namespace
