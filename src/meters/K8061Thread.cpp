/*
 * Polls the K8061 boards from one thread, moving inputs into channel records and outputs from the
 * records to the boards. Run opens the boards in address order, publishes blocks in gTVS and then,
 * round by round, sweeps each board that is powered and connected and calls Reopen for one that is
 * not. The api closes boards only all together, so recovering one board interrupts the others as
 * well. The memory of the blocks belongs to g_blocks and outlasts the thread, so it is freed only
 * after the join.
 */
#include "meters/K8061Thread.h"

#include <array>
#include <atomic>
#include <cerrno>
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

constexpr int kStepPauseMs = 20;
constexpr int kRoundPauseMs = 100;
// Marks an output to which nothing has been sent yet.
constexpr std::int32_t kNothingSent = 999;
constexpr int kEndThread = -2;

IK8061Api* g_api = nullptr;
bool g_backendReady = false;
std::mutex g_startMutex;
bool g_started = false;
constexpr char kK8061Thread[] = "K8061";
std::unique_ptr<SNodeInfo[]> g_blocks[kK8061Boards];

IK8061Api& Api() {
    return g_api ? *g_api : K8061UsbApi();
}

SNodeInfo* Block(int board) {
    return std::atomic_ref<SNodeInfo*>(gTVS.apK8061Nodes[board]).load();
}

// Blocks live until program end (FreeK8061Blocks): a refresh pass that read a pointer just
// before the thread cleared it still reads valid records.
void AllocateBlock(int board) {
    if (!g_blocks[board])
        g_blocks[board] = std::make_unique<SNodeInfo[]>(kK8061BlockRecords);
    SNodeInfo* block = g_blocks[board].get();
    // Resetting comes before the store that publishes the pointer, so readers do not meet
    // half-prepared records.
    for (int r = 0; r < kK8061BlockRecords; ++r) {
        block[r] = SNodeInfo{};
        block[r].SetShown(1, -1);
    }
    std::atomic_ref<SNodeInfo*>(gTVS.apK8061Nodes[board]).store(block);
}

void ClearBlocks() {
    for (SNodeInfo*& pointer : gTVS.apK8061Nodes)
        std::atomic_ref<SNodeInfo*>(pointer).store(nullptr);
}

// Keeps references to the api and the host, which must outlive it; the health callbacks capture
// this, so the object must not move.
class CK8061Thread {
public:
    CK8061Thread(IK8061Api& api, const SBoardHost& host) : m_api(api), m_host(host) {
        for (int board = 0; board < kK8061Boards; ++board)
            m_health.emplace_back([this, board](int state) { m_host.report(kUsbIoBoardEvent, state, board); });
    }
    int Run();

private:
    // Asks for the connection only when the power is good.
    bool Good(int board) { return m_api.PowerGood(board) && m_api.Connected(board); }
    void Sweep(int board);
    void Reopen(int board);
    void End();

    IK8061Api& m_api;
    const SBoardHost& m_host;
    // Per board: the values last sent to the analog outputs 1..8 and (index 8) the PWM output.
    std::array<std::array<std::int32_t, 9>, kK8061Boards> m_lastSent{};
    std::vector<CDeviceHealth> m_health; // per board: its sweeps in a row that failed, its loss
};

