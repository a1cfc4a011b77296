#pragma once
// The SML file of a meter named by a server id entry of eight bytes, made from a captured one
// (sml-decode/server-id-8-bytes.hex: server id "02280816", 123.4567 kWh, 666 W): the server id
// of its id entry and of its get-list response, its momentary power (16.7.0) and, when given, its
// import energy (1.8.0, in tenths of a Wh) replaced, and the file CRC made anew. The including
// test target defines TLN_SOURCE_DIR.

#include <cstdint>
#include <optional>
#include <string>

#include "HexFixture.h"

inline std::string SmlServerIdFile(const std::string& serverId, std::uint32_t watts,
                                   std::optional<std::uint64_t> tenthsOfWh = std::nullopt) {
    std::string file = FixtureBytes("sml-decode/server-id-8-bytes.hex");
    const std::string captured = "02280816";
    if (serverId.size() != captured.size() || file.size() < 2)
        return {};
    for (auto at = file.find(captured); at != std::string::npos; at = file.find(captured, at + captured.size()))
        file.replace(at, captured.size(), serverId);
    // The power: unit W (0x1B), scaler 0, an unsigned of four bytes.
    const std::string power("\x1B\x52\x00\x55", 4);
    const auto at = file.find(power);
    if (at == std::string::npos)
        return {};
    for (int i = 0; i < 4; ++i)
        file[at + power.size() + static_cast<std::size_t>(i)] = static_cast<char>(watts >> (24 - 8 * i));
    // The energy: unit Wh (0x1E), scaler -1, a signed number of eight bytes.
    if (tenthsOfWh) {
        const std::string energy("\x1E\x52\xFF\x59", 4);
        const auto energyAt = file.find(energy);
        if (energyAt == std::string::npos)
            return {};
        for (int i = 0; i < 8; ++i)
            file[energyAt + energy.size() + static_cast<std::size_t>(i)] =
                static_cast<char>(*tenthsOfWh >> (56 - 8 * i));
    }
    // CRC-16/X.25 over everything before the two CRC bytes, which hold it low byte first.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i + 2 < file.size(); ++i) {
        crc ^= static_cast<std::uint8_t>(file[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
    }
    crc = static_cast<std::uint16_t>(~crc);
    file[file.size() - 2] = static_cast<char>(crc & 0xFF);
    file[file.size() - 1] = static_cast<char>(crc >> 8);
    return file;
}
