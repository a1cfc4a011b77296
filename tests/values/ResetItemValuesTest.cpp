/*
 * Checks what ResetItemValues clears, and for which rows. The fixture hangs its records into the
 * first adapter and builds a root with a sensor, and a counter below a device of its own; both
 * levels are expanded. Tests call the reset with different addressing and different parts to
 * clear, then compare records, cells and settings. Two tests register handlers for a category,
 * which take over the counter steps or name another place for the statistics.
 */
#include <cstring>

#include "ValuesFixture.h"
#include "core/codes/Categories.h"
#include "devtree/NodeKinds.h"
#include "grid/KindCatalogue.h"
#include "values/ResetItemValues.h"
#include "values/SaveItemCell.h"

namespace {

using namespace valuestest;

class ResetItemValuesTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        std::memset(nodes, 0, sizeof nodes);
        std::strcpy(gTVS.g_TLNAdapters[0].szId, "A1B2C3D4000009");
        // Row 1 is backed by nodes[0], channel 0; row 2.1 by nodes[1], channel 1.
        gTVS.g_TLNAdapters[0].pNodes = nodes;
        root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        sensor = tree.InsertItem(root, Row("1", {"11111111000028", "", "", "", "", "21.5"}), true);
        counterDevice = tree.InsertItem(root, Row("2", {"2222222200001D"}), true);
        counter = tree.InsertItem(counterDevice, Row("2.1", {"2222222200001D", "", "", "", "", "1234"}), true);
        // Rows get their place in the visible list by expanding the parent, and the tests address
        // sensor and counter by that m_nRow. The root comes first, since the device lies below it.
        tree.Expand(root, root->m_nRow);
        tree.Expand(counterDevice, counterDevice->m_nRow);
        nodes[0].SetMin(0, 18);
        nodes[0].SetMax(0, 25);
        nodes[0].SetMinTime(0, 100);
        nodes[1].SetMin(1, 5);
        nodes[1].SetMax(1, 9);
    }
    void TearDown() override {
        gTVS.g_TLNAdapters[0].pNodes = nullptr;
        SetRowKindCatalogue({});
        // Handlers registered by tests hold references to local variables of the test body, which
        // are gone by now. They must be removed before anything calls them again.
        RegisterCounterReset(CAT_TARVELIN, {});
        RegisterStatisticsLookup(CAT_WEATHER, {});
        CValuesFixture::TearDown();
    }
    SNodeInfo nodes[32];
    // The tree comes from the base fixture; these are just shortcuts to its rows.
    CTreeItem *root, *sensor, *counterDevice, *counter;
};

TEST_F(ResetItemValuesTest, MinimumAndMaximumStartOverCountersGoToZero) {
    EXPECT_EQ(ResetItemValues(tree, RESET_BY_ROW, RESET_ALL_ROWS, RESET_MIN_MAX, 0), 0);
    // The start values are the limits of a 32-bit integer, so the next value measured replaces
    // both. A counter row gets 0 instead.
    EXPECT_EQ(nodes[0].Min(0), 2147483647.0);
    EXPECT_EQ(nodes[0].Max(0), -2147483648.0);
    EXPECT_EQ(nodes[0].MinTime(0), 0);
    EXPECT_EQ(nodes[1].Min(1), 0.0);
    EXPECT_EQ(nodes[1].Max(1), 0.0);
    // Sub item 5 is the value cell, which held "21.5".
    EXPECT_EQ(sensor->GetInfo()->GetSubItem(5), "") << "the next pass writes the value again";
    EXPECT_TRUE(nodes[0].HasFlags(0, CF_NEW_VALUE | CF_REDRAW));
}

TEST_F(ResetItemValuesTest, OnlyTheWantedHalfAndOnlyTheAddressedRow) {
    ResetItemValues(tree, RESET_BY_ROW, sensor->m_nRow, RESET_MAX, 0);
    EXPECT_EQ(nodes[0].Min(0), 18);
    EXPECT_EQ(nodes[0].Max(0), -2147483648.0);
    EXPECT_EQ(nodes[1].Max(1), 9) << "a reset by list row stops after its row";
}

