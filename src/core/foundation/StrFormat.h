#pragma once
// printf-style formatting of texts that come from the string tables. A table text is data (a
// language module may replace it), so it is used as a format only when its conversions are the
// ones the caller passes; otherwise the compiled-in German text is used, and when that does not
// fit either, the text is returned without formatting.
//
// The signature names the arguments in order: 'd' for int (also %i %u %x %X %c), 'l' for long
// (%ld %lu %lx), 's' for const char*. "%%" is no conversion.

#include <cstdarg>
#include <string>

// Formats like printf into a std::string.
std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a va_list (which it reads once; the caller still ends it).
std::string FormatTextV(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// The conversions of a format as a signature ("ds" for "%d items in %s"); "?" for one it does
// not know (%n, %*d, %f, ...).
std::string FormatSignature(const char* fmt);

// Formats string id `id` with the arguments described by `signature` (see above).
std::string FormatStrId(int id, const char* signature, ...);
