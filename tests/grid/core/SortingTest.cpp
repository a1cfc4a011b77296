#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TreeTestUtil.h"
#include "core/codes/Options.h"
#include "core/foundation/StringTable.h"
#include "grid/Sorting.h"
#include "grid/TabulorixTree.h"

namespace {

class SortingTest : public CGridCoreTest {
protected:
    void SetUp() override {
        CGridCoreTest::SetUp();
        SetOption(OPT_SORT_ASCENDING); // ascending, as a new grid sets it (the reset above cleared it)
        phone = tree.InsertRootItem(Row("Phone"));
        edl = tree.InsertRootItem(Row("EDL-1"));
        //                       sub-item: 0 ID, 1 variant, 2 name, 3 group, 4 location, 5 value, 6, 7, 8 bar
        tree.InsertItem(phone, Row("1", {"0A", "2", "b", "x", "L", "10", "", "", "-1"}), true);
        tree.InsertItem(phone, Row("2", {"10", "1", "a", "y", "L", "9.5", "", "", "-5"}), true);
        tree.InsertItem(phone, Row("10", {"FF", "0", "c", "x", "L", "nan", "", "", "2"}), true);
        tree.InsertItem(edl, Row("1", {"", "", "z"}), true);
    }
    // Item texts of phone's children in their current order.
    std::string Order() const {
        std::string s;
        for (const auto& c : phone->m_Children)
            s += (s.empty() ? "" : ",") + c->GetInfo()->m_strText;
        return s;
    }
    CTabulorixTree tree;
    CTreeItem *phone, *edl;
};

} // namespace

TEST_F(SortingTest, OrderPerColumnViewAndDirection) {
    struct {
        int view;
        int column;
        bool ascending;
        const char* order;
    } cases[] = {
        {0, 0, true, "1,10,2"},                          // item texts compare as text
        {0, 3, true, "2,1,10"},                          // name, group, location
        {0, 4, true, "1,10,2"},                          // group, name, location
        {0, 5, true, "1,10,2"},                          // location, group, name
        {0, 6, true, "10,2,1"},                          // numbers: NaN lowest, 9.5 before 10
        {0, 6, false, "1,2,10"},                         // descending
        {0, 9, true, "2,1,10"},                          // category, then the number: -5, -1, 2
        {0, 9, false, "10,1,2"}, {0, 1, true, "1,2,10"}, // ID as hexadecimal: 0A, 10, FF
        {0, 2, true, "10,2,1"},                          // variant
        {0, 15, true, "1,2,10"},                         // action texts read as 0: all equal, order kept
        {6, 5, true, "10,2,1"},                          // port view: location, variant
        {6, 5, false, "2,10,1"},                         // descending uses the ordinary keys
        {7, 5, true, "1,10,2"},                          // the register view has no key of its own for column 5
    };
    for (const auto& c : cases) {
        // Start from the same order every time.
        std::sort(phone->m_Children.begin(), phone->m_Children.end(), [](const auto& a, const auto& b) {
            return std::stoi(a->GetInfo()->m_strText) < std::stoi(b->GetInfo()->m_strText);
        });
        gTVS.nViewType = c.view;
        if (c.ascending)
            SetOption(OPT_SORT_ASCENDING);
        else
            ClearOption(OPT_SORT_ASCENDING);
        tree.m_nSortedCol = c.column;
        tree.SortChildren(phone, false);
        EXPECT_EQ(Order(), c.order) << "view " << c.view << " column " << c.column << (c.ascending ? " up" : " down");
        EXPECT_TRUE(ListMirrorsTree(tree));
    }
}

TEST_F(SortingTest, KeyTextsPutTheCategoryFirst) {
    // A root of category 22 ("23...") comes before one of category 3 ("4...").
    SSortKey a = MakeSortKey(edl->GetInfo(), 22, 3, 0, true);
    SSortKey b = MakeSortKey(phone->GetInfo(), 3, 3, 0, true);
    EXPECT_LT(CompareSortKeys(a, b), 0);
    // Prefix and number: categories compare as text first, then numbers as numbers.
    CItemInfo minus, plus;
    minus.SetSubItem(8, "-10");
    plus.SetSubItem(8, "-2");
    EXPECT_LT(CompareSortKeys(MakeSortKey(&minus, 3, 9, 0, true), MakeSortKey(&plus, 3, 9, 0, true)), 0);
}

TEST_F(SortingTest, SortExRebuildsTheList) {
    tree.m_nSortedCol = 3;
    tree.Collapse(edl);
    tree.SortEx(true);
    EXPECT_EQ(tree.GetRoot(0), edl);
    EXPECT_EQ(Order(), "2,1,10");
    EXPECT_TRUE(ListMirrorsTree(tree));
    EXPECT_FALSE(edl->m_bCollapsed) << "every root is expanded again";
    EXPECT_EQ(tree.GetSelectedItem(), 0);

    CTreeItem* deep = tree.InsertItem(phone->m_Children[0].get(), Row("2.1"), false);
    tree.SortEx(false, true);
    EXPECT_GE(deep->m_nRow, 0) << "expandAll shows every level";
    EXPECT_TRUE(ListMirrorsTree(tree));
}

TEST(ColumnHeadings, TextsAndAlignment) {
    EXPECT_EQ(Str(ColumnHeadingId(0)), "Kategorie");
    EXPECT_EQ(Str(ColumnHeadingId(2)), "Schlüssel");
    EXPECT_EQ(Str(ColumnHeadingId(26)), "StdAbw");
    EXPECT_EQ(ColumnAlignment(6, 0), LVCFMT_RIGHT);
    EXPECT_EQ(ColumnAlignment(9, 0), LVCFMT_CENTER);
    EXPECT_EQ(ColumnAlignment(15, 0), LVCFMT_LEFT);
    EXPECT_EQ(ColumnAlignment(15, 5), LVCFMT_RIGHT);
}
