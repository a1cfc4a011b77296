/*
 * Logs each board call as a line and answers it from the SBoard entries the test has set up.
 * SetCurrentDevice picks the board that the later reads and counter calls use. Add takes m_lock
 * for the log, so no caller may hold it already.
 */
#include "FakeK8055.h"

#include <algorithm>
#include <stdexcept>

void CFakeK8055::Reset() {
    std::lock_guard lock(m_lock);
    for (SBoard& b : m_boards)
        b = SBoard{};
    for (auto& base : m_counterBase)
        base[0] = base[1] = 0;
    m_current = 0;
    m_source = nullptr;
    m_log.clear();
}

void CFakeK8055::SetCounterSource(std::function<std::uint32_t(int, int)> source) {
    std::lock_guard lock(m_lock);
    m_source = std::move(source);
}

std::vector<std::string> CFakeK8055::Log() const {
    std::lock_guard lock(m_lock);
    return m_log;
}

void CFakeK8055::ClearLog() {
    std::lock_guard lock(m_lock);
    m_log.clear();
}

int CFakeK8055::Count(const std::string& line) const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::count(m_log.begin(), m_log.end(), line));
}

// rfind with position 0 tests the start of the line alone, so a match further in does not count.
int CFakeK8055::CountPrefix(const std::string& prefix) const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(
        std::count_if(m_log.begin(), m_log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

void CFakeK8055::Add(std::string line) {
    std::lock_guard lock(m_lock);
    m_log.push_back(std::move(line));
}

int CFakeK8055::SearchDevices() {
    Add("SearchDevices");
    int mask = 0;
    // Bit n stands for address n: boards 0 and 2 give 5. Power is not looked at here.
    for (int a = 0; a < 4; ++a)
        if (m_boards[a].bPresent)
            mask |= 1 << a;
    return mask;
}

int CFakeK8055::OpenDevice(int address) {
    Add("OpenDevice " + std::to_string(address));
    const SBoard& b = Board(address);
    if (b.bOpenThrows)
        throw std::runtime_error("open fault");
    return b.bPresent && b.bPowered ? address : -1;
}

int CFakeK8055::SetCurrentDevice(int address) {
    Add("SetCurrentDevice " + std::to_string(address));
    // The selection changes even when the call returns -1, so later reads go to the board that
    // failed.
    m_current = address & 3;
    return Board(address).bPresent && Board(address).bPowered ? address : -1;
}

int CFakeK8055::ReadAnalogChannel(int channel) {
    Add("ReadAnalogChannel " + std::to_string(channel));
    if (Board(m_current).bReadFails)
        return -1;
    // Channels count from 1: channel 1 reads entry 0, channel 2 entry 1. The mask keeps other
    // numbers inside the array.
    return Board(m_current).anAnalog[(channel - 1) & 1];
}

int CFakeK8055::ReadAllDigital() {
    Add("ReadAllDigital");
    if (Board(m_current).bReadFails)
        return -1;
    return Board(m_current).nDigital;
}

std::uint32_t CFakeK8055::ReadCounter(int counter) {
    Add("ReadCounter " + std::to_string(counter));
    const int c = (counter - 1) & 1;
    // The source is copied under the lock and called after its release, so it may itself use Log
    // or Count without deadlock.
    std::function<std::uint32_t(int, int)> source;
    {
        std::lock_guard lock(m_lock);
        source = m_source;
    }
    if (source)
        return source(m_current, counter) - m_counterBase[m_current][c];
    return Board(m_current).anCounter[c];
}

void CFakeK8055::ResetCounter(int counter) {
    Add("ResetCounter " + std::to_string(counter));
    const int c = (counter - 1) & 1;
    Board(m_current).anCounter[c] = 0;
    std::function<std::uint32_t(int, int)> source;
    {
        std::lock_guard lock(m_lock);
        source = m_source;
    }
    // A source cannot be set back, so its present value becomes the base: reset at 120, a later
    // 125 reads as 5.
    if (source)
        m_counterBase[m_current][c] = source(m_current, counter);
}

void CFakeK8055::OutputAnalogChannel(int channel, int value) {
    Add("OutputAnalogChannel " + std::to_string(channel) + " " + std::to_string(value));
}

void CFakeK8055::WriteAllDigital(int mask) {
    Add("WriteAllDigital " + std::to_string(mask));
}

void CFakeK8055::CloseDevice() {
    Add("CloseDevice");
}
