// The rows of the serial devices, the fine-dust sensor and the weather station.
#include <cstdio>
#include <cstring>

#include "ValuesFixture.h"
#include "core/codes/Categories.h"
#include "core/store/Storage.h"
#include "core/store/StoreWriter.h"
#include "devtree/NodeKinds.h"
#include "grid/KindCatalogue.h"
#include "values/DustRows.h"
#include "values/ResetItemValues.h"
#include "values/SerialDeviceRows.h"
#include "values/WeatherRows.h"

namespace {

using namespace valuestest;

// Holds one root at a time for the row tests. A test sets the global device records by hand, runs
// one update pass and compares the cells, the row's store and the recorded commands.
class SensorRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        gTVS.dwCategories = 0x100 | 0x80;
        // Far beyond the startup grace, which the dust test below finds between 180 and 181, so
        // alarms are free to fire unless a test sets an earlier run time.
        gTVS.tRunTime = 1000;
    }
    void TearDown() override {
        // Undoes what the weather tests install. It runs after the other tests too, so both calls
        // have to work when nothing was installed.
        ReleaseWeatherRowServices();
        SetRowKindCatalogue({});
        tree.DeleteAll(); // the stores hand their files to the writer before the data root goes
        FlushStoreWrites();
        CValuesFixture::TearDown();
    }
    CTreeItem* Root(const std::string& text) { return root = tree.InsertRootItem(Row(text)); }
    // Works on the root that Root() set last, so Root() must come first, and again after a
    // DeleteAll.
    CTreeItem* Add(const std::string& text, const SRowCells& cells) {
        CTreeItem* node = tree.InsertItem(root, CellsRow(text, cells), true);
        tree.Expand(root, root->m_nRow);
        return node;
    }
    // The row owns the store; the returned pointer is valid until the row is deleted or gets
    // another store. The tests write by second of the day and read by slot, ten seconds each, so
    // second 36000 is slot 3600.
    CStorage* Store(CTreeItem* row, const std::string& name) {
        UseDataRoot();
        const std::string id = Segment(name);
        row->GetInfo()->m_pStorage.reset(new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xF8, 0, 0, 1));
        return row->GetInfo()->m_pStorage.get();
    }
    const std::string& Cell(CTreeItem* node, int subItem) { return node->GetInfo()->GetSubItem(subItem); }

    CTreeItem* root = nullptr;
};

// ---------------------------------------------------------------- serial devices

TEST_F(SensorRowsTest, SerialDeviceShowsItsValueUnscaledAndStoresItRounded) {
    Root("Serials");
    // The scale 10 to 20 and the upper limit 1 are there to be ignored: the expected texts are the
    // plain values, and no command may run.
    CTreeItem* row =
        Add("01", {.id = "000000000000E8", .zero = "10", .end = "20", .upper = "1", .upperAction = "Beep"});
    gTVS.aSerialsNodes[0].SetMin(0, kMinStart);
    gTVS.aSerialsNodes[0].SetMax(0, kMaxStart);
    gTVS.aSerialsNodes[0].SetHasReading(true); // the device's lines came
    CStorage* store = Store(row, "SER0_0");

    // Text and store round a half differently: -12.5 is shown as -12 but stored as -13. 1e6 no
    // longer fits the print range and shows #inf, while 999999.4 still does. A stored value of
    // 32767 in this table is a mark for the loop, which then checks only that the slot isn't 0.
    struct {
        double v;
        const char* value;
        int stored;
    } cases[] = {
        {0.0, "0", 0}, {12.6, "13", 13}, {-12.5, "-12", -13}, {1e6, "#inf", 32767}, {999999.4, "999999", 32767},
    };
    int slot = 3600;
    for (const auto& c : cases) {
        gTVS.g_SerialDevices[0].dValue = c.v;
        ++slot; // a slot of its own: samples of one slot are averaged
        EXPECT_EQ(UpdateSerialRows(tree, root, 0, slot * 10), 1);
        EXPECT_EQ(Cell(row, SUB_VALUE), c.value) << c.v;
        if (c.stored != 32767)
            EXPECT_EQ(static_cast<std::int16_t>(store->MemFileGetValueAt(slot)), c.stored) << c.v;
        else
            EXPECT_NE(store->MemFileGetValueAt(slot), 0) << "a value beyond the print range is still stored";
    }
    // The extremes are printed like the value, so the minimum -12.5 reads -12. The last case,
    // 999999.4, is below 1e6 and leaves the maximum at #inf.
    EXPECT_EQ(Cell(row, SUB_MIN), "-12");
    EXPECT_EQ(Cell(row, SUB_MAX), "#inf");
    EXPECT_TRUE(runner.commands.empty()) << "the limit cells of these rows raise no alarm";
}

