// The device probes on scripted devices: registration, refusals, and slot taking when several
// detection threads find devices at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "ports/DetectionHooks.h"
#include "ports/DeviceProbes.h"
#include "ports/IniFile.h"
#include "ports/MeterProbeRows.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"
#include "sim/TestSupport.h"

namespace {

constexpr int kProbePort = 9;

// Counts the driver starts the probes asked for, by entry.
struct SStarts {
    std::atomic<int> gps{0}, sds{0}, mfc{0}, tln{0}, rs485{0}, gsmOpen{0}, gsmInit{0};
    std::vector<int> tlnSlots;
    std::mutex lock;
};

class ProbeTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    CPtyDevice device;
    CIrdaPort ports;
    SStarts starts;
    std::vector<std::string> traces;
    std::mutex traceLock;

    void SetUp() override {
        SetDebugSink([this](const std::string& line) {
            std::lock_guard lock(traceLock);
            traces.push_back(line);
        });
        SDetectionHooks hooks;
        hooks.StartGPSThread = [this](int) { return ++starts.gps, 1; };
        hooks.StartSDS011Thread = [this](int) { return ++starts.sds, 1; };
        hooks.StartMFCThread = [this](int) { return ++starts.mfc, 1; };
        hooks.StartRS485Thread = [this](int) { return ++starts.rs485, 1; };
        hooks.StartTLNThread = [this](int slot) {
            std::lock_guard lock(starts.lock);
            starts.tlnSlots.push_back(slot);
            return ++starts.tln, 1;
        };
        hooks.owAcquire = [](int, int) { return 1; };
        hooks.ProbeRS485Counter = [](int) { return 1; };
        SetDetectionHooks(hooks);
        Open(kProbePort, device);
    }
    void TearDown() override {
        SetDebugSink(nullptr);
        SetDetectionHooks({});
        for (int port = 1; port <= 32; ++port)
            ports.CloseCOM(port);
        FreeAdapterNodes();
    }
    void Open(int port, CPtyDevice& dev) {
        ASSERT_TRUE(dev.IsOpen());
        MapComPortPath(port, dev.SlavePath());
        SetPortUsed(port, true);
        ASSERT_EQ(ports.OpenCOM(port, 9600, 12), 1);
    }
    void MakeFtdi(int port, const char* serial, int product = 0x6001) {
        SetPortField(port, &SPortInfo::nVendorId, 0x0403);
        SetPortField(port, &SPortInfo::nProductId, product);
        SetPortSerial(port, serial);
    }
    bool Traced(const std::string& text) {
        std::lock_guard lock(traceLock);
        for (const auto& t : traces)
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(ProbeTest, ReceiverIsRegisteredInTheNextSlot) {
    gTVS.nGpsDevices = 1;
    gTVS.aGpsInfo[0].bThreadStarted = 1; // the receiver found before runs
    // The sentences the port showed go with the receiver: the device tree builds its rows by them.
    EXPECT_EQ(FindAndStartGPS(kProbePort, 1, 7, GPS_KIND_GGA | GPS_KIND_RMC), 1);
    EXPECT_EQ(gTVS.nGpsDevices, 2);
    EXPECT_EQ(gTVS.aGpsInfo[1].nPort, kProbePort);
    EXPECT_EQ(gTVS.aGpsInfo[1].dwSentenceKinds, GPS_KIND_GGA | GPS_KIND_RMC);
    EXPECT_EQ(GetPortType(kProbePort), PORT_GPS);
    EXPECT_EQ(GetPortField(kProbePort, &SPortInfo::nProbeStep), 7);
    EXPECT_EQ(gTVS.nLastGpsPort.load(), kProbePort);
    EXPECT_EQ(starts.gps.load(), 1);
    EXPECT_EQ(ports.IsPortOpen(kProbePort), 1) << "the driver takes over the open port";
}

TEST_F(ProbeTest, ClassifyingOnlyClosesThePort) {
    EXPECT_EQ(FindAndStartGPS(kProbePort, 0, 7), 1);
    EXPECT_EQ(GetPortType(kProbePort), PORT_GPS);
    EXPECT_EQ(gTVS.nGpsDevices, 0);
    EXPECT_EQ(starts.gps.load(), 0);
    EXPECT_EQ(ports.IsPortOpen(kProbePort), 0);
}

TEST_F(ProbeTest, RefusesPortsItMayNotTake) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        int result;
    } cases[] = {
        {"remembered as another kind",
         [] {
             SetPortSerial(kProbePort, "FTREMEMBER");
             SetPortType(kProbePort, 0);
             RememberPortType(kProbePort, PORT_GSM);
         },
         0},
        {"outside the ports in use", [] { SetPortUsed(kProbePort, false); }, 0},
        {"full table", [] { gTVS.nGpsDevices = 4; }, 0},
        {"program stopping", [] { gTVS.bStop = 1; }, 0},
        {"served by a driver", [] { SetPortFlags(kProbePort, PORTFLAG_SERVED); }, 1},
    };
    for (const auto& c : cases) {
        c.arrange();
        const int before = gTVS.nGpsDevices;
        EXPECT_EQ(FindAndStartGPS(kProbePort, 1, 7), c.result) << c.name;
        EXPECT_EQ(starts.gps.load(), 0) << c.name;
        EXPECT_EQ(gTVS.nGpsDevices, before) << c.name;
        EXPECT_NE(GetPortType(kProbePort), PORT_GPS) << c.name;
        // Undo for the next case.
        gTVS.bStop = 0;
        gTVS.nGpsDevices = 0;
        SetPortUsed(kProbePort, true);
        ClearPortFlags(kProbePort, PORTFLAG_SERVED);
        SetPortSerial(kProbePort, "");
    }
    EXPECT_TRUE(Traced("RegPortType 9 20"));
}

