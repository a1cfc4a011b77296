// The electricity meter rows and the S0-plus rows: value slots of a device record, with the
// statistics and alarm marks of each slot in the record.

#include <cstdio>

#include "ValuesFixture.h"
#include "core/codes/Categories.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"
#include "ports/MeterProbeRows.h"
#include "values/MeterRows.h"
#include "values/ResetItemValues.h"
#include "values/S0PlusRows.h"
#include "values/ValueServices.h"

namespace {

using namespace valuestest;

std::string SlotId(int slot) {
    char id[16];
    std::snprintf(id, sizeof id, "00000000%06X", 0x2000F8 + (slot << 8));
    return id;
}

// What both kinds of root share: rows "1.slot" of device 1, the statistics services installed.
class SlotRowsFixture : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        InstallValueServices(services);
        gTVS.nViewType = 2;
        gTVS.tRunTime = 200;
    }
    void TearDown() override {
        ReleaseValueServices();
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    CTreeItem* Slot(int slot, const std::string& unit = "", const std::string& upper = "1000000") {
        CTreeItem* row = tree.InsertItem(
            root,
            CellsRow(
                "1." + std::to_string(slot),
                {.id = SlotId(slot), .unit = unit, .scaleEnd = "1000", .upper = upper, .upperAction = "SET Alarm=1"}));
        tree.Expand(root, root->m_nRow);
        return row;
    }
    CStorage& StoreOf(CTreeItem* row, int slot) {
        UseDataRoot();
        const std::string id = Segment(SlotId(slot) + "_" + std::to_string(slot));
        row->GetInfo()->m_pStorage.reset(
            new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x2000F8 + (slot << 8), 0, slot, 1));
        return *row->GetInfo()->m_pStorage;
    }
    const std::string& Cell(CTreeItem* node, int sub) { return node->GetInfo()->GetSubItem(sub); }

    SGridLiveServices services;
    CTreeItem* root = nullptr;
};

class MeterRowsTest : public SlotRowsFixture {
protected:
    void SetUp() override {
        SlotRowsFixture::SetUp();
        gTVS.dwCategories = 0x800000u;
        gTVS.nMeters = 1;
        meter.dViewFactor = 1;
        // The meter has delivered every slot; the tests of rows before a readout clear this.
        meter.adwFoundMask[0] = meter.adwFoundMask[1] = 0xFFFFFFFFu;
        root = tree.InsertRootItem(Row("EDL-I/O"));
    }
    int Run(int secondOfDay = 36000) { return UpdateEdlRows(tree, root, 0, secondOfDay); }
    SEDLMeter& meter = gTVS.g_EDLMeters[0];
};

TEST_F(MeterRowsTest, ValueTextsByKindAndView) {
    const struct {
        int slot;
        int view;
        double value;
        std::string unit;
        const char* text;
    } cases[] = {
        {0, 0, 30070.25, "kWh", "30070"},      {0, 1, 9998.5, "kWh", "9998.50"}, {0, 2, 30070.25, "kWh", "30070.2500"},
        {0, 2, 2000000.4, "kWh", "2000000.4"}, {2, 1, 1500, "KW", "1.50"},       {2, 1, 1500, "kW", "1500.00"},
        {2, 4, 1500, "W", "300.00"},           {9, 2, 50.02, "Hz", "50.0200"},   {9, 0, 2000000, "Hz", "#inf"},
        {0, 4, 1000, "kWh", "200.00"},
    };
    meter.dViewFactor = 0.2;
    for (const auto& c : cases) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("EDL-I/O"));
        CTreeItem* row = Slot(c.slot, c.unit);
        gTVS.nViewType = c.view;
        meter.adSlotValue[c.slot] = c.value;
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(Cell(row, SUB_VALUE), c.text) << c.slot << " " << c.view << " " << c.value;
    }
}

