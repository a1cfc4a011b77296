/*
 * Polls the K8055 boards from one thread and exchanges their values with the rest of the program
 * through blocks of channel records published in gTVS. StartK8055 makes the backend ready and
 * starts the thread once; Run opens the boards, publishes a block for each one that opened and
 * sweeps board after board until the program stops. A sweep walks the records by index, and the
 * index alone decides whether a value goes from board to record or from record to board. g_blocks
 * owns the memory while gTVS only shows it, so FreeK8055Blocks has to come after JoinK8055Thread.
 */
#include "meters/K8055Thread.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/help/DeviceHealth.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/system/ResourceMeters.h"

namespace {

constexpr int kPresent = 0;
constexpr int kStepPauseMs = 60;
constexpr int kRoundPauseMs = 100;
constexpr int kFirstCounterRecord = 4;
constexpr double kRateLimit = 30000.0; // pulses per minute above which a rate is noise
constexpr std::uint32_t kIdleMs = 60000;

IK8055Api* g_api = nullptr;
bool g_backendReady = false;
std::mutex g_startMutex;
// Guarded by g_startMutex and not set back when the thread ends, so a process gets one K8055
// thread at most.
bool g_started = false;
constexpr char kK8055Thread[] = "K8055";
std::unique_ptr<SNodeInfo[]> g_blocks[kK8055Boards];

IK8055Api& Api() {
    return g_api ? *g_api : K8055HidApi();
}

SNodeInfo* Block(int board) {
    return std::atomic_ref<SNodeInfo*>(gTVS.apK8055Nodes[board]).load();
}

// A block lives until program end, so a refresh pass that read the pointer just before the
// thread cleared it still reads valid records.
SNodeInfo* AllocateBlock(int board) {
    if (!g_blocks[board])
        g_blocks[board] = std::make_unique<SNodeInfo[]>(kK8055BlockRecords);
    SNodeInfo* block = g_blocks[board].get();
    // The records are reset before the pointer is stored, so a reader that finds the pointer finds
    // initialised records. The -1 matters to the counters: slot 1 then reads as 0xFFFFFFFF, which
    // no 16-bit count equals, so a first reading of 0 still counts as a change.
    for (int r = 0; r < kK8055BlockRecords; ++r) {
        block[r] = SNodeInfo{};
        block[r].SetShown(1, -1);
    }
    std::atomic_ref<SNodeInfo*>(gTVS.apK8055Nodes[board]).store(block);
    return block;
}

// Only hides the block from readers; the memory stays in g_blocks.
void ClearBlock(int board) {
    std::atomic_ref<SNodeInfo*>(gTVS.apK8055Nodes[board]).store(nullptr);
}

// One object serves one run of the thread. It keeps the api and the host by reference, so both
// must outlive it, and its health callbacks capture this, so it must stay where it was built.
class CK8055Thread {
public:
    CK8055Thread(IK8055Api& api, const SBoardHost& host) : m_api(api), m_host(host) {
        for (int address = 0; address < kK8055Boards; ++address)
            m_health.emplace_back([this, address](int state) { m_host.report(kUsbIoBoardEvent, state, address); });
    }
    int Run();

private:
    int GuardedOpen(int address, const char* label);
    bool Sweep(int address); // false: the polling loop ends
    void CounterStep(SNodeInfo& record, int counter);
    void TakeCount(SNodeInfo& record, std::uint32_t n, std::uint32_t t);
    void AdvanceStep() { m_step = (m_step + 1) % 4; }
    std::uint32_t Tick() const { return BoardTickMs(); }

