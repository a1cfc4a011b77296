/*
 * Plays the sensor as a state machine that takes bits through switch B and is read through switch
 * A. DataBit collects bits in m_in until their tail matches a reset, a word read or a conversion
 * command. A word read queues its 16 bits at once; a conversion has to be polled through Sample
 * until it reads low, and then a new access to switch A queues the result. Sample only looks at
 * the front bit and Clock drops it, so a bit must be sampled before it is clocked on.
 */
#include "SimOwTAI8570.h"

namespace {

bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

constexpr const char* kReset = "101010101010101000000";
constexpr const char* kWords[4] = {"111010101000", "111010110000", "111011001000", "111011010000"};
constexpr const char* kD1 = "11110100000";
constexpr const char* kD2 = "11110010000";

} // namespace

CSimMS5534::CSimMS5534(CSimDS2406& switchA, CSimDS2406& switchB) {
    switchA.SetSupply(false);
    switchB.SetSupply(true);
    // The hooks capture this, so the sensor must stay in place for as long as the switches can
    // call them.
    switchA.SetChannelHooks({[this](std::uint8_t control1) {
                                 // A read-mode access starts the output of a finished conversion.
                                 if (control1 == 0xEC && m_state == EState::Ready) {
                                     Queue(m_result);
                                     m_state = EState::Output;
                                 }
                             },
                             [this](std::uint8_t, std::uint8_t byte) {
                                 if (byte == 0xFA)
                                     Clock();
                             },
                             [this](std::uint8_t) { return Sample(); }});
    switchB.SetChannelHooks({nullptr,
                             [this](std::uint8_t control1, std::uint8_t byte) {
                                 if (control1 != 0x8C)
                                     return;
                                 if (byte == 0x0E)
                                     DataBit(true);
                                 else if (byte == 0x04)
                                     DataBit(false);
                             },
                             nullptr});
}

void CSimMS5534::SetCoefficients(const std::array<int, 6>& c) {
    m_c = c;
}

// C2 and C5 are split across two words: C5 = 1234 leaves its top bit, 1, in word 0 and 210 in word
// 1; C2 = 2748 gives 42 to word 2 and 60 to word 3.
std::uint16_t CSimMS5534::Word(int n) const {
    const auto& c = m_c;
    switch (n) {
    case 0:
        return static_cast<std::uint16_t>((c[0] << 1) | ((c[4] >> 10) & 1));
    case 1:
        return static_cast<std::uint16_t>(((c[4] & 0x3FF) << 6) | (c[5] & 0x3F));
    case 2:
        return static_cast<std::uint16_t>((c[3] << 6) | ((c[1] >> 6) & 0x3F));
    default:
        return static_cast<std::uint16_t>((c[2] << 6) | (c[1] & 0x3F));
    }
}

void CSimMS5534::Queue(std::uint16_t word) {
    m_out.clear();
    for (int i = 15; i >= 0; --i)
        m_out.push_back((word >> i) & 1);
}

void CSimMS5534::DataBit(bool bit) {
    m_in += bit ? '1' : '0';
    // Only the tail is compared, so a reset is recognised in any state and after stray bits.
    if (EndsWith(m_in, kReset)) {
        m_state = EState::Idle;
        m_out.clear();
        m_in.clear();
        return;
    }
    for (int n = 0; n < 4; ++n)
        if (EndsWith(m_in, kWords[n])) {
            Queue(Word(n));
            m_state = EState::Output;
            m_in.clear();
            return;
        }
    const bool d1 = EndsWith(m_in, kD1);
    if (d1 || EndsWith(m_in, kD2)) {
        // The value is latched here, so a later SetConversions affects only the next conversion.
        m_result = static_cast<std::uint16_t>(d1 ? m_d1 : m_d2);
        m_state = EState::Converting;
        m_busyLeft = m_busyPolls;
        ++m_conversions;
        m_in.clear();
    }
}

bool CSimMS5534::Sample() {
    switch (m_state) {
    case EState::Converting:
        // With m_busyPolls at 3, three samples read high and the fourth reads low.
        if (m_neverReady || m_busyLeft > 0) {
            --m_busyLeft;
            return true;
        }
        m_state = EState::Ready;
        return false;
    case EState::Ready:
        return false;
    case EState::Output:
        return m_out.empty() ? true : m_out.front();
    case EState::Idle:
        break;
    }
    return true;
}

void CSimMS5534::Clock() {
    if (m_state == EState::Output && !m_out.empty())
        m_out.pop_front();
}
