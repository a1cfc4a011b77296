#pragma once
// The names of the measurement stores: the characters an ID text may hold, and the form of the
// name a live store gives its memory. ID texts become file names (day and year files) and names
// of shared memory, so they are checked by these rules wherever they are used.

#include <cstddef>
#include <string_view>

// A character an ID text or adapter id may hold as part of a file or memory name: a letter, a
// digit, '_' or '-'. The one rule for names made from a device's own id: the meter file-name
// helper keeps these characters of a meter id (and only these), and the stored-day view takes a
// meter's day file by them.
constexpr bool IsStoreIdChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

// An ID text (with or without its channel suffix) that may become part of a file or memory name:
// 1 to 64 characters, each an IsStoreIdChar.
bool IsStoreIdText(std::string_view text);

// The name a live store gives its memory: "<id text>_<channel>", an ID text of at least 14
// characters and a channel of digits.
bool IsLiveStoreName(std::string_view name);

// The ID text part is exactly 14 characters long: the form the device tree gives every row. The
// memory of programs before the data root's tag (SharedMemory.h) is looked for by this form only.
bool IsRowStoreName(std::string_view name);
