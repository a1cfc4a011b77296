// The port layer over a pseudo-terminal (data), the fake serial backend (line settings, modem
// lines, breaks, line errors) and a loopback TCP server (virtual ports).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "DeviceHolders.h"
#include "FakeSerialBackend.h"
#include "PendingListener.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "TcpDeviceServer.h"
#include "core/foundation/Clock.h"
#include "core/settings/Registry.h"
#include "ports/IrdaPort.h"
#include "ports/PortRecords.h"
#include "ports/TermiosLine.h"

using namespace std::chrono_literals;

namespace {

class PortLayerTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    CPtyDevice device;
    CIrdaPort port;

    void SetUp() override { ASSERT_TRUE(device.IsOpen()); }
    void TearDown() override {
        for (int p : {5, 10})
            if (gTVS.ahComPort[p].load() > 0)
                port.CloseCOM(p);
    }
    int Open(int p, int baud = 9600, int profile = 3) {
        MapComPortPath(p, device.SlavePath());
        return port.OpenCOM(p, baud, profile);
    }
};

TEST_F(PortLayerTest, NumbersOutsideThePortRangesAreRefusedByEveryOperation) {
    char buf[8] = {};
    dword status = 0;
    for (int p : {0, 272, 1000, -1}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(port.OpenCOM(p, 9600, 3), 0);
        EXPECT_EQ(port.ConfigureCOM(p, 9600, 3), 0);
        EXPECT_EQ(port.ReadCOM(p, buf, 1, sizeof buf), PORT_READ_NOT_OPEN);
        EXPECT_EQ(port.WriteCOM(p, "x", 1), PORT_WRITE_NOT_OPEN);
        EXPECT_EQ(port.WriteCOMLine(p, "x"), 0);
        EXPECT_EQ(port.CloseCOM(p), 0);
        EXPECT_EQ(port.BreakCOM(p, 10), 0);
        EXPECT_EQ(port.IsPortOpen(p), 0);
        EXPECT_EQ(port.IsPortUnused(p), 0);
        EXPECT_EQ(port.SetDTR(p, true), 0);
        EXPECT_EQ(port.GetModemStatus(p, &status), 0);
    }
}

TEST(PortNames, ComNamesChangeFormFromPortTen) {
    EXPECT_EQ(GetComPortName(9), "COM9");
    EXPECT_EQ(GetComPortName(10), "\\\\.\\COM10");
}

TEST_F(PortLayerTest, OpenUsesTheMappedDeviceExclusivelyAndConfiguresTheProfile) {
    CFakeSerialBackend fake;
    ASSERT_EQ(Open(10, 4800, 3), 1);
    EXPECT_EQ(fake.LastOpenPath(), device.SlavePath());
    EXPECT_TRUE(fake.LastOpenExclusive());
    EXPECT_EQ(port.GetPortNumber(), 10);
    EXPECT_EQ(port.IsPortOpen(10), 1);
    EXPECT_EQ(port.IsPortUnused(10), 0);
    EXPECT_EQ(gTVS.g_PortFlags[10].load() & PF_CLOSED, 0u);
    const SLineSettings line = fake.LastLine();
    EXPECT_EQ(line, BuildLineSettings(3, 4800));
    EXPECT_EQ(gTVS.aPortInfo[10].nBaud, 4800);
    EXPECT_EQ(port.CloseCOM(10), 1);
}

