// The Modbus meter rows: values from the meter table, statistics per meter, the bus age.

#include <functional>

#include "ValuesFixture.h"
#include "core/codes/Categories.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"
#include "values/ModbusRows.h"
#include "values/ResetItemValues.h"
#include "values/ValueServices.h"

namespace {

using namespace valuestest;

// Two buses are set up with one meter each, and both meters carry number 1 in their row texts. A
// test writes readings into the global meter table, refreshes one bus with Run and reads the
// cells, colours or day store of its rows.
class ModbusRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        InstallValueServices(services);
        gTVS.dwCategories2 = 0x2;
        gTVS.nViewType = 2;
        gTVS.tRunTime = 200;
        for (int b = 0; b < 2; ++b) {
            // Meter b of the table belongs to bus b, so writing g_ModbusMeters[1] changes the
            // second bus and leaves the first alone.
            gTVS.g_ModbusBuses[b].nFirstMeter = b;
            gTVS.g_ModbusBuses[b].nMeters = 1;
            gTVS.g_ModbusBuses[b].nBaud = 9600;
            gTVS.g_ModbusMeters[b].dCostFactor = 1;
            gTVS.g_ModbusMeters[b].dwValuesRead = ~0u; // the bus thread has read every value
        }
        gTVS.nModbusBuses = 2;
        bus[0] = tree.InsertRootItem(Row("Modbus-I/O 1"));
        bus[1] = tree.InsertRootItem(Row("Modbus-I/O 2"));
    }
    // Services and catalogue are global. They are taken back before the base fixture goes, so that
    // the next test starts without them.
    void TearDown() override {
        ReleaseValueServices();
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    // Channel n of meter 1 on bus b.
    CTreeItem* Add(int b, int n, const std::string& range = "1", const std::string& end = "1") {
        // The text names meter and channel: Add(1, 4) makes row "1.4" under the second bus, the
        // same text as Add(0, 4) under the first.
        CTreeItem* row =
            tree.InsertItem(bus[b], CellsRow("1." + std::to_string(n),
                                             {.id = "000000000000EC", .scaleEnd = "1000", .end = end, .range = range}));
        tree.Expand(bus[b], bus[b]->m_nRow);
        return row;
    }
    // 36000 is the time of day in seconds. At ten seconds a slot, the pass writes slot 3600 of a
    // day store.
    int Run(int b) { return UpdateModbusRows(tree, bus[b], 0, 36000); }
    const std::string& Cell(CTreeItem* node, int sub) { return node->GetInfo()->GetSubItem(sub); }
    SGridLiveServices services;
    CTreeItem* bus[2] = {};
    // A reference into the global table, so setting a field here is what the next Run reads.
    SModbusMeter& meter = gTVS.g_ModbusMeters[0];
};

TEST_F(ModbusRowsTest, ChannelsShowPhysicalValuesAndStoreOnTheRowsRange) {
    // The stored number is the physical value times the range, rounded: 7.25 x 10 = 72.5 gives 73.
    // The power factor is shown as its distance from 1 (0.95 as -0.05) but stored as 0.95 x 1000 =
    // 950. Energy counts hundredths above the base: (250075 - 100000) / 100 = 1500.75.
    const struct {
        int n;
        std::function<void(SModbusMeter&)> set;
        std::string range;
        std::string end;
        const char* text;
        int stored;
    } cases[] = {
        {0, [](SModbusMeter& m) { m.dPower = 1234.5; }, "1", "1", "1234.50", 1235},
        {3, [](SModbusMeter& m) { m.dPowerFactor = 0.95; }, "1000", "1", "-0.05", 950},
        {4, [](SModbusMeter& m) { m.nEnergy = 250075, m.nEnergyBase = 100000; }, "1", "1", "1500.75", 1501},
        {6, [](SModbusMeter& m) { m.dFrequency = 49.98, m.dFrequencyOffset = 0.02; }, "100", "1", "50.00", 5000},
        {13, [](SModbusMeter& m) { m.adCurrent[2] = 7.25; }, "10", "1", "7.25", 73},
        {20, [](SModbusMeter&) {}, "1", "1", "999.90", 1000},
        {0, [](SModbusMeter& m) { m.dPower = 5; }, "0", "1", "5.00", 0}, // no range: nothing stored
    };
    UseDataRoot();
    int k = 0;
    for (const auto& c : cases) {
        // Deleting the rows also drops the store the last row owned. The bus root goes with them
        // and has to be inserted again before Add uses it.
        tree.DeleteAll();
        bus[0] = tree.InsertRootItem(Row("Modbus-I/O 1"));
        CTreeItem* row = Add(0, c.n, c.range, c.end);
        // A segment of its own for each case keeps a slot written by an earlier case from passing
        // for this one's result.
        const std::string id = Segment("000000000000EC_" + std::to_string(k++));
        row->GetInfo()->m_pStorage.reset(new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1));
        // Clearing the record also clears the cost factor and the read marks, so both are set
        // again before the case puts in its value.
        meter = {};
        meter.dCostFactor = 1;
        meter.dwValuesRead = ~0u;
        c.set(meter);
        Run(0);
        EXPECT_EQ(Cell(row, SUB_VALUE), c.text) << c.n;
        EXPECT_EQ(row->GetInfo()->m_pStorage->MemFileGetValueAt(3600), c.stored) << c.n;
    }
}

