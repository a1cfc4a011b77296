/*
 * Drives the start-up hardware search from timer calls and turns its counters into texts, bars and
 * an end code. CHardwareSearch::OnTimer first runs an optional wait for session programs, then
 * starts port tests or USB searches by the tick number, takes one SSearchCounts snapshot, derives
 * the texts from it and lets CheckEnd judge the same snapshot. The machine acts through
 * SSearchActions, which ProgramSearchActions binds to gTVS and the detection threads.
 * PrepareHardwareSearch sets initial values in gTVS; FinishHardwareSearch or EndSearchCancelled
 * closes the search.
 */
#include "ports/HardwareSearch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/platform/DesktopEntry.h"
#include "core/platform/Paths.h"
#include "core/state/AdapterInfo.h"
#include "core/system/KeyState.h"
#include "core/system/ResourceMeters.h"
#include "core/system/Utilities.h"
#include "ports/ComMap.h"
#include "ports/DetectionThread.h"
#include "ports/DeviceProbes.h"
#include "ports/FoundDevices.h"
#include "ports/PortDetection.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kFirstUsbTick = 256;
constexpr int kLastUsbTick = 271;
constexpr int kWatchTick = 272;

// gTVS keeps these counters as plain integers that other threads change, so the read goes through
// atomic_ref. Relaxed order says nothing about other data: a count seen here does not prove that
// the record behind it is already visible.
int Load(const std::int32_t& word) {
    return std::atomic_ref<const std::int32_t>(word).load(std::memory_order_relaxed);
}

std::string Number(int n) {
    return std::to_string(n);
}

} // namespace

// The counters are loaded one by one, so the snapshot can mix moments: a new device may already be
// in one count and not yet in another.
SSearchCounts ReadSearchCounts() {
    SSearchCounts c;
    c.nSearchThreads = gTVS.SearchThreads.load(std::memory_order_relaxed);
    c.nTLNAdapters = Load(gTVS.nTLNAdapters);
    c.nTLNAdaptersStarted = gTVS.nTLNAdaptersStarted.load(std::memory_order_relaxed);
    c.nUSBAdapters = Load(gTVS.nUSBAdapters);
    c.nUSBAdaptersStarted = gTVS.nUSBAdaptersStarted.load(std::memory_order_relaxed);
    c.nPortsFailed = gTVS.nPortsFailed.load(std::memory_order_relaxed);
    c.nPortsEmpty = gTVS.nPortsEmpty.load(std::memory_order_relaxed);
    c.nGsmDevices = Load(gTVS.nGsmDevices);
    c.nGpsDevices = Load(gTVS.nGpsDevices);
    c.nX10Devices = Load(gTVS.nX10Devices);
    c.nSerialDevices = Load(gTVS.nSerialDevices);
    c.nMfcCards = Load(gTVS.nMfcCards);
    c.nMldAdapters = Load(gTVS.nMldAdapters);
    c.nRS485Counters = Load(gTVS.nRS485Adapters);
    c.nModbusBuses = Load(gTVS.nModbusBuses);
    c.nModbusMeters = Load(gTVS.nModbusMeters);
    c.nModbusIniDevices = Load(gTVS.nModbusIniDevices);
    c.nModbusIniBuses = gTVS.nModbusIniBuses.load(std::memory_order_relaxed);
    c.nMeters = Load(gTVS.nMeters);
    c.nWeatherStations = Load(gTVS.nWeatherStations);
    c.nS0Adapters = Load(gTVS.nS0Adapters);
    c.nS0PlusAdapters = Load(gTVS.nS0PlusAdapters);
    c.nDevices = CountDevices(0);

    // The port of the last record of a table, 0 when the count is outside it.
    const auto lastOf = [](int count, auto& table, auto field) {
        // Counts start at 1 and records at 0, so a count of 3 reads table[2]. A count above the
        // table size gives 0 instead of a read past the end.
        const int n = static_cast<int>(std::size(table));
        return count > 0 && count <= n ? Load(table[count - 1].*field) : 0;
    };
    c.nS0Port = gTVS.nLastS0Port.load(std::memory_order_relaxed);
    // The port noted by the threads goes first; without one, the last S0 record supplies it.
    if (c.nS0Port <= 0)
        c.nS0Port = lastOf(c.nS0Adapters, gTVS.g_S0Adapters, &SS0Adapter::nPort);
    c.nRS485Port = gTVS.nLastRS485Port.load(std::memory_order_relaxed);
    c.nModbusBusPort = gTVS.nLastModbusPort.load(std::memory_order_relaxed);
    c.nModbusIniPort = lastOf(c.nModbusIniDevices, gTVS.aModbusIniDevices, &SModbusIniDevice::nPort);
    // The meter of the last record in use: the count says nothing of which records those are
    // once a meter before another one ended.
    for (const SEDLMeter& meter : gTVS.g_EDLMeters)
        if (IsMeterRecordInUse(meter))
            c.nMeterPort = Load(meter.nPort);
    c.nSerialDevicePort = gTVS.nLastSerialDevicePort.load(std::memory_order_relaxed);
    c.nMfcPort = gTVS.nLastMfcPort.load(std::memory_order_relaxed);
    const auto adapterPort = [](int count, SAdapterInfo* table) {
        return count > 0 && count <= 8
                   ? static_cast<int>(
                         std::atomic_ref<std::int16_t>(table[count - 1].nPort).load(std::memory_order_relaxed))
                   : 0;
    };
    const int usbPort = adapterPort(c.nUSBAdapters, gTVS.g_USBAdapters);
    // USB adapter ports are numbered from 0x600, so port 0x603 becomes adapter 3; 0 stands for
    // none.
    c.nUsbAdapterNumber = usbPort > 0 ? usbPort - 0x600 : 0;
    c.nTLNPort = adapterPort(c.nTLNAdapters, gTVS.g_TLNAdapters);
    c.nGsmPort = Load(gTVS.GSM_Info.nPort);
    c.nGpsPort = gTVS.nLastGpsPort.load(std::memory_order_relaxed);
    c.nX10Port = Load(gTVS.nX10Port);
    return c;
}

