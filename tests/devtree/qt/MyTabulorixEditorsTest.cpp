// The main grid's in-cell editors: a double click on a set-value cell opens a slider at the
// device's set value, on a list cell the drop-down of its choices.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSlider>
#include <vector>

#include "core/codes/Columns.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "devtree/qt/MyTabulorix.h"
#include "sim/QtTestSupport.h"

namespace {

// Drives the grid's cell editors without a device: the test lends a node array to the global
// adapter table, builds one row whose cells hold the scale and the choices, then sends cell clicks
// and inspects the active editor. The fixture resets the shared gTVS around each test, so the
// settings and the node catalogue must be set up after that reset.
class MyTabulorixEditorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ResetGlobalState();
        // -1 matches no row, so the later check against the row's index passes only once the click
        // has set it.
        gTVS.nSliderRow = -1;
        SetSettingsStore(CreateMemorySettingsStore());
        InstallNodeKindCatalogue();
        for (auto& view : gTVS.g_ViewState)
            view.dwVisibleColumns = 0xFFFFFFFFu;
    }
    void TearDown() override {
        SetSettingsStore(CreateMemorySettingsStore());
        ResetGlobalState();
    }
};

TEST_F(MyTabulorixEditorsTest, SliderAndListOpenOverTheirCells) {
    std::vector<SNodeInfo> nodes(SAdapterInfo::kNodes);
    // With the scale and the range both running from 0 to 255 below, raw 40 stays 40 on the
    // slider.
    nodes[0].anRaw[1] = 40;
    gTVS.g_TLNAdapters[0].pNodes = nodes.data();
    CDeviceGridTree tree;
    CDeviceTreeRows(tree).InitColumns();
    auto rootInfo = std::make_unique<CItemInfo>();
    rootInfo->m_strText = "Tarvelin 1";
    CTreeItem* root = tree.InsertRootItem(std::move(rootInfo));
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = "01";
    // Sub-items count from zero behind the item's own text, hence column - 1.
    info->SetSubItem(COL_ID - 1, "0000000000AA2C");
    info->SetSubItem(COL_UNIT - 1, "%");
    for (auto [column, text] : std::vector<std::pair<int, const char*>>{{COL_SCALE_START, "0"},
                                                                        {COL_SCALE_END, "255"},
                                                                        {COL_ZERO, "0"},
                                                                        {COL_END_VALUE, "255"},
                                                                        {COL_RANGE, "255"}})
        info->SetSubItem(column - 1, text);
    info->SetControlType(COL_BAR - 1, CItemInfo::SLIDER);
    info->SetControlType(COL_UNIT - 1, CItemInfo::COMBOBOX);
    info->SetColumnList(COL_UNIT - 1, {"%", "‰"});
    info->m_nCaps = 0xFFFFFFFFu;
    CTreeItem* row = tree.InsertItem(root, std::move(info), true);
    tree.Expand(root, root->m_nRow);

    CMyTabulorix grid(tree, nullptr, 0);
    grid.resize(1200, 400);
    grid.ApplyViewColumns(2);
    grid.show();
    QCoreApplication::processEvents();
    ASSERT_GE(row->m_nRow, 0);

    grid.OnCellLButtonDown(Qt::NoModifier, QPoint(), row->m_nRow, COL_BAR);
    auto* slider = qobject_cast<QSlider*>(grid.ActiveEditor());
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 40);
    EXPECT_EQ(slider->maximum(), 255);
    EXPECT_EQ(gTVS.nSliderRow, row->m_nRow);
    // Closes the first editor, so that the next click starts with none open.
    delete slider;
    QCoreApplication::processEvents();

    grid.OnCellLButtonDown(Qt::NoModifier, QPoint(), row->m_nRow, COL_UNIT);
    auto* combo = qobject_cast<QComboBox*>(grid.ActiveEditor());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 2);
    delete combo;
    QCoreApplication::processEvents();
    // The vector dies with the test body, before TearDown runs, so the global table must let go of
    // it here.
    gTVS.g_TLNAdapters[0].pNodes = nullptr;
}

} // namespace
