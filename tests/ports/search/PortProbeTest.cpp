// The single-port probe on a pseudo-terminal: what it recognises in the one reply it listens
// for, and the ports it must leave alone. Time is the program clock, moved only by the pauses
// the port layer asks for; the device sends its bytes when the probe first reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#include "HexFixture.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/Clock.h"
#include "ports/ComMap.h"
#include "ports/DetectionHooks.h"
#include "ports/HardwareRows.h"
#include "ports/IniFile.h"
#include "ports/PortKeep.h"
#include "ports/PortProbe.h"
#include "ports/PortRecords.h"
#include "ports/SerialBackend.h"
#include "sim/TestSupport.h"

namespace {

constexpr int kPort = 7;
constexpr std::uint64_t kStartMs = 1000000;

class PortProbeTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    CManualClock clock{0, kStartMs};
    CProgramClockScope clockScope{clock};
    CPtyDevice device;
    std::string reply; // what the device sends once the probe listens
    std::atomic<bool> sent{false};
    std::atomic<int> sds{0}, loops{0}, sml{0}, modeC{0};

    void SetUp() override {
        g_PortTimings.nByteReadCapMs = 2;
        g_PortTimings.nBlockReadCapMs = 50;
        clock.Take(EWaiter::Port, [this](int ms) { clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 1))); });
        SetPortReadHook([this](int port) {
            if (port == kPort && !sent.exchange(true) && !reply.empty())
                device.Send(reply);
        });
        SDetectionHooks hooks;
        hooks.StartSDS011Thread = [this](int) { return ++sds, 1; };
        hooks.GetSMLStatusC = [this](int, int) { return ++sml, 0; };
        hooks.ReadIEC1107ModeC = [this](int, int) { return ++modeC, 0; };
        hooks.TestRtsCtsLoop = [this](int) { return ++loops, 0; };
        hooks.TestDtrDsrLoop = [this](int) { return ++loops, 0; };
        SetDetectionHooks(hooks);
        MapComPortPath(kPort, device.SlavePath());
        SetPortUsed(kPort, true);
        SetPortSerial(kPort, "FTPROBE1");
        // What the manager does before it starts the probe.
        SetPortType(kPort, -1);
    }
    void TearDown() override {
        SetDetectionHooks({});
        CIrdaPort().CloseCOM(kPort);
    }
};

std::string Frame(unsigned char id2) {
    const unsigned char f[] = {0xAA, 0xC0, 0x10, 0x00, 0x20, 0x00, 0x12, id2, 0x54, 0xAB};
    return std::string(reinterpret_cast<const char*>(f), sizeof f);
}

TEST_F(PortProbeTest, FineDustSensorWhoseSeventhByteIsNotTheEndMarkIsFound) {
    reply = Frame(0x34) + Frame(0x34); // two frames: the end mark is nine bytes on
    EXPECT_EQ(PortProbe_ThreadProc(kPort), 1);
    EXPECT_EQ(sds.load(), 1);
    EXPECT_EQ(GetPortType(kPort), PORT_SDS011);
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
}

TEST_F(PortProbeTest, OnlyNinetyFiveBytesOfNoiseLeadToTheLoopTests) {
    for (int length : {94, 95, 96}) {
        SCOPED_TRACE(length);
        loops = 0;
        sent = false;
        reply = std::string(static_cast<std::size_t>(length), 'x');
        SetPortType(kPort, -1);
        SetPortField(kPort, &SPortInfo::nProbeStep, 0);
        EXPECT_EQ(PortProbe_ThreadProc(kPort), 1);
        EXPECT_EQ(GetPortField(kPort, &SPortInfo::nRecvLen), length);
        EXPECT_EQ(loops.load(), length == 95 ? 2 : 0);
        EXPECT_EQ(modeC.load() > 0, length != 95) << "nothing found: the mode-C readout is tried";
        modeC = 0;
        EXPECT_EQ(GetPortField(kPort, &SPortInfo::nProbeStep), 12);
        EXPECT_EQ(GetPortType(kPort), -1);
        EXPECT_FALSE(CIrdaPort().IsPortOpen(kPort)) << "a port where nothing was found is closed again";
    }
}

