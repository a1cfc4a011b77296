/*
 * Hands out boards through successive OpenDevice calls and serves their inputs by address, with no
 * current board. m_nextAddress carries the search from one open to the next until CloseDevices
 * rewinds it. Board calls are logged through Add, except the PowerGood and Connected queries.
 */
#include "FakeK8061.h"

#include <algorithm>

void CFakeK8061::ScriptOpens(std::vector<int> results) {
    std::lock_guard lock(m_lock);
    m_scripted = std::move(results);
}

std::vector<std::string> CFakeK8061::Log() const {
    std::lock_guard lock(m_lock);
    return m_log;
}

void CFakeK8061::ClearLog() {
    std::lock_guard lock(m_lock);
    m_log.clear();
}

int CFakeK8061::Count(const std::string& line) const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::count(m_log.begin(), m_log.end(), line));
}

int CFakeK8061::CountPrefix(const std::string& prefix) const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(
        std::count_if(m_log.begin(), m_log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

void CFakeK8061::Add(std::string line) {
    std::lock_guard lock(m_lock);
    m_log.push_back(std::move(line));
}

int CFakeK8061::OpenDevice() {
    Add("OpenDevice");
    {
        std::lock_guard lock(m_lock);
        // A scripted result is returned as it stands: no board becomes connected and the search
        // position does not move.
        if (!m_scripted.empty()) {
            const int r = m_scripted.front();
            m_scripted.erase(m_scripted.begin());
            return r;
        }
    }
    // With boards 1 and 4 present and powered, three calls give 1, 4 and -1. A board passed over
    // for lack of power is not tried again before CloseDevices.
    while (m_nextAddress < 8) {
        SBoard& b = m_boards[m_nextAddress++];
        if (b.bPresent && b.bPowered) {
            b.bConnected = true;
            return m_nextAddress - 1;
        }
    }
    return -1;
}

bool CFakeK8061::PowerGood(int address) {
    // Reads the live flag, so a test can cut the power of a board that stays connected.
    return Board(address).bPowered;
}

bool CFakeK8061::Connected(int address) {
    return Board(address).bConnected;
}

int CFakeK8061::ReadAnalogChannel(int address, int channel) {
    Add("ReadAnalogChannel " + std::to_string(address) + " " + std::to_string(channel));
    // Channels 1 to 8 map to entries 0 to 7; the mask keeps any other number in range.
    return Board(address).anAnalog[(channel - 1) & 7];
}

void CFakeK8061::OutputAnalogChannel(int address, int channel, int value) {
    Add("OutputAnalogChannel " + std::to_string(address) + " " + std::to_string(channel) + " " + std::to_string(value));
}

void CFakeK8061::OutputPWM(int address, int value) {
    Add("OutputPWM " + std::to_string(address) + " " + std::to_string(value));
}

int CFakeK8061::ReadAllDigital(int address) {
    Add("ReadAllDigital " + std::to_string(address));
    return Board(address).nDigital;
}

void CFakeK8061::OutputAllDigital(int address, int mask) {
    Add("OutputAllDigital " + std::to_string(address) + " " + std::to_string(mask));
}

void CFakeK8061::CloseDevices() {
    Add("CloseDevices");
    for (SBoard& b : m_boards)
        b.bConnected = false;
    // Without the rewind, the next OpenDevice would go on after the last board handed out.
    // Scripted results still waiting are kept.
    m_nextAddress = 0;
}
