// The hardware search of the running program reaches the real device code: every entry the
// probes call is installed, and a mode-C meter on a simulated optical head is signed on through
// the installed readers as the search would do it, without waiting for a pushed telegram.
//
// Time is the program clock, moved only by the pauses the port layer asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/SubsystemWiring.h"
#include "core/foundation/Clock.h"
#include "core/state/MeterInfo.h"
#include "ports/DetectionHooks.h"
#include "ports/DeviceProbes.h"
#include "ports/PortRecords.h"
#include "sim/ModeCMeterSim.h"
#include "sim/PortTestEnv.h"
#include "sim/PtyDevice.h"

namespace {

constexpr int kPort = 6;
constexpr std::uint64_t kStartMs = 1000000;

TEST(DetectionWiring, EveryProbeEntryIsInstalledAndTakenBack) {
    InstallProgramDetectionHooks();
    const SDetectionHooks& h = DetectionHooks();
    const struct {
        const char* name;
        bool installed;
    } entries[] = {
        {"owAcquire", bool(h.owAcquire)},
        {"owGetErrorNum", bool(h.owGetErrorNum)},
        {"StartTLNThread", bool(h.StartTLNThread)},
        {"StartEDLMeterThread", bool(h.StartEDLMeterThread)},
        {"DecodeEDLString", bool(h.DecodeEDLString)},
        {"DecodeEDLStringModeC", bool(h.DecodeEDLStringModeC)},
        {"GetSMLStatusC", bool(h.GetSMLStatusC)},
        {"ReadIEC1107Pushed", bool(h.ReadIEC1107Pushed)},
        {"ReadIEC1107ModeC", bool(h.ReadIEC1107ModeC)},
        {"TestRtsCtsLoop", bool(h.TestRtsCtsLoop)},
        {"TestDtrDsrLoop", bool(h.TestDtrDsrLoop)},
        {"ProbeRS485Counter", bool(h.ProbeRS485Counter)},
        {"StartRS485Thread", bool(h.StartRS485Thread)},
        {"DetectRS485Protocol", bool(h.DetectRS485Protocol)},
        {"StartModbusThread", bool(h.StartModbusThread)},
        {"SearchModbusMeters", bool(h.SearchModbusMeters)},
        {"ReadModbusDeviceValue", bool(h.ReadModbusDeviceValue)},
        {"StartModbusLibAdapterThread", bool(h.StartModbusLibAdapterThread)},
        {"StartMFCThread", bool(h.StartMFCThread)},
        {"DetectMFCCardType", bool(h.DetectMFCCardType)},
        {"StartSerialDeviceThread", bool(h.StartSerialDeviceThread)},
        {"StartGPSThread", bool(h.StartGPSThread)},
        {"StartSDS011Thread", bool(h.StartSDS011Thread)},
        {"GSM_Open", bool(h.GSM_Open)},
        {"GSM_Initialise", bool(h.GSM_Initialise)},
    };
    for (const auto& e : entries)
        EXPECT_TRUE(e.installed) << e.name;
    SetDetectionHooks({});
}

// The installed decoders are the meters' own: a pushed telegram in telegram mode, a read line
// as a readout, each into the slot the probe names.
TEST(DetectionWiring, InstalledDecodersFillTheNamedMeterRecord) {
    CPortTestEnv env;
    InstallProgramDetectionHooks();
    const std::string text = "/XYZ5MT681\r\n1.8.0(001234.5*kWh)\r\n2.8.0(000042.0*kWh)\r\n!\r\n";
    EXPECT_GT(DetectionHooks().DecodeEDLStringModeC(3, text), 0);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(gTVS.g_EDLMeters[3], 0), 1234.5);
    EXPECT_EQ(gTVS.g_EDLMeters[2].adwFoundMask[0], 0u);
    SetDetectionHooks({});
}

class DetectionWiringMeter : public testing::Test {
protected:
    CPortTestEnv env;
    CManualClock clock{0, kStartMs};
    CProgramClockScope clockScope{clock};
    CPtyDevice device;
    CIrdaPort ports;

    std::uint64_t Passed() const { return clock.MonotonicMs() - kStartMs; }

    void SetUp() override {
        g_PortTimings.nByteReadCapMs = 2;
        g_PortTimings.nBlockReadCapMs = 200;
        SetPortPauseHook([this](int ms) { clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0))); });
        InstallProgramDetectionHooks();
        MapComPortPath(kPort, device.SlavePath());
        SetPortUsed(kPort, true);
        SetPortField(kPort, &SPortInfo::nVendorId, 0x0403);
        SetPortSerial(kPort, "FTHEAD01");
        ASSERT_EQ(ports.OpenCOM(kPort, 9600, 12), 1);
    }
    void TearDown() override {
        SetDetectionHooks({});
        ports.CloseCOM(kPort);
    }
};

TEST_F(DetectionWiringMeter, ModeCMeterIsSignedOnThroughTheInstalledReadout) {
    const std::string text = "0.0.0(12345678)\r\n1.8.0(001234.5*kWh)\r\n!\r\n";
    CModeCMeterSim meter(device, {"/TLN5EXAMPLE\r\n", ModeCBlock(text)});
    // Without the start flag the probe classifies: the readout still fills the next meter row.
    EXPECT_EQ(RegisterEDLMeter(kPort, 0, 8, 1), 1);
    EXPECT_EQ(GetPortType(kPort), 79);
    EXPECT_TRUE(meter.BlockSent());
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(gTVS.g_EDLMeters[0], 0), 1234.5);
    EXPECT_LE(Passed(), 60000u) << "the pushed read's long wait was not waited out";
}

} // namespace
