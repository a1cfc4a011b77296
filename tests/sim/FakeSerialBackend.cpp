/*
 * Stands in front of the termios backend and records what the program does to a port. Opening,
 * closing, line settings, purging and draining go on to termios, while the modem lines, breaks,
 * error counters and ring events are simulated here. WaitForRing plays the ring script one step
 * per call and leaves a short pulse that GetModemStatus then shows and ends. m_lock guards the
 * simulated state and is released before the calls into termios.
 */
#include "FakeSerialBackend.h"

#include <cerrno>
#include <thread>

CFakeSerialBackend::CFakeSerialBackend() {
    m_previous = SetSerialBackend(this);
}

CFakeSerialBackend::~CFakeSerialBackend() {
    // Puts back the backend found at construction, with null standing for the termios one. Nested
    // fakes must therefore be destroyed in reverse order.
    SetSerialBackend(m_previous == &TermiosBackend() ? nullptr : m_previous);
}

// The caller holds m_lock. Events carry real steady-clock time, not the time of the manual clock
// that ring scripts advance.
void CFakeSerialBackend::Record(SEvent::Kind kind, bool on) {
    m_events.push_back({kind, on, std::chrono::steady_clock::now()});
}

void CFakeSerialBackend::SetModemStatus(dword status) {
    std::lock_guard lock(m_lock);
    m_status = status;
}

void CFakeSerialBackend::LoopRtsToCts(bool loop) {
    std::lock_guard lock(m_lock);
    m_loop = loop;
}

void CFakeSerialBackend::LoopDtrTo(dword lines) {
    std::lock_guard lock(m_lock);
    // Other bits are dropped; CTS has its own loop from RTS.
    m_dtrLoop = lines & (MS_RLSD_ON | MS_DSR_ON | MS_RING_ON);
}

void CFakeSerialBackend::AddLineErrors(const SLineCounters& more) {
    std::lock_guard lock(m_lock);
    m_counters.nFrame += more.nFrame;
    m_counters.nOverrun += more.nOverrun;
    m_counters.nParity += more.nParity;
    m_counters.nBreak += more.nBreak;
    m_counters.nBufOverrun += more.nBufOverrun;
}

void CFakeSerialBackend::SetCountersMissing(bool missing) {
    std::lock_guard lock(m_lock);
    m_countersMissing = missing;
}

void CFakeSerialBackend::FailSetLine(int n) {
    std::lock_guard lock(m_lock);
    m_failSetLine = n;
}

void CFakeSerialBackend::FailOpen(bool fail) {
    std::lock_guard lock(m_lock);
    m_failOpen = fail;
}

void CFakeSerialBackend::FailBreak(bool fail) {
    std::lock_guard lock(m_lock);
    m_failBreak = fail;
}

bool CFakeSerialBackend::Dtr() const {
    std::lock_guard lock(m_lock);
    return m_dtr;
}

bool CFakeSerialBackend::Rts() const {
    std::lock_guard lock(m_lock);
    return m_rts;
}

SLineSettings CFakeSerialBackend::LastLine() const {
    std::lock_guard lock(m_lock);
    return m_line;
}

int CFakeSerialBackend::LineSetCount() const {
    std::lock_guard lock(m_lock);
    return m_lineSets;
}

std::vector<CFakeSerialBackend::SEvent> CFakeSerialBackend::Events() const {
    std::lock_guard lock(m_lock);
    return m_events;
}

std::vector<std::chrono::microseconds> CFakeSerialBackend::Breaks() const {
    std::lock_guard lock(m_lock);
    return m_breaks;
}

std::string CFakeSerialBackend::LastOpenPath() const {
    std::lock_guard lock(m_lock);
    return m_openPath;
}

bool CFakeSerialBackend::LastOpenExclusive() const {
    std::lock_guard lock(m_lock);
    return m_openExclusive;
}

int CFakeSerialBackend::OpenCount() const {
    std::lock_guard lock(m_lock);
    return m_opens;
}

void CFakeSerialBackend::ClearEvents() {
    std::lock_guard lock(m_lock);
    m_events.clear();
    m_breaks.clear();
}

