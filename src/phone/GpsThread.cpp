#include "phone/GpsThread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/codes/Categories.h"
#include "core/codes/StateFlags.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/StringTable.h"
#include "core/help/DeviceHealth.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/system/ResourceMeters.h"
#include "core/system/Utilities.h"
#include "phone/Nmea.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kGpsEvent = 0xF140;
constexpr int kLineProfile = 3; // 8N1, DTR on, RTS off
constexpr int kReadTimeoutMs = 3000;
constexpr int kReopenRounds = 20; // rounds of 100 ms after a failed open before the next try

// The lock of the receivers' threads. The device-thread owner keeps them in one group: a record
// is taken by the next receiver found once its thread ended, and the search may move the records
// while the threads run, so a thread belongs to no record's place.
struct SGpsThreads {
    std::mutex lock;
};
constexpr char kReceiverThreads[] = "GPS receivers";
SGpsThreads& Threads() {
    static SGpsThreads threads;
    return threads;
}

template <std::size_t N> void PutText(char (&field)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

bool Running(int port) {
    return !IsStopping() && IsPortUsed(port);
}

// Zeroes the values from latitude through the magnetic variation and takes back every value's
// read mark first: the rows store nothing of the receiver until it sends the value again. The
// fix is unknown as well (a record taken over from another receiver keeps none of its fix) until
// a sentence tells it.
void ClearValues(SGPSReceiver& gps) {
    std::atomic_ref<std::uint32_t>(gps.dwValuesRead).store(0, std::memory_order_relaxed);
    StoreRelaxed(gps.bFix, 0);
    StoreRelaxed(gps.nFixQuality, 0);
    StoreRelaxed(gps.bRmcValid, 0);
    for (double* d : {&gps.dLatitude, &gps.dLongitude, &gps.dAltitude, &gps.dGeoidSeparation, &gps.dSpeed, &gps.dCourse,
                      &gps.dPDOP, &gps.dHDOP, &gps.dVDOP, &gps.dMagVariation})
        StoreRelaxed(*d, 0.0);
}

// The satellite count is unknown while the port (re)opens (-1 until a line came, then 0 until a
// fix sentence tells): its read mark goes first, so no row shows or stores it as a count.
void SatellitesUnknown(SGPSReceiver& gps) {
    std::atomic_ref<std::uint32_t>(gps.dwValuesRead)
        .fetch_and(~std::uint32_t{GPS_READ_SATELLITES}, std::memory_order_relaxed);
    StoreRelaxed(gps.nSatsUsed, -1);
}

// The record of the receiver on port, handed to f(record, place) under the records lock: the
// search may put the records in port order while the thread runs, so the thread never keeps a
// record, only its port. Nothing when no record names the port.
template <class F> void WithReceiver(int port, F&& f) {
    std::shared_lock lock(ReceiverRecordsLock());
    for (int i = 0; i < GPS_RECEIVERS; ++i) {
        SGPSReceiver& gps = gTVS.aGpsInfo[i];
        if (LoadRelaxed(gps.nPort) == port) {
            f(gps, i);
            return;
        }
    }
}

// The end of the thread of the receiver on port: its record (the one that names the port and has
// a thread, the place it started with first) is free for the next receiver found, and the
// receiver is no longer counted. Nobody reads the receiver any more: its record turns stale, so
// its rows store, keep and judge nothing of its last values, and it has no fix, so the position
// lookups (grid, status SMS) no longer offer its last position as the current one. Under the records lock, so the
// search sees all of it together.
void ReleaseRecord(int index, int port) {
    std::unique_lock lock(ReceiverRecordsLock());
    const auto ours = [port](const SGPSReceiver& gps) {
        return LoadRelaxed(gps.nPort) == port && LoadRelaxed(gps.bThreadStarted) != 0;
    };
    SGPSReceiver* record = ours(gTVS.aGpsInfo[index]) ? &gTVS.aGpsInfo[index] : nullptr;
    for (int i = 0; i < GPS_RECEIVERS && !record; ++i)
        if (ours(gTVS.aGpsInfo[i]))
            record = &gTVS.aGpsInfo[i];
    if (record) {
        StoreRelaxed(record->nFailedReads, kStaleReads);
        StoreRelaxed(record->bFix, 0);
        StoreRelaxed(record->bThreadStarted, 0);
    }
    std::atomic_ref<std::int32_t>(gTVS.nGpsDevices).fetch_sub(1);
}

// The receiver's health, as its record and the device events tell it (DeviceHealth.h). Its failed
// reads are the read periods (kReadTimeoutMs) that passed since its last accepted sentence: a
// receiver sends many lines a second, some of kinds that are not taken here, so a line without an
// accepted sentence is no failure by itself, while a receiver that is silent, sends noise or only
// lines of other kinds fails one read each period, with its port open or not. It is reported lost
// once, when its port cannot be opened or when it turns stale with its port open; back only with
// its next accepted sentence (an open port is no answer), so lost and back alternate.
class CReceiverHealth {
public:
    explicit CReceiverHealth(int port)
        : m_port(port), m_health([port](int state) { MyWinHelp(kGpsEvent, state, port); }, PortLossMark(port)),
          m_lastGoodMs(ProgramClock().MonotonicMs()) {}

    void Answered() {
        m_lastGoodMs = ProgramClock().MonotonicMs();
        StoreFailedReads(0);
        m_health.Answered();
    }
    // A read or an open that brought no accepted sentence; a stop that cut it short counts not.
    void Missed() {
        if (IsStopping())
            return;
        const std::uint64_t silentMs = ProgramClock().MonotonicMs() - m_lastGoodMs;
        const int failed = static_cast<int>(std::min<std::uint64_t>(silentMs / kReadTimeoutMs, kMaxFailedReads));
        StoreFailedReads(failed);
        m_health.FailedReadsAre(failed);
    }
    void OpenFailed() {
        Missed();
        if (!IsStopping())
            m_health.Lost();
    }

private:
    static constexpr std::uint64_t kMaxFailedReads = 1000000;

    // The record's count first: the rows see the receiver stale before its loss is told. A
    // receiver that turns stale has no fix any more: its last sentences tell nothing of now, and
    // the fix comes back only with the sentences that tell of it again (phone/Nmea.h).
    void StoreFailedReads(int failed) {
        if (failed == m_failed)
            return;
        m_failed = failed;
        WithReceiver(m_port, [failed](SGPSReceiver& gps, int) {
            StoreRelaxed(gps.nFailedReads, failed);
            if (!FreshAt(failed))
                std::atomic_ref<std::int32_t>(gps.bFix).store(0, std::memory_order_release);
        });
    }

    int m_port;
    CDeviceHealth m_health;
    int m_failed = 0;           // as last stored in the record (the thread zeroed it at its start)
    std::uint64_t m_lastGoodMs; // monotonic ms of the last accepted sentence (or of the start)
};

// The open loop: runs while the port is closed; a port found open is closed first, a failed open
// is followed by 21 rounds of 100 ms before the next try, then a try every 200 ms.
void OpenLoop(CIrdaPort& ports, int port, int& reopenCount, CReceiverHealth& health) {
    while (Running(port) && (gTVS.g_PortFlags[port].load() & PF_CLOSED)) {
        if (gTVS.ahComPort[port].load() != 0 && reopenCount <= kReopenRounds) {
            if (gTVS.ahComPort[port].load() > 0)
                ports.CloseCOM(port);
            ++reopenCount;
            health.Missed();
            PortPause(100, true);
            continue;
        }
        int baud = 0;
        WithReceiver(port, [&](SGPSReceiver& gps, int) {
            SatellitesUnknown(gps);
            baud = LoadRelaxed(gps.nBaud);
        });
        if (!ports.OpenCOM(port, baud, kLineProfile))
            health.OpenFailed();
        else
            reopenCount = 0;
        PortPause(200, true);
    }
}

// Reads one line from the receiver's port and applies its sentences to the receiver's record;
// the health hears whether a sentence was accepted.
int ReadReceiverLine(int port, SNmeaTalkerState& talkers, CReceiverHealth& health) {
    if (!IsComPortNumber(port) || gTVS.ahComPort[port].load() <= 0 || IsStopping())
        return 0;
    CIrdaPort ports;
    std::array<char, 2048> line{};
    if (!ports.WaitForGPSResponse(port, std::span<char>(line.data(), 513), kReadTimeoutMs)) {
        health.Missed();
        return 0;
    }
    const std::string_view text(line.data(), ::strnlen(line.data(), line.size()));
    const std::uint64_t now = ProgramClock().MonotonicMs();
    bool accepted = false;
    EReceiverRows rowsBefore = EReceiverRows::None;
    EReceiverRows rowsAfter = EReceiverRows::None;
    WithReceiver(port, [&](SGPSReceiver& gps, int index) {
        rowsBefore = ReceiverRowsOf(LoadRelaxed(gps.dwSentenceKinds));
        if (LoadRelaxed(gps.nSatsUsed) == -1)
            StoreRelaxed(gps.nSatsUsed, 0);
        for (const std::string_view piece : SplitNmeaLine(text)) {
            const SNmeaSentence sentence = ParseNmeaSentence(piece);
            if (ApplyNmeaSentence(gps, sentence, talkers, now)) {
                accepted = true;
                continue;
            }
            const std::string trace = NmeaRejectTrace(index, piece, sentence, gTVS.nLogLevel);
            if (!trace.empty())
                DebugOut("%s", trace.c_str());
        }
        rowsAfter = ReceiverRowsOf(LoadRelaxed(gps.dwSentenceKinds));
    });
    // The tree gives a receiver's root its rows by the sentences decoded when it was built, which
    // may be before the first position or wind sentence came (the search may have seen only an
    // RMC): the tree is rebuilt so that the root gains its rows. A build after the kind was set
    // sees it; one that cleared the request before reading the kinds only builds once more.
    if (rowsAfter != rowsBefore) {
        gTVS.dwReInitRequest.fetch_or(REINIT_RECEIVER_ROWS);
        DebugOut("ReInit 25\n");
    }
    if (accepted)
        health.Answered();
    else
        health.Missed();
    return static_cast<int>(text.size());
}

// The thread of the receiver on port; index is its record's place when it started.
int RunReceiver(int index, int port) {
    PinThreadToCpu0();
    if (!IsComPortNumber(port)) {
        ReleaseRecord(index, port);
        return port;
    }
    SetPortFlags(port, PORTFLAG_SERVED);
    SNmeaTalkerState talkers;

    CIrdaPort ports;
    const int baud = GetPortField(port, &SPortInfo::nBaud);
    // A port that does not open is opened again by the loop below.
    if (!ports.IsPortOpen(port) && !ports.OpenCOM(port, baud, kLineProfile))
        DebugOut("-OpenCOM GPS %d\n", port);
    WithReceiver(port, [&](SGPSReceiver& gps, int) {
        StoreRelaxed(gps.nBaud, baud);
        SatellitesUnknown(gps);
        ClearValues(gps);
        StoreRelaxed(gps.nFailedReads, 0);
    });

    CReceiverHealth health(port);
    int reopenCount = 0;
    while (Running(port)) {
        OpenLoop(ports, port, reopenCount, health);
        if (ports.IsPortOpen(port)) {
            // The settings of the receiver's root, by the record's place now.
            int place = index;
            WithReceiver(port, [&](SGPSReceiver&, int i) { place = i; });
            const int subtract = GetRegIntValue(CAT_POSITION, "SG", nullptr, 0, place) == 1 ? 1 : 0;
            WithReceiver(port, [&](SGPSReceiver& gps, int) { StoreRelaxed(gps.bSubtractGeoid, subtract); });
            for (;;) {
                while (Running(port) && ReadReceiverLine(port, talkers, health) > 0) {
                }
                if (!Running(port))
                    break;
                PortPause(50, true);
                if (ReadReceiverLine(port, talkers, health) <= 0)
                    break;
            }
            ports.CloseCOM(port);
            if (!IsStopping())
                PortPause(1000, true);
        }
        if (IsStopping())
            break;
        PortPause(100, true);
    }

    if (gTVS.ahComPort[port].load() > 0)
        ports.CloseCOM(port);
    SetPortFlags(port, PORTFLAG_THREAD_ENDED);
    ReleaseRecord(index, port);
    DebugOut("-GPS %d ThreadProc nComPort %d\n", index, port);
    return port;
}

// The port of record index, read under the records lock.
int PortOf(int index) {
    std::shared_lock lock(ReceiverRecordsLock());
    return LoadRelaxed(gTVS.aGpsInfo[index].nPort);
}

} // namespace