SSearchTexts UpdateSearchTexts(const SSearchCounts& c, int tick, const std::string& previousLast) {
    SSearchTexts t;
    t.strDevices = Number(c.nDevices);

    // The device found last, by kind: each later kind with a device overwrites the text.
    const bool any = c.nTLNAdapters != 0 || c.nUSBAdapters != 0 || c.nMfcCards != 0 || c.nMldAdapters != 0 ||
                     c.nS0Adapters != 0 || c.nRS485Counters != 0 || c.nModbusMeters != 0 || c.nModbusIniBuses != 0 ||
                     c.nMeters != 0 || c.nWeatherStations != 0 || c.nS0PlusAdapters != 0 || c.nSerialDevices != 0;
    std::string last = previousLast;
    // Modems, receivers and X10 devices are not part of this test, so the text is emptied when
    // they are the only finds.
    if (!any) {
        last.clear();
    } else {
        // The row order is the precedence, not the time of discovery: with an S0 adapter on port 5
        // and USB adapter 3 the loop writes "5", then "USB3", and the latter stays. A find without
        // a row, such as a weather station, leaves previousLast standing.
        const struct {
            bool present;
            const char* prefix;
            int port;
        } kinds[] = {
            {c.nS0Adapters > 0, "", c.nS0Port},
            {c.nRS485Counters > 0, "", c.nRS485Port},
            {c.nModbusBuses > 0 && c.nModbusMeters > 0, "", c.nModbusBusPort},
            {c.nModbusIniDevices > 0, "", c.nModbusIniPort},
            {c.nMeters > 0, "", c.nMeterPort},
            {c.nSerialDevices > 0, "", c.nSerialDevicePort},
            {c.nMfcCards > 0, "MFC", c.nMfcPort},
            {c.nMldAdapters > 0, "Mld", c.nMldPort},
            {c.nUSBAdapters > 0, "USB", c.nUsbAdapterNumber},
            {c.nTLNAdapters > 0, "", c.nTLNPort},
        };
        for (const auto& k : kinds)
            if (k.present)
                last = k.prefix + Number(k.port);
    }
    t.strLastDevice = last;

    t.strGsmCount = Number(c.nGsmDevices);
    t.strGsmPort = c.nGsmDevices <= 0 ? "" : Number(c.nGsmPort);
    t.strGpsCount = Number(c.nGpsDevices);
    t.strGpsPort = c.nGpsDevices <= 0 ? "" : Number(c.nGpsPort);
    t.strX10Count = c.nX10Devices <= 0 ? "0" : "1";
    // An X10 device without a serial port number is shown as "USB".
    t.strX10Port = c.nX10Devices <= 0 ? "" : (c.nX10Port <= 0 ? "USB" : Number(c.nX10Port));
    t.strThreads = Number(c.nSearchThreads);
    t.strFailed = Number(c.nPortsFailed);
    static const char* const kSpinner[] = {"-", "\\", "|", "/"};
    // The second remainder keeps the index within 0 to 3 even for a negative tick: -1 gives 3, and
    // 6 gives 2.
    t.strSpinner = kSpinner[((tick % 4) + 4) % 4];
    return t;
}