TEST_F(ProbeTest, X10IsNeverRecognisedHere) {
    EXPECT_EQ(FindAndStartX10(kProbePort, 1, 4), 0);
    EXPECT_EQ(GetPortField(kProbePort, &SPortInfo::nProbeStep), 4);
}

TEST_F(ProbeTest, TwoThreadsNeverShareAFineDustSlot) {
    CPtyDevice second;
    Open(kProbePort + 1, second);
    gTVS.nAirSensors = 7; // one slot left: seven sensors run
    for (int i = 0; i < 7; ++i) {
        gTVS.g_SDS011Sensors[i].nPort = 20 + i;
        gTVS.g_SDS011Sensors[i].bThreadStarted = 1;
    }
    std::latch go(2);
    std::atomic<int> registered{0};
    auto probe = [&](int port) {
        go.arrive_and_wait();
        registered += FindAndStartSDS011(port, 1, 11);
    };
    { std::jthread a(probe, kProbePort), b(probe, kProbePort + 1); }
    EXPECT_EQ(registered.load(), 1);
    EXPECT_EQ(gTVS.nAirSensors, 8);
    EXPECT_EQ(starts.sds.load(), 1);
    EXPECT_TRUE(gTVS.g_SDS011Sensors[7].nPort == kProbePort || gTVS.g_SDS011Sensors[7].nPort == kProbePort + 1);
}

// Two meters read at the same time: each registered meter holds what was read from its own port,
// whichever registers first.
TEST_F(ProbeTest, TwoMetersReadAtOnceKeepTheirOwnReadings) {
    CPtyDevice second;
    Open(kProbePort + 1, second);
    MakeFtdi(kProbePort, "FTMETER1");
    MakeFtdi(kProbePort + 1, "FTMETER2");
    std::latch bothRead(2);
    SDetectionHooks hooks = DetectionHooks();
    hooks.StartEDLMeterThread = [](int) { return 1; };
    hooks.GetSMLStatusC = [&](int port, int row) {
        gTVS.g_EDLMeters[row].nMaxValues = port; // the meter's reading
        bothRead.arrive_and_wait();
        return 1;
    };
    SetDetectionHooks(hooks);
    { std::jthread a(RegisterEDLMeter, kProbePort, 1, 8, 1), b(RegisterEDLMeter, kProbePort + 1, 1, 8, 1); }
    ASSERT_EQ(gTVS.nMeters, 2);
    for (int slot = 0; slot < 2; ++slot)
        EXPECT_EQ(gTVS.g_EDLMeters[slot].nMaxValues, gTVS.g_EDLMeters[slot].nPort) << slot;
}

