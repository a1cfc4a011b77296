/*
 * Drives the update passes for the rows of the serial and the USB adapter and compares the outcome
 * with the cells, icons, stores, commands and log. A test fills a node record by hand, flags new
 * data, runs a pass and looks at both sides, since a pass also writes to the record: it clears the
 * new-data flags, keeps extremes and passes on wanted switch states. Both adapters share one node
 * array, so a test can change the adapter kind halfway through. State left in the nodes or the
 * tree carries over to the next pass, which is why the table tests rebuild both for each case.
 */
#include <cstring>

#include "ValuesFixture.h"
#include "core/store/Storage.h"
#include "values/TarvelinRows.h"

namespace {

using namespace valuestest;

class TarvelinRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        // Zero here means no reading, no errors and no flags, so a test sets just what it needs.
        std::memset(nodes, 0, sizeof nodes);
        gTVS.g_TLNAdapters[0].pNodes = nodes;
        gTVS.g_USBAdapters[0].pNodes = nodes;
        gTVS.dwCategories = 0x2;
        gTVS.nReadCycles = 2;
        gTVS.tRunTime = 200;
        root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
    }
    void TearDown() override {
        // Both global entries point into this fixture's array and must be cleared before it goes.
        gTVS.g_TLNAdapters[0].pNodes = nullptr;
        gTVS.g_USBAdapters[0].pNodes = nullptr;
        CValuesFixture::TearDown();
    }
    // Only the port cell decides the adapter kind; the rows and node records stay as they are.
    void UseUsb() { root->GetInfo()->SetSubItem(4, "USB1"); }
    // The row's text ties it to its data: row 1 belongs to nodes[0] and row 2 to nodes[1], and the
    // part behind the dot is the channel.
    CTreeItem* Add(const std::string& text, const SRowCells& cells, CTreeItem* parent = nullptr) {
        CTreeItem* node = tree.InsertItem(parent ? parent : root, CellsRow(text, cells), true);
        tree.Expand(root, root->m_nRow);
        return node;
    }
    // Asks for the adapter kind on each call, so a test that called UseUsb gets the USB pass from
    // then on. Second 36000 is slot 3600 of a store.
    int Run() {
        return tree.GetAdapterKind(root) == 6 ? UpdateTarvelinUsbRows(tree, root, 0, 36000)
                                              : UpdateTarvelinRows(tree, root, 0, 36000);
    }
    const std::string& Cell(CTreeItem* node, int subItem) { return node->GetInfo()->GetSubItem(subItem); }
    // A plain value node that was read: value v, new data flagged, its minimum and maximum as the
    // adapter keeps them.
    void Sensor(int index, int v, int ch = 0) {
        nodes[index].SetHasReading(true);
        nodes[index].SetValue(ch, v);
        nodes[index].SetMin(ch, v);
        nodes[index].SetMax(ch, v);
        nodes[index].AddFlags(ch, CF_NEW_VALUE);
    }

    SNodeInfo nodes[32];
    CTreeItem* root = nullptr;
};

TEST_F(TarvelinRowsTest, RootShowsTheAdapterAndOffCategoryTouchesNothing) {
    SAdapterInfo& a = gTVS.g_TLNAdapters[0];
    a.nNodesSeen = 6;
    a.nCycleMs = 812;
    // Time 0 is printed in local time. The expected 01:00:00 therefore depends on a zone one hour
    // ahead of UTC.
    a.tLastInit = 0;
    CTreeItem* row = Add("1", {.id = "11111111000028"});
    Sensor(0, 21);
    gTVS.dwCategories = 0;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Cell(row, SUB_VALUE), "");
    EXPECT_EQ(Cell(root, SUB_VALUE), "");
    gTVS.dwCategories = 0x2;
    // The pass returns the adapter's cycle time, or 0 when the category is switched off.
    EXPECT_EQ(Run(), 812);
    EXPECT_EQ(Cell(root, SUB_VALUE), "6");
    EXPECT_EQ(Cell(root, SUB_KEY), "812");
    EXPECT_EQ(Cell(root, SUB_NAME), "01.01.1970 01:00:00");
    EXPECT_EQ(Cell(row, SUB_VALUE), "21.00");
}