// --- the wait for a program started with the session ---

SStartupProbe ProgramStartupProbe() {
    SStartupProbe probe;
    probe.entryExists = [](const std::string& link) {
        const std::string file = DesktopFileName(link);
        // The user's autostart folder comes first, then the one for all users; a folder that
        // cannot be determined is passed over.
        for (int id : {int(CSIDL_STARTUP), int(CSIDL_COMMON_STARTUP)}) {
            std::string folder;
            if (GetSpecialFolderPath(folder, id) && access((folder + "/" + file).c_str(), F_OK) == 0)
                return true;
        }
        return false;
    };
    probe.uptimeMs = [] {
        // CLOCK_BOOTTIME also counts suspended time, so a deadline measured from the system start
        // runs on during sleep.
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
    };
    probe.isRunning = [](const std::string& process) { return IsProcessRunning(process) == 1; };
    probe.stopping = [] { return IsStopping(); };
    return probe;
}

CStartupProgramWait::CStartupProgramWait(std::vector<SStartupProgram> programs, SStartupProbe probe)
    : m_programs(std::move(programs)), m_probe(std::move(probe)) {}

// Takes the programs one after another through the phases. A phase with nothing to wait for breaks
// out of the switch and the loop enters the next one at once; returning true leaves the rest to a
// later tick. For a process that already runs, the call at 0 ms starts the 1 s wait, the call at
// 1000 ms the 10 s wait, and the call at 11000 ms moves to the next program.
bool CStartupProgramWait::Waiting(std::uint64_t nowMs) {
    while (m_nIndex < m_programs.size()) {
        // A stop request also returns false, so the caller cannot tell it from a finished wait.
        if (m_probe.stopping && m_probe.stopping())
            return false;
        const SStartupProgram& p = m_programs[m_nIndex];
        const bool beforeDeadline = m_probe.uptimeMs() < p.nDeadlineMs;
        switch (m_phase) {
        case EPhase::Begin:
            // m_nUntilMs is still 0 in this phase, so Done lets a skipped program pass within the
            // same call.
            if (!m_probe.entryExists(p.strLink) || !beforeDeadline) {
                m_phase = EPhase::Done;
                break;
            }
            m_phase = EPhase::First;
            m_nUntilMs = nowMs + 1000;
            return true;
        case EPhase::First:
            if (nowMs < m_nUntilMs)
                return true;
            m_phase = p.strProcess.size() >= 8 ? EPhase::Process : EPhase::Last;
            m_nChecks = 0;
            // Setting the time to now makes the first process check happen in this call, not a
            // second later.
            m_nUntilMs = nowMs;
            break;
        case EPhase::Process:
            if (nowMs < m_nUntilMs)
                return true;
            // m_nChecks counts the failed checks. At one per second the phase lasts about 100 s at
            // most, and it ends sooner when the uptime passes the deadline.
            if (m_nChecks < 100 && beforeDeadline && !m_probe.isRunning(p.strProcess)) {
                ++m_nChecks;
                m_nUntilMs = nowMs + 1000;
                return true;
            }
            m_phase = EPhase::Last;
            break;
        case EPhase::Last:
            // m_nUntilMs is not later than nowMs here, so going to Done without a new time leaves
            // out the 10 s.
            if (!beforeDeadline) {
                m_phase = EPhase::Done;
                break;
            }
            // The 10 s are waited out in Done, so m_nIndex moves on only after they have passed.
            m_nUntilMs = nowMs + 10000;
            m_phase = EPhase::Done;
            return true;
        case EPhase::Done:
            if (nowMs < m_nUntilMs)
                return true;
            ++m_nIndex;
            m_phase = EPhase::Begin;
            m_nUntilMs = 0;
            break;
        }
    }
    return false;
}

