#pragma once
// Row texts, help ids and set-value sources (CTabulorixTree::GetRowAsText, GetCellText,
// GetRowHelpId, GetChannelSetValue, RescaleCellText in RowTexts.cpp): how the clipboard copy,
// the list exports, the context menu and the tooltips read a row, and how one numeric cell is
// rescaled.

#include <string>

// Modes of GetRowAsText besides a single sub-item.
enum : int {
    ROWTEXT_HEADINGS = -98,         // the heading line with its line end
    ROWTEXT_HEADINGS_AND_ROW = -99, // the heading line, then the row line
    ROWTEXT_ROW = -97,              // the row line without line end
};

// Number of set-value source entries per channel record.
constexpr int kSetValueSources = 5;

// The compact form of a rescaled number text: when it contains ".0" or ",0" up to
// decimals + 1 trailing zeros go and then one trailing ',' and one trailing '.'; in every case a
// trailing ',' and '.' are removed once more ("3.000" gives "3", "12.50" stays).
std::string CompactNumberText(std::string text, int decimals);
