#pragma once
// The size of a text in an SMS as the program's SMS encoder sends it: GSM 7-bit default
// alphabet, one septet per character, two for the characters of the escape table (0x1B and a
// code: € [ \ ] ^ { | } ~); a character neither table has is sent as '*'. Texts are UTF-8 inside
// the program, so the count is per character, not per byte ("°" is two bytes and one septet).

#include <cstdint>
#include <string>
#include <string_view>

// Septets of one SMS (140 octets of user data).
constexpr int kSmsSeptets = 160;

// The GSM code (0..127) the send alphabet gives a character (a Unicode code point): the first
// match in code order; '*' (42) for a character it lacks.
int Gsm7SendCode(char32_t ch);

// The escape code (the septet after 0x1B) of a character of the escape table, or -1.
int Gsm7EscapeCode(char32_t ch);

// The septets one character takes: 2 for an escape-table character the send alphabet lacks,
// else 1.
int Gsm7CharSeptets(char32_t ch);

// The septets the text takes. A byte that does not start a valid UTF-8 sequence counts as one
// character of one septet.
int Gsm7SeptetCount(std::string_view utf8);

// The longest prefix of the text (whole characters, so never half an escape pair) that takes at
// most maxSeptets septets.
std::string Gsm7Truncate(std::string_view utf8, int maxSeptets);