TEST_F(SensorRowsTest, FreshSerialRowTakesTheFirstLineAndSwitchedOffCategoryTouchesNothing) {
    Root("Serials");
    CTreeItem* row = Add("01", {.id = "000000000000E8"});
    // With the start values in place the first reading becomes minimum and maximum at once, even
    // when it is 0. A record left at zero would hide whether the reading was taken.
    gTVS.aSerialsNodes[0].SetMin(0, kMinStart);
    gTVS.aSerialsNodes[0].SetMax(0, kMaxStart);
    gTVS.aSerialsNodes[0].SetHasReading(true); // a line read 0
    // With no category bit set the pass returns 0 and leaves the cells empty; bit 0x100 alone is
    // enough for the serial rows.
    gTVS.dwCategories = 0;
    EXPECT_EQ(UpdateSerialRows(tree, root, 0, 36000), 0);
    EXPECT_EQ(Cell(row, SUB_VALUE), "");
    gTVS.dwCategories = 0x100;
    UpdateSerialRows(tree, root, 0, 36000);
    EXPECT_EQ(Cell(row, SUB_MIN), "0");
    EXPECT_EQ(Cell(row, SUB_MAX), "0");
    gTVS.g_SerialDevices[0].dValue = 7;
    UpdateSerialRows(tree, root, 0, 36000);
    EXPECT_EQ(Cell(row, SUB_MIN), "0");
    EXPECT_EQ(Cell(row, SUB_MAX), "7");
    EXPECT_TRUE(gTVS.aSerialsNodes[0].HasFlags(0, CF_NEW_MAX));
    // Four errors in a row's record turn the row to the stale colour.
    gTVS.aSerialsNodes[0].nErrors = 4;
    UpdateSerialRows(tree, root, 0, 36000);
    EXPECT_EQ(row->GetInfo()->m_crAlarm, kStaleRowColor);
}

// ---------------------------------------------------------------- fine dust

TEST_F(SensorRowsTest, DustRowsScaleStoreAndKeepStatisticsOfPm10Only) {
    Root("Air 1");
    // The raw reading counts tenths: 123 on a range of 1000 with the end at 100 gives 123 * 100 /
    // 1000 = 12.3. The value is shown with two decimals and the extremes with four.
    CTreeItem* pm10 = Add("01", {.id = "000000000000E0", .scaleEnd = "100", .end = "100", .range = "1000"});
    CTreeItem* pm25 = Add("01.1", {.id = "000000000000E0", .scaleEnd = "100", .end = "100", .range = "1000"});
    // A leftover text shows that the first reading really rewrites the minimum cell.
    pm10->GetInfo()->SetSubItem(SUB_MIN, "old");
    gTVS.aAirNodes[0].SetMin(0, kMinStart);
    gTVS.aAirNodes[0].SetMax(0, kMaxStart);
    gTVS.g_SDS011Sensors[0].wPM10 = 123;
    gTVS.g_SDS011Sensors[0].wPM25 = 123;
    // The frame count is what tells a reading from an untouched record; the test for the time
    // before the first frame leaves it at 0.
    gTVS.g_SDS011Sensors[0].dwFrames = 1;
    CStorage* store10 = Store(pm10, "AIR0_0");
    CStorage* store25 = Store(pm25, "AIR0_1");
    EXPECT_EQ(UpdateAirRows(tree, root, 0, 36000), 1);
    EXPECT_EQ(Cell(pm10, SUB_VALUE), "12.30");
    EXPECT_EQ(Cell(pm25, SUB_VALUE), "12.30");
    // Both stores keep the reading itself; their headers' scale (the rows') turns it into 12.3
    // again. A scaled PM10 value (12) would read as 1.2 there.
    EXPECT_EQ(store10->MemFileGetValueAt(3600), 123);
    EXPECT_EQ(store25->MemFileGetValueAt(3600), 123);
    EXPECT_EQ(Cell(pm10, SUB_MIN), "12.3000");
    EXPECT_EQ(Cell(pm10, SUB_MAX), "12.3000");
    for (int sub : {SUB_MIN, SUB_MIN_TIME, SUB_MAX, SUB_MAX_TIME})
        EXPECT_EQ(Cell(pm25, sub), "") << sub;
    EXPECT_EQ(Cell(pm10, SUB_BAR), "12 %");
}