// A meter registered after the thread of a meter before another one ended: the count of running
// meters names the record of the one that runs, which keeps its port and readings; the new meter
// takes a record never had and its thread starts on it.
TEST_F(ProbeTest, AMeterFoundLaterNeverTakesTheRecordOfOneThatRuns) {
    MakeFtdi(kProbePort, "FTMETER1");
    std::vector<int> started;
    SDetectionHooks hooks = DetectionHooks();
    hooks.StartEDLMeterThread = [&](int slot) { return started.push_back(slot), 1; };
    hooks.GetSMLStatusC = [](int port, int row) {
        gTVS.g_EDLMeters[row].nMaxValues = port; // the meter's reading
        return 1;
    };
    SetDetectionHooks(hooks);
    const struct { int port, state, reading; } records[] = {{20, EDL_RECORD_ENDED, 20}, {21, EDL_RECORD_RUNNING, 21}};
    for (int r = 0; r < 2; ++r) {
        gTVS.g_EDLMeters[r].nPort = records[r].port;
        gTVS.g_EDLMeters[r].nRecordState = records[r].state;
        gTVS.g_EDLMeters[r].nMaxValues = records[r].reading;
    }
    gTVS.nMeters = 1;
    ASSERT_EQ(RegisterEDLMeter(kProbePort, 1, 8, 1), 1);
    EXPECT_EQ(gTVS.nMeters, 2);
    EXPECT_EQ(started, std::vector<int>{2});
    EXPECT_EQ(gTVS.g_EDLMeters[2].nPort, kProbePort);
    EXPECT_EQ(gTVS.g_EDLMeters[2].nMaxValues, kProbePort);
    EXPECT_EQ(gTVS.g_EDLMeters[2].nRecordState, EDL_RECORD_RUNNING);
    EXPECT_EQ(gTVS.g_EDLMeters[1].nPort, 21) << "the running meter's record";
    EXPECT_EQ(gTVS.g_EDLMeters[1].nMaxValues, 21);
}

TEST_F(ProbeTest, FineDustSensorTakesThePortSerial) {
    SetPortSerial(kProbePort, "FTDUST01");
    EXPECT_EQ(FindAndStartSDS011(kProbePort, 1, 11), 1);
    EXPECT_STREQ(gTVS.g_SDS011Sensors[0].szSerial, "FTDUST01");
    EXPECT_EQ(GetRegPortType(kProbePort, -202, PORT_SDS011), PORT_SDS011);
    EXPECT_EQ(gTVS.dwCategories & 0x80u, 0x80u);
}

TEST_F(ProbeTest, CounterCardSlotIsTakenOnce) {
    std::atomic<int> typeQueries{0};
    SDetectionHooks hooks = DetectionHooks();
    hooks.DetectMFCCardType = [&](int) { return ++typeQueries, -1; };
    SetDetectionHooks(hooks);
    CPtyDevice second;
    Open(kProbePort + 1, second);
    std::latch go(2);
    std::atomic<int> registered{0};
    auto probe = [&](int port) {
        go.arrive_and_wait();
        registered += FindAndStartMFC(port, 1, 11, "OKOK");
    };
    { std::jthread a(probe, kProbePort), b(probe, kProbePort + 1); }
    EXPECT_EQ(registered.load(), 1);
    EXPECT_EQ(gTVS.nMfcCards, 1);
    EXPECT_EQ(starts.mfc.load(), 1);
    EXPECT_EQ(gTVS.g_MFCCards[0].nCardType, 2) << "type detection failed: type 2";
    EXPECT_EQ(typeQueries.load(), 2) << "asked once more after a failure";
}