    IK8055Api& m_api;
    const SBoardHost& m_host;
    std::mutex m_counterLock; // a counter reading and its time stamp belong together
    // The record value as it was before clamping, so an out-of-range request is sent once and not
    // again in each sweep.
    std::array<std::array<std::int32_t, 2>, kK8055Boards> m_lastAnalog{};
    std::vector<CDeviceHealth> m_health; // per board: its sweeps in a row that failed, its loss
    int m_step = 0;                      // 0, 1, 2, 3, ... shared by all boards, kept across sweeps
};

// Turns a std::exception from the api into -1, so one faulty board does not end the thread. The
// pause follows failed attempts as well.
int CK8055Thread::GuardedOpen(int address, const char* label) {
    int result = -1;
    try {
        result = m_api.OpenDevice(address);
        DebugOut("%s K8055[%d] = %d\n", label, address, result);
    } catch (const std::exception&) {
        DebugOut("Error %ld in %s K8055[%d]\n", static_cast<long>(errno), label, address);
        result = -1;
    }
    BoardPause(200);
    return result;
}

// A reset request is served at the next visit, ahead of the m_step test. It empties the whole
// ring; with slot 4's time back at 0, TakeCount gives no new rate from pulses until that slot is
// filled again. The cast drops fractions, so a dOffset of 0.5 is no request.
void CK8055Thread::CounterStep(SNodeInfo& record, int counter) {
    if (static_cast<long long>(record.dOffset()) != 0) {
        for (int j = 0; j <= 4; ++j) {
            record.SetValue(j, 0);
            record.SetShown(j, 0);
        }
        std::atomic_ref<double>(record.dOffset()).store(0.0);
        m_api.ResetCounter(counter);
        return;
    }
    // Thins out the counter readings. With a single board a full sweep advances m_step by 19,
    // which is 3 modulo 4: counter 1 finds it at 0 in sweeps 0, 4, 8 and counter 2 in sweeps 1, 5,
    // 9.
    if (m_step != 0)
        return;
    std::uint32_t n = 0;
    std::uint32_t t = 0;
    {
        std::lock_guard lock(m_counterLock);
        n = m_api.ReadCounter(counter);
        t = Tick();
    }
    TakeCount(record, n, t);
    // The count (and the rate, once there is one) is the board's from its first reading on.
    record.SetHasReading(true);
}

// Keeps the last four changes of the count, each with its time, in ring slots 1..4 and derives the
// rate from them. A reading with an unchanged count is not stored, so the newest slot holds the
// time of the last change seen.
void CK8055Thread::TakeCount(SNodeInfo& record, std::uint32_t n, std::uint32_t t) {
    std::atomic_ref<std::int32_t> state(record.nCounterState());
    const int i = state.load();
    // p is the slot written before slot i: 3 for i = 4, and 4 for i = 1, where the ring closes.
    // Any state outside 1..4, such as that of a new record, falls back to slot 1.
    const int p = i == 1 ? 4 : (i >= 2 && i <= 4 ? i - 1 : 1);
    const auto C = [&](int j) { return static_cast<std::uint32_t>(record.Shown(j)); };
    // Ticks are stored as signed 32-bit values and read back with the same bits: 3000000000 is
    // kept as -1294967296 and comes out as 3000000000 again.
    const auto T = [&](int j) { return static_cast<std::uint32_t>(record.Value(j)); };
    const std::uint32_t dn = BoardDiff(n, C(p));
    const std::uint32_t dt = BoardDiff(t, T(p));
    const double factor = std::atomic_ref<double>(record.dFactor()).load();
    if (dn != 0) {
        if (i >= 1 && i <= 4) {
            record.SetShown(i, static_cast<std::int32_t>(n));
            record.SetValue(i, static_cast<std::int32_t>(t));
        } else {
            record.SetShown(0, static_cast<std::int32_t>(n));
        }
        state.store(i >= 1 && i <= 3 ? i + 1 : 1);
        // A time of 0 in slot 4 means the ring has not been filled yet, so there is no rate to
        // work out.
        if (record.Value(4) == 0)
            return;
        const auto pair = [&](int a, int b) {
            return static_cast<double>(BoardDiff(C(a), C(b))) / static_cast<double>(BoardDiff(T(a), T(b)));
        };
        // Each quotient is in pulses per millisecond. Their mean times 60000 gives pulses per
        // minute, hence 15000 times the sum: four quotients of 0.0005 (a pulse every 2 s) give 30,
        // and with a factor of 10 the record gets 300.
        const double rate = 15000.0 * (pair(4, 3) + pair(3, 2) + pair(2, 1) + pair(1, 4));
        // Two samples with the same time give no rate: the division left an infinity or NaN.
        const double shown = rate * factor;
        // The limit applies to the rate before the factor, the last test to the scaled value,
        // since converting a double beyond the 32-bit range is undefined. A rejected rate leaves
        // the shown count unchanged too, but its sample stays in the ring.
        if (std::isfinite(rate) && rate >= 0.0 && rate <= kRateLimit && std::isfinite(shown) &&
            std::fabs(shown) < 2147483647.0) {
            record.SetValue(0, static_cast<std::int32_t>(shown));
            record.SetShown(0, static_cast<std::int32_t>(n));
        }
    } else if (dt > kIdleMs) {
        // After more than a minute without a change the rate is taken as one pulse in the time
        // elapsed, so it sinks while the meter rests: 120000 ms with a factor of 100 gives 0.5 *
        // 100 = 50.
        const double shown = 60000.0 / dt * factor;
        if (std::isfinite(shown) && std::fabs(shown) < 2147483647.0)
            record.SetValue(0, static_cast<std::int32_t>(shown));
    }
}

// Serves one board, selected by SetCurrentDevice, which the later api calls rely on. An
// unreachable board still returns true, so the other boards go on being polled.
bool CK8055Thread::Sweep(int address) {
    const std::uint32_t t0 = Tick();
    SNodeInfo* block = Block(address);
    CDeviceHealth& health = m_health[static_cast<std::size_t>(address)];
    if (m_api.SetCurrentDevice(address) < 0) {
        // The board is gone: its loss is told at once, and its records age by this failed sweep.
        // It is re-opened once per sweep until it answers.
        health.Failed();
        AgeBoardRecords(block, kK8055BlockRecords, health.FailedReads());
        health.Lost();
        BoardPause(1000);
        GuardedOpen(address, "OpenDevice");
        return true;
    }
    if (ProgramStopping())
        return false;
    int mask = 0;
    int bits = 0;
    bool failed = false; // a read of this sweep failed: its value is not taken
    for (int k = 0; k <= 18 && block; ++k) {
        if (ProgramStopping())
            break;
        SNodeInfo& record = block[k];
        if (k <= 1) {
            const int value = m_api.ReadAnalogChannel(k + 1);
            failed = failed || value < 0;
            if (value >= 0) {
                record.SetValue(0, value);
                record.SetHasReading(true);
            }
        } else if (k <= 3) {
            const std::int32_t v = record.Value(1);
            // Records 2 and 3 map to outputs 1 and 2 (k - 1) and to indexes 0 and 1 (k - 2). Only
            // a changed value costs a transfer.
            if (v != m_lastAnalog[address][k - 2]) {
                m_api.OutputAnalogChannel(k - 1, ClampAnalogOutput(v));
                m_lastAnalog[address][k - 2] = v;
            }
        } else if (k <= 5) {
            CounterStep(record, k - 3);
        } else if (k <= 10) {
            // One read at record 6 serves records 6..10. If it fails, bits stays negative and all
            // five keep their old values.
            if (k == 6) {
                bits = m_api.ReadAllDigital();
                failed = failed || bits < 0;
            }
            if (bits >= 0) {
                record.SetValue(0, (bits >> (k - 6)) & 1);
                record.SetHasReading(true);
            }
        } else {
            if (DigitalOutputOn(record.Value(1)))
                mask |= 1 << (k - 11);
            // The outputs are written once, after all eight bits are collected. A stop during
            // records 11..17 leaves the loop before this, so a half-built mask is not sent.
            if (k == 18) {
                m_api.WriteAllDigital(mask);
                BoardPause(100);
            }
        }
        AdvanceStep();
        BoardPause(kStepPauseMs);
    }
    std::atomic_ref<std::int32_t>(gTVS.g_K8055Boards[address].nCycleMs)
        .store(static_cast<std::int32_t>(BoardDiff(Tick(), t0)));
    // A sweep cut short by the stop is neither a good nor a failed read.
    if (!ProgramStopping()) {
        if (failed)
            health.Failed();
        else
            health.Answered();
        AgeBoardRecords(block, kK8055BlockRecords, health.FailedReads());
    }
    return !ProgramStopping();
}

// Opens all addresses first, then polls. Each opened board gets its block before its mask bit is
// set, so a bit seen in the polling loop has a block behind it.
int CK8055Thread::Run() {
    PinThreadToCpu0();
    BoardPause(100);
    const int found = m_api.SearchDevices();
    for (int address = 0; address < kK8055Boards; ++address) {
        m_lastAnalog[address] = {-1, -1};
        if (GuardedOpen(address, "OpenDevice") != -1) {
            AllocateBlock(address);
            gTVS.dwK8055BoardMask.fetch_or(1u << address);
        }
    }
    if (!Block(0)) {
        // The set is served only when card address 0 answers; boards opened at other
        // addresses get no rows either.
        for (int address = 1; address < kK8055Boards; ++address)
            ClearBlock(address);
        gTVS.dwK8055BoardMask.store(0);
        UnloadK8055Dll();
        return 8055;
    }
    DebugOut("_critSectionK8055 %p\n", static_cast<void*>(&m_counterLock));
    // Presence is reported only if every board found was also opened. With boards 0 and 1 found,
    // found is 3; if board 1 fails to open, the mask is 1 and no report is made.
    if (static_cast<dword>(found) == gTVS.dwK8055BoardMask.load())
        m_host.report(kUsbIoBoardEvent, kPresent, 0);

    bool polling = true;
    while (polling && !ProgramStopping()) {
        const dword boards = gTVS.dwK8055BoardMask.load();
        for (int address = 0; address < kK8055Boards && polling; ++address)
            if (boards & (1u << address))
                polling = Sweep(address);
        if (polling)
            BoardPause(kRoundPauseMs);
    }
    m_api.CloseDevice();
    // The pointers go before UnloadK8055Dll, which takes a visible block 0 as the sign of open
    // boards and would close them a second time.
    for (int address = 0; address < kK8055Boards; ++address)
        ClearBlock(address);
    UnloadK8055Dll();
    DebugOut("Delete _critSectionK8055 %p\n", static_cast<void*>(&m_counterLock));
    return 8055;
}

} // namespace

