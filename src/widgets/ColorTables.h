#pragma once
// Colour tables and the input rules of the colour chooser, free of any window code: the 8x8
// palette (64 COLORREFs, 16 of them user-defined), the 141 named web colours, the cell
// geometry, the line-width zones and the keyboard navigation.
//
// Colours are COLORREF values (0x00BBGGRR). A colour taken from the web list carries bit 30.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/foundation/Types.h"

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GetGValue(COLORREF c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int GetBValue(COLORREF c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

constexpr COLORREF WEB_COLOR_BIT = 0x40000000;
constexpr COLORREF COLOR_WHITE = 0xFFFFFF;

// --- palette ---------------------------------------------------------------------------------

constexpr int PALETTE_COLUMNS = 8;
constexpr int PALETTE_ROWS = 8;
constexpr int PALETTE_CELLS = PALETTE_COLUMNS * PALETTE_ROWS;
constexpr int PALETTE_USER_ROW = 6; // rows 6 and 7 hold the user-defined colours
constexpr int PALETTE_USER_COLORS = 16;
constexpr int PALETTE_PITCH = 17; // cell size 16 plus one pixel of grid
constexpr int PALETTE_CELL_SIZE = 16;
constexpr int PALETTE_CLIENT_SIZE = 138;

// Index of a cell: cells are numbered column by column, top to bottom.
constexpr int PaletteIndex(int column, int row) {
    return column * PALETTE_ROWS + row;
}
constexpr bool IsUserPaletteCell(int index) {
    return index >= 0 && index < PALETTE_CELLS && index % 8 >= PALETTE_USER_ROW;
}

// The palette with the fixed colours and white user cells.
std::array<COLORREF, PALETTE_CELLS> DefaultPalette();

// The settings value name of user colour number n (0..15): "CL%02X". Number 2k is row 6 and
// 2k+1 row 7 of column k.
std::string UserColorValueName(int n);
int UserColorCellIndex(int n);

// The stored text of a user colour ("%08X") and its reading; a text that is not 1..8 hex
// digits, or a value above 0xFFFFFF, cannot be read (the caller uses white then).
std::string FormatUserColor(COLORREF c);
[[nodiscard]] std::optional<COLORREF> ParseUserColor(const std::string& text);

// Cell under a point of the palette's client area (column x / 17, row y / 17), or -1 when the
// point lies outside the client area.
int PaletteHitTest(int x, int y);

struct SCellRect {
    int left, top, right, bottom; // right and bottom exclusive
};
// The 16x16 square of a cell, at (1 + 17 column, 1 + 17 row).
SCellRect PaletteCellRect(int index);

// Selection of the palette: the first cell (column by column, top to bottom) holding the
// colour; white always selects cell 0. nothing when no cell holds it.
std::optional<int> FindPaletteCell(std::span<const COLORREF, PALETTE_CELLS> palette, COLORREF c);

// Tooltip text of a cell: "RGB(%d,%d,%d)=Y(%d)" with the luma rounded.
std::string PaletteCellTip(COLORREF c);
int Luma(COLORREF c);

// --- web colours ------------------------------------------------------------------------------

struct SWebColor {
    const char* pszName;
    COLORREF cr;
};
constexpr int WEB_COLOR_COUNT = 141;
std::span<const SWebColor, WEB_COLOR_COUNT> WebColors();

// Index of the first web entry with that colour (bit 30 ignored), or -1.
int FindWebColor(COLORREF c);

// --- line width -------------------------------------------------------------------------------

// The line width chosen by a click at x of a client area that is clientWidth wide: distance
// d = clientWidth - x from the right edge, 12 <= d < 48 gives 4 - d / 12; 0 outside the zone.
int LineWidthAt(int clientWidth, int x);

// --- keyboard navigation ----------------------------------------------------------------------

enum class ENavKey { Up, Down, Left, Right };

// Up and Down move one cell in table order (running on into the neighbouring column), Left and
// Right one column (8 cells); the result is clamped to 0..63.
int MovePaletteIndex(int index, ENavKey key);

// One entry up (Up, Left) or down (Down, Right) in a list of count entries; from no selection
// (-1) any key selects the first entry. -1 for an empty list.
int MoveListIndex(int index, ENavKey key, int count);

// Mouse wheel: forward is Up, backward Down; with Shift, Left and Right.
ENavKey WheelKey(bool forward, bool shift);
