// The S0 input rows and the RS485 counter rows.

#include <deque>
#include <functional>

#include "ValuesFixture.h"
#include "core/codes/Categories.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"
#include "meters/S0Input.h"
#include "values/RS485Rows.h"
#include "values/ResetItemValues.h"
#include "values/S0Rows.h"
#include "values/ValueServices.h"

namespace {

using namespace valuestest;

// Drives UpdateS0Rows over one simulated S0 adapter. A test writes rates, pulse totals and window
// times into the global state, runs a pass and then reads cells, icons, store slots or alarm
// commands back from the tree.
class S0RowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        gTVS.dwCategories = 0x80000000u;
        gTVS.nViewType = 1;
        // Just past the start-up time in which limits are not judged:
        // LimitsWaitForTheFirstThreeMinutes shows 180 still silent and 181 judged.
        gTVS.tRunTime = 200;
        root = tree.InsertRootItem(Row("S0-Counter"));
        record.dFactor() = 1;
        record.dOffset() = 1;
        adapter.dViewFactor = 1;
        // Shown value 0 holds the millisecond time from which the age of the last window is
        // counted, cut to 32 bits. Setting it to now makes the age zero, so a test that leaves it
        // alone sees the plain rate without decay.
        record.SetShown(0, static_cast<std::int32_t>(m_clock.MonotonicMs()));
        record.SetHasReading(true); // a counting window closed
    }
    void TearDown() override {
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    // The power row (channel 0) and the meter row (channel 1) of adapter 1, with the zero point
    // 0 and end value and range as given.
    CTreeItem* Power(const std::string& range = "1", const std::string& colour = "00FF00") {
        CTreeItem* row = tree.InsertItem(
            root,
            CellsRow("1.0", {.id = "000000000000DE", .unit = "W", .scaleEnd = "1000", .end = range, .range = range}));
        row->GetInfo()->SetSubItem(SUB_SERIES_COLOR, colour);
        return row;
    }
    CTreeItem* Meter() {
        return tree.InsertItem(
            root,
            CellsRow("1.1", {.id = "000000000000DE", .unit = "kWh", .scaleEnd = "1000", .end = "1", .range = "1"}));
    }
    // Gives the row a day store. The smart pointer in the row's info owns it, so the returned
    // reference must not be used after another reset or once the row is gone.
    CStorage& StoreOf(CTreeItem* row, const std::string& id) {
        UseDataRoot();
        row->GetInfo()->m_pStorage.reset(
            new CStorage(nullptr, nullptr, Segment(id).c_str(), STORE_DAY_SLOTS, 0xDE, 0, 0, 1));
        return *row->GetInfo()->m_pStorage;
    }
    // Second 36000 of the day falls into slot 3600, as a slot covers ten seconds; the store tests
    // read that slot.
    int Run() { return UpdateS0Rows(tree, root, 0, 36000); }
    const std::string& Cell(CTreeItem* node, int sub) { return node->GetInfo()->GetSubItem(sub); }

    CTreeItem* root = nullptr;
    // Both references are bound to the global state that the rows read, so a change made through
    // them is seen by the next Run() without any copying.
    SNodeInfo& record = gTVS.aS0Nodes[0];
    SS0Adapter& adapter = gTVS.g_S0Adapters[0];
};

// The threshold is exclusive: at 20000 ms the rate 5 still stands, at 20001 ms it becomes 60000 /
// 20001 = 2. In the fifth case the formula would give 1, but the rate is 0 and the lower of the
// two wins.
TEST_F(S0RowsTest, PowerRowDecaysOnlyAfterTwentySecondsWithoutAWindow) {
    const struct {
        int view;
        std::uint64_t sinceWindowMs;
        int rate;
        std::string range;
        const char* text;
    } cases[] = {
        {1, 1000, 5, "1", "5.00"},    {1, 20000, 5, "1", "5.00"}, // not yet
        {1, 20001, 5, "1", "2.00"},                               // 60000 / 20001 truncated
        {1, 60000, 5, "1", "1.00"},                               // one pulse a minute
        {2, 60000, 0, "1", "0.0000"},                             // decay never raises the rate
        {0, 1000, 5, "0", "#inf"},                                // no measuring range
    };
    for (const auto& c : cases) {
        // DeleteAll takes the root with it, so root must be set again before Power() hangs a row
        // under it.
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("S0-Counter"));
        CTreeItem* power = Power(c.range);
        gTVS.nViewType = c.view;
        record.SetValue(0, c.rate);
        record.SetValue(1, 3); // pulses of the open window belong to the input thread
        record.SetShown(0, static_cast<std::int32_t>(m_clock.MonotonicMs() - c.sinceWindowMs));
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(Cell(power, SUB_VALUE), c.text) << c.sinceWindowMs << " " << c.range;
        // The open window's count must survive the display pass. If the pass cleared it, those
        // three pulses would be missing when the window closes.
        EXPECT_EQ(record.Value(1), 3);
    }
}

