/*
 * Checks what happens to a row when its unit changes: its scale cells are converted and saved, its
 * kept minimum and maximum follow, and an attached instrument window is told. The fixture wires
 * the real cell saving and rescaling functions into the grid services, because the unit change
 * works through them. A test adds a row, switches its unit and then looks at the cells, the
 * settings store, the node record or the recorded calls.
 */
#include "values/UnitChanges.h"
#include "ValuesFixture.h"
#include "core/settings/Registry.h"
#include "grid/GridServices.h"
#include "grid/InstrumentWindow.h"
#include "values/SaveItemCell.h"
#include "values/TimerTexts.h"

namespace {

using namespace valuestest;

class UnitChangesTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        // The detail view is needed for the four-decimal results expected below; the minimal view
        // prints two.
        gTVS.nViewType = 2;
        SGridServices services;
        services.SaveItemCell = [](CTabulorixTree& g, CTreeItem* item, int sub, const std::string& text) {
            SaveItemCell(g, item, sub, text);
        };
        services.RescaleColumn = RescaleColumn;
        SetGridServices(services);
        root = tree.InsertRootItem(Row("Info"));
    }
    void TearDown() override {
        // Takes the services out before the base fixture resets the state they work on, so that
        // the next test does not inherit them.
        SetGridServices({});
        CValuesFixture::TearDown();
    }
    // A row with the unit given and the eight converted cells.
    CTreeItem* Add(const std::string& unit, const std::vector<std::string>& cells) {
        std::vector<std::string> subs = {"00000000000027", "", "", "", "", "", unit};
        // Twenty sub-items, because the last index written below is 19.
        subs.resize(20);
        const int indexes[] = {7, 9, 10, 11, 13, 15, 17, 19};
        for (std::size_t i = 0; i < cells.size() && i < 8; ++i)
            subs[static_cast<std::size_t>(indexes[i])] = cells[i];
        return tree.InsertItem(root, Row(std::to_string(++rows), subs));
    }
    // Leaves out sub-items 17 and 19, the shown minimum and maximum, which have a test of their
    // own.
    std::vector<std::string> Converted(CTreeItem* node) {
        std::vector<std::string> out;
        for (int s : {7, 9, 10, 11, 13, 15})
            out.push_back(node->GetInfo()->GetSubItem(s));
        return out;
    }
    // The new unit has to be in the cell before the call, since ChangeItemUnit is handed only the
    // old one.
    void Switch(CTreeItem* node, const std::string& to) {
        const std::string from = node->GetInfo()->GetSubItem(SUB_UNIT);
        node->GetInfo()->SetSubItem(SUB_UNIT, to);
        ChangeItemUnit(tree, node, from);
    }
    CTreeItem* root = nullptr;
    int rows = 0;
};

TEST_F(UnitChangesTest, ConvertedCellsOfTheDetailView) {
    using V = std::vector<std::string>;
    struct {
        const char* from;
        const char* to;
        V cells;
        // Empty cells count as 0 and are filled as well, so a row with one value ends with "0" in
        // the others. A pair without a conversion, such as km to ft, or an unchanged unit leaves
        // the cells alone, empty ones included.
        V expected;
    } cases[] = {
        {"°C", "°F", {"0", "100", "0", "100", "10", "90"}, {"32", "212", "32", "212", "50", "194"}},
        {"°C",
         "K",
         {"0", "100", "0", "100", "10", "90"},
         {"273.1500", "373.1500", "273.1500", "373.1500", "283.1500", "363.1500"}},
        {"hPa", "mmHg", {"1013.25"}, {"760", "0", "0", "0", "0", "0"}},
        {"mmHg", "hPa", {"760"}, {"1013.2500", "0", "0", "0", "0", "0"}},
        {"KB", "MB", {"2048"}, {"2", "0", "0", "0", "0", "0"}},
        {"lx", "W/m²", {"1000"}, {"7.89", "0", "0", "0", "0", "0"}},
        {"W/m²", "lx", {"10"}, {"1268", "0", "0", "0", "0", "0"}},
        {"km", "ft", {"5"}, {"5", "", "", "", "", ""}},
        {"°C", "°C", {"5"}, {"5", "", "", "", "", ""}},
        {"Grad", "°F", {"5"}, {"5", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        CTreeItem* node = Add(c.from, c.cells);
        Switch(node, c.to);
        EXPECT_EQ(Converted(node), c.expected) << c.from << " -> " << c.to;
    }
}

TEST_F(UnitChangesTest, ScaleCellsAreSavedMinimumAndMaximumOnlyShown) {
    CTreeItem* node = Add("°C", {"0", "100", "0", "100", "10", "90", "12", "30"});
    Switch(node, "°F");
    const std::string key = ItemKeyPath(tree, node);
    // The settings name is the sub-item number plus one, in two digits: sub-item 7 is saved as
    // "08" and 15 as "16".
    EXPECT_EQ(Settings().GetValue(key, "08"), "32");
    EXPECT_EQ(Settings().GetValue(key, "16"), "194");
    // 12 °C becomes 12 * 1.8 + 32 = 53.6 on the screen, while the store gets no entry "18" for it.
    EXPECT_EQ(node->GetInfo()->GetSubItem(17), "53.6000");
    EXPECT_FALSE(Settings().GetValue(key, "18"));
}

TEST_F(UnitChangesTest, KeptMinimumAndMaximumFollowTheUnitStartValuesStay) {
    CTreeItem* node = Add("°C", {"0", "100", "0", "100", "10", "90"});
    SNodeInfo& record = gTVS.aInfoNodes[0];
    record.SetMin(0, 10);
    // The start value stands for a maximum not yet measured. Converted, it would no longer equal
    // kMaxStart and would look like a reading.
    record.SetMax(0, kMaxStart);
    Switch(node, "°F");
    EXPECT_DOUBLE_EQ(record.Min(0), 50);
    EXPECT_DOUBLE_EQ(record.Max(0), kMaxStart);
}

TEST_F(UnitChangesTest, InstrumentTakesScaleUnitAndLimitsEvenWithoutConversion) {
    CTreeItem* node = Add("km", {"0", "10"});
    CRecordingInstrument instrument;
    node->GetInfo()->m_pChildWnd = &instrument;
    Switch(node, "ft");
    // There is no conversion from km to ft, so the range keeps 0 to 10, yet the window still gets
    // the new unit and is redrawn last.
    EXPECT_EQ(instrument.calls, (std::vector<std::string>{"range 0 10", "unit ft", "limits", "redraw"}));
    // The instrument is a local object and the tree outlives this test body, so the row must let
    // go of the pointer before it dangles.
    node->GetInfo()->m_pChildWnd = nullptr;
}

} // namespace