TEST_F(PortProbeTest, SerialDeviceDescribedByItsFileIsStartedWithItsDescription) {
    // The search's own start of a described serial device serves the manager's probe too: the
    // description goes into the slot the device takes, the device is not probed, and the port's
    // record keeps its step and flags.
    tlntest::CTempDir folder("tln-probe-ini");
    ASSERT_FALSE(folder.Path().empty());
    std::filesystem::create_directories(folder / "Config");
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", folder.Path().c_str());
    std::ofstream(folder / ("Config/" + DeviceIniName(0, "FTPROBE1", 0xED, false)))
        << "[Device]\nAdaptorType=17\nBaud=2400\nParity=2\nValUnit1=mbar\nKey=P1\n";
    gTVS.nSerialDevices = 1; // one device found before: this one takes the second record
    std::atomic<int> started{-1};
    SDetectionHooks hooks = DetectionHooks();
    hooks.StartSerialDeviceThread = [&](int slot) { return started = slot, 1; };
    SetDetectionHooks(hooks);

    EXPECT_EQ(PortProbe_ThreadProc(kPort), 1);
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(GetPortType(kPort), PORT_SER);
    const SSerialDevice& record = gTVS.g_SerialDevices[1];
    EXPECT_EQ(record.nPort, kPort);
    EXPECT_EQ(record.nBaud, 2400);
    EXPECT_STREQ(record.szValUnit, "mbar");
    EXPECT_EQ(GetPortField(kPort, &SPortInfo::nProbeStep), 0);
    EXPECT_FALSE(GetPortFlags(kPort) & PORTFLAG_SINGLE_PROBE);
    EXPECT_FALSE(sent.load()) << "the device is left to its driver, not probed";
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
}

TEST_F(PortProbeTest, PortHeldByADriverIsNotReopened) {
    CIrdaPort driver;
    BeginDeviceKeep(kPort); // as the driver's thread keeps its port while it runs
    ASSERT_EQ(driver.OpenCOM(kPort, 9600, 12), 1);
    reply = "/XYZ5\r\n";
    EXPECT_EQ(PortProbe_ThreadProc(kPort), 1);
    EXPECT_EQ(GetPortField(kPort, &SPortInfo::nProbeStep), 12);
    EXPECT_TRUE(GetPortFlags(kPort) & PORTFLAG_SINGLE_PROBE);
    EXPECT_EQ(GetPortType(kPort), -1);
    EXPECT_FALSE(sent.load()) << "the probe read nothing from the driver's port";
    EXPECT_TRUE(driver.IsPortOpen(kPort)) << "the driver keeps its port";
    EXPECT_EQ(sml.load() + modeC.load(), 0);
    EndDeviceKeep(kPort);
}

// The terminal backend, except that one device is held by another process: its open is refused
// with EBUSY, as the kernel refuses a terminal another process opened exclusively. (The test
// cannot rely on a second process for that: the kernel lets a privileged user in anyway.)
class CHeldElsewhereBackend final : public ISerialBackend {
public:
    explicit CHeldElsewhereBackend(std::string held) : m_held(std::move(held)) { m_previous = SetSerialBackend(this); }
    ~CHeldElsewhereBackend() override { SetSerialBackend(m_previous); }
    int Open(const std::string& path, bool exclusive) override {
        return path == m_held ? -EBUSY : Base().Open(path, exclusive);
    }
    int Close(int fd) override { return Base().Close(fd); }
    int SetLine(int fd, const SLineSettings& line) override { return Base().SetLine(fd, line); }
    int SetDtr(int fd, bool on) override { return Base().SetDtr(fd, on); }
    int SetRts(int fd, bool on) override { return Base().SetRts(fd, on); }
    int GetModemStatus(int fd, dword& status) override { return Base().GetModemStatus(fd, status); }
    int SetBreak(int fd, bool on) override { return Base().SetBreak(fd, on); }
    int Purge(int fd) override { return Base().Purge(fd); }
    int Drain(int fd, int timeoutMs) override { return Base().Drain(fd, timeoutMs); }
    int QueuedBytes(int fd) override { return Base().QueuedBytes(fd); }
    int GetCounters(int fd, SLineCounters& counters) override { return Base().GetCounters(fd, counters); }

private:
    static ISerialBackend& Base() { return TermiosBackend(); }
    std::string m_held;
    ISerialBackend* m_previous = nullptr;
};

// A port that cannot be opened: nothing is read, the device is not even opened (the simulated
// device counts the opens of its terminal), and the manager shows the port as not available.
TEST_F(PortProbeTest, PortThatCannotBeOpenedIsNotAvailable) {
    enum class EWhy { HeldExclusively, Locked, NoDevice };
    const struct {
        const char* name;
        EWhy why;
    } cases[] = {{"held by another process", EWhy::HeldExclusively},
                 {"locked by another process", EWhy::Locked},
                 {"no device", EWhy::NoDevice}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapComPortPath(kPort, device.SlavePath());
        std::optional<CHeldElsewhereBackend> other;
        int locker = -1; // another program's descriptor of the device, with the device's lock
        if (c.why == EWhy::HeldExclusively) {
            other.emplace(device.SlavePath());
        } else if (c.why == EWhy::Locked) {
            // A lock belongs to one open of the device, so another open in this process meets
            // it as another process's open would.
            locker = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(locker, 0);
            ASSERT_EQ(::flock(locker, LOCK_EX | LOCK_NB), 0);
        } else {
            MapComPortPath(kPort, "/dev/tln-no-such-port");
        }
        const int opens = device.HostOpens();
        sent = false;
        SetPortType(kPort, -1);
        SetPortField(kPort, &SPortInfo::nProbeStep, 0);
        EXPECT_EQ(PortProbe_ThreadProc(kPort), 1);
        EXPECT_EQ(GetPortType(kPort), PORT_OPEN_FAILED);
        EXPECT_EQ(GetPortField(kPort, &SPortInfo::nProbeStep), 12);
        EXPECT_FALSE(sent.load()) << "nothing was read";
        EXPECT_EQ(device.HostOpens(), opens) << "the device was opened";
        if (locker >= 0)
            ::close(locker);
        // The manager's row of the port, as its timer shows it after the probe.
        SPortRow row = BuildPortRow(kPort, ReadPortState(kPort), true);
        UpdatePortRow(row, ReadPortState(kPort), 1, nullptr);
        EXPECT_EQ(row.cells[3], "Nicht verfügbar");
    }
}

