#pragma once
// The size of a text in an SMS as the program's SMS encoder sends it: GSM 7-bit default
// alphabet, one septet per character. The encoder's send alphabet has no escape codes, so every
// character takes exactly one septet; a character the alphabet lacks is sent as '*'. Texts are
// UTF-8 inside the program, so the count is one per character, not per byte ("°" is two bytes
// and one septet).

#include <cstdint>
#include <string>
#include <string_view>

// Septets of one SMS (140 octets of user data).
constexpr int kSmsSeptets = 160;

// The GSM code (0..127) the send alphabet gives a character (a Unicode code point): the first
// match in code order; '*' (42) for a character it lacks.
int Gsm7SendCode(char32_t ch);

// The septets the text takes: its number of characters. A byte that does not start a valid
// UTF-8 sequence counts as one character.
int Gsm7SeptetCount(std::string_view utf8);

// The longest prefix of the text (whole characters) that takes at most maxSeptets septets.
std::string Gsm7Truncate(std::string_view utf8, int maxSeptets);