void InitGPSReceivers(int timeZoneBias, const SStartupSettings& s) {
    const SGpsUnits& units = s.gpsUnits;
    for (int i = 0; i < 5; ++i) {
        SGPSReceiver& gps = gTVS.aGpsInfo[i];
        if (i < GPS_RECEIVERS)
            StoreRelaxed(gps.nLocalTimeOffset, timeZoneBias);
        gps.dSpeedFactor = units.dSpeedFactor;
        gps.nSpeedDecimals = units.nSpeedDecimals;
        gps.dAltitudeFactor = units.dAltitudeFactor;
        gps.nAltitudeDecimals = units.nAltitudeDecimals;
        gps.nDisplayParam = 55;
        gps.dPositionZoom = 500.0;
        std::lock_guard lock(gps.mtx);
        PutText(gps.szSpeedUnit, Str(units.nSpeedTextId));
        const std::string altitude = Str(units.nAltitudeTextId);
        PutText(gps.szAltitudeUnit, altitude);
        PutText(gps.szAltitudeUnit2, altitude);
    }
    SGPSReceiver& first = gTVS.aGpsInfo[0];
    first.dwLastEventTick = static_cast<std::uint32_t>(ProgramClock().MonotonicMs());
    // The stored position is record 0's until a fix overwrites it (the globe camera falls back
    // on it); "GPS_LonLat" 1 marks it as the position to use.
    first.dLongitude = s.dLongitude;
    first.dLatitude = s.dLatitude;
    first.dAltitude = s.dAltitude;
    if (s.bGpsLonLat == 1)
        first.bRegPosition = 1;
    if (s.bGpsFixed > 0) {
        first.bFixedPort = 1;
        first.nPort = s.nGpsPort;
        first.nBaud = s.nGpsBaud;
    }
}

