#include "meters/S0Input.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/log/DebugOut.h"
#include "core/system/ResourceMeters.h"
#include "core/system/Utilities.h"
#include "meters/MeterFramers.h"
#include "meters/SMLTelegram.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/SerialBackend.h"

namespace {

// Milliseconds of the program clock's monotonic count (32 bits, as the pass's time fields).
std::uint32_t NowMs() {
    return static_cast<std::uint32_t>(ProgramClock().MonotonicMs());
}

constexpr int kEvent = 0xF185;
constexpr int kBaud = 9600;
constexpr int kProfile = 3;
constexpr int kNegWaitMs = 4015;
constexpr int kPosWaitMs = 4100;
constexpr std::uint32_t kNegWindowMs = 4015;
constexpr std::uint32_t kPosWindowMs = 4000;
constexpr std::uint32_t kPosLeastMs = 100;
constexpr int kRingSliceMs = 200; // a ring wait looks at the stop flag this often

class CPortS0Line final : public IS0Line {
public:
    explicit CPortS0Line(int port) : m_port(port) {}
    bool HandleValid() override { return Fd() > 0; }
    bool SetDtr(bool on) override { return m_com.SetDTR(m_port, on) > 0; }
    bool SetRts(bool on) override { return m_com.SetRTS(m_port, on) > 0; }
    int ModemStatus(dword& status) override {
        const int fd = Fd();
        return fd > 0 ? SerialBackend().GetModemStatus(fd, status) : -EBADF;
    }
    int WaitForRing(int timeoutMs) override {
        const int fd = Fd();
        if (fd <= 0)
            return -EBADF;
        for (int left = timeoutMs; left > 0 && !ProgramStopping(); left -= kRingSliceMs) {
            const int rc = SerialBackend().WaitForRing(fd, std::min(left, kRingSliceMs), m_mark);
            if (rc != 0)
                return rc;
        }
        return 0;
    }
    void Beep(int hz, int ms) override { MeterBeep(hz, ms); }

private:
    int Fd() const { return IsComPortNumber(m_port) ? gTVS.ahComPort[m_port].load() : -1; }
    int m_port;
    CIrdaPort m_com;
    SRingMark m_mark;
};

int S0Count() {
    return std::atomic_ref<std::int32_t>(gTVS.nS0Adapters).load();
}

void AddPulse(SNodeInfo& channel) {
    std::atomic_ref<std::int32_t>(channel.anRaw[1]).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<std::int32_t>(channel.nSubType).fetch_add(1, std::memory_order_relaxed);
}

// Closes the window: its pulses go to the total and their rate per minute to the reading.
void CloseWindow(SS0Adapter& adapter, SNodeInfo& channel, std::uint32_t now, std::uint32_t elapsed) {
    const std::int32_t pulses = channel.Value(1);
    StoreRelaxed(channel.anRaw[32], static_cast<std::int32_t>(now));
    std::atomic_ref<std::int32_t>(adapter.nTotalPulses).fetch_add(pulses, std::memory_order_relaxed);
    const double rate = elapsed == 0 ? 0.0 : pulses * 60000.0 / elapsed * LoadRelaxed(channel.adParam[1]);
    channel.SetValue(0, static_cast<std::int32_t>(std::lround(rate)));
    channel.SetValue(1, 0);
    // The first closed window gives the first rate.
    channel.SetHasReading(true);
}

// Reads the status until RI is no longer `on`; false when a read failed (the pass ends).
bool WaitRingLeaves(IS0Line& line, bool on, int pauseMs, int mostReads, bool endAfterMost) {
    for (int reads = 1;; ++reads) {
        if (ProgramStopping())
            return false;
        dword status = 0;
        if (const int rc = line.ModemStatus(status); rc < 0) {
            DebugOut("Error %d in ModemStat\n", -rc);
            if (!IsS0DeviceGone(-rc) && reads <= 30)
                PortPause(1000, true);
            return false;
        }
        if (((status & MS_RING_ON) != 0) != on)
            return true;
        if (endAfterMost && reads >= mostReads)
            return true;
        PortPause(pauseMs, true);
    }
}

} // namespace

std::unique_ptr<IS0Line> MakePortS0Line(int port) {
    return std::make_unique<CPortS0Line>(port);
}

bool IsS0DeviceGone(int error) {
    return error == EIO || error == ENODEV || error == ENXIO;
}

