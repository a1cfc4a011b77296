#pragma once
// Checksums of SML files and the request that asks an SML meter for one.

#include <array>
#include <cstdint>
#include <span>

// CRC-16 with the reflected CCITT polynomial over bytes. Variant 0 is CRC-16/X.25 (start value
// 0xFFFF, complemented) with its two bytes swapped, so it equals the two CRC bytes at the end of
// an SML file read high byte first. Any other variant starts from 0 and returns the register as
// it is, which some meters send instead.
std::uint16_t CalcCRC16X25(std::span<const std::uint8_t> bytes, int variant);

// The request sent to SML meters that do not push by themselves: open, get-list and close
// messages between the start and end escapes, with their message CRCs and the file CRC.
inline constexpr std::array<std::uint8_t, 96> kSMLRequest{
    0x1B, 0x1B, 0x1B, 0x1B, 0x01, 0x01, 0x01, 0x01, 0x76, 0x03, 0x30, 0x30, 0x62, 0x00, 0x62, 0x00,
    0x72, 0x65, 0x00, 0x00, 0x01, 0x00, 0x77, 0x01, 0x01, 0x09, 0x31, 0x31, 0x33, 0x31, 0x31, 0x38,
    0x36, 0x32, 0x01, 0x01, 0x01, 0x01, 0x63, 0x03, 0x36, 0x00, 0x76, 0x03, 0x30, 0x31, 0x62, 0x00,
    0x62, 0x00, 0x72, 0x65, 0x00, 0x00, 0x07, 0x00, 0x75, 0x01, 0x01, 0x01, 0x01, 0x01, 0x63, 0x14,
    0xCB, 0x00, 0x76, 0x03, 0x30, 0x32, 0x62, 0x00, 0x62, 0x00, 0x72, 0x65, 0x00, 0x00, 0x02, 0x00,
    0x71, 0x01, 0x63, 0x75, 0x6D, 0x00, 0x00, 0x00, 0x1B, 0x1B, 0x1B, 0x1B, 0x1A, 0x02, 0x72, 0x41,
};

// The CRC check of one received SML file (its last two bytes are the file CRC, high byte first).
struct SSMLFileCrc {
    std::uint16_t computed; // over all bytes before the CRC bytes
    std::uint16_t received;
    bool matches;
};

// Checks a file with variant 0; when that fails and acceptVariant1 is set, the variant-1 CRC of
// the same bytes takes the computed value's place. A file of fewer than three bytes has no CRC to
// check: both values are 0 and it does not match.
SSMLFileCrc CheckSMLFileCrc(std::span<const std::uint8_t> file, bool acceptVariant1);
