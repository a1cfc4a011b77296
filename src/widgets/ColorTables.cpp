/*
 * Holds the colour data and the pure arithmetic of a colour picker: a palette grid with fixed and
 * user cells, a list of named web colours, and the mapping of mouse positions and keys to indexes.
 * Palette cells are numbered down each column, and the hit test, cell rectangles and key moves all
 * depend on that order. User colours travel as hex text through a format and parse pair, with a
 * value name and a cell for each number. Nothing here draws or keeps changing state.
 */
#include "widgets/ColorTables.h"

#include <algorithm>
#include <cstdio>

namespace {

// Fixed colours of rows 0..5, one line per column (greys, reds, oranges, yellows, greens, cyans,
// blues, magentas), as COLORREF.
constexpr COLORREF s_acrFixed[PALETTE_COLUMNS][PALETTE_USER_ROW] = {
    {0xFFFFFF, 0xC0C0C0, 0xA0A0A0, 0x808080, 0x606060, 0x000000},
    {0xC0C0FF, 0xA0A0FF, 0x8080FF, 0x6060FF, 0x4040FF, 0x0000FF},
    {0xC0E0FF, 0x80E0FF, 0x00C0FF, 0x0080FF, 0x0060FF, 0x0040FF},
    {0xC0FFFF, 0x80FFFF, 0x00FFFF, 0x00C0C0, 0x008080, 0x006060},
    {0xC0FFC0, 0x80FF80, 0x00FF00, 0x00E000, 0x00C000, 0x00A000},
    {0xFFFFC0, 0xFFFF80, 0xFFFF00, 0xC0C000, 0x808000, 0x606000},
    {0xFFC0C0, 0xFFA0A0, 0xFF8080, 0xFF6060, 0xFF4040, 0xFF0000},
    {0xFFC0FF, 0xFF80FF, 0xFF00FF, 0xC000C0, 0x800080, 0x600060},
};

// A web colour written as the usual 0xRRGGBB, stored as COLORREF.
constexpr COLORREF Html(std::uint32_t rrggbb) {
    // The shifted values still carry the higher bytes (0xFF8C00 >> 8 is 0xFF8C), so this relies on
    // RGB keeping the low byte of each argument. COLORREF has red lowest, which turns 0xFF8C00
    // into 0x008CFF.
    return RGB(static_cast<int>(rrggbb >> 16), static_cast<int>(rrggbb >> 8), static_cast<int>(rrggbb));
}

// The web list in its shown order. The names are shown as written here (some differ from the
// usual spelling); each colour is the named colour of the usual spelling, except Gray (200,
// 200, 200) and PaleVioletRed (the value of Orchid).
constexpr SWebColor s_aWebColors[] = {
    {"Black", Html(0x000000)},
    {"DimGray", Html(0x696969)},
    {"Gray", RGB(200, 200, 200)},
    {"DarkGray", Html(0xA9A9A9)},
    {"Silver", Html(0xC0C0C0)},
    {"LightGray", Html(0xD3D3D3)},
    {"Gainsboro", Html(0xDCDCDC)},
    {"WhiteSmoke", Html(0xF5F5F5)},
    {"White", Html(0xFFFFFF)},
    {"RosyBrown", Html(0xBC8F8F)},
    {"IndianRed", Html(0xCD5C5C)},
    {"Brown", Html(0xA52A2A)},
    {"Firebrick", Html(0xB22222)},
    {"LightCoral", Html(0xF08080)},
    {"Maroon", Html(0x800000)},
    {"DarkRed", Html(0x8B0000)},
    {"Red", Html(0xFF0000)},
    {"Snow", Html(0xFFFAFA)},
    {"MistyRose", Html(0xFFE4E1)},
    {"Salmon", Html(0xFA8072)},
    {"Tomato", Html(0xFF6347)},
    {"DarkSalmon", Html(0xE9967A)},
    {"Coral", Html(0xFF7F50)},
    {"OrangeRed", Html(0xFF4500)},
    {"LightSalmon", Html(0xFFA07A)},
    {"Sienna", Html(0xA0522D)},
    {"SeaShell", Html(0xFFF5EE)},
    {"Chocolate", Html(0xD2691E)},
    {"SaddleBrown", Html(0x8B4513)},
    {"SandyBrown", Html(0xF4A460)},
    {"PeachPuff", Html(0xFFDAB9)},
    {"Peru", Html(0xCD853F)},
    {"Linen", Html(0xFAF0E6)},
    {"Bisque", Html(0xFFE4C4)},
    {"DarkOrange", Html(0xFF8C00)},
    {"BurlyWood", Html(0xDEB887)},
    {"Tan", Html(0xD2B48C)},
    {"AntiqueWhite", Html(0xFAEBD7)},
    {"NavajoWhite", Html(0xFFDEAD)},
    {"BlanchedAlmond", Html(0xFFEBCD)},
    {"PapayaWhip", Html(0xFFEFD5)},
    {"Moccasin", Html(0xFFE4B5)},
    {"Orange", Html(0xFFA500)},
    {"Wheat", Html(0xF5DEB3)},
    {"OldLace", Html(0xFDF5E6)},
    {"FloraWhite", Html(0xFFFAF0)},
    {"DarkGoldenrod", Html(0xB8860B)},
    {"Goldenrod", Html(0xDAA520)},
    {"CornSilk", Html(0xFFF8DC)},
    {"Gold", Html(0xFFD700)},
    {"Khaki", Html(0xF0E68C)},
    {"LemonChaffon", Html(0xFFFACD)},
    {"PaleGoldenrod", Html(0xEEE8AA)},
    {"DarkKhaki", Html(0xBDB76B)},
    {"Beige", Html(0xF5F5DC)},
    {"LightGoldenrod", Html(0xFAFAD2)},
    {"Olive", Html(0x808000)},
    {"Yellow", Html(0xFFFF00)},
    {"LightYellow", Html(0xFFFFE0)},
    {"Ivory", Html(0xFFFFF0)},
    {"OliveDrab", Html(0x6B8E23)},
    {"YellowGreen", Html(0x9ACD32)},
    {"DarkOliveGreen", Html(0x556B2F)},
    {"GreenYellow", Html(0xADFF2F)},
    {"Chartreuse", Html(0x7FFF00)},
    {"LawnGreen", Html(0x7CFC00)},
    {"DarkSeaGreen", Html(0x8FBC8F)},
    {"ForestGreen", Html(0x228B22)},
    {"LimeGreen", Html(0x32CD32)},
    {"LightGreen", Html(0x90EE90)},
    {"PaleGreen", Html(0x98FB98)},
    {"DarkGreen", Html(0x006400)},
    {"Green", Html(0x008000)},
    {"Lime", Html(0x00FF00)},
    {"HoneyDew", Html(0xF0FFF0)},
    {"SeaGreen", Html(0x2E8B57)},
    {"MediumSeaGreen", Html(0x3CB371)},
    {"SpringGreen", Html(0x00FF7F)},
    {"MintCream", Html(0xF5FFFA)},
    {"MediumSpringGreen", Html(0x00FA9A)},
    {"MediumAquamarine", Html(0x66CDAA)},
    {"Aquamarine", Html(0x7FFFD4)},
    {"Turquoise", Html(0x40E0D0)},
    {"LightSeaGreen", Html(0x20B2AA)},
    {"MediumTurquoise", Html(0x48D1CC)},
    {"DarkSlateGray", Html(0x2F4F4F)},
    {"PaleTurquoise", Html(0xAFEEEE)},
    {"Teal", Html(0x008080)},
    {"DarkCyan", Html(0x008B8B)},
    {"Aqua", Html(0x00FFFF)},
    {"Cyan", Html(0x00FFFF)},
    {"LightCyan", Html(0xE0FFFF)},
    {"Azure", Html(0xF0FFFF)},
    {"DarkTurqoise", Html(0x00CED1)},
    {"CadetBlue", Html(0x5F9EA0)},
    {"PowderBlue", Html(0xB0E0E6)},
    {"LightBlue", Html(0xADD8E6)},
    {"DeepSkyBlue", Html(0x00BFFF)},
    {"SkyBlue", Html(0x87CEEB)},
    {"LightSkyBlue", Html(0x87CEFA)},
    {"SteelBlue", Html(0x4682B4)},
    {"AliceBlue", Html(0xF0F8FF)},
    {"DodgerBlue", Html(0x1E90FF)},
    {"SlateGray", Html(0x708090)},
    {"LightSlateGray", Html(0x778899)},
    {"LightSteelBlue", Html(0xB0C4DE)},
    {"CornflowerBlue", Html(0x6495ED)},
    {"RoyalBlue", Html(0x4169E1)},
    {"MidnightBlue", Html(0x191970)},
    {"Lavender", Html(0xE6E6FA)},
    {"Navy", Html(0x000080)},
    {"DarkBlue", Html(0x00008B)},
    {"MediumBlue", Html(0x0000CD)},
    {"Blue", Html(0x0000FF)},
    {"GhostWhite", Html(0xF8F8FF)},
    {"SlateBlue", Html(0x6A5ACD)},
    {"DarkSlateBlue", Html(0x483D8B)},
    {"MediumBlue", Html(0x0000CD)},
    {"MediumSlateBlue", Html(0x7B68EE)},
    {"MediumPurple", Html(0x9370DB)},
    {"BlueVoilet", Html(0x8A2BE2)},
    {"Indigo", Html(0x4B0082)},
    {"DarkOrchid", Html(0x9932CC)},
    {"DarkViolet", Html(0x9400D3)},
    {"MediumOrchid", Html(0xBA55D3)},
    {"Thistle", Html(0xD8BFD8)},
    {"Plum", Html(0xDDA0DD)},
    {"Violet", Html(0xEE82EE)},
    {"Purple", Html(0x800080)},
    {"DarkMagenta", Html(0x8B008B)},
    {"Magenta", Html(0xFF00FF)},
    {"Fuchsia", Html(0xFF00FF)},
    {"Orchid", Html(0xDA70D6)},
    {"MeduimVioletRed", Html(0xC71585)},
    {"DeepPink", Html(0xFF1493)},
    {"HotPink", Html(0xFF69B4)},
    {"LavenderBush", Html(0xFFF0F5)},
    {"PaleVioletRed", RGB(218, 112, 214)},
    {"Crimson", Html(0xDC143C)},
    {"Pink", Html(0xFFC0CB)},
    {"LightPink", Html(0xFFB6C1)},
};
// FindWebColor loops to WEB_COLOR_COUNT and WebColors promises that many entries, so adding a
// colour means changing the constant too.
static_assert(std::size(s_aWebColors) == WEB_COLOR_COUNT);

} // namespace

