/*
 * Checks how the rows of an X10 house code follow the node records behind them. The fixture hooks
 * its own array of records into the global gTVS and builds a root row; tests then add module rows,
 * change words in the records and call Run, which hands tree and root to UpdatePowerlineRows.
 * Results are read back from the cells and images of the rows, from the records and from the log.
 * The last test calls ApplyPowerlineModuleType instead and also looks at the stored settings.
 */
#include <cstring>

#include "ValuesFixture.h"
#include "devtree/NodeKinds.h"
#include "values/PowerlineRows.h"
#include "values/SaveItemCell.h"

namespace {

using namespace valuestest;

class PowerlineRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        // The array has no initialiser, so it is cleared before gTVS can reach it. Tests rely on
        // values, minimum and maximum starting at 0.
        std::memset(nodes, 0, sizeof nodes);
        gTVS.apX10Nodes[0] = nodes;
        // Bit 0 stands for the house code whose records hang in apX10Nodes[0]; with a mask of 0x2
        // its rows are left alone.
        gTVS.dwX10HouseCodes = 0x1;
        gTVS.nX10Devices = 1; // no probe finds an interface yet: the tests say there is one
        // Also the index of the g_PortFlags entry that decides whether the root shows as
        // available.
        gTVS.nX10Port = 3;
        SetFact(FACT_X10_FOUND);
        root = tree.InsertRootItem(Row("Powerline A"));
    }
    void TearDown() override {
        // gTVS outlives the fixture object that owns the array, so the pointer must not stay
        // behind.
        gTVS.apX10Nodes[0] = nullptr;
        CValuesFixture::TearDown();
    }
    // Rows count from 1 and records from 0: index 3 gets the text "3" and uses nodes[2]. The
    // module kind goes into the record, not into a cell.
    CTreeItem* Module(int index, int module, const std::string& name, const std::string& value = "") {
        nodes[index - 1].nSubType = module;
        return tree.InsertItem(
            root,
            CellsRow(
                std::to_string(index),
                {.id = "000000000000EA", .name = name, .value = value, .scaleEnd = "1", .end = "1", .range = "1"}));
    }
    int Run() { return UpdatePowerlineRows(tree, root, 0, 36000); }
    const std::string& Cell(CTreeItem* node, int sub) { return node->GetInfo()->GetSubItem(sub); }
    SNodeInfo nodes[16];
    CTreeItem* root = nullptr;
};

TEST_F(PowerlineRowsTest, HouseCodeNotShownIsNotTouched) {
    gTVS.dwX10HouseCodes = 0x2;
    CTreeItem* lamp = Module(1, 2, "Lampe");
    nodes[0].SetValue(0, 1);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(root->GetInfo()->m_nImage, -1);
    EXPECT_EQ(Cell(lamp, SUB_VALUE), "");
}

TEST_F(PowerlineRowsTest, RootFollowsTheInterface) {
    gTVS.g_PortFlags[3].fetch_or(2);
    Run();
    EXPECT_EQ(Cell(root, SUB_NAME), "Nicht verfügbar");
    EXPECT_EQ(Cell(root, SUB_VALUE), "0");
    EXPECT_EQ(root->GetInfo()->m_nImage, 123);
    // Clears bit 1 alone and keeps the port's other flags; the next pass must bring the root back
    // without rebuilding it.
    gTVS.g_PortFlags[3].fetch_and(~2u);
    Run();
    EXPECT_EQ(Cell(root, SUB_NAME), "HausCode A");
    EXPECT_EQ(root->GetInfo()->m_nImage, 122);
}

TEST_F(PowerlineRowsTest, ReportedChangesAreLoggedByModuleKind) {
    CTreeItem* dimmer = Module(1, 1, "Dimmer");
    CTreeItem* lamp = Module(2, 2, "Lampe");
    // Word 0 is the state in force, word 1 the reported one: the dimmer goes from 20 to 40 and
    // logs Bright, the lamp from 0 to 1 and logs On.
    nodes[0].SetValue(0, 20);
    nodes[0].SetValue(1, 40);
    nodes[1].SetValue(1, 1);
    Run();
    EXPECT_EQ(log, (std::vector<std::string>{"X10|Dimmer|Bright|40", "X10|Lampe|On|1"}));
    // The interface's driver takes the reported states over.
    nodes[0].SetValue(0, 40);
    nodes[1].SetValue(0, 1);
    Run();
    // Both words are equal again, so there is no change to log and the two entries stay alone.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(Cell(dimmer, SUB_VALUE), "40");
    EXPECT_EQ(dimmer->GetInfo()->m_nImage, 101);
    EXPECT_EQ(Cell(lamp, SUB_VALUE), "On");
    EXPECT_EQ(lamp->GetInfo()->m_nImage, 14);
    nodes[0].SetValue(1, 0);
    Run();
    EXPECT_EQ(log.back(), "X10|Dimmer|Dim|0");
    nodes[0].SetValue(0, 0);
    Run();
    EXPECT_EQ(dimmer->GetInfo()->m_nImage, 125);
}