int ReadS0PassOn(IS0Line& line, int n, bool positive) {
    n = std::clamp(n, 0, S0_ADAPTERS - 1);
    SS0Adapter& adapter = gTVS.g_S0Adapters[n];
    SNodeInfo& channel = gTVS.aS0Nodes[n];
    const int port = LoadRelaxed(adapter.nPort);
    DebugOut("+ReOpen S0 - Port %d\n", port);
    if (!line.HandleValid())
        return 0;
    // Feed the adapter: positive wiring from DTR, negative from RTS.
    if (!line.SetDtr(positive))
        DebugOut("Error in %s Port %d \n", positive ? "SETDTR" : "CLRDTR", port);
    PortPause(100, true);
    if (!line.SetRts(!positive))
        DebugOut("Error in %s Port %d \n", positive ? "CLRRTS" : "SETRTS", port);
    PortPause(100, true);
    dword status = 0;
    line.ModemStatus(status);

    // The window starts with the pass, so its first pulse is measured against the pass's start
    // rather than against tick 0.
    StoreRelaxed(channel.anRaw[32], static_cast<std::int32_t>(NowMs()));
    const int wait = positive ? kPosWaitMs : kNegWaitMs;
    while (!ProgramStopping()) {
        const int rc = line.WaitForRing(wait);
        if (rc == 0) {
            if (S0Count() < 1)
                break;
            continue;
        }
        if (rc < 0) {
            if (IsS0DeviceGone(-rc))
                break;
            continue;
        }
        const std::uint32_t now = NowMs();
        const std::uint32_t elapsed = TickDiff(now, static_cast<dword>(LoadRelaxed(channel.anRaw[32])));
        if (const int st = line.ModemStatus(status); st < 0) {
            DebugOut("Error %d in ModemStat nS0Adapter %d Port %d \n", -st, n, port);
            if (IsS0DeviceGone(-st))
                break;
            continue;
        }
        const bool ringOn = (status & MS_RING_ON) != 0;
        const bool beep = LoadRelaxed(adapter.bBeep) != 0;
        if (positive) {
            if (!ringOn && elapsed != 0) {
                if (elapsed > kPosLeastMs)
                    AddPulse(channel);
                if (elapsed > kPosWindowMs) {
                    CloseWindow(adapter, channel, now, elapsed);
                    if (beep)
                        line.Beep(1000 + 100 * n, 10);
                } else {
                    if (beep)
                        line.Beep(2000 + 100 * n, 5);
                    PortPause(40, true);
                }
            }
            if (!WaitRingLeaves(line, false, 5, 30, true))
                break;
        } else {
            if (elapsed >= static_cast<std::uint32_t>(std::max(0, LoadRelaxed(adapter.nDebounceMs))) && ringOn) {
                AddPulse(channel);
                if (elapsed <= kNegWindowMs) {
                    if (beep)
                        line.Beep(2000 + 100 * n, 5);
                    PortPause(25, true);
                } else {
                    CloseWindow(adapter, channel, now, elapsed);
                    if (beep)
                        line.Beep(1000 + 100 * n, 10);
                }
            }
            if (!WaitRingLeaves(line, true, 10, 0, false))
                break;
        }
    }
    line.Beep(500 + 100 * n, 30);
    return 0;
}

int ReadS0_PosAdapterer(int n) {
    const auto line = MakePortS0Line(LoadRelaxed(gTVS.g_S0Adapters[std::clamp(n, 0, S0_ADAPTERS - 1)].nPort));
    return ReadS0PassOn(*line, n, true);
}

int ReadS0_NegAdapterer(int n) {
    const auto line = MakePortS0Line(LoadRelaxed(gTVS.g_S0Adapters[std::clamp(n, 0, S0_ADAPTERS - 1)].nPort));
    return ReadS0PassOn(*line, n, false);
}

namespace {

// Toggles `drive` away from and back to its start and reads `sense` after each change. The codes
// of a failing step: set (first), status, set (second), status.
struct SLoopSteps {
    int offSet, offStatus, onSet, onStatus;
};

} // namespace

int TestRtsCtsLoopOn(IS0Line& line) {
    dword start = 0;
    if (line.ModemStatus(start) < 0)
        return -2;
    const bool ctsOn = (start & MS_CTS_ON) != 0;
    // CTS on: RTS off must take it off and RTS on bring it back; CTS off: the other way round.
    const SLoopSteps codes = ctsOn ? SLoopSteps{-3, -4, -5, -6} : SLoopSteps{-7, -8, -9, -10};
    dword status = 0;
    if (!line.SetRts(!ctsOn))
        return codes.offSet;
    PortPause(100, true);
    if (line.ModemStatus(status) < 0)
        return codes.offStatus;
    if (((status & MS_CTS_ON) != 0) == ctsOn)
        return ctsOn ? -20 : -40;
    if (!line.SetRts(ctsOn))
        return codes.onSet;
    PortPause(100, true);
    if (line.ModemStatus(status) < 0)
        return codes.onStatus;
    if (((status & MS_CTS_ON) != 0) != ctsOn)
        return ctsOn ? -30 : -50;
    return 1;
}