int GPS_ThreadProc(int index) {
    index = std::clamp(index, 0, 256);
    if (index >= GPS_RECEIVERS)
        return 0;
    return RunReceiver(index, PortOf(index));
}

int StartGPSThread(int index) {
    if (index < 0 || index >= GPS_RECEIVERS)
        return 0;
    SGPSReceiver& gps = gTVS.aGpsInfo[index];
    if (LoadRelaxed(gps.bThreadStarted) || std::atomic_ref<std::int32_t>(gTVS.nGpsDevices).load() <= 0)
        return 0;
    SGpsThreads& t = Threads();
    std::lock_guard lock(t.lock);
    // Threads that ended are joined first (receivers that left and were replaced).
    DeviceThreads().Reap(kReceiverThreads);
    // The thread keeps the port the caller entered, not the record's place. The record has its
    // thread from now on: the thread frees it when it ends, also at once.
    const int port = PortOf(index);
    StoreRelaxed(gps.bThreadStarted, 1);
    if (!StartPortThread(kReceiverThreads, port, [index, port] { RunReceiver(index, port); })) {
        StoreRelaxed(gps.bThreadStarted, 0);
        return 0;
    }
    return 1;
}

void JoinGPSThreads() {
    SGpsThreads& t = Threads();
    std::lock_guard lock(t.lock);
    DeviceThreads().Join(kReceiverThreads);
}
