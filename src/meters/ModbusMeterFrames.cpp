/*
 * Builds the request that reads input registers and checks and decodes the reply to it. Both
 * directions share one CRC routine, whose result has its bytes swapped so that its high byte is
 * the first on the wire. Decoding runs the check first and gives no value unless it passes.
 */
#include "meters/ModbusMeterFrames.h"

#include <algorithm>
#include <bit>
#include <cmath>

std::uint16_t CalcModbusCRC16(std::span<const std::uint8_t> data, int from, int to) {
    const int size = static_cast<int>(data.size());
    // The range is half open and clamped to the data; an empty one gives 0xFFFF.
    from = std::clamp(from, 0, size);
    to = std::clamp(to, from, size);
    std::uint16_t crc = 0xFFFF;
    for (int i = from; i < to; ++i) {
        crc ^= data[static_cast<std::size_t>(i)];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    // A register of 0x1234 is returned as 0x3412, so 0x34, the low byte, is sent first.
    return static_cast<std::uint16_t>((crc << 8) | (crc >> 8));
}

std::array<std::uint8_t, 8> BuildModbusReadInputRequest(int slave, int registerNumber, int byteCount) {
    // A register holds two bytes: 4 bytes ask for 2 registers, and an odd count rounds down.
    const int quantity = byteCount / 2;
    std::array<std::uint8_t, 8> request{static_cast<std::uint8_t>(slave),
                                        0x04,
                                        static_cast<std::uint8_t>(registerNumber >> 8),
                                        static_cast<std::uint8_t>(registerNumber),
                                        static_cast<std::uint8_t>(quantity >> 8),
                                        static_cast<std::uint8_t>(quantity),
                                        0,
                                        0};
    const std::uint16_t crc = CalcModbusCRC16(request, 0, 6);
    request[6] = static_cast<std::uint8_t>(crc >> 8);
    request[7] = static_cast<std::uint8_t>(crc);
    return request;
}

bool CheckModbusReply(std::span<const std::uint8_t> reply, int byteCount) {
    const int length = static_cast<int>(reply.size());
    // The length is a minimum; the CRC is taken from the reply's actual end. The test against 3
    // keeps the indexes valid for a negative byteCount.
    if (length < ModbusReplyLength(byteCount) || length < 3)
        return false;
    const std::uint16_t crc = CalcModbusCRC16(reply, 0, length - 2);
    return reply[reply.size() - 2] == (crc >> 8) && reply[reply.size() - 1] == (crc & 0xFF);
}

std::optional<double> DecodeModbusFloatReply(std::span<const std::uint8_t> reply, int byteCount) {
    if (byteCount < 4 || !CheckModbusReply(reply, byteCount))
        return std::nullopt;
    // The data starts after slave, function and byte count, highest byte first: 43 66 00 00 gives
    // 0x43660000, which is 230.0.
    const std::uint32_t bits = (std::uint32_t{reply[3]} << 24) | (std::uint32_t{reply[4]} << 16) |
                               (std::uint32_t{reply[5]} << 8) | std::uint32_t{reply[6]};
    const double value = std::bit_cast<float>(bits);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}