TEST_F(ProbeTest, SerialOneWireAdaptersUpToTheEighth) {
    std::vector<std::unique_ptr<CPtyDevice>> devices;
    for (int i = 0; i < 9; ++i) {
        const int port = 11 + i;
        devices.push_back(std::make_unique<CPtyDevice>());
        Open(port, *devices.back());
        MakeFtdi(port, ("FTOW" + std::to_string(100 + i)).c_str());
        EXPECT_EQ(FindAndStartTLNAdapter(port, 1, 13), i < 8 ? 1 : 0) << port;
    }
    EXPECT_EQ(gTVS.nTLNAdapters, 8);
    EXPECT_EQ(gTVS.nTLNAdaptersStarted.load(), 8);
    EXPECT_EQ(starts.tlnSlots, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(gTVS.g_TLNAdapters[7].nPort, 18);
    EXPECT_EQ(gTVS.g_TLNAdapters[7].nIndex, 7);
    EXPECT_NE(gTVS.g_TLNAdapters[7].pNodes, nullptr);
    EXPECT_NE(gTVS.g_TLNAdapters[7].pNodes2, nullptr);
    EXPECT_EQ(GetPortType(18), PORT_DS9097U_9);
    EXPECT_EQ(GetRegPortType(18, -202, PORT_DS9097U_9), PORT_DS9097U_9);
    EXPECT_EQ(gTVS.g_DS2480State[18].nSlew, 10);
    EXPECT_TRUE(HasFact(0x20));
}

TEST_F(ProbeTest, OneWireAdapterNeedsAnFtdiConverter) {
    const struct {
        int vendor;
        int product;
        const char* serial;
        int result;
    } cases[] = {
        {0x0403, 0x6001, "FT123", 1}, {0x0403, 0x6015, "FT124", 1}, {0x10C4, 0x6001, "FT125", 0},
        {0x0403, 0x6011, "FT126", 0}, {0x0403, 0x6001, "FT12", 0},
    };
    for (const auto& c : cases) {
        SetPortType(kProbePort, 0);
        SetPortField(kProbePort, &SPortInfo::nVendorId, c.vendor);
        SetPortField(kProbePort, &SPortInfo::nProductId, c.product);
        SetPortSerial(kProbePort, c.serial);
        EXPECT_EQ(FindAndStartTLNAdapter(kProbePort, 0, 13), c.result) << c.serial;
    }
    EXPECT_EQ(starts.tln.load(), 0) << "without start nothing is started";
}

TEST_F(ProbeTest, RS485CounterRecordsStepFour) {
    MakeFtdi(kProbePort, "FTRS4851");
    EXPECT_EQ(FindAndStartRS485(kProbePort, 1, 10), 1);
    EXPECT_EQ(GetPortField(kProbePort, &SPortInfo::nProbeStep), 4);
    EXPECT_EQ(gTVS.nRS485Adapters, 1);
    EXPECT_EQ(gTVS.g_RS485Counters[0].nBaud, 1200);
    EXPECT_STREQ(gTVS.g_RS485Counters[0].szId, "FTRS4851");
    EXPECT_EQ(starts.rs485.load(), 1);
}

TEST_F(ProbeTest, S0AdapterByItsLoops) {
    const struct {
        const char* name;
        int rts, dtr, loopbackRead;
        int result;
    } cases[] = {
        {"both loops", 1, 1, 0, 1},
        {"only RTS-CTS", 1, -2, 0, 1},
        {"only DTR-DSR, loopback read", -1, 2, 1, 1},
        {"none", -1, -3, 1, 0},
    };
    ports.CloseCOM(kProbePort);
    for (const auto& c : cases) {
        CPortTestEnv fresh;
        CPtyDevice dev;
        Open(kProbePort + 1, dev);
        MakeFtdi(kProbePort + 1, "FTS0ADAP", 0x6011);
        SetPortField(kProbePort + 1, &SPortInfo::nFtdiChannel, 2);
        SDetectionHooks hooks;
        hooks.TestRtsCtsLoop = [&](int) { return c.rts; };
        hooks.TestDtrDsrLoop = [&](int) { return c.dtr; };
        hooks.TestLoopbackRead = [&](int) { return c.loopbackRead; };
        SetDetectionHooks(hooks);
        EXPECT_EQ(FindAndStartS0(kProbePort + 1, 1, 15), c.result) << c.name;
        EXPECT_EQ(gTVS.nS0Adapters, c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(GetPortType(kProbePort + 1), PORT_S0) << c.name;
            EXPECT_EQ(gTVS.g_S0Adapters[0].anProbe[S0_PROBE_CHANNEL], 2) << c.name;
            EXPECT_STREQ(gTVS.g_S0Adapters[0].szId, "FTS0ADAP") << c.name;
            EXPECT_TRUE(GetPortFlags(kProbePort + 1) & PORTFLAG_KIND_STORED) << c.name;
            // Its thread starts when the search ends: until then the port waits for it.
            EXPECT_TRUE(IsPortServed(kProbePort + 1)) << c.name;
            HandOverAwaitedKeep(kProbePort + 1); // as the thread's start does
        }
        EXPECT_FALSE(IsPortServed(kProbePort + 1)) << c.name;
        ports.CloseCOM(kProbePort + 1);
    }
}

// A scripted modem with echo on: answers atz and at+cgmi=?, and at+cgmr with revision or ERROR.
void ScriptModem(CPtyDevice& dev, const std::string& revision) {
    dev.Script().OnRequest("atz\r", "atz\r\r\nOK\r\n");
    dev.Script().OnRequest("at+cgmi=?\r", "at+cgmi=?\r\r\nOK\r\n");
    dev.Script().OnRequest("at+cgmr\r", "at+cgmr\r\r\n" + revision);
}

TEST_F(ProbeTest, ModemAnsweringErrorIsNotRegistered) {
    ScriptModem(device, "ERROR\r\n");
    EXPECT_EQ(FindAndStartGSM(kProbePort, 1, 14), 1);
    EXPECT_EQ(GetPortType(kProbePort), PORT_MODEM);
    EXPECT_EQ(gTVS.nGsmDevices, 0);
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 1);
}