// An input thread whose ring events come from a script; a formatter pass may run between two
// events, on the same thread, so the order is fixed.
class CScriptedS0Line final : public IS0Line {
public:
    // The pass's pauses take no time: only the steps move the clock.
    explicit CScriptedS0Line(CManualClock& clock) : m_clock(clock) {
        // Replaces what a port wait does with an empty handler, which the destructor takes out
        // again so that it does not outlast the line.
        m_clock.Take(EWaiter::Port, [](int) {});
    }
    ~CScriptedS0Line() override { m_clock.Take(EWaiter::Port, nullptr); }
    struct SStep {
        int advanceMs;
        std::function<void()> before; // runs when the pulse arrives, before it is counted
    };
    std::deque<SStep> steps;
    bool HandleValid() override { return true; }
    bool SetDtr(bool) override { return true; }
    bool SetRts(bool) override { return true; }
    int ModemStatus(dword& status) override {
        status = 0; // positive wiring: a pulse is the ring line going off
        return 0;
    }
    // Each call plays one step: the clock moves first, then the callback runs, then the return
    // value 1 reports the pulse. A callback therefore sees the time of its pulse while that pulse
    // is not yet counted. With the script used up, the adapter count of 0 lets ReadS0PassOn
    // return.
    int WaitForRing(int) override {
        if (steps.empty()) {
            gTVS.nS0Adapters = 0; // the pass ends
            return 0;
        }
        // Copied, not referenced, because pop_front destroys the element before its callback is
        // run.
        SStep step = steps.front();
        steps.pop_front();
        m_clock.AdvanceMs(static_cast<std::uint64_t>(step.advanceMs));
        if (step.before)
            step.before();
        return 1;
    }
    void Beep(int, int) override {}

private:
    CManualClock& m_clock;
};

TEST_F(S0RowsTest, PulsesOfADecayedWindowStillReachTheTotal) {
    CTreeItem* power = Power();
    CTreeItem* meter = Meter();
    gTVS.nS0Adapters = 1;
    record.SetValue(0, 12); // the rate of the last closed window
    CScriptedS0Line line(m_clock);
    std::string decayed;
    // The steps add up to 25 s, past the 20 s after which the display decays. The callback runs
    // inside the third wait, with two pulses counted and the window still open, which is the
    // moment at which a display pass could lose them.
    line.steps = {{1000, nullptr}, {1000, nullptr}, {23000, [&] {
                                                         Run();
                                                         decayed = Cell(power, SUB_VALUE);
                                                     }}};
    ReadS0PassOn(line, 0, true);
    // The pass at 25 s showed the decayed rate (60000 / 25000, truncated); the window of three
    // pulses closed after it and handed all three to the total.
    EXPECT_EQ(decayed, "2.00");
    EXPECT_EQ(adapter.nTotalPulses, 3);
    Run();
    EXPECT_EQ(Cell(meter, SUB_VALUE), "3.00");
    // The closed window replaces the decayed rate: 3 x 60000 / 25000 = 7.2, cut to 7.
    EXPECT_EQ(Cell(power, SUB_VALUE), "7.00"); // 3 pulses in 25 s
}

TEST_F(S0RowsTest, ConsumptionViewPricesBothRows) {
    CTreeItem* power = Power();
    CTreeItem* meter = Meter();
    power->GetInfo()->SetSubItem(SUB_UPPER, "1000");
    power->GetInfo()->SetSubItem(SUB_UPPER_ACTION, "SET Alarm=1");
    gTVS.nViewType = 4;
    adapter.dViewFactor = 0.3;
    record.SetValue(0, 2000);
    adapter.nTotalPulses = 1500;
    Run();
    // Power is priced per thousand: 2000 x 0.3 / 1000 = 0.6.
    EXPECT_EQ(Cell(power, SUB_VALUE), "0.6000");
    // With an end value of 1 a pulse counts as one kWh, so 1500 pulses x 0.3 = 450.
    EXPECT_EQ(Cell(meter, SUB_VALUE), "450.0000");
    // The limit is priced too: 0.6 is compared with 1000 x 0.3 / 1000 = 0.3.
    EXPECT_EQ(runner.commands, std::vector<std::string>{"16:SET Alarm=1"});
}

