// Detection threads on scripted devices: one thread per port, from the test counter to the
// registered device or the empty port.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/Clock.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/settings/Registry.h"
#include "ports/DetectionHooks.h"
#include "ports/DetectionThread.h"
#include "ports/IniFile.h"
#include "ports/PortRecords.h"
#include "ports/SerialBackend.h"
#include "sim/TestSupport.h"

namespace {

// Sends NMEA sentences the way a receiver does, until stopped.
class CNmeaReceiver {
public:
    // The thread keeps a reference to the device, so the device must outlive this object; the
    // tests declare the device first, and locals are destroyed in reverse order.
    explicit CNmeaReceiver(CPtyDevice& device)
        : m_thread([&device](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  device.Send("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
                              "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
                  // The stop token is looked at once per round, so a stop request can wait out
                  // this sleep before the loop ends.
                  std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the receiver's rate
              }
          }) {}

private:
    // Destroying a std::jthread requests a stop and then joins, so no destructor is needed here
    // and no send can run after the object is gone.
    std::jthread m_thread;
};

// The tests run a search either by calling the thread function directly, where the results can be
// read as soon as it returns, or on started threads, which must be joined before the counters are
// read.
class DetectionThreadTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    // Atomic because the hooks that count may be called from detection threads while the fixture
    // belongs to the test's thread.
    std::atomic<int> gpsStarts{0};
    std::atomic<int> serialStarts{0};

    void SetUp() override {
        gTVS.nMaxPort = 255;
        g_PortTimings.nByteReadCapMs = 2;
        g_PortTimings.nBlockReadCapMs = 200;
        SDetectionHooks hooks;
        hooks.StartGPSThread = [this](int) { return ++gpsStarts, 1; };
        // Counts every call but reports success for slot 0 only, so a device put into another slot
        // would be seen as not started.
        hooks.StartSerialDeviceThread = [this](int slot) { return ++serialStarts, slot == 0 ? 1 : 0; };
        SetDetectionHooks(hooks);
    }
    // The join comes first: a thread still running could use the ports closed next, or call a hook
    // that holds a pointer to this fixture.
    void TearDown() override {
        JoinComPortTestThreads();
        CIrdaPort ports;
        for (int port : {1, 17})
            ports.CloseCOM(port);
        SetDetectionHooks({});
    }
};

TEST_F(DetectionThreadTest, FindsAnNmeaReceiver) {
    CPtyDevice device;
    MapComPortPath(1, device.SlavePath());
    SetPortUsed(1, true);
    // Declared after the device, so the sending stops before the pseudo-terminal goes away.
    CNmeaReceiver receiver(device);
    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_EQ(GetPortType(1), PORT_GPS);
    EXPECT_EQ(gTVS.nGpsDevices, 1);
    EXPECT_EQ(gTVS.aGpsInfo[0].nPort, 1);
    EXPECT_EQ(gpsStarts.load(), 1);
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 0);
}

// Nothing is ever sent, so the search has to run out of things to try. The port then counts as
// empty and not as failed, because opening it worked.
TEST_F(DetectionThreadTest, ASilentPortEndsEmpty) {
    CPtyDevice device;
    MapComPortPath(1, device.SlavePath());
    SetPortUsed(1, true);
    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_EQ(GetPortType(1), PORT_NOTHING);
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 1);
    EXPECT_EQ(gTVS.nPortsFailed.load(), 0);
    CIrdaPort ports;
    // Checked before TearDown closes the ports, so it is the search itself that must have closed
    // COM1.
    EXPECT_EQ(ports.IsPortOpen(1), 0);
}

// The counterpart of the silent port: here the open itself fails, which gives a kind and a counter
// of its own.
TEST_F(DetectionThreadTest, APortThatCannotBeOpenedFails) {
    SetPortUsed(1, true); // no device behind COM1
    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_EQ(GetPortType(1), PORT_OPEN_FAILED);
    EXPECT_EQ(gTVS.nPortsFailed.load(), 1);
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 0);
}