TEST_F(MeterRowsTest, ImportedEnergyFromSlot33AndRelativeToTheLastPeriod) {
    CTreeItem* import = Slot(0, "kWh");
    CStorage& store = StoreOf(import, 0);
    meter.adSlotValue[0] = 1500;
    meter.adSlotValue[33] = 1700;
    meter.dImportBase = 100;
    Run();
    EXPECT_EQ(Cell(import, SUB_VALUE), "1400.0000");
    // The meter gives its imported energy in slot 33 only, and shows it relative to the end of
    // the last billing period; the store takes the reading before that.
    meter.adwFoundMask[0] = 0;
    meter.dwFlags = EDL_FLAG_USE_RELATIVE;
    meter.adHistoryValue[2][1] = 1000;
    Run(36010);
    EXPECT_EQ(Cell(import, SUB_VALUE), "600.0000");
    EXPECT_EQ(store.MemFileGetValueAt(3601), 1600);
}

// Rows built before the meter's first readout (from its protocol file, or a meter found again
// at a start) show and store nothing until the readout brings their reading: a 0 would be wrong.
TEST_F(MeterRowsTest, ARowShowsAndStoresNothingUntilTheMeterDeliveredItsReading) {
    const struct {
        int slot;
        const char* unit;
        double value;
        const char* text;
        int stored;
    } cases[] = {{0, "kWh", 1846, "1846.0000", 1846},
                 {1, "kWh", 12.5, "12.5000", 13},
                 {2, "W", 300, "300.0000", 30},
                 {9, "Hz", 50, "50.0000", 5000}};
    for (const auto& c : cases) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("EDL-I/O"));
        CTreeItem* row = Slot(c.slot, c.unit);
        CStorage& store = StoreOf(row, c.slot);
        meter.adwFoundMask[0] = meter.adwFoundMask[1] = 0;
        meter.adSlotValue[c.slot] = 0;
        Run(36000);
        EXPECT_EQ(Cell(row, SUB_VALUE), "") << c.slot;
        EXPECT_EQ(store.MemFileGetValueAt(3600), 0) << c.slot << ": a sample before the readout";
        MarkMaskSlotFound(meter.adwFoundMask, c.slot);
        meter.adSlotValue[c.slot] = c.value;
        Run(36010);
        EXPECT_EQ(Cell(row, SUB_VALUE), c.text) << c.slot;
        EXPECT_EQ(store.MemFileGetValueAt(3601), c.stored) << c.slot;
    }
}

TEST_F(MeterRowsTest, HistoryUsesTheSlotFactorAndDropsValuesOutOfRange) {
    CTreeItem* power = Slot(2, "W");
    CStorage& store = StoreOf(power, 2);
    meter.adSlotValue[2] = 2340;
    Run();
    EXPECT_EQ(store.MemFileGetValueAt(3600), 234); // x 0.1
    meter.adSlotValue[2] = 12345678;
    m_clock.Advance(10);
    Run();
    EXPECT_EQ(Cell(power, SUB_VALUE), "0.0000");
}

TEST_F(MeterRowsTest, RootShowsPowerExpandedAndEnergyCollapsed) {
    Slot(2, "W");
    gTVS.nMeters = 2;
    meter.adSlotValue[0] = 100.5;
    meter.adSlotValue[2] = 300;
    gTVS.g_EDLMeters[1].adwFoundMask[0] = 0b101; // import and power
    gTVS.g_EDLMeters[1].adSlotValue[0] = 50;
    gTVS.g_EDLMeters[1].adSlotValue[2] = 200;
    meter.nReadMs = 812;
    Run();
    EXPECT_EQ(Cell(root, SUB_NAME), "Summe Wirkleistung");
    EXPECT_EQ(Cell(root, SUB_LOCATION), "EDL-Zähler");
    EXPECT_EQ(Cell(root, SUB_VALUE), "500.0000");
    EXPECT_EQ(Cell(root, SUB_UNIT), "W");
    EXPECT_EQ(Cell(root, SUB_KEY), "812");
    tree.Collapse(root);
    Run();
    EXPECT_EQ(Cell(root, SUB_NAME), "Wirkarbeit Bezug (+)");
    EXPECT_EQ(Cell(root, SUB_VALUE), "150.5000");
    EXPECT_EQ(Cell(root, SUB_UNIT), "kWh");
}

