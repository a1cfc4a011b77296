// The NMEA receiver thread end to end: gpsfake's FakePTY replays a receiver's log onto a
// pseudo-terminal that the COM map names as a port; the thread fills the record, reports the
// receiver lost when the terminal goes away and back when a new one answers on the same port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NmeaLine.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "TestSupport.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/StopFlag.h"
#include "core/help/WinHelp.h"
#include "core/state/StaleRule.h"
#include "grid/GridLiveServices.h"
#include "phone/GpsThread.h"
#include "ports/ComMap.h"
#include "ports/DetectionHooks.h"
#include "ports/DeviceProbes.h"
#include "ports/FoundDevices.h"
#include "ports/PortRecords.h"
#include "values/LiveRowStores.h"
#include "values/PositionRows.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPort = 7;

// Polls a condition the receiver thread brings about; false when it does not hold in time.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

template <class T> T Read(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load();
}

bool LossReported() {
    return (gTVS.g_PortFlags[kPort].load() & PF_LOSS_REPORTED) != 0;
}

// The port layer's pauses shortened where they only wait for hardware to settle.
void ShortenPortPauses() {
    g_PortTimings.nCloseBeforeMs = 0;
    g_PortTimings.nCloseBeforeStopMs = 0;
    g_PortTimings.nCloseAfterMs = 0;
    g_PortTimings.nCloseBusyMs = 0;
    g_PortTimings.nLineSettleMs = 0;
    g_PortTimings.nCancelSettleMs = 0;
    g_PortTimings.nConfigurePauseMs = 0;
}

// A receiver entered into record 0 as the hardware search does.
void EnterReceiver(int baud = 4800) {
    SetPortUsed(kPort, true);
    gTVS.aPortInfo[kPort].nBaud = baud;
    gTVS.aGpsInfo[0].nPort = kPort;
    gTVS.nGpsDevices = 1;
}

// Waits for the n-th terminal of the replay (1-based) and returns its slave path, "" when it
// did not come.
std::string WaitForPty(tlntest::SChild& child, int n) {
    const std::string ready = "READY " + std::to_string(n) + "\n";
    if (!tlntest::WaitForText(child, ready, std::chrono::seconds(20)))
        return {};
    const std::string head = "PTY " + std::to_string(n) + " ";
    const std::size_t pos = child.seen.find(head);
    const std::size_t end = child.seen.find('\n', pos);
    return pos == std::string::npos ? std::string{} : child.seen.substr(pos + head.size(), end - pos - head.size());
}

// The replay script in a child process, ended when the test ends.
struct CReplay {
    tlntest::SChild child;
    explicit CReplay(const fs::path& log) {
        const fs::path script = fs::path(TLN_SOURCE_DIR) / "tests" / "env" / "gpsfake_pty.py";
        child = tlntest::StartChild("/usr/bin/python3", {"/usr/bin/python3", script.string(), log.string()},
                                    tlntest::EnvironmentWithout({}));
    }
    ~CReplay() {
        if (child.pid > 0) {
            kill(child.pid, SIGTERM);
            tlntest::WaitForExit(child.pid, std::chrono::seconds(10));
        }
        if (child.out >= 0)
            close(child.out);
    }
};

// Every test ends the receiver threads it started, also when it failed half-way.
class GpsThread : public ::testing::Test {
protected:
    void TearDown() override {
        SetStop();
        JoinGPSThreads();
    }
    CPortTestEnv env{true};
};

bool HaveGpsfake() {
    return fs::exists("/usr/lib/python3/dist-packages/gps/fake.py");
}