// The passes before the sensor's first frame see no reading: they store nothing and start no
// minimum, so the slot of the first frame holds the reading alone.
TEST_F(SensorRowsTest, DustRowsStoreNothingBeforeTheFirstFrame) {
    Root("Air 1");
    CTreeItem* pm10 = Add("01", {.id = "000000000000E0", .scaleEnd = "100", .end = "100", .range = "1000"});
    CTreeItem* pm25 = Add("01.1", {.id = "000000000000E0", .scaleEnd = "100", .end = "100", .range = "1000"});
    gTVS.aAirNodes[0].SetMin(0, kMinStart);
    gTVS.aAirNodes[0].SetMax(0, kMaxStart);
    CStorage* store10 = Store(pm10, "AIR2_0");
    CStorage* store25 = Store(pm25, "AIR2_1");
    // All three passes fall into slot 3600, since 36000, 36001 and 36002 give the same slot. Had
    // the two early passes stored a 0, the slot's mean would be (0 + 0 + 456) / 3 = 152 instead of
    // 456.
    UpdateAirRows(tree, root, 0, 36000);
    UpdateAirRows(tree, root, 0, 36001);
    EXPECT_EQ(store10->MemFileGetValueAt(3600), 0);
    EXPECT_EQ(Cell(pm10, SUB_MIN), "");
    // The first frame: 45.6 and 12.3.
    gTVS.g_SDS011Sensors[0].wPM10 = 456;
    gTVS.g_SDS011Sensors[0].wPM25 = 123;
    gTVS.g_SDS011Sensors[0].dwFrames = 1;
    UpdateAirRows(tree, root, 0, 36002);
    EXPECT_EQ(store10->MemFileGetValueAt(3600), 456);
    EXPECT_EQ(store25->MemFileGetValueAt(3600), 123);
    EXPECT_EQ(Cell(pm10, SUB_MIN), "45.6000");
    EXPECT_EQ(Cell(pm10, SUB_MAX), "45.6000");
}

// A sensor found after the tree was built may have taken the record of the rows' sensor, which
// ended: until the tree is built again those rows are stale and store none of its readings. Rows
// over the record of their own sensor store its readings.
TEST_F(SensorRowsTest, DustRowsStoreOnlyTheReadingsOfTheirOwnSensor) {
    // An empty record ID still counts as the rows' own sensor. The same ID behind a minus sign, or
    // another ID, makes both rows stale and leaves their slots at 0.
    struct {
        const char* recordId; // the ID the record holds
        int stored;
    } cases[] = {{"000000000000DD", 456}, {"", 456}, {"-000000000000DD", 0}, {"000900000000DD", 0}};
    Root("Air 1");
    CTreeItem* pm10 = Add("01", {.id = "000000000000DD", .end = "100", .range = "1000"});
    CTreeItem* pm25 = Add("01.1", {.id = "000000000000DD", .end = "100", .range = "1000"});
    CStorage* store10 = Store(pm10, "AIR3_0");
    CStorage* store25 = Store(pm25, "AIR3_1");
    gTVS.g_SDS011Sensors[0].wPM10 = 456;
    gTVS.g_SDS011Sensors[0].wPM25 = 123;
    gTVS.g_SDS011Sensors[0].dwFrames = 1;
    int slot = 3600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recordId);
        std::snprintf(gTVS.g_SDS011Sensors[0].szId, sizeof gTVS.g_SDS011Sensors[0].szId, "%s", c.recordId);
        // A new slot for each case keeps a sample of the case before from answering for this one.
        ++slot;
        UpdateAirRows(tree, root, 0, slot * 10);
        EXPECT_EQ(store10->MemFileGetValueAt(slot), c.stored);
        EXPECT_EQ(store25->MemFileGetValueAt(slot), c.stored ? 123 : 0);
        EXPECT_EQ(pm10->GetInfo()->m_crAlarm == kStaleRowColor, c.stored == 0);
    }
}

