/*
 * Models each device as a small parser that OnFunctionByte feeds one byte at a time. Where a
 * command spans several bytes, members hold the place reached and OnReset clears them, while
 * register contents survive. Replies go through Answer, which applies the fault switches before
 * queuing them.
 */
#include "SimOwThermo.h"

#include <algorithm>

void CSimOwFaultyDevice::Answer(std::vector<std::uint8_t> bytes, bool lastIsCheck) {
    // The check byte is spoiled before the cut, so a short answer loses it: nine bytes cut to 4
    // show only the length fault. A cut of 9 or more changes nothing.
    if (m_wrongCrc && lastIsCheck && !bytes.empty())
        bytes.back() ^= 0x01;
    const int cut = m_shortAnswer;
    if (cut >= 0 && cut < static_cast<int>(bytes.size()))
        bytes.resize(static_cast<std::size_t>(cut));
    Reply(bytes);
}

// --- DS18x20 ---

void CSimDS18x20::OnFunctionByte(std::uint8_t byte) {
    if (byte != 0xBE) // Convert T ends at once; other commands are not needed here
        return;
    std::vector<std::uint8_t> pad(m_pad.begin(), m_pad.end());
    pad.push_back(SimCrc8(m_pad));
    Answer(pad);
}

// --- DS2438 ---

void CSimDS2438::OnReset() {
    m_cmd = ECmd::None;
    m_writeAt = -1;
}

// The first byte selects a command and the next is its page number. Conversions change only m_page
// while a read sends m_pad, so the host must recall page 0 before it can read new values.
void CSimDS2438::OnFunctionByte(std::uint8_t byte) {
    switch (m_cmd) {
    case ECmd::None:
        switch (byte) {
        case 0x44: // Convert T: the registers already hold the temperature
            break;
        case 0xB4: { // Convert V from the input the configuration selects
            // Low byte first: 500 (0x01F4) is stored as 0xF4, 0x01.
            const std::uint16_t v = (m_page[0] & 0x08) ? m_vdd : m_vad;
            m_page[3] = static_cast<std::uint8_t>(v & 0xFF);
            m_page[4] = static_cast<std::uint8_t>(v >> 8);
            m_busyBits = 4;
            break;
        }
        case 0xB8:
            m_cmd = ECmd::Recall;
            break;
        case 0xBE:
            m_cmd = ECmd::Read;
            break;
        case 0x4E:
            m_cmd = ECmd::Write;
            m_writeAt = -1;
            break;
        case 0x48:
            m_cmd = ECmd::Copy;
            break;
        default:
            break;
        }
        break;
    case ECmd::Recall:
        // Only page 0 is modelled; another page recalls as zeros, still with a matching CRC.
        if (byte == 0)
            m_pad = m_page;
        else
            m_pad.fill(0);
        m_cmd = ECmd::None;
        break;
    case ECmd::Read: {
        std::vector<std::uint8_t> bytes(m_pad.begin(), m_pad.end());
        bytes.push_back(SimCrc8(m_pad));
        Answer(bytes);
        m_cmd = ECmd::None;
        break;
    }
    case ECmd::Write:
        // The page byte is dropped, the next eight fill the scratchpad and further ones are
        // ignored. The command stays open until OnReset.
        if (m_writeAt < 0)
            m_writeAt = 0;
        else if (m_writeAt < 8)
            m_pad[static_cast<std::size_t>(m_writeAt++)] = byte;
        break;
    case ECmd::Copy:
        if (byte == 0) {
            // Only the configuration bits 0..3 and the threshold are writable.
            std::uint8_t keep = 0xF0;
            // With the page at 0x0F and the scratchpad at 0x00, a copy gives 0x00 normally but
            // 0x08 when the bit is stuck.
            if (m_inputStuck)
                keep |= 0x08;
            m_page[0] = static_cast<std::uint8_t>((m_page[0] & keep) | (m_pad[0] & ~keep));
            m_page[7] = m_pad[7];
        }
        m_busyBits = 8;
        m_cmd = ECmd::None;
        break;
    }
}

bool CSimDS2438::IdleSlotBit() {
    // Busy time is counted in read slots, so it passes only while the host polls.
    if (m_busyBits > 0) {
        --m_busyBits;
        return false;
    }
    return true;
}

// --- DS2438 sensor module ---

void CSimDS2438Module::OnFunctionByte(std::uint8_t byte) {
    const int n = m_byteNo++;
    // Only the second byte after a reset acts; the first is not checked.
    if (n != 1)
        return;
    switch (byte) {
    case 0xB4:
        ++m_starts;
        break;
    case 0x01:
        // A lone status byte has no check byte, so the wrong-CRC fault must leave it alone.
        Answer({m_status}, false);
        break;
    case 0x03: {
        std::vector<std::uint8_t> bytes{0x5A,
                                        static_cast<std::uint8_t>(m_b & 0xFF),
                                        static_cast<std::uint8_t>(m_b >> 8),
                                        static_cast<std::uint8_t>(m_a & 0xFF),
                                        static_cast<std::uint8_t>(m_a >> 8),
                                        0,
                                        0,
                                        0,
                                        0};
        bytes.push_back(SimCrc8(bytes));
        Answer(bytes);
        break;
    }
    default:
        break;
    }
}

// --- DS2760 ---

void CSimDS2760::SetWeatherFrame(std::array<std::uint8_t, 6> bytes) {
    // The sum wraps at 256: 0xFF and 0x02 add up to 0x01.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        m_memory[0x88 + i] = bytes[i];
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    m_memory[0x8E] = sum;
}

void CSimDS2760::OnReset() {
    m_cmd = 0;
    m_address = -1;
}

void CSimDS2760::OnFunctionByte(std::uint8_t byte) {
    if (m_cmd == 0) {
        if (byte == 0x69 || byte == 0x6C)
            m_cmd = byte;
        return;
    }
    if (m_address < 0) {
        m_address = byte;
        if (m_cmd == 0x69) {
            // Reads go on through the memory; the weather frame's sum byte carries the CRC fault.
            std::vector<std::uint8_t> bytes;
            for (int a = m_address; a < std::min(256, m_address + 16); ++a)
                bytes.push_back(m_memory[static_cast<std::size_t>(a)]);
            // The index is valid only if the 16-byte window covers 0x8E: a read from 0x88 spoils
            // byte 6, one from 0x7E stops just short.
            if (WrongCrc() && m_address <= 0x8E && m_address + 16 > 0x8E)
                bytes[static_cast<std::size_t>(0x8E - m_address)] ^= 0x01;
            Answer(bytes, false);
        }
        return;
    }
    // The address advances with each byte, and writing stops at the end of memory instead of
    // wrapping.
    if (m_cmd == 0x6C && m_address < 256) {
        m_memory[static_cast<std::size_t>(m_address)] = byte;
        m_writes.emplace_back(m_address, byte);
        ++m_address;
    }
}