// The total is that of the meters whose threads run: the meter of record 1 ended (its port left
// use) and adds nothing of its last reading, the meter of record 2 after it runs and adds its
// own, though the count of running meters no longer reaches its record.
TEST_F(MeterRowsTest, TheTotalTakesTheRunningMetersNotOneThatEnded) {
    Slot(2, "W");
    gTVS.nMeters = 2;
    meter.adSlotValue[2] = 300;
    const struct {
        int state;
        double watts;
    } others[] = {{EDL_RECORD_ENDED, 573}, {EDL_RECORD_RUNNING, 200}};
    for (int i = 0; i < 2; ++i) {
        SEDLMeter& other = gTVS.g_EDLMeters[i + 1];
        other.adwFoundMask[0] = 0b100; // power
        other.adSlotValue[2] = others[i].watts;
        other.nRecordState = others[i].state;
    }
    Run();
    EXPECT_EQ(Cell(root, SUB_VALUE), "500.0000");
}

// The rows stand for a meter that ended, and a meter of another port took its record: they show
// and store none of the new meter's readings (they would go into the ended meter's files) until
// the next build of the tree, which names the record's rows by the new meter.
TEST_F(MeterRowsTest, RowsOfAnEndedMeterGetNothingOfTheMeterThatTookItsRecord) {
    CTreeItem* row = Slot(2, "W");
    CStorage& store = StoreOf(row, 2);
    meter.adSlotValue[2] = 300;
    meter.nRecordState = EDL_RECORD_TAKEN_OVER;
    Run(36000);
    EXPECT_EQ(Cell(row, SUB_VALUE), "");
    EXPECT_EQ(store.MemFileGetValueAt(3600), 0) << "the new meter's reading went into the ended meter's store";
    BeginMeterRecordsBuild(); // the next build
    EXPECT_EQ(meter.nRecordState, EDL_RECORD_RUNNING);
    Run(36010);
    EXPECT_EQ(Cell(row, SUB_VALUE), "300.0000");
    EXPECT_EQ(store.MemFileGetValueAt(3601), 30);
}

// The root's total of all meters is no total of now while a meter in it is stale: it shows the
// readings the rows show in the stale colour, and turns normal with the meter's next readout. A
// reading a meter has not given (its found bit clear) is in no total, and its meter's age neither.
TEST_F(MeterRowsTest, TheTotalTurnsStaleWithAStaleMeterInIt) {
    Slot(2, "W");
    gTVS.nMeters = 3;
    SEDLMeter& second = gTVS.g_EDLMeters[1];
    SEDLMeter& third = gTVS.g_EDLMeters[2];
    meter.adSlotValue[0] = 100;
    meter.adSlotValue[2] = 300;
    second.adwFoundMask[0] = 0b101; // import and power
    second.adSlotValue[0] = 50;
    second.adSlotValue[2] = 573;
    third.adSlotValue[0] = 7000; // left by readouts that no longer carry them
    third.adSlotValue[2] = 999;
    third.nFailures = kStaleReads;
    const struct {
        const char* name;
        bool energy; // the collapsed root's total
        int secondFailures;
        const char* total;
        std::int32_t colour;
    } cases[] = {
        {"both fresh", false, 0, "873.0000", kNormalRowColor},
        {"the second stale", false, kStaleReads, "873.0000", kStaleRowColor},
        {"the second back", false, 0, "873.0000", kNormalRowColor},
        {"energy, the second stale", true, kStaleReads, "150.0000", kStaleRowColor},
        {"energy, the second back", true, 0, "150.0000", kNormalRowColor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.energy)
            tree.Collapse(root);
        second.nFailures = c.secondFailures;
        Run();
        EXPECT_EQ(Cell(root, SUB_VALUE), c.total);
        EXPECT_EQ(root->GetInfo()->m_crAlarm, c.colour);
    }
}

