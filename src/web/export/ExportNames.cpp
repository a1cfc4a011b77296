/*
 * Turns row texts into file and class names, reads the number at the start of a text and makes the
 * random key that stays the same for the whole process.
 */
#include "web/export/ExportNames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/random.h>
#include <sys/types.h>

long long LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int d = text[i] - '0';
        // Tested before the multiplication, because signed overflow is undefined: v * 10 + d fits
        // just when v is at most (LLONG_MAX - d) / 10.
        if (v > (LLONG_MAX - d) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

namespace {
std::string KeepChars(std::string_view text, bool allowDot) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Works byte by byte, so a two-byte UTF-8 character becomes two underscores and the length
        // stays the same.
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || (allowDot && c == '.');
        out += keep ? c : '_';
    }
    return out;
}
} // namespace

std::string SafeFileName(std::string_view text) {
    std::string name = KeepChars(text, true);
    // A name made only of dots would name a folder.
    if (name.find_first_not_of('.') == std::string::npos)
        std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

std::string SafeClassName(std::string_view text) {
    return KeepChars(text, false);
}

const std::string& WebSetToken() {
    // The initializer runs once, even with several threads calling. A failure is kept as well, so
    // the key then stays empty until the process ends.
    static const std::string token = [] {
        unsigned char bytes[16];
        std::size_t got = 0;
        while (got < sizeof bytes) {
            // May deliver fewer bytes than asked for or be interrupted, so the loop goes on until
            // all 16 are there.
            const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::string();
            got += static_cast<std::size_t>(n);
        }
        static const char* hex = "0123456789abcdef";
        std::string text;
        for (const unsigned char b : bytes) {
            text += hex[b >> 4];
            text += hex[b & 15];
        }
        return text;
    }();
    return token;
}