TEST(LineProfiles, FrameAndModemLinesByProfile) {
    struct Case {
        int profile;
        int dataBits, parity;
        bool dtr, rts, cts;
    };
    const Case cases[] = {
        {0, 8, PARITY_NONE, true, false, false}, {1, 8, PARITY_NONE, true, true, true},
        {2, 8, PARITY_NONE, true, true, false},  {3, 8, PARITY_NONE, true, false, false},
        {7, 7, PARITY_EVEN, false, true, false}, {8, 8, PARITY_EVEN, false, true, false},
        {9, 7, PARITY_EVEN, true, false, false}, {10, 8, PARITY_NONE, true, false, false},
        {12, 7, PARITY_EVEN, true, true, false}, {13, 8, PARITY_NONE, true, false, false},
        {17, 8, PARITY_NONE, true, true, true},  {99, 8, PARITY_NONE, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const SLineSettings line = BuildLineSettings(c.profile, 9600);
        EXPECT_EQ(line.nDataBits, c.dataBits);
        EXPECT_EQ(line.nParity, c.parity);
        EXPECT_EQ(line.nStopBits, 1);
        EXPECT_EQ(line.bDtr, c.dtr);
        EXPECT_EQ(line.bRts, c.rts);
        EXPECT_EQ(line.bCtsFlow, c.cts);
    }
    EXPECT_EQ(GetLineProfile(12).nRxQueue, 20480);
    EXPECT_EQ(GetLineProfile(8).eventMask, 0x85u);
    EXPECT_EQ(GetLineProfile(-3).eventMask, 0xC5u);
    const SCommTimeouts bt = GetProfileTimeouts(2, true);
    EXPECT_EQ(bt.ReadTotalTimeoutConstant, 300u);
    EXPECT_EQ(GetProfileTimeouts(2, false).ReadTotalTimeoutConstant, 200u);
}

TEST(LineProfiles, BaudRatesAreMappedOrRefused) {
    const std::pair<int, int> cases[] = {{109, 9600},      {0, 9600},      {110, 0},         {300, 300},
                                         {1920, 1920},     {56000, 56000}, {128000, 128000}, {460800, 460800},
                                         {921600, 460800}, {9601, 0}};
    for (auto [asked, mapped] : cases)
        EXPECT_EQ(MapBaudRate(asked), mapped) << asked;
}

TEST(LineProfiles, ReadDeadlinesFollowTheTimeouts) {
    // Profile 12: what is queued at once, else the first byte within 20 ms.
    SReadPlan plan = PlanRead(GetProfileTimeouts(12, false), 100);
    EXPECT_TRUE(plan.bAnyByte);
    EXPECT_EQ(plan.nTotalMs, 20);
    // Profile 3 for ten bytes: 50 * 10 + 100 in total, 300 between bytes.
    plan = PlanRead(GetProfileTimeouts(3, false), 10);
    EXPECT_FALSE(plan.bAnyByte);
    EXPECT_EQ(plan.nTotalMs, 600);
    EXPECT_EQ(plan.nIntervalMs, 300);
    EXPECT_TRUE(PlanRead({MAXDWORD, 0, 0, 0, 0}, 5).bAtOnce);
    plan = PlanRead({0, 0, 0, 0, 0}, 5);
    EXPECT_EQ(plan.nTotalMs, -1);
    EXPECT_EQ(plan.nIntervalMs, -1);
    EXPECT_EQ(PlanWrite(GetProfileTimeouts(5, false), 10), 20 * 10 + 40);
    EXPECT_EQ(PlanWrite({0, 0, 0, 0, 0}, 10), -1);
}

TEST_F(PortLayerTest, ConfigureStoresTheMappedBaudAndRefusesUnlistedRates) {
    CFakeSerialBackend fake;
    ASSERT_EQ(Open(5), 1);
    EXPECT_EQ(port.ConfigureCOM(5, 109, 10), 1);
    EXPECT_EQ(gTVS.aPortInfo[5].nBaud, 9600);
    EXPECT_EQ(port.ConfigureCOM(5, 921600, 10), 1);
    EXPECT_EQ(gTVS.aPortInfo[5].nBaud, 460800);
    EXPECT_EQ(fake.LastLine().nBaud, 460800);
    const int sets = fake.LineSetCount();
    EXPECT_EQ(port.ConfigureCOM(5, 110, 10), 0);
    EXPECT_EQ(fake.LineSetCount(), sets);
    EXPECT_EQ(gTVS.aPortInfo[5].nBaud, 460800);
}

TEST_F(PortLayerTest, LineSettingIsRetriedAndAFinalFailureIsReported) {
    CFakeSerialBackend fake;
    ASSERT_EQ(Open(5), 1);
    env.ClearPauses();
    fake.FailSetLine(2);
    EXPECT_EQ(port.ConfigureCOM(5, 9600, 10), 1);
    EXPECT_EQ(env.CountPauses(g_PortTimings.nDcbRetryMs), 1);
    fake.FailSetLine(3);
    EXPECT_EQ(port.ConfigureCOM(5, 9600, 10), 0);

    // A line whose device hung up (a converter pulled out) is not retried: no wait for it.
    env.ClearPauses();
    device.Hangup();
    fake.FailSetLine(3);
    EXPECT_EQ(port.ConfigureCOM(5, 9600, 10), 0);
    EXPECT_EQ(env.CountPauses(g_PortTimings.nDcbRetryMs), 0);
}

TEST(TermiosLine, SettingsBecomeTermiosFlags) {
    struct Case {
        SLineSettings line;
        tcflag_t size, parity;
        bool twoStops, cts;
    };
    const Case cases[] = {
        {BuildLineSettings(3, 4800), CS8, 0, false, false},
        {BuildLineSettings(7, 1200), CS7, PARENB, false, false},
        {BuildLineSettings(1, 9600), CS8, 0, false, true},
        {{2400, 7, PARITY_MARK, 2}, CS7, PARENB | PARODD | CMSPAR, true, false},
        {{2400, 8, PARITY_SPACE, 1}, CS8, PARENB | CMSPAR, false, false},
        {{2400, 5, PARITY_ODD, 1}, CS5, PARENB | PARODD, false, false},
    };
    for (const Case& c : cases) {
        struct termios2 tio {};
        tio.c_lflag = ICANON | ECHO;
        tio.c_iflag = ICRNL | INPCK;
        ApplyLineToTermios2(c.line, tio);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.cts);
        EXPECT_EQ(tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(tio.c_ospeed, static_cast<speed_t>(c.line.nBaud));
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | INPCK), 0u); // bytes pass unchanged
    }
}

