#pragma once
// A serial backend for tests: the bytes travel over the real descriptor (a pseudo-terminal of
// CPtyDevice), everything a pseudo-terminal cannot carry is kept here. The test sets the modem
// status the device shows and the line errors it caused, and reads back the line settings,
// modem lines and breaks the port layer produced. Install it with SetSerialBackend(&fake) while
// no port is open; the destructor puts the termios backend back.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/foundation/Clock.h"
#include "ports/SerialBackend.h"

class CFakeSerialBackend final : public ISerialBackend {
public:
    // Something the port layer did to the line, in order.
    struct SEvent {
        enum Kind { Dtr, Rts, Break, Purge, Line, Open, Close } kind;
        bool on = false;
        std::chrono::steady_clock::time_point when;
    };

    CFakeSerialBackend();           // installs itself
    ~CFakeSerialBackend() override; // restores the previous backend

    // --- what the device shows ---
    void SetModemStatus(dword status); // MS_... bits
    // CTS follows RTS (an S0 adapter with an RTS-CTS loop).
    void LoopRtsToCts(bool loop);
    // The lines among MS_RLSD_ON, MS_DSR_ON and MS_RING_ON that follow DTR (a plug or an S0
    // adapter looping DTR back); 0 for none.
    void LoopDtrTo(dword lines);
    // Adds line errors as the driver would count them.
    void AddLineErrors(const SLineCounters& more);
    // The driver keeps no error counters (GetCounters fails).
    void SetCountersMissing(bool missing);
    // The next n SetLine calls fail; opens fail while failOpen is set.
    void FailSetLine(int n);
    void FailOpen(bool fail);
    void FailBreak(bool fail);

    // --- ring edges (S0 adapters) ---
    // One pulse on the ring indicator: advanceMs passes on the clock given to ScriptRing, then
    // RI shows ringOn for the ring event and one status read after it and goes back to the other
    // state. unplug: the converter goes away instead, every status read fails with EIO and
    // every open with ENOENT until Replug.
    struct SRingStep {
        int advanceMs = 0;
        bool ringOn = true;
        bool unplug = false;
    };
    // Queues steps; clock (may be null) is advanced by each step.
    void ScriptRing(const std::vector<SRingStep>& steps, CManualClock* clock);
    // Queues steps for the device at path alone (one of several S0 adapters, each on its own
    // port): the ring waits and status reads of a port opened there take these steps and show
    // their RI state, the other ports the common script. No unplug step here.
    void ScriptRingOn(const std::string& path, const std::vector<SRingStep>& steps, CManualClock* clock);
    // Waits until every scripted step (common and per device) was taken by a ring wait; false
    // when the limit ran out.
    bool WaitRingScriptDone(std::chrono::milliseconds limit);
    void Replug();
    bool Unplugged() const;

    // --- what the port layer did ---
    bool Dtr() const;
    bool Rts() const;
    SLineSettings LastLine() const;
    int LineSetCount() const;
    std::vector<SEvent> Events() const;
    // Lengths of the breaks held so far.
    std::vector<std::chrono::microseconds> Breaks() const;
    std::string LastOpenPath() const;
    bool LastOpenExclusive() const;
    int OpenCount() const;
    void ClearEvents();

    // --- ISerialBackend ---
    int Open(const std::string& path, bool exclusive) override;
    int Close(int fd) override;
    int SetLine(int fd, const SLineSettings& line) override;
    int SetDtr(int fd, bool on) override;
    int SetRts(int fd, bool on) override;
    int GetModemStatus(int fd, dword& status) override;
    int SetBreak(int fd, bool on) override;
    int Purge(int fd) override;
    int Drain(int fd, int timeoutMs) override;
    int QueuedBytes(int fd) override;
    int GetCounters(int fd, SLineCounters& counters) override;
    // Takes the next scripted step; without one it returns 0 after about a millisecond.
    int WaitForRing(int fd, int timeoutMs, SRingMark& mark) override;

private:
    // The ring of one device scripted on its own (ScriptRingOn).
    struct SRingLine {
        std::deque<SRingStep> steps;
        bool ring = false;
        int pulseReads = 0;
    };
    void Record(SEvent::Kind kind, bool on);
    SRingLine* RingLineOf(int fd); // under m_lock; null: the common script
    bool RingScriptsDone() const;  // under m_lock

    mutable std::mutex m_lock;
    ISerialBackend* m_previous = nullptr;
    dword m_status = 0;
    bool m_loop = false;
    dword m_dtrLoop = 0;
    bool m_dtr = false;
    bool m_rts = false;
    SLineSettings m_line{};
    int m_lineSets = 0;
    int m_failSetLine = 0;
    bool m_failOpen = false;
    bool m_failBreak = false;
    bool m_countersMissing = false;
    SLineCounters m_counters{};
    std::vector<SEvent> m_events;
    std::chrono::steady_clock::time_point m_breakStart{};
    std::vector<std::chrono::microseconds> m_breaks;
    std::string m_openPath;
    bool m_openExclusive = false;
    int m_opens = 0;
    std::deque<SRingStep> m_ringSteps;
    CManualClock* m_ringClock = nullptr;
    int m_pulseReads = 0; // status reads left before RI goes back
    bool m_unplugged = false;
    std::condition_variable m_ringDone;
    std::map<std::string, SRingLine> m_ringLines; // by device path
    std::map<int, std::string> m_openPaths;       // path of each open descriptor
};
