// The main grid's device commands without a widget: the build of the live tree asks the grid
// for the first refresh pass of the live view only and leaves the tree open to the list export
// again, and a rebuild does not run while a web export reads the tree.

#include <gtest/gtest.h>

#include <vector>

#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "devtree/DeviceTree.h"
#include "devtree/MainGridActions.h"
#include "devtree/NodeKinds.h"

namespace {

class CRecordingCommands : public IGridCommands {
public:
    void RunCommand(EGridCommand command) override { run.push_back(command); }
    void PostCommand(EGridCommand command) override { posted.push_back(command); }
    std::vector<EGridCommand> run, posted;
};

class MainGridActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        InstallNodeKindCatalogue();
    }
    void TearDown() override {
        SetSettingsStore(CreateMemorySettingsStore());
        ResetGlobalState();
    }
};

TEST_F(MainGridActionsTest, BuildAsksForTheFirstPassOfTheLiveViewOnly) {
    const struct {
        int viewType;
        std::vector<EGridCommand> posted;
    } cases[] = {
        {0, {GRIDCMD_REFRESH}},
        {1, {}},
        {2, {}},
        {4, {}},
    };
    for (const auto& c : cases) {
        ResetGlobalState();
        gTVS.nViewType = c.viewType;
        CDeviceGridTree tree;
        CMainGridActions actions(tree);
        CRecordingCommands grid;
        ASSERT_TRUE(actions.BuildLiveTree(grid)) << "view " << c.viewType;
        EXPECT_GT(tree.GetRootCount(), 0) << "view " << c.viewType;
        EXPECT_EQ(grid.posted, c.posted) << "view " << c.viewType;
        EXPECT_TRUE(grid.run.empty()) << "view " << c.viewType << ": nothing runs inside the build";
        EXPECT_NE(gTVS.dwActionFlags & 0x2, 0u) << "view " << c.viewType << ": the export may read the tree again";
    }
}

TEST_F(MainGridActionsTest, RebuildWaitsForWebExports) {
    gTVS.nWebExportsBusy = 1;
    EXPECT_FALSE(CMainGridActions::RebuildAllowed());
    gTVS.nWebExportsBusy = 0;
    EXPECT_TRUE(CMainGridActions::RebuildAllowed());
}

TEST_F(MainGridActionsTest, DeleteAndInsertWithoutASelectedRowChangeNothing) {
    CDeviceGridTree tree;
    CMainGridActions actions(tree);
    CRecordingCommands grid;
    ASSERT_TRUE(actions.BuildLiveTree(grid));
    const int rows = tree.GetRowCount();
    tree.SetSelectedRow(-1);
    EXPECT_FALSE(actions.DeleteSelectedDevice());
    EXPECT_FALSE(actions.InsertEntryAtSelection());
    EXPECT_EQ(tree.GetRowCount(), rows);
}

} // namespace