TEST_F(TarvelinRowsTest, PlaceholderRootWithoutAdapterKeepsItsTexts) {
    // No adapter: the build's placeholder root; the first serial record is empty (time 0).
    CTreeItem* placeholder =
        tree.InsertRootItem(Row("Tarvelin 0", {"3", "", "Nicht verf\xC3\xBCgbar", "", "TarvelinNet"}));
    // Taking the empty first record for this root would overwrite the name cell with a date of
    // 1970 and fill the two empty cells.
    EXPECT_EQ(UpdateTarvelinRows(tree, placeholder, 0, 36000), 0);
    EXPECT_EQ(Cell(placeholder, SUB_NAME), "Nicht verf\xC3\xBCgbar");
    EXPECT_EQ(Cell(placeholder, SUB_KEY), "") << "no cycle time of an adapter";
    EXPECT_EQ(Cell(placeholder, SUB_VALUE), "") << "no node count of an adapter";
}

TEST_F(TarvelinRowsTest, ValueScaleBarAndInfiniteTexts) {
    // Value, bar and both extremes go through the same scaling. With zero at -50 and end at 50,
    // the raw -40 gives -50 - 40 = -90. A scale end of 0 flattens everything to 0, and a range of
    // 1 lifts 20000 beyond what can be printed, so all four cells read #inf.
    struct {
        SRowCells cells;
        int raw;
        const char* value;
        const char* bar;
        const char* minimum;
    } cases[] = {
        {{.id = "11111111000028"}, 25, "25.00", "25 %", "25.00"},
        {{.id = "11111111000028", .scaleEnd = "0"}, 25, "0.00", " 0 %", "0.00"},
        {{.id = "11111111000028", .range = "1"}, 20000, "#inf", "#inf", "#inf"},
        {{.id = "11111111000028", .zero = "-50", .end = "50"}, -40, "-90.00", "-90 %", "-90.00"},
    };
    for (const auto& c : cases) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        // Extremes and flags of the case before would otherwise be taken for this one's.
        std::memset(nodes, 0, sizeof nodes);
        CTreeItem* row = Add("1", c.cells);
        Sensor(0, c.raw);
        Run();
        EXPECT_EQ(Cell(row, SUB_VALUE), c.value) << c.raw;
        EXPECT_EQ(Cell(row, SUB_BAR), c.bar) << c.raw;
        EXPECT_EQ(Cell(row, SUB_MIN), c.minimum) << c.raw;
        EXPECT_EQ(Cell(row, SUB_MAX), c.minimum) << c.raw;
        // The pass uses the flags up. A later pass sees the row as unchanged until the adapter
        // flags new data again.
        EXPECT_FALSE(nodes[0].HasFlags(0, CF_NEW_VALUE | CF_NEW_MIN | CF_NEW_MAX)) << "cleared after the row";
    }
}

TEST_F(TarvelinRowsTest, PrecisionFollowsTheViewTypeAndTheAdapterKind) {
    gTVS.nViewType = 1;
    CTreeItem* row = Add("1", {.id = "11111111000028"});
    Sensor(0, 21);
    Run();
    EXPECT_EQ(Cell(row, SUB_VALUE), "21.0000");
    UseUsb();
    // The first pass cleared the flag; without setting it again the USB pass would leave the old
    // text in place.
    nodes[0].AddFlags(0, CF_NEW_VALUE);
    Run();
    EXPECT_EQ(Cell(row, SUB_VALUE), "21.00");
}

