#pragma once
// Row categories and identity: the numbers a row is known by, parsed from its texts. A root's
// item text names its category and group ("Tarvelin 3", "Powerline C"); a child's item text
// carries node and channel ("12" or "12.3"); the ID sub-item the device id with the type code
// last; the "Schlüssel" sub-item the variant. No number is stored beside these texts.
//
// The parsers here work on texts alone; the tree's accessors (CTabulorixTree::GetCategory and
// the others, RowIdentity.cpp) apply them to a node after checking it. The tests, their order,
// the clamps and the fallbacks are what every other subsystem relies on.

#include <cstdint>
#include <string_view>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"

struct SViewState;

// The decimal number read from character k on (k counts from 1), leading blanks skipped, with
// an optional sign; 0 when there is none or k lies beyond the text.
int NumberAtCharacter(std::string_view text, int k);

// Category of a root text; -1 for anything not in the table.
CATEGORYTYPE CategoryFromRootText(std::string_view rootText);
// Group index (0-based) of a root text; 0 when the text names none.
int GroupIndexFromRootText(std::string_view rootText);
// Type code of an ID text: 0 for fewer than 13 characters; the hexadecimal number from
// character 13 on; for 0xF8 the extended code from character 9 on.
EKind TypeCodeFromIdText(std::string_view id);
// Variant: the leading decimal number of the text, 0 when none.
int VariantFromText(std::string_view text);
// Node index: the leading number of a child's item text minus 1, 0 when not positive.
int NodeIndexFromItemText(std::string_view itemText);
// Channel index of a child's item text "n.m": m when a '.' stands at character 2, 3 or 4 and m
// is at most kLastWideChannel (type codes of 256 and above) or kLastChannel (others); else 0.
// Channels beyond kLastChannel have no words in a channel record (SNodeInfo).
constexpr int kLastChannel = 31;
constexpr int kLastWideChannel = 38;
int ChannelIndexFromItemText(std::string_view itemText, int typeCode);
// The short id: djb2 of "%s_%02d" of the ID text and the channel.
std::uint32_t ShortIdOf(std::string_view id, int channel);

// Collapsed-category masks of a view (the second and third words of its SViewState): the bit
// of code c (a CATEGORYTYPE -1..39 or a Powerline group code) is bit (c+1) % 32 of word
// (c+1) / 32, so code 31 lands in the second word instead of beyond the first. Codes outside
// -1..62 have no bit (false, and setting them changes nothing).
bool IsCategoryInCollapsedMask(const SViewState& view, int code);
void SetCategoryInCollapsedMask(SViewState& view, int code, bool collapsed);

// The categories -1..39 as one 64-bit set: bit code+1.
constexpr int kFirstCategoryCode = -1;
constexpr int kLastCategoryCode = 39;
constexpr std::uint64_t CategoryBit(int code) {
    return (code >= -1 && code <= 62) ? (std::uint64_t{1} << (code + 1)) : 0;
}
