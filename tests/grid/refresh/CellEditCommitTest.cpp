/*
 * Drives CCellEditCommit with typed texts and checks what an edit leaves behind. The fixture's
 * Edit builds an end-of-edit event, commits it and returns the text the cell then holds; the tests
 * set that beside the effects on channel records, settings, the view and the recorded service
 * calls. Records, services, kind catalogue and string table hang on process-wide globals, so SetUp
 * or the test installs them before the edit and TearDown takes them out again. Column 0 is the
 * row's own text, so column n shows sub-item n - 1.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "GridFakes.h"
#include "core/codes/Columns.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "grid/CellEditCommit.h"
#include "grid/GridLiveServices.h"
#include "grid/GridServices.h"
#include "grid/InstrumentWindow.h"
#include "grid/KindCatalogue.h"
#include "grid/RefreshScheduler.h"
#include "grid/RowIdentity.h"

namespace {

// Writes the calls it gets as short texts in order of arrival, so a test can compare a whole
// update sequence at once. Doubles are cut to whole numbers: a limit of 80.9 would read "80", so
// fractions cannot be checked through it.
class CFakeInstrument : public IInstrumentWindow {
public:
    // Closing leaves no entry in calls; it shows through IsWindow, which is false from then on.
    void CloseWindow() override { closed = true; }
    std::uintptr_t GetHandle() const override { return 0x1234; }
    bool IsWindow() const override { return !closed; }
    void BringToTop() override { calls.push_back("top"); }
    void MoveTo(const SRect& rc) override { calls.push_back("move " + std::to_string(rc.left)); }
    void SetRotation(const std::array<int, 4>&) override { calls.push_back("rotation"); }
    void SetItemIdentity(const std::string& id, int, int, int) override { calls.push_back("identity " + id); }
    void SetCaption(const std::string& t) override { calls.push_back("caption " + t); }
    void SetTitle(const std::string& t) override { calls.push_back("title " + t); }
    void SetColor(int slot, std::uint32_t c) override {
        calls.push_back("color " + std::to_string(slot) + " " + std::to_string(c));
    }
    void SetValue(double v) override { calls.push_back("value " + std::to_string(static_cast<int>(v))); }
    void SetOption(int o, bool on) override { calls.push_back("option " + std::to_string(o) + (on ? " on" : " off")); }
    void SetRange(double a, double b) override {
        calls.push_back("range " + std::to_string(static_cast<int>(a)) + " " + std::to_string(static_cast<int>(b)));
    }
    void SetUnit(const std::string& u) override { calls.push_back("unit " + u); }
    void SetLimits(double a, double b) override {
        calls.push_back("limits " + std::to_string(static_cast<int>(a)) + " " + std::to_string(static_cast<int>(b)));
    }
    void SetScaleDecimals(int d) override { calls.push_back("scale decimals " + std::to_string(d)); }
    void SetValueDecimals(int d) override { calls.push_back("value decimals " + std::to_string(d)); }
    void Redraw() override { calls.push_back("redraw"); }
    void Flash() override { calls.push_back("flash"); }
    void ApplyFrameStyle(int s) override { calls.push_back("frame " + std::to_string(s)); }
    void Restyle(bool thin) override { calls.push_back(thin ? "thin" : "normal"); }
    void SaveArrangement(std::int64_t, std::int64_t) override { calls.push_back("save"); }
    std::vector<std::string> calls;
    bool closed = false;
};

// Offers one adapter with 32 zeroed records, a sensor row on the first of them and lists that note
// what the service hooks were given. A row numbered n under root uses buffer[n - 1] and the part
// after the dot is its channel: "3.3" is channel 3 of buffer[2].
class CellEditCommitTest : public CGridFixture {
protected:
    void SetUp() override {
        CGridFixture::SetUp();
        SetSettingsStore(CreateMemorySettingsStore());
        std::memset(buffer, 0, sizeof buffer);
        gTVS.nTLNAdapters = 1;
        // The adapter borrows the fixture's array, it does not own it. The records must be in
        // place before a test commits an edit that reaches them.
        gTVS.g_TLNAdapters[0].pNodes = buffer;
        SGridServices services;
        // Notes the sub-item index, not the column: 2000 typed into column 13 is recorded as
        // "12=2000".
        services.SaveItemCell = [this](CTabulorixTree&, CTreeItem*, int sub, const std::string& text) {
            saved.push_back(std::to_string(sub) + "=" + text);
        };
        SetGridServices(services);
        SGridLiveServices live;
        live.WebServerPort = [this] { return serverPort; };
        // Each attempt is noted, a failed one too, but serverPort moves only on success. After a
        // failure the WebServerPort hook therefore still reports the port that was running before.
        live.RestartWebServer = [this](int port, int timeout) {
            restarts.push_back(port);
            EXPECT_EQ(timeout, 1000);
            if (startOk)
                serverPort = port;
            return startOk;
        };
        // The hook gets the unit before the edit; the cell already holds the new one.
        live.ChangeItemUnit = [this](CTabulorixTree&, CTreeItem* node, const std::string& oldUnit) {
            units.push_back(oldUnit + ">" + node->GetInfo()->GetSubItem(6));
        };
        SetGridLiveServices(live);
        root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        tree.Expand(root, root->m_nRow);
        // The list starts at sub-item 0, so "Keller" is in column 3, "12.5" in column 6, "°C" in
        // column 7 and "1000" in column 13. The tests below rely on these starting values when
        // they expect a refused edit to keep the old text.
        sensor = tree.InsertItem(
            root, Row("1", {"11111111000028", "0", "Keller", "", "", "12.5", "°C", "0", "", "100", "0", "100", "1000"}),
            true);
        row = sensor->m_nRow;
    }
    // The hooks capture this and the adapter points at buffer, so both are cleared while the
    // fixture still exists; otherwise the globals would refer to a destroyed object. The catalogue
    // and string table are emptied as well, because some tests install their own.
    void TearDown() override {
        gTVS.g_TLNAdapters[0].pNodes = nullptr;
        SetGridServices({});
        SetGridLiveServices({});
        SetRowKindCatalogue({});
        SetLanguageStrings({});
        CGridFixture::TearDown();
    }
    // Returns the cell's text after the commit, which is the old text when the edit was refused. A
    // null text leaves e.text unset, which stands for an edit cancelled with Esc and differs from
    // an empty string, an edit that clears the cell.
    std::string Edit(CTreeItem* node, int column, const char* text) {
        CCellEditCommit commit(tree, view);
        SEndLabelEdit e;
        e.nRow = node->m_nRow;
        e.nColumn = column;
        if (text)
            e.text = text;
        commit.OnEndLabelEdit(e);
        return column == 0 ? node->GetInfo()->m_strText : node->GetInfo()->GetSubItem(column - 1);
    }
    SNodeInfo buffer[32];
    std::vector<std::string> saved, units;
    std::vector<int> restarts;
    int serverPort = 8080;
    bool startOk = true;
    CTreeItem *root, *sensor;
    int row = -1;
};

// Plain numeric columns turn a text that is no number into "0" and lose trailing zeros with
// whichever decimal sign was typed: "12,50" becomes "12,5" and "3.000" becomes "3". Columns 15 and
// 17 can hold an action before the number, so "Beep 10.0" stays as typed, and column 16 keeps even
// its blanks. The cases run on one row, so earlier edits stay in place.
TEST_F(CellEditCommitTest, NumericColumnsTakeNumbersOnly) {
    struct {
        int column;
        const char* text;
        const char* stored;
    } cases[] = {
        {8, "abc", "0"},
        {8, "", "0"},
        {8, "12,50", "12,5"},
        {10, "3.000", "3"},
        {14, "-5.5x", "0"},
        {16, "  7 ", "  7 "},
        {13, "500.0", "500"},
        {15, "Beep 10.0", "Beep 10.0"},
        {17, "SMSto 1.50", "SMSto 1.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Edit(sensor, c.column, c.text), c.stored) << c.column << " " << c.text;
}

// Unlike the other numeric columns, column 13 does not fall back to "0": zero and text that is no
// number leave the previous "1000" standing.
TEST_F(CellEditCommitTest, MeasuringRangeMustBeANumberOtherThanZero) {
    EXPECT_EQ(Edit(sensor, 13, "0"), "1000");
    EXPECT_EQ(Edit(sensor, 13, "abc"), "1000");
    EXPECT_EQ(Edit(sensor, 13, "2000"), "2000");
    EXPECT_EQ(saved.back(), "12=2000");
}

// A name of 257 characters is refused whole rather than cut to fit. Neither that nor the cancelled
// edit may save anything or call the unit hook; the accepted "K" then does call it and sets the
// unit flag of channel 0.
TEST_F(CellEditCommitTest, EscAndOverlongTextsChangeNothing) {
    EXPECT_EQ(Edit(sensor, 7, nullptr), "°C");
    EXPECT_EQ(Edit(sensor, 3, std::string(257, 'x').c_str()), "Keller");
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(units.empty());
    EXPECT_EQ(Edit(sensor, 7, "K"), "K");
    EXPECT_EQ(units, std::vector<std::string>{"°C>K"});
    EXPECT_EQ(buffer[0].Flags(0), CF_UNIT_CHANGED);
}

// Ports are held between 80 and 65535, so "70" becomes 80 and "70000" becomes 65535. The third
// edit asks for the port already in use, which is why three edits give just two restarts.
TEST_F(CellEditCommitTest, WebServerPortClampedAndRestartedOnlyWhenItChanged) {
    CTreeItem* web = tree.InsertRootItem(Row("Webserver"));
    tree.Expand(web, web->m_nRow);
    CTreeItem* port = tree.InsertItem(web, Row("1", {"000000000000D0", "0", "Server"}), true);
    EXPECT_EQ(Edit(port, 6, "70"), "80");
    EXPECT_EQ(Edit(port, 6, "70000"), "65535");
    EXPECT_EQ(Edit(port, 6, "65535"), "65535");
    EXPECT_EQ(restarts, (std::vector<int>{80, 65535}));
    EXPECT_EQ(gTVS.nWebPort, 65535);
    EXPECT_TRUE(HasFact(FACT_WEBSERVER_RUNNING));
    // From here the restart hook reports failure. The row then says so in its name column, the
    // running fact is withdrawn and a help message is raised.
    startOk = false;
    Edit(port, 6, "8081");
    EXPECT_EQ(port->GetInfo()->GetSubItem(2), "Nicht gestartet");
    EXPECT_FALSE(HasFact(FACT_WEBSERVER_RUNNING));
    EXPECT_EQ(recorder.help.back(), std::make_tuple(0xF040, 1, 0));
}

// Emptying column 18 resets the minimum together with its time and blanks the current value in
// sub-item 5, while the maximum keeps its 30. The reset values are the extremes of a signed 32-bit
// integer: the largest for the minimum, the smallest for the maximum.
TEST_F(CellEditCommitTest, MinimumAndMaximumResets) {
    buffer[0].SetMin(0, 3);
    buffer[0].SetMinTime(0, 99);
    buffer[0].SetMax(0, 30);
    sensor->GetInfo()->SetSubItem(17, "3");
    sensor->GetInfo()->SetSubItem(18, "10:00");
    sensor->GetInfo()->SetSubItem(19, "30");
    Edit(sensor, 18, "");
    EXPECT_EQ(buffer[0].Min(0), 2147483647.0);
    EXPECT_EQ(buffer[0].MinTime(0), 0);
    EXPECT_EQ(buffer[0].Max(0), 30) << "the maximum stays";
    EXPECT_EQ(sensor->GetInfo()->GetSubItem(5), "");
    EXPECT_EQ(sensor->GetInfo()->GetSubItem(18), "");
    EXPECT_EQ(sensor->GetInfo()->GetSubItem(19), "30");
    Edit(sensor, 20, "");
    EXPECT_EQ(buffer[0].Max(0), -2147483648.0);
}

// Rows of extended type codes count their channels up to 38, but a channel record has words for
// 32 channels: the unit flag and the minimum and maximum resets of channels 32..38 must leave
// every record alone, while the row itself still takes the edit.
TEST_F(CellEditCommitTest, ChannelsBeyondTheRecordLeaveEveryRecordAlone) {
    struct {
        int column;
        const char* text;
        int emptied; // sub-item the edit empties (-1: none)
    } cases[] = {
        {COL_UNIT, "km/h", -1},
        {COL_MINIMUM, "", COL_MINIMUM - 1},
        {COL_MIN_TIME, "", COL_MIN_TIME - 1},
        {COL_MAXIMUM, "", COL_MAXIMUM - 1},
        {COL_MAX_TIME, "", COL_MAX_TIME - 1},
    };
    // Starts at the first channel without a word of its own: a record serves channels 0 to 31.
    for (int channel = 32; channel <= kLastWideChannel; ++channel) {
        CTreeItem* wind =
            tree.InsertItem(root, Row("5." + std::to_string(channel), {"0000000000800AF8", "0", "Wind"}), true);
        // Without this check a row read as some lower channel would make the test look at the
        // wrong case.
        ASSERT_EQ(tree.GetChannelIndex(wind), channel);
        for (const auto& c : cases) {
            // A non-zero pattern makes a stray write visible even if it stores 0, as the reset of
            // a minimum's time does; in a zeroed buffer that write would go unnoticed.
            std::memset(buffer, 0xA5, sizeof buffer);
            SNodeInfo before[32];
            std::memcpy(before, buffer, sizeof buffer);
            // Refilled for each case, because the case before may have emptied one of these cells.
            for (int s : {COL_MINIMUM - 1, COL_MIN_TIME - 1, COL_MAXIMUM - 1, COL_MAX_TIME - 1})
                wind->GetInfo()->SetSubItem(s, "7");
            EXPECT_EQ(Edit(wind, c.column, c.text), c.text) << "channel " << channel << " column " << c.column;
            EXPECT_EQ(std::memcmp(before, buffer, sizeof buffer), 0) << "channel " << channel << " column " << c.column;
            if (c.emptied >= 0) {
                EXPECT_EQ(wind->GetInfo()->GetSubItem(c.emptied), "") << "channel " << channel;
            }
        }
    }
}

// A place entry holds a name, then longitude and latitude with decimal commas: "Berlin  013,40
// 052,52" gives adParam[0] = 13.40 and adParam[1] = 52.52. The antenna entry sets the GPS flag
// instead and does not take the zeros of its table line. An unknown place stays in the cell as
// typed but leaves the coordinates as they were.
TEST_F(CellEditCommitTest, SunPlaceLookupAndGpsAntenna) {
    CStringTable places;
    places.Parse("24000\tGPS-Antenna  000,00  000,00\n24001\tAachen  006,10  050,77\n24002\tBerlin  013,40  052,52\n");
    SetLanguageStrings(places);
    CTreeItem* cal = tree.InsertRootItem(Row("Kalendro"));
    tree.Expand(cal, cal->m_nRow);
    CTreeItem* sun = tree.InsertItem(cal, Row("3", {"000000000000AA", "0", "Sonne"}), true);
    Edit(sun, 5, "Berlin");
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[2].adParam[0], 13.40);
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[2].adParam[1], 52.52);
    EXPECT_FALSE(g_bObserverFromGps.load());
    Edit(sun, 5, "GPS-Antenna");
    EXPECT_TRUE(g_bObserverFromGps.load());
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[2].adParam[1], 52.54404) << "no receiver, no stored position";
    EXPECT_EQ(Edit(sun, 5, "Atlantis"), "Atlantis");
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[2].adParam[1], 52.54404);
}

// The variant is stored in upper case. For the counter it also asks for a rebuild and tells the
// view once; the request is then set back to 0 so that the second half sees just what the sensor's
// edit does.
TEST_F(CellEditCommitTest, VariantUpperCasedAndRebuildForItsKinds) {
    CTreeItem* counter = tree.InsertItem(root, Row("2", {"2222222200001D", "0", "Zähler"}), true);
    EXPECT_EQ(Edit(counter, 2, "1a"), "1A");
    EXPECT_EQ(gTVS.dwReInitRequest.load(), 1u);
    EXPECT_EQ(view.Count("view", gTVS.nViewType), 1);
    gTVS.dwReInitRequest = 0;
    Edit(sensor, 2, "2");
    EXPECT_EQ(gTVS.dwReInitRequest.load(), 0u) << "a temperature row needs no rebuild";
}

// Channel n switches bit n - 1 of the record's output request, so channel 3 sets 1 << 2 = 4 and
// "Off" clears it again. Both rows share buffer[2], so a bit wrongly set through channel 0 would
// show up there.
TEST_F(CellEditCommitTest, EightChannelSwitchOnlyForChannelsOneToEight) {
    CTreeItem* sw0 = tree.InsertItem(root, Row("3", {"33333333000029", "0", "S"}), true);
    CTreeItem* sw3 = tree.InsertItem(root, Row("3.3", {"33333333000029", "0", "S3"}), true);
    Edit(sw0, 6, "On");
    EXPECT_EQ(buffer[2].OutputRequest(), 0) << "channel 0 has no bit";
    Edit(sw3, 6, "On");
    EXPECT_EQ(buffer[2].OutputRequest(), 1 << 2);
    Edit(sw3, 6, "Off");
    EXPECT_EQ(buffer[2].OutputRequest(), 0);
}

// The range column of counters and meters holds their constant: the range factor of the record
// or, on channel 1 of meters that count no hourly rate, the offset value.
TEST_F(CellEditCommitTest, RangeOfCountersAndMetersIsTheirConstant) {
    SRowKindCatalogue catalogue;
    // Only type DE on channel 0 counts an hourly rate here, which is why "7" and "7.1" part ways
    // below: the first writes the factor, the second the offset.
    catalogue.IsHourlyRateKind = [](int type, int, int channel) { return type == 0xDE && channel == 0 ? 1 : 0; };
    SetRowKindCatalogue(catalogue);
    struct {
        const char* row;
        const char* id;
        double factor, offset; // -1: untouched
    } cases[] = {
        {"6", "666666660000001D", 2.5, -1},  // 1-Wire counter, channel 0
        {"6.1", "666666660000001D", -1, -1}, // its second counter has no constant
        {"7", "777777770000DE", 2.5, -1},    // S0 input, hourly rate
        {"7.1", "777777770000DE", -1, 2.5},  // S0 input, meter reading
        {"8", "888888880000EB", 2.5, -1},    // RS485 meter, channel 0
        {"8.1", "888888880000EB", -1, 2.5},  {"8.2", "888888880000EB", -1, -1},
        {"1", "11111111000028", -1, -1}, // a thermometer's range only scales its value
    };
    for (const auto& c : cases) {
        CTreeItem* node = tree.InsertItem(root, Row(c.row, {c.id, "0", "Zähler"}), true);
        SNodeInfo& record = *tree.GetChannelRecord(node);
        // Both fields start at -1, a value the typed 2.50 cannot produce, so a field that still
        // reads -1 was not written.
        record.dFactor() = -1;
        record.dOffset() = -1;
        EXPECT_EQ(Edit(node, COL_RANGE, "2.50"), "2.5") << c.row << " " << c.id;
        EXPECT_EQ(record.dFactor(), c.factor) << c.row << " " << c.id;
        EXPECT_EQ(record.dOffset(), c.offset) << c.row << " " << c.id;
    }
}

// In the consumption view the value column of a meter takes its consumption factor, strictly
// between 0.00001 and 1000.
TEST_F(CellEditCommitTest, ConsumptionFactorOnlyInsideItsRange) {
    std::vector<double> factors;
    SGridLiveServices live;
    live.SetConsumptionFactor = [&](CTabulorixTree&, CTreeItem*, double f) { factors.push_back(f); };
    // Replaces the set installed by SetUp, so the unit and web server hooks are not there during
    // this test.
    SetGridLiveServices(live);
    gTVS.nViewType = 4;
    CTreeItem* meter = tree.InsertItem(root, Row("8", {"888888880000EB", "0", "Strom"}), true);
    // Both bounds are themselves refused: 1000 and 0.00001 do not reach the hook, whereas 999.9
    // does. Zero and "abc" are dropped too instead of being passed on as 0.
    for (const char* text : {"0.5", "1000", "0", "0.00001", "999.9", "abc"})
        Edit(meter, COL_VALUE, text);
    EXPECT_EQ(factors, (std::vector<double>{0.5, 999.9}));
}

TEST_F(CellEditCommitTest, ThermocoupleKindFromItsNameInTheGroupColumn) {
    // The battery monitor's channel 1 keeps the curve number of its thermocouple (the names
    // are in the program's own string table).
    CTreeItem* tc = tree.InsertItem(root, Row("4.1", {"44444444000030", "0", "Thermo"}), true);
    struct {
        const char* text;
        double kind;
    } cases[] = {{"Type K", 3}, {"Type T", 6}, {"mV", 0}, {"Type J", 2}, {"Typ K", 0}};
    // The names must match as the table spells them: "Typ K" is not "Type K" and ends up as 0, the
    // same number as "mV". The -1 set before each edit shows that this 0 was really written.
    for (const auto& c : cases) {
        buffer[3].adParam[0] = -1;
        Edit(tc, 4, c.text);
        EXPECT_EQ(buffer[3].adParam[0], c.kind) << c.text;
    }
}

// A rename sends the window its full set of texts and limits, ending with a redraw and a flash.
// After the edit of the upper limit, "limits" comes third instead of fifth, so the check by index
// depends on the order of the calls.
TEST_F(CellEditCommitTest, InstrumentFollowsNameAndLimits) {
    CFakeInstrument instrument;
    sensor->GetInfo()->m_pChildWnd = &instrument;
    Edit(sensor, 3, "Heizung");
    EXPECT_EQ(instrument.calls, (std::vector<std::string>{"caption Heizung", "title Heizung", "range 0 100", "unit °C",
                                                          "limits 0 100", "redraw", "flash"}));
    instrument.calls.clear();
    Edit(sensor, 16, "80");
    EXPECT_EQ(instrument.calls[2], "limits 0 80");
    // The instrument is a local that ends with this test, while the row lives on until the fixture
    // is torn down, so the row must let go of it first.
    sensor->GetInfo()->m_pChildWnd = nullptr;
}

// Row -1 stands for the heading line, and m_nEditHeaderColumn names the heading being edited. A
// commit sets it back to -1, so it has to be set again before the second one. A typed heading is
// stored under "CN"; an empty one brings back the default title and deletes the stored value, so
// no empty heading is kept.
TEST_F(CellEditCommitTest, HeadingRenameAndDefaultTitle) {
    tree.InsertColumn(0, "Kategorie", 0, 50);
    tree.InsertColumn(1, "ID", 0, 50);
    tree.m_nEditHeaderColumn = 1;
    CCellEditCommit commit(tree, view);
    const std::string mine = "Kennung";
    commit.Commit(-1, 1, &mine);
    EXPECT_EQ(tree.GetColumn(1)->strHeading, "Kennung");
    EXPECT_EQ(tree.m_nEditHeaderColumn, -1);
    const std::string key = GetRegKeyName(-2, nullptr, 1);
    EXPECT_EQ(Settings().GetValue(key, "CN").value_or(""), "Kennung");
    tree.m_nEditHeaderColumn = 1;
    const std::string empty;
    commit.Commit(-1, 1, &empty);
    EXPECT_EQ(tree.GetColumn(1)->strHeading, Str(20001));
    EXPECT_FALSE(Settings().GetValue(key, "CN"));
}

// With a stored day shown, even a cancelled edit sends the parent one selection change and one
// chart refresh.
TEST_F(CellEditCommitTest, StoredDayTellsTheCharts) {
    tree.m_nShownPeriod = 1;
    Edit(sensor, 3, nullptr);
    EXPECT_EQ(view.Count("parent", UM_SELECTION_CHANGED), 1);
    EXPECT_EQ(view.Count("parent", UM_REFRESH_3D_CHART), 1);
}

// The 55 is just a non-zero start, so that the reset to 0 by an edit below the Info row can be
// seen.
TEST_F(CellEditCommitTest, InfoEditMakesTheNextPassFull) {
    g_tLastFullPass = 55;
    CTreeItem* info = tree.InsertRootItem(Row("Info"));
    tree.Expand(info, info->m_nRow);
    CTreeItem* cpu = tree.InsertItem(info, Row("1", {"000000000000B0", "0", "CPU"}), true);
    Edit(cpu, 3, "Prozessor");
    EXPECT_EQ(g_tLastFullPass.load(), 0);
}

} // namespace