TEST_F(PortLayerTest, TermiosTakesNonStandardRates) {
    // A pseudo-terminal keeps the speed; it forces 8 data bits without parity, so the frame
    // format is checked on the termios record above.
    ASSERT_EQ(Open(5, 1920, 3), 1);
    const int fd = gTVS.ahComPort[5].load();
    struct termios2 tio {};
    ASSERT_EQ(ioctl(fd, TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, 1920u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_EQ(port.ConfigureCOM(5, 56000, 3), 1);
    ASSERT_EQ(ioctl(fd, TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, 56000u);
}

TEST_F(PortLayerTest, SetLineTakesModeSettingsAndIgnoresABadParity) {
    CFakeSerialBackend fake;
    ASSERT_EQ(Open(5), 1);
    ASSERT_EQ(port.SetCOMLine(5, 2400, PARITY_MARK, 7, 2), 1);
    SLineSettings line = fake.LastLine();
    EXPECT_EQ(line.nParity, PARITY_MARK);
    EXPECT_EQ(line.nDataBits, 7);
    EXPECT_EQ(line.nStopBits, 2);
    EXPECT_EQ(line.nBaud, 2400);
    EXPECT_EQ(port.IsRxCharEventSet(5), 1);
    const int sets = fake.LineSetCount();
    EXPECT_EQ(port.SetCOMLine(5, 2400, 7, 8, 1), 1);
    EXPECT_EQ(fake.LineSetCount(), sets);
    EXPECT_EQ(gTVS.aPortInfo[5].nBaud, 9600); // not written by SetCOMLine
}

TEST_F(PortLayerTest, EventMaskFollowsTheProfile) {
    const std::pair<int, int> cases[] = {{2, 1}, {3, 1}, {5, 0}, {12, 0}, {14, 1}};
    for (auto [profile, rxChar] : cases) {
        ASSERT_EQ(Open(5, 9600, profile), 1) << profile;
        EXPECT_EQ(port.IsRxCharEventSet(5), rxChar) << profile;
    }
}

TEST_F(PortLayerTest, ReadChecksCountBeforeThePortAndClosedBitBeforeTheHandle) {
    char buf[4];
    EXPECT_EQ(port.ReadCOM(5, buf, 0, 4), PORT_READ_BAD_COUNT);
    EXPECT_EQ(port.ReadCOM(5, buf, 5, 4), PORT_READ_BAD_COUNT);
    EXPECT_EQ(port.ReadCOM(5, buf, 1, 4), PORT_READ_NOT_OPEN); // never opened
    ASSERT_EQ(Open(5), 1);
    gTVS.g_PortFlags[5].fetch_or(PF_CLOSED);
    EXPECT_EQ(port.ReadCOM(5, buf, 1, 4), PORT_READ_CLOSED);
    gTVS.g_PortFlags[5].fetch_and(~dword{PF_CLOSED});
}

TEST_F(PortLayerTest, UnusablePortIsNotOpened) {
    CFakeSerialBackend fake;
    gTVS.aPortInfo[5].PortType = -19;
    EXPECT_EQ(Open(5), 0);
    EXPECT_EQ(fake.OpenCount(), 0);
    gTVS.aPortInfo[5].PortType = -18;
    EXPECT_EQ(Open(5), 1);
}

TEST_F(PortLayerTest, FailedOpenMarksThePortClosedAndNotUnused) {
    CFakeSerialBackend fake;
    fake.FailOpen(true);
    EXPECT_EQ(Open(5), 0);
    EXPECT_NE(gTVS.g_PortFlags[5].load() & PF_CLOSED, 0u);
    EXPECT_EQ(gTVS.ahComPort[5].load(), PORT_HANDLE_CLOSING);
    EXPECT_EQ(port.IsPortUnused(5), 0);
    EXPECT_EQ(port.IsPortOpen(5), 0);
    env.ClearPauses();
    EXPECT_EQ(port.CloseCOM(5), 1);
    EXPECT_EQ(env.Pauses(), std::vector<int>{g_PortTimings.nCloseBusyMs});
    fake.FailOpen(false);
    EXPECT_EQ(Open(5), 1);
}

// The lock an open port takes on its device goes with its descriptor: another open of the
// device (another program's, as far as a lock can tell) cannot take it while the port is open,
// and can once the port is closed.
TEST_F(PortLayerTest, AnOpenPortHoldsItsDevicesLockUntilItIsClosed) {
    // Opened before the port: a privileged user only may open a terminal held exclusively.
    const int other = ::open(device.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(Open(5), 1);
    errno = 0;
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1) << "the open port holds no lock";
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(port.CloseCOM(5), 1);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the closed port left its lock behind";
    ::close(other);
}

TEST_F(PortLayerTest, OpeningAnOpenPortClosesItFirst) {
    CFakeSerialBackend fake;
    ASSERT_EQ(Open(5), 1);
    env.ClearPauses();
    fake.ClearEvents();
    ASSERT_EQ(Open(5), 1);
    const auto events = fake.Events();
    const auto close = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == e.Close; });
    const auto open = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == e.Open; });
    ASSERT_NE(close, events.end());
    EXPECT_LT(close - events.begin(), open - events.begin());
    EXPECT_EQ(env.CountPauses(g_PortTimings.nCloseBeforeMs), 1);
    EXPECT_EQ(env.CountPauses(g_PortTimings.nCloseAfterMs), 1);
}

