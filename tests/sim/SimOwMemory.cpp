/*
 * Answers the read and write commands of two kinds of memory device. OnBytes runs after every
 * function byte with all bytes since the reset, so the size tests pick the moment when a command
 * is complete and keep it from being answered twice. Replies are built from the memory and
 * scratchpad arrays, with CRCs over the command bytes and the data.
 */
#include "SimOwMemory.h"

#include <algorithm>

void CSimOwMemory::OnBytes(const std::vector<std::uint8_t>& b) {
    const int size = static_cast<int>(m_memory.size());
    if (b[0] == 0xAA && b.size() == 1) {
        std::vector<std::uint8_t> out(m_ta.begin(), m_ta.end());
        out.insert(out.end(), m_pad.begin(), m_pad.end());
        const std::uint8_t family = Rom()[0];
        // For these two families the CRC covers 36 bytes: the command, the three address bytes and
        // the 32 of the scratchpad.
        if (family == 0x18 || family == 0x21) {
            std::vector<std::uint8_t> covered{0xAA};
            covered.insert(covered.end(), out.begin(), out.end());
            AnswerWithCrc16(out, covered);
        } else {
            Answer(out, false);
        }
        return;
    }
    if (b.size() != 3)
        return;
    const int address = b[1] | b[2] << 8;
    if (address >= size)
        return;
    if (b[0] == 0xF0) {
        // At most 64 bytes are queued: with 128 bytes of memory, address 100 gives 28.
        const int end = std::min(size, address + 64);
        Answer(std::vector<std::uint8_t>(m_memory.begin() + address, m_memory.begin() + end), false);
    } else if (b[0] == 0xA5) {
        // address | 31 is the last byte of the page: from 37 the read runs to 63, 27 bytes.
        std::vector<std::uint8_t> out(m_memory.begin() + address,
                                      m_memory.begin() + std::min(size, (address | 31) + 1));
        out.insert(out.end(), m_extra.begin(), m_extra.end());
        std::vector<std::uint8_t> covered = b;
        covered.insert(covered.end(), out.begin(), out.end());
        AnswerWithCrc16(out, covered);
    }
}

// --- protected memory ---

std::array<std::uint8_t, 20> CSimOwProtected::Code(int address) const {
    std::array<std::uint8_t, 20> code{};
    // Any address in a page gives the same code. It must be below 128, so that 20 bytes follow the
    // page start.
    const int page = address & ~31;
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint8_t>(m_pad[i % 8] ^ m_memory[static_cast<std::size_t>(page) + i] ^ (i * 37));
    return code;
}

void CSimOwProtected::OnBytes(const std::vector<std::uint8_t>& b) {
    const int size = static_cast<int>(m_memory.size());
    if (b.size() < 3)
        return;
    const int address = b[1] | b[2] << 8;
    switch (b[0]) {
    case 0xF0:
        if (b.size() == 3 && address < size)
            Answer(std::vector<std::uint8_t>(m_memory.begin() + address, m_memory.end()), false);
        break;
    case 0x0F:
        // Command, two address bytes and eight data bytes make 11. The address is kept in
        // m_lastWrite but not checked.
        if (b.size() == 11) {
            std::copy(b.begin() + 3, b.end(), m_pad.begin());
            m_lastWrite = b;
            AnswerWithCrc16({}, b);
        }
        break;
    case 0xA5:
        if (b.size() == 3 && address < 128) {
            std::vector<std::uint8_t> out(m_memory.begin() + address, m_memory.begin() + ((address | 31) + 1));
            // Added before the CRC is taken, because the CRC covers it.
            out.push_back(0xFF);
            std::vector<std::uint8_t> covered = b;
            covered.insert(covered.end(), out.begin(), out.end());
            const std::uint16_t pageCrc = static_cast<std::uint16_t>(~SimCrc16(covered));
            out.push_back(static_cast<std::uint8_t>(pageCrc & 0xFF));
            out.push_back(static_cast<std::uint8_t>(pageCrc >> 8));
            const std::array<std::uint8_t, 20> code = Code(address);
            // A separate run from zero over the code alone. A read from address 0 yields 32 + 1 +
            // 2 + 20 + 2 = 57 bytes.
            const std::uint16_t codeCrc = static_cast<std::uint16_t>(~SimCrc16(code));
            out.insert(out.end(), code.begin(), code.end());
            out.push_back(static_cast<std::uint8_t>(codeCrc & 0xFF));
            out.push_back(static_cast<std::uint8_t>(codeCrc >> 8));
            Answer(out);
        }
        break;
    default:
        break;
    }
}