TEST_F(TarvelinRowsTest, FailingNodeTurnsGreyAndMovesTheCursorOfTheSelectedRow) {
    CTreeItem* parent = Add("1", {.id = "11111111000029"});
    CTreeItem* child = Add("1.1", {.id = "11111111000029"}, parent);
    (void)child;
    // The collapsed state matters: the cursor command below is sent twice for such a parent.
    tree.Collapse(parent);
    CTreeItem* plain = Add("2", {.id = "22222222000028"});
    tree.SetSelectedRow(parent->m_nRow);
    nodes[0].nErrors = 4;
    nodes[1].nErrors = 4;
    Run();
    EXPECT_EQ(parent->GetInfo()->m_crAlarm, kStaleRowColor) << "a node without new flags still turns grey";
    EXPECT_EQ(plain->GetInfo()->m_crAlarm, kStaleRowColor);
    EXPECT_EQ(view.commands, (std::vector<EGridCommand>{GRIDCMD_FOCUS_RIGHT, GRIDCMD_FOCUS_RIGHT}))
        << "twice for the collapsed parent";
    Run();
    EXPECT_EQ(view.commands.size(), 2u) << "only when the colour changes";
    // Three errors still count as fresh and four as stale. The colour changes of this row send no
    // cursor command, because the other row is selected.
    nodes[1].nErrors = 3;
    Run();
    EXPECT_EQ(plain->GetInfo()->m_crAlarm, kNormalRowColor) << "fresh again by the gate's threshold, grey no more";
    nodes[1].nErrors = 4;
    Run();
    EXPECT_EQ(plain->GetInfo()->m_crAlarm, kStaleRowColor);
    nodes[1].nErrors = 0;
    Run();
    EXPECT_EQ(plain->GetInfo()->m_crAlarm, kNormalRowColor);

    tree.SetSelectedRow(plain->m_nRow);
    // This time the selected row does change its colour, so the focus column is the only thing
    // that holds the command back.
    tree.m_nFocusColumn = 3;
    nodes[1].nErrors = 5;
    Run();
    EXPECT_EQ(view.commands.size(), 2u) << "the cursor is elsewhere than the first column";
}

TEST_F(TarvelinRowsTest, RowWithoutNewDataKeepsItsCellsAndRaisesNoAlarm) {
    CTreeItem* row = Add("1", {.id = "11111111000028", .value = "old", .upper = "10", .upperAction = "Beep"});
    // The value is well above the limit of 10, but without the new-value flag neither the cell nor
    // the alarm is touched. Setting the flag alone releases both.
    nodes[0].SetValue(0, 50);
    nodes[0].SetShown(0, 50); // a value that changed would ask for a redraw, which passes the gate
    nodes[0].SetHasReading(true);
    Run();
    EXPECT_EQ(Cell(row, SUB_VALUE), "old");
    EXPECT_TRUE(runner.commands.empty());
    nodes[0].AddFlags(0, CF_NEW_VALUE);
    Run();
    EXPECT_EQ(Cell(row, SUB_VALUE), "50.00");
    EXPECT_EQ(runner.commands, std::vector<std::string>{"16:Beep"});
}

TEST_F(TarvelinRowsTest, LimitsWaitForAGoodAdapterAndFreshNodes) {
    // The upper limit fires only for a node without errors, while the lower one still fires at one
    // error and stops at two. An adapter error blocks the upper alarm even though the node is
    // fresh. The number before the colon is 16 for the upper and 14 for the lower limit.
    struct {
        int adapterErrors;
        int age;
        int value;
        const char* command;
    } cases[] = {
        {0, 0, 50, "16:Beep high"}, {0, 0, -5, "14:Beep low"}, {0, 1, 50, nullptr},
        {0, 1, -5, "14:Beep low"},  {0, 2, -5, nullptr},       {1, 0, 50, nullptr},
    };
    for (const auto& c : cases) {
        tree.DeleteAll();
        // Together with the cleared command list and the zeroed nodes this makes each case start
        // as if no alarm had fired before.
        ResetAlarmDoneBits();
        runner.commands.clear();
        root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        std::memset(nodes, 0, sizeof nodes);
        Add("1", {.id = "11111111000028",
                  .lower = "0",
                  .lowerAction = "Beep low",
                  .upper = "10",
                  .upperAction = "Beep high"});
        gTVS.g_TLNAdapters[0].nErrors = c.adapterErrors;
        Sensor(0, c.value);
        nodes[0].nErrors = c.age;
        Run();
        EXPECT_EQ(runner.commands, c.command ? std::vector<std::string>{c.command} : std::vector<std::string>{})
            << c.adapterErrors << " " << c.age << " " << c.value;
    }
}