TEST_F(MeterRowsTest, AlarmsEndAndFireAgainAlsoBeyondChannel31) {
    for (int slot : {2, 33}) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("EDL-I/O"));
        runner.commands.clear();
        CTreeItem* row = Slot(slot, "", "500");
        for (double v : {800.0, 900.0, 100.0, 800.0}) {
            meter.adSlotValue[slot] = v;
            Run();
        }
        EXPECT_EQ(runner.commands, (std::vector<std::string>{"16:SET Alarm=1", "16:SET Alarm=1"})) << slot;
        EXPECT_TRUE(meter.adwSlotFlags[slot] & CF_UPPER_ALARM);
        meter.nFailures = 2; // no new alarm, but the end is still seen
        meter.adSlotValue[slot] = 100;
        Run();
        EXPECT_FALSE(meter.adwSlotFlags[slot] & CF_UPPER_ALARM);
        meter.nFailures = 0;
        (void)row;
    }
}

TEST_F(MeterRowsTest, PositiveSlotsTakeAMinimum) {
    CTreeItem* power = Slot(3, "W");
    StartSlotMinMax(meter.adSlotMin, meter.adSlotMax); // as the meter search does
    meter.adSlotValue[3] = 300;
    Run();
    meter.adSlotValue[3] = 250;
    Run();
    EXPECT_EQ(Cell(power, SUB_MIN), "250.0000");
    EXPECT_EQ(Cell(power, SUB_MAX), "300.0000");
    // A reset starts both again.
    ResetItemValues(tree, CAT_EDL, RESET_ALL_ROWS, RESET_MIN_MAX, 0);
    EXPECT_EQ(meter.adSlotMin[3], 2147483647.0);
    meter.adSlotValue[3] = 280;
    Run();
    EXPECT_EQ(Cell(power, SUB_MIN), "280.0000");
    EXPECT_EQ(Cell(power, SUB_MAX), "280.0000");
}

TEST_F(MeterRowsTest, CounterResetSetsTheBaselineOrClearsItWithCtrl) {
    CTreeItem* import = Slot(0, "kWh");
    CTreeItem* exportRow = Slot(1, "kWh");
    meter.adSlotValue[0] = 5000;
    meter.adSlotValue[1] = 70;
    ResetItemValues(tree, RESET_BY_ROW, import->m_nRow, RESET_COUNTERS, -1234.5);
    EXPECT_DOUBLE_EQ(meter.dImportBase, 5000 - 1234.5);
    ResetItemValues(tree, RESET_BY_ROW, exportRow->m_nRow, RESET_COUNTERS, 0);
    Run();
    EXPECT_EQ(Cell(import, SUB_VALUE), "1234.5000");
    EXPECT_EQ(Cell(exportRow, SUB_VALUE), "0.0000");

    struct CCtrlView : CRecordingView {
        bool IsKeyHeld(int vk) override { return vk == VK_CONTROL; }
    } ctrl;
    SetFormatterView({&ctrl, {}});
    ResetItemValues(tree, RESET_BY_ROW, import->m_nRow, RESET_COUNTERS, 0);
    EXPECT_EQ(meter.dImportBase, 0.0);
}

class S0PlusRowsTest : public SlotRowsFixture {
protected:
    void SetUp() override {
        SlotRowsFixture::SetUp();
        gTVS.dwCategories = 0x800000u;
        gTVS.g_nS0PlusCounters = 1;
        counter.dViewFactor = 1;
        counter.adwFoundMask[0] = counter.adwFoundMask[1] = ~0u; // every slot delivered
        root = tree.InsertRootItem(Row("S0_Plus-I/O"));
    }
    int Run() { return UpdateS0PlusRows(tree, root, 0, 36000); }
    SS0PlusCounter& counter = gTVS.g_S0PlusCounters[0];
};

