/*
 * Exercises the tree together with the flat list of shown rows that it maintains. Inserts,
 * deletes, expanding and collapsing change both, and ListMirrorsTree compares them after most
 * steps. In the fixture tests a listener checks each announced change against the row count, and
 * its errors are reported in TearDown. The later tests cover cell text limits, nested redraw
 * locks, copying and detaching subtrees, and the global sort option.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TreeTestUtil.h"
#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/log/DebugOut.h"
#include "grid/TabulorixTree.h"

namespace {

// Checks the begin/end protocol against the model: at "begin" the list still has its old size,
// at "end" the new one; nothing else arrives in between.
class CProtocolListener : public ITreeGridListener {
public:
    explicit CProtocolListener(const CTabulorixTree& tree) : m_tree(tree) {}
    // The signed third argument is the change in row count that End will expect.
    void OnBeginInsertRows(int first, int count) override { Begin(first, count, +count); }
    void OnEndInsertRows() override { End(); }
    void OnBeginRemoveRows(int first, int count) override { Begin(first, count, -count); }
    void OnEndRemoveRows() override { End(); }
    // A reset may leave any number of rows, so it skips the range and count checks, but it still
    // counts as an open change.
    void OnBeginResetRows() override { Begin(0, 0, 0, true); }
    void OnEndResetRows() override { End(); }
    void OnCellChanged(int row, int column, bool) override {
        Outside();
        cells.emplace_back(row, column);
    }
    void OnRowChanged(int) override { Outside(); }
    void OnSelectionChanged(int row) override {
        Outside();
        selections.push_back(row);
    }
    // Not checked with Outside(), so a lock may be reported while a change is open.
    void OnRedrawLocked(bool locked) override { redraw.push_back(locked); }

    // Errors are collected instead of asserted, so a test runs on and TearDown reports the first
    // one.
    std::vector<std::string> errors;
    std::vector<std::pair<int, int>> cells;
    std::vector<int> selections;
    std::vector<bool> redraw;

private:
    // Runs Outside() before opening, so a begin inside another change is an error too. The
    // expected size is computed while the list still has its old one: inserting 2 rows into 6
    // expects 8.
    void Begin(int first, int count, int delta, bool reset = false) {
        Outside();
        m_bOpen = true;
        m_bReset = reset;
        m_nExpected = m_tree.GetRowCount() + delta;
        // An insert may start right after the last row, but a removal must lie within the list:
        // with 6 rows, removing 5+1 is valid and 5+2 is not.
        if (!reset && (first < 0 || count <= 0 || first > m_tree.GetRowCount() ||
                       (delta < 0 && first + count > m_tree.GetRowCount())))
            errors.push_back("bad range " + std::to_string(first) + "+" + std::to_string(count));
    }
    // Closes the change even after an error, so one mistake does not mark all later notifications
    // as wrong.
    void End() {
        if (!m_bOpen)
            errors.push_back("end without begin");
        if (!m_bReset && m_tree.GetRowCount() != m_nExpected)
            errors.push_back("row count after change");
        m_bOpen = false;
    }
    void Outside() {
        if (m_bOpen)
            errors.push_back("notification inside a change");
    }
    const CTabulorixTree& m_tree;
    bool m_bOpen = false;
    bool m_bReset = false;
    int m_nExpected = 0;
};

class TreeFixture : public CGridCoreTest {
protected:
    // The listener is attached before the first insert, so building the tree is checked against
    // the protocol as well.
    void SetUp() override {
        CGridCoreTest::SetUp();
        tree.SetListener(&listener);
        adapter = tree.InsertRootItem(Row("Tarvelin 1"));
        device = tree.InsertItem(adapter, Row("1", {"4433221100FF28"}), true);
        channel1 = tree.InsertItem(device, Row("1.1"), false);
        channel2 = tree.InsertItem(device, Row("1.2"), false);
        second = tree.InsertItem(adapter, Row("2"), true);
        calendar = tree.InsertRootItem(Row("Kalendro"));
        timer = tree.InsertItem(calendar, Row("1"), false);
        houseA = tree.InsertRootItem(Row("Powerline A"));
        tree.InsertItem(houseA, Row("1"), false);
        houseC = tree.InsertRootItem(Row("Powerline C"));
        tree.InsertItem(houseC, Row("1"), false);
    }
    void TearDown() override {
        // Members are destroyed in reverse order, so the listener goes before the tree; detaching
        // it keeps the tree from calling a dead object.
        tree.SetListener(nullptr);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // vector.
        EXPECT_TRUE(listener.errors.empty()) << listener.errors.front();
        CGridCoreTest::TearDown();
    }

    CTabulorixTree tree;
    // Declared after the tree because it is constructed with a reference to it.
    CProtocolListener listener{tree};
    CTreeItem *adapter, *device, *channel1, *channel2, *second, *calendar, *timer, *houseA, *houseC;
};

} // namespace

TEST_F(TreeFixture, BuildingShowsOnlyTheExpandedPart) {
    // Tarvelin 1, 1, 2 (1 collapsed: its channels were inserted without showing), Kalendro,
    // Powerline A, Powerline C (collapsed: children inserted without showing).
    EXPECT_EQ(tree.GetRowCount(), 6);
    EXPECT_TRUE(ListMirrorsTree(tree));
    // Levels start at 1 for a root, and a node without a list row has m_nRow -1.
    EXPECT_EQ(device->m_nLevel, 2);
    EXPECT_EQ(channel1->m_nLevel, 3);
    EXPECT_TRUE(device->m_bCollapsed);
    EXPECT_EQ(channel1->m_nRow, -1);
    // Column 0 holds the item text, so sub-item 0 appears in column 1.
    EXPECT_EQ(tree.GetRowText(1, 1), "4433221100FF28");
}

// The walk has no null end: GetNext returns the node it was given when nothing follows. A loop
// must compare the result with its current node or it never stops.
TEST_F(TreeFixture, GetNextWalksPreOrderAndEndsOnTheLastNode) {
    std::vector<CTreeItem*> all;
    for (CTreeItem* n = adapter;;) {
        all.push_back(n);
        CTreeItem* next = tree.GetNext(adapter, n, true, false);
        if (next == n)
            break;
        n = next;
    }
    EXPECT_EQ(all, (std::vector<CTreeItem*>{adapter, device, channel1, channel2, second}));
    EXPECT_EQ(tree.GetNext(adapter, second, true, false), second) << "last node returns itself";
    EXPECT_EQ(tree.GetNext(second, second, true, false), second) << "start without children";
    EXPECT_EQ(tree.GetNext(adapter, device, true, true), second) << "onlyShown skips a collapsed node's children";
    EXPECT_EQ(tree.GetNext(adapter, channel1, true, true), channel1) << "a hidden node is not on the shown walk";
    int found = 0;
    EXPECT_EQ(tree.GetNext(adapter, timer, true, false, &found), timer);
    EXPECT_EQ(found, 0) << "a node outside the subtree is never passed";
}

TEST_F(TreeFixture, ListIndexesCountFromTheTree) {
    EXPECT_EQ(tree.GetListIndexOf(adapter, true), 0);
    // With only shown rows the first root counts 1 + 2 = 3; with the two hidden channels it counts
    // 5.
    EXPECT_EQ(tree.GetListIndexOf(calendar, true), 3) << "1 + the shown descendants of the first root";
    EXPECT_EQ(tree.GetListIndexOf(calendar, false), 5) << "all descendants counted";
    EXPECT_EQ(tree.GetListIndexOf(channel2, true), -1) << "below a collapsed node";
    EXPECT_EQ(tree.GetListIndexOf(channel2, false), 3);
}

// Expand returns the row of the last row it added: the device in row 1 with two channels gives 3.
// When nothing is added it returns the row passed in, so a caller can continue from the result
// either way.
TEST_F(TreeFixture, ExpandAndCollapseKeepTheListInStep) {
    const int row = device->m_nRow;
    EXPECT_EQ(tree.Expand(device, row), row + 2) << "row of the last child shown";
    EXPECT_TRUE(ListMirrorsTree(tree));
    EXPECT_EQ(tree.Expand(device, row), row) << "an expanded node changes nothing";
    EXPECT_EQ(tree.GetRowCount(), 8);

    // Of 8 rows the four below the first root go, leaving the four roots. The device loses its
    // expanded state, so reopening the root brings back 2 rows and not 4.
    tree.Collapse(adapter);
    EXPECT_TRUE(ListMirrorsTree(tree));
    EXPECT_EQ(tree.GetRowCount(), 4);
    EXPECT_TRUE(device->m_bCollapsed) << "expanded descendants become collapsed";

    tree.Expand(adapter, adapter->m_nRow);
    EXPECT_EQ(tree.GetRowCount(), 6) << "one level only";
    EXPECT_TRUE(ListMirrorsTree(tree));

    int last = 0;
    tree.ExpandAll(adapter, last);
    EXPECT_TRUE(ListMirrorsTree(tree));
    EXPECT_EQ(tree.GetRowCount(), 8);
}

TEST_F(TreeFixture, ExpandingAHiddenPathShowsItWhenTheRootOpens) {
    tree.Collapse(adapter);
    // The root stays closed, so only the state of the device changes and no row appears until the
    // root itself is expanded.
    tree.ExpandToItem(adapter, channel2); // expands "1" below the collapsed root
    EXPECT_FALSE(device->m_bCollapsed);
    EXPECT_TRUE(ListMirrorsTree(tree));
    tree.Expand(adapter, adapter->m_nRow);
    EXPECT_TRUE(ListMirrorsTree(tree));
    EXPECT_GE(channel2->m_nRow, 0);
}

// CAT_POWERLINE plus an index addresses one house code, but CAT_POWERLINE itself means all of them
// and not just code A. House C is collapsed in between so that the second expansion has to open
// both.
TEST_F(TreeFixture, ExpandCategoryMatchesPowerlineHouseCodes) {
    tree.ExpandCategory(CAT_POWERLINE + 2); // house code C
    EXPECT_FALSE(houseC->m_bCollapsed);
    EXPECT_TRUE(houseA->m_bCollapsed);
    tree.CollapseCategory(CAT_POWERLINE + 2);
    tree.ExpandCategory(CAT_POWERLINE);
    EXPECT_FALSE(houseA->m_bCollapsed);
    EXPECT_FALSE(houseC->m_bCollapsed);
    EXPECT_TRUE(ListMirrorsTree(tree));
    EXPECT_EQ(tree.IsCategoryCollapsed(CAT_KALENDRO), 1);
    tree.ExpandCategory(CAT_KALENDRO);
    EXPECT_EQ(tree.IsCategoryCollapsed(CAT_KALENDRO), 0);
}

// The second argument of DeleteItem chooses the row to select afterwards; it need not be the row
// of the deleted node.
TEST_F(TreeFixture, DeleteSelectsByTheRowGiven) {
    tree.ExpandCategory(CAT_POWERLINE);
    tree.SetSelectedRow(2);
    tree.DeleteItem(second, 0);
    EXPECT_EQ(tree.GetSelectedItem(), -1) << "row 0 selects nothing; the selected row itself went";
    EXPECT_TRUE(ListMirrorsTree(tree));

    const int lastRow = tree.GetRowCount() - 1;
    // The last row is a child of Powerline C, visible because the category was expanded above. Its
    // row number is past the end once it is gone, so the selection moves up by one.
    CTreeItem* lastNode = tree.GetTreeItem(lastRow);
    tree.DeleteItem(lastNode, lastRow);
    EXPECT_EQ(tree.GetSelectedItem(), lastRow - 1) << "the row no longer exists: the one above";

    tree.DeleteItem(adapter, 1); // a root with its subtree
    EXPECT_EQ(tree.GetRootCount(), 3);
    EXPECT_EQ(tree.GetSelectedItem(), 1);
    EXPECT_TRUE(ListMirrorsTree(tree));

    tree.DeleteAll();
    EXPECT_EQ(tree.GetRowCount(), 0);
    EXPECT_EQ(tree.GetRootCount(), 0);
}

// The selection belongs to the node and not to the row number. Kalendro starts in row 3, moves to
// 5 when two channels appear above it, and to 1 when the first root closes.
TEST_F(TreeFixture, SelectionFollowsRowsThatMove) {
    tree.SetSelectedRow(calendar->m_nRow);
    tree.Expand(device, device->m_nRow);
    EXPECT_EQ(tree.GetSelectedItem(), calendar->m_nRow);
    tree.Collapse(adapter);
    EXPECT_EQ(tree.GetSelectedItem(), calendar->m_nRow);
}

TEST_F(TreeFixture, InsertWithoutUpdateUnderAnExpandedParentHidesItsRows) {
    tree.Expand(device, device->m_nRow);
    // Inserting with false under an open parent collapses it, since otherwise the new child would
    // be missing among its shown siblings.
    tree.InsertItem(device, Row("1.3"), false);
    EXPECT_TRUE(device->m_bCollapsed);
    EXPECT_TRUE(ListMirrorsTree(tree));
    tree.InsertItem(calendar, Row("2"), true); // Kalendro is collapsed: no row yet
    EXPECT_TRUE(ListMirrorsTree(tree));
}

TEST_F(TreeFixture, CellTextLimits) {
    std::string traces;
    // The sink captures a local string by reference, so it has to be removed before the test
    // returns.
    SetDebugSink([&](const std::string& t) { traces += t; });
    CItemInfo* info = device->GetInfo();

    EXPECT_FALSE(tree.UpdateCellText(device, 26, true));
    EXPECT_NE(traces.find("Invalid Column"), std::string::npos);
    SetDebugSink(nullptr);

    // Sub-item 5 takes at most 16 characters when the third argument is true; one more is refused
    // as a whole and not cut.
    info->SetSubItem(5, "1234567890123456");
    EXPECT_TRUE(tree.UpdateCellText(device, 5, true));
    EXPECT_EQ(tree.GetRowText(device->m_nRow, 6), "1234567890123456");
    info->SetSubItem(5, "12345678901234567");
    EXPECT_FALSE(tree.UpdateCellText(device, 5, true));
    EXPECT_EQ(tree.GetRowText(device->m_nRow, 6), "1234567890123456") << "the cell keeps its last value";

    // With false as the third argument a long text is shortened to 259 characters and the call
    // still succeeds.
    info->SetSubItem(2, std::string(300, 'x'));
    EXPECT_TRUE(tree.UpdateCellText(device, 2, false));
    EXPECT_EQ(tree.GetRowText(device->m_nRow, 3).size(), 259u);
    // Each umlaut takes two bytes in UTF-8, so the limit counts characters: the result has 259
    // characters in 260 bytes.
    info->SetSubItem(2, std::string(258, 'x') + "\xC3\xA4\xC3\xA4"); // 260 characters, umlauts last
    tree.UpdateCellText(device, 2, false);
    EXPECT_EQ(tree.GetRowText(device->m_nRow, 3), std::string(258, 'x') + "\xC3\xA4") << "never cut inside a character";

    info->m_strText = "7";
    // Column -1 stands for the item text, which is shown in list column 0.
    EXPECT_TRUE(tree.UpdateCellText(device, -1, false));
    EXPECT_EQ(tree.GetRowText(device->m_nRow, 0), "7");
    EXPECT_FALSE(tree.UpdateCellText(channel1, 2, false)) << "a node without a row";
}

TEST_F(TreeFixture, RedrawLockNests) {
    // Drops the reports made while the fixture was built.
    listener.redraw.clear();
    tree.LockRedraw(false);
    tree.LockRedraw(false);
    tree.Collapse(adapter); // locks and unlocks inside
    tree.LockRedraw(true);
    EXPECT_EQ(tree.GetRedrawLock(), 1);
    tree.LockRedraw(true);
    tree.LockRedraw(true); // one unlock too many stays at 0
    EXPECT_EQ(tree.GetRedrawLock(), 0);
    // LockRedraw(false) locks and the listener receives true, so the meaning is reversed between
    // them. The pair inside Collapse and the other nested steps are not reported.
    EXPECT_EQ(listener.redraw, (std::vector<bool>{true, false, false}));
}

namespace {

// Supplies the record copy that CopySubtree needs for each node; the caller owns the returned
// record.
class CCopyingTree : public CTabulorixTree {
public:
    std::unique_ptr<CItemInfo> CopyItemInfo(const CItemInfo& info) override {
        auto copy = std::make_unique<CItemInfo>();
        copy->CopyObjects(info);
        return copy;
    }
};

} // namespace

TEST(CTabulorixTreeCopy, CopySubtreeCopiesRecordsBelowTheTarget) {
    ResetGlobalState();
    CCopyingTree tree;
    CTreeItem* root = tree.InsertRootItem(Row("Tarvelin 1"));
    CTreeItem* source = tree.InsertItem(root, Row("3", {"0000000001A512"}), true);
    tree.InsertItem(source, Row("3.1", {"0000000001A512", "", "Switch"}), false);
    CTreeItem* timer = tree.InsertItem(root, Row("4", {"00000000000000A0"}), true);

    // This insert copies the record of the source alone; CopySubtree then adds what lies below it.
    CTreeItem* copy = tree.InsertItem(timer, tree.CopyItemInfo(*source->GetInfo()), true);
    tree.CopySubtree(copy, source);
    ASSERT_EQ(copy->GetChildCount(), 1);
    EXPECT_EQ(copy->m_Children[0]->GetInfo()->GetSubItem(2), "Switch");
    // Root 1, timer 2, copy 3, so the copied child is on level 4 although its source was on level
    // 3.
    EXPECT_EQ(copy->m_Children[0]->m_nLevel, 4);
    EXPECT_EQ(source->GetChildCount(), 1) << "the source stays";
    EXPECT_TRUE(ListMirrorsTree(tree));

    // With a third argument the removed node is handed over instead of destroyed. The copy is a
    // grandchild of the root given, so the search goes deeper than direct children; the start node
    // itself is not removed.
    std::unique_ptr<CTreeItem> detached;
    EXPECT_EQ(tree.RemoveChildItem(root, copy, &detached), 1);
    EXPECT_EQ(detached.get(), copy);
    EXPECT_EQ(timer->GetChildCount(), 0);
    EXPECT_TRUE(ListMirrorsTree(tree));
    EXPECT_EQ(tree.RemoveChildItem(root, root), 0);
}

// The option is global and outlives each tree, so both directions are tried: a constructor that
// forced one of them would still pass the check for that one.
TEST(TabulorixTree, CreatingATreeLeavesTheSortDirectionAlone) {
    // A tree made for an export or a dialog must not turn the user's descending order back.
    ResetGlobalState();
    ClearOption(OPT_SORT_ASCENDING);
    { CTabulorixTree other; }
    EXPECT_FALSE(IsOptionSet(OPT_SORT_ASCENDING));
    SetOption(OPT_SORT_ASCENDING);
    { CTabulorixTree other; }
    EXPECT_TRUE(IsOptionSet(OPT_SORT_ASCENDING));
    ResetGlobalState();
}