TEST_F(ProbeTest, GsmModemIsRegisteredAndAFailedOpenTakenBack) {
    ports.CloseCOM(kProbePort);
    for (const bool opens : {false, true}) {
        CPortTestEnv fresh;
        CPtyDevice dev;
        Open(kProbePort, dev);
        ScriptModem(dev, "REV 1.0\r\nOK\r\n");
        SDetectionHooks hooks;
        hooks.GSM_Open = [&](int, int) {
            ++starts.gsmOpen;
            if (!opens)
                GsmSet(gTVS.GSM_Info.nPort, 0);
            return opens ? 1 : 0;
        };
        hooks.GSM_Initialise = [&] { return ++starts.gsmInit, 1; };
        SetDetectionHooks(hooks);
        EXPECT_EQ(FindAndStartGSM(kProbePort, 1, 14), opens ? 1 : 0) << opens;
        EXPECT_EQ(gTVS.nGsmDevices, opens ? 1 : 0) << "a modem that could not be opened is not counted";
        EXPECT_EQ(GetPortType(kProbePort), PORT_GSM);
        EXPECT_EQ(HasFact(0x8), opens);
        EXPECT_EQ(gTVS.g_ViewState[0].dwCollapsed1 & 0x10u, opens ? 0u : 0x10u);
        EXPECT_TRUE(dev.Script().Received().find("at+cgmr\r") != std::string::npos);
    }
    EXPECT_EQ(starts.gsmOpen.load(), 2);
    EXPECT_EQ(starts.gsmInit.load(), 1);
}