TEST_F(PowerlineRowsTest, FirstDisplayTakesTheStateTheCellShows) {
    CTreeItem* on = Module(1, 2, "An", "On");
    CTreeItem* off = Module(2, 2, "Aus", "Off");
    CTreeItem* plain = Module(3, 0, "Modul", "7");
    // With -1 in shown word 1 a row counts as not displayed yet: the pass turns the cell text On
    // into value 1 and leaves 0 in that word.
    for (auto& n : nodes)
        n.SetShown(1, -1);
    Run();
    EXPECT_EQ(nodes[0].Value(0), 1);
    EXPECT_EQ(Cell(on, SUB_VALUE), "On");
    EXPECT_EQ(nodes[1].Value(0), 0);
    EXPECT_EQ(Cell(off, SUB_VALUE), "Off");
    EXPECT_EQ(nodes[0].Shown(1), 0);
    EXPECT_EQ(Cell(plain, SUB_VALUE), "0") << "a module without a type shows its number";
}

TEST_F(PowerlineRowsTest, WithoutInterfaceMinimumAndMaximumStayZero) {
    gTVS.nX10Devices = 0;
    Module(1, 2, "Lampe");
    nodes[0].SetValue(0, 1);
    Run();
    EXPECT_EQ(nodes[0].Min(0), 0.0);
    EXPECT_EQ(nodes[0].Max(0), 0.0);
    gTVS.nX10Devices = 1;
    // Any real value beats these start values, so the first one, 1, becomes minimum and maximum at
    // once.
    nodes[0].SetMin(0, kMinStart);
    nodes[0].SetMax(0, kMaxStart);
    Run();
    EXPECT_EQ(nodes[0].Min(0), 1.0);
    EXPECT_EQ(nodes[0].Max(0), 1.0);
    // The module's scale runs from 0 to 1, so value 1 fills the bar.
    EXPECT_DOUBLE_EQ(nodes[0].Bar(0), 100.0);
}

TEST_F(PowerlineRowsTest, ModuleTypeSetsTheCatalogueDefaults) {
    CTreeItem* row = Module(1, 0, "Modul");
    using V = std::vector<std::string>;
    // XYZ has no module kind of its own: it gets kind 0, yet the same cells and list as AM12.
    struct {
        const char* type;
        int module;
        V cells; // scale start, scale end, end value, range, lower, upper
        CItemInfo::CONTROLTYPE bar;
        bool combo;
    } cases[] = {
        {"LM12", 1, {"0", "100", "100", "100", "100", "100"}, CItemInfo::SLIDER, false},
        {"AM12", 2, {"0", "1", "1", "1", "0.2", "0.8"}, CItemInfo::EDIT, true},
        {"XYZ", 0, {"0", "1", "1", "1", "0.2", "0.8"}, CItemInfo::EDIT, true},
    };
    for (const auto& c : cases) {
        CItemInfo* info = row->GetInfo();
        // One row serves all cases; without clearing, the slider of LM12 would still be there for
        // AM12.
        info->m_listData.clear();
        info->m_controlType.clear();
        info->SetSubItem(SUB_UNIT, c.type);
        ApplyPowerlineModuleType(tree, row);
        EXPECT_EQ(nodes[0].nSubType, c.module) << c.type;
        V cells;
        for (int s : {SUB_SCALE_START, SUB_SCALE_END, SUB_END_VALUE, SUB_RANGE, SUB_LOWER, SUB_UPPER})
            cells.push_back(info->GetSubItem(s));
        EXPECT_EQ(cells, c.cells) << c.type;
        CItemInfo::CONTROLTYPE bar = CItemInfo::EDIT;
        info->GetControlType(SUB_BAR, bar);
        EXPECT_EQ(bar, c.bar) << c.type;
        V list;
        EXPECT_EQ(info->GetColumnList(SUB_VALUE, list), c.combo) << c.type;
        if (c.combo) {
            EXPECT_EQ(list, (V{"On", "Off"}));
        }
        EXPECT_EQ(nodes[0].Min(0), kMinStart);
        // Byte 0 of the record's id is the last pair of hex digits in the row's id, "...EA".
        EXPECT_EQ(nodes[0].abId[0], 0xEA);
        EXPECT_EQ(info->GetSubItem(SUB_NAME), GetKindDefaultName(KIND_X10_MODULE, c.module, 0)) << c.type;
        const std::string key = ItemKeyPath(tree, row);
        EXPECT_EQ(Settings().GetValue(key, "07"), c.type);
        EXPECT_EQ(Settings().GetValue(key, "10"), c.cells[1]);
        EXPECT_EQ(info->m_nCaps & 2u, 0u) << "the key cell stays read-only";
    }
}

} // namespace
