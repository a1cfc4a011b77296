// Column sets per view, the chooser's items, focus moves and the collapsed-category bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "grid/ColumnSets.h"
#include "grid/RowIdentity.h"

namespace {

class ColumnSetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
    }
    void TearDown() override { ResetGlobalState(); }
};

TEST_F(ColumnSetsTest, StoredMaskIsReadAndNeverShowsTheVariantColumn) {
    SetDefaultViewMasks();
    EXPECT_EQ(gTVS.g_ViewState[2].dwVisibleColumns, 0x21E03F4u);
    gTVS.g_ViewState[7].dwVisibleColumns = 0xFFFFFFFF;
    gTVS.nViewType = 1;
    ASSERT_EQ(SetRegIntValue(-10, "VCN1", nullptr, 0x3FF), 1);
    EXPECT_EQ(LoadViewMask(1), 0x3FDu);                           // bit 1 cleared after reading
    EXPECT_EQ(gTVS.g_ViewState[7].dwVisibleColumns, 0xFFFFFFFDu); // in all nine masks
    // A missing value keeps the mask.
    EXPECT_EQ(LoadViewMask(3), 0x1FFFCu);
    // The manager views read nothing.
    gTVS.nViewType = 7;
    ASSERT_EQ(SetRegIntValue(-10, "VCN2", nullptr, 0x10), 1);
    EXPECT_EQ(LoadViewMask(2), 0x21E03F4u);
    // Storing writes "VCN%d".
    gTVS.g_ViewState[4].dwVisibleColumns = 0x1234;
    EXPECT_EQ(StoreViewMask(4), 1);
    EXPECT_EQ(GetRegIntValue(-10, "VCN4", nullptr), 0x1234);
}

TEST_F(ColumnSetsTest, PlannedWidthsPerView) {
    // View 3 shows every column except 2, 9, 15 and 17 whatever the mask says.
    const auto w3 = PlanViewColumnWidths(3, 0, 27);
    for (int i = 0; i < 27; ++i) {
        if (i == 2 || i == 15 || i == 17) {
            EXPECT_EQ(w3[i], 0) << i;
        } else if (i == 9) {
            EXPECT_EQ(w3[i], COLW_LAYOUT);
        } else if (i == 0) {
            EXPECT_EQ(w3[i], kHiddenNameColumnWidth);
        } else {
            EXPECT_EQ(w3[i], COLW_AUTO) << i;
        }
    }
    // View 0: the default mask shows name, value, unit and bar; column 0 fits.
    const auto w0 = PlanViewColumnWidths(0, 0x164, 26);
    EXPECT_EQ(w0[0], COLW_AUTO);
    EXPECT_EQ(w0[3], COLW_AUTO);
    EXPECT_EQ(w0[4], 0);
    EXPECT_EQ(w0[6], COLW_AUTO);
    EXPECT_EQ(w0[9], COLW_LAYOUT);
    // Action columns get 200 when shown; view 4 hides the bar.
    const auto w2 = PlanViewColumnWidths(2, (1u << 14) | (1u << 31), 26);
    EXPECT_EQ(w2[15], kActionColumnWidth);
    EXPECT_EQ(w2[17], 0);
    EXPECT_EQ(w2[0], COLW_AUTO);
    EXPECT_EQ(PlanViewColumnWidths(4, 0x3FC, 26)[9], 0);
    // Manager views: all auto, view 6 leaves its last column, 7 and 8 give column 2 150.
    const auto w6 = PlanViewColumnWidths(6, 0, 5);
    EXPECT_EQ(w6[4], COLW_KEEP);
    EXPECT_EQ(PlanViewColumnWidths(7, 0, 5)[2], 150);
}

TEST_F(ColumnSetsTest, BarColumnWidth) {
    EXPECT_EQ(BarColumnWidth(0, 300, 60, 50, false), 300);
    EXPECT_EQ(BarColumnWidth(0, -40, 60, 50, false), 68); // a narrow window: week text + 8
    EXPECT_EQ(BarColumnWidth(0, -40, 10, 50, true), 84);  // heading + room for the arrow
    EXPECT_EQ(BarColumnWidth(1, -40, 10, 10, false), kMinBarWidth);
    EXPECT_EQ(BarColumnWidth(4, 300, 60, 50, false), 0);
}