TEST_F(ModbusRowsTest, ConsumptionViewPricesPower) {
    CTreeItem* power = Add(0, 0);
    // In this view the power row shows cost per hour: 2500 W / 1000 x 0.3 = 0.75.
    gTVS.nViewType = 4;
    meter.dPower = 2500;
    meter.dCostFactor = 0.3;
    Run(0);
    EXPECT_EQ(Cell(power, SUB_VALUE), "0.75");
}

TEST_F(ModbusRowsTest, RootShowsTheSummedPowerCollapsedAndTheSpeedExpanded) {
    Add(0, 0);
    // With two meters from index 0 on, the first bus covers both records, and its sum is 1000 +
    // 500 = 1500.
    gTVS.g_ModbusBuses[0].nMeters = 2;
    gTVS.g_ModbusBuses[0].nReadMs = 95;
    meter.dPower = 1000;
    gTVS.g_ModbusMeters[1].dPower = 500;
    Run(0);
    EXPECT_EQ(Cell(bus[0], SUB_VALUE), "9600 bd");
    EXPECT_EQ(Cell(bus[0], SUB_UNIT), "");
    EXPECT_EQ(Cell(bus[0], SUB_KEY), "95");
    tree.Collapse(bus[0]);
    Run(0);
    EXPECT_EQ(Cell(bus[0], SUB_VALUE), "1500.0000");
    EXPECT_EQ(Cell(bus[0], SUB_UNIT), "W");
    // The sum of a stale bus is stale; the speed shown expanded is no reading.
    gTVS.aModbusNodes[0].nErrors = kStaleReads;
    Run(0);
    EXPECT_EQ(Cell(bus[0], SUB_VALUE), "1500.0000");
    EXPECT_EQ(bus[0]->GetInfo()->m_crAlarm, kStaleRowColor);
    tree.Expand(bus[0], bus[0]->m_nRow);
    Run(0);
    EXPECT_EQ(bus[0]->GetInfo()->m_crAlarm, kNormalRowColor);
}

TEST_F(ModbusRowsTest, MetersWithOneNumberOnTwoBusesKeepTheirOwnStatistics) {
    CTreeItem* first = Add(0, 0);
    CTreeItem* second = Add(1, 0);
    // Starting the extremes afresh lets the first reading set both minimum and maximum. The later
    // 50 then lowers only the first meter's minimum.
    ResetItemValues(tree, CAT_MODBUS, RESET_ALL_ROWS, RESET_MIN_MAX, 0);
    meter.dPower = 100;
    gTVS.g_ModbusMeters[1].dPower = 500;
    Run(0);
    Run(1);
    meter.dPower = 50;
    Run(0);
    Run(1);
    EXPECT_EQ(Cell(first, SUB_MIN), "50.0000");
    EXPECT_EQ(Cell(first, SUB_MAX), "100.0000");
    EXPECT_EQ(Cell(second, SUB_MIN), "500.0000");
    EXPECT_EQ(Cell(second, SUB_MAX), "500.0000");

    // The second bus fails: only its rows turn grey, and only they stop raising alarms.
    gTVS.aModbusNodes[1].nAge() = 4;
    Run(0);
    Run(1);
    EXPECT_EQ(first->GetInfo()->m_crAlarm, kNormalRowColor);
    EXPECT_EQ(second->GetInfo()->m_crAlarm, kStaleRowColor);
}

TEST_F(ModbusRowsTest, CounterResetShowsZeroOrTheWantedReading) {
    CTreeItem* energy = Add(0, 4);
    CTreeItem* frequency = Add(0, 6);
    meter.nEnergy = 4567890;
    meter.nEnergyBase = 1000;
    Run(0);
    EXPECT_EQ(Cell(energy, SUB_VALUE), "45668.90");
    ResetItemValues(tree, RESET_BY_ROW, energy->m_nRow, RESET_COUNTERS, 0);
    Run(0);
    EXPECT_EQ(Cell(energy, SUB_VALUE), "0.00");
    // The wanted reading is passed with a minus sign and shown without it. Counting goes on from
    // there: 25 more hundredths turn 1234.50 into 1234.75.
    ResetItemValues(tree, RESET_BY_ROW, energy->m_nRow, RESET_COUNTERS, -1234.5);
    Run(0);
    EXPECT_EQ(Cell(energy, SUB_VALUE), "1234.50");
    meter.nEnergy += 25;
    Run(0);
    EXPECT_EQ(Cell(energy, SUB_VALUE), "1234.75");

    // The frequency row takes the value as its offset.
    ResetItemValues(tree, RESET_BY_ROW, frequency->m_nRow, RESET_COUNTERS, 0.125);
    EXPECT_EQ(meter.dFrequencyOffset, 0.125);
    // No Run comes between the reset and this check, so the reset itself has to write the cell.
    EXPECT_EQ(Cell(frequency, SUB_VALUE), "0.1250");
}

} // namespace
