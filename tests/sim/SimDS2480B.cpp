#include "SimDS2480B.h"

#include "PtyDevice.h"

namespace {

constexpr std::uint8_t kChipBits = 0x0C; // revision bits 2..4 of the reset reply
constexpr int kParamSpud = 3;            // 5 V pull-up duration
constexpr int kParamPpd = 2;             // 12 V pulse duration
constexpr int kInfinite = 7;

} // namespace

void CSimDS2480B::Attach(CPtyDevice& device) {
    device.Script().SetResponder([this](std::string_view pending, std::size_t& consumed) {
        consumed = pending.size();
        return Feed(pending);
    });
}

void CSimDS2480B::Break() {
    std::lock_guard lock(m_mutex);
    m_powerUp = true;
    m_command = true;
    m_escape = false;
    m_accelerator = false;
    m_pulse = 0;
    m_params = {};
    m_bus.SetStrongPullup(false);
}

int CSimDS2480B::Parameter(int code) const {
    std::lock_guard lock(m_mutex);
    return code >= 0 && code < 8 ? m_params[code] : 0;
}

bool CSimDS2480B::InCommandMode() const {
    std::lock_guard lock(m_mutex);
    return m_command;
}

void CSimDS2480B::ForceDataMode() {
    std::lock_guard lock(m_mutex);
    m_command = false;
    m_escape = false;
}

std::string CSimDS2480B::Feed(std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (m_powerUp) {
            m_powerUp = false; // the timing byte: taken, not answered
            continue;
        }
        if (!m_command) {
            if (m_escape) {
                m_escape = false;
                if (b == 0xE3) {
                    DataByte(b, out);
                    continue;
                }
                m_command = true;
                CommandByte(b, out);
            } else if (b == 0xE3) {
                m_escape = true;
            } else {
                DataByte(b, out);
            }
            continue;
        }
        CommandByte(b, out);
    }
    if (m_silent)
        return {};
    if (m_garbage)
        for (char& c : out)
            c = static_cast<char>(static_cast<std::uint8_t>(c) ^ 0x5A);
    return out;
}

void CSimDS2480B::EndPulse(std::string& out) {
    if (m_pulse == 0)
        return;
    out += static_cast<char>(m_pulse == 12 ? 0xFC : 0xEC);
    m_pulse = 0;
    m_bus.SetStrongPullup(false);
}

void CSimDS2480B::CommandByte(std::uint8_t b, std::string& out) {
    if (b == 0xE1) {
        m_command = false;
        return;
    }
    if (b == 0xE3)
        return;
    if (b == 0xF1) { // stop pulse
        EndPulse(out);
        return;
    }
    if ((b & 0x01) == 0) // not a command; the chip ignores it
        return;
    if ((b & 0x80) == 0) { // configuration: 0 ppp vvv 1
        const int param = (b >> 4) & 7;
        const int value = (b >> 1) & 7;
        if (param == 0) { // read: 0 000 ppp 1
            out += static_cast<char>(m_params[value] << 1);
        } else {
            m_params[param] = value;
            out += static_cast<char>(b & 0xFE);
        }
        return;
    }
    switch (b & 0xE0) {
    case 0xC0: { // reset: 110 0 ss 01
        EndPulse(out);
        const ESimReset r = m_bus.Reset();
        out += static_cast<char>(0xC0 | (m_vpp ? 0x20 : 0) | kChipBits | static_cast<int>(r));
        return;
    }
    case 0x80: { // single bit: 100 d ss p 1
        const bool bit = m_bus.TouchBit(b & 0x10);
        out += static_cast<char>((b & 0xFC) | (bit ? 0x03 : 0x00));
        if (b & 0x02) {
            m_bus.SetStrongPullup(true);
            m_pulse = 5;
        }
        return;
    }
    case 0xA0: // search accelerator: 101 a ss 01
        m_accelerator = b & 0x10;
        return;
    case 0xE0: // pulse: 111 v 11 01; 0xED 5 V, 0xFD 12 V
        m_pulse = (b & 0x10) ? 12 : 5;
        if (m_pulse == 5)
            m_bus.SetStrongPullup(true);
        // A pulse of finite duration ends at once and answers.
        if (m_params[m_pulse == 12 ? kParamPpd : kParamSpud] != kInfinite)
            EndPulse(out);
        return;
    default:
        return;
    }
}

void CSimDS2480B::DataByte(std::uint8_t b, std::string& out) {
    const std::uint8_t reply = m_accelerator ? SearchByte(b) : m_bus.TouchByte(b);
    out += static_cast<char>(reply);
}

// Four search steps: bit 2k+1 of the host's byte is the direction to take at a discrepancy;
// the answer holds the discrepancy flag in bit 2k and the direction taken in bit 2k+1.
std::uint8_t CSimDS2480B::SearchByte(std::uint8_t b) {
    std::uint8_t reply = 0;
    for (int k = 0; k < 4; ++k) {
        const bool id = m_bus.TouchBit(true);
        const bool complement = m_bus.TouchBit(true);
        bool dir = (b >> (2 * k + 1)) & 1;
        bool discrepancy = false;
        if (id != complement)
            dir = id;
        else
            discrepancy = true;
        if (id && complement)
            dir = true;
        m_bus.TouchBit(dir);
        reply |= static_cast<std::uint8_t>((discrepancy ? 1 : 0) << (2 * k));
        reply |= static_cast<std::uint8_t>((dir ? 1 : 0) << (2 * k + 1));
    }
    if (m_corruptSearch.exchange(false))
        reply ^= 0x02;
    return reply;
}
