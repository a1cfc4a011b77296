/*
 * Formats texts with vsnprintf and checks table texts before they serve as formats. FormatStrId
 * compares the text's FormatSignature with the caller's signature, tries the built-in text on a
 * mismatch, and hands the arguments to FormatTextV only after a match.
 */
#include "core/foundation/StrFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/foundation/StringTable.h"

std::string FormatTextV(const char* fmt, va_list ap) {
    // The measuring pass uses up ap, so the writing pass needs a copy.
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string text;
    if (n > 0) {
        // Room for the terminating null, cut off again below: "abc" gives n = 3, size 4, then 3.
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, ap2);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return text;
}

std::string FormatText(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = FormatTextV(fmt, ap);
    va_end(ap);
    return text;
}

std::string FormatSignature(const char* fmt) {
    std::string sig;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        bool isLong = false;
        if (*p == 'l') {
            isLong = true;
            ++p;
        }
        // A format ending inside a conversion must leave here: strchr would match the null, and
        // the loop would step past it.
        if (!*p)
            return sig + "?";
        if (std::strchr("diuxXc", *p))
            sig += isLong ? 'l' : 'd';
        else if (*p == 's' && !isLong)
            sig += 's';
        else
            sig += '?';
    }
    return sig;
}

std::string FormatStrId(int id, const char* signature, ...) {
    std::string fmt = Str(id);
    if (FormatSignature(fmt.c_str()) != signature) {
        const std::string* german = BuiltinStrings().Find(id);
        if (!german || FormatSignature(german->c_str()) != signature)
            return fmt;
        fmt = *german;
    }
    va_list ap;
    va_start(ap, signature);
    std::string text = FormatTextV(fmt.c_str(), ap);
    va_end(ap);
    return text;
}
