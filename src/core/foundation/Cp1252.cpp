/*
 * Converts text between Windows-1252 and UTF-8, one character at a time. The decoder maps the
 * bytes 0x80..0x9F through the table and passes the others on by value. Both encoders share one
 * loop that searches the same table the other way round; they differ only in the callable that
 * writes the replacement for a character without a match.
 */
#include "core/foundation/Cp1252.h"

#include "core/foundation/TextScan.h"

namespace {

// Windows-1252 code points of 0x80..0x9F (0 where the code page has no character).
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Encodes with `missing` for a character the code page lacks (c is 0 for a broken sequence).
template <class Missing> std::string Encode(const std::string& in, Missing missing) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        // A stray or cut-off lead byte leaves c at 0 and n at 1, so the loop still moves on by one
        // byte.
        char32_t c = 0;
        std::size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < in.size()) {
            c = ((b & 0x1F) << 6) | (in[i + 1] & 0x3F);
            n = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < in.size()) {
            // The bytes E2 82 AC give 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign, found in slot
            // 0 below and written as 0x80.
            c = ((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
            n = 3;
        } else if ((b & 0xF8) == 0xF0 && i + 3 < in.size()) {
            c = ((b & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) | ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
            n = 4;
        }
        i += n;
        if (b < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        // 0 can mean "no match" because mapped bytes start at 0x80; the test of c keeps broken
        // sequences off the table's empty slots.
        char mapped = 0;
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == c && c != 0)
                mapped = static_cast<char>(0x80 + k);
        if (mapped)
            out += mapped;
        else
            missing(out, c);
    }
    return out;
}

} // namespace

std::string Cp1252ToUtf8(const char* p, std::size_t maxLen) {
    std::string out;
    // The length is tested first, so a full field without a closing zero is not read past its end.
    for (std::size_t i = 0; i < maxLen && p[i]; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b < 0x80)
            out += static_cast<char>(b);
        else if (b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : u'?');
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string Utf8ToCp1252(const std::string& in) {
    return Encode(in, [](std::string& out, char32_t) { out += '?'; });
}

std::string Utf8ToCp1252Html(const std::string& in) {
    return Encode(in, [](std::string& out, char32_t c) {
        if (c == 0 || c > 0x10FFFF || (c >= 0x80 && c < 0xA0))
            out += '?';
        else
            out += "&#" + std::to_string(static_cast<unsigned long>(c)) + ";";
    });
}
