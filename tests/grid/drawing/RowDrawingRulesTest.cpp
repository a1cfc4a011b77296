// Geometry and colour rules of the row drawing, checked without a display.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/state/NodeInfo.h"
#include "grid/RowDrawingRules.h"
#include "grid/TabulorixTree.h"

namespace {

TEST(RowDrawingRules, MulDivRoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {50, 101, 100, 51},                 // 50.5 -> 51
        {50, 99, 100, 50},                  // 49.5 -> 50
        {33, 10, 100, 3},                   // 3.3 -> 3
        {-50, 101, 100, -51},               // -50.5 -> -51
        {100, 0x7FFFFFFF, 100, 0x7FFFFFFF}, // needs the 64-bit product
        {1, 1, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(RowDrawingRules, BarGeometrySplitsTheInnerRectangle) {
    const SBarGeometry g = BarGeometry(SRect{100, 10, 160, 30}, 50);
    EXPECT_EQ(g.rcInner, (SRect{102, 12, 158, 28}));
    EXPECT_EQ(g.rcBar, (SRect{102, 12, 130, 28})); // 50 % of 56
    EXPECT_EQ(g.rcRest, (SRect{130, 12, 158, 28}));
    EXPECT_EQ(BarGeometry(SRect{0, 0, 57, 10}, 50).rcBar.right, 2 + 27); // 26.5 rounds up
    EXPECT_EQ(BarGeometry(SRect{0, 0, 60, 10}, 100).rcBar.right, 58);
}

TEST(RowDrawingRules, BarPercentNeedsTwoCharactersAndClamps) {
    EXPECT_EQ(BarPercent("7"), -1);
    EXPECT_EQ(BarPercent(""), -1);
    EXPECT_EQ(BarPercent("42"), 42);
    EXPECT_EQ(BarPercent("250"), 100);
    EXPECT_EQ(BarPercent("-5"), 0);
    EXPECT_EQ(BarPercent("12,7 %"), 12);
}

TEST(RowDrawingRules, BarTextColourFollowsLuminance) {
    EXPECT_EQ(BarTextColor(0x000000), CLR_BAR_TEXT_LIGHT);
    EXPECT_EQ(BarTextColor(0xFFFFFF), CLR_BAR_TEXT_DARK);
    // Pure green 222: 0.587 * 222 = 130.3 -> 130 -> light; 223 -> 130.9 -> 131 -> dark.
    EXPECT_EQ(BarTextColor(222 << 8), CLR_BAR_TEXT_LIGHT);
    EXPECT_EQ(BarTextColor(223 << 8), CLR_BAR_TEXT_DARK);
}

TEST(RowDrawingRules, ScaleColorLightensFromNinetyAndClamps) {
    EXPECT_EQ(ScaleColor(0x000000, 1.2), 0x6C6C6Cu); // 90 * 1.2 = 108
    EXPECT_EQ(ScaleColor(0xFFFFFF, 1.2), 0xFFFFFFu);
    EXPECT_EQ(ScaleColor(0x0000FF, 0.8), 0x0000CCu); // 204
}

TEST(RowDrawingRules, SignRectGeometry) {
    // W = H = 16, row 20..38 at left 0: half 8, box 11 x 11, centre (L*16 - 8, 1 + 20 + 8).
    EXPECT_EQ(GetSignRect(1, SRect{0, 20, 500, 38}, 16, 16), (SRect{3, 24, 14, 35}));
    EXPECT_EQ(GetSignRect(2, SRect{0, 20, 500, 38}, 16, 16), (SRect{19, 24, 30, 35}));
    // Odd sizes halve by shifting: W = 15: half 7, box 10 wide, centre 8 (level 1).
    EXPECT_EQ(GetSignRect(1, SRect{-4, 0, 100, 17}, 15, 13), (SRect{-1, 5, 9, 14}));
}

TEST(RowDrawingRules, IconPlaceCutsAtTheFirstColumn) {
    const SRect row{0, 0, 400, 20};
    EXPECT_EQ(IconPlace(1, row, 16, 16, 100).width, 16);
    EXPECT_EQ(IconPlace(1, row, 16, 16, 100).y, 2);
    EXPECT_EQ(IconPlace(1, row, 16, 16, 100).x, 16);
    EXPECT_EQ(IconPlace(1, row, 16, 16, 26).width, 10); // 32 - 26 = 6 cut
    EXPECT_LT(IconPlace(3, row, 16, 16, 20).width, 0);
    EXPECT_EQ(LabelLeft(1, row, 16, 100), 34);
    EXPECT_EQ(LabelLeft(1, row, 16, 30), 30);
}

// A small tree: root R (expanded) with children A (expanded, child A1) and B (last).
class TreeLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = "Kalendro"; // a category: ExpandAll leaves the offline group alone
        root = tree.InsertRootItem(std::move(info));
        a = tree.InsertItem(root);
        a1 = tree.InsertItem(a);
        b = tree.InsertItem(root);
        int row = 0;
        tree.ExpandAll(root, row);
        ASSERT_EQ(tree.GetRowCount(), 4); // R, A, A1, B
    }
    void TearDown() override { ResetGlobalState(); }
    static SRect Row(int row) { return SRect{0, row * 20, 600, row * 20 + 20}; }
    CTabulorixTree tree;
    CTreeItem *root, *a, *a1, *b;
};

TEST_F(TreeLinesTest, BranchCornerAndContinuation) {
    // Row 1 (A, level 2, not last): a branch at x = 2*16 - 8 = 24, y = 8 + 2 + 20 = 30.
    const STreeLines la = ComputeTreeLines(a, 1, Row(1), 16, 16, 200, false);
    ASSERT_GE(la.lines.size(), 4u);
    EXPECT_EQ(la.lines[0], (SLine{23, 30, 32, 30}));
    EXPECT_EQ(la.lines[1], (SLine{24, 20, 24, 40}));
    EXPECT_EQ(la.lines[2], (SLine{23, 29, 26, 29}));
    EXPECT_EQ(la.lines[3], (SLine{23, 31, 26, 31}));
    // A has a child and is expanded: sign with minus and the start of the children's line.
    EXPECT_TRUE(la.bSign);
    EXPECT_TRUE(la.bExpanded);
    EXPECT_FALSE(la.bPlus);

    // Row 2 (A1, level 3, last child of A): a corner at x = 40, and a continuation at x = 24
    // for the root, whose later child B lies below.
    const STreeLines l1 = ComputeTreeLines(a1, 2, Row(2), 16, 16, 200, false);
    ASSERT_EQ(l1.lines.size(), 3u);
    EXPECT_EQ(l1.lines[0], (SLine{40, 40, 40, 50}));
    EXPECT_EQ(l1.lines[1], (SLine{40, 50, 48, 50}));
    EXPECT_EQ(l1.lines[2], (SLine{24, 40, 24, 60}));
    EXPECT_FALSE(l1.bSign);

    // Row 3 (B, last child of the root): a corner only.
    const STreeLines lb = ComputeTreeLines(b, 3, Row(3), 16, 16, 200, false);
    ASSERT_EQ(lb.lines.size(), 2u);
    EXPECT_EQ(lb.lines[0], (SLine{24, 60, 24, 70}));
    // The corner's arm stops at the first column's width.
    EXPECT_EQ(ComputeTreeLines(b, 3, Row(3), 16, 16, 28, false).lines[1], (SLine{24, 70, 28, 70}));
}

TEST_F(TreeLinesTest, SignsOfCollapsedAndChildlessNodes) {
    tree.Collapse(root);
    const STreeLines lr = ComputeTreeLines(root, 0, Row(0), 16, 16, 200, true);
    EXPECT_TRUE(lr.bSign);
    EXPECT_TRUE(lr.bPlus); // a collapsed root always shows its plus
    EXPECT_TRUE(lr.lines.size() == 2u);

    // A collapsed child with capability bit 1 keeps an empty box.
    a->m_bCollapsed = 1;
    a->m_pInfo->m_nCaps = 0x2;
    const STreeLines la = ComputeTreeLines(a, 1, Row(1), 16, 16, 200, false);
    EXPECT_TRUE(la.bSign);
    EXPECT_FALSE(la.bPlus);
    a->m_pInfo->m_nCaps = 0;
    EXPECT_TRUE(ComputeTreeLines(a, 1, Row(1), 16, 16, 200, false).bPlus);

    // No children and the child flag -1: no sign; another child flag shows one.
    EXPECT_FALSE(ComputeTreeLines(b, 3, Row(3), 16, 16, 200, false).bSign);
    b->m_nChildFlag = 1;
    b->m_bCollapsed = 1;
    EXPECT_TRUE(ComputeTreeLines(b, 3, Row(3), 16, 16, 200, false).bSign);
}

// Every character 6 pixels wide.
int Fixed6(std::string_view s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return 6 * n;
}

TEST(RowDrawingRules, FitTextToWidth) {
    const std::string forty(40, 'x');
    const std::string cut = FitTextToWidth(forty, 60, 4, false, Fixed6);
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_LT(Fixed6(cut) + 4, 59);
    EXPECT_EQ(cut, "xxxxxx..."); // 6 x + ... = 54 + 4 = 58 < 59; 7 x would be 64
    EXPECT_EQ(FitTextToWidth(forty, 60, 4, true, Fixed6), forty);
    EXPECT_EQ(FitTextToWidth("abc", 60, 4, false, Fixed6), "abc");
    EXPECT_EQ(FitTextToWidth("", 5, 4, false, Fixed6), "");
    EXPECT_EQ(FitTextToWidth("abcdef", 10, 4, false, Fixed6), "...");
    // Multi-byte characters are never split.
    EXPECT_EQ(FitTextToWidth("äöüäöüäöü", 40, 0, false, Fixed6), "äöü...");
}

COLORREF FakeSys(int index) {
    return 0x10000 + static_cast<COLORREF>(index);
}

TEST(RowDrawingRules, CellTextColours) {
    struct Case {
        SCellColorQuery q;
        COLORREF expected;
    } cases[] = {
        {{5, CAT_TARVELIN, true, 0, 3, false, 0}, CLR_BLACK},
        {{0, CAT_COMPORTS, true, 1u << 4, 3, false, 0}, FakeSys(18)}, // port grids test bit k
        {{0, CAT_COMPORTS, true, 1u << 3, 3, false, 0}, FakeSys(17)},
        {{0, CAT_OFFLINE, true, 0, 5, false, 0}, CLR_LIGHT_BLUE},
        {{0, CAT_OFFLINE, true, 0, 5, true, 0}, CLR_YELLOW},
        {{0, CAT_OFFLINE, true, 0, 2, true, 0}, FakeSys(19)},
        {{0, CAT_POWERLINE, false, 0, 2, false, 0}, FakeSys(17)},
        {{0, CAT_S0, false, 0, 2, false, 0}, CLR_RED},
        {{0, CAT_TARVELIN, true, 0, 13, false, CF_LOWER_ALARM}, CLR_RED},
        {{0, CAT_TARVELIN, true, 0, 15, false, CF_UPPER_ALARM}, CLR_RED},
        {{0, CAT_TARVELIN, true, 0, 15, false, CF_LOWER_ALARM}, FakeSys(17)},
        {{0, CAT_TARVELIN, true, 0, 3, false, 0}, CLR_GREY},
        {{0, CAT_TARVELIN, true, 1u << 3, 3, false, 0}, FakeSys(18)},
        {{0, CAT_TARVELIN, true, 1u << 5, 5, false, 0}, CLR_DARK_BLUE},
        {{0, CAT_TARVELIN, true, 0, 6, false, 0}, CLR_LIGHT_BLUE},
        {{0, CAT_TARVELIN, true, 0, 3, true, 0}, FakeSys(14)},
        {{0, CAT_TARVELIN, true, 0, 10, true, 0}, CLR_YELLOW},
        {{0, CAT_TARVELIN, true, 1u << 10, 10, true, 0}, FakeSys(14)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CellTextColor(c.q, FakeSys), c.expected)
            << "view " << c.q.nViewType << " category " << c.q.nCategory << " sub-item " << c.q.nSubItem;
}

TEST(RowDrawingRules, GroupCellStyles) {
    SGroupCellQuery q;
    q.bCentred = true;
    q.nCategory = CAT_KALENDRO;
    q.nHoliday = -1;
    EXPECT_EQ(GroupCellStyle(q, FakeSys).colour, CLR_RED);
    q.nHoliday = 0;
    EXPECT_EQ(GroupCellStyle(q, FakeSys).colour, CLR_PURPLE);
    q.nCategory = CAT_POSITION;
    q.nCellWidth = 40;
    const SGroupCellStyle gps = GroupCellStyle(q, FakeSys);
    EXPECT_TRUE(gps.bLeftAligned && gps.bReachBeyond);
    EXPECT_EQ(gps.colour, FakeSys(17)); // no receiver
    q.nGpsDevices = 1;
    q.nGpsClockDiff = 5;
    EXPECT_EQ(GroupCellStyle(q, FakeSys).colour, CLR_RED);
    q.nGpsClockDiff = -4;
    EXPECT_EQ(GroupCellStyle(q, FakeSys).colour, FakeSys(18));
    q.nCategory = CAT_TARVELIN;
    q.bSelected = true;
    EXPECT_EQ(GroupCellStyle(q, FakeSys).colour, CLR_PALE_CYAN);
}

TEST(RowDrawingRules, ItemImagesOfGroupsAndKinds) {
    const auto kind = [](int t, int v) { return t >= 0x2000F8 ? v - t + 7 : t * 1000 + v; };
    SItemImageQuery q;
    q.bGroup = true;
    q.nCategory = CAT_TARVELIN;
    q.nAdapterNodes = 0;
    EXPECT_EQ(ItemImageIndex(q, kind), 6); // live view, adapter without nodes
    q.nAdapterNodes = 3;
    EXPECT_EQ(ItemImageIndex(q, kind), 5);
    q.nCategory = CAT_PHONE;
    EXPECT_EQ(ItemImageIndex(q, kind), 31);
    q.bGsmModem = true;
    EXPECT_EQ(ItemImageIndex(q, kind), 51);
    q.nCategory = CAT_POWERLINE + 11; // a house code's group: no image of its own
    EXPECT_EQ(ItemImageIndex(q, kind), -1);
    q = {};
    q.nType = KIND_SWITCH_2;
    q.nVariant = 2;
    EXPECT_EQ(ItemImageIndex(q, kind), 45);
    q.nVariant = 1;
    EXPECT_EQ(ItemImageIndex(q, kind), 18001);
    q.nType = KIND_METER_REGISTER_B + 1;
    EXPECT_EQ(ItemImageIndex(q, kind), 8); // the extended code asks with (0x3000F8, code)
}

} // namespace