// The store must not depend on the view chosen on screen. In view 4 the power cell would be 1234 x
// 0.3 / 1000, yet the slot holds 1234 in both views, and the meter's slot holds the raw 4321
// pulses.
TEST_F(S0RowsTest, StoresTakeTheUnpricedPowerAndThePulseCount) {
    for (int view : {1, 4}) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("S0-Counter"));
        CTreeItem* power = Power();
        CTreeItem* meter = Meter();
        CStorage& powerStore = StoreOf(power, "000000000000DE_0");
        CStorage& meterStore = StoreOf(meter, "000000000000DE_1");
        gTVS.nViewType = view;
        adapter.dViewFactor = 0.3;
        record.dOffset() = 2;
        record.SetValue(0, 1234);
        adapter.nTotalPulses = 4321;
        Run();
        EXPECT_EQ(powerStore.MemFileGetValueAt(3600), 1234) << view;
        EXPECT_EQ(meterStore.MemFileGetValueAt(3600), 4321) << view;
    }
}

// A range of 0 yields "#inf" instead of a number, and the rate of 7 must not reach the store: the
// slot stays at 0.
TEST_F(S0RowsTest, WithoutAMeasuringRangeNothingIsStored) {
    CTreeItem* power = Power("0");
    CStorage& store = StoreOf(power, "000000000000DE_0");
    record.SetValue(0, 7);
    Run();
    EXPECT_EQ(Cell(power, SUB_VALUE), "#inf");
    EXPECT_EQ(store.MemFileGetValueAt(3600), 0);
}

// The rate 500 is above the limit 10 in both passes, so the run time alone decides. The early pass
// must leave the alarm flag clear as well as send no command.
TEST_F(S0RowsTest, LimitsWaitForTheFirstThreeMinutes) {
    CTreeItem* power = Power();
    power->GetInfo()->SetSubItem(SUB_UPPER, "10");
    power->GetInfo()->SetSubItem(SUB_UPPER_ACTION, "SET Alarm=1");
    record.SetValue(0, 500);
    gTVS.tRunTime = 180;
    Run();
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_FALSE(record.HasFlags(0, CF_UPPER_ALARM));
    gTVS.tRunTime = 181;
    Run();
    EXPECT_EQ(runner.commands.size(), 1u);
}

TEST_F(S0RowsTest, PowerIconFollowsTheSeriesColourAndThePulses) {
    const struct {
        const char* colour;
        int first;
    } cases[] = {{"00FFFF", 213}, {"FF0000", 70}, {"0000FF", 197}};
    for (const auto& c : cases) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("S0-Counter"));
        CTreeItem* power = Power("1", c.colour);
        // Whole turns of 16 drop out of the icon choice: 53 leaves 5, which is added to the first
        // image of the colour. One more pulse gives 54 and the next image.
        record.nCounterState() = 16 * 3 + 5;
        Run();
        EXPECT_EQ(power->GetInfo()->m_nImage, c.first + 5) << c.colour;
        record.nCounterState() += 1;
        Run();
        EXPECT_EQ(power->GetInfo()->m_nImage, c.first + 6) << c.colour;
    }
}

TEST_F(S0RowsTest, OnlyThePowerRowKeepsMinimumAndMaximum) {
    CTreeItem* power = Power();
    CTreeItem* meter = Meter();
    // A leftover text shows that the pass empties the meter row's cells rather than merely leaving
    // them unwritten.
    meter->GetInfo()->SetSubItem(SUB_MIN, "old");
    // Start values at the ends of the 32-bit range let the first reading replace both. The 40
    // becomes minimum and maximum, then the 25 lowers the minimum alone.
    record.SetMin(0, 2147483647.0);
    record.SetMax(0, -2147483648.0);
    record.SetValue(0, 40);
    adapter.nTotalPulses = 9;
    Run();
    record.SetValue(0, 25);
    Run();
    EXPECT_EQ(Cell(power, SUB_MIN), "25.0000");
    EXPECT_EQ(Cell(power, SUB_MAX), "40.0000");
    for (int sub : {SUB_MIN, SUB_MIN_TIME, SUB_MAX, SUB_MAX_TIME})
        EXPECT_EQ(Cell(meter, sub), "") << sub;
}