TEST_F(ColumnSetsTest, ChooserItems) {
    std::vector<std::string> headings;
    for (int i = 0; i < 27; ++i)
        headings.push_back("H" + std::to_string(i));
    auto commands = [](const std::vector<SChooserItem>& items) {
        std::vector<int> out;
        for (const auto& i : items)
            out.push_back(i.nCommand);
        return out;
    };
    const auto items = ColumnChooserItems(2, 0x21E03F4, headings, false, false, "Hilfe");
    const auto cmds = commands(items);
    ASSERT_EQ(cmds[0], 20125);
    EXPECT_EQ(items[0].strText, "Hilfe");
    EXPECT_EQ(cmds[1], 0);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 2), 0); // never column 2 without SHIFT+CTRL
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 26), 0);
    EXPECT_EQ(cmds.back(), 21);
    const auto withKeys = commands(ColumnChooserItems(2, 0, headings, true, true, ""));
    EXPECT_EQ(std::count(withKeys.begin(), withKeys.end(), 2), 1);
    EXPECT_EQ(std::count(withKeys.begin(), withKeys.end(), 26), 1); // stored day
    // The bar column's item is greyed while the bar is shown; checks follow the mask.
    for (const auto& i : items) {
        if (i.nCommand == 9) {
            EXPECT_TRUE(i.bGrayed && i.bChecked);
        }
        if (i.nCommand == 3) {
            EXPECT_TRUE(i.bChecked);
        }
        if (i.nCommand == 4) {
            EXPECT_FALSE(i.bChecked);
        }
    }
    // View 4: columns 1 and 3..7, 6 and 7 greyed; view 3: everything greyed.
    const auto v4 = ColumnChooserItems(4, 0x3FC, headings, false, false, "");
    EXPECT_EQ(commands(v4), (std::vector<int>{20125, 0, 1, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(v4[6].bGrayed && v4[7].bGrayed && !v4[5].bGrayed);
    for (const auto& i : ColumnChooserItems(3, 0, headings, false, false, ""))
        if (i.nCommand > 0 && i.nCommand != 20125) {
            EXPECT_TRUE(i.bGrayed);
        }
}

TEST_F(ColumnSetsTest, FocusMovesOverVisibleColumns) {
    const std::uint32_t mask = 0x164; // columns 3, 6, 7 and 9
    EXPECT_EQ(FocusLeftTarget(mask, 6), 3);
    EXPECT_EQ(FocusLeftTarget(mask, 3), 0);
    EXPECT_EQ(FocusLeftTarget(0x3, 2), 0); // position 1 visible: ends at 0
    EXPECT_EQ(FocusRightTarget(mask, 0, 26), 3);
    EXPECT_EQ(FocusRightTarget(mask, 3, 26), 6);
    EXPECT_EQ(FocusRightTarget(mask, 9, 26), 21); // nothing visible up to 20
    EXPECT_EQ(FocusRightTarget(mask, 9, 12), 11); // beyond the last column: the last
    EXPECT_EQ(FocusRightTarget(0xFFFFFFFF, 21, 26), 21);
}

TEST_F(ColumnSetsTest, SumsAndExtent) {
    const std::vector<int> widths{100, 50, 0, 80, 60, 40, 70, 30, 20, 90, 10};
    EXPECT_EQ(SumColumnWidths(0, widths, true), 550);
    EXPECT_EQ(SumColumnWidths(0, widths, false), 460);
    EXPECT_EQ(SumColumnWidths(4, widths, true), 430); // the first 8 columns
    EXPECT_EQ(ListExtentOrientation(800, 1000), 1);
    EXPECT_EQ(ListExtentOrientation(1300, 2000), 2);
    EXPECT_EQ(ListExtentOrientation(900, 800), 2);
}

TEST_F(ColumnSetsTest, CollapsedCategoryBits) {
    int word = 0;
    std::uint32_t bit = 0;
    ASSERT_TRUE(CollapsedCategoryBit(6 + 2, word, bit)); // Powerline house code C
    EXPECT_EQ(word, 1);
    EXPECT_EQ(bit, 1u << 9);
    ASSERT_TRUE(CollapsedCategoryBit(37, word, bit));
    EXPECT_EQ(word, 2);
    EXPECT_EQ(bit, 1u << 6);
    EXPECT_FALSE(CollapsedCategoryBit(-1, word, bit));
    // Code 31 (RS485) has no bit 32 in the first word: it is bit 0 of the second, where the
    // tree builder reads it, and it does not land on another code's bit.
    ASSERT_TRUE(CollapsedCategoryBit(31, word, bit));
    EXPECT_EQ(word, 2);
    EXPECT_EQ(bit, 1u);
    for (int code = 0; code <= 62; ++code) {
        SViewState view{};
        ASSERT_TRUE(CollapsedCategoryBit(code, word, bit));
        (word == 1 ? view.dwCollapsed1 : view.dwCollapsed2) |= bit;
        for (int other = -1; other <= 62; ++other)
            ASSERT_EQ(IsCategoryInCollapsedMask(view, other), other == code) << code << " / " << other;
    }
}

} // namespace
