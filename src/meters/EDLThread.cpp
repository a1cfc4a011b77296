#include "meters/EDLThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"
#include "core/help/DeviceHealth.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/system/ResourceMeters.h"
#include "meters/IEC1107Pushed.h"
#include "meters/IEC1107Readout.h"
#include "meters/MeterAccess.h"
#include "meters/PushedReaders.h"
#include "meters/SMLTelegram.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kMeterEvent = 0xF183;
constexpr int kPortTypeModeC = 79;
constexpr int kPortTypeSMLFirst = 82;
constexpr int kPortTypePushed = 84;
constexpr std::uint32_t kPortReserved = 0x08;
constexpr std::uint32_t kPortThreadEnded = 0x10;
constexpr int kMaxCloses = 600;
constexpr int kFirstReadoutRetryMs = 1000;

std::mutex g_readersMutex;
SEDLReaders g_readers{
    [](int port, int row) { return ReadIEC1107ModeC(port, row); },
    [](int port, int row) { return ReadIEC1107RequestStr(port, row); },
    [](int, int row) { return ReadEDLAdapter(row); },
    [](int, int row) { return ReadSMLTelegram(row); },
    [](int port, int row, int maxWaitMs) { return ReadIEC1107Pushed(port, row, maxWaitMs); },
};

SEDLReaders Readers() {
    std::lock_guard lock(g_readersMutex);
    return g_readers;
}

class CPortLayerHost final : public IEDLThreadHost {
public:
    bool Open(int port, int baud, int profile) override { return m_com.OpenCOM(port, baud, profile) > 0; }
    void Close(int port) override { m_com.CloseCOM(port); }
    bool HasHandle(int port) override { return m_com.IsPortUnused(port) == 0; }
    bool IsMarkedClosed(int port) override {
        return IsComPortNumber(port) && (gTVS.g_PortFlags[port].load() & PF_CLOSED) != 0;
    }
    void ForgetHandle(int port) override {
        if (port > 0 && port < MAX_PORTS)
            gTVS.ahComPort[port].store(0);
    }
    void PrepareLine(int port) override {
        m_com.BreakCOM(port, 100);
        m_com.FlushCOM(port);
        m_com.PurgeCOM(port);
        m_com.SetRTS(port, true);
        m_com.SetDTR(port, true);
    }
    bool IsPortUsed(int port) override { return ::IsPortUsed(port) != 0; }
    void Report(int state, int port) override { MyWinHelp(kMeterEvent, state, port); }

private:
    CIrdaPort m_com;
};

// One meter's thread state.
class CEDLThread {
public:
    CEDLThread(int row, IEDLThreadHost& host)
        : m_row(std::clamp(row, 0, 63)), m_meter(gTVS.g_EDLMeters[m_row]), m_host(host),
          m_port(LoadMeterInt(m_meter.nPort)), m_type(GetPortType(m_port)), m_line(EDLLineOfType(m_type)),
          m_readers(Readers()) {}

    int Run();

private:
    bool Pushed() const { return m_type == kPortTypePushed; }
    void MarkLost();
    void MarkBack();
    void OpenLoop();
    int PollModeC(int readouts);
    int Poll(bool first);
    bool PollingRun();
    static int Call(const EDLReader& reader, int port, int row) { return reader ? reader(port, row) : 0; }

    int m_row;
    SEDLMeter& m_meter;
    IEDLThreadHost& m_host;
    int m_port;
    int m_type;
    SEDLLine m_line;
    SEDLReaders m_readers;
    int m_closes = 0;      // failed opens and closes in a row
    int m_runFailures = 0; // the meter's failure count when the polling run began
    int m_result = 0;
    int m_polls = 0;
    bool m_bReadOnce = false; // a readout has come since the thread started
    CPushRhythm m_rhythm;     // a pushing meter's telegrams, for how long a read waits
};

// Lost and back are told once each per loss, through the port's loss mark (DeviceHealth.h).
void CEDLThread::MarkLost() {
    if (IsComPortNumber(m_port))
        TellLostOnce(PortLossMark(m_port), [this](int state) { m_host.Report(state, m_port); });
}

void CEDLThread::MarkBack() {
    if (IsComPortNumber(m_port))
        TellBackOnce(PortLossMark(m_port), [this](int state) { m_host.Report(state, m_port); });
}