// Clearing the flag makes the next LoadK8055Dll decide anew for the api now installed.
void SetK8055Api(IK8055Api* api) {
    g_api = api;
    g_backendReady = false;
}

int IsK8055DllLoaded() {
    return g_backendReady ? 1 : 0;
}

int LoadK8055Dll() {
    if (g_backendReady)
        return 1;
    if (!g_api && !InitK8055Hid()) {
        DebugOut("---No K8055D.dll\n");
        return 0;
    }
    g_backendReady = true;
    DebugOut("-LoadK8055\n");
    return 1;
}

void UnloadK8055Dll() {
    if (!g_backendReady)
        return;
    if (Block(0))
        Api().CloseDevice();
    g_backendReady = false;
}

int IsK8055ChannelEnabled(int board, int channel) {
    if (board < 0 || board >= kK8055Boards)
        return 0;
    // The conversion to unsigned keeps the shift within 0..31 for any channel: 33 tests bit 1, -1
    // tests bit 31.
    const std::uint32_t mask = std::atomic_ref<std::uint32_t>(gTVS.g_K8055Boards[board].dwChannelMask).load();
    return (mask >> (static_cast<unsigned>(channel) % 32u)) & 1u;
}

int K8055_ThreadProc(IK8055Api& api, const SBoardHost& host) {
    return CK8055Thread(api, host).Run();
}

// A failed load leaves g_started false, so a later call may try again; after a successful start
// further calls return 0.
int StartK8055() {
    std::lock_guard lock(g_startMutex);
    if (g_started || !LoadK8055Dll())
        return 0;
    g_started = true;
    DeviceThreads().Start(kK8055Thread, [] {
        // The host lives on the thread's own stack, because the thread object refers to it until
        // Run returns.
        const SBoardHost host = DefaultBoardHost();
        K8055_ThreadProc(Api(), host);
    });
    return 1;
}

// The stop flag must be set beforehand, since Run leaves its loop only on that; the mutex is held
// while waiting.
void JoinK8055Thread() {
    std::lock_guard lock(g_startMutex);
    DeviceThreads().Join(kK8055Thread);
}

void FreeK8055Blocks() {
    for (int board = 0; board < kK8055Boards; ++board) {
        ClearBlock(board);
        g_blocks[board].reset();
    }
}