// Walks the block by index: 0..7 analog inputs, 8..15 analog outputs, 16 PWM, 17..24 digital
// inputs, 25..32 digital outputs. The stop flag is not tested in here, so a sweep once begun goes
// through to its last record and writes the digital outputs.
void CK8061Thread::Sweep(int board) {
    SNodeInfo* block = Block(board);
    if (!block)
        return;
    const std::uint32_t t0 = BoardTickMs();
    int bits = 0;
    int mask = 0;
    bool failed = false; // a read of this sweep failed: its value is not taken
    for (int l = 0; l < kK8061BlockRecords; ++l) {
        SNodeInfo& record = block[l];
        if (l <= 7) {
            const int value = m_api.ReadAnalogChannel(board, l + 1);
            failed = failed || value < 0;
            if (value >= 0) {
                record.SetValue(0, value);
                record.SetHasReading(true);
            }
        } else if (l <= 16) {
            const std::int32_t v = record.Value(1);
            // Index l - 8 puts analog outputs 1..8 at 0..7 and the PWM output at 8, while the
            // channel number is l - 7: record 15 is channel 8, remembered at index 7.
            std::int32_t& last = m_lastSent[board][l - 8];
            if (v != last) {
                if (l == 16)
                    m_api.OutputPWM(board, ClampPwmOutput(v));
                else
                    m_api.OutputAnalogChannel(board, l - 7, ClampAnalogOutput(v));
                // The unclamped value is remembered; comparing with the clamped one would resend
                // an out-of-range request in every sweep.
                last = v;
            }
        } else if (l <= 24) {
            // Record 17 reads all eight inputs at once and the following records take their bits
            // from it. A failed read leaves bits negative, and all eight records keep their
            // values.
            if (l == 17) {
                bits = m_api.ReadAllDigital(board);
                failed = failed || bits < 0;
            }
            if (bits >= 0) {
                record.SetValue(0, (bits >> (l - 17)) & 1);
                record.SetHasReading(true);
            }
        } else {
            if (DigitalOutputOn(record.Value(1)))
                mask |= 1 << (l - 25);
            // Written in every sweep, changed or not, once the last record has completed the mask.
            if (l == 32)
                m_api.OutputAllDigital(board, mask);
        }
        BoardPause(kStepPauseMs);
    }
    std::atomic_ref<std::int32_t>(gTVS.g_K8061Boards[board].nCycleMs)
        .store(static_cast<std::int32_t>(BoardDiff(BoardTickMs(), t0)));
    CDeviceHealth& health = m_health[static_cast<std::size_t>(board)];
    // One failed read marks the whole sweep as failed, even though the values that did arrive were
    // taken.
    if (failed)
        health.Failed();
    else
        health.Answered();
    AgeBoardRecords(block, kK8061BlockRecords, health.FailedReads());
}

// A board lost power or connection: its loss is told at once and its records age by this failed
// sweep; every board is closed and opened again, and the board is polled once it reports power and
// connection. It is back with its next good sweep.
void CK8061Thread::Reopen(int board) {
    CDeviceHealth& health = m_health[static_cast<std::size_t>(board)];
    health.Failed();
    AgeBoardRecords(Block(board), kK8061BlockRecords, health.FailedReads());
    health.Lost();
    m_api.CloseDevices();
    // Closes at least once more and repeats until the api no longer reports the board as
    // connected; the stop flag ends the wait if that does not happen.
    do {
        BoardPause(100);
        m_api.CloseDevices();
    } while (!ProgramStopping() && m_api.Connected(board));
    // CloseDevices closed every board, so opening starts with the first again and goes on until a
    // negative answer or the full number of boards.
    for (int i = 0; i < kK8061Boards; ++i) {
        const int r = m_api.OpenDevice();
        DebugOut("OpenDevice K8061[%d] = %d\n", i, r);
        if (r <= -1)
            break;
        BoardPause(100);
    }
    BoardPause(100);
}

// Shared by every way out of Run. The blocks are only hidden here, not freed.
void CK8061Thread::End() {
    m_api.CloseDevices();
    ClearBlocks();
    UnloadK8061Dll();
}

