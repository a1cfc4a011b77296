#pragma once
// Decoder of the data block of an IEC 62056-21 readout (mode C, or a meter sending the same block
// by itself): many OBIS codes, found anywhere before a line's first bracket, values times the
// meter's transformer factors, phase powers derived from current and voltage, the meter's own
// settings read when its id is first seen, and the billing periods of the readout.

#include <string_view>

#include "meters/EDLRecord.h"

// Decodes text against a snapshot of the meter record. mode nonzero: the text is always cut at
// ':' and a meter that has delivered values must send a text beginning with CR, LF or '/'.
// The result counts the recognised lines, plus one when the total power was formed from the
// phase powers.
SEDLDecoded DecodeEDLModeC(const SEDLSnapshot& meter, int mode, std::string_view text, const IEDLSettings& settings);

// Decodes text into meter row (0..63), reading the meter's settings from the settings store,
// and returns the count; 0 when the text was refused or the row does not exist.
int DecodeEDLStringModeC(int row, int mode, std::string_view text);
