#pragma once
// IEC 62056-21 mode-C readout of an electricity meter: sign-on at the start baud, identification,
// acknowledgement with the offered baud, data block STX ... ETX BCC, block check, decoding into
// the meter record. A second, shorter readout sends the meter's own request text at 300 Bd.

#include <cstdint>
#include <span>

#include "meters/MeterLine.h"

// Block check characters: XOR of the bytes after the first STX among the first 30 bytes (after
// index 30 when there is none) up to, not including, index length. The second leaves '!' out.
// Both give 0 when the start lies at or beyond the length.
std::uint8_t CalcIEC1107BCC(std::span<const std::uint8_t> data, unsigned length);
std::uint8_t CalcIEC1107BCCNoBang(std::span<const std::uint8_t> data, unsigned length);

// The readouts over the meter's open port: the number of values in the meter record after a
// decoded block, 0 on every failure.
int ReadIEC1107ModeC(int port, int row);
int ReadIEC1107RequestStr(int port, int row);

// The same over a given line (tests).
int ReadIEC1107ModeCOn(IMeterLine& line, int port, int row);
int ReadIEC1107RequestStrOn(IMeterLine& line, int port, int row);
