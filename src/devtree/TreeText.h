#pragma once
// Text helpers the tree builders share.

#include <cstdio>
#include <string>

#include "core/foundation/Types.h"

// printf-style text of a cell or key; a text longer than 319 characters is cut there.
std::string Fmt(const char* form, auto... args) {
    char buf[320];
    std::snprintf(buf, sizeof buf, form, args...);
    return buf;
}

// A colour as the six hexadecimal digits the tree keeps it in (the low three bytes).
inline std::string Hex6(COLORREF c) {
    return Fmt("%06X", static_cast<unsigned>(c & 0xFFFFFF));
}