void CEDLThread::OpenLoop() {
    do {
        if (!m_host.HasHandle(m_port)) {
            if (!m_host.Open(m_port, m_line.nBaud, m_line.nProfile)) {
                AddMeterInt(m_meter.nFailures, 1);
                if (m_closes++ > 2)
                    MarkLost();
            } else {
                // An open port is no answer of the meter: it is back with its first good poll.
                m_closes = 0;
                std::atomic_ref<std::int64_t>(m_meter.tOpened)
                    .store(static_cast<std::int64_t>(ProgramClock().Now()), std::memory_order_relaxed);
            }
            PortPause(200, true);
        } else {
            // A handle left over (a probe or the start opened the port): close it, and open afresh
            // in the next pass.
            m_host.Close(m_port);
            if (++m_closes > kMaxCloses)
                m_host.ForgetHandle(m_port);
            if (!Pushed())
                PortPause(100, true);
        }
    } while (!ProgramStopping() && m_host.IsMarkedClosed(m_port));
}

int CEDLThread::PollModeC(int readouts) {
    int result = Call(m_readers.modeC, m_port, m_row);
    for (int i = 1; i < readouts && result <= 0 && !ProgramStopping(); ++i) {
        // A readout the meter left unanswered is a failed read of its own (the poll's count takes
        // the last one): a silent meter turns stale after four readouts, not after four polls of
        // three readouts each.
        AddMeterInt(m_meter.nFailures, 1);
        result = Call(m_readers.modeC, m_port, m_row);
    }
    return result;
}

int CEDLThread::Poll(bool first) {
    if (Pushed()) {
        // A pushing meter is read by its rhythm: a read that waits two of its periods without a
        // telegram is a failed read, so a silent meter turns stale and lost within a few periods.
        const int result = m_readers.pushed ? m_readers.pushed(m_port, m_row, m_rhythm.NextWaitMs()) : 0;
        if (!ProgramStopping())
            m_rhythm.Read(result > 0, ProgramClock().MonotonicMs());
        return result;
    }
    if (m_type == kPortTypeModeC) {
        if (first)
            return PollModeC(2);
        int result = PollModeC(3);
        std::string request;
        {
            std::lock_guard lock(m_meter.mtx);
            request = ReadEDLText(m_meter.szRequestStr);
        }
        if (!ProgramStopping() && request.size() > 2)
            result = Call(m_readers.requestStr, m_port, m_row);
        return result;
    }
    if (m_type >= kPortTypeSMLFirst)
        return Call(m_readers.sml, m_port, m_row);
    return Call(m_readers.adapter, m_port, m_row);
}

// One polling run; true when the next run starts with the port left open. The meter's failure
// count goes on across runs until a good poll clears it (the rows turn stale by it); a run ends
// after three failures of its own.
bool CEDLThread::PollingRun() {
    m_runFailures = LoadMeterInt(m_meter.nFailures);
    m_result = Poll(true);
    auto count = [&] {
        if (m_result > 0) {
            m_bReadOnce = true;
            m_closes = 0;
            m_runFailures = 0;
            StoreMeterInt(m_meter.nFailures, 0);
            MarkBack();
            return false;
        }
        if (ProgramStopping())
            return false; // cut short by the stop, not a failure of the meter
        // Until the first readout of this run has come, a failed poll is tried again after a
        // second: the meter's interval (minutes for some meters) would leave its rows without a
        // reading that long after every start.
        if (!ProgramStopping() && !Pushed())
            PortPause(m_bReadOnce ? std::max(LoadMeterInt(m_meter.nIntervalMs), 1000) : kFirstReadoutRetryMs, true);
        return AddMeterInt(m_meter.nFailures, 1) - m_runFailures > 2;
    };
    count();
    m_polls = 1;
    while (!ProgramStopping()) {
        if (!m_host.IsPortUsed(m_port) || LoadMeterInt(m_meter.nFailures) - m_runFailures >= 3) {
            if (!ProgramStopping() && !Pushed())
                PortPause(200, true);
            break;
        }
        m_result = Poll(false);
        ++m_polls;
        if (!Pushed() && (m_bReadOnce || m_result > 0)) {
            // The interval in whole seconds, a second at a time; the stop ends it.
            const int seconds = LoadMeterInt(m_meter.nIntervalMs) / 1000;
            for (int i = 0; i < seconds; ++i) {
                PortPause(1000, true);
                if (ProgramStopping())
                    break;
            }
        }
        // Two failed polls in a row switch an SML meter's check off; its first good file turns
        // it back on.
        if (count())
            StoreMeterInt(m_meter.nUseCRC, 0);
    }
    DebugOut("EDL %d Sentences %d nReadChars %d in %d ms from Port %d\n", m_row, m_polls, m_result,
             LoadMeterInt(m_meter.nReadMs), m_port);
    return !ProgramStopping() && m_host.IsPortUsed(m_port) && m_result > 0;
}

