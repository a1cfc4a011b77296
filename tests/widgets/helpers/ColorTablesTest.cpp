/*
 * Checks the colour tables behind the colour, line width and web colour choices: the 64-cell
 * palette, the texts of user colours, the list of named web colours, and how mouse and keys select
 * in them. The palette is addressed by one index that runs down each column of eight cells, so
 * index = column * 8 + row. Lookup, hit test and key movement all rest on that order, and where a
 * colour occurs twice the lowest index wins. Colours are COLORREF values with red in the lowest
 * byte, so 0x0000FF is red.
 */
#include "widgets/ColorTables.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits at commas and drops the spaces in front of each item. An item must hold something besides
// spaces, because otherwise the search yields npos and substr throws. An empty text gives an empty
// list.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        const auto b = item.find_first_not_of(' ');
        out.push_back(item.substr(b));
    }
    return out;
}

// Rows 0 to 5 of a column are fixed colours; rows 6 and 7 are the user's cells and start out
// white.
TEST(ColorTables, PaletteHoldsTheFixedColoursColumnByColumnAndWhiteUserCells) {
    // Rows 0..5 of each column as COLORREF hex texts, written down from the colour table.
    const char* const columns[8] = {
        "FFFFFF, C0C0C0, A0A0A0, 808080, 606060, 000000", "C0C0FF, A0A0FF, 8080FF, 6060FF, 4040FF, 0000FF",
        "C0E0FF, 80E0FF, 00C0FF, 0080FF, 0060FF, 0040FF", "C0FFFF, 80FFFF, 00FFFF, 00C0C0, 008080, 006060",
        "C0FFC0, 80FF80, 00FF00, 00E000, 00C000, 00A000", "FFFFC0, FFFF80, FFFF00, C0C000, 808000, 606000",
        "FFC0C0, FFA0A0, FF8080, FF6060, FF4040, FF0000", "FFC0FF, FF80FF, FF00FF, C000C0, 800080, 600060",
    };
    const auto palette = DefaultPalette();
    for (int k = 0; k < 8; ++k) {
        const auto rows = SplitList(columns[k]);
        // Stops the test before the inner loop can read past the end of a list that was split
        // wrongly.
        ASSERT_EQ(rows.size(), 6u);
        for (int r = 0; r < 6; ++r)
            EXPECT_EQ(palette[k * 8 + r], std::stoul(rows[r], nullptr, 16)) << "column " << k << " row " << r;
        EXPECT_EQ(palette[k * 8 + 6], COLOR_WHITE);
        EXPECT_EQ(palette[k * 8 + 7], COLOR_WHITE);
    }
    // Cell 1 * 8 + 5 = 13 holds 0x0000FF, whose low byte is the red part. This would fail if red
    // and blue were swapped.
    EXPECT_EQ(GetRValue(palette[PaletteIndex(1, 5)]), 0xFF) << "column 1 holds the reds";
}