std::array<COLORREF, PALETTE_CELLS> DefaultPalette() {
    std::array<COLORREF, PALETTE_CELLS> a{};
    for (int k = 0; k < PALETTE_COLUMNS; ++k) {
        // The user rows start out white; the caller has to put stored user colours over them, at
        // the cells UserColorCellIndex gives.
        for (int r = 0; r < PALETTE_ROWS; ++r)
            a[PaletteIndex(k, r)] = r < PALETTE_USER_ROW ? s_acrFixed[k][r] : COLOR_WHITE;
    }
    return a;
}

// Number 10 gives CL0A. The mask keeps two digits, so numbers 256 apart share a name.
std::string UserColorValueName(int n) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "CL%02X", static_cast<unsigned>(n) & 0xFFu);
    return sz;
}

// User colours run in pairs down the columns: 0 and 1 fill column 0, and 5 lands in column 2,
// second user row.
int UserColorCellIndex(int n) {
    return PaletteIndex(n / 2, PALETTE_USER_ROW + n % 2);
}

// Writes the COLORREF value itself, not web order: pure red becomes 000000FF. ParseUserColor reads
// this form back.
std::string FormatUserColor(COLORREF c) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%08X", static_cast<unsigned>(c));
    return sz;
}

std::optional<COLORREF> ParseUserColor(const std::string& text) {
    // Eight hex digits fill exactly 32 bits, so the shift below cannot push a digit out. Shorter
    // text is accepted, and a sign, blank or 0x prefix is refused.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    COLORREF v = 0;
    for (char ch : text) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else
            return std::nullopt;
        v = (v << 4) | static_cast<COLORREF>(d);
    }
    // Only the three colour bytes may be set: 00FFFFFF passes, 01000000 does not.
    if (v > 0xFFFFFF)
        return std::nullopt;
    return v;
}