TEST(ModbusRegister, RowSevenIsReadAsAnOffset) {
    const struct {
        int given, read;
    } cases[] = {{40001, 1}, {40000, 0}, {30010, 10}, {29999, 19999}, {10005, 5}, {9999, 9999}, {-1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(ReduceModbusRegister(c.given), c.read) << c.given;
}

class ModbusProbeTest : public ProbeTest {
protected:
    tlntest::CTempDir temp{"tln-modbus"};
    std::filesystem::path folder{temp.Path()};
    void SetUp() override {
        ProbeTest::SetUp();
        ASSERT_FALSE(temp.Path().empty());
        std::filesystem::create_directories(folder / "Config");
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", folder.c_str());
        MakeFtdi(kProbePort, "FTMB1234");
        SetPortType(kProbePort, PORT_PLAIN_SERIAL);
    }
    void WriteDescription() {
        std::ofstream(folder / "Config" / DeviceIniName(0, "FTMB1234", 0xEF, true))
            << "[001_Device]\nAdaptorType=19\nBaud=9600\nAddress=3\nDefaulRegisterType=0\nDeviceName=Pump\n"
               "[001_Row7]\nRegisterDez=40001\n";
    }
};

TEST_F(ModbusProbeTest, DescribedDeviceWithoutAMasterIsNotRegistered) {
    WriteDescription();
    for (const bool masterMade : {false, true}) {
        std::vector<int> registers;
        SDetectionHooks hooks = DetectionHooks();
        hooks.ReadModbusDeviceValue = [&](int, int baud, int address, int reg, int, double& value) {
            EXPECT_EQ(baud, 9600);
            EXPECT_EQ(address, 3);
            registers.push_back(reg);
            value = 230.5;
            return masterMade ? 0 : 7; // the library's error code
        };
        SetDetectionHooks(hooks);
        SetPortType(kProbePort, PORT_PLAIN_SERIAL);
        EXPECT_EQ(FindAndStartUniModbus(kProbePort, 1, 9), 0) << "the detection goes on";
        EXPECT_EQ(registers, std::vector<int>{1});
        EXPECT_EQ(gTVS.nModbusIniDevices, masterMade ? 1 : 0) << masterMade;
        EXPECT_EQ(gTVS.aModbusIniDevices[0].nPort, masterMade ? kProbePort : 0) << masterMade;
        EXPECT_EQ(ports.IsPortOpen(kProbePort), 1) << "reopened for the next probes";
    }
    EXPECT_EQ(gTVS.aModbusIniDevices[0].dValue, 230.5);
    EXPECT_EQ(gTVS.aModbusIniDevices[0].nRegister, 1);
    EXPECT_STREQ(gTVS.aModbusIniDevices[0].szDeviceName, "Pump");
    EXPECT_EQ(GetRegPortType(kProbePort, -202, PORT_MODBUS_INI), PORT_MODBUS_INI);
}

TEST_F(ModbusProbeTest, BusesWithOwnFramesAndThroughTheLibrary) {
    std::vector<int> ownStarts, libStarts, searchBauds;
    SDetectionHooks hooks = DetectionHooks();
    hooks.StartModbusThread = [&](int bus) { return ownStarts.push_back(bus), 1; };
    hooks.StartModbusLibAdapterThread = [&](int bus) { return libStarts.push_back(bus), 1; };
    hooks.DetectRS485Protocol = [](int) { return 2; };
    SetDetectionHooks(hooks);
    EXPECT_EQ(FindAndStartUniModbus(kProbePort, 1, 9), 1);
    EXPECT_EQ(gTVS.nModbusBuses, 1);
    EXPECT_EQ(gTVS.nModbusMeters, 1);
    EXPECT_EQ(gTVS.g_ModbusBuses[0].nKind, 2);
    EXPECT_EQ(gTVS.g_ModbusBuses[0].nBaud, 1200) << "the speed the protocol test found it at";
    EXPECT_EQ(GetPortType(kProbePort), PORT_MODBUS_OWN);
    EXPECT_EQ(ownStarts, std::vector<int>{0});

    CPtyDevice second;
    Open(kProbePort + 1, second);
    MakeFtdi(kProbePort + 1, "FTMB5678");
    SetPortType(kProbePort + 1, PORT_PLAIN_SERIAL);
    hooks.DetectRS485Protocol = [](int) { return 0; };
    hooks.SearchModbusMeters = [&](int, int baud, int bus, int firstMeter, int& found, int&) {
        EXPECT_EQ(bus, 1);
        EXPECT_EQ(firstMeter, 1);
        searchBauds.push_back(baud);
        found = baud == 2400 ? 3 : 0;
        for (int m = firstMeter; m < firstMeter + found; ++m)
            gTVS.g_ModbusMeters[m].nModel = 5; // the search enters each meter's own model
        return baud == 2400 ? 5 : 0;
    };
    SetDetectionHooks(hooks);
    EXPECT_EQ(FindAndStartUniModbus(kProbePort + 1, 1, 9), 1);
    EXPECT_EQ(searchBauds, (std::vector<int>{9600, 2400}));
    EXPECT_EQ(gTVS.nModbusBuses, 2);
    EXPECT_EQ(gTVS.nModbusMeters, 4);
    EXPECT_EQ(gTVS.g_ModbusBuses[1].nFirstMeter, 1);
    EXPECT_EQ(gTVS.g_ModbusBuses[1].nMeters, 3);
    EXPECT_EQ(gTVS.g_ModbusBuses[1].nBaud, 2400);
    EXPECT_EQ(gTVS.g_ModbusMeters[3].nModel, 5);
    // Three meters on one converter: the ids of "MB5678", "MB5687" and "MB5768" (the serial text
    // from its third character, permuted) read in base 36 and written in base 35.
    const auto id = [](int meter) {
        const char* field = gTVS.g_ModbusMeters[meter].szMeterId;
        return std::string(field, strnlen(field, sizeof gTVS.g_ModbusMeters[meter].szMeterId));
    };
    EXPECT_EQ(id(1), "pnwweo");
    EXPECT_EQ(id(2), "pnwwfo");
    EXPECT_EQ(id(3), "pnwxfo");
    EXPECT_EQ(id(0), "") << "a bus with frames of its own keeps no id";
    EXPECT_EQ(GetPortType(kProbePort + 1), PORT_MODBUS_LIB);
    EXPECT_EQ(libStarts, std::vector<int>{1});
}

TEST_F(ModbusProbeTest, ClassifyingABusGivesTheKindItsStartWouldGive) {
    // What the protocol test found (1 a DL/T 645 meter, 2 a Modbus meter, both read in frames of
    // the program's own), or the model code a library search found (5): classified without a
    // start, the port gets the kind the start registers the bus as.
    const struct {
        int protocol;
        int model; // of the library search, when the protocol test found nothing
        int kind;
    } cases[] = {{1, 0, PORT_MODBUS_OWN}, {2, 0, PORT_MODBUS_OWN}, {0, 5, PORT_MODBUS_LIB}};
    int started = 0;
    for (const auto& c : cases) {
        SDetectionHooks hooks = DetectionHooks();
        hooks.DetectRS485Protocol = [&](int) { return c.protocol; };
        hooks.SearchModbusMeters = [&](int, int, int, int, int& found, int&) { return found = 1, c.model; };
        hooks.StartModbusThread = [&](int) { return ++started, 1; };
        hooks.StartModbusLibAdapterThread = [&](int) { return ++started, 1; };
        SetDetectionHooks(hooks);
        int kinds[2] = {};
        for (const int start : {0, 1}) {
            if (!ports.IsPortOpen(kProbePort)) {
                ASSERT_EQ(ports.OpenCOM(kProbePort, 9600, 12), 1);
            }
            SetPortType(kProbePort, PORT_PLAIN_SERIAL);
            EXPECT_EQ(FindAndStartUniModbus(kProbePort, start, 9), 1) << c.protocol << " start " << start;
            kinds[start] = GetPortType(kProbePort);
        }
        EXPECT_EQ(kinds[0], c.kind) << c.protocol << " classified";
        EXPECT_EQ(kinds[1], c.kind) << c.protocol << " started";
    }
    EXPECT_EQ(started, 3) << "only the starts start a bus";
    EXPECT_EQ(gTVS.nModbusBuses, 3);
}

} // namespace

// A sensor found after another one's port left use takes a record without a running thread: the
// one it had itself earlier in the run (the ID of its rows goes on), else one never taken, else
// that of a sensor that ended (its rows take none of the newcomer's readings until the tree
// shows it). A record whose thread runs keeps its sensor, readings and ID.
TEST_F(ProbeTest, AFineDustSensorFoundLaterTakesAFreeRecord) {
    constexpr int kRunning = 1, kEnded = 0;
    struct SRecord {
        int port;
        const char* serial;
        int thread;
    };
    struct SCase {
        const char* name;
        std::vector<SRecord> records; // the records before, each with the ID "ID<place>"
        int slot;                     // the record the new sensor takes
        const char* id;               // and its ID after
    };
    const SCase cases[] = {
        {"the record before a running one ended", {{20, "", kEnded}, {21, "", kRunning}}, 2, ""},
        {"its own record of earlier", {{kProbePort, "FTDUST01", kEnded}, {21, "", kRunning}}, 0, "ID0"},
        {"the same port with another converter", {{kProbePort, "FTOTHER9", kEnded}, {21, "", kRunning}}, 2, ""},
        {"every record taken once",
         {{20, "", kEnded},
          {21, "", kRunning},
          {22, "", kRunning},
          {23, "", kRunning},
          {24, "", kRunning},
          {25, "", kRunning},
          {26, "", kRunning},
          {27, "", kRunning}},
         0,
         "-ID0"},
    };
    SetPortSerial(kProbePort, "FTDUST01");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (SSDS011Sensor& s : gTVS.g_SDS011Sensors)
            s = SSDS011Sensor{};
        gTVS.nAirSensors = 0;
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            SSDS011Sensor& s = gTVS.g_SDS011Sensors[i];
            s.nPort = c.records[i].port;
            std::snprintf(s.szSerial, sizeof s.szSerial, "%s", c.records[i].serial);
            std::snprintf(s.szId, sizeof s.szId, "%s", ("ID" + std::to_string(i)).c_str());
            s.bThreadStarted = c.records[i].thread;
            s.wPM10 = static_cast<std::uint16_t>(100 + i);
            s.dwFrames = 5;
            gTVS.nAirSensors += c.records[i].thread;
        }
        const int running = gTVS.nAirSensors;
        const int startsBefore = starts.sds.load();
        ASSERT_EQ(FindAndStartSDS011(kProbePort, 1, 11), 1);
        EXPECT_EQ(starts.sds.load(), startsBefore + 1);
        EXPECT_EQ(gTVS.nAirSensors, running + 1);
        const SSDS011Sensor& taken = gTVS.g_SDS011Sensors[c.slot];
        EXPECT_EQ(taken.nPort, kProbePort);
        EXPECT_STREQ(taken.szSerial, "FTDUST01");
        EXPECT_STREQ(taken.szId, c.id);
        EXPECT_EQ(taken.dwFrames, 0u) << "the readings of the sensor before are not the new one's";
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            if (static_cast<int>(i) == c.slot || c.records[i].thread != kRunning)
                continue;
            const SSDS011Sensor& s = gTVS.g_SDS011Sensors[i];
            EXPECT_EQ(s.nPort, c.records[i].port) << "running record " << i;
            EXPECT_EQ(s.wPM10, 100 + i) << "running record " << i;
            EXPECT_EQ(s.dwFrames, 5u) << "running record " << i;
            EXPECT_EQ(std::string(s.szId), "ID" + std::to_string(i)) << "running record " << i;
        }
    }
}

