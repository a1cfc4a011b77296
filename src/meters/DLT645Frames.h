#pragma once
// DL/T 645-1997 frames of the RS485 meters of kind 1: the read request to the broadcast address
// and the decoding of the reply. Every data byte travels plus 0x33; values are BCD pairs, least
// significant first. Pure: no port, no clock.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

constexpr int kDLT645HeadLength = 10; // 0x68, six address bytes, 0x68, control, length
constexpr std::uint8_t kDLT645Start = 0x68;  // the first and the eighth byte of a head
constexpr std::uint8_t kDLT645End = 0x16;    // the last byte of a frame, after its byte sum
constexpr std::uint8_t kDLT645WakeUp = 0xFE; // sent before a frame to wake the other side's line

// The sum of the first count bytes modulo 256 (count is cut to the data).
std::uint8_t DLT645ByteSum(std::span<const std::uint8_t> data, int count);

// The 14-byte read request: 68, address 99 x 6, 68, control 01, length 02, the identifier's
// two wire bytes (DI0 first), check sum, 16.
std::array<std::uint8_t, 14> BuildDLT645ReadRequest(std::uint8_t wireDI0, std::uint8_t wireDI1);

// The data length L of a reply head, or nothing when the head is short or does not carry 0x68
// as its first and eighth byte.
std::optional<int> DLT645HeadLength(std::span<const std::uint8_t> head);

// Why a reply was refused.
enum class EDLT645Error { None, Head, Control, Length, CheckSum, Bcd, Frequency, End };

struct SDLT645Value {
    EDLT645Error error = EDLT645Error::None;
    double dValue = 0.0;
};

// Decodes a reply: head (10 bytes) and tail (L data bytes, check sum, 0x16); a tail whose byte
// sum or end byte is wrong is refused. A normal read answer has control 0x81 and carries the
// identifier and 1..8 value bytes; each value byte minus 0x33 must be a BCD pair. A divisor above
// 1 divides the value; a frequency reading must lie within 47.5..52.5 or 57.5..62.5.
SDLT645Value DecodeDLT645Reply(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail, int divisor,
                               bool frequency);

// The time request the bus probe sends (identifier C011).
constexpr std::array<std::uint8_t, 14> kDLT645TimeRequest{0x68, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                                                          0x68, 0x01, 0x02, 0x44, 0xF3, 0xA0, 0x16};