TEST_F(TarvelinRowsTest, AdapterChipRowCountsTheOtherNodesAndStoresThem) {
    const std::string data = UseDataRoot();
    (void)data;
    SAdapterInfo& a = gTVS.g_TLNAdapters[0];
    a.nNodesSeen = 6;
    a.nCycleMs = 812;
    gTVS.nReadCycles = 4;
    gTVS.nViewType = 2;
    CTreeItem* row = Add("1", {.id = "AAAAAAAA000009"});
    const std::string id = Segment("AAAAAAAA000009_0");
    row->GetInfo()->m_pStorage.reset(new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x09, 0, 0, 1));
    nodes[0].SetHasReading(true);
    nodes[0].AddFlags(0, CF_NEW_VALUE);
    Run();
    // The chip doesn't count itself: 6 nodes seen give 5. The store takes this count, and the
    // cycle time appears in the text alone.
    EXPECT_EQ(Cell(row, SUB_VALUE), "5 (812 ms)");
    EXPECT_EQ(row->GetInfo()->m_pStorage->MemFileGetValueAt(36000 / 10), 5);
}

TEST_F(TarvelinRowsTest, NothingIsStoredBeforeTheSecondReadCycle) {
    UseDataRoot();
    // One read cycle is too early for the store, but the cell is filled all the same.
    gTVS.nReadCycles = 1;
    CTreeItem* row = Add("1", {.id = "11111111000028"});
    const std::string id = Segment("11111111000028_0");
    row->GetInfo()->m_pStorage.reset(new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x28, 0, 0, 1));
    Sensor(0, 21);
    Run();
    EXPECT_EQ(row->GetInfo()->m_pStorage->MemFileGetValueAt(3600), 0);
    EXPECT_EQ(Cell(row, SUB_VALUE), "21.00");
}

// Before its device's first reading a row's record holds zeros: a pass then stores no sample into
// the slot (it would pull the slot's mean to half the temperature) and keeps no extreme. A switch
// stores the state the program set, read or not.
TEST_F(TarvelinRowsTest, NoSampleNorExtremeBeforeTheDevicesFirstReading) {
    UseDataRoot();
    gTVS.nReadCycles = 4;
    struct {
        const char* id;
        SRowCells cells;
        int channel;
        int family;
        int read; // the raw value the device's first reading gives
    } cases[] = {
        {"11111111000028", {.id = "11111111000028"}, 0, 0x28, 1224}, // DS18B20 temperature
        {"11111111000010", {.id = "11111111000010"}, 0, 0x10, 1224}, // DS18S20 temperature
        {"11111111000026", {.id = "11111111000026"}, 0, 0x26, 455},  // DS2438 humidity
        {"1111111100001D", {.id = "1111111100001D"}, 0, 0x1D, 60},   // DS2423 rate
    };
    for (const auto& c : cases) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        std::memset(nodes, 0, sizeof nodes);
        CTreeItem* row = Add("1", c.cells);
        const std::string id = Segment(std::string(c.id) + "_0");
        row->GetInfo()->m_pStorage.reset(
            new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.family, 0, 0, 1));
        // A zero taken as a reading would replace the start value and remain as a false minimum.
        nodes[0].SetMin(c.channel, kMinStart);
        nodes[0].SetMax(c.channel, kMaxStart);
        // The flag is set on purpose before there is a reading: the pass is then let in, and only
        // the missing reading can stop the sample.
        nodes[0].AddFlags(c.channel, CF_NEW_VALUE);
        Run(); // the pass before the reading, in the same slot as the next one
        EXPECT_EQ(nodes[0].Min(c.channel), kMinStart) << c.id;
        nodes[0].SetValue(c.channel, c.read);
        nodes[0].SetHasReading(true);
        nodes[0].AddFlags(c.channel, CF_NEW_VALUE);
        Run();
        // With a zero from the first pass the slot would hold the mean of both, for example (0 +
        // 1224) / 2 = 612.
        EXPECT_EQ(row->GetInfo()->m_pStorage->MemFileGetValueAt(3600), c.read) << c.id;
        row->GetInfo()->m_pStorage.reset();
    }
}