// An S0 adapter registered once no search holds the starts back (a detection thread that
// outlived the start-up search's time-out) gets its thread at once, and the tree, built without
// it, is asked for its rows. When the stop came during its loop tests, the stop may have joined
// the adapter threads already: no thread is started then.
TEST_F(ProbeTest, AnS0AdapterFoundAfterTheSearchGetsItsThreadAndRowsButNoneAfterTheStop) {
    const struct {
        const char* name;
        bool stopDuringLoops;
        int threads;
        bool rowsAsked;
    } cases[] = {{"found while the program runs", false, 1, true}, {"stop during the loop tests", true, 0, false}};
    ports.CloseCOM(kProbePort);
    ReleaseS0Starts(); // the start-up search has ended
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv fresh;
        gTVS.nGridInits = 1; // the tree was built
        CPtyDevice dev;
        Open(kProbePort + 1, dev);
        MakeFtdi(kProbePort + 1, "FTS0LATE");
        std::atomic<int> threads{0};
        SDetectionHooks hooks;
        hooks.TestRtsCtsLoop = [&](int) {
            if (c.stopDuringLoops)
                gTVS.bStop = 1;
            return 1;
        };
        hooks.TestDtrDsrLoop = [](int) { return 1; };
        hooks.StartS0Thread = [&](int) { return ++threads, 1; };
        SetDetectionHooks(hooks);
        {
            const CSearchPortKeep keep(kProbePort + 1);
            EXPECT_EQ(FindAndStartS0(kProbePort + 1, 1, 15), 1);
        }
        EXPECT_EQ(threads.load(), c.threads);
        EXPECT_EQ(gTVS.dwReInitRequest.load() != 0, c.rowsAsked) << "rebuild request " << gTVS.dwReInitRequest.load();
        gTVS.bStop = 0;
        ports.CloseCOM(kProbePort + 1);
    }
    HoldS0Starts();
}