TEST_F(DetectionThreadTest, EarlyEndsAreNotCounted) {
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"above the highest port", [] { gTVS.nMaxPort = 0; }},
        {"kind below -14", [] { SetPortType(1, -15); }},
        {"left out", [] { SetRegIntValue(-10, "UnusedCOM1", nullptr, 1); }},
    };
    for (const auto& c : cases) {
        // Each case gets its own environment, and arranges its condition only after that, so a
        // limit or kind set by one case does not decide the next.
        CPortTestEnv fresh;
        c.arrange();
        EXPECT_EQ(ComPortTestThreadFunction(), 1) << c.name;
        EXPECT_EQ(gTVS.nPortsEmpty.load() + gTVS.nPortsFailed.load(), 0) << c.name;
        // No case maps a device, so this kind would show that the thread had gone on to try an
        // open.
        EXPECT_NE(GetPortType(1), PORT_OPEN_FAILED) << c.name;
    }
}

TEST_F(DetectionThreadTest, StoppedThreadsEndAndAreJoined) {
    CPtyDevice a, b;
    MapComPortPath(1, a.SlavePath());
    // The first two test numbers lead to ports 1 and 17, so each of the two threads has a device
    // of its own.
    MapComPortPath(17, b.SlavePath());
    SetPortUsed(1, true);
    SetPortUsed(17, true);
    // Set before the threads start, so they meet the stop at their first check. Both must still be
    // counted by the join.
    gTVS.bStop = 1;
    StartComPortTestThread();
    StartComPortTestThread();
    EXPECT_EQ(JoinComPortTestThreads(), 2);
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
    EXPECT_EQ(gTVS.nGpsDevices, 0);
}

// The terminal is held by another program: the kernel refuses a second open of a port opened for
// exclusive use.
class CHeldElsewhere final : public ISerialBackend {
public:
    // freed: true once the other program has let the port go (empty: it never does).
    explicit CHeldElsewhere(std::function<bool()> freed = {})
        : m_freed(std::move(freed)), m_previous(SetSerialBackend(this)) {}
    // The backend is a global pointer, so the previous one is put back before this object ends;
    // TearDown then closes its ports through that one.
    ~CHeldElsewhere() override { SetSerialBackend(m_previous); }
    // The condition is asked anew at each open. An empty function fails the first test and is
    // never called, so the result stays -EBUSY; once the condition holds, the real backend opens
    // the path.
    int Open(const std::string& path, bool exclusive) override {
        return m_freed && m_freed() ? TermiosBackend().Open(path, exclusive) : -EBUSY;
    }
    // This and the calls below pass straight through, so a port that was finally opened behaves
    // like any other.
    int Close(int fd) override { return TermiosBackend().Close(fd); }
    int SetLine(int fd, const SLineSettings& line) override { return TermiosBackend().SetLine(fd, line); }
    int SetDtr(int fd, bool on) override { return TermiosBackend().SetDtr(fd, on); }
    int SetRts(int fd, bool on) override { return TermiosBackend().SetRts(fd, on); }
    int GetModemStatus(int fd, dword& status) override { return TermiosBackend().GetModemStatus(fd, status); }
    int SetBreak(int fd, bool on) override { return TermiosBackend().SetBreak(fd, on); }
    int Purge(int fd) override { return TermiosBackend().Purge(fd); }
    int Drain(int fd, int timeoutMs) override { return TermiosBackend().Drain(fd, timeoutMs); }
    int QueuedBytes(int fd) override { return TermiosBackend().QueuedBytes(fd); }
    int GetCounters(int fd, SLineCounters& counters) override { return TermiosBackend().GetCounters(fd, counters); }

private:
    std::function<bool()> m_freed;
    ISerialBackend* m_previous;
};

TEST_F(DetectionThreadTest, APortHeldByAnotherProgramFails) {
    CPtyDevice device;
    MapComPortPath(1, device.SlavePath());
    SetPortUsed(1, true);
    // The receiver sends all the time, so finding no GPS device can only come from the refused
    // open, not from a silent line.
    CNmeaReceiver receiver(device);
    tlntest::CTempDir root("tln-busy-log");
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", root.Path().c_str());
    CHeldElsewhere held;
    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_EQ(GetPortType(1), PORT_OPEN_FAILED);
    EXPECT_EQ(gTVS.nPortsFailed.load(), 1);
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 0);
    EXPECT_EQ(gTVS.nGpsDevices, 0);
    // Tried again for a while, then given up with a line in the event log.
    std::ifstream log(CLog::LogFileName(ProgramClock().Now()));
    // A log that does not exist gives an empty text, and the search for the entry below then
    // fails.
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("PortBusy............\t[COM1]"), std::string::npos) << text;
}