int TestDtrDcdLoopOn(IS0Line& line) {
    dword start = 0;
    if (line.ModemStatus(start) < 0)
        return -2;
    const bool dcdOn = (start & MS_RLSD_ON) != 0;
    const SLoopSteps codes = dcdOn ? SLoopSteps{-3, -4, -5, -6} : SLoopSteps{-7, -8, -9, -10};
    // DCD on: DTR off first (RI noted with DTR off), then on; DCD off: DTR on first.
    dword first = 0;
    dword second = 0;
    if (!line.SetDtr(!dcdOn))
        return codes.offSet;
    PortPause(100, true);
    if (line.ModemStatus(first) < 0)
        return codes.offStatus;
    if (((first & MS_RLSD_ON) != 0) == dcdOn)
        return dcdOn ? -20 : -40;
    if (!line.SetDtr(dcdOn))
        return codes.onSet;
    PortPause(100, true);
    if (line.ModemStatus(second) < 0)
        return codes.onStatus;
    if ((second & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON)) !=
        (start & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON)))
        return dcdOn ? -30 : -50;
    const dword withDtrOff = dcdOn ? first : second;
    const dword withDtrOn = dcdOn ? second : first;
    const bool riFollows = (withDtrOff & MS_RING_ON) == 0 && (withDtrOn & MS_RING_ON) != 0;
    return riFollows ? 2 : 1;
}

int TestDtrDsrLoopOn(IS0Line& line) {
    dword start = 0;
    if (line.ModemStatus(start) < 0)
        return -2;
    const bool dsrOn = (start & MS_DSR_ON) != 0;
    const SLoopSteps codes = dsrOn ? SLoopSteps{-3, -4, -5, -6} : SLoopSteps{-7, -8, -9, -10};
    dword first = 0;
    dword second = 0;
    if (!line.SetDtr(!dsrOn))
        return codes.offSet;
    PortPause(100, true);
    if (line.ModemStatus(first) < 0)
        return codes.offStatus;
    if (!line.SetDtr(dsrOn))
        return codes.onSet;
    PortPause(100, true);
    if (line.ModemStatus(second) < 0)
        return codes.onStatus;
    const dword withDtrOff = dsrOn ? first : second;
    const dword withDtrOn = dsrOn ? second : first;
    int fault = 0;
    if (dsrOn)
        fault = (withDtrOn & MS_DSR_ON) == 0 ? -30 : (withDtrOff & MS_DSR_ON) != 0 ? -20 : 0;
    else
        fault = (withDtrOff & MS_DSR_ON) != 0 ? -50 : (withDtrOn & MS_DSR_ON) == 0 ? -40 : 0;
    const bool riFollows = (withDtrOff & MS_RING_ON) == 0 && (withDtrOn & MS_RING_ON) != 0;
    if (fault == 0)
        return riFollows ? 2 : 1;
    return riFollows ? -100 : fault;
}

int TestRtsCtsLoop(int port) {
    const auto line = MakePortS0Line(port);
    return line->HandleValid() ? TestRtsCtsLoopOn(*line) : -1;
}
int TestDtrDcdLoop(int port) {
    const auto line = MakePortS0Line(port);
    return line->HandleValid() ? TestDtrDcdLoopOn(*line) : -1;
}
int TestDtrDsrLoop(int port) {
    const auto line = MakePortS0Line(port);
    return line->HandleValid() ? TestDtrDsrLoopOn(*line) : -1;
}

int TestLoopbackRead(int port) {
    constexpr int kTextLength = static_cast<int>(kLoopbackText.size());
    constexpr SCommTimeouts kOneSecond = {0, 0, 1000, 0, 0}; // a read waits 1000 ms in total
    CIrdaPort ports;
    if (!ports.IsPortOpen(port))
        return 0;
    // Each setting discards what came back before it: 8N1, DTR and RTS on.
    const auto setLine = [&](int baud) {
        ports.SetCOMLine(port, baud, PARITY_NONE, 8, 1);
        ports.SetDTR(port, true);
        ports.SetRTS(port, true);
        ports.SetCOMTimeoutValues(port, kOneSecond);
    };
    // Reads the echo with at most `reads` reads, each asking for what the text still misses, so
    // the last read ends as soon as the whole text is back. True when the whole text came back
    // and nothing more waits behind it; got receives the bytes read.
    const auto readEcho = [&](int reads, int& got) {
        CLoopbackEchoFramer echo(kLoopbackText);
        std::uint8_t answer[32];
        got = 0;
        for (int read = 0; read < reads && echo.Missing() > 0; ++read) {
            const int n = ports.ReadCOM(port, answer, echo.Missing(), sizeof answer);
            for (int i = 0; i < n && echo.Missing() > 0; ++i, ++got)
                echo.Feed(answer[i]);
        }
        int behind = 0;
        ports.ClearLineErrors(port, nullptr, &behind);
        got += behind;
        return echo.Missing() == 0 && echo.Why() == EFrameError::None && behind == 0;
    };
    int got = 0;
    // A first round at 115200 and one at 9600 baud wake the converter; their echo is not used.
    // Whether their text went out decides nothing either: only the third round counts.
    setLine(115200);
    (void)ports.WriteCOM(port, kLoopbackText.data(), kTextLength);
    ports.FlushCOM(port);
    readEcho(1, got);
    setLine(9600);
    (void)ports.WriteCOM(port, kLoopbackText.data(), kTextLength);
    readEcho(1, got);

    setLine(9600);
    if (ports.WriteCOM(port, kLoopbackText.data(), kTextLength) < 1) {
        DebugOut("TestLoopbackWrite %d failed\n", port);
        return 0;
    }
    const bool whole = readEcho(3, got);
    DebugOut("TestLoopbackRead %d %d\n", port, got);
    return whole ? 1 : 0;
}

