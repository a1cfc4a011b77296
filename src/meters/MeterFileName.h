#pragma once
// Meter identifications and ids come from the wire; before one becomes part of a file name it is
// reduced to a harmless form.

#include <string>
#include <string_view>

// Letters and digits (ASCII), '-' and '_' are kept, every other byte becomes '_', so the name can
// hold no path separator, no leading '.' and no control byte; at most 31 characters are used.
// An empty id gives "_", so a meter never names a file by its extension alone.
std::string MeterFileName(std::string_view id);