TEST_F(SensorRowsTest, DustValueWithoutScaleShowsInfAndStoresTheReading) {
    Root("Air 1");
    // A range of 0 leaves nothing to divide by, so the text becomes #inf; the store takes the
    // reading before any scaling and isn't affected.
    CTreeItem* pm10 = Add("01", {.id = "000000000000E0", .range = "0"});
    gTVS.g_SDS011Sensors[0].wPM10 = 50;
    gTVS.g_SDS011Sensors[0].dwFrames = 1;
    CStorage* store = Store(pm10, "AIR1_0");
    UpdateAirRows(tree, root, 0, 36000);
    EXPECT_EQ(Cell(pm10, SUB_VALUE), "#inf");
    EXPECT_EQ(store->MemFileGetValueAt(3600), 50) << "the reading, whatever the row's scale";
}

TEST_F(SensorRowsTest, DustAlarmsWaitForTheStartupGrace) {
    Root("Air 1");
    CTreeItem* pm10 =
        Add("01", {.id = "000000000000E0", .end = "1000", .range = "1000", .upper = "40", .upperAction = "Beep"});
    (void)pm10;
    gTVS.g_SDS011Sensors[0].wPM10 = 500;
    gTVS.g_SDS011Sensors[0].dwFrames = 1;
    // 180 is still inside the grace and 181 is the first value outside it. The reading stays above
    // the limit in the two later passes, yet the command runs once.
    gTVS.tRunTime = 180;
    UpdateAirRows(tree, root, 0, 36000);
    EXPECT_TRUE(runner.commands.empty());
    gTVS.tRunTime = 181;
    UpdateAirRows(tree, root, 0, 36000);
    UpdateAirRows(tree, root, 0, 36000);
    EXPECT_EQ(runner.commands, (std::vector<std::string>{"16:Beep"}));
}

TEST_F(SensorRowsTest, DustIconFollowsTheSeriesColour) {
    // The colour picks a base image and the state is added to it: FF0000 starts at 70, so state 3
    // gives 73. Grey shares the base 197 with 0000FF, and state 17 wraps to 1, which gives 198.
    struct {
        std::uint32_t color;
        int state;
        int image;
    } cases[] = {
        {0x00FFFF, 0, 213}, // low byte equal to the middle byte and above the high byte
        {0xFF0000, 0, 70},  {0x0000FF, 0, 197}, {0xFF0000, 3, 73}, {0x808080, 17, 198},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DustRowImage(c.color, c.state % 16), c.image) << std::hex << c.color;

    Root("Air 1");
    CTreeItem* pm10 = Add("01", {.id = "000000000000E0"});
    pm10->GetInfo()->SetSubItem(SUB_SERIES_COLOR, "FF0000");
    pm10->GetInfo()->m_nImage = 186;
    // The row's image becomes 72: base 70 for the colour FF0000 plus this 2.
    gTVS.aAirNodes[0].nSubType = 2;
    gTVS.g_SDS011Sensors[0].dwFrames = 3;
    UpdateAirRows(tree, root, 0, 36000);
    EXPECT_EQ(pm10->GetInfo()->m_nImage, 72);
}

// ---------------------------------------------------------------- weather station