TEST_F(GpsThread, GpsfakeReplayFillsTheRecordAcrossAHangup) {
    if (!HaveGpsfake())
        GTEST_SKIP() << "gpsfake's module (gpsd-clients) is not installed";
    ShortenPortPauses();
    CReplay replay(fs::path(TLN_SOURCE_DIR) / "tests" / "fixtures" / "nmea" / "gpsfake" / "munich.log");
    ASSERT_GT(replay.child.pid, 0);
    const std::string first = WaitForPty(replay.child, 1);
    ASSERT_FALSE(first.empty()) << replay.child.seen;
    // The port is known by a link, as by /dev/serial/by-id: it goes when the receiver is pulled
    // out (a freed pty number may soon belong to another test's terminal).
    tlntest::CTempDir dir;
    const fs::path link = fs::path(dir.Path()) / "gps-receiver";
    fs::create_symlink(first, link);
    ASSERT_EQ(MapComPortPath(kPort, link.string()), 1);
    EnterReceiver();

    ASSERT_EQ(StartGPSThread(0), 1);
    EXPECT_EQ(StartGPSThread(0), 0) << "a receiver's thread starts once";
    SGPSReceiver& gps = gTVS.aGpsInfo[0];
    ASSERT_TRUE(WaitUntil([&] {
        return (Read(gps.dwSentenceKinds) & 0x17) == 0x17 && Read(gps.nSatsInView) == 9 && Read(gps.dSpeed) > 0.0;
    }));
    EXPECT_NEAR(Read(gps.dLatitude), 48.1173, 1e-9);
    EXPECT_NEAR(Read(gps.dLongitude), 11.516666666, 1e-8);
    EXPECT_EQ(Read(gps.nBaud), 4800);
    EXPECT_EQ(Read(gps.nSatsUsed), 8);
    EXPECT_NE(GetPortFlags(kPort) & PORTFLAG_SERVED, 0u);
    EXPECT_FALSE(LossReported());

    // Pulled out: the reads fail, the port is closed and cannot be opened again. The link goes
    // first: the thread opens the port again a second after its reads failed, and a link left to
    // the freed terminal number for longer (a test process held up on a busy machine) would lead
    // it to a terminal another test opened meanwhile.
    fs::remove(link);
    kill(replay.child.pid, SIGUSR1);
    ASSERT_TRUE(tlntest::WaitForText(replay.child, "HUNG UP", std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([] { return LossReported(); }));
    EXPECT_EQ(Read(gps.nSatsUsed), -1);
    EXPECT_EQ(Read(gps.dwValuesRead) & GPS_READ_SATELLITES, 0u) << "an unknown count is no reading";
    EXPECT_NE(Read(gps.dwValuesRead) & GPS_READ_LATITUDE, 0u) << "the last position stays the receiver's";

    // Plugged in again under the same COM number: the receiver is back and its lines count.
    kill(replay.child.pid, SIGUSR2);
    const std::string second = WaitForPty(replay.child, 2);
    ASSERT_FALSE(second.empty()) << replay.child.seen;
    fs::create_symlink(second, link);
    ASSERT_TRUE(WaitUntil([&] { return !LossReported() && Read(gps.nSatsUsed) == 8; }));

    SetStop();
    JoinGPSThreads();
    EXPECT_EQ(gTVS.nGpsDevices, 0);
    EXPECT_NE(GetPortFlags(kPort) & PORTFLAG_THREAD_ENDED, 0u);
    EXPECT_EQ(Read(gps.bThreadStarted), 0) << "the record is free for the next receiver found";
    EXPECT_NEAR(Read(gps.dLatitude), 48.1173, 1e-9) << "the values stay after the thread ended";
}

// A receiver on a pseudo-terminal sending a GGA sentence of its latitude every 100 ms; it can be
// pulled out and plugged in again, fall silent with its terminal open, and lose its fix (it then
// sends its last position with fix quality 0 and three satellites, as receivers do).
class CStreamingReceiver {
public:
    explicit CStreamingReceiver(double latitude) : m_latitude(latitude) {
        m_sender = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                {
                    std::lock_guard lock(m_lock);
                    if (!m_out && !m_silent)
                        m_device.Send(Sentence());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    const std::string& Path() const { return m_device.SlavePath(); }
    int HostOpens() { return m_device.HostOpens(); }
    void MoveTo(double latitude) {
        std::lock_guard lock(m_lock);
        m_latitude = latitude;
    }
    void Silence(bool silent) {
        std::lock_guard lock(m_lock);
        m_silent = silent;
    }
    void SetFix(bool fix) {
        std::lock_guard lock(m_lock);
        m_fix = fix;
    }
    void PullOut() {
        std::lock_guard lock(m_lock);
        m_out = true;
        m_device.PullOut();
    }
    bool PlugIn() {
        std::lock_guard lock(m_lock);
        m_out = !m_device.PlugIn(std::chrono::seconds(20));
        return !m_out;
    }

private:
    // "$GPGGA,...*hh" with the latitude as ddmm.mmm north.
    std::string Sentence() const {
        const int degrees = static_cast<int>(m_latitude);
        char body[128];
        std::snprintf(body, sizeof body, "GPGGA,123519,%02d%06.3f,N,01131.000,E,%s,0.9,545.4,M,46.9,M,,", degrees,
                      (m_latitude - degrees) * 60.0, m_fix ? "1,08" : "0,03");
        return NmeaLine(body) + "\r\n";
    }

    std::mutex m_lock; // held while sending and while the terminal goes or comes
    double m_latitude;
    bool m_out = false;
    bool m_silent = false;
    bool m_fix = true;
    CPtyDevice m_device;
    std::jthread m_sender; // last: it ends before the device goes
};

bool HasLatitude(int record, double latitude) {
    return std::fabs(Read(gTVS.aGpsInfo[record].dLatitude) - latitude) < 1e-6;
}

// The thread of record 0 on the receiver (streaming 50.5 N on kPort), with short port pauses,
// once its first position is in the record.
void StartOnStreamingReceiver(const CStreamingReceiver& receiver) {
    ShortenPortPauses();
    ASSERT_EQ(MapComPortPath(kPort, receiver.Path()), 1);
    EnterReceiver();
    ASSERT_EQ(StartGPSThread(0), 1);
    ASSERT_TRUE(WaitUntil([] { return HasLatitude(0, 50.5); }));
}

// The search puts the records in port order while the receivers' threads run: each thread goes on
// writing its own receiver's record, and when one receiver is pulled out, the other's thread
// keeps reading its own port.
// The threads of two receivers (streaming 50.5 N on COM 9 in record 0, 47.25 N on COM 4 in record
// 1), with short port pauses, once both positions are in their records.
void StartTwoStreamingReceivers(const CStreamingReceiver& com9, const CStreamingReceiver& com4) {
    ShortenPortPauses();
    for (const auto& [port, receiver] : {std::pair{9, &com9}, std::pair{4, &com4}}) {
        ASSERT_EQ(MapComPortPath(port, receiver->Path()), 1);
        SetPortUsed(port, true);
        gTVS.aPortInfo[port].nBaud = 4800;
    }
    gTVS.aGpsInfo[0].nPort = 9;
    gTVS.aGpsInfo[1].nPort = 4;
    gTVS.nGpsDevices = 2;
    ASSERT_EQ(StartGPSThread(0), 1);
    ASSERT_EQ(StartGPSThread(1), 1);
    ASSERT_TRUE(WaitUntil([] { return HasLatitude(0, 50.5) && HasLatitude(1, 47.25); }));
}

TEST_F(GpsThread, EachThreadKeepsItsReceiverWhenTheSearchSortsTheRecords) {
    CStreamingReceiver first(50.5);  // COM 9, found first
    CStreamingReceiver later(47.25); // COM 4
    ASSERT_NO_FATAL_FAILURE(StartTwoStreamingReceivers(first, later));

    EXPECT_EQ(SortGPSArray(), 2);
    EXPECT_EQ(Read(gTVS.aGpsInfo[0].nPort), 4);
    EXPECT_EQ(Read(gTVS.aGpsInfo[1].nPort), 9);
    first.MoveTo(51.0);
    later.MoveTo(48.0);
    EXPECT_TRUE(WaitUntil([] { return HasLatitude(0, 48.0) && HasLatitude(1, 51.0); }));

    first.PullOut();
    ASSERT_TRUE(WaitUntil([] { return (gTVS.g_PortFlags[9].load() & PF_LOSS_REPORTED) != 0; }));
    later.MoveTo(48.25);
    EXPECT_TRUE(WaitUntil([] { return HasLatitude(0, 48.25); })) << "COM 4 while COM 9 is out";
    ASSERT_TRUE(first.PlugIn());
    first.MoveTo(51.25);
    later.MoveTo(48.5);
    EXPECT_TRUE(WaitUntil([] { return HasLatitude(0, 48.5) && HasLatitude(1, 51.25); }));
    EXPECT_EQ(Read(gTVS.aGpsInfo[0].nPort), 4);
    EXPECT_EQ(Read(gTVS.aGpsInfo[1].nPort), 9);
}

// Receivers found by the search while another one's thread has ended: the one found later takes
// the record that thread left and gets a thread of its own; the receiver that runs keeps its
// record and its thread. (The count of receivers alone names the running one's record.)
TEST_F(GpsThread, AReceiverFoundAfterAnotherEndedGetsARecordAndAThreadOfItsOwn) {
    ShortenPortPauses();
    SDetectionHooks hooks;
    hooks.StartGPSThread = [](int slot) { return StartGPSThread(slot); };
    SetDetectionHooks(hooks);
    struct SHooksBack {
        ~SHooksBack() { SetDetectionHooks({}); }
    } hooksBack;
    CStreamingReceiver first(50.5);    // COM 9
    CStreamingReceiver running(47.25); // COM 4
    CStreamingReceiver later(52.75);   // COM 6, found after the first one's thread ended
    CIrdaPort ports;
    // The search finds the receiver on an open port and hands it over.
    const auto found = [&](int port, const CStreamingReceiver& receiver) {
        SetPortUsed(port, true);
        gTVS.aPortInfo[port].nBaud = 4800;
        return MapComPortPath(port, receiver.Path()) == 1 && ports.OpenCOM(port, 4800, 3) == 1 &&
               FindAndStartGPS(port, 1, 7) == 1;
    };
    const auto receivers = [] { return std::atomic_ref<std::int32_t>(gTVS.nGpsDevices).load(); };
    ASSERT_TRUE(found(9, first));
    ASSERT_TRUE(found(4, running));
    ASSERT_TRUE(WaitUntil([] { return HasLatitude(0, 50.5) && HasLatitude(1, 47.25); }));

    SetPortUsed(9, false); // the first receiver's port leaves use: its thread ends
    ASSERT_TRUE(WaitUntil([&] { return receivers() == 1; }));
    EXPECT_TRUE(found(6, later)) << "the receiver's thread started";
    EXPECT_EQ(receivers(), 2);
    EXPECT_EQ(Read(gTVS.aGpsInfo[0].nPort), 6) << "the record the ended thread left";
    EXPECT_EQ(Read(gTVS.aGpsInfo[1].nPort), 4) << "the running receiver's record";
    running.MoveTo(48.0);
    EXPECT_TRUE(WaitUntil([] { return HasLatitude(0, 52.75) && HasLatitude(1, 48.0); }))
        << "record 0: " << Read(gTVS.aGpsInfo[0].dLatitude) << ", record 1: " << Read(gTVS.aGpsInfo[1].dLatitude);
    EXPECT_EQ(Read(gTVS.aGpsInfo[0].bThreadStarted), 1);
    EXPECT_EQ(Read(gTVS.aGpsInfo[1].bThreadStarted), 1);
}

// The device alerts the receiver thread raises: "show" for a lost receiver, "hide" and "sound"
// for its return (no UI bridge is installed: the thread calls the sink itself).
class CAlertCount final : public IDeviceAlertSink {
public:
    CAlertCount() { SetDeviceAlertSink(this); }
    ~CAlertCount() override { SetDeviceAlertSink(nullptr); }
    bool IsMainWindowVisible() override { return true; }
    void ShowAlert(int, int, int, int) override { Add("show"); }
    void HideAlert(int) override { Add("hide"); }
    void PlaySound(const std::string&) override { Add("sound"); }
    int Count(const std::string& what) {
        std::lock_guard lock(m_lock);
        return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), what));
    }
    // A device back is told with a sound and then the alert hidden, one after the other on the
    // device's thread: back is told once both have come.
    bool ToldBack() { return Count("sound") > 0 && Count("hide") > 0; }

private:
    void Add(const std::string& call) {
        std::lock_guard lock(m_lock);
        m_calls.push_back(call);
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// A receiver falls silent with its terminal open: its record counts the failed reads up to the
// stale point (its rows keep the last position on show and store nothing), it is lost once there
// and not back while it stays silent, though its port is opened again meanwhile; its next
// sentence makes it fresh and back, once.
TEST_F(GpsThread, ASilentReceiverTurnsStaleIsLostOnceAndBackWithItsNextSentence) {
    CAlertCount alerts;
    CStreamingReceiver receiver(50.5);
    ASSERT_NO_FATAL_FAILURE(StartOnStreamingReceiver(receiver));
    SGPSReceiver& gps = gTVS.aGpsInfo[0];
    EXPECT_EQ(Read(gps.nFailedReads), 0);

    receiver.Silence(true);
    int seen = 0;
    bool lostWhileFresh = false;
    bool countWentBack = false;
    bool counted = false; // a count of failed reads seen below the stale point
    const bool lost = WaitUntil([&] {
        const bool shown = alerts.Count("show") > 0; // first: the count is stored before the loss
        const int failed = Read(gps.nFailedReads);
        lostWhileFresh = lostWhileFresh || (shown && FreshAt(failed));
        counted = counted || (failed > 0 && FreshAt(failed));
        countWentBack = countWentBack || failed < seen;
        seen = failed;
        return shown;
    });
    ASSERT_TRUE(lost) << "not lost; failed reads " << seen;
    EXPECT_TRUE(counted) << "stale at once, not by its failed reads";
    EXPECT_FALSE(lostWhileFresh) << "lost before the record turned stale";
    EXPECT_FALSE(countWentBack) << "a silent receiver's count went back";
    EXPECT_FALSE(FreshAt(Read(gps.nFailedReads)));
    EXPECT_NE(Read(gps.dwValuesRead) & GPS_READ_LATITUDE, 0u) << "the last position stays on show";
    EXPECT_TRUE(HasLatitude(0, 50.5));

    // Two read periods more, with the port closed and opened again in between: still lost.
    ASSERT_TRUE(WaitUntil([&] { return Read(gps.nFailedReads) >= kStaleReads + 2; }));
    EXPECT_EQ(alerts.Count("show"), 1);
    EXPECT_EQ(alerts.Count("hide"), 0) << "back while silent";
    EXPECT_EQ(alerts.Count("sound"), 0) << "back while silent";

    receiver.MoveTo(51.0);
    receiver.Silence(false);
    ASSERT_TRUE(WaitUntil([&] { return HasLatitude(0, 51.0) && alerts.ToldBack(); }));
    EXPECT_TRUE(FreshAt(Read(gps.nFailedReads)));
    EXPECT_EQ(alerts.Count("show"), 1);
    EXPECT_EQ(alerts.Count("hide"), 1);
    EXPECT_EQ(alerts.Count("sound"), 1);
}

// A receiver plugged in again that sends nothing yet: its port opens, but it is back only with its
// first sentence.
TEST_F(GpsThread, AReceiverPluggedInAgainIsBackOnlyWithItsFirstSentence) {
    CAlertCount alerts;
    CStreamingReceiver receiver(50.5);
    ASSERT_NO_FATAL_FAILURE(StartOnStreamingReceiver(receiver));
    SGPSReceiver& gps = gTVS.aGpsInfo[0];

    receiver.PullOut();
    ASSERT_TRUE(WaitUntil([&] { return alerts.Count("show") > 0; }));
    receiver.Silence(true);
    const int opens = receiver.HostOpens();
    ASSERT_TRUE(receiver.PlugIn());
    ASSERT_TRUE(WaitUntil([&] { return receiver.HostOpens() > opens; })) << "the port was not opened again";
    // A read period on the open port, with nothing read.
    const int failed = Read(gps.nFailedReads);
    EXPECT_TRUE(WaitUntil([&] { return Read(gps.nFailedReads) > failed; }))
        << "the failed reads were not counted; back alerts " << alerts.Count("hide");
    EXPECT_EQ(alerts.Count("hide"), 0) << "back with an open port";
    EXPECT_EQ(alerts.Count("sound"), 0) << "back with an open port";

    receiver.MoveTo(51.0);
    receiver.Silence(false);
    ASSERT_TRUE(WaitUntil([&] { return HasLatitude(0, 51.0) && alerts.ToldBack(); }));
    EXPECT_EQ(Read(gps.nFailedReads), 0);
    EXPECT_EQ(alerts.Count("show"), 1);
    EXPECT_EQ(alerts.Count("hide"), 1);
    EXPECT_EQ(alerts.Count("sound"), 1);
}

// The latitude and satellites rows of a Position root, as the device tree builds them (ID text
// ending in the kind, node index from the item text), each with its store; the group by the root.
struct SReceiverRows {
    CTreeItem* root;
    CTreeItem* latitude;
    CTreeItem* satellites;
};
SReceiverRows AddReceiverRows(valuestest::CLiveRowStores& rows, int group) {
    gTVS.dwCategories |= CATS_POSITION;
    const std::string number = std::to_string(group + 1);
    CTreeItem* root = rows.AddRoot("Position " + number);
    CTreeItem* latitude = rows.AddRow(root, "02", {.id = "00000000000" + number + "F1"});
    CTreeItem* satellites = rows.AddRow(root, "08", {.id = "00000000000" + number + "F7"});
    return {root, latitude, satellites};
}
void RunReceiverRows(valuestest::CLiveRowStores& rows, const SReceiverRows& r, int secondOfDay) {
    UpdatePositionRows(rows.tree, r.root, 0, secondOfDay);
}

// A receiver loses its fix and goes on sending its last position (here a new one, as a moving
// receiver's last fix would drift): the rows of its position store nothing, keep no extreme and
// show the stale colour until the fix is back; its satellites follow the sentences all the while.
TEST_F(GpsThread, WithoutAFixThePositionRowsStoreNothingUntilTheFixIsBack) {
    CStreamingReceiver receiver(50.5);
    ASSERT_NO_FATAL_FAILURE(StartOnStreamingReceiver(receiver));
    valuestest::CLiveRowStores rows("lost-fix");
    const SReceiverRows r = AddReceiverRows(rows, 0);
    const auto latitude = [&] { return std::round(Read(gTVS.aGpsInfo[0].dLatitude) * 100000); };
    const auto sentences = [](int quality, int satellites) {
        return [=] {
            return Read(gTVS.aGpsInfo[0].nFixQuality) == quality && Read(gTVS.aGpsInfo[0].nSatsUsed) == satellites;
        };
    };
    const SNodeInfo& extremes = gTVS.aPositionNodes[1];

    RunReceiverRows(rows, r, 36000);
    EXPECT_EQ(rows.Slot(r.latitude, 3600), 5050000);
    EXPECT_EQ(rows.Slot(r.satellites, 3600), 8);

    receiver.SetFix(false);
    receiver.MoveTo(50.75);
    ASSERT_TRUE(WaitUntil([&] { return sentences(0, 3)() && latitude() == 5075000; }));
    RunReceiverRows(rows, r, 36010);
    EXPECT_EQ(rows.Slot(r.latitude, 3601), 0) << "a position without a fix stored";
    EXPECT_EQ(extremes.Max(0), 50.5) << "a position without a fix kept as the maximum";
    EXPECT_EQ(r.latitude->GetInfo()->m_crAlarm, kStaleRowColor);
    EXPECT_EQ(rows.Slot(r.satellites, 3601), 3) << "the satellites need no fix";
    EXPECT_EQ(r.satellites->GetInfo()->m_crAlarm, kNormalRowColor);

    receiver.SetFix(true);
    ASSERT_TRUE(WaitUntil(sentences(1, 8)));
    RunReceiverRows(rows, r, 36020);
    EXPECT_EQ(rows.Slot(r.latitude, 3602), 5075000);
    EXPECT_EQ(extremes.Max(0), 50.75);
    EXPECT_EQ(r.latitude->GetInfo()->m_crAlarm, kNormalRowColor);
}

// Two receivers; the thread of one ends (its port left use) while the program runs. Nobody reads
// that receiver any more: its rows keep their last values on show in the stale colour and store
// nothing, while the other receiver's rows go on.
TEST_F(GpsThread, AReceiverWhoseThreadEndedTurnsStale) {
    CStreamingReceiver ending(50.5);   // COM 9, record 0
    CStreamingReceiver running(47.25); // COM 4, record 1
    ASSERT_NO_FATAL_FAILURE(StartTwoStreamingReceivers(ending, running));
    valuestest::CLiveRowStores rows("ended-thread");
    const SReceiverRows ended = AddReceiverRows(rows, 0);
    const SReceiverRows other = AddReceiverRows(rows, 1);

    for (const SReceiverRows* r : {&ended, &other})
        RunReceiverRows(rows, *r, 36000);
    EXPECT_EQ(rows.Slot(ended.latitude, 3600), 5050000);

    SetPortUsed(9, false);
    ASSERT_TRUE(WaitUntil([] { return std::atomic_ref<std::int32_t>(gTVS.nGpsDevices).load() == 1; }));
    EXPECT_FALSE(FreshAt(Read(gTVS.aGpsInfo[0].nFailedReads)));
    EXPECT_FALSE(ReceiverHasFix(gTVS.aGpsInfo[0])) << "the ended receiver's last fix still in force";
    EXPECT_TRUE(ReceiverHasFix(gTVS.aGpsInfo[1]));
    for (const SReceiverRows* r : {&ended, &other})
        RunReceiverRows(rows, *r, 36010);
    EXPECT_EQ(rows.Slot(ended.latitude, 3601), 0) << "the ended receiver's last position stored";
    EXPECT_EQ(ended.latitude->GetInfo()->m_crAlarm, kStaleRowColor);
    EXPECT_EQ(ended.latitude->GetInfo()->GetSubItem(SUB_VALUE), "50.50000") << "the last position stays on show";
    EXPECT_EQ(rows.Slot(other.latitude, 3601), 4725000);
    EXPECT_EQ(other.latitude->GetInfo()->m_crAlarm, kNormalRowColor);
}

// A receiver with a fix stops sending (silent with its terminal open, or pulled out): by the time
// its reads have timed out often enough to make it stale, its fix has ended and the lookups of
// the grid and the status SMS (position, height, clock) give nothing of its last values as the
// current ones; its next sentences with a fix bring them back.
void LookupsEndWithTheFix(CStreamingReceiver& receiver, const std::function<void()>& stop,
                          const std::function<void()>& resume) {
    ASSERT_NO_FATAL_FAILURE(StartOnStreamingReceiver(receiver));
    SGridLiveServices services;
    FillPositionServices(services);
    const SGPSReceiver& gps = gTVS.aGpsInfo[0];
    ASSERT_TRUE(WaitUntil([&] { return services.GpsPosition().has_value(); }));
    EXPECT_TRUE(services.GpsAltitude(0).has_value());
    EXPECT_TRUE(services.GpsClockDifference(0).has_value());

    stop();
    // Stale after kStaleReads read periods of 3 s; one period more for the read under way.
    const auto staleTime = std::chrono::seconds(3 * (kStaleReads + 1));
    const bool gone = WaitUntil(
        [&] { return !services.GpsPosition() && !services.GpsAltitude(0) && !services.GpsClockDifference(0); },
        staleTime);
    EXPECT_TRUE(gone) << "the last position given as the current one; failed reads " << Read(gps.nFailedReads)
                      << ", fix " << Read(gps.bFix);
    EXPECT_FALSE(FreshAt(Read(gps.nFailedReads)));
    EXPECT_FALSE(ReceiverHasFix(gps)) << "the stale receiver's fix goes on";
    EXPECT_TRUE(HasLatitude(0, 50.5)) << "the record keeps the last position";

    receiver.MoveTo(51.0);
    resume();
    ASSERT_TRUE(WaitUntil([&] { return services.GpsPosition().has_value(); })) << "the fix did not come back";
    EXPECT_DOUBLE_EQ(std::round(services.GpsPosition()->second * 1000) / 1000, 51.0);
}

TEST_F(GpsThread, ASilentReceiversLookupsGiveNoPositionOnceItIsStale) {
    CStreamingReceiver receiver(50.5);
    LookupsEndWithTheFix(
        receiver, [&] { receiver.Silence(true); }, [&] { receiver.Silence(false); });
}

TEST_F(GpsThread, APulledOutReceiversLookupsGiveNoPositionOnceItIsStale) {
    CStreamingReceiver receiver(50.5);
    LookupsEndWithTheFix(
        receiver, [&] { receiver.PullOut(); }, [&] { ASSERT_TRUE(receiver.PlugIn()); });
}

// The system cannot create a found receiver's thread: the receiver is not counted, so it takes
// none of the four places of the receivers read, and the next receiver found is read.
TEST_F(GpsThread, AReceiverWithoutAThreadIsNotCounted) {
    ShortenPortPauses();
    SDetectionHooks hooks;
    hooks.StartGPSThread = [](int slot) { return StartGPSThread(slot); };
    SetDetectionHooks(hooks);
    struct SBack {
        ~SBack() {
            DeviceThreads().SetStartRefusal(nullptr);
            SetDetectionHooks({});
        }
    } back;
    CStreamingReceiver receiver(50.5);
    CIrdaPort ports;
    SetPortUsed(kPort, true);
    gTVS.aPortInfo[kPort].nBaud = 4800;
    ASSERT_EQ(MapComPortPath(kPort, receiver.Path()), 1);
    ASSERT_EQ(ports.OpenCOM(kPort, 4800, 3), 1);
    const auto receivers = [] { return std::atomic_ref<std::int32_t>(gTVS.nGpsDevices).load(); };

    DeviceThreads().SetStartRefusal([](const std::string& group) { return group == "GPS receivers"; });
    EXPECT_EQ(FindAndStartGPS(kPort, 1, 7), 0);
    EXPECT_EQ(receivers(), 0) << "a receiver no thread reads is counted";
    EXPECT_EQ(Read(gTVS.aGpsInfo[0].bThreadStarted), 0);

    DeviceThreads().SetStartRefusal(nullptr);
    ASSERT_EQ(ports.OpenCOM(kPort, 4800, 3), 1);
    EXPECT_EQ(FindAndStartGPS(kPort, 1, 7), 1);
    EXPECT_EQ(receivers(), 1);
    EXPECT_TRUE(WaitUntil([] { return HasLatitude(0, 50.5); }));
}

TEST_F(GpsThread, AReceiverThatCannotBeOpenedIsLostUntilThePortLeavesUse) {
    ShortenPortPauses();
    tlntest::CTempDir dir;
    ASSERT_EQ(MapComPortPath(kPort, (fs::path(dir.Path()) / "no-such-tty").string()), 1);
    EnterReceiver();
    ASSERT_EQ(StartGPSThread(0), 1);
    ASSERT_TRUE(WaitUntil([] { return LossReported(); }));
    EXPECT_EQ(Read(gTVS.aGpsInfo[0].nSatsUsed), -1);

    SetPortUsed(kPort, false);
    ASSERT_TRUE(WaitUntil([] { return std::atomic_ref<std::int32_t>(gTVS.nGpsDevices).load() == 0; }));
    JoinGPSThreads();
    EXPECT_NE(GetPortFlags(kPort) & PORTFLAG_THREAD_ENDED, 0u);
}

TEST_F(GpsThread, StartRefusals) {
    EXPECT_EQ(StartGPSThread(0), 0) << "no receiver counted";
    gTVS.nGpsDevices = 1;
    EXPECT_EQ(StartGPSThread(-1), 0);
    EXPECT_EQ(StartGPSThread(4), 0);
    gTVS.aGpsInfo[1].bThreadStarted = 1;
    EXPECT_EQ(StartGPSThread(1), 0);
    EXPECT_EQ(gTVS.nGpsDevices, 1);
}

TEST_F(GpsThread, StartValuesOfTheRecords) {
    SStartupSettings settings;
    settings.gpsUnits = GpsUnitsFor(2, 1); // knots, feet
    settings.bGpsLonLat = 1;
    settings.dLatitude = 48.1;
    settings.dLongitude = 11.5;
    settings.dAltitude = 520.0;
    settings.bGpsFixed = 1;
    settings.nGpsPort = 3;
    settings.nGpsBaud = 9600;
    InitGPSReceivers(60, settings);
    for (int i = 0; i < 5; ++i) {
        const SGPSReceiver& g = gTVS.aGpsInfo[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(g.nLocalTimeOffset, i < 4 ? 60 : 0);
        EXPECT_STREQ(g.szSpeedUnit, "kn");
        EXPECT_STREQ(g.szAltitudeUnit, "ft");
        EXPECT_EQ(g.dAltitudeFactor, 3.280839895013123);
        EXPECT_EQ(g.nSpeedDecimals, 2);
        EXPECT_EQ(g.dPositionZoom, 500.0);
        EXPECT_EQ(g.nDisplayParam, 55);
    }
    const SGPSReceiver& first = gTVS.aGpsInfo[0];
    EXPECT_EQ(first.bRegPosition, 1);
    EXPECT_EQ(first.dLatitude, 48.1);
    EXPECT_EQ(first.bFixedPort, 1);
    EXPECT_EQ(first.nPort, 3);
    EXPECT_EQ(first.nBaud, 9600);
    EXPECT_EQ(gTVS.aGpsInfo[1].nPort, 0);

    // Without "GPS_LonLat" the stored position is still record 0's start position.
    ResetGlobalState();
    settings.bGpsLonLat = 0;
    InitGPSReceivers(60, settings);
    EXPECT_EQ(gTVS.aGpsInfo[0].bRegPosition, 0);
    EXPECT_EQ(gTVS.aGpsInfo[0].dLongitude, 11.5);
    EXPECT_EQ(gTVS.aGpsInfo[0].dAltitude, 520.0);
}

} // namespace
