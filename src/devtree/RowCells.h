#pragma once
// What every row inserter of the device tree shares: the row's key in the settings, its ID and
// store names, and the one routine that fills a row's cells from the key, the day-file header of
// a stored day or a table of defaults. The inserters name only what differs (their defaults and
// what they do after the cells).
//
// The row key: <settings base>\<folder>\<ID text>[\<channel "%X">]. Its values "01".."25" hold
// the cells the user set (sub-item k is value k+1), "CB0" the row's flag word as hexadecimal text.
// On a stored day keys are only read, never created: showing a stored day writes nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/Storage.h"
#include "grid/TreeItem.h"
#include "grid/ValueConversion.h" // CellNumber: number cells with ',' or '.'

// The folder of a row key by category; adapterId names the "Tarvelin" level. Empty when the
// category has no folder (such rows are not inserted).
std::string RowKeyFolder(int category, int board, std::string_view adapterId);
// <settings base>\<folder>.
std::string RowFolderPath(std::string_view folder);
// <settings base>\<folder>\<id>, with "\<channel>" ("%X") for channel > 0.
std::string RowKeyPath(std::string_view folder, std::string_view idText, int channel);

// Whether a caller's ID text may name keys and stores: exactly `length` characters, each a
// letter, a digit, '_' or '-'.
bool IsSafeIdText(std::string_view idText, std::size_t length);
// The base-36 value of text from character `from` (0-based), stopping at the first character
// outside [0-9A-Za-z]; the digits beyond 64 bits are dropped from the top.
std::uint64_t ParseBase36(std::string_view text, std::size_t from);

// "%s_%d": the name of a row's store.
std::string ChannelIdText(std::string_view idText, int channel);

// One row's cell fill.
struct SRowCellRequest {
    int type = 0;
    int variant = 0;
    std::string keyPath;          // "" : no key
    bool storedDay = false;       // dayFolder given
    bool reduced = false;         // only values "01".."05", no store
    bool keyOnStoredDay = true;   // on a stored day columns outside the header read the key
    int lastValue = 25;           // highest value number ("%02d") filled
    CStorage* store = nullptr;    // row store (header texts on a stored day, write-through live)
    bool* anyKeyOpened = nullptr; // shared by the rows of one inserter call
    bool timeLimits = false;      // the limit cells 14 and 16 hold times: kept as they are
    // The default of value number i (1..26) when the key has none.
    std::function<std::string(int i)> defaultText;
};

struct SRowCellResult {
    bool keyOpened = false;    // the cells were filled (false: the row has no cells)
    bool variantGiven = false; // value "02" existed (or came from the header)
    int variant = 0;
    std::optional<std::uint32_t> flags; // "CB0" as read (hexadecimal)
};

// Fills info's sub-items 0..lastValue-1 by the rules above and reads "CB0" into info.m_nFlags
// (when present). Values 8..16 lose trailing zeros; live texts are written into the store header.
SRowCellResult FillRowCells(const SRowCellRequest& request, CItemInfo& info);

// Reads one value of a row key without creating the key; nothing when key or value is missing.
std::optional<std::string> ReadRowValue(std::string_view keyPath, std::string_view name);