int CFakeSerialBackend::Open(const std::string& path, bool exclusive) {
    {
        std::lock_guard lock(m_lock);
        m_openPath = path;
        m_openExclusive = exclusive;
        // The path is noted before the faults, so LastOpenPath also tells of failed attempts. With
        // both faults set, -EACCES wins.
        if (m_failOpen)
            return -EACCES;
        if (m_unplugged)
            return -ENOENT;
    }
    const int fd = TermiosBackend().Open(path, exclusive);
    std::lock_guard lock(m_lock);
    // Failed opens are neither counted nor recorded. The path kept per descriptor is what lets
    // RingLineOf find the script of a port.
    if (fd > 0) {
        m_openPaths[fd] = path;
        ++m_opens;
        Record(SEvent::Open, true);
    }
    return fd;
}

int CFakeSerialBackend::Close(int fd) {
    {
        std::lock_guard lock(m_lock);
        Record(SEvent::Close, true);
        // Erased before the real close: afterwards the system may give the same number to another
        // Open, whose entry would then be the one removed.
        m_openPaths.erase(fd);
    }
    return TermiosBackend().Close(fd);
}

int CFakeSerialBackend::SetLine(int fd, const SLineSettings& line) {
    {
        std::lock_guard lock(m_lock);
        // An injected failure uses up one count and returns before the settings, lines or events
        // change, and termios is not called.
        if (m_failSetLine > 0) {
            --m_failSetLine;
            return -EIO;
        }
        m_line = line;
        ++m_lineSets;
        m_dtr = line.bDtr;
        // Under CTS flow control the requested RTS is not taken over, and m_rts keeps its last
        // value.
        if (!line.bCtsFlow)
            m_rts = line.bRts;
        Record(SEvent::Line, true);
    }
    return TermiosBackend().SetLine(fd, line);
}

int CFakeSerialBackend::SetDtr(int /*fd*/, bool on) {
    std::lock_guard lock(m_lock);
    m_dtr = on;
    Record(SEvent::Dtr, on);
    return 0;
}

int CFakeSerialBackend::SetRts(int /*fd*/, bool on) {
    std::lock_guard lock(m_lock);
    m_rts = on;
    Record(SEvent::Rts, on);
    return 0;
}

int CFakeSerialBackend::GetModemStatus(int fd, dword& status) {
    std::lock_guard lock(m_lock);
    if (m_unplugged)
        return -EIO;
    status = m_status;
    // A port with its own script takes the ring bit from there, and the shared pulse is left
    // alone. The status is filled in before the count drops, so with pulseReads at 2 two reads
    // show the pulse and the third shows the opposite state.
    if (SRingLine* line = RingLineOf(fd)) {
        status = line->ring ? (status | MS_RING_ON) : (status & ~dword{MS_RING_ON});
        if (line->pulseReads > 0 && --line->pulseReads == 0)
            line->ring = !line->ring; // the pulse is over
    } else if (m_pulseReads > 0 && --m_pulseReads == 0) {
        // Toggled rather than cleared, so a scripted ring-off pulse ends with the line on again.
        m_status ^= MS_RING_ON; // the pulse is over
    }
    if (m_loop)
        status = m_rts ? (status | MS_CTS_ON) : (status & ~dword{MS_CTS_ON});
    // Applied last, so a line looped to DTR follows DTR whatever the status or ring script says.
    // With no loop set the mask is 0 and nothing changes.
    status = m_dtr ? (status | m_dtrLoop) : (status & ~m_dtrLoop);
    return 0;
}

int CFakeSerialBackend::SetBreak(int /*fd*/, bool on) {
    std::lock_guard lock(m_lock);
    if (m_failBreak)
        return -EIO;
    const auto now = std::chrono::steady_clock::now();
    // Switching on marks the start and switching off stores the length, so Breaks gains an entry
    // at the end of a break.
    if (on)
        m_breakStart = now;
    else
        m_breaks.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - m_breakStart));
    Record(SEvent::Break, on);
    return 0;
}

int CFakeSerialBackend::Purge(int fd) {
    {
        std::lock_guard lock(m_lock);
        Record(SEvent::Purge, true);
    }
    return TermiosBackend().Purge(fd);
}

int CFakeSerialBackend::Drain(int fd, int timeoutMs) {
    return TermiosBackend().Drain(fd, timeoutMs);
}

int CFakeSerialBackend::QueuedBytes(int fd) {
    return TermiosBackend().QueuedBytes(fd);
}