TEST_F(PortLayerTest, CloseDropsModemLinesAndPausesLessWhileStopping) {
    CFakeSerialBackend fake;
    EXPECT_EQ(port.CloseCOM(5), 1); // never opened: at once
    EXPECT_TRUE(env.Pauses().empty());

    ASSERT_EQ(Open(5, 9600, 2), 1);
    EXPECT_TRUE(fake.Dtr());
    EXPECT_TRUE(fake.Rts());
    env.ClearPauses();
    EXPECT_EQ(port.CloseCOM(5), 1);
    EXPECT_FALSE(fake.Dtr());
    EXPECT_FALSE(fake.Rts());
    EXPECT_EQ(gTVS.ahComPort[5].load(), 0);
    EXPECT_NE(gTVS.g_PortFlags[5].load() & PF_CLOSED, 0u);
    EXPECT_EQ(port.GetPortNumber(), 0);
    EXPECT_EQ(env.CountPauses(1000), 1);
    EXPECT_EQ(env.CountPauses(2000), 1);

    ASSERT_EQ(Open(5), 1);
    env.ClearPauses();
    gTVS.bStop = 1;
    EXPECT_EQ(port.CloseCOM(5), 1);
    gTVS.bStop = 0;
    EXPECT_EQ(env.CountPauses(100), 2); // the shortened pause before, and the line settling
    EXPECT_EQ(env.CountPauses(1000), 0);
    EXPECT_EQ(env.CountPauses(2000), 0);
}

TEST_F(PortLayerTest, CloseWhileAnotherThreadClosesReturnsOneAfterItsPause) {
    ASSERT_EQ(Open(5), 1);
    // The first close holds in its pause before closing until the second has returned; the
    // second finds the port being closed and returns 1 after its own pause.
    std::promise<void> inPause;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    std::atomic<int> busyPauses{0};
    env.Clock().Take(EWaiter::Port, [&](int ms) {
        if (ms == g_PortTimings.nCloseBeforeMs && first.exchange(false)) {
            inPause.set_value();
            released.wait();
        } else if (ms == g_PortTimings.nCloseBusyMs) {
            busyPauses.fetch_add(1);
        }
    });
    auto closing = std::async(std::launch::async, [] {
        CIrdaPort other;
        return other.CloseCOM(5);
    });
    inPause.get_future().wait();
    EXPECT_EQ(gTVS.ahComPort[5].load(), PORT_HANDLE_CLOSING);
    EXPECT_EQ(port.CloseCOM(5), 1);
    EXPECT_EQ(busyPauses.load(), 1);
    release.set_value();
    EXPECT_EQ(closing.get(), 1);
    EXPECT_EQ(gTVS.ahComPort[5].load(), 0);
    env.Clock().Take(EWaiter::Port, [](int) {}); // the hook above refers to this test's locals
}

TEST_F(PortLayerTest, OpenDuringAnotherThreadsCloseWaitsForItAndStaysOpen) {
    CFakeSerialBackend fake;
    ASSERT_EQ(Open(5), 1);
    fake.ClearEvents();
    // The close holds in its first pause until the opening thread is about to open.
    std::promise<void> inPause;
    std::promise<void> opening;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    env.Clock().Take(EWaiter::Port, [&](int ms) {
        if (ms == g_PortTimings.nCloseBeforeMs && first.exchange(false)) {
            inPause.set_value();
            released.wait();
        }
    });
    auto closing = std::async(std::launch::async, [] {
        CIrdaPort other;
        return other.CloseCOM(5);
    });
    inPause.get_future().wait();
    auto opened = std::async(std::launch::async, [&] {
        CIrdaPort other;
        MapComPortPath(5, device.SlavePath());
        opening.set_value();
        return other.OpenCOM(5, 9600, 3);
    });
    opening.get_future().wait();
    release.set_value();
    EXPECT_EQ(closing.get(), 1);
    EXPECT_EQ(opened.get(), 1);
    // The close ended before the open began: the new descriptor is the port's.
    const auto events = fake.Events();
    const auto close = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == e.Close; });
    const auto open = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == e.Open; });
    ASSERT_NE(close, events.end());
    ASSERT_NE(open, events.end());
    EXPECT_LT(close - events.begin(), open - events.begin());
    EXPECT_EQ(port.IsPortOpen(5), 1);
    EXPECT_GT(gTVS.ahComPort[5].load(), 0);
    EXPECT_EQ(gTVS.g_PortFlags[5].load() & PF_CLOSED, 0u);
    env.Clock().Take(EWaiter::Port, [](int) {}); // the hook above refers to this test's locals
    EXPECT_EQ(port.CloseCOM(5), 1);
}