TEST_F(TarvelinRowsTest, ThermocoupleKeepsNoExtremeBeforeItsFirstReading) {
    CTreeItem* device =
        Add("1", {.id = "11111111000030", .key = "Type K", .zero = "-273.15", .end = "-173.15", .range = "400"});
    // Switch data alone, without a reading, must not start the extremes of channel 0.
    nodes[0].SetValue(3, 1);
    nodes[0].SetMin(0, kMinStart);
    nodes[0].SetMax(0, kMaxStart);
    Run();
    EXPECT_EQ(nodes[0].Min(0), kMinStart);
    EXPECT_EQ(nodes[0].Max(0), kMaxStart);
    nodes[0].dOffset() = 3;
    nodes[0].SetValue(1, 1257);
    nodes[0].SetValue(2, 1224);
    nodes[0].SetHasReading(true);
    Run();
    // The minimum and maximum of channel 0 hold the calculated temperature, about 500, and none of
    // the raw words 1257 and 1224 set above.
    EXPECT_NEAR(nodes[0].Min(0), 500.0, 0.5) << Cell(device, SUB_VALUE);
    EXPECT_NEAR(nodes[0].Max(0), 500.0, 0.5);
}

TEST_F(TarvelinRowsTest, SwitchInputsAndOutputs) {
    // DS2406 channel 1 as an input (role 2) whose input goes high.
    CTreeItem* device = Add("1", {.id = "11111111000012"});
    // Data flows from the node to the cell here: the row still says Off, the record says 1, and
    // the pass has to turn the cell to On.
    CTreeItem* input = Add("1.1", {.id = "11111111000012", .name = "Tür", .value = "Off"}, device);
    nodes[0].bPaired = 2;
    nodes[0].SetValue(0, 1); // it was off: minimum and maximum 0
    // DS2413 channel 1 as an output (role 0) that the user switched off.
    CTreeItem* device2 = Add("2", {.id = "2222222200003A"});
    // Data flows the other way for an output: the cell is the wish, so its Off must replace the 1
    // in the record. Channel 1 has its input in word 0 and its output in word 1.
    CTreeItem* output = Add("2.1", {.id = "2222222200003A", .name = "Pumpe", .value = "Off"}, device2);
    nodes[1].SetValue(1, 1);
    // The time of the new maximum is taken from this clock, so it is fixed before the pass.
    m_clock.Set(1750000100);
    Run();
    EXPECT_EQ(Cell(input, SUB_VALUE), "On");
    EXPECT_EQ(input->GetInfo()->m_nImage, 14);
    EXPECT_EQ(nodes[0].Max(1), 1);
    EXPECT_EQ(nodes[0].MaxTime(1), 1750000100);
    EXPECT_EQ(Cell(input, SUB_MAX), "1");
    EXPECT_EQ(nodes[1].Value(1), 0) << "the wanted state goes to the output word";
    EXPECT_EQ(output->GetInfo()->m_nImage, 9);
    EXPECT_EQ(Cell(device, SUB_VALUE), "") << "the device row shows no state";
    EXPECT_EQ(log, (std::vector<std::string>{"MOI|Tür|On|0", "MOI|Pumpe|Off|0"}));
    // Cell and record agree by now, so a second pass finds no change to log.
    Run();
    EXPECT_EQ(log.size(), 2u) << "nothing changes in the second pass";
}

TEST_F(TarvelinRowsTest, EightChannelSwitchKeepsItsStatesInTheRequestBits) {
    CTreeItem* device = Add("1", {.id = "11111111000029"});
    CTreeItem* ch3 = Add("1.3", {.id = "11111111000029", .name = "K3", .value = "On"}, device);
    CTreeItem* ch8 = Add("1.8", {.id = "11111111000029", .name = "K8", .value = "On"}, device);
    nodes[0].SetOutputRequest(0x01);
    Run();
    // Channel n uses bit n - 1: channel 3 adds 0x04 and channel 8 adds 0x80. Bit 0 has no row of
    // its own here and must be kept, which makes 0x85.
    EXPECT_EQ(nodes[0].OutputRequest(), 0x01 | 0x04 | 0x80);
    EXPECT_EQ(nodes[0].Value(3), 0) << "the word of channels 2 and 4 of other switches stays";
    EXPECT_EQ(ch3->GetInfo()->m_nImage, 14);
    ch8->GetInfo()->SetSubItem(SUB_VALUE, "Off");
    Run();
    // Only channel 8's bit goes, 0x85 to 0x05. Two log lines came from the first pass and this
    // change adds the third.
    EXPECT_EQ(nodes[0].OutputRequest(), 0x05);
    EXPECT_EQ(Count("MOI|"), 3);
}

