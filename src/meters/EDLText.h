#pragma once
// Text pieces shared by the readout decoders: tokens, value brackets and number reading.

#include <string_view>
#include <vector>

// Splits text at every run of the delimiter characters; empty tokens do not occur.
std::vector<std::string_view> SplitEDLTokens(std::string_view text, std::string_view delimiters);

// The text behind the first '(' of a token, or nothing when the token has none.
std::string_view EDLValueText(std::string_view token);

// True when the token's value is complete: its last ')' stands behind the first '(' and is
// followed by nothing but the line end (CR, LF) and at most the next line's three-character
// prefix, or by the telegram's closing '!' line. A line cut inside its value is not complete.
bool IsEDLValueClosed(std::string_view token);

// Reads the decimal number at the start of text, as far as it goes ("12.5*kWh)" gives 12.5).
// The first '.' or ',' is the decimal point whatever the locale; no number reads as 0.
double ReadEDLNumber(std::string_view text);

// Reads the hexadecimal integer at the start of text ("079E)" gives 1950); no digits read as 0.
// Values beyond the range of long saturate.
long ReadEDLHex(std::string_view text);