class WeatherRowsTest : public SensorRowsTest {
protected:
    void SetUp() override {
        SensorRowsTest::SetUp();
        InstallNodeKindCatalogue(); // the rain row is a counter row
        InstallWeatherRowServices();
        Root("WEATHER-I/O");
    }
    // Sets the field together with its bit in the valid mask. Bits are only added, so a field
    // stays valid for the rest of the test.
    void Value(int field, float v) {
        gTVS.g_WeatherStation.afValues[field] = v;
        gTVS.g_WeatherStation.dwValidMask |= 1u << field;
    }
    int Run() { return UpdateWeatherRows(tree, root, 0, 36000); }
};

TEST_F(WeatherRowsTest, UnitCellChoosesTheConversion) {
    // A known unit text converts the station's value: 20 becomes 20 * 9 / 5 + 32 = 68 for °F and
    // 20 * 0.8 = 16 for °R, and 10 becomes 36 for km/h. Case matters, so KM/H leaves the 10 as it
    // is, as an empty unit does with the temperature. Field numbers don't follow the digits in the
    // row ID: 8007F8 reads field 5 and 800FF8 reads field 11.
    struct {
        const char* id;
        int field;
        float station;
        const char* unit;
        const char* shown;
    } cases[] = {
        {"000000008004F8", 4, 20.0f, "°F", "68.00"},      {"000000008004F8", 4, 20.0f, "K", "293.15"},
        {"000000008004F8", 4, 20.0f, "°R", "16.00"},      {"000000008004F8", 4, 20.0f, "°C", "20.00"},
        {"000000008004F8", 4, 20.0f, "", "20.00"},        {"000000008007F8", 5, 1013.25f, "mmHg", "760.00"},
        {"000000008007F8", 5, 1013.25f, "inHg", "30.01"}, {"000000008007F8", 5, 1013.25f, "hPa", "1013.25"},
        {"000000008008F8", 6, 10.0f, "kts", "19.44"},     {"000000008008F8", 6, 10.0f, "KM/H", "10.00"},
        {"000000008008F8", 6, 10.0f, "km/h", "36.00"},    {"00000000800FF8", 11, 1000.0f, "lx", "1000.00"},
        {"00000000800FF8", 11, 1000.0f, "W/m²", "7.89"},
    };
    for (const auto& c : cases) {
        // DeleteAll frees the old root as well, so a new one has to be made before Add uses it.
        tree.DeleteAll();
        Root("WEATHER-I/O");
        Value(c.field, c.station);
        SRowCells cells{.id = c.id};
        cells.unit = c.unit;
        CTreeItem* row = Add("01", cells);
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(Cell(row, SUB_VALUE), c.shown) << c.id << " " << c.unit;
    }
    EXPECT_EQ(WeatherUnitCode(0x8004F8, "°F and more text"), -1) << "the first 15 characters, exactly";
}

TEST_F(WeatherRowsTest, RainCountsFromItsBaseAndTheResetMovesTheBase) {
    Value(9, 12.5f);
    CTreeItem* rain = Add("01.11", {.id = "00000000800BF8", .unit = "mm"});
    Run();
    EXPECT_EQ(Cell(rain, SUB_VALUE), "12.50");
    // The station's total stays at 12.5. The reset copies it into the offset of the channel
    // record, and the row shows the difference, 12.5 - 12.5 = 0.
    ResetItemValues(tree, CAT_WEATHER, RESET_ALL_ROWS, RESET_COUNTERS, 0);
    EXPECT_DOUBLE_EQ(gTVS.aWeatherNodes[0].dOffset(), 12.5);
    Run();
    EXPECT_EQ(Cell(rain, SUB_VALUE), "0.00");
}

