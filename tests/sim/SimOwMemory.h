#pragma once
// A simulated 1-Wire memory device of any family: Read Memory (0xF0, the bytes from the address
// to the end of memory), Read Memory with CRC (0xA5, the bytes to the page end, the extra bytes of
// each page and the inverted CRC-16 over command, address, data and extra) and Read Scratchpad
// (0xAA: TA1, TA2, E/S and the 32 bytes; with the CRC-16 where the family sends one). The fault
// switches of CSimOwFaultyDevice apply.

#include <array>
#include <cstdint>
#include <vector>

#include "sim/SimOwSwitches.h"

class CSimOwMemory : public CSimOwCommandDevice {
public:
    CSimOwMemory(std::uint8_t family, std::uint64_t serial, int size, int extraPerPage = 0)
        : CSimOwCommandDevice(MakeSimRom(family, serial)), m_memory(static_cast<std::size_t>(size), 0),
          m_extra(static_cast<std::size_t>(extraPerPage), 0) {}
    std::vector<std::uint8_t>& Memory() { return m_memory; }
    std::vector<std::uint8_t>& ExtraPerPage() { return m_extra; }
    std::array<std::uint8_t, 32>& Scratchpad() { return m_pad; }
    void SetScratchpadAddress(std::uint8_t ta1, std::uint8_t ta2, std::uint8_t es) { m_ta = {ta1, ta2, es}; }

protected:
    void OnBytes(const std::vector<std::uint8_t>& bytes) override;

private:
    std::vector<std::uint8_t> m_memory;
    std::vector<std::uint8_t> m_extra;
    std::array<std::uint8_t, 32> m_pad{};
    std::array<std::uint8_t, 3> m_ta{0, 0, 0x1F};
};