// Board 0 is required: unless it opens as address 0 and is powered and connected at the start, the
// thread ends. Other boards may lack power at first, as the polling loop gives them a block once
// they are good.
int CK8061Thread::Run() {
    PinThreadToCpu0();
    BoardPause(100);
    // Boards must carry the addresses 0, 1, 2, ... without gaps: the i-th call has to answer i.
    for (int i = 0; i < kK8061Boards; ++i) {
        int r = -1;
        try {
            r = m_api.OpenDevice();
        } catch (const std::exception&) {
            DebugOut("Error %ld in OpenDevice K8061[%d]\n", static_cast<long>(errno), i);
            // An exception ends the search, but the boards opened before it stay in use.
            break;
        }
        // If the second call answers 2, bit 1 stays clear and that answer adds no board to the
        // polling.
        if (r == i)
            gTVS.dwK8061BoardMask.fetch_or(1u << i);
        DebugOut("OpenDevice K8061[%d] = %d\n", i, r);
        if (r == -1)
            break;
        if (r == kEndThread) {
            End();
            return 8061;
        }
        BoardPause(200);
    }
    // Taken once: the set of polled boards stays fixed for the whole run, and a board that is lost
    // later remains in it so that it can be reopened.
    const dword taken = gTVS.dwK8061BoardMask.load();
    for (int board = 0; board < kK8061Boards; ++board)
        if ((taken & (1u << board)) && Good(board) && !Block(board))
            AllocateBlock(board);
    if (!Block(0)) {
        End();
        return 8061;
    }
    // m_lastSent starts out as zeros, so without this fill a requested 0 would pass for already
    // sent and the first sweep would not write it.
    for (auto& sent : m_lastSent)
        sent.fill(kNothingSent);

    while (!ProgramStopping()) {
        for (int board = 0; board < kK8061Boards; ++board) {
            if (!(taken & (1u << board)))
                continue;
            if (Good(board)) {
                // Reached by a board that was opened at the start but was not good then.
                if (!Block(board))
                    AllocateBlock(board);
                Sweep(board);
            } else {
                Reopen(board);
            }
        }
        BoardPause(kRoundPauseMs);
    }
    End();
    return 8061;
}

} // namespace

void SetK8061Api(IK8061Api* api) {
    g_api = api;
    g_backendReady = false;
}

int IsK8061DllLoaded() {
    return g_backendReady ? 1 : 0;
}

int LoadK8061Dll() {
    if (g_backendReady)
        return 1;
    if (!g_api && !InitK8061Usb()) {
        DebugOut("---No K8061.dll\n");
        return 0;
    }
    g_backendReady = true;
    DebugOut("-LoadK8061\n");
    return 1;
}

// Closes nothing itself; the thread's End closes the boards before calling it.
void UnloadK8061Dll() {
    g_backendReady = false;
}

int IsK8061ChannelEnabled(int board, int channel) {
    if (board < 0 || board >= kK8061Boards)
        return 0;
    // The mask has two words because a block has more than 32 channels: channel 32 is bit 0 of
    // word 1, channel 5 is bit 5 of word 0. Negative channels use word 0.
    const int word = channel > 31 ? 1 : 0;
    const std::uint32_t mask = std::atomic_ref<std::uint32_t>(gTVS.g_K8061Boards[board].adwChannelMask[word]).load();
    return (mask >> (static_cast<unsigned>(channel) % 32u)) & 1u;
}

int K8061_ThreadProc(IK8061Api& api, const SBoardHost& host) {
    return CK8061Thread(api, host).Run();
}

// Only a successful load uses up the single start, so a call that failed for lack of a backend can
// be repeated.
int StartK8061() {
    std::lock_guard lock(g_startMutex);
    if (g_started || !LoadK8061Dll())
        return 0;
    g_started = true;
    DeviceThreads().Start(kK8061Thread, [] {
        // Must stay alive as long as the thread procedure runs, which holds it by reference.
        const SBoardHost host = DefaultBoardHost();
        K8061_ThreadProc(Api(), host);
    });
    return 1;
}

// Waits for the round in progress, since Run looks at the stop flag only between rounds.
void JoinK8061Thread() {
    std::lock_guard lock(g_startMutex);
    DeviceThreads().Join(kK8061Thread);
}

// The pointers in gTVS are cleared before the memory behind them is released.
void FreeK8061Blocks() {
    ClearBlocks();
    for (auto& block : g_blocks)
        block.reset();
}
