#pragma once
// Meter identifications and ids come from the wire; before one becomes part of a file name it is
// reduced to a harmless form.

#include <string>
#include <string_view>

// The characters an ID text may hold (IsStoreIdChar: ASCII letters and digits, '-' and '_') are
// kept, every other byte becomes '_', so the name can hold no path separator, no leading '.' and
// no control byte, and the stored-day view and the exports read it back as it is; at most 31
// characters are used.
// An empty id gives "_", so a meter never names a file by its extension alone.
std::string MeterFileName(std::string_view id);