TEST_F(WeatherRowsTest, StatisticsLiveInTheStationRecordAndTheResetStartsThemAgain) {
    Value(4, 20.0f);
    // Two indexes are at work here: the value comes from field 4, but the statistics and flags sit
    // at index 3, the number behind the dot in the row's text.
    CTreeItem* t = Add("01.3", {.id = "000000008004F8"});
    Run();
    SWeatherState& ws = gTVS.g_WeatherStation;
    EXPECT_DOUBLE_EQ(ws.adMin[3], 20.0) << "the first value after the start is minimum and maximum";
    EXPECT_DOUBLE_EQ(ws.adMax[3], 20.0);
    EXPECT_EQ(Cell(t, SUB_MIN), "20.0000");
    Value(4, -5.0f);
    Run();
    EXPECT_EQ(Cell(t, SUB_MIN), "-5.0000");
    EXPECT_EQ(Cell(t, SUB_MAX), "20.0000");
    EXPECT_TRUE(ws.adwFlags[3] & CF_NEW_MIN);

    // The -30 would be a new minimum under another view type. It is replaced by 3 before the view
    // type's next pass, so it never enters the record.
    gTVS.nViewType = 4;
    Value(4, -30.0f);
    Run();
    EXPECT_EQ(Cell(t, SUB_MIN), "-5.0000") << "view type 4 keeps minimum and maximum";
    gTVS.nViewType = 0;

    // The reset puts the start values back, so the next reading, 3, becomes the maximum although
    // 20 was the maximum before.
    ResetItemValues(tree, CAT_WEATHER, RESET_ALL_ROWS, RESET_MIN_MAX, 0);
    EXPECT_DOUBLE_EQ(ws.adMin[3], kMinStart);
    EXPECT_DOUBLE_EQ(ws.adMax[3], kMaxStart);
    Value(4, 3.0f);
    Run();
    EXPECT_EQ(Cell(t, SUB_MAX), "3.0000");
}

TEST_F(WeatherRowsTest, AlarmFiresOncePerExcursionOnTheStationFlagWord) {
    Value(4, 30.0f);
    CTreeItem* t = Add("01.3", {.id = "000000008004F8", .upper = "25", .upperAction = "Beep"});
    (void)t;
    // The value stays above the limit in all three passes; the alarm bit set by the first keeps
    // the others quiet.
    for (int i = 0; i < 3; ++i)
        Run();
    EXPECT_EQ(runner.commands, (std::vector<std::string>{"16:Beep"})) << "marked once, not every pass";
    EXPECT_TRUE(gTVS.g_WeatherStation.adwFlags[3] & CF_UPPER_ALARM);
    EXPECT_EQ(gTVS.aWeatherNodes[0].Flags(3), 0u) << "the channel record is not the alarm's word";

    // Falling to 20 is 5 below the limit of 25, enough to clear the bit and arm the alarm again.
    Value(4, 20.0f); // back more than 2 points below the limit
    Run();
    EXPECT_FALSE(gTVS.g_WeatherStation.adwFlags[3] & CF_UPPER_ALARM);
    Value(4, 30.0f);
    Run();
    EXPECT_EQ(runner.commands.size(), 2u) << "the next excursion fires again";

    // The value dips and rises exactly as before, so only the age can hold the alarm back.
    gTVS.g_WeatherStation.nAge = 2;
    Value(4, 20.0f);
    Run();
    Value(4, 30.0f);
    Run();
    EXPECT_EQ(runner.commands.size(), 2u) << "old readings raise no alarm";
}

TEST_F(WeatherRowsTest, StoreGetsTheValueMappedBackThroughTheScaling) {
    Value(4, 20.0f);
    // The store wants raw units, so the scaling is run backwards: (20 + 40) * 1000 / (60 + 40) =
    // 600.
    CTreeItem* scaled = Add("01.3", {.id = "000000008004F8", .zero = "-40", .end = "60", .range = "1000"});
    // Zero and end are equal, which leaves a span of 0 to divide by. The 9 put into the slot
    // beforehand must survive the pass.
    CTreeItem* flat = Add("01.4", {.id = "000000008004F8", .zero = "5", .end = "5", .range = "1000"});
    CStorage* a = Store(scaled, "WS_3");
    CStorage* b = Store(flat, "WS_4");
    b->PutValue(36000, 9);
    Run();
    EXPECT_EQ(a->MemFileGetValueAt(3600), 600);
    EXPECT_EQ(b->MemFileGetValueAt(3600), 9) << "no mapping back: nothing stored";
    Value(4, 2e7f);
    Run();
    EXPECT_EQ(Cell(scaled, SUB_VALUE), "0.00") << "beyond the store's range a stored row shows 0";
}

} // namespace
