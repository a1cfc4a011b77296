// The hardware search of the running program reaches the real device code: every entry the
// probes call is installed, and the installed decoders are the meters' own.
#include <gtest/gtest.h>

#include <string>

#include "app/SubsystemWiring.h"
#include "core/state/MeterInfo.h"
#include "ports/DetectionHooks.h"
#include "sim/PortTestEnv.h"

namespace {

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
        {"TestLoopbackRead", bool(h.TestLoopbackRead)},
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
        {"StartS0Thread", bool(h.StartS0Thread)},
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

} // namespace