int PaletteHitTest(int x, int y) {
    if (x < 0 || y < 0 || x >= PALETTE_CLIENT_SIZE || y >= PALETTE_CLIENT_SIZE)
        return -1;
    // Dividing by the pitch gives the gaps between cells to a cell as well: x equal to
    // PALETTE_PITCH already hits column 1, though its rectangle starts one pixel later. The min
    // assigns leftover pixels at the right edge to the last column.
    const int column = std::min(x / PALETTE_PITCH, PALETTE_COLUMNS - 1);
    const int row = std::min(y / PALETTE_PITCH, PALETTE_ROWS - 1);
    return PaletteIndex(column, row);
}

SCellRect PaletteCellRect(int index) {
    // Undoes the column-by-column numbering. The index is not checked, so it must be a valid cell,
    // not the -1 of PaletteHitTest.
    const int column = index / PALETTE_ROWS;
    const int row = index % PALETTE_ROWS;
    const int x = 1 + PALETTE_PITCH * column;
    const int y = 1 + PALETTE_PITCH * row;
    return {x, y, x + PALETTE_CELL_SIZE, y + PALETTE_CELL_SIZE};
}

std::optional<int> FindPaletteCell(std::span<const COLORREF, PALETTE_CELLS> palette, COLORREF c) {
    // White is answered with the first cell whatever the palette holds there. For other colours
    // the lowest matching index wins.
    if (c == COLOR_WHITE)
        return 0;
    for (int i = 0; i < PALETTE_CELLS; ++i) {
        if (palette[i] == c)
            return i;
    }
    return std::nullopt;
}