int CEDLThread::Run() {
    PinThreadToCpu0();
    SetPortFlags(m_port, kPortReserved);
    SetPortField(m_port, &SPortInfo::nBaud, m_line.nBaud);
    StoreMeterInt(m_meter.nBaud, m_line.nBaud);
    if (!m_host.HasHandle(m_port))
        m_host.Open(m_port, m_line.nBaud, m_line.nProfile);
    while (true) {
        OpenLoop();
        m_host.PrepareLine(m_port);
        if (!m_host.IsMarkedClosed(m_port)) {
            while (PollingRun()) {
            }
            m_host.Close(m_port);
            // A poll that the program's stop cut short says nothing about the meter: no loss.
            const bool cutByStop = ProgramStopping();
            if (m_result <= 0 && !cutByStop) {
                AddMeterInt(m_meter.nFailures, 1);
                MarkLost();
            } else if (m_result > 0) {
                StoreMeterInt(m_meter.nFailures, 0);
                MarkBack();
            }
        }
        if (ProgramStopping())
            break;
        PortPause(1000, true);
        if (ProgramStopping() || !m_host.IsPortUsed(m_port))
            break;
    }
    if (m_host.HasHandle(m_port))
        m_host.Close(m_port);
    // The record is free for a meter found later; the meter is no longer counted.
    StoreMeterInt(m_meter.nRecordState, EDL_RECORD_ENDED);
    std::atomic_ref<std::int32_t>(gTVS.nMeters).fetch_sub(1);
    SetPortFlags(m_port, kPortThreadEnded);
    DebugOut("-EDL %d ThreadProc nComPort %d\n", m_row, m_port);
    return m_port;
}

constexpr char kMeterThreads[] = "EDL meter";
std::mutex g_threadsMutex;

} // namespace

SEDLReaders SetEDLReaders(const SEDLReaders& readers) {
    std::lock_guard lock(g_readersMutex);
    if (readers.modeC)
        g_readers.modeC = readers.modeC;
    if (readers.requestStr)
        g_readers.requestStr = readers.requestStr;
    if (readers.adapter)
        g_readers.adapter = readers.adapter;
    if (readers.sml)
        g_readers.sml = readers.sml;
    if (readers.pushed)
        g_readers.pushed = readers.pushed;
    return g_readers;
}

SEDLLine EDLLineOfType(int portType) {
    if (portType == kPortTypeModeC)
        return {300, LINE_PROFILE_IEC62056};
    if (portType == kPortTypePushed)
        return {9600, LINE_PROFILE_IEC62056};
    if (portType >= kPortTypeSMLFirst)
        return {9600, LINE_PROFILE_SML};
    return {9600, LINE_PROFILE_PUSHED_TELEGRAM};
}

int EDL_ThreadProc(int row, IEDLThreadHost& host) {
    return CEDLThread(row, host).Run();
}

int EDL_ThreadProc(int row) {
    CPortLayerHost host;
    return EDL_ThreadProc(row, host);
}

int StartEDLMeterThread(int row) {
    if (std::atomic_ref<std::int32_t>(gTVS.nMeters).load() <= 0)
        return 0;
    std::lock_guard lock(g_threadsMutex);
    SEDLMeter& meter = gTVS.g_EDLMeters[std::clamp(row, 0, 63)];
    if (DeviceThreads().Count(kMeterThreads) < 64 &&
        StartPortThread(kMeterThreads, LoadMeterInt(meter.nPort), [row] { EDL_ThreadProc(row); }))
        return 1;
    // No thread reads the meter: its record is given up and it is not counted, as at a thread's end.
    StoreMeterInt(meter.nRecordState, EDL_RECORD_ENDED);
    std::atomic_ref<std::int32_t>(gTVS.nMeters).fetch_sub(1);
    return 0;
}

void JoinEDLMeterThreads() {
    DeviceThreads().Join(kMeterThreads);
}