// --- the search ---

CHardwareSearch::CHardwareSearch(SSearchActions actions, bool service)
    : m_actions(std::move(actions)), m_bService(service) {
    // Gives the display texts for zero counts before the first tick, which matters while a
    // start-up wait holds the ticks back.
    m_texts = UpdateSearchTexts(m_counts, 0, "");
}

ESearchEnd CHardwareSearch::OnTimer(std::uint64_t nowMs) {
    if (m_startupWait) {
        // The tick counter stands still during the wait. When it is over, the function is dropped
        // and this same call goes on as a normal tick.
        if (m_startupWait(nowMs))
            return ESearchEnd::None;
        m_startupWait = nullptr;
    }
    int& t = m_nPort;
    if (t < kFirstUsbTick && m_actions.tabDown && m_actions.tabDown())
        t = kFirstUsbTick; // the ports not started yet are not tested
    // Test numbers whose port has no device here are passed over at once.
    while (t < kFirstUsbTick && m_actions.nextPortTestHasDevice && !m_actions.nextPortTestHasDevice()) {
        // Number and tick must advance together. If the number were not taken,
        // nextPortTestHasDevice would judge the same port again until t reached 256, and the
        // remaining ports would go untested.
        if (m_actions.skipPortTest)
            m_actions.skipPortTest();
        ++t;
    }
    // The jump or the loop above may have brought t to 256; then the first USB search starts in
    // this same call.
    if (t < kFirstUsbTick) {
        if (m_actions.startPortTest)
            m_actions.startPortTest();
        m_bars.nAll = t;
    } else if (t <= kLastUsbTick) {
        if (m_actions.startUsbSearch)
            m_actions.startUsbSearch();
        m_bars.nAll = t;
    }
    m_counts = m_actions.readCounts ? m_actions.readCounts() : SSearchCounts{};
    const SSearchCounts& c = m_counts;
    if (t >= kWatchTick) {
        // After the last start the overall bar no longer shows ticks but ports accounted for.
        // Ports that failed to open shorten the range, 4 of them to 271 - 4 = 267, while empty
        // ports and found devices fill it.
        m_bars.nAllMax = kLastUsbTick - c.nPortsFailed;
        m_bars.nAll = c.nPortsEmpty + c.nSerialDevices + c.nX10Devices + c.nGpsDevices + c.nGsmDevices + c.nTLNAdapters;
    }
    m_bars.nTLN = c.nDevices;
    m_bars.nGsm = c.nGsmDevices;
    m_bars.nGps = c.nGpsDevices;
    m_bars.nX10 = c.nX10Devices;
    m_texts = UpdateSearchTexts(c, t, m_texts.strLastDevice);
    // The counter moves on before the end rules, so CheckEnd sees the number of the coming tick.
    // m_bRearmed is therefore set at the end of tick 271.
    ++t;
    if (t == kWatchTick)
        m_bRearmed = true;
    return CheckEnd();
}

