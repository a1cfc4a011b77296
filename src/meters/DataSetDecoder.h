#pragma once
// Decoder of the data sets a meter pushes by itself (IEC 62056-21 lines such as
// 1-0:1.8.0*255(00002345.6789*kWh)), and of what the port classifier finds on a port.

#include <string_view>

#include "meters/EDLRecord.h"

// Decodes text against a snapshot of the meter record. mode nonzero: telegram mode, the text is
// cut into tokens at ':'; mode 0: line mode, cut at CR and LF. The result counts the recognised
// data lines, plus one when the total power was formed from the phase powers.
SEDLDecoded DecodeEDLDataSets(const SEDLSnapshot& meter, int mode, std::string_view text);

// Decodes text into meter row (0..63) and returns the count; 0 when the text was refused or the
// row does not exist.
int DecodeEDLString(int row, int mode, std::string_view text);