TEST_F(PortLayerTest, CloseWakesAReaderBlockedInARead) {
    ASSERT_EQ(Open(5, 9600, 13), 1); // 15 ms per byte plus 500 ms: a long read of 1000 bytes
    std::promise<void> reading;
    std::atomic<bool> first{true};
    SetPortReadHook([&](int) {
        if (first.exchange(false))
            reading.set_value();
    });
    auto reader = std::async(std::launch::async, [&] {
        CIrdaPort own;
        char buf[1000];
        return own.ReadCOM(5, buf, 1000, sizeof buf);
    });
    reading.get_future().wait(); // the reader holds the descriptor now
    EXPECT_EQ(port.CloseCOM(5), 1);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    SetPortReadHook(nullptr);
}

// A close that still finds a reader inside after its bound leaves the descriptor open rather than
// have it reused under the reader, but gives the port up: the port opens again meanwhile.
TEST_F(PortLayerTest, APortClosedUnderAStuckReaderOpensAgain) {
    CManualClock clock;
    CProgramClockScope scope(clock);
    clock.Take(EWaiter::Port, [](int) {});
    ASSERT_EQ(Open(5), 1);
    const int stuck = gTVS.ahComPort[5].load();
    std::promise<void> inside, letGo;
    std::shared_future<void> letGoFuture = letGo.get_future().share();
    std::atomic<bool> first{true};
    SetPortReadHook([&](int) {
        if (first.exchange(false)) {
            inside.set_value();
            letGoFuture.wait();
        }
    });
    auto reader = std::async(std::launch::async, [] {
        CIrdaPort own;
        char buf[8];
        return own.ReadCOM(5, buf, 1, sizeof buf);
    });
    inside.get_future().wait();
    // The close waits for the reader on the program clock; it runs on here.
    std::atomic<bool> closed{false};
    std::thread time([&] {
        while (!closed) {
            clock.AdvanceMs(1000);
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_EQ(port.CloseCOM(5), 0) << "the descriptor was closed under its reader";
    closed = true;
    time.join();
    EXPECT_EQ(Open(5), 1) << "the descriptor left open still holds the device";
    letGo.set_value();
    reader.wait();
    SetPortReadHook(nullptr);
    ::close(stuck);
}

TEST_F(PortLayerTest, ReadCollectsAShortReadAndWriteReachesTheDevice) {
    ASSERT_EQ(Open(5, 9600, 3), 1);
    device.Script().OnRequest("ping", "po");
    EXPECT_EQ(port.WriteCOM(5, "ping", 4), 4);
    ASSERT_TRUE(device.Script().WaitReceived("ping", 2s));
    // The rest of the answer comes while ReadCOM pauses after the first, short read.
    env.Clock().Take(EWaiter::Port, [&](int ms) {
        if (ms == g_PortTimings.nReadRestMs) {
            device.Send("ng");
            ASSERT_TRUE(CPortTestEnv::WaitQueued(5, 2));
        }
    });
    char buf[8] = {};
    EXPECT_EQ(port.ReadCOM(5, buf, 4, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    env.Clock().Take(EWaiter::Port, [](int) {});
    EXPECT_EQ(port.WriteCOM(5, "", 0), PORT_WRITE_BAD_LENGTH);
    EXPECT_EQ(port.WriteCOM(5, "x", 65536), PORT_WRITE_BAD_LENGTH);
}

TEST_F(PortLayerTest, ReadOfProfileTwelveReturnsWhatIsQueued) {
    ASSERT_EQ(Open(5, 9600, 12), 1);
    char buf[64];
    EXPECT_EQ(port.ReadCOM(5, buf, 64, sizeof buf), 0); // nothing within 20 ms
    device.Send("abc");
    ASSERT_TRUE(CPortTestEnv::WaitQueued(5, 3));
    EXPECT_EQ(port.ReadCOM(5, buf, 64, sizeof buf), 3);
}

TEST_F(PortLayerTest, AReadFloorWaitsForADeviceHeldBackBeyondTheLinesTimeOuts) {
    // Profile 12 waits 20 ms for a first byte; the device answers after 200 ms.
    ASSERT_EQ(Open(5, 9600, 12), 1);
    g_PortTimings.nReadFloorMs = 5000;
    std::thread late([&] {
        std::this_thread::sleep_for(200ms);
        device.Send("abc");
    });
    char buf[3];
    const int got = port.ReadCOM(5, buf, 3, sizeof buf);
    late.join();
    EXPECT_EQ(got, 3);
}

TEST_F(PortLayerTest, ReadOfASilentPortEndsWhileTheProgramClockStandsStill) {
    CManualClock clock;
    CProgramClockScope scope(clock);
    char buf[1];
    for (int profile : {3, 12}) {
        SCOPED_TRACE(profile);
        ASSERT_EQ(Open(5, 9600, profile), 1);
        EXPECT_EQ(port.ReadCOM(5, buf, 1, sizeof buf), 0);
    }
}

TEST_F(PortLayerTest, VanishedDeviceReadsNothing) {
    ASSERT_EQ(Open(5, 9600, 12), 1);
    device.Hangup();
    char buf[4];
    EXPECT_EQ(port.ReadCOM(5, buf, 1, sizeof buf), 0);
}

TEST_F(PortLayerTest, WriteLineSendsTextWithCarriageReturn) {
    ASSERT_EQ(Open(5), 1);
    EXPECT_EQ(port.WriteCOMLine(5, "at+cgmi"), 1);
    EXPECT_TRUE(device.Script().WaitReceived("at+cgmi\r", 2s));
    EXPECT_EQ(port.WriteCOMLine(6, "x"), 0); // not open
}

TEST_F(PortLayerTest, BreakHoldsTheLineForTheGivenTime) {
    CFakeSerialBackend fake;
    ASSERT_EQ(Open(5), 1);
    env.ClearPauses();
    EXPECT_EQ(port.BreakCOM(5, 0), 0);
    EXPECT_TRUE(fake.Breaks().empty());
    // 3 ms: busy-waited, not slept.
    EXPECT_EQ(port.BreakCOM(5, 3), 1);
    ASSERT_EQ(fake.Breaks().size(), 1u);
    EXPECT_GE(fake.Breaks()[0], 3ms);
    EXPECT_TRUE(env.Pauses().empty());
    EXPECT_EQ(port.BreakCOM(5, 100), 1);
    EXPECT_EQ(env.Pauses(), std::vector<int>{100});
    fake.FailBreak(true);
    EXPECT_EQ(port.BreakCOM(5, 10), 0);
    EXPECT_EQ(port.BreakCOM(256, 10), 1); // TCP: nothing to break
}

TEST_F(PortLayerTest, ModemLinesAndLineErrors) {
    CFakeSerialBackend fake;
    ASSERT_EQ(Open(5), 1);
    EXPECT_EQ(port.SetDTR(5, false), 1);
    EXPECT_FALSE(fake.Dtr());
    fake.LoopRtsToCts(true);
    fake.SetModemStatus(MS_DSR_ON);
    dword status = 0;
    EXPECT_EQ(port.SetRTS(5, true), 1);
    EXPECT_EQ(port.GetModemStatus(5, &status), 1);
    EXPECT_EQ(status, dword{MS_CTS_ON | MS_DSR_ON});
    EXPECT_EQ(port.SetRTS(5, false), 1);
    EXPECT_EQ(port.GetModemStatus(5, &status), 1);
    EXPECT_EQ(status, dword{MS_DSR_ON});

    dword errors = 0;
    EXPECT_EQ(port.ClearLineErrors(5, &errors), 1);
    fake.AddLineErrors({.nFrame = 1, .nParity = 2});
    EXPECT_EQ(port.ClearLineErrors(5, &errors), 1);
    EXPECT_EQ(errors, dword{CE_FRAME | CE_RXPARITY});
    EXPECT_EQ(port.ClearLineErrors(5, &errors), 1);
    EXPECT_EQ(errors, 0u); // reported once
    fake.SetCountersMissing(true);
    fake.AddLineErrors({.nOverrun = 1});
    EXPECT_EQ(port.ClearLineErrors(5, &errors), 1);
    EXPECT_EQ(errors, 0u);
}

// A released port is given up: its descriptor is closed, so its device is free for another
// program and the port opens again. The counter card's driver releases and reopens its port at
// every lost-card cycle: no cycle leaves a descriptor behind.
TEST_F(PortLayerTest, ReleaseClosesTheDescriptorAndFreesTheDevice) {
    const int before = OpenDescriptors();
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(Open(5), 1);
        EXPECT_FALSE(DeviceLockFree(device.SlavePath()));
        EXPECT_EQ(port.ReleaseCOM(5), 1);
        EXPECT_EQ(gTVS.ahComPort[5].load(), 0);
        EXPECT_EQ(port.IsPortOpen(5), 0);
        EXPECT_EQ(port.IsPortUnused(5), 1);
        EXPECT_EQ(OpenDescriptors(), before) << "the released descriptor is still open";
        EXPECT_TRUE(DeviceLockFree(device.SlavePath())) << "the released port still holds the device";
    }
    EXPECT_EQ(port.ReleaseCOM(5), 1); // nothing open: nothing to do
    EXPECT_EQ(port.ReleaseCOM(0), 0);
}

// A port whose line cannot be set is closed by the open that failed: nobody serves it, so it
// must not stay locked (other programs would see it busy) nor keep its descriptor.
TEST_F(PortLayerTest, AFailedLineSetUpClosesThePortAndFreesItsLock) {
    CFakeSerialBackend fake;
    const int before = OpenDescriptors();
    fake.FailSetLine(3); // the set-up's first try and both retries
    EXPECT_EQ(Open(5), 0);
    EXPECT_EQ(port.IsPortUnused(5), 1);
    EXPECT_EQ(port.IsPortOpen(5), 0);
    EXPECT_EQ(OpenDescriptors(), before) << "the failed open left its descriptor open";
    EXPECT_TRUE(DeviceLockFree(device.SlavePath())) << "the failed open left the port locked";
    EXPECT_EQ(Open(5), 1) << "the port opens once its line takes the settings";
}

TEST(PortThreads, DetectionThreadsOnManyPortsDoNotDisturbEachOther) {
    // One thread per port, each with its own CIrdaPort, opening, talking and closing at once,
    // while another thread keeps asking which ports are unused.
    CPortTestEnv env;
    constexpr int kPorts = 6;
    std::vector<std::unique_ptr<CPtyDevice>> devices;
    for (int i = 0; i < kPorts; ++i) {
        devices.push_back(std::make_unique<CPtyDevice>());
        ASSERT_TRUE(devices.back()->IsOpen());
        const std::string id = std::to_string(i);
        devices.back()->Script().OnRequest("who?", "port " + id + "!");
        MapComPortPath(20 + i, devices.back()->SlavePath());
    }
    std::atomic<bool> done{false};
    std::jthread watcher([&] {
        CIrdaPort any;
        while (!done)
            for (int p = 20; p < 20 + kPorts; ++p)
                any.IsPortUnused(p);
    });
    std::atomic<int> good{0};
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kPorts; ++i)
            threads.emplace_back([&, i] {
                CIrdaPort own;
                char text[64];
                for (int round = 0; round < 3; ++round) {
                    if (own.OpenCOM(20 + i, 9600, 12) != 1)
                        return;
                    if (own.WriteCOMLine(20 + i, "who?") == 1 && own.WaitForCOMResponse(20 + i, text, 2000) > 0 &&
                        text == "port " + std::to_string(i))
                        good.fetch_add(1);
                    own.CloseCOM(20 + i);
                }
            });
    }
    done = true;
    EXPECT_EQ(good.load(), kPorts * 3);
    for (int p = 20; p < 20 + kPorts; ++p) {
        EXPECT_EQ(gTVS.ahComPort[p].load(), 0);
        EXPECT_NE(gTVS.g_PortFlags[p].load() & PF_CLOSED, 0u);
    }
}

// --- TCP virtual ports ---

class TcpPortTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    CTcpDeviceServer server;
    CIrdaPort port;

    void SetUp() override {
        ASSERT_TRUE(server.IsListening());
        g_PortTimings.nTcpRemotePort = server.Port();
        g_PortTimings.nTcpReceiveMs = 200;
        g_PortTimings.nTcpConnectMs = 2000;
    }
    void TearDown() override { port.CloseCOM(256); }
    static void SetHost(const char* host) { SetRegTextValue(-10, "TcpPortHost", nullptr, host); }
};

TEST_F(TcpPortTest, ShortHostNamesConnectAndEmptyHostIsRefused) {
    const int users = GetTcpPortUsers();
    EXPECT_EQ(port.OpenCOM(256, 9600, 3), 0); // no host set
    EXPECT_EQ(GetTcpPortUsers(), users);
    SetHost("127.1"); // five characters, the loopback address
    EXPECT_EQ(port.OpenCOM(256, 9600, 3), 1);
    EXPECT_TRUE(server.WaitConnected(2s));
    EXPECT_EQ(GetTcpPortUsers(), users + 1);
    EXPECT_EQ(port.IsPortOpen(256), 1);
    EXPECT_EQ(GetTcpPortHost(256), "127.1");
    EXPECT_EQ(GetTcpPortStatus(256), "Connected");
    EXPECT_EQ(g_TcpPorts[0].nTcpPort, server.Port());
    EXPECT_EQ(port.CloseCOM(256), 0);
    EXPECT_EQ(GetTcpPortUsers(), users);
    EXPECT_NE(gTVS.g_PortFlags[256].load() & PF_CLOSED, 0u);
}

TEST_F(TcpPortTest, FailedConnectCountsNoUser) {
    const int users = GetTcpPortUsers();
    SetHost("127.0.0.1");
    const int serverPort = server.Port();
    {
        CTcpDeviceServer other; // a port that is surely closed once this server is gone
        g_PortTimings.nTcpRemotePort = other.Port();
    }
    EXPECT_EQ(port.OpenTcpPort(271), 0);
    EXPECT_EQ(GetTcpPortUsers(), users);
    EXPECT_EQ(port.OpenTcpPort(272), 0);
    g_PortTimings.nTcpRemotePort = serverPort;
}

TEST_F(TcpPortTest, TalksToALoopbackDevice) {
    SetHost("127.0.0.1");
    ASSERT_EQ(port.OpenCOM(256, 9600, 3), 1);
    ASSERT_TRUE(server.WaitConnected(2s));
    server.Script().OnRequest("?", "answer");

    // The line goes out with its CR.
    EXPECT_EQ(port.WriteCOMLine(256, "?"), 1);
    EXPECT_TRUE(server.Script().WaitReceived("?\r", 2s));
    char buf[16] = {};
    int got = 0;
    while (got < 6) {
        const int n = port.ReadCOM(256, buf + got, 6 - got, sizeof buf - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(buf, 6), "answer");

    // Silence: the receive time-out ends the read.
    EXPECT_EQ(port.ReadCOM(256, buf, 1, sizeof buf), PORT_READ_CLOSED); // the receive failed
    EXPECT_EQ(port.WriteCOM(256, "raw", 3), 3);
    EXPECT_TRUE(server.Script().WaitReceived("raw", 2s));
    EXPECT_EQ(port.ReadCOM(256, buf, 65536, 70000), PORT_READ_BAD_COUNT);
    EXPECT_EQ(port.ConfigureCOM(256, 9600, 3), 1);

    // The peer hangs up.
    server.DropClient();
    EXPECT_EQ(port.ReadCOM(256, buf, 1, sizeof buf), 0);
}

TEST_F(TcpPortTest, CloseWakesAReceiveInProgress) {
    g_PortTimings.nTcpReceiveMs = 10000;
    SetHost("127.0.0.1");
    ASSERT_EQ(port.OpenCOM(257, 9600, 3), 1);
    std::promise<void> reading;
    std::atomic<bool> first{true};
    SetPortReadHook([&](int) {
        if (first.exchange(false))
            reading.set_value();
    });
    auto reader = std::async(std::launch::async, [] {
        CIrdaPort own;
        char buf[4];
        return own.ReadCOM(257, buf, 1, sizeof buf);
    });
    reading.get_future().wait(); // the reader holds the socket now
    EXPECT_EQ(port.CloseCOM(257), 0);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0); // the receive ends as at the peer's end of the connection
    SetPortReadHook(nullptr);
}

// A settings store that lets a test know when the TCP host is read (the open has begun) and holds
// every other call to the store it wraps.
class CHostReadSignal final : public CSettingsStore {
public:
    CHostReadSignal(std::unique_ptr<CSettingsStore> inner, std::promise<void>& read)
        : m_inner(std::move(inner)), m_read(read) {}
    bool IsReadOnly() const override { return m_inner->IsReadOnly(); }
    bool CreateKey(std::string_view path) override { return m_inner->CreateKey(path); }
    bool KeyExists(std::string_view path) const override { return m_inner->KeyExists(path); }
    std::optional<std::string> GetValue(std::string_view path, std::string_view name) const override {
        auto value = m_inner->GetValue(path, name);
        if (name == "TcpPortHost" && !m_signalled.exchange(true))
            m_read.set_value();
        return value;
    }
    bool SetValue(std::string_view path, std::string_view name, std::string_view text) override {
        return m_inner->SetValue(path, name, text);
    }
    bool DeleteValue(std::string_view path, std::string_view name) override { return m_inner->DeleteValue(path, name); }
    bool DeleteKey(std::string_view path) override { return m_inner->DeleteKey(path); }
    bool WriteAll(const std::function<bool()>& body) override { return m_inner->WriteAll(body); }
    std::vector<std::string> EnumSubKeys(std::string_view path) const override { return m_inner->EnumSubKeys(path); }
    std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view path) const override {
        return m_inner->EnumValues(path);
    }

private:
    std::unique_ptr<CSettingsStore> m_inner;
    std::promise<void>& m_read;
    mutable std::atomic<bool> m_signalled{false};
};