// The first rule that holds names the end. A quiet search with its adapters started ends as
// Timeout2 while the counter is between 271 and 355, and as Timeout0 from 356 on. Outside a
// service, a serial adapter without its thread blocks all three rules, and the search goes on
// until something else ends it.
ESearchEnd CHardwareSearch::CheckEnd() {
    const int t = m_nPort;
    const SSearchCounts& c = m_counts;
    const bool serialStarted = c.nTLNAdaptersStarted == c.nTLNAdapters;
    const bool allStarted = serialStarted && c.nUSBAdaptersStarted == c.nUSBAdapters;
    const auto trace = [this](const char* format, int value) {
        if (m_actions.trace) {
            char line[64];
            std::snprintf(line, sizeof line, format, value);
            m_actions.trace(line);
        }
    };
    if (t - kFirstUsbTick >= 100 && c.nSearchThreads == 0 && allStarted) {
        trace("-Timeout0: %d m_nPort\n", t);
        return ESearchEnd::Timeout0;
    }
    // In a service nobody can end the search by hand: the long time-out ends it anyway.
    if (t - kFirstUsbTick >= 1100 && (serialStarted || m_bService)) {
        // Reached from counter 1356 on, about 110 s after the USB phase began at 100 ms per tick.
        // Detection threads may still be running, hence their number in the trace.
        trace("-Timeout1: %d Threads\n", c.nSearchThreads);
        return ESearchEnd::Timeout1;
    }
    if (t >= kLastUsbTick && c.nSearchThreads <= 0 && allStarted) {
        trace("-Timeout2: %d Threads\n", c.nSearchThreads);
        return ESearchEnd::Timeout2;
    }
    return ESearchEnd::None;
}

SSearchActions ProgramSearchActions(std::function<void()> startUsbSearch, std::function<bool()> tabDown) {
    SSearchActions a;
    a.startPortTest = [] { StartComPortTestThread(); };
    // In a second instance the answer is false for each number, so the loop in OnTimer passes over
    // the remaining port tests within one tick.
    a.nextPortTestHasDevice = [] {
        // The detection thread would end at once on these ports: beyond the highest port
        // searched, kinds that are never probed, ports the user left out; every port in a second
        // instance (a viewer records nothing, and its probes would only take ports from the first).
        if (gTVS.bOtherInstance)
            return false;
        // nNextPortTest holds the number taken last, so the candidate is one higher. It is only
        // looked at here; the detection thread or skipPortTest takes it.
        const int port = PortOfTest(gTVS.nNextPortTest.load(std::memory_order_relaxed) + 1);
        return port <= gTVS.nMaxPort && GetPortType(port) >= PORT_SKIPPED_BELOW && !IsPortLeftOut(port) &&
               !GetComDevicePath(port).empty();
    };
    a.skipPortTest = [] {
        // The addition is atomic by itself; the mutex also keeps the number still for code that
        // holds _critSectionCPT over several steps.
        std::lock_guard lock(_critSectionCPT);
        gTVS.nNextPortTest.fetch_add(1, std::memory_order_relaxed);
    };
    // A second instance claims no USB adapter either, for the same reason.
    a.startUsbSearch = [start = std::move(startUsbSearch)] {
        if (!gTVS.bOtherInstance && start)
            start();
    };
    a.tabDown = std::move(tabDown);
    a.readCounts = ReadSearchCounts;
    a.trace = [](const std::string& line) { DebugOut("%s", line.c_str()); };
    return a;
}

std::string SearchStatusLine(const CHardwareSearch& search) {
    const SSearchCounts& c = search.Counts();
    char line[128];
    // The tick goes on past the last start while the threads of the search still run: the count
    // stops at its total then.
    std::snprintf(line, sizeof line, "Hardware-Suche: %d/%d, %d Threads, %d Geräte",
                  std::min(search.Tick(), kLastUsbTick), kLastUsbTick, c.nSearchThreads, c.nDevices);
    return line;
}