TEST_F(TarvelinRowsTest, UsbSwitchesAreOutputsWithoutRoles) {
    UseUsb();
    CTreeItem* device = Add("1", {.id = "11111111000012"});
    Add("1.2", {.id = "11111111000012", .value = "On"}, device);
    // This role would make the channel an input on the serial adapter; the USB pass has to ignore
    // it.
    nodes[0].bPaired = 2;
    Run();
    // Channel 2 uses words 2 and 3, the output being the second, so the On lands in word 3 and
    // word 2 stays untouched.
    EXPECT_EQ(nodes[0].Value(3), 1);
    EXPECT_EQ(nodes[0].Value(2), 0);
}

TEST_F(TarvelinRowsTest, BatteryMonitorSwitchTextAndThermocouple) {
    CTreeItem* device =
        Add("1", {.id = "11111111000030", .key = "Type K", .zero = "-273.15", .end = "-173.15", .range = "400"});
    CTreeItem* sw = Add("1.4", {.id = "11111111000030", .value = "1"}, device);
    nodes[0].dOffset() = 3;
    nodes[0].SetValue(1, 1257);
    nodes[0].SetValue(2, 1224);
    nodes[0].SetValue(3, 1);
    nodes[0].SetMin(0, kMinStart);
    nodes[0].SetMax(0, kMaxStart);
    nodes[0].SetHasReading(true);
    Run();
    // The row's text was the number 1; the pass replaces it with a state word.
    EXPECT_EQ(Cell(sw, SUB_VALUE), "Off");
    EXPECT_EQ(nodes[0].Value(4), 0);
    const double shown = std::stod(Cell(device, SUB_VALUE));
    EXPECT_NEAR(shown, 500.0, 0.5) << Cell(device, SUB_VALUE);
    EXPECT_NEAR(nodes[0].Max(0), 500.0, 0.5) << "the formatter keeps the thermocouple's maximum";
}

TEST_F(TarvelinRowsTest, WindVaneAndCounterIcons) {
    for (int i = 0; i < 3; ++i)
        nodes[i].SetHasReading(true);
    CTreeItem* vane = Add("1", {.id = "11111111000020", .key = "1"});
    // A vane's number is held to 15, the last of sixteen directions counted clockwise from north,
    // so 20 reads NNW. The icon is 70 plus the direction, 70 + 15 = 85.
    nodes[0].SetValue(0, 20);
    nodes[0].AddFlags(0, CF_NEW_VALUE);
    CTreeItem* counter = Add("2", {.id = "22222222000020", .key = "1", .unit = "°"});
    // The icon still follows the direction when a unit is set: 70 + 9 = 79.
    nodes[1].SetValue(0, 9);
    nodes[1].AddFlags(0, CF_NEW_VALUE);
    CTreeItem* rain = Add("3", {.id = "3333333300001D", .key = "2"});
    // The level behind the rain icon comes from here; 7 is cut to 4, and 90 + 4 gives 94.
    nodes[2].nSubType = 7;
    nodes[2].AddFlags(0, CF_NEW_VALUE);
    Run();
    EXPECT_EQ(Cell(vane, SUB_VALUE), "NNW");
    EXPECT_EQ(vane->GetInfo()->m_nImage, 85);
    EXPECT_EQ(Cell(counter, SUB_VALUE), "9.00") << "a vane with a unit shows its number";
    EXPECT_EQ(counter->GetInfo()->m_nImage, 79);
    EXPECT_EQ(rain->GetInfo()->m_nImage, 94) << "level limited to 4";
}

} // namespace