TEST_F(S0PlusRowsTest, ActivePowerRowsArePricedInTheConsumptionView) {
    const struct {
        std::string unit;
        int view;
        const char* text;
    } cases[] = {{"KW", 1, "1.50"}, {"KW", 2, "1.5000"}, {"KW", 4, "0.38"}, {"W", 4, "0.38"}, {"W", 1, "1500.00"}};
    counter.dViewFactor = 0.25;
    counter.adSlotValue[2] = 1500;
    for (const auto& c : cases) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("S0_Plus-I/O"));
        CTreeItem* power = Slot(2, c.unit);
        gTVS.nViewType = c.view;
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(Cell(power, SUB_VALUE), c.text) << c.unit << " " << c.view;
    }
}

TEST_F(S0PlusRowsTest, HistoryUsesTheCounterSlotFactor) {
    CTreeItem* current = Slot(16, "A");
    CTreeItem* energy = Slot(0, "kWh");
    CStorage& currentStore = StoreOf(current, 16);
    CStorage& energyStore = StoreOf(energy, 0);
    counter.adSlotValue[16] = 2.25;
    counter.adSlotValue[0] = 321;
    Run();
    EXPECT_EQ(currentStore.MemFileGetValueAt(3600), 225);
    EXPECT_EQ(energyStore.MemFileGetValueAt(3600), 321);
}

TEST_F(S0PlusRowsTest, RootSumsEnergyCollapsedAndPowerExpanded) {
    Slot(2, "W");
    gTVS.g_nS0PlusCounters = 2;
    counter.nMaxValues = 7;
    counter.adSlotValue[0] = 10;
    counter.adSlotValue[2] = 400;
    SS0PlusCounter& second = gTVS.g_S0PlusCounters[1];
    second.adwFoundMask[0] = 0b101; // energy and power
    second.adSlotValue[0] = 2.5;
    second.adSlotValue[2] = 100;
    Run();
    EXPECT_EQ(Cell(root, SUB_KEY), "7");
    EXPECT_EQ(Cell(root, SUB_VALUE), "500.0000");
    EXPECT_EQ(Cell(root, SUB_UNIT), "W");
    tree.Collapse(root);
    Run();
    EXPECT_EQ(Cell(root, SUB_VALUE), "12.5000");
    EXPECT_EQ(Cell(root, SUB_UNIT), "kWh");
    EXPECT_EQ(Cell(root, SUB_NAME), "Wirkarbeit Bezug (+)");
    // A stale counter makes the total stale; its next reading makes it normal again.
    second.nAge = kStaleReads;
    Run();
    EXPECT_EQ(Cell(root, SUB_VALUE), "12.5000");
    EXPECT_EQ(root->GetInfo()->m_crAlarm, kStaleRowColor);
    second.nAge = 0;
    Run();
    EXPECT_EQ(root->GetInfo()->m_crAlarm, kNormalRowColor);
}

TEST_F(S0PlusRowsTest, AlarmsEndAndFireAgainAndSlotsTakeAMinimum) {
    CTreeItem* row = Slot(33, "kWh", "500");
    StartSlotMinMax(counter.adSlotMin, counter.adSlotMax);
    for (double v : {800.0, 100.0, 800.0, 700.0}) {
        counter.adSlotValue[33] = v;
        Run();
    }
    EXPECT_EQ(runner.commands, (std::vector<std::string>{"16:SET Alarm=1", "16:SET Alarm=1"}));
    EXPECT_EQ(Cell(row, SUB_MIN), "100.0000");
    EXPECT_EQ(Cell(row, SUB_MAX), "800.0000");
}

TEST_F(S0PlusRowsTest, NothingRunsWhileTheCategoryIsOff) {
    CTreeItem* row = Slot(2, "W");
    gTVS.dwCategories = 0;
    counter.adSlotValue[2] = 5;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Cell(row, SUB_VALUE), "");
}

} // namespace