// Another program (a modem prober at the system's start) holds the port for 3 s when the search
// comes to it: the search tries it again after short waits, and finds the receiver behind it.
TEST_F(DetectionThreadTest, APortHeldForAMomentIsSearchedOnceItIsFree) {
    CPtyDevice device;
    MapComPortPath(1, device.SlavePath());
    SetPortUsed(1, true);
    CNmeaReceiver receiver(device);
    // Adds up the pauses the environment has recorded. With pauses of 1000 ms, for example, the
    // port would stay busy until three of them were recorded.
    const auto waited = [this] {
        int ms = 0;
        for (int pause : env.Pauses())
            ms += pause;
        return ms;
    };
    CHeldElsewhere held([&] { return waited() >= 3000; });
    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_EQ(GetPortType(1), PORT_GPS);
    EXPECT_EQ(gTVS.nGpsDevices, 1);
    // The refused opens before the successful one must not be counted as failures.
    EXPECT_EQ(gTVS.nPortsFailed.load(), 0);
}

TEST_F(DetectionThreadTest, ADeviceThatHangsUpMidSeriesEndsTheThread) {
    CPtyDevice device;
    MapComPortPath(1, device.SlavePath());
    SetPortUsed(1, true);
    bool hungUp = false;
    // This handler runs at the port pauses and refers to locals of the test, while the environment
    // lives on through TearDown; it therefore has to be replaced before the test body ends.
    env.Clock().Take(EWaiter::Port, [&](int) {
        if (!hungUp && device.Script().Received().find("reset:") != std::string::npos) {
            device.Hangup(); // pulled out while the line settings are tried
            hungUp = true;
        }
    });
    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_TRUE(hungUp);
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
    EXPECT_LE(GetPortType(1), PORT_NOTHING) << "nothing is registered on a vanished device";
    // The hangup may be taken as an empty or as a failed port, but it must be counted exactly
    // once.
    EXPECT_EQ(gTVS.nPortsEmpty.load() + gTVS.nPortsFailed.load(), 1);
    EXPECT_EQ(CIrdaPort().IsPortOpen(1), 0);
    env.Clock().Take(EWaiter::Port, [](int) {}); // the device is gone: no more pauses look at it
}

TEST_F(DetectionThreadTest, ASerialDeviceDescribedByItsFileIsStartedFirst) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tln_detect_ini_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder / "Config");
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", folder.c_str());
    SetPortSerial(1, "FT1A2B");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the search reads it. Its name is built from the same serial that was set for port 1.
    std::ofstream(folder / "Config" / DeviceIniName(0, "FT1A2B", 0xED, false))
        << "[Device]\nAdaptorType=17\nBaud=2400\nParity=2\nValUnit1=mbar\nKey=P1\n";
    CPtyDevice device;
    MapComPortPath(1, device.SlavePath());
    SetPortUsed(1, true);

    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_EQ(GetPortType(1), PORT_SER);
    EXPECT_EQ(gTVS.nSerialDevices, 1);
    EXPECT_EQ(serialStarts.load(), 1);
    // The record must carry the file's values: Baud=2400 arrives in nBaud, ValUnit1=mbar in
    // szValUnit and Key=P1 in szKey.
    const SSerialDevice& record = gTVS.g_SerialDevices[0];
    EXPECT_EQ(record.nPort, 1);
    EXPECT_EQ(record.nBaud, 2400);
    EXPECT_EQ(record.nParity, 2);
    EXPECT_STREQ(record.szValUnit, "mbar");
    EXPECT_STREQ(record.szKey, "P1");
    EXPECT_EQ(gTVS.nLastSerialDevicePort.load(), 1);
    EXPECT_EQ(device.Script().Received(), "") << "the device is left to its driver, not probed";
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 0);
    std::filesystem::remove_all(folder);
}

} // namespace