int Luma(COLORREF c) {
    // The weights add up to 1, so the result stays within 0 to 255, and 0.5 rounds to the nearest
    // integer: pure red gives 76.245 and thus 76, pure green 150, pure blue 29.
    return static_cast<int>(0.587 * GetGValue(c) + 0.299 * GetRValue(c) + 0.114 * GetBValue(c) + 0.5);
}

std::string PaletteCellTip(COLORREF c) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "RGB(%d,%d,%d)=Y(%d)", GetRValue(c), GetGValue(c), GetBValue(c), Luma(c));
    return sz;
}

std::span<const SWebColor, WEB_COLOR_COUNT> WebColors() {
    return std::span<const SWebColor, WEB_COLOR_COUNT>(s_aWebColors);
}

int FindWebColor(COLORREF c) {
    // Drops the web marker, so a marked colour and a plain one find the same entry.
    c &= ~WEB_COLOR_BIT;
    for (int i = 0; i < WEB_COLOR_COUNT; ++i) {
        // Some colours occur twice, and the first entry wins: the value of Cyan finds Aqua,
        // Fuchsia finds Magenta, and PaleVioletRed finds Orchid.
        if (s_aWebColors[i].cr == c)
            return i;
    }
    return -1;
}

int LineWidthAt(int clientWidth, int x) {
    // Measured from the right edge in zones of 12 pixels: a distance of 12 to 23 gives width 3, 24
    // to 35 gives 2 and 36 to 47 gives 1. Outside these zones the result is 0, meaning no width
    // was hit.
    const int d = clientWidth - x;
    if (d < 12 || d >= 48)
        return 0;
    return 4 - d / 12;
}

int MovePaletteIndex(int index, ENavKey key) {
    int step = 0;
    switch (key) {
    case ENavKey::Up:
        step = -1;
        break;
    case ENavKey::Down:
        step = 1;
        break;
    case ENavKey::Left:
        // A whole column is PALETTE_ROWS cells, so this keeps the row while the target lies inside
        // the grid.
        step = -PALETTE_ROWS;
        break;
    case ENavKey::Right:
        step = PALETTE_ROWS;
        break;
    }
    // Up and Down run on across columns: Down from the bottom cell reaches the top of the next
    // column. A step past either end lands on the first or last cell, so Left from cell 3 goes to
    // cell 0.
    return std::clamp(index + step, 0, PALETTE_CELLS - 1);
}

int MoveListIndex(int index, ENavKey key, int count) {
    if (count <= 0)
        return -1;
    // Without a selection any key picks the first entry.
    if (index < 0)
        return 0;
    // In a list Left acts as Up and Right as Down. The clamp stops at the ends without wrapping:
    // Down on entry 9 of 10 stays at 9.
    const int step = (key == ENavKey::Up || key == ENavKey::Left) ? -1 : 1;
    return std::clamp(index + step, 0, count - 1);
}

ENavKey WheelKey(bool forward, bool shift) {
    // Shift turns the wheel sideways, which moves by a column in MovePaletteIndex but still by one
    // entry in MoveListIndex.
    if (shift)
        return forward ? ENavKey::Left : ENavKey::Right;
    return forward ? ENavKey::Up : ENavKey::Down;
}
