/*
 * Computes the 16-bit checksum of SML files a byte at a time through a table built at compile
 * time, and compares it with the file's last two bytes.
 */
#include "meters/SMLCrc.h"

namespace {

// Entry i is the register after shifting i out low bit first: 0x80 reaches 1 after seven shifts,
// so the eighth gives 0x8408.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x8408u : crc >> 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

std::uint16_t RunCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (const std::uint8_t byte : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFFu]);
    return crc;
}

} // namespace

std::uint16_t CalcCRC16X25(std::span<const std::uint8_t> bytes, int variant) {
    if (variant != 0)
        return RunCrc(bytes, 0);
    // The complement is formed as int, so the cast drops the upper bits.
    const std::uint16_t crc = static_cast<std::uint16_t>(~RunCrc(bytes, 0xFFFF));
    // For the ASCII digits 123456789 the X.25 value 0x906E is returned as 0x6E90.
    return static_cast<std::uint16_t>((crc << 8) | (crc >> 8));
}

SSMLFileCrc CheckSMLFileCrc(std::span<const std::uint8_t> file, bool acceptVariant1) {
    // Below two bytes, the unsigned size() - 2 would wrap around.
    if (file.size() < 3)
        return {0, 0, false};
    const auto body = file.first(file.size() - 2);
    const auto received = static_cast<std::uint16_t>((file[file.size() - 2] << 8) | file[file.size() - 1]);
    std::uint16_t computed = CalcCRC16X25(body, 0);
    if (computed != received && acceptVariant1)
        computed = CalcCRC16X25(body, 1);
    return {computed, received, computed == received};
}
