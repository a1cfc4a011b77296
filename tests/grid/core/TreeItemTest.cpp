/*
 * Tests the record behind a row and the node that owns it. The record tests cover sub-item bounds,
 * what CopyObjects takes over, column flags and the closing of an attached window. The last test
 * destroys a small subtree in which one record has a broken guard.
 */
#include <gtest/gtest.h>

#include "grid/TreeItem.h"

// Writing sub-item 2 into an empty record grows the array to 3. Reading beyond it returns an empty
// text and leaves the size alone.
TEST(CItemInfo, SubItemsOutsideTheArrayReadEmptyAndNeverGrowIt) {
    CItemInfo info;
    info.SetSubItem(2, "Name");
    ASSERT_EQ(info.GetSubItemCount(), 3);
    EXPECT_EQ(info.GetSubItem(-1), "");
    EXPECT_EQ(info.GetSubItem(3), "");
    EXPECT_EQ(info.GetSubItem(2), "Name");
    EXPECT_EQ(info.GetSubItemCount(), 3);
    EXPECT_FALSE(info.SetSubItem(26, "x")) << "sub-items are 0..25";
}

// The target starts with values of its own, so the test can tell a copied field from one that was
// left alone.
TEST(CItemInfo, CopyObjectsCopiesWhatACopiedRowNeeds) {
    CItemInfo source;
    source.m_strText = "3";
    source.SetSubItem(0, "4433221100FF28");
    source.SetSubItem(5, "21.5");
    source.SetControlType(4, CItemInfo::COMBOBOX);
    source.SetColumnList(4, {"a", "b"});
    source.SetColumnList(14, {"only a list"}); // a list without an editor kind is not copied
    source.m_cellValues[7] = 99;
    source.m_cellImage[3] = 5;
    source.m_cellImage[8] = -1;
    source.m_nFlags = 0; // check bit clear in the source
    source.m_nImage = 12;
    source.m_nUser = 7;
    source.m_crAlarm = 0x00C0FF;
    source.m_nCaps = 0xFFFF;
    source.m_nHelpId = 4711;

    CItemInfo target;
    // The check bit is set here and clear in the source, while 0x6 is set here only; the result
    // 0x6 shows that the two are treated differently.
    target.m_nFlags = CItemInfo::kCheckFlag | 0x6;
    target.m_cellImage[8] = 2;
    target.m_nCaps = 1;
    target.m_nHelpId = 1;
    target.CopyObjects(source);

    EXPECT_EQ(target.m_strText, "3");
    EXPECT_EQ(target.GetSubItem(5), "21.5");
    CItemInfo::CONTROLTYPE type;
    EXPECT_TRUE(target.GetControlType(4, type));
    EXPECT_EQ(type, CItemInfo::COMBOBOX);
    std::vector<std::string> list;
    EXPECT_TRUE(target.GetColumnList(4, list));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(target.GetColumnList(14, list));
    EXPECT_EQ(target.m_cellValues[7], 99u);
    EXPECT_EQ(target.GetCellImage(3), 5);
    EXPECT_EQ(target.GetCellImage(8), 2) << "an unset cell image of the source does not overwrite";
    EXPECT_EQ(target.m_nFlags, 0x6u) << "only the check bit follows the source";
    EXPECT_EQ(target.m_nImage, 12);
    EXPECT_EQ(target.m_nUser, 7);
    EXPECT_EQ(target.m_crAlarm, 0x00C0FF);
    EXPECT_EQ(target.m_nCaps, 1u) << "not copied";
    EXPECT_EQ(target.m_nHelpId, 1) << "not copied";
}

// All bits are set, so a false result can come only from the range check, which accepts -1 to 20.
TEST(CItemInfo, ColumnFlagsCoverColumnZeroToTwentyOne) {
    CItemInfo info;
    info.m_nFlags = 0xFFFFFFFF;
    EXPECT_TRUE(info.IsColumnFlagSet(-1));
    EXPECT_TRUE(info.IsColumnFlagSet(20));
    EXPECT_FALSE(info.IsColumnFlagSet(21));
    EXPECT_FALSE(info.IsColumnFlagSet(-2));
}

namespace {

// Counts the calls through a pointer, so the total can be read after the record is gone.
struct CFakeWindow : IRowWindow {
    int* pCloses;
    explicit CFakeWindow(int* closes) : pCloses(closes) {}
    void CloseWindow() override { ++*pCloses; }
};

} // namespace

TEST(CItemInfo, DeletingARecordClosesItsWindow) {
    int closes = 0;
    CFakeWindow window(&closes);
    {
        // The inner scope destroys the record while the window and the counter are still alive.
        CItemInfo info;
        info.m_pChildWnd = &window;
    }
    EXPECT_EQ(closes, 1);
}

TEST(CTreeItem, DeletingANodeLeavesADamagedChildRecordAlone) {
    auto parent = std::make_unique<CTreeItem>();
    parent->m_pInfo = std::make_unique<CItemInfo>();
    auto child = std::make_unique<CTreeItem>();
    child->m_pInfo = std::make_unique<CItemInfo>();
    child->m_pParent = parent.get();
    // Kept as a raw pointer because the node that owns the record is destroyed below.
    CItemInfo* damaged = child->m_pInfo.get();
    damaged->m_nGuard2 = 0xDEAD;
    auto healthy = std::make_unique<CTreeItem>();
    healthy->m_pInfo = std::make_unique<CItemInfo>();
    // The damaged child comes first, so the healthy one is reached only if destruction goes on
    // past it.
    parent->m_Children.push_back(std::move(child));
    parent->m_Children.push_back(std::move(healthy));

    DestroyTreeItem(std::move(parent), 0);

    // The child node and the healthy row are gone (the sanitizer reports a leak otherwise);
    // the damaged record was not freed: it can still be read, and is freed here by hand.
    EXPECT_EQ(damaged->m_nGuard1, CItemInfo::kGuard1);
    damaged->m_nGuard2 = CItemInfo::kGuard2;
    delete damaged;
}