TEST_F(TcpPortTest, StatusAndHostAnswerWhileAConnectIsPending) {
    CPendingListener listener;
    ASSERT_TRUE(listener.IsReady());
    g_PortTimings.nTcpRemotePort = listener.Port();
    g_PortTimings.nTcpConnectMs = 15000;
    SetHost("127.0.0.1");
    // The last open of this port failed: its status is what a status display shows meanwhile.
    {
        CTcpDeviceServer gone; // a port that is surely closed once this server is gone
        g_PortTimings.nTcpRemotePort = gone.Port();
    }
    ASSERT_EQ(port.OpenTcpPort(259), 0);
    ASSERT_EQ(GetTcpPortStatus(259), "Not Connected");
    g_PortTimings.nTcpRemotePort = listener.Port();

    std::promise<void> hostRead;
    SetSettingsStore(std::make_unique<CHostReadSignal>(CreateMemorySettingsStore(), hostRead));
    SetHost("127.0.0.1");
    auto opened = std::async(std::launch::async, [] {
        CIrdaPort own;
        return own.OpenTcpPort(259);
    });
    hostRead.get_future().wait(); // the open has begun; its connect cannot complete
    EXPECT_EQ(GetTcpPortStatus(259), "Not Connected");
    EXPECT_EQ(GetTcpPortHost(259), "127.0.0.1");
    EXPECT_EQ(opened.wait_for(0s), std::future_status::timeout); // answered while the open runs
    gTVS.bStop = 1;                                              // ends the connect
    EXPECT_EQ(opened.get(), 0);
    gTVS.bStop = 0;
    EXPECT_EQ(GetTcpPortStatus(259), "Not Connected");
    SetSettingsStore(CreateMemorySettingsStore()); // the wrapper above refers to this test's promise
}

TEST_F(TcpPortTest, DeadlinesEndWhileTheProgramClockStandsStill) {
    CManualClock clock;
    CProgramClockScope scope(clock);
    // A connect that stays pending ends after its time-out of slept time.
    CPendingListener listener;
    ASSERT_TRUE(listener.IsReady());
    g_PortTimings.nTcpRemotePort = listener.Port();
    g_PortTimings.nTcpConnectMs = 300;
    SetHost("127.0.0.1");
    EXPECT_EQ(port.OpenTcpPort(260), 0);
    EXPECT_EQ(GetTcpPortStatus(260), "Not Connected");
}

} // namespace