// A port another program held when it was searched is searched for real once it is free: a
// failed open leaves no owner behind.
TEST_F(PortProbeTest, APortNotAvailableBeforeIsOpenedWhenSearchedAgain) {
    {
        CHeldElsewhereBackend other(device.SlavePath());
        EXPECT_EQ(PortProbe_ThreadProc(kPort), 1);
        ASSERT_EQ(GetPortType(kPort), PORT_OPEN_FAILED);
    }
    reply = std::string(20, 'x');
    SetPortType(kPort, -1);
    SetPortField(kPort, &SPortInfo::nProbeStep, 0);
    EXPECT_EQ(PortProbe_ThreadProc(kPort), 1);
    EXPECT_TRUE(sent.load()) << "the probe listened on the port";
    EXPECT_EQ(GetPortField(kPort, &SPortInfo::nRecvLen), 20);
    EXPECT_EQ(GetPortType(kPort), -1);
    EXPECT_EQ(GetPortField(kPort, &SPortInfo::nProbeStep), 12);
    EXPECT_FALSE(CIrdaPort().IsPortOpen(kPort));
}

// A device that sends by itself fills the probe's one reply with what it sends: three telegrams
// of a meter pushing SML or IEC 62056-21 text, or a receiver's sentences. The manager's search
// finds it as the start-up search does, starts its driver and asks the tree, built long before,
// for its rows.
TEST_F(PortProbeTest, ADeviceThatSendsByItselfIsFoundAndGetsItsRows) {
    const std::string sml = FixtureBytes("sml-decode/open-getlist-close.hex");
    ASSERT_GT(sml.size(), 150u);
    std::ifstream text(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/iec62056/push-three-phase.txt", std::ios::binary);
    const std::string telegram((std::istreambuf_iterator<char>(text)), {});
    ASSERT_GT(telegram.size(), 150u);
    const std::string sentences = "$GPRMC,120000.00,A,4807.038,N,01131.000,E,0.0,0.0,010126,,,A*6A\r\n"
                                  "$GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    const struct {
        const char* name;
        std::string reply;
        int kind;
        const char* serial; // each device behind a converter of its own
    } cases[] = {{"a meter pushing SML", sml + sml + sml, PORT_EDL_SML_PUSH, "FTPUSH01"},
                 {"a meter pushing text telegrams", telegram + telegram, PORT_EDL_TEXT_PUSH, "FTPUSH02"},
                 {"a receiver", sentences + sentences + sentences, PORT_GPS, "FTPUSH03"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> meters{0}, receivers{0};
        SDetectionHooks hooks = DetectionHooks();
        hooks.StartEDLMeterThread = [&](int) { return ++meters, 1; };
        hooks.StartGPSThread = [&](int) { return ++receivers, 1; };
        hooks.DecodeEDLString = [](int, std::string_view text) { return text.find("1.8.0") != text.npos ? 5 : 0; };
        SetDetectionHooks(hooks);
        ResetGlobalState();
        MapComPortPath(kPort, device.SlavePath());
        SetPortUsed(kPort, true);
        SetPortSerial(kPort, c.serial);
        SetPortType(kPort, -1);
        gTVS.nGridInits = 1; // the tree was built at the start
        reply = c.reply;
        sent = false;
        EXPECT_EQ(PortProbe_ThreadProc(kPort), 1);
        EXPECT_EQ(GetPortType(kPort), c.kind);
        EXPECT_EQ(meters.load(), c.kind == PORT_GPS ? 0 : 1);
        EXPECT_EQ(receivers.load(), c.kind == PORT_GPS ? 1 : 0);
        EXPECT_NE(gTVS.dwReInitRequest.load(), 0u) << "the tree is not asked for the device's rows";
        CIrdaPort().CloseCOM(kPort);
    }
}

TEST_F(PortProbeTest, ModemIsNeverProbedAndExcludedPortsAreNotStarted) {
    SetPortType(kPort, 30);
    EXPECT_EQ(PortProbe_ThreadProc(kPort), 1);
    EXPECT_EQ(GetPortField(kPort, &SPortInfo::nProbeStep), 0);
    SetPortUsed(kPort, false);
    EXPECT_EQ(StartPortProbe(kPort), 0);
}

} // namespace
