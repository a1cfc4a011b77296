#include "SimOwSwitches.h"

namespace {

std::uint8_t Lo(int v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}
std::uint8_t Hi(int v) {
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

} // namespace

void CSimOwCommandDevice::OnReset() {
    m_bytes.clear();
}

void CSimOwCommandDevice::OnFunctionByte(std::uint8_t byte) {
    m_bytes.push_back(byte);
    OnBytes(m_bytes);
}

void CSimOwCommandDevice::AnswerWithCrc16(std::vector<std::uint8_t> reply, std::span<const std::uint8_t> covered,
                                          std::uint16_t seed) {
    const std::uint16_t crc = static_cast<std::uint16_t>(~SimCrc16(covered, seed));
    reply.push_back(Lo(crc));
    reply.push_back(Hi(crc));
    Answer(reply);
}

// --- DS2406 ---

std::uint8_t CSimDS2406::ChannelInfo() const {
    // A transistor conducts (pulls its line low) while its flip-flop bit in status byte 7 is 0.
    const bool ffA = m_status[7] & 0x20, ffB = m_status[7] & 0x40;
    const bool senseA = m_inputA && ffA, senseB = m_inputB && ffB;
    return static_cast<std::uint8_t>((ffA ? 0x01 : 0) | (ffB ? 0x02 : 0) | (senseA ? 0x04 : 0) | (senseB ? 0x08 : 0) |
                                     (m_latchA ? 0x10 : 0) | (m_latchB ? 0x20 : 0) | 0x40 | (m_supply ? 0x80 : 0));
}

void CSimDS2406::OnReset() {
    CSimOwCommandDevice::OnReset();
    m_channelMode = false;
}

bool CSimDS2406::IdleSlotBit() {
    if (m_channelMode && m_hooks.sample)
        return m_hooks.sample(m_bytes[1]);
    return true;
}

void CSimDS2406::OnBytes(const std::vector<std::uint8_t>& b) {
    switch (b[0]) {
    case 0xF5: // Channel Access: CC1, CC2, then the channel information and data
        if (b.size() == 3 && (b[1] & 3) == 0) {
            // Without CRC: the channel information, then the PIO lines until the reset.
            Answer({ChannelInfo()}, false);
            m_channelMode = true;
            if (m_hooks.start)
                m_hooks.start(b[1]);
        } else if (b.size() > 3 && m_channelMode) {
            if (m_hooks.byte)
                m_hooks.byte(b[1], b.back());
        } else if (b.size() == 3) {
            std::vector<std::uint8_t> out{ChannelInfo(), static_cast<std::uint8_t>(m_inputA ? 0xFF : 0x00)};
            std::vector<std::uint8_t> covered = b;
            covered.insert(covered.end(), out.begin(), out.end());
            AnswerWithCrc16(out, covered);
            if (b[1] & 0x80)
                m_latchA = m_latchB = false;
        }
        break;
    case 0x55: // Write Status: address, data; answers the CRC
        if (b.size() == 4) {
            AnswerWithCrc16({}, b);
            m_status[b[1] & 7] = b[3];
        }
        break;
    case 0xA5: // Extended Read Memory: the page's redirection byte and a CRC, then the data to the
               // page end and a CRC that continues from the first one's good value
        if (b.size() == 3) {
            m_lastRead = b;
            const int address = (b[1] | b[2] << 8) & 0x7F;
            std::vector<std::uint8_t> head = b;
            head.push_back(m_redirect[static_cast<std::size_t>(address / 32)]);
            const std::uint16_t crc1 = static_cast<std::uint16_t>(~SimCrc16(head));
            std::vector<std::uint8_t> out{head.back(), static_cast<std::uint8_t>(crc1 & 0xFF),
                                          static_cast<std::uint8_t>(crc1 >> 8)};
            const std::vector<std::uint8_t> data(m_memory.begin() + address, m_memory.begin() + (address | 31) + 1);
            out.insert(out.end(), data.begin(), data.end());
            const std::uint16_t crc2 = static_cast<std::uint16_t>(~SimCrc16(data, 0xB001));
            out.push_back(static_cast<std::uint8_t>(crc2 & 0xFF));
            out.push_back(static_cast<std::uint8_t>(crc2 >> 8));
            Answer(out);
        }
        break;
    case 0xAA: // Read Status: address, then the bytes to the end and the CRC
        if (b.size() == 3) {
            m_lastRead = b;
            std::vector<std::uint8_t> out(m_status.begin() + (b[1] & 7), m_status.end());
            std::vector<std::uint8_t> covered = b;
            covered.insert(covered.end(), out.begin(), out.end());
            AnswerWithCrc16(out, covered);
        }
        break;
    case 0xF0: // Read Memory: address, then the bytes to the end and the CRC
        if (b.size() == 3) {
            const int address = (b[1] | b[2] << 8) & 0x7F;
            std::vector<std::uint8_t> out(m_memory.begin() + address, m_memory.end());
            std::vector<std::uint8_t> covered = b;
            covered.insert(covered.end(), out.begin(), out.end());
            AnswerWithCrc16(out, covered);
        }
        break;
    default:
        break;
    }
}

// --- DS2423 ---

void CSimDS2423::OnBytes(const std::vector<std::uint8_t>& b) {
    if (b[0] != 0xA5 || b.size() != 3)
        return;
    const int address = (b[1] | b[2] << 8) & 0x1FF;
    m_lastAddress = b[1] | b[2] << 8;
    const int page = address >> 5;
    std::vector<std::uint8_t> out(m_memory.begin() + address, m_memory.begin() + (page + 1) * 32);
    const std::uint32_t counter = page >= 12 ? m_counters[static_cast<std::size_t>(page - 12)] : 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
    out.insert(out.end(), 4, 0x00);
    std::vector<std::uint8_t> covered = b;
    covered.insert(covered.end(), out.begin(), out.end());
    AnswerWithCrc16(out, covered);
}

// --- DS2450 ---

void CSimDS2450::OnReset() {
    CSimOwCommandDevice::OnReset();
    if (!NoConfirmation())
        m_converting = false;
}

void CSimDS2450::OnBytes(const std::vector<std::uint8_t>& b) {
    switch (b[0]) {
    case 0x3C: // Convert: input mask, read-out control; the CRC, then busy until done
        if (b.size() == 3) {
            AnswerWithCrc16({}, b);
            for (int ch = 0; ch < 4; ++ch)
                if (b[1] & (1 << ch)) {
                    m_memory[static_cast<std::size_t>(2 * ch)] = Lo(m_inputs[static_cast<std::size_t>(ch)]);
                    m_memory[static_cast<std::size_t>(2 * ch + 1)] = Hi(m_inputs[static_cast<std::size_t>(ch)]);
                }
            m_converting = NoConfirmation();
        }
        break;
    case 0xAA: // Read Memory: the page's bytes from the address on and the CRC
        if (b.size() == 3) {
            const int address = b[1] & 0x1F;
            std::vector<std::uint8_t> out(m_memory.begin() + address, m_memory.begin() + (address | 7) + 1);
            std::vector<std::uint8_t> covered = b;
            covered.insert(covered.end(), out.begin(), out.end());
            AnswerWithCrc16(out, covered);
        }
        break;
    case 0x55: { // Write Memory: address, then data bytes, each answered with a CRC and its echo
        if (b.size() < 4)
            break;
        const int first = b[1] | b[2] << 8;
        const int address = first + static_cast<int>(b.size()) - 4;
        const std::uint8_t value = b.back();
        if (address < 8 || address > 0x1F)
            break;
        m_memory[static_cast<std::size_t>(address)] = value;
        m_writes.push_back({address, value, b.size() == 4});
        std::vector<std::uint8_t> covered;
        std::uint16_t seed = 0;
        if (b.size() == 4)
            covered = b;
        else {
            covered = {value};
            seed = static_cast<std::uint16_t>(address);
        }
        const std::uint16_t crc = static_cast<std::uint16_t>(~SimCrc16(covered, seed));
        // The echo follows the CRC, so the wrong-CRC fault must not fall on it.
        std::vector<std::uint8_t> out{Lo(crc), Hi(crc)};
        if (WrongCrc())
            out[1] ^= 0x01;
        out.push_back(value);
        Answer(out, false);
        break;
    }
    default:
        break;
    }
}

// --- DS2890 ---

void CSimDS2890::OnBytes(const std::vector<std::uint8_t>& b) {
    if (b[0] != 0x55 && b[0] != 0x0F)
        return;
    // The value is echoed in read slots (which the device does not take as a byte); Release follows.
    if (b.size() == 2)
        Answer({b[1]}, false);
    if (b.size() == 3 && b[2] == 0x96) {
        if (NoConfirmation()) {
            Answer({0xFF}, false);
            return;
        }
        (b[0] == 0x55 ? m_control : m_position) = b[1];
        Answer({0x00}, false);
    }
}

// --- DS2408 ---

void CSimDS2408::OnBytes(const std::vector<std::uint8_t>& b) {
    switch (b[0]) {
    case 0xF0: // Read PIO Registers: address, then the registers to 0x8F and the CRC
        if (b.size() == 3) {
            const int address = b[1] | b[2] << 8;
            if (address < 0x88 || address > 0x8F)
                break;
            std::vector<std::uint8_t> out(m_registers.begin() + (address - 0x88), m_registers.end());
            std::vector<std::uint8_t> covered = b;
            covered.insert(covered.end(), out.begin(), out.end());
            AnswerWithCrc16(out, covered);
        }
        break;
    case 0x5A: // PIO Access Write: the byte and its complement; 0xAA and the new state
        if (b.size() == 3) {
            if (NoConfirmation() || static_cast<std::uint8_t>(~b[2]) != b[1]) {
                Answer({0xFF, 0xFF}, false);
                break;
            }
            m_registers[1] = b[1];
            m_registers[0] = b[1];
            Answer({0xAA, m_registers[0]}, false);
        }
        break;
    default:
        break;
    }
}

void CSimDS2413::OnBytes(const std::vector<std::uint8_t>& b) {
    if (b[0] != 0x5A || b.size() != 3)
        return;
    if (NoConfirmation() || static_cast<std::uint8_t>(~b[2]) != b[1]) {
        Answer({0xFF, 0xFF}, false);
        return;
    }
    m_lastWrite = b[1];
    ++m_writes;
    // PIO status: latch bits 1 and 3, sensed levels 0 and 2 (a conducting output reads low),
    // and the complement of those four bits in the high nibble.
    const int a = b[1] & 1, bb = (b[1] >> 1) & 1;
    const std::uint8_t low = static_cast<std::uint8_t>(a | a << 1 | bb << 2 | bb << 3);
    Answer({0xAA, static_cast<std::uint8_t>(low | (~low & 0x0F) << 4)}, false);
}
