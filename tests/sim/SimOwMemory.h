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

// A simulated protected-memory device (family 0x33, or 0xB3): four data pages at 0x00..0x7F,
// the register page at 0x80 with the protection bytes at 0x88..0x8F. Read Memory (0xF0) answers
// from the address to the end of memory; Write Scratchpad (0x0F, address, eight bytes) answers
// the inverted CRC-16 over what it took; Read Authenticated Page (0xA5, address) answers the
// page to its end, a filler 0xFF and the inverted CRC-16 over command, address, data and filler,
// then the 20-byte authentication code with its inverted CRC-16. The code is a stand-in made
// from the scratchpad and the page (nothing here checks it against a secret).
class CSimOwProtected : public CSimOwCommandDevice {
public:
    explicit CSimOwProtected(std::uint64_t serial, std::uint8_t family = 0x33)
        : CSimOwCommandDevice(MakeSimRom(family, serial)) {}
    std::array<std::uint8_t, 144>& Memory() { return m_memory; }
    std::array<std::uint8_t, 8> Scratchpad() const { return m_pad; }
    std::vector<std::uint8_t> LastWrite() const { return m_lastWrite; }
    // The authentication code the device gives for the current scratchpad and a page.
    std::array<std::uint8_t, 20> Code(int address) const;

protected:
    void OnBytes(const std::vector<std::uint8_t>& bytes) override;

private:
    std::array<std::uint8_t, 144> m_memory{};
    std::array<std::uint8_t, 8> m_pad{};
    std::vector<std::uint8_t> m_lastWrite;
};
