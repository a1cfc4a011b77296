#include "SimOwMemory.h"

#include <algorithm>

void CSimOwMemory::OnBytes(const std::vector<std::uint8_t>& b) {
    const int size = static_cast<int>(m_memory.size());
    if (b[0] == 0xAA && b.size() == 1) {
        std::vector<std::uint8_t> out(m_ta.begin(), m_ta.end());
        out.insert(out.end(), m_pad.begin(), m_pad.end());
        const std::uint8_t family = Rom()[0];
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
        const int end = std::min(size, address + 64);
        Answer(std::vector<std::uint8_t>(m_memory.begin() + address, m_memory.begin() + end), false);
    } else if (b[0] == 0xA5) {
        std::vector<std::uint8_t> out(m_memory.begin() + address,
                                      m_memory.begin() + std::min(size, (address | 31) + 1));
        out.insert(out.end(), m_extra.begin(), m_extra.end());
        std::vector<std::uint8_t> covered = b;
        covered.insert(covered.end(), out.begin(), out.end());
        AnswerWithCrc16(out, covered);
    }
}