namespace {

constexpr char kS0Threads[] = "S0 input";
std::mutex g_threadsMutex;

// The adapter thread over a host and a way to get the line of the open port.
int RunS0Thread(int index, IDeviceThreadHost& host, const std::function<std::unique_ptr<IS0Line>(int)>& lineOf) {
    index = std::clamp(index, 0, S0_ADAPTERS - 1);
    SS0Adapter& adapter = gTVS.g_S0Adapters[index];
    SNodeInfo& channel = gTVS.aS0Nodes[index];
    PortPause(100, true);
    int port = LoadRelaxed(adapter.nPort);
    DebugOut("+ReOpen S0 - Port %d\n", port);
    while (!ProgramStopping()) {
        port = LoadRelaxed(adapter.nPort);
        // The adapter's age is its failed reopens in a row; a port that cannot be opened is
        // lost at once, and back when it opens again.
        CDeviceHealth health = PortDeviceHealth(host, kEvent, port, &channel.nErrors);
        do {
            if (host.IsMarkedClosed(port) || !host.HasHandle(port)) {
                host.Close(port);
                PortPause(200, true);
                if (!host.Open(port, kBaud, kProfile)) {
                    health.Failed();
                    health.Lost();
                } else {
                    health.Answered();
                }
                if (!ProgramStopping())
                    PortPause(200, true);
            } else if (!ProgramStopping()) {
                PortPause(100, true);
            }
        } while (!ProgramStopping() && host.IsMarkedClosed(port));
        if (ProgramStopping())
            break;
        const auto line = lineOf(port);
        const bool positive = TestDtrDcdLoopOn(*line) > 0 || TestDtrDcdLoopOn(*line) > 0;
        DebugOut(positive ? "+RS0_P %d\n" : "+RS0_N %d\n", index);
        const int result = ReadS0PassOn(*line, index, positive);
        DebugOut(positive ? "-RS0_P %d %d\n" : "-RS0_N %d %d\n", index, result);
        if (!ProgramStopping())
            PortPause(1000, true);
        host.Close(port);
        if (!ProgramStopping())
            PortPause(1000, true);
        if (!ProgramStopping())
            PortPause(100, true);
    }
    host.Close(port);
    // The other adapter threads leave their waits at the next time-out, and none is started any
    // more.
    std::atomic_ref<std::int32_t>(gTVS.nS0Adapters).store(-1);
    return port;
}

} // namespace

int S0_ThreadProc(int index, IDeviceThreadHost& host) {
    return RunS0Thread(index, host, [](int port) { return MakePortS0Line(port); });
}

int S0_ThreadProc(int index, IDeviceThreadHost& host, const std::function<std::unique_ptr<IS0Line>(int port)>& lineOf) {
    return RunS0Thread(index, host, lineOf);
}

int StartS0Thread(int index) {
    if (index < 0 || index >= S0_ADAPTERS || S0Count() <= 0)
        return 0;
    SS0Adapter& adapter = gTVS.g_S0Adapters[index];
    std::lock_guard lock(g_threadsMutex);
    // Once the program stops, no thread starts: the join below may have run already.
    if (LoadRelaxed(adapter.bStarted) != 0 || ProgramStopping())
        return 0;
    StoreRelaxed(adapter.bStarted, 1);
    const bool started = StartPortThread(kS0Threads, LoadRelaxed(adapter.nPort), [index] {
        PinThreadToCpu0();
        const auto host = MakePortLayerDeviceHost();
        S0_ThreadProc(index, *host);
    });
    if (!started)
        StoreRelaxed(adapter.bStarted, 0);
    return started ? 1 : 0;
}

void JoinS0Threads() {
    // A start under way when the stop came ends before the join, which then takes its thread;
    // starts after it see the stop.
    { const std::lock_guard lock(g_threadsMutex); }
    DeviceThreads().Join(kS0Threads);
}