// The order of steps matters: S0 threads are started by table index, so the sorting must be done
// before ReleaseS0Starts and the loop below let them run. A later sort would move records to other
// indexes.
void FinishHardwareSearch(const std::function<void(int ms)>& pause,
                          const std::function<int(int index)>& startS0Thread) {
    SortGPSArray();
    // The detection threads may go on past the search's time-out: an S0 adapter one of them
    // registers from here on gets its thread at once; those registered so far start below.
    SortFoundDevices();
    ReleaseS0Starts();
    // The release comes before this early return, so an adapter registered later still starts at
    // once when the search itself found none.
    const int adapters = Load(gTVS.nS0Adapters);
    if (adapters <= 0)
        return;
    for (int i = 0; i < adapters && i < static_cast<int>(std::size(gTVS.g_S0Adapters)); ++i) {
        if (pause)
            pause(100);
        // A record with an empty id gets no thread, though the pause before it has already been
        // spent.
        if (gTVS.g_S0Adapters[i].szId[0] != '\0' && startS0Thread)
            startS0Thread(i);
    }
}

void CancelHardwareSearch() {
    TerminateAll();
    gTVS.dwK8055BoardMask.store(0, std::memory_order_relaxed);
    std::atomic_ref<std::int32_t>(gTVS.nMfcCards).store(0, std::memory_order_relaxed);
    std::atomic_ref<std::int32_t>(gTVS.GSM_Info.bRun).store(0, std::memory_order_relaxed);
    std::atomic_ref<std::int32_t>(gTVS.GSM_Info.bReady).store(0, std::memory_order_relaxed);
    // These counts become -1, not 0. UpdateSearchTexts tests for <= 0 and so shows no port for
    // either value.
    for (std::int32_t* count : {&gTVS.nGsmDevices, &gTVS.nGpsDevices, &gTVS.nX10Devices})
        std::atomic_ref<std::int32_t>(*count).store(-1, std::memory_order_relaxed);
}

void EndSearchCancelled(int code, void (*exitProcess)(int)) {
    CancelHardwareSearch();
    // CancelHardwareSearch does not wait for the threads it asks to stop, so they get this time
    // before the log is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        // The first log object that ends writes the program's end entries.
        CLog log;
    }
    // The log object above has its own block because exitProcess does not return: a local still
    // alive here would not be destroyed.
    exitProcess(code);
    // Backs the [[noreturn]] promise, which the plain function pointer type does not carry.
    std::abort(); // exitProcess does not return
}

void PrepareHardwareSearch() {
    SGsmInfo& g = gTVS.GSM_Info;
    {
        // The texts are replaced under one lock, so a reader that holds g.mtx does not see a
        // half-written set.
        std::lock_guard lock(g.mtx);
        const struct {
            char* field;
            std::string text;
        } texts[] = {
            {g.szManufacturer, Str(20110)}, {g.szOperator, Str(20133)}, {g.szImei, std::string(15, '0')},
            {g.szCaller, Str(20142)},       {g.szLastCall, Str(20153)}, {g.szSmsSender, Str(20110)},
            {g.szLastSms, Str(20103)},
        };
        // Copies at most 31 characters and the terminator, so each field must hold 32 bytes.
        // Passing the text through "%s" keeps a percent sign in it from being read as a format.
        for (const auto& t : texts)
            std::snprintf(t.field, 32, "%s", t.text.c_str());
    }
    SAdapterInfo& first = gTVS.g_TLNAdapters[0];
    // When both buffers exist they are kept, so a repeated call allocates nothing.
    if (!first.pNodes || !first.pNodes2)
        AllocAdapterNodes(first);
    std::atomic_ref<std::int32_t>(gTVS.nUSBAdapters).store(0, std::memory_order_relaxed);
}
