// The main grid's own keys: F9 rebuilds the live tree, builds a stored day again from its folder
// (never the live tree into it) and waits while a web export runs.

#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

#include "core/codes/Columns.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/SettingsStore.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "devtree/qt/MyTabulorix.h"
#include "grid/ViewCaption.h"
#include "sim/QtTestSupport.h"

namespace {

class MyTabulorixTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        InstallNodeKindCatalogue();
    }
    void TearDown() override {
        SetSettingsStore(CreateMemorySettingsStore());
        ResetGlobalState(); // the live grid's end sets the stop flag
    }
    static std::vector<std::string> Roots(const CTabulorixTree& tree) {
        std::vector<std::string> out;
        for (int i = 0; i < tree.GetRootCount(); ++i)
            out.push_back(tree.GetRoot(i)->GetInfo()->m_strText);
        return out;
    }
};

TEST_F(MyTabulorixTest, F9RebuildsTheLiveTreeUnlessAWebExportRuns) {
    CDeviceGridTree tree;
    CMyTabulorix grid(tree, nullptr, 0);
    gTVS.nWebExportsBusy = 1;
    EXPECT_EQ(grid.OnReInitKey(), 0);
    EXPECT_EQ(tree.GetRootCount(), 0);
    gTVS.nWebExportsBusy = 0;
    EXPECT_EQ(grid.OnReInitKey(), 1);
    EXPECT_EQ(Roots(tree), std::vector<std::string>{"Tarvelin 0"});
    EXPECT_EQ(gTVS.nGridInits, 1);
}

// The build makes every column anew; F9 in a view type keeps that type's columns and caption.
TEST_F(MyTabulorixTest, F9KeepsTheViewTypesColumnsAndCaption) {
    const auto widths = [](const CTabulorixTree& tree) {
        std::vector<int> out;
        for (int i = 0; i < tree.GetColumnCount(); ++i)
            out.push_back(tree.GetColumn(i)->nWidth);
        return out;
    };
    for (int view : {0, 2}) {
        ResetGlobalState();
        gTVS.nViewType = view;
        CDeviceGridTree tree; // outlives the frame and its grid
        QWidget frame;
        frame.setGeometry(10, 10, 600, 400);
        auto* grid = new CMyTabulorix(tree, &frame, 0);
        (new QVBoxLayout(&frame))->addWidget(grid);
        frame.show();
        ASSERT_EQ(grid->OnReInitKey(), 1);
        grid->ApplyViewColumns(view); // what the view does when it shows the type
        const std::vector<int> shown = widths(tree);
        frame.setWindowTitle("before");

        QTest::keyClick(grid, Qt::Key_F9);
        EXPECT_EQ(gTVS.nGridInits, 2) << view;
        EXPECT_EQ(widths(tree), shown) << "view type " << view;
        EXPECT_EQ(frame.windowTitle().toStdString(), ViewModeCaption(view)) << view;
        EXPECT_NE(frame.windowTitle().toStdString().find("[" + Str(ViewTypeLabelId(view)) + "] "), std::string::npos);
    }
}

// The Kalendro root's value cell counts its entries: Delete on an entry the user added and
// Insert on an entry change the count the root shows, both ways.
TEST_F(MyTabulorixTest, KalendroRootCountsItsEntriesAfterDeleteAndInsert) {
    gTVS.dwCategories = 0x4;
    CDeviceGridTree tree;
    CMyTabulorix grid(tree, nullptr, 0);
    ASSERT_EQ(grid.OnReInitKey(), 1);
    CTreeItem* root = nullptr;
    for (int i = 0; i < tree.GetRootCount(); ++i)
        if (tree.GetRoot(i)->GetInfo()->m_strText == "Kalendro")
            root = tree.GetRoot(i);
    ASSERT_NE(root, nullptr);
    tree.Expand(root, root->m_nRow);
    const auto count = [&] { return root->GetInfo()->GetSubItem(COL_VALUE - 1); };
    const auto select = [&](const char* text) {
        for (const auto& child : root->m_Children)
            if (child->GetInfo()->m_strText == text)
                tree.SetSelectedRow(child->m_nRow);
    };
    ASSERT_EQ(CTabulorixTree::GetChildCount(root), 8);
    select("06");
    QTest::keyClick(&grid, Qt::Key_Delete);
    ASSERT_EQ(CTabulorixTree::GetChildCount(root), 7);
    EXPECT_EQ(count(), "7") << "after Delete";
    select("05");
    QTest::keyClick(&grid, Qt::Key_Insert);
    ASSERT_EQ(CTabulorixTree::GetChildCount(root), 8);
    EXPECT_EQ(count(), "8") << "after Insert";
}

TEST_F(MyTabulorixTest, F9OnAStoredDayBuildsThatDayAgain) {
    CDeviceGridTree tree;
    tree.m_nShownPeriod = 1;
    CMyTabulorix grid(tree, nullptr, 1);
    int rebuilt = 0;
    grid.SetStoredDayRebuild([&] { ++rebuilt; });
    EXPECT_EQ(grid.OnReInitKey(), 1);
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(tree.GetRootCount(), 0) << "the live tree is never built into a stored day";
    EXPECT_EQ(gTVS.nGridInits, 0);
}

} // namespace
