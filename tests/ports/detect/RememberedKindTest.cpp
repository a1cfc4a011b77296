// The kinds the probes remember for a port and take again at the next search: every probe, called
// as the detection calls it, takes a port remembered as any kind it sets, and refuses a port
// remembered as a kind another probe sets and it does not accept.
//
// The ports are silent and the program clock moves only by the pauses the port layer asks for,
// so a probe that takes the port runs its tests quickly and finds nothing; what matters is whether
// it refused the port for its remembered kind ("RegPortType <port> <kind>").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/Clock.h"
#include "core/log/DebugOut.h"
#include "ports/DetectionHooks.h"
#include "ports/DetectionThread.h"
#include "ports/DeviceProbes.h"
#include "ports/IniFile.h"
#include "ports/PortRecords.h"
#include "ports/ProbeKinds.h"
#include "sim/TestSupport.h"

namespace {

constexpr int kKindPort = 7;
constexpr char kKindSerial[] = "FTKIND01";

// Each probe as the detection thread calls it, classifying only where it can.
int CallProbe(EProbe probe) {
    switch (probe) {
    case EProbe::MeterTelegram:
        return FindAndStartEDL(kKindPort, PORT_EDL_TEXT_PUSH, 0, 6, 0);
    case EProbe::MeterSignOn:
        return RegisterEDLMeter(kKindPort, 0, 8, 1);
    case EProbe::Receiver:
        return FindAndStartGPS(kKindPort, 0, 7);
    case EProbe::Modem:
        return FindAndStartGSM(kKindPort, 0, 14);
    case EProbe::CounterCard:
        return FindAndStartMFC(kKindPort, 0, 11, "OKOK");
    case EProbe::FineDust:
        return FindAndStartSDS011(kKindPort, 0, 11);
    case EProbe::X10:
        return FindAndStartX10(kKindPort, 0, 4);
    case EProbe::SerialDevice:
        return StartDescribedSerialDevice(kKindPort) ? 1 : 0;
    case EProbe::OneWireAdapter:
        return FindAndStartTLNAdapter(kKindPort, 0, 13);
    case EProbe::RS485Counter:
        return FindAndStartRS485(kKindPort, 0, 10);
    case EProbe::S0Adapter:
        return FindAndStartS0(kKindPort, 0, 15);
    case EProbe::ModbusDevice:
        return FindAndStartModbusDevice(kKindPort, 0, 9);
    case EProbe::ModbusBus:
        return FindAndStartUniModbus(kKindPort, 0, 9);
    }
    return 0;
}

// Every kind some probe sets.
std::set<int> AllWrittenKinds() {
    std::set<int> kinds;
    for (const SProbeKinds& row : kProbeKinds)
        for (const int kind : row.writes.Kinds())
            kinds.insert(kind);
    return kinds;
}

class RememberedKindTest : public ::testing::Test {
protected:
    tlntest::CTempDir data{"tln-kinds"};
    std::vector<std::string> traces;
    std::mutex traceLock;

    void SetUp() override {
        SetDebugSink([this](const std::string& line) {
            std::lock_guard lock(traceLock);
            traces.push_back(line);
        });
        // The serial device's description, found under the data folder by the port's serial text.
        std::filesystem::create_directories(data.Path() + "/Config");
        std::ofstream(data.Path() + "/Config/" + DeviceIniName(0, kKindSerial, 0xED, false))
            << "[Device]\nAdaptorType=17\nBaud=9600\n";
    }
    void TearDown() override { SetDebugSink(nullptr); }

    // Runs the probe on a silent port whose serial text is remembered as kind (-1: nothing
    // remembered); true when the probe refused the port for that kind.
    bool RefusedFor(EProbe probe, int kind) {
        CPortTestEnv env;
        CManualClock clock{0, 1000000};
        CProgramClockScope clockScope{clock};
        clock.Take(EWaiter::Port, [&](int ms) { clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0))); });
        g_PortTimings.nByteReadCapMs = 2;
        g_PortTimings.nBlockReadCapMs = 200;
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", data.Path().c_str());
        SDetectionHooks hooks;
        // Each probe's own test of the device answers, so the probes that take the port go on
        // as with their device there.
        hooks.GetSMLStatusC = [](int, int) { return 1; };
        hooks.owAcquire = [](int, int) { return 1; };
        hooks.ProbeRS485Counter = [](int) { return 1; };
        hooks.TestRtsCtsLoop = [](int) { return 1; };
        hooks.TestDtrDsrLoop = [](int) { return 1; };
        hooks.DetectRS485Protocol = [](int) { return 1; };
        SetDetectionHooks(hooks);

        CPtyDevice device;
        CIrdaPort ports;
        MapComPortPath(kKindPort, device.SlavePath());
        SetPortUsed(kKindPort, true);
        SetPortField(kKindPort, &SPortInfo::nVendorId, 0x0403);
        SetPortField(kKindPort, &SPortInfo::nProductId, 0x6001);
        SetPortSerial(kKindPort, kKindSerial);
        SetPortType(kKindPort, PORT_PLAIN_SERIAL); // the enumeration's guess, which the Modbus probes want
        if (kind != -1) {
            EXPECT_EQ(RememberPortType(kKindPort, kind), 1);
        }
        EXPECT_EQ(ports.OpenCOM(kKindPort, 9600, 12), 1);
        {
            std::lock_guard lock(traceLock);
            traces.clear();
        }
        CallProbe(probe);
        SetDetectionHooks({});
        for (int port = 1; port <= 8; ++port)
            ports.CloseCOM(port);
        char refusal[32];
        std::snprintf(refusal, sizeof refusal, "RegPortType %d %d\n", kKindPort, kind);
        std::lock_guard lock(traceLock);
        return std::find(traces.begin(), traces.end(), refusal) != traces.end();
    }
};

TEST_F(RememberedKindTest, EveryProbeTakesTheKindsItSetsAtTheNextSearch) {
    for (const SProbeKinds& row : kProbeKinds) {
        std::vector<int> accepted(row.writes.Kinds().begin(), row.writes.Kinds().end());
        accepted.insert(accepted.end(), row.alsoAccepts.Kinds().begin(), row.alsoAccepts.Kinds().end());
        accepted.push_back(-1);
        for (const int kind : accepted)
            EXPECT_FALSE(RefusedFor(row.probe, kind)) << row.name << " refused a port remembered as " << kind;
    }
}

TEST_F(RememberedKindTest, EveryProbeLeavesAPortOfAnotherDeviceAlone) {
    for (const SProbeKinds& row : kProbeKinds)
        for (const int kind : AllWrittenKinds())
            if (!ProbeAccepts(row.probe, kind)) {
                EXPECT_TRUE(RefusedFor(row.probe, kind)) << row.name << " took a port remembered as " << kind;
            }
}

} // namespace
