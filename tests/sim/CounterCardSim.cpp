/*
 * Plays the counter card as a responder hooked into the device's script: Answer cuts the pending
 * bytes into commands at each CR, and AnswerOne records each command and picks its reply. Counts
 * and the command record are shared with the callers under m_lock. The device must outlive this
 * object, because the destructor still uses it.
 */
#include "CounterCardSim.h"

#include <algorithm>

CCounterCardSim::CCounterCardSim(CPtyDevice& device, std::string iq) : m_device(device), m_iq(std::move(iq)) {
    m_device.Script().SetResponder(
        [this](std::string_view pending, std::size_t& consumed) { return Answer(pending, consumed); });
}

CCounterCardSim::~CCounterCardSim() {
    // Taking the responder back waits for an answer under way.
    m_device.Script().SetResponder({});
}

void CCounterCardSim::SetCount(int counter, int count) {
    std::lock_guard lock(m_lock);
    if (counter >= 0 && counter < 4)
        m_counts[counter] = count;
}

std::vector<std::string> CCounterCardSim::Commands() const {
    std::lock_guard lock(m_lock);
    return m_commands;
}

int CCounterCardSim::Count(const std::string& command) const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::count(m_commands.begin(), m_commands.end(), command));
}

// Consumes up to the last CR only, so an unfinished command stays pending: "iq:\rrd_" consumes 4
// bytes and keeps "rd_".
std::string CCounterCardSim::Answer(std::string_view pending, std::size_t& consumed) {
    std::string answer;
    consumed = 0;
    for (std::size_t cr = pending.find('\r', consumed); cr != std::string_view::npos;
         cr = pending.find('\r', consumed)) {
        answer += AnswerOne(std::string(pending.substr(consumed, cr - consumed)));
        consumed = cr + 1;
    }
    return answer;
}

std::string CCounterCardSim::AnswerOne(const std::string& command) {
    std::lock_guard lock(m_lock);
    m_commands.push_back(command);
    if (m_silent)
        return {};
    if (command == "echo_off:" || command.starts_with("reset_c:"))
        return "OK\r\n";
    if (m_iq.empty())
        return {};
    if (command == "iq:")
        return m_iq + "\r\n";
    if (command.starts_with("set_q:") || command.starts_with("set_qa:"))
        return "OK\r\n";
    // The size check admits a single digit: "rd_c:2" reports m_counts[2], while "rd_c:12" gets no
    // answer.
    if (command.starts_with("rd_c:") && command.size() == 6 && command[5] >= '0' && command[5] <= '3')
        return std::to_string(m_counts[command[5] - '0']) + "\r\n";
    return {};
}