TEST_F(ResetItemValuesTest, CollapsedRowsOnlyForEveryRow) {
    tree.Collapse(counterDevice);
    // Row 0 with a category resets the sensor but passes over the collapsed counter;
    // RESET_ALL_ROWS reaches it too.
    ResetItemValues(tree, CAT_TARVELIN, 0, RESET_MIN_MAX, 0);
    EXPECT_EQ(nodes[1].Max(1), 9);
    EXPECT_EQ(nodes[0].Max(0), -2147483648.0);
    ResetItemValues(tree, CAT_TARVELIN, RESET_ALL_ROWS, RESET_MIN_MAX, 0);
    EXPECT_EQ(nodes[1].Max(1), 0.0);
}

TEST_F(ResetItemValuesTest, OneWireCounterTakesItsShownCountAsOffset) {
    nodes[1].nSubType = 1; // level 1: the count is in shown word 4
    nodes[1].SetShown(4, 1234);
    nodes[1].SetShown(0, 17);
    ResetItemValues(tree, RESET_BY_ROW, counter->m_nRow, RESET_COUNTERS, 0);
    // The count so far, 1234, becomes the offset, and shown words 1 to 4 take the same number,
    // while word 0 goes from 17 to 0.
    EXPECT_DOUBLE_EQ(nodes[1].dOffset(), 1234);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(nodes[1].Shown(i), 1234);
    EXPECT_EQ(nodes[1].Shown(0), 0);
    EXPECT_EQ(nodes[0].MinTime(0), 100) << "no statistics change on a counter reset";
}

TEST_F(ResetItemValuesTest, ExitSavesCounterReadingsAndClearsNothing) {
    // RESET_AT_EXIT stands in the row argument and turns the reset into a save: the counter's text
    // goes to setting "06", the sensor gets no entry, and cells and records keep their contents.
    ResetItemValues(tree, RESET_BY_ROW, RESET_AT_EXIT, RESET_COUNTERS, 0);
    const std::string key = ItemKeyPath(tree, counter);
    EXPECT_EQ(Settings().GetValue(key, "06"), "1234");
    EXPECT_FALSE(Settings().GetValue(ItemKeyPath(tree, sensor), "06"));
    EXPECT_EQ(nodes[0].Max(0), 25);
    EXPECT_EQ(counter->GetInfo()->GetSubItem(5), "1234");
}

TEST_F(ResetItemValuesTest, CategoryHandlersGetTheWantedReading) {
    std::vector<double> values;
    RegisterCounterReset(CAT_TARVELIN, [&](ECounterStep step, SCounterReset& r) {
        // The handler is asked for several steps; returning false leaves a step to the default
        // code, true replaces it.
        if (step != ECounterStep::Reset)
            return false;
        values.push_back(r.value);
        *r.valueText = "set";
        return true;
    });
    ResetItemValues(tree, RESET_BY_ROW, counter->m_nRow, RESET_COUNTERS, -1000.5);
    // The wanted reading arrives unchanged, with sign and fraction, and the Reset step comes once
    // for the one row.
    EXPECT_EQ(values, std::vector<double>{-1000.5});
    EXPECT_EQ(counter->GetInfo()->GetSubItem(5), "set");
    EXPECT_DOUBLE_EQ(nodes[1].dOffset(), 0) << "the handler replaced the 1-Wire steps";
}

TEST_F(ResetItemValuesTest, StatisticsAreResetWhereTheFormatterKeepsThem) {
    SNodeInfo kept;
    std::memset(&kept, 0, sizeof kept);
    kept.SetMax(3, 30);
    // The lookup names channel 3 of a separate record, although row 1.4 belongs to channel 4 of
    // the weather table. The reset has to follow the lookup, so the table's 30 survives.
    RegisterStatisticsLookup(CAT_WEATHER, [&](const CTabulorixTree&, const CTreeItem*, const CTreeItem*) {
        return SStatisticsSlot::Of(&kept, 3);
    });
    CTreeItem* weather = tree.InsertRootItem(Row("WEATHER-I/O"));
    tree.InsertItem(weather, Row("1.4", {"000000008004F8"}));
    gTVS.aWeatherNodes[0].SetMax(4, 30);
    ResetItemValues(tree, CAT_WEATHER, RESET_ALL_ROWS, RESET_MIN_MAX, 0);
    EXPECT_EQ(kept.Max(3), -2147483648.0);
    EXPECT_EQ(gTVS.aWeatherNodes[0].Max(4), 30) << "the channel record the formatter never reads";
}

} // namespace