TEST_F(S0RowsTest, CounterResetTakesTheWantedReadingInPulses) {
    SGridLiveServices services;
    InstallValueServices(services);
    CTreeItem* meter = Meter();
    meter->GetInfo()->SetSubItem(SUB_END_VALUE, "0.5"); // 2 pulses per kWh
    // The reset below addresses the meter by its row number, so the branch is opened before m_nRow
    // is read.
    tree.Expand(root, root->m_nRow);
    adapter.nTotalPulses = 777;
    // A wanted reading is passed as a negative number: -1000 stands for 1000 kWh, and at 0.5 kWh
    // per pulse that is 2000 pulses. The old count of 777 goes into the log entry. Passing 0
    // clears the counter.
    ResetItemValues(tree, RESET_BY_ROW, meter->m_nRow, RESET_COUNTERS, -1000);
    EXPECT_EQ(adapter.nTotalPulses, 2000);
    EXPECT_EQ(Count("RES|S0-Counter-Reset....|Row|777"), 1);
    ResetItemValues(tree, RESET_BY_ROW, meter->m_nRow, RESET_COUNTERS, 0);
    EXPECT_EQ(adapter.nTotalPulses, 0);
    // EXPECT checks carry on after a failure, so this release is reached even then, while services
    // still exists.
    ReleaseValueServices();
}

// Drives UpdateRs485Rows over simulated counters. The measured quantities lie in the counter,
// while the has-reading flag, the failed reads and the stored channel values lie in the node
// record with the same index, so a test has to set up both.
class RS485RowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        gTVS.dwCategories = 0x1;
        gTVS.nViewType = 1;
        gTVS.nRS485Adapters = 1;
        root = tree.InsertRootItem(Row("RS485-I/O"));
        counter.nBaud = 1200;
        counter.dFactor = 1;
        gTVS.aRS485Nodes[0].SetHasReading(true); // the counter answered
    }
    void TearDown() override {
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    // The number after the dot is the channel and picks the quantity: 0 power, 1 voltage, 2
    // current, 3 power factor, 4 energy.
    CTreeItem* Add(int m) {
        return tree.InsertItem(root, CellsRow("1." + std::to_string(m), {.id = "000000000000EB", .scaleEnd = "1000"}));
    }
    int Run() { return UpdateRs485Rows(tree, root, 0, 36000); }
    const std::string& Cell(CTreeItem* node, int sub) { return node->GetInfo()->GetSubItem(sub); }
    CTreeItem* root = nullptr;
    SRS485Counter& counter = gTVS.g_RS485Counters[0];
};

TEST_F(RS485RowsTest, QuantitiesShowAndStoreByChannel) {
    // Display and store scale differently. The power factor is shown as its distance from 1 and
    // stored times 1000, so 0.95 gives -0.05 and 950. Voltage and current are stored in tenths,
    // rounded: 5.25 becomes 53. Energy counts hundredths, so 4321 shows as 43.21.
    const struct {
        int m;
        double reading;
        const char* text;
        int stored;
    } cases[] = {
        {3, 0.95, "-0.05", 950},    {3, 1.05, "0.05", 1050}, {4, 4321, "43.21", 4321},
        {1, 230.4, "230.40", 2304}, {2, 5.25, "5.25", 53},   {0, 1500.4, "1500.40", 1500},
    };
    UseDataRoot();
    for (const auto& c : cases) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("RS485-I/O"));
        CTreeItem* row = Add(c.m);
        const std::string id = Segment("000000000000EB_" + std::to_string(c.m));
        row->GetInfo()->m_pStorage.reset(new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEB, 0, c.m, 1));
        // Clears the quantities of the previous case, so a row reading the wrong field would show
        // 0. It clears the factor too, which is why that is set again.
        counter = {};
        counter.dFactor = 1;
        switch (c.m) {
        case 0:
            counter.dPower = c.reading;
            break;
        case 1:
            counter.dVoltage = c.reading;
            break;
        case 2:
            counter.dCurrent = c.reading;
            break;
        case 3:
            counter.dPowerFactor = c.reading;
            break;
        default:
            counter.nEnergy = static_cast<std::int32_t>(c.reading);
            break;
        }
        Run();
        EXPECT_EQ(Cell(row, SUB_VALUE), c.text) << c.m << " " << c.reading;
        EXPECT_EQ(row->GetInfo()->m_pStorage->MemFileGetValueAt(3600), c.stored) << c.m << " " << c.reading;
        EXPECT_EQ(gTVS.aRS485Nodes[0].Value(c.m), c.stored);
    }
}