int CFakeSerialBackend::GetCounters(int /*fd*/, SLineCounters& counters) {
    std::lock_guard lock(m_lock);
    if (m_countersMissing)
        return -ENOTTY;
    counters = m_counters;
    return 0;
}

void CFakeSerialBackend::ScriptRing(const std::vector<SRingStep>& steps, CManualClock* clock) {
    std::lock_guard lock(m_lock);
    // Steps are appended, so scripts given in turn play one after another. The clock is replaced
    // for all scripts, and null stops the advancing.
    m_ringSteps.insert(m_ringSteps.end(), steps.begin(), steps.end());
    m_ringClock = clock;
}

void CFakeSerialBackend::ScriptRingOn(const std::string& path, const std::vector<SRingStep>& steps,
                                      CManualClock* clock) {
    std::lock_guard lock(m_lock);
    // Creates the entry even for an empty step list, and from then on this port no longer takes
    // steps from the shared script.
    SRingLine& line = m_ringLines[path];
    line.steps.insert(line.steps.end(), steps.begin(), steps.end());
    m_ringClock = clock;
}

// The caller holds m_lock. Null means the descriptor is not open here or its path has no script of
// its own.
CFakeSerialBackend::SRingLine* CFakeSerialBackend::RingLineOf(int fd) {
    const auto open = m_openPaths.find(fd);
    if (open == m_openPaths.end())
        return nullptr;
    const auto line = m_ringLines.find(open->second);
    return line == m_ringLines.end() ? nullptr : &line->second;
}

bool CFakeSerialBackend::RingScriptsDone() const {
    for (const auto& [path, line] : m_ringLines)
        if (!line.steps.empty())
            return false;
    return m_ringSteps.empty();
}

bool CFakeSerialBackend::WaitRingScriptDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_lock);
    // The wait lets go of m_lock so that WaitForRing can run. True means the last step has been
    // taken, not that its pulse has been read; false means the limit passed first.
    return m_ringDone.wait_for(lock, limit, [this] { return RingScriptsDone(); });
}

void CFakeSerialBackend::Replug() {
    std::lock_guard lock(m_lock);
    m_unplugged = false;
}

bool CFakeSerialBackend::Unplugged() const {
    std::lock_guard lock(m_lock);
    return m_unplugged;
}

// Gives 1 for a scripted event, 0 for none and a negative errno once unplugged.
int CFakeSerialBackend::WaitForRing(int fd, int /*timeoutMs*/, SRingMark& mark) {
    {
        std::lock_guard lock(m_lock);
        if (m_unplugged)
            return -EIO;
        if (SRingLine* line = RingLineOf(fd)) {
            if (!line->steps.empty()) {
                const SRingStep step = line->steps.front();
                line->steps.pop_front();
                // The clock moves before the event is reported, so the caller already reads the
                // time of the event: at 1000 ms a step of 250 gives 1250.
                if (m_ringClock)
                    m_ringClock->SetMonotonicMs(m_ringClock->MonotonicMs() +
                                                static_cast<std::uint64_t>(step.advanceMs));
                // Notified before the ring state is set, but the waiter needs m_lock to go on and
                // so sees the finished step.
                if (RingScriptsDone())
                    m_ringDone.notify_all();
                line->ring = step.ringOn;
                line->pulseReads = 2; // the status read of the event and one more show the pulse
                mark = {true, step.ringOn, -1};
                return 1;
            }
        } else if (!m_ringSteps.empty()) {
            const SRingStep step = m_ringSteps.front();
            m_ringSteps.pop_front();
            if (m_ringClock)
                m_ringClock->SetMonotonicMs(m_ringClock->MonotonicMs() + static_cast<std::uint64_t>(step.advanceMs));
            if (RingScriptsDone())
                m_ringDone.notify_all();
            // The unplug step itself fails, and so do later waits and status reads until Replug.
            // Its clock advance has already been applied.
            if (step.unplug) {
                m_unplugged = true;
                return -EIO;
            }
            m_status = step.ringOn ? (m_status | MS_RING_ON) : (m_status & ~dword{MS_RING_ON});
            m_pulseReads = 2; // the status read of the event and one more show the pulse
            mark = {true, step.ringOn, -1};
            return 1;
        }
    }
    // Slept outside the lock so that other threads can get in. The short pause keeps a polling
    // loop from spinning, and the timeout asked for is not used.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