// The sixteen user colours fill rows 6 and 7 column by column: number n lies in column n / 2, row
// 6 + n % 2. So 5 gives column 2, row 7, which is index 23. The name carries the number as two
// upper-case hex digits, 10 becoming CL0A.
TEST(ColorTables, UserColourNamesAndCells) {
    const struct {
        int n;
        const char* name;
        int column, row;
    } cases[] = {{0, "CL00", 0, 6}, {1, "CL01", 0, 7}, {5, "CL05", 2, 7}, {10, "CL0A", 5, 6}, {15, "CL0F", 7, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(UserColorValueName(c.n), c.name);
        EXPECT_EQ(UserColorCellIndex(c.n), PaletteIndex(c.column, c.row)) << c.name;
        EXPECT_TRUE(IsUserPaletteCell(UserColorCellIndex(c.n)));
    }
    // Row 5 is the last fixed row, directly above the user cells.
    EXPECT_FALSE(IsUserPaletteCell(PaletteIndex(3, 5)));
}

// Formatting pads to eight digits, while parsing also takes shorter texts and lower case. Refused
// are the empty text, a character that isn't a hex digit, a leading space, a value above 0xFFFFFF
// such as 01000000, and nine digits even when all are zero.
TEST(ColorTables, UserColourTexts) {
    EXPECT_EQ(FormatUserColor(0x123456), "00123456");
    EXPECT_EQ(FormatUserColor(0), "00000000");
    const struct {
        const char* text;
        std::optional<COLORREF> value;
    } cases[] = {
        {"00123456", 0x123456},      {"abcdef", 0xABCDEF},     {"0", 0},
        {"", std::nullopt},          {"12G456", std::nullopt}, {"01000000", std::nullopt},
        {"000000000", std::nullopt}, {" 123", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseUserColor(c.text), c.value) << '"' << c.text << '"';
}

// The cell is x / 17 for the column and y / 17 for the row: (33, 50) gives column 1, row 2, index
// 10. Eight cells span 136 pixels, and 136 and 137 still count for the last cell, although 136 /
// 17 is already 8. From 138 on, and below 0, the result is -1.
TEST(ColorTables, HitTestUsesTheSeventeenPixelPitch) {
    const struct {
        int x, y, cell;
    } cases[] = {
        {0, 0, 0},    {16, 16, 0}, // the last pixel columns of a cell still belong to it
        {17, 0, 8},   {0, 17, 1},  {33, 50, PaletteIndex(1, 2)}, {136, 136, 63}, {137, 137, 63}, {138, 0, -1},
        {0, 138, -1}, {-1, 5, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaletteHitTest(c.x, c.y), c.cell) << c.x << "," << c.y;
    // A cell starts one pixel in from its pitch position and is 16 wide, which leaves one pixel of
    // the 17 between neighbours.
    const SCellRect r = PaletteCellRect(PaletteIndex(2, 3));
    EXPECT_EQ(r.left, 1 + 34);
    EXPECT_EQ(r.top, 1 + 51);
    EXPECT_EQ(r.right - r.left, 16);
}

TEST(ColorTables, FindPaletteCell) {
    auto palette = DefaultPalette();
    // The same red now stands in cells 13 and 39, so the search has to return 13.
    palette[PaletteIndex(4, 7)] = 0x0000FF; // a user colour equal to a fixed red
    EXPECT_EQ(FindPaletteCell(palette, COLOR_WHITE), 0) << "white is always cell 0";
    EXPECT_EQ(FindPaletteCell(palette, 0x0000FF), PaletteIndex(1, 5)) << "the first cell column by column";
    EXPECT_EQ(FindPaletteCell(palette, 0x008080), PaletteIndex(3, 4));
    EXPECT_EQ(FindPaletteCell(palette, 0x123456), std::nullopt);
}

// The brightness is a weighted sum of red, green and blue, rounded to the nearest whole number:
// 0.587 * 255 = 149.685 shows as 150 for pure green. Pure red gives 76 and pure blue 29, and the
// three add up to 255 for white.
TEST(ColorTables, CellTipShowsRgbAndLuma) {
    EXPECT_EQ(PaletteCellTip(0x0000FF), "RGB(255,0,0)=Y(76)");
    EXPECT_EQ(PaletteCellTip(0xFFFFFF), "RGB(255,255,255)=Y(255)");
    EXPECT_EQ(PaletteCellTip(0x00FF00), "RGB(0,255,0)=Y(150)");
    EXPECT_EQ(Luma(0xFF0000), 29);
}

// Position and spelling are both compared, letter for letter. MediumBlue occurs twice, so a name
// doesn't identify an entry; its index does.
TEST(ColorTables, WebListNamesInTheirOrder) {
    const std::string names =
        "Black, DimGray, Gray, DarkGray, Silver, LightGray, Gainsboro, WhiteSmoke, White, RosyBrown, IndianRed, "
        "Brown, Firebrick, LightCoral, Maroon, DarkRed, Red, Snow, MistyRose, Salmon, Tomato, DarkSalmon, Coral, "
        "OrangeRed, LightSalmon, Sienna, SeaShell, Chocolate, SaddleBrown, SandyBrown, PeachPuff, Peru, Linen, "
        "Bisque, DarkOrange, BurlyWood, Tan, AntiqueWhite, NavajoWhite, BlanchedAlmond, PapayaWhip, Moccasin, "
        "Orange, Wheat, OldLace, FloraWhite, DarkGoldenrod, Goldenrod, CornSilk, Gold, Khaki, LemonChaffon, "
        "PaleGoldenrod, DarkKhaki, Beige, LightGoldenrod, Olive, Yellow, LightYellow, Ivory, OliveDrab, "
        "YellowGreen, DarkOliveGreen, GreenYellow, Chartreuse, LawnGreen, DarkSeaGreen, ForestGreen, LimeGreen, "
        "LightGreen, PaleGreen, DarkGreen, Green, Lime, HoneyDew, SeaGreen, MediumSeaGreen, SpringGreen, "
        "MintCream, MediumSpringGreen, MediumAquamarine, Aquamarine, Turquoise, LightSeaGreen, MediumTurquoise, "
        "DarkSlateGray, PaleTurquoise, Teal, DarkCyan, Aqua, Cyan, LightCyan, Azure, DarkTurqoise, CadetBlue, "
        "PowderBlue, LightBlue, DeepSkyBlue, SkyBlue, LightSkyBlue, SteelBlue, AliceBlue, DodgerBlue, SlateGray, "
        "LightSlateGray, LightSteelBlue, CornflowerBlue, RoyalBlue, MidnightBlue, Lavender, Navy, DarkBlue, "
        "MediumBlue, Blue, GhostWhite, SlateBlue, DarkSlateBlue, MediumBlue, MediumSlateBlue, MediumPurple, "
        "BlueVoilet, Indigo, DarkOrchid, DarkViolet, MediumOrchid, Thistle, Plum, Violet, Purple, DarkMagenta, "
        "Magenta, Fuchsia, Orchid, MeduimVioletRed, DeepPink, HotPink, LavenderBush, PaleVioletRed, Crimson, "
        "Pink, LightPink";
    const auto expected = SplitList(names);
    ASSERT_EQ(expected.size(), 141u);
    const auto web = WebColors();
    for (int i = 0; i < WEB_COLOR_COUNT; ++i)
        EXPECT_EQ(web[i].pszName, expected[i]) << "entry " << i;
}

// The search returns an index, or -1 for a colour that isn't in the list. The marker bit is left
// out of the comparison, so a colour with or without it finds the same entry.
TEST(ColorTables, WebColourLookupIgnoresTheWebBit) {
    const int teal = FindWebColor(RGB(0, 128, 128) | WEB_COLOR_BIT);
    // A failed search would give -1, which must not be used as an index in the next line.
    ASSERT_GE(teal, 0);
    EXPECT_STREQ(WebColors()[teal].pszName, "Teal");
    EXPECT_EQ(WebColors()[FindWebColor(RGB(200, 200, 200))].pszName, std::string("Gray"));
    EXPECT_EQ(FindWebColor(RGB(1, 2, 3)), -1);
    // Aqua and Cyan share a colour: the first entry wins.
    EXPECT_STREQ(WebColors()[FindWebColor(RGB(0, 255, 255))].pszName, "Aqua");
}

TEST(ColorTables, LineWidthZones) {
    // The zones are measured from the right edge, each 12 pixels wide: distances 12 to 23 give
    // width 3, 24 to 35 width 2, and 36 to 47 width 1. Elsewhere the result is 0, also beyond the
    // edge at distance -3. For distance 12 the tested x is 145 - 12 = 133.
    const int w = 145;
    const struct {
        int d, width;
    } cases[] = {{11, 0}, {12, 3}, {23, 3}, {24, 2}, {35, 2}, {36, 1}, {47, 1}, {48, 0}, {0, 0}, {-3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(LineWidthAt(w, w - c.d), c.width) << "distance " << c.d;
}

// Up and Down move by one index, Left and Right by a whole column of eight, and the result is held
// within 0 to 63. From (2, 7), index 23, Down leads to 24, which is (3, 0). From (0, 3) Left would
// give 3 - 8 = -5 and stops at 0; from (7, 5) Right would give 69 and stops at 63.
TEST(ColorTables, ArrowKeysRunThroughTheTableInOrder) {
    const struct {
        int from;
        ENavKey key;
        int to;
    } cases[] = {
        {PaletteIndex(2, 7), ENavKey::Down, PaletteIndex(3, 0)}, // runs on into the next column
        {PaletteIndex(3, 0), ENavKey::Up, PaletteIndex(2, 7)},
        {PaletteIndex(0, 3), ENavKey::Left, 0}, // clamped
        {PaletteIndex(2, 3), ENavKey::Left, PaletteIndex(1, 3)},
        {PaletteIndex(2, 3), ENavKey::Right, PaletteIndex(3, 3)},
        {PaletteIndex(7, 5), ENavKey::Right, 63},
        {63, ENavKey::Down, 63},
        {0, ENavKey::Up, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MovePaletteIndex(c.from, c.key), c.to) << c.from;

    // A list has one column, so Left and Right act like Up and Down. With nothing selected (-1)
    // either direction picks entry 0, and an empty list stays at -1.
    EXPECT_EQ(MoveListIndex(-1, ENavKey::Down, 141), 0);
    EXPECT_EQ(MoveListIndex(-1, ENavKey::Up, 141), 0);
    EXPECT_EQ(MoveListIndex(5, ENavKey::Left, 141), 4);
    EXPECT_EQ(MoveListIndex(5, ENavKey::Right, 141), 6);
    EXPECT_EQ(MoveListIndex(140, ENavKey::Down, 141), 140);
    EXPECT_EQ(MoveListIndex(0, ENavKey::Up, 141), 0);
    EXPECT_EQ(MoveListIndex(0, ENavKey::Up, 0), -1);

    // The second flag turns the vertical keys into horizontal ones; the first chooses Up or Left
    // over Down or Right.
    EXPECT_EQ(WheelKey(true, false), ENavKey::Up);
    EXPECT_EQ(WheelKey(false, false), ENavKey::Down);
    EXPECT_EQ(WheelKey(true, true), ENavKey::Left);
    EXPECT_EQ(WheelKey(false, true), ENavKey::Right);
}

} // namespace