TEST_F(RS485RowsTest, ConsumptionViewPricesEnergyAndLimitsButShowsWatts) {
    CTreeItem* power = Add(0);
    CTreeItem* voltage = Add(1);
    CTreeItem* energy = Add(4);
    for (CTreeItem* row : {power, voltage}) {
        row->GetInfo()->SetSubItem(SUB_UPPER, "100");
        row->GetInfo()->SetSubItem(SUB_UPPER_ACTION, "SET Alarm=1");
    }
    gTVS.nViewType = 4;
    counter.dFactor = 0.3;
    counter.dPower = 2000;
    counter.dVoltage = 230;
    counter.nEnergy = 100000;
    Run();
    // 100000 hundredths are 1000 units, and 1000 x 0.3 = 300.
    EXPECT_EQ(Cell(energy, SUB_VALUE), "300.00");
    EXPECT_EQ(Cell(power, SUB_VALUE), "2000.00");
    EXPECT_EQ(Cell(power, SUB_BAR), " 0 %"); // 0.6 of 1000
    EXPECT_EQ(Cell(voltage, SUB_VALUE), "230.00");
    // The priced power 0.6 is above 100 x 0.3 / 1000, the unpriced voltage above 100 x 0.3.
    gTVS.tRunTime = 200;
    Run();
    // One command each from the power and the voltage row; the energy row has no limit.
    EXPECT_EQ(runner.commands.size(), 2u);
}

TEST_F(RS485RowsTest, RootShowsTheCounterClockAndTheSumOrTheSpeed) {
    Add(0);
    counter.dPower = 1000;
    gTVS.g_RS485Counters[1].dPower = 500.5;
    // The second counter needs its own reading flag, as its 500.5 is expected in the sum below.
    gTVS.aRS485Nodes[1].SetHasReading(true);
    gTVS.nRS485Adapters = 2;
    std::snprintf(counter.szTime, sizeof counter.szTime, "%s", "134501");
    // The date is day, month and two-digit year, here 15 June 2025; the time is hours, minutes and
    // seconds.
    std::snprintf(counter.szDate, sizeof counter.szDate, "%s", "150625");
    tree.Expand(root, root->m_nRow);
    Run();
    EXPECT_EQ(Cell(root, SUB_BAR), "13:45:01");
    EXPECT_EQ(Cell(root, SUB_VALUE), "1200 bd");
    EXPECT_EQ(Cell(root, SUB_UNIT), "");
    // An open branch shows the line speed in the root; a closed one shows the sum 1000 + 500.5
    // with its unit.
    tree.Collapse(root);
    Run();
    EXPECT_EQ(Cell(root, SUB_VALUE), "1500.5000");
    EXPECT_EQ(Cell(root, SUB_UNIT), "W");
    // A stale counter makes the sum stale; its next answer makes it normal again.
    gTVS.aRS485Nodes[1].nErrors = kStaleReads;
    Run();
    EXPECT_EQ(root->GetInfo()->m_crAlarm, kStaleRowColor);
    gTVS.aRS485Nodes[1].nErrors = 0;
    Run();
    EXPECT_EQ(root->GetInfo()->m_crAlarm, kNormalRowColor);

    // 2099 is out of the accepted years: the clock stays; a date of non-digits means today.
    std::snprintf(counter.szTime, sizeof counter.szTime, "%s", "120000");
    std::snprintf(counter.szDate, sizeof counter.szDate, "%s", "010199");
    Run();
    EXPECT_EQ(Cell(root, SUB_BAR), "13:45:01");
    std::snprintf(counter.szDate, sizeof counter.szDate, "%s", "xx0199");
    Run();
    EXPECT_EQ(Cell(root, SUB_BAR), "12:00:00");
    // The date is still the accepted non-digit one, so it is the letter in the time that makes the
    // pass keep the old clock.
    std::snprintf(counter.szTime, sizeof counter.szTime, "%s", "12a000");
    Run();
    EXPECT_EQ(Cell(root, SUB_BAR), "12:00:00");
}

} // namespace
