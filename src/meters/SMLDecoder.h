#pragma once
// Decoder of SML files (checked for their CRC by the reader). It does not walk the message tree:
// it searches the list entries it knows by their OBIS code (77 07 and six code bytes) and reads
// their fields at the distances the common layouts put them at. Bytes past the end of the file
// read as 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "meters/EDLRecord.h"

constexpr std::size_t SML_MAX_FILE = 2047;

// Decodes one SML file against a snapshot of the meter record: the meter id (from the
// manufacturer, server and device id entries and an open response of the common layout, a later
// source overwriting an earlier one; without any of them from the server id of the open or
// get-list response) and the value slots. The result counts the id sources found plus the slots
// filled. A file that does not begin with 1B 1B 1B 1B or is longer than 2047 bytes is refused.
SEDLDecoded DecodeSMLFile(const SEDLSnapshot& meter, std::span<const std::uint8_t> data);

// Decodes data into meter row (0..63) and returns the count; 0 when the data were refused or the
// row does not exist.
int DecodeSMLTelegram(int row, std::span<const std::uint8_t> data);

// The number of value bytes behind an SML integer type byte (0x52..0x59 signed, 0x62..0x69
// unsigned, one to eight bytes, big-endian) times ten to the power of scaler (-5..3). Any other
// type byte or scaler gives 0.0. Value bytes past the end of value read as 0.
double DecodeSMLInteger(std::span<const std::uint8_t> value, std::uint8_t typeByte, std::int8_t scaler);

// The first position where pattern occurs in data with at least one more byte behind it.
std::optional<std::size_t> FindBytePattern(std::span<const std::uint8_t> data, std::span<const std::uint8_t> pattern);
