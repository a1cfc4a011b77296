/*
 * Simulates an S0 adapter's modem lines in a small memory-mapped file that the program under test
 * shares through a preloaded library. The constructor wires the lines, and Environment hands the
 * program the file's path next to the port's. Reads and changes after that take the lock in the
 * file, as the program may switch its outputs meanwhile. Pulses come singly or from a thread, both
 * through SetContact, which counts those that PulsesCounted later expects on the list page.
 */
#include "S0Adapter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <string_view>

#include "House.h"

namespace tlnsys {

CS0Adapter::CS0Adapter() : m_linesPath(m_dir.Path() + "/modem-lines") {
    const int fd = ::open(m_linesPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The file was just truncated to nothing, so it gets its full size before mapping: touching a
    // page beyond a file's end raises SIGBUS. The mapping outlives the descriptor.
    void* at = MAP_FAILED;
    if (::ftruncate(fd, sizeof(SModemLinesFile)) == 0)
        at = ::mmap(nullptr, sizeof(SModemLinesFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED)
        return;
    auto* lines = static_cast<SModemLinesFile*>(at);
    // The adapter's loops are closed wires; the contact on RI starts open.
    lines->device = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    // Each entry names the output that feeds the input in the remark beside it.
    lines->feeds[0] = TIOCM_RTS; // CTS
    lines->feeds[1] = TIOCM_DTR; // DSR
    lines->feeds[2] = TIOCM_DTR; // DCD
    lines->feeds[3] = TIOCM_DTR; // RI
    lines->magic = SModemLinesFile::kMagic;
    m_lines = lines;
}

CS0Adapter::~CS0Adapter() {
    // The pulse thread writes through the mapping, so it has to end before the unmapping.
    StopPulses();
    if (m_lines)
        ::munmap(m_lines, sizeof(SModemLinesFile));
}

std::vector<std::string> CS0Adapter::Environment() const {
    std::string preload = TLN_MODEM_LINES_PRELOAD;
    if (const std::string runtime = SanitizerRuntime(); !runtime.empty())
        preload = runtime + ":" + preload;
    return {"LD_PRELOAD=" + preload, "TLN_SIM_MODEM_LINES=" + Path() + "=" + m_linesPath};
}

bool CS0Adapter::Dtr() const {
    if (!m_lines)
        return false;
    LockModemLines(*m_lines);
    const bool on = (m_lines->host & TIOCM_DTR) != 0;
    UnlockModemLines(*m_lines);
    return on;
}

bool CS0Adapter::Rts() const {
    if (!m_lines)
        return false;
    LockModemLines(*m_lines);
    const bool on = (m_lines->host & TIOCM_RTS) != 0;
    UnlockModemLines(*m_lines);
    return on;
}

bool CS0Adapter::WaitFed(std::chrono::milliseconds steady, std::chrono::seconds limit) const {
    if (!m_lines)
        return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        LockModemLines(*m_lines);
        const bool fed = (m_lines->host & SModemLinesFile::kOutputs) == TIOCM_DTR;
        // Taken from the time of the last change, not from the polls, so a toggle between two
        // polls still restarts the steady time.
        const std::int64_t since = ModemLinesNowMs() - m_lines->hostChangedMs;
        UnlockModemLines(*m_lines);
        if (fed && since >= steady.count())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Needs the mapping, which Pulse checks first. A pulse counts only when RI itself goes from on to
// off, so closing the contact without RI coming on adds nothing.
void CS0Adapter::SetContact(bool closed) {
    LockModemLines(*m_lines);
    const bool wasOn = (m_lines->inputs & TIOCM_RI) != 0;
    if (closed)
        m_lines->device |= TIOCM_RI;
    else
        m_lines->device &= ~TIOCM_RI;
    SettleModemLines(*m_lines);
    const bool nowOn = (m_lines->inputs & TIOCM_RI) != 0;
    UnlockModemLines(*m_lines);
    if (wasOn && !nowOn)
        ++m_given;
}

void CS0Adapter::Pulse() {
    if (!m_lines)
        return;
    SetContact(true);
    std::this_thread::sleep_for(kPulseMs);
    SetContact(false);
    m_lastPulseEnd = std::chrono::steady_clock::now();
}

void CS0Adapter::PulseAfterQuiet(std::chrono::milliseconds quiet) {
    std::this_thread::sleep_until(m_lastPulseEnd.load() + quiet);
    Pulse();
}

void CS0Adapter::StartPulses(std::chrono::milliseconds period) {
    StopPulses();
    m_pulser = std::jthread([this, period](std::stop_token stop) {
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            Pulse();
            // Counted from the planned time, not the pulse's end: with 1000 ms the pulses start at
            // 0, 1000 and 2000 ms although each takes 100 ms.
            next += period;
            std::unique_lock lock(m_stopLock);
            // The predicate stays false, so only the deadline or a stop request ends the wait.
            m_stopWake.wait_until(lock, stop, next, [] { return false; });
        }
    });
}

void CS0Adapter::StopPulses() {
    if (m_pulser.joinable()) {
        m_pulser.request_stop();
        m_pulser.join();
    }
}

std::string S0Row(const std::string& page, const std::string& row) {
    const std::string end = "DE_" + row;
    // Matching the end keeps the rows apart: "DE_01" does not match a key ending in "DE_01.1".
    return LinkedValueWhere(page, [&](std::string_view key) { return key.ends_with(end); });
}

bool LogsS0AdapterOn(const std::string& log, int com) {
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("\tS0-Adapter....") != std::string::npos &&
            line.find("\t[" + std::to_string(com) + "]\r") != std::string::npos)
            return true;
    return false;
}

bool PulsesCounted(CServiceHome& home, CS0Adapter& adapter, std::string& page) {
    using namespace std::chrono_literals;
    for (int pulse = 0; pulse < 3; ++pulse) {
        adapter.PulseAfterQuiet(5s);
        // Worked out anew after each pulse: 12 given pulses make 0.012 kWh.
        const std::string energy = ListValueText(adapter.Given() * 0.001);
        if (home.WaitForListPage([&](const std::string& body) { return S0Row(body, "01.1") == energy; }, 15s, &page))
            return true;
    }
    return false;
}

} // namespace tlnsys