// Every meter record was had in this run, and the meter of record 5 (on another port) ended: a
// meter found now may take that record, but the live tree still shows the ended meter's rows on
// it (named and stored by that meter) until its next build. The new meter is not registered as
// a running meter of those rows, so its readings do not go into the other meter's files; this
// holds too when the sign-on probe read the meter into that record first (its reservation
// clears the record).
TEST_F(ProbeTest, AMeterTakingTheRecordOfAnEndedMeterDoesNotFeedItsRows) {
    const struct {
        const char* name;
        bool signOn; // found by the sign-on probe, which reads into a reserved record
    } cases[] = {{"found by its telegrams", false}, {"found by the sign-on probe", true}};
    MakeFtdi(kProbePort, "FTMETER2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> started;
        SDetectionHooks hooks = DetectionHooks();
        hooks.StartEDLMeterThread = [&](int slot) { return started.push_back(slot), 1; };
        hooks.GetSMLStatusC = [](int, int) { return 1; };
        SetDetectionHooks(hooks);
        constexpr int kEndedRecord = 5;
        for (int r = 0; r < 64; ++r) {
            gTVS.g_EDLMeters[r].nPort = 100 + r;
            gTVS.g_EDLMeters[r].nRecordState = r == kEndedRecord ? EDL_RECORD_ENDED : EDL_RECORD_RUNNING;
        }
        gTVS.nMeters = 63;
        gTVS.nGridInits = 1;
        gTVS.dwReInitRequest = 0;
        ASSERT_EQ(c.signOn ? RegisterEDLMeter(kProbePort, 1, 8, 1)
                           : FindAndStartEDL(kProbePort, PORT_EDL_SML_PUSH, 1, 6, 0),
                  1);
        ASSERT_EQ(started, std::vector<int>{kEndedRecord});
        EXPECT_EQ(gTVS.g_EDLMeters[kEndedRecord].nPort, kProbePort);
        EXPECT_NE(gTVS.g_EDLMeters[kEndedRecord].nRecordState, EDL_RECORD_RUNNING)
            << "registered as the running meter of the rows the tree shows of the meter that ended";
        EXPECT_NE(gTVS.dwReInitRequest.load(), 0u) << "the tree is not asked for the new meter's rows";
        BeginMeterRecordsBuild(); // the next build names the record's rows by the new meter
        EXPECT_EQ(gTVS.g_EDLMeters[kEndedRecord].nRecordState, EDL_RECORD_RUNNING);
    }
}
