#pragma once
// The Modbus RTU frames the program builds itself for the RS485 meters it reads without the
// master library: the CRC and the function-04 read of input registers whose data is one
// IEEE-754 single-precision number. Pure: no port, no clock.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// CRC-16/MODBUS (initial 0xFFFF, reflected polynomial 0xA001) over data[from..to-1], returned
// with its two bytes swapped: the high byte of the result is the byte sent first (the CRC's low
// byte). A range outside data is cut to it.
std::uint16_t CalcModbusCRC16(std::span<const std::uint8_t> data, int from, int to);

// The 8-byte request: slave, 0x04, register (high, low), quantity byteCount / 2 (high, low),
// CRC low, CRC high.
std::array<std::uint8_t, 8> BuildModbusReadInputRequest(int slave, int registerNumber, int byteCount);

// Length of the reply to a read of byteCount data bytes: slave, 0x04, byte count, data, CRC.
constexpr int ModbusReplyLength(int byteCount) {
    return byteCount + 5;
}

// True when reply holds at least the expected length and the CRC over all bytes but the last
// two equals the last two (low byte first).
bool CheckModbusReply(std::span<const std::uint8_t> reply, int byteCount);

// The float of reply bytes 3..6 (most significant byte first) of a checked reply; nothing when
// the reply is short or fails its CRC, or when the number is not finite.
std::optional<double> DecodeModbusFloatReply(std::span<const std::uint8_t> reply, int byteCount);
