/*
 * Builds the counter's answer frame and plays the counter on the device's thread. Answer searches
 * the pending bytes for a sign-on, picks the answer by poll number and calls the hook before it
 * returns that answer.
 */
#include "RS485CounterSim.h"

#include <algorithm>

namespace {

constexpr char kSignOn[] = "/?999999999999!\r\n";

} // namespace

std::string RS485SimFrame(const SRS485SimFields& fields, int checksumDelta) {
    std::string frame(255, '0');
    frame[0] = '\x02';
    frame[1] = '\x12'; // meter type
    frame[2] = '\x0a';
    frame[3] = 7; // firmware
    // Each field must be as long as the span it replaces, or everything behind it shifts.
    frame.replace(16, 8, fields.energy);
    frame.replace(56, 8, "00000123"); // reactive energy
    frame.replace(96, 4, fields.voltage);
    frame.replace(108, 4, "0012"); // current
    frame.replace(120, 6, fields.power);
    frame[144] = 'L';
    frame.replace(145, 3, "095");
    frame.replace(163, 6, fields.date);
    frame.replace(171, 6, fields.time);
    frame.replace(250, 4, "!\r\n\x03");
    unsigned sum = 0;
    // Sums bytes 1 to 253, without the leading 0x02 and the check byte. The cast keeps the low
    // eight bits: 0x1234 is stored as 0x34.
    for (std::size_t i = 1; i < 254; ++i)
        sum += static_cast<unsigned char>(frame[i]);
    frame[254] = static_cast<char>(sum + static_cast<unsigned>(checksumDelta));
    return frame;
}

CRS485CounterSim::CRS485CounterSim(CPtyDevice& device, std::vector<std::string> answers)
    : m_device(device), m_answers(std::move(answers)) {
    m_device.Script().SetResponder(
        [this](std::string_view pending, std::size_t& consumed) { return Answer(pending, consumed); });
}

CRS485CounterSim::~CRS485CounterSim() {
    // Taking the responder back waits for an answer under way.
    m_device.Script().SetResponder({});
}

std::string CRS485CounterSim::Answer(std::string_view pending, std::size_t& consumed) {
    const auto at = pending.find(kSignOn);
    if (at == std::string_view::npos) {
        consumed = 0;
        return {};
    }
    consumed = at + sizeof kSignOn - 1;
    const int n = ++m_polls;
    std::string answer;
    // With two answers, polls 1, 2 and 3 take indexes 0, 1 and 1.
    if (!m_answers.empty())
        answer = m_answers[std::min<std::size_t>(static_cast<std::size_t>(n - 1), m_answers.size() - 1)];
    // Copied so the hook runs without m_hookLock held and may call OnPoll itself.
    std::function<void(int)> hook;
    {
        std::lock_guard lock(m_hookLock);
        hook = m_onPoll;
    }
    if (hook)
        hook(n);
    return answer;
}
