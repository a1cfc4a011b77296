#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "TreeTestUtil.h"
#include "core/state/NodeInfo.h"
#include "grid/ChannelRecord.h"
#include "grid/GridActions.h"
#include "grid/TabulorixTree.h"

namespace {

// Record buffers of the output devices, as the device threads allocate them.
struct SOutputBuffers {
    std::vector<SNodeInfo> serial = std::vector<SNodeInfo>(kAdapterNodeRecords);
    std::vector<SNodeInfo> x10 = std::vector<SNodeInfo>(kX10NodeRecords);
    std::vector<SNodeInfo> k8055 = std::vector<SNodeInfo>(kK8055Records);
    std::vector<SNodeInfo> mfc = std::vector<SNodeInfo>(kMfcRecords);
    SOutputBuffers() {
        gTVS.g_TLNAdapters[1].pNodes = serial.data();
        gTVS.apX10Nodes[2] = x10.data();
        gTVS.apK8055Nodes[0] = k8055.data();
        gTVS.g_apMfcChannels[0] = mfc.data();
    }
};

// Every word of every record in the buffers and tables a request could reach, with the one
// expected word taken out: all must still be 0.
bool OnlyWordWritten(const SOutputBuffers& b, const SNodeInfo* expected) {
    const auto clean = [expected](const SNodeInfo* records, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < SNodeInfo::kChannels; ++ch)
                if (records[i].Value(ch) != 0 && !(&records[i] == expected && ch == 1))
                    return false;
        return true;
    };
    return clean(b.serial.data(), b.serial.size()) && clean(b.x10.data(), b.x10.size()) &&
           clean(b.k8055.data(), b.k8055.size()) && clean(b.mfc.data(), b.mfc.size()) &&
           clean(gTVS.aKalendroNodes, std::size(gTVS.aKalendroNodes)) &&
           clean(gTVS.aInfoNodes, std::size(gTVS.aInfoNodes));
}

class GridActionsTest : public CGridCoreTest {};

} // namespace

TEST_F(GridActionsTest, OutputRequestGoesToTheRowsRecordOnlyForOutputRows) {
    SOutputBuffers b;
    struct {
        const char* root;
        const char* row;
        SNodeInfo* record; // the record that gets the request, or null for none
        bool stored;       // what the call answers
    } cases[] = {
        {"Tarvelin 2", "4", &b.serial[3], true},
        {"Powerline C", "16", &b.x10[15], true},
        {"USB-I/O 0", "3", &b.k8055[2], true},
        {"MFC-I/O 0", "1", &b.mfc[0], true},
        // An output row without a record is refused.
        {"Powerline D", "1", nullptr, false},
        {"MFC-I/O 1", "1", nullptr, false},
        // Rows of other categories have records but no output: nothing is stored, and the
        // slider goes on showing the value.
        {"Kalendro", "16", nullptr, true},
        {"Info", "2", nullptr, true},
    };
    for (const auto& c : cases) {
        CTabulorixTree tree;
        CGridActions actions(tree);
        CTreeItem* root = tree.InsertRootItem(Row(c.root));
        CTreeItem* node = tree.InsertItem(root, Row(c.row), false);
        EXPECT_EQ(actions.StoreOutputRequest(node, 77), c.stored) << c.root;
        EXPECT_EQ(c.record ? c.record->OutputRequest() : 77, 77) << c.root;
        EXPECT_TRUE(OnlyWordWritten(b, c.record)) << c.root;
        if (c.record)
            c.record->SetOutputRequest(0);
    }
}

TEST_F(GridActionsTest, SliderStoresTheRequestAndShowsItsValue) {
    SOutputBuffers b;
    struct {
        const char* scaleStart;
        const char* scaleEnd;
        const char* range;
        int viewType;
        int position;
        int request;       // stored in the record
        const char* shown; // the value column afterwards
    } cases[] = {
        {"0", "100", "200", 1, 40, 40, "10.00"},   // 40 / (200 / 50)
        {"0", "100", "200", 2, 40, 40, "10.0000"}, // four decimals from view type 2 on
        {"100", "0", "200", 1, 40, 160, "40.00"},  // a downward scale counts from the end
        {"0", "100", "0", 1, 7, 7, "#inf"},        // no range: no value to show
    };
    for (const auto& c : cases) {
        CTabulorixTree tree;
        CGridActions actions(tree);
        CTreeItem* root = tree.InsertRootItem(Row("Tarvelin 2"));
        // Sub-items 5 value, 7 scale start, 9 scale end, 10 zero, 11 end value, 12 range.
        CTreeItem* node = tree.InsertItem(
            root, Row("4", {"", "", "", "", "", "old", "", c.scaleStart, "", c.scaleEnd, "0", "50", c.range}), false);
        int row = 0;
        tree.ExpandAll(root, row);
        tree.SetSelectedRow(node->m_nRow);
        EXPECT_TRUE(actions.MoveSelectedSlider(c.position, c.viewType));
        EXPECT_EQ(b.serial[3].OutputRequest(), c.request) << c.shown;
        EXPECT_EQ(node->GetInfo()->GetSubItem(5), c.shown);
    }

    // An output row without a record: the slider changes nothing, not even the value.
    CTabulorixTree tree;
    CGridActions actions(tree);
    CTreeItem* root = tree.InsertRootItem(Row("Powerline D"));
    CTreeItem* node =
        tree.InsertItem(root, Row("1", {"", "", "", "", "", "old", "", "0", "", "100", "0", "50", "200"}));
    int row = 0;
    tree.ExpandAll(root, row);
    tree.SetSelectedRow(node->m_nRow);
    EXPECT_FALSE(actions.MoveSelectedSlider(40, 1));
    EXPECT_EQ(node->GetInfo()->GetSubItem(5), "old");
    // No selected row: nothing happens.
    tree.SetSelectedRow(-1);
    EXPECT_FALSE(actions.MoveSelectedSlider(40, 1));
}
