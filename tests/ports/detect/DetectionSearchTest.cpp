// The hardware search on scripted devices: one detection thread per pseudo-terminal, from the test
// counter to the registered device. Each device of the table is searched alone, then all of them
// at once by one thread each.
//
// A read waits until its device has answered what it was sent, then takes what is queued without
// blocking; the pauses are not slept. Every thread has a clock of its own that only its pauses
// move, and the devices that send by themselves: one chunk per period, fed when their reader finds
// nothing waiting. So the waits end by their time limits after as much data as a real line
// carries in that time, however fast or slow the other threads run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "SearchSupport.h"
#include "SimDS2480B.h"
#include "SimOwBus.h"
#include "core/foundation/Clock.h"
#include "core/state/AdapterInfo.h"
#include "core/state/GsmInfo.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"
#include "ports/DetectionHooks.h"
#include "ports/DetectionThread.h"
#include "ports/PortRecords.h"
#include "ports/SerialBackend.h"
#include "sim/HexFixture.h"

namespace {

constexpr char kNmea[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
                         "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
// A pushed meter text of more than 150 characters.
constexpr char kPushedText[] = "/XYZ5MT681\r\n\r\n1.8.0(001234.5*kWh)\r\n1.8.1(000834.5*kWh)\r\n"
                               "1.8.2(000400.0*kWh)\r\n2.8.0(000000.0*kWh)\r\n16.7.0(000512*W)\r\n"
                               "C.1.0(12345678)\r\n0.0.0(1ESY1160123456)\r\n!\r\n";

struct SIdentity {
    int vendor = 0, product = 0;
    const char* serial = "";
};
constexpr SIdentity kNoIdentity{};

// One scripted device: how it is made, what identity its converter shows, and what the search
// must make of it.
struct SDeviceCase {
    const char* name;
    SIdentity identity;
    // Scripts the device; may return an object that must live while the device runs.
    std::function<std::shared_ptr<void>(CPtyDevice&)> make;
    int kind;
    std::int32_t SGlobalState::*counter;
    const char* start; // the driver start the registration asks for
};

std::shared_ptr<void> Streams(CPtyDevice& device, std::string chunk) {
    return std::make_shared<CStreamer>(device, std::move(chunk));
}

const std::vector<SDeviceCase>& DeviceCases() {
    static const std::vector<SDeviceCase> cases = {
        {"NMEA receiver", kNoIdentity, [](CPtyDevice& d) { return Streams(d, kNmea); }, PORT_GPS,
         &SGlobalState::nGpsDevices, "gps"},
        {"SML meter pushing",
         {0x0403, 0x6001, "FTSML001"},
         [](CPtyDevice& d) { return Streams(d, FixtureBytes("sml/push-telegram.hex")); },
         PORT_EDL_SML_PUSH,
         &SGlobalState::nMeters,
         "meter"},
        {"pushed meter text",
         {0x0403, 0x6001, "FTIEC001"},
         [](CPtyDevice& d) { return Streams(d, kPushedText); },
         84,
         &SGlobalState::nMeters,
         "meter"},
        {"counter card", kNoIdentity,
         [](CPtyDevice& d) {
             d.Script().OnRequest("echo_off:\r", "OKOK\r\n");
             return std::shared_ptr<void>();
         },
         PORT_MFC, &SGlobalState::nMfcCards, "card"},
        {"fine-dust sensor", kNoIdentity,
         [](CPtyDevice& d) {
             // Three frames at a time, so that one read of a frame's length always holds a whole one.
             const std::string frame("\xAA\xC0\xD8\x04\x46\x0A\xA1\x60\x2D\xAB", 10);
             return Streams(d, frame + frame + frame);
         },
         PORT_SDS011, &SGlobalState::nAirSensors, "dust"},
        {"GSM modem", kNoIdentity,
         [](CPtyDevice& d) {
             d.Script().OnRequest("atz\r", "atz\r\r\nOK\r\n");
             d.Script().OnRequest("at+cgmi=?\r", "at+cgmi=?\r\r\nOK\r\n");
             d.Script().OnRequest("at+cgmr\r", "at+cgmr\r\r\nREV 1.0\r\nOK\r\n");
             return std::shared_ptr<void>();
         },
         PORT_GSM, &SGlobalState::nGsmDevices, "gsm"},
        {"RS485 counter",
         {0x0403, 0x6001, "FTRS4851"},
         [](CPtyDevice& d) {
             d.Script().OnRequest("/?RS\r", "RS485 CNT\r\n");
             return std::shared_ptr<void>();
         },
         PORT_RS485,
         &SGlobalState::nRS485Adapters,
         "rs485"},
        {"DS2480B adapter",
         {0x0403, 0x6001, "FTOW0001"},
         [](CPtyDevice& d) { return std::static_pointer_cast<void>(std::make_shared<SOneWire>(d)); },
         PORT_DS9097U_9,
         &SGlobalState::nTLNAdapters,
         "tln"},
    };
    return cases;
}

// The ports the first eight test numbers give, in order.
constexpr int kSearchPorts[] = {1, 17, 33, 49, 65, 81, 97, 113};

class DetectionSearchTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    CBreakRouter breaks;
    CThreadClock clock;
    CProgramClockScope clockScope{clock};
    std::mutex lock;
    std::map<std::string, std::vector<int>> starts; // driver starts by kind, with their slots
    std::function<void(int ms)> onPause;

    void SetUp() override {
        g_breaks = &breaks;
        gTVS.nMaxPort = 255;
        g_PortTimings.nByteReadCapMs = 0;
        g_PortTimings.nBlockReadCapMs = 0;
        clock.Take(EWaiter::Port, [this](int ms) {
            CThreadClock::Advance(ms);
            if (onPause)
                onPause(ms);
        });
        SetDetectionHooks(Hooks());
    }
    void TearDown() override {
        JoinComPortTestThreads();
        onPause = nullptr;
        SetDetectionHooks({});
        CIrdaPort ports;
        for (int port : kSearchPorts)
            ports.CloseCOM(port);
        FreeAdapterNodes();
        g_breaks = nullptr;
    }

    int Started(int slot, const char* what) {
        std::lock_guard guard(lock);
        starts[what].push_back(slot);
        return 1;
    }
    std::vector<int> Starts(const char* what) {
        std::lock_guard guard(lock);
        return starts[what];
    }

    // The entries of the other subsystems: driver starts are counted, the readers are small
    // stand-ins that talk to the scripted devices; the serial 1-Wire link is the real one.
    SDetectionHooks Hooks() {
        SDetectionHooks hooks;
        hooks.StartGPSThread = [this](int slot) { return Started(slot, "gps"); };
        hooks.StartEDLMeterThread = [this](int slot) { return Started(slot, "meter"); };
        hooks.StartMFCThread = [this](int slot) { return Started(slot, "card"); };
        hooks.StartSDS011Thread = [this](int slot) { return Started(slot, "dust"); };
        hooks.StartRS485Thread = [this](int slot) { return Started(slot, "rs485"); };
        hooks.StartTLNThread = [this](int slot) { return Started(slot, "tln"); };
        hooks.GSM_Open = [this](int, int) { return Started(0, "gsm"); };
        hooks.GSM_Initialise = [] { return 1; };
        hooks.owAcquire = [](int port, int profile) { return owAcquire(port, profile); };
        hooks.owGetErrorNum = [](int port) { return owGetErrorNum(port); };
        // A telegram decodes to one value per bracketed register.
        hooks.DecodeEDLString = [](int, std::string_view text) {
            return static_cast<int>(std::count(text.begin(), text.end(), '('));
        };
        hooks.ReadIEC1107Pushed = [](int port, int, int maxWaitMs) {
            CIrdaPort ports;
            std::string text;
            for (int empty = 0; empty < maxWaitMs / 100 && !gTVS.bStop.load();) {
                char c;
                if (ports.ReadCOM(port, &c, 1, 1) != 1) {
                    PortPause(100, true);
                    ++empty;
                } else if ((text += c).back() == '!') {
                    return text.find("1.8.0(") != std::string::npos ? 1 : 0;
                }
            }
            return 0;
        };
        hooks.ProbeRS485Counter = [](int port) {
            CIrdaPort ports;
            if (ports.WriteCOM(port, "/?RS\r", 5) != 5)
                return 0;
            std::string text;
            for (int empty = 0; empty < 20;) {
                char c;
                if (ports.ReadCOM(port, &c, 1, 1) != 1) {
                    PortPause(10, true);
                    ++empty;
                } else if ((text += c).find("RS485") != std::string::npos) {
                    return 1;
                }
            }
            return 0;
        };
        return hooks;
    }

    // After a fresh port environment (CPortTestEnv) in a loop of cases: the settings of a search,
    // and no driver starts yet.
    void NextSearch(CPortTestEnv& fresh) {
        gTVS.nMaxPort = 255;
        g_PortTimings.nByteReadCapMs = 0;
        g_PortTimings.nBlockReadCapMs = 0;
        fresh.Clock().Take(EWaiter::Port, [](int ms) { CThreadClock::Advance(ms); });
        std::lock_guard guard(lock);
        starts.clear();
    }

    // Maps the device to the port; the port's reads wait for its answers while the result lives.
    [[nodiscard]] static std::unique_ptr<CDeviceReads> Attach(int port, CPtyDevice& device, const SIdentity& identity) {
        MapComPortPath(port, device.SlavePath());
        SetPortUsed(port, true);
        SetPortField(port, &SPortInfo::nVendorId, identity.vendor);
        SetPortField(port, &SPortInfo::nProductId, identity.product);
        SetPortSerial(port, identity.serial);
        return std::make_unique<CDeviceReads>(device);
    }
};

TEST_F(DetectionSearchTest, EachDeviceIsRegisteredOnceByItsThread) {
    for (const SDeviceCase& c : DeviceCases()) {
        SCOPED_TRACE(c.name);
        CPortTestEnv fresh; // a new search
        NextSearch(fresh);
        CPtyDevice device;
        const auto reads = Attach(1, device, c.identity);
        const auto running = c.make(device);

        EXPECT_EQ(ComPortTestThreadFunction(), 1);
        EXPECT_EQ(GetPortType(1), c.kind);
        EXPECT_EQ(gTVS.*c.counter, 1);
        EXPECT_EQ(Starts(c.start), std::vector<int>{0}) << "one driver start, slot 0";
        EXPECT_EQ(gTVS.nPortsEmpty.load() + gTVS.nPortsFailed.load(), 0);
        EXPECT_EQ(gTVS.SearchThreads.load(), 0);
        if (c.identity.serial[0] && c.kind != PORT_DS9097U_9) {
            EXPECT_EQ(GetRegPortType(1, -202, c.kind), c.kind) << "the kind is remembered";
        }
        CIrdaPort().CloseCOM(1);
        FreeAdapterNodes();
    }
}

TEST_F(DetectionSearchTest, EightDevicesAreSearchedAtOnce) {
    const auto& cases = DeviceCases();
    ASSERT_EQ(cases.size(), std::size(kSearchPorts));
    std::vector<std::unique_ptr<CPtyDevice>> devices;
    std::vector<std::unique_ptr<CDeviceReads>> reads;
    std::vector<std::shared_ptr<void>> running;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        devices.push_back(std::make_unique<CPtyDevice>());
        reads.push_back(Attach(kSearchPorts[i], *devices.back(), cases[i].identity));
        running.push_back(cases[i].make(*devices.back()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        StartComPortTestThread();
    EXPECT_EQ(JoinComPortTestThreads(), 8);

    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(GetPortType(kSearchPorts[i]), cases[i].kind) << cases[i].name;
    EXPECT_EQ(gTVS.nMeters, 2);
    for (const char* single : {"gps", "card", "dust", "gsm", "rs485", "tln"})
        EXPECT_EQ(Starts(single), std::vector<int>{0}) << single;
    const std::vector<int> meters = Starts("meter");
    EXPECT_EQ(std::set<int>(meters.begin(), meters.end()), (std::set<int>{0, 1})) << "one slot each";
    EXPECT_NE(gTVS.g_EDLMeters[0].nPort, gTVS.g_EDLMeters[1].nPort);
    for (auto counter : {&SGlobalState::nGpsDevices, &SGlobalState::nMfcCards, &SGlobalState::nAirSensors,
                         &SGlobalState::nGsmDevices, &SGlobalState::nRS485Adapters, &SGlobalState::nTLNAdapters})
        EXPECT_EQ(gTVS.*counter, 1);
    EXPECT_EQ(gTVS.nNextPortTest.load(), 8);
    EXPECT_EQ(gTVS.nPortsEmpty.load() + gTVS.nPortsFailed.load(), 0);
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
}

TEST_F(DetectionSearchTest, StoppedSearchEndsEveryThreadWithinOneWait) {
    std::vector<std::unique_ptr<CPtyDevice>> devices;
    std::vector<std::unique_ptr<CDeviceReads>> reads;
    for (int port : kSearchPorts) {
        devices.push_back(std::make_unique<CPtyDevice>());
        reads.push_back(Attach(port, *devices.back(), kNoIdentity)); // silent: every thread stays in its waits
    }
    // The program stops once the threads are well into their line settings. From then on each
    // thread may finish the step it is in and close its port, which together ask for less than
    // the series' shortest waits (3000 ms); a thread that went on would spend whole waits, the
    // first of them 10000 ms.
    std::atomic<int> pauses{0};
    std::mutex afterLock;
    std::map<std::thread::id, std::vector<int>> afterStop; // pauses asked for after the stop, by thread
    onPause = [&](int ms) {
        if (gTVS.bStop.load()) {
            std::lock_guard guard(afterLock);
            afterStop[std::this_thread::get_id()].push_back(ms);
        } else if (++pauses == 200) {
            gTVS.bStop = 1;
        }
    };
    for (int i = 0; i < 8; ++i)
        StartComPortTestThread();
    EXPECT_EQ(JoinComPortTestThreads(), 8);
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 0) << "a stopped thread counts no port as empty";
    std::lock_guard guard(afterLock);
    for (const auto& [thread, ms] : afterStop)
        EXPECT_LT(std::accumulate(ms.begin(), ms.end(), 0), 3000) << ::testing::PrintToString(ms);
}

// Devices that send by themselves on ports whose converter shows no identity (the meter probes
// leave such ports alone, so the modem probe reaches them): what they send while the modem probe
// listens is no modem's answer, and none of them becomes a modem. Modems, with their echo on or
// off, still do.
TEST_F(DetectionSearchTest, DevicesThatTalkUnaskedAreNoModem) {
    const struct {
        const char* name;
        std::string chunk; // sent by itself, once per period
        int periodMs;
        std::vector<std::pair<std::string, std::string>> answers; // request, answer
        int kind;
        int receivers = 0; // found before: with 4 the table is full and a fifth one is refused
    } cases[] = {
        {"meter text every 2 s", kPushedText, 2000, {}, PORT_NOTHING},
        {"a fifth NMEA receiver", kNmea, 1000, {}, PORT_NOTHING, 4},
        {"SML push every 2 s", FixtureBytes("sml/push-telegram.hex"), 2000, {}, PORT_NOTHING},
        {"modem, echo on",
         "",
         0,
         {{"atz\r", "atz\r\r\nOK\r\n"},
          {"at+cgmi=?\r", "at+cgmi=?\r\r\nOK\r\n"},
          {"at+cgmr\r", "at+cgmr\r\r\nREV 1.0\r\nOK\r\n"}},
         PORT_GSM},
        {"modem, echo off",
         "",
         0,
         {{"atz\r", "\r\nOK\r\n"}, {"at+cgmi=?\r", "\r\nOK\r\n"}, {"at+cgmr\r", "\r\nREV 1.0\r\n\r\nOK\r\n"}},
         PORT_GSM},
        {"modem without the test command",
         "",
         0,
         {{"atz\r", "\r\nOK\r\n"},
          {"at+cgmi=?\r", "\r\n+CME ERROR: 4\r\n"},
          {"at+cgmr\r", "\r\nREV 1.0\r\n\r\nOK\r\n"}},
         PORT_GSM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv fresh; // a new search
        NextSearch(fresh);
        gTVS.nGpsDevices = c.receivers;
        CPtyDevice device;
        const auto reads = Attach(1, device, kNoIdentity);
        for (const auto& [request, answer] : c.answers)
            device.Script().OnRequest(request, answer);
        std::unique_ptr<CStreamer> pushing;
        if (!c.chunk.empty())
            pushing = std::make_unique<CStreamer>(device, c.chunk, c.periodMs);

        EXPECT_EQ(ComPortTestThreadFunction(), 1);
        EXPECT_NE(device.Script().Received().find("at+cgmi=?\r"), std::string::npos) << "the modem probe asked";
        EXPECT_EQ(GetPortType(1), c.kind);
        const bool modem = c.kind == PORT_GSM;
        EXPECT_EQ(gTVS.nGsmDevices, modem ? 1 : 0);
        EXPECT_EQ(Starts("gsm"), modem ? std::vector<int>{0} : std::vector<int>{});
        CIrdaPort().CloseCOM(1);
    }
}

// A fine-dust sensor whose frames come only while the counter-card step listens: the step's
// fallback recognises a frame by the bytes that came, also when one of them is 0 (a PM2.5 reading
// below 25.6 has a high byte of 0).
TEST_F(DetectionSearchTest, FineDustFrameInTheCardStepIsRecognised) {
    const struct {
        const char* name;
        std::string frame;
    } cases[] = {
        {"PM2.5 124.0", std::string("\xAA\xC0\xD8\x04\x46\x0A\xA1\x60\x2D\xAB", 10)},
        {"PM2.5 2.4", std::string("\xAA\xC0\x18\x00\x46\x0A\xA1\x60\x69\xAB", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv fresh;
        NextSearch(fresh);
        CPtyDevice device;
        const auto reads = Attach(1, device, kNoIdentity);
        device.Script().OnRequest("echo_off:\r", c.frame);

        EXPECT_EQ(ComPortTestThreadFunction(), 1);
        EXPECT_EQ(GetPortType(1), PORT_SDS011);
        EXPECT_EQ(gTVS.nAirSensors, 1);
        EXPECT_EQ(Starts("dust"), std::vector<int>{0});
        EXPECT_EQ(gTVS.nMfcCards, 0);
        CIrdaPort().CloseCOM(1);
    }
}

} // namespace
