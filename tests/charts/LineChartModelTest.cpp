// The line chart model over rows whose stores are real day and year files: what a paint draws
// and where, the caption, the hit test, hover and selection texts, zoom and key transitions,
// "Werte kopieren", the GPS replay and the menus.

#include "ChartFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "charts/LineChartMenus.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/state/GpsReceiver.h"
#include "core/store/StoreWriter.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "devtree/StoredDayTree.h"
#include "grid/GridKeyCommands.h"
#include "grid/RowDrawingRules.h"

using namespace charttest;

// Points as "(x, y)" in failure messages.
void PrintTo(const SChartPoint& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

namespace {

std::vector<const SChartOp*> OpsOf(const SChartPicture& pic, EChartOp kind) {
    std::vector<const SChartOp*> ops;
    for (const SChartOp& o : pic.ops)
        if (o.op == kind)
            ops.push_back(&o);
    return ops;
}

// The legend's texts: the texts drawn after its close box.
std::vector<std::string> LegendTexts(const SChartPicture& pic) {
    std::vector<std::string> texts;
    bool inLegend = false;
    for (const SChartOp& o : pic.ops) {
        inLegend |= o.op == EChartOp::Bitmap && o.nBitmap == BMP_LEGEND_CLOSE;
        if (inLegend && o.op == EChartOp::Text)
            texts.push_back(o.text);
    }
    return texts;
}

SChartPoint PointOf(const SChartPicture& pic, const SChartOp& line, int i) {
    return pic.points[line.nFirst + static_cast<std::size_t>(i)];
}

class LineChartModelTest : public ChartTest {
protected:
    // The texts of the cursor's overlay at 10:00:17 of a day chart one pixel a second wide: the
    // value of slot 3600 (10:00:00-10:00:10) first.
    std::vector<std::string> CursorTextsAtTen(CLineChartModel& model) const {
        SChartPicture pic;
        EXPECT_TRUE(model.Paint(Env(86400, 480), pic));
        SChartEnv env = Env(86400, 480);
        env.mouse = {36017, 100};
        SChartPicture overlay;
        model.PaintCursor(env, false, overlay);
        std::vector<std::string> texts;
        for (const SChartOp* o : OpsOf(overlay, EChartOp::Text))
            texts.push_back(o->text);
        return texts;
    }
};

TEST_F(LineChartModelTest, StoredDayDrawsTheRowFromItsDayFile) {
    NewTree(1);
    CTreeItem* row = AddGoldenDayRow();
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    model.m_bAutoScale = false;
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    ASSERT_EQ(model.SeriesTable().size(), 1u);
    // The samples lie in slots 3600-3601 and 3959-3960: one line each (level 1, 480 pixels
    // high: one pass); the empty slots around them are no points.
    const auto lines = OpsOf(pic, EChartOp::Polyline);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0]->nCount, 2u);
    ASSERT_EQ(lines[1]->nCount, 2u);
    EXPECT_EQ(lines[0]->colour, 0x0000FFu); // the cell "0000FF" is a COLORREF: red
    // slot 3600 holds 250 of a range of 1000 over 0..100: 25.0 at y = 480 - 120
    EXPECT_EQ(PointOf(pic, *lines[0], 0), (SChartPoint{500, 360}));
    EXPECT_EQ(PointOf(pic, *lines[1], 1), (SChartPoint{550, 240}));
    EXPECT_EQ(pic.points.size(), 4u);
    EXPECT_DOUBLE_EQ(model.AxisLow(), 0);
    EXPECT_DOUBLE_EQ(model.AxisHigh(), 100);
    // caption: location, name, the day's range, and the mean of the day's four samples, 25, 30,
    // 40 and 50 (no total for a temperature)
    const std::string& caption = model.WindowText();
    EXPECT_EQ(caption.rfind("TarvelinNet - Keller Vorlauf [Mo, KW25  15.06.2026 00:00 - 24:00, ", 0), 0u) << caption;
    EXPECT_TRUE(caption.ends_with("] \xC3\x98 36.25 °C")) << caption;
    EXPECT_TRUE(model.LegendDrawn());
}

// The caption's mean is the mean of the slots that hold a sample, as the grid's: a recorded 0
// counts, an empty slot does not, and a day without a sample shows no mean. The energy of the
// day (a row in W) sums every slot. The mean is on the scale of the line, also for a range above
// 65535, and a counter counts the steps between its samples, an empty slot between them no reset.
TEST_F(LineChartModelTest, CaptionMeanOfTheSlotsThatHoldASample) {
    std::vector<std::pair<int, int>> power;
    for (int i = 0; i < 29; ++i)
        power.push_back({36000 + 10 * i, 4017});
    const struct {
        const char* what;
        int type;
        std::map<int, std::string> cells; // unit, end value and range
        std::vector<std::pair<int, int>> samples;
        const char* tail;
    } cases[] = {
        {"29 slots at 401.7 W", 0x26, {{6, "W"}}, power, "] 32.36 Wh \xC3\x98 401.70 W"},
        {"two of four readings 0",
         0x26,
         {{6, "W"}},
         {{36000, 5000}, {36010, 0}, {36020, 0}, {36030, 5000}},
         "] 2.78 Wh \xC3\x98 250.00 W"},
        {"no sample", 0x26, {{6, "W"}}, {}, "] 0.00 Wh"},
        // a sample r of a range above 65535 stands for r x 655350 / 65535
        {"range of 655350",
         0x26,
         {{6, "Pkt"}, {11, "655350"}, {12, "655350"}},
         {{36000, 100}, {36010, 300}},
         "] \xC3\x98 2000.00 Pkt"},
        {"received SMS with a gap",
         KIND_SMS_IN,
         {{6, "SMS"}, {11, "100"}, {12, "100"}},
         {{36000, 5}, {36010, 6}, {36050, 8}},
         "] 3.00 SMS"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewTree(1);
        char id[16];
        std::snprintf(id, sizeof id, "0000000%dABCD%02X", ++k, c.type);
        SCells cells = TemperatureCells(id, "Reihe");
        for (const auto& [n, text] : c.cells)
            cells[n] = text;
        CTreeItem* row = AddRecordedDayRow(cells, c.type, 3, c.samples);
        Select(row, 2);
        CLineChartModel model(m_host);
        model.Bind(m_tree.get());
        SChartPicture pic;
        ASSERT_TRUE(model.Paint(Env(), pic));
        EXPECT_TRUE(model.WindowText().ends_with(c.tail)) << model.WindowText();
        EXPECT_TRUE(model.LegendDrawn());
    }
}

// A day with gaps: the line runs through the slots that hold a sample and breaks at an empty
// one; a recorded 0 is a point at the scale's 0, and a sample alone between two gaps is a dash.
TEST_F(LineChartModelTest, LineBreaksAtGapsAndDrawsRecordedZeros) {
    NewTree(1);
    m_tree->m_aRanges.fill(STimeWindow{36000, 0, 36200, 0xFFFF}); // slots 3600..3619, 60 pixels apart
    CTreeItem* row = AddRecordedDayRow(TemperatureCells("00000000ABCD26", "Vorlauf"), 0x26, 3,
                                       {{36000, 500},
                                        {36010, 0},
                                        {36020, 250}, // 50, 0 and 25 of 0..100
                                        {36060, 0},   // a 0 between two gaps
                                        {36100, 500},
                                        {36110, 500}});
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    model.m_bAutoScale = false;
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    std::vector<std::vector<SChartPoint>> lines;
    for (const SChartOp* o : OpsOf(pic, EChartOp::Polyline))
        lines.emplace_back(pic.points.begin() + static_cast<std::ptrdiff_t>(o->nFirst),
                           pic.points.begin() + static_cast<std::ptrdiff_t>(o->nFirst + o->nCount));
    EXPECT_EQ(lines, (std::vector<std::vector<SChartPoint>>{
                         {{0, 240}, {60, 480}, {120, 360}}, {{360, 480}, {361, 480}}, {{600, 240}, {660, 240}}}));
}

TEST_F(LineChartModelTest, AutomaticRangeFitsTheShownSamples) {
    NewTree(1);
    CTreeItem* row = AddGoldenDayRow();
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    // samples 250..500, a margin of a twentieth (12) each way
    EXPECT_NEAR(model.AxisLow(), 23.8, 1e-9);
    EXPECT_NEAR(model.AxisHigh(), 51.2, 1e-9);
    // with the focus in the scale cells the row's own scale stays
    Select(row, 7);
    SChartPicture pic2;
    ASSERT_TRUE(model.Paint(Env(), pic2));
    EXPECT_DOUBLE_EQ(model.AxisHigh(), 100);
}

// In the year view an hour whose mean is 0 (a meter at 0 W for the hour) is a sample of the
// automatic range and of the caption's mean, as the store recorded it: the range reaches down to
// 0, where an empty hour would not take it, and the mean is that of the three recorded hours (the
// hour changes write 10 and 11, the store's close the hour it falls in), the empty hours of the
// year passed over.
TEST_F(LineChartModelTest, YearRangeAndMeanTakeTheHoursThatHoldASample) {
    const std::string id = "00000000ABCD26_4";
    m_names.push_back(id);
    {
        // Hour 10 at 500, hours 11 and 12 at 0; the hour changes and the close write their means
        // into the year file.
        m_clock.Set(Local(2026, 6, 16, 10, 0, 0));
        CStorage live(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 4, 1);
        ASSERT_TRUE(live.IsOwner());
        live.SetHeaderField(0x26, 0, 13, "1000");
        for (const auto& [hour, value] : {std::pair{10, 500}, std::pair{11, 0}, std::pair{12, 0}}) {
            m_clock.Set(Local(2026, 6, 16, hour, 0, 0));
            live.PutValue(hour * 3600, value);
        }
        FlushStoreWrites();
    }
    m_clock.Set(Local(2026, 6, 17, 10, 0, 0)); // the year shown up to the day after
    NewTree(2026);
    CTreeItem* row = AddRow(m_root, TemperatureCells("00000000ABCD26", "Vorlauf"), (Data() + "2026").c_str(), 0x26, 4);
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    // the samples 0 and 500 of a range of 1000 over 0..100, a margin of a twentieth (25) each way
    EXPECT_NEAR(model.AxisLow(), -2.5, 1e-9);
    EXPECT_NEAR(model.AxisHigh(), 52.5, 1e-9);
    EXPECT_TRUE(model.WindowText().ends_with("] \xC3\x98 16.67 °C")) << model.WindowText();
}

// The legend of a whole year gives the dates of its first and last hour, the times it starts and
// ends (24:00 of its last day) and the year's length: the year's window counts hours, not seconds.
TEST_F(LineChartModelTest, YearLegendGivesTheWholeYear) {
    NewTree(2026);
    Select(AddGoldenYearRow(), 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    ASSERT_TRUE(model.LegendDrawn());
    const std::vector<std::string> texts = LegendTexts(pic);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Do, KW01 01.01.2026 - Do, KW53 31.12.2026");
    EXPECT_EQ(texts[1], "00:00-24:00, 365 Tage 0 Std 0 Min 00 Sek");
}

// The chart's title and legend name the shown window: a whole day (the lists' window 0..86399)
// lasts 24 hours and ends at 24:00 of its own day, as does every window reaching the day's last
// second; other windows keep their ends. In the year view a window ending at midnight ends at
// 24:00 of the day before, a window across midnight on the day after. The live day reads alike.
TEST_F(LineChartModelTest, WindowTextsEndAWholeDayAt24OfItsOwnDay) {
    const std::string wholeDay = "1 Tag 0 Std 0 Min 00 Sek";
    const struct {
        const char* what;
        int period; // 0 today (16 June 2026, 10:00), 1 the stored 15 June 2026, 2026 the year
        STimeWindow window;
        const char* title; // the range part of the caption
        const char* line1; // the legend's two period lines
        std::string line2;
    } cases[] = {
        {"whole stored day",
         1,
         {0, 0, 86399, 0},
         "[Mo, KW25  15.06.2026 00:00 - 24:00, 1 Tag 0 Std 0 Min 00 Sek]",
         "Mo, KW25 15.06.2026",
         "00:00-24:00, " + wholeDay},
        {"part of a day",
         1,
         {36000, 0, 39600, 0},
         "[Mo, KW25  15.06.2026 10:00 - 11:00, 1 h 0 min 00 sec]",
         "Mo, KW25 15.06.2026",
         "10:00-11:00, 1 h 0 min 00 sec"},
        {"evening to the day's end",
         1,
         {72000, 0, 86399, 0},
         "[Mo, KW25  15.06.2026 20:00 - 24:00, 4 h 0 min 00 sec]",
         "Mo, KW25 15.06.2026",
         "20:00-24:00, 4 h 0 min 00 sec"},
        {"the live day",
         0,
         {0, 0, 86399, 0},
         "[Di, KW25  16.06.2026 00:00 - 24:00, 1 Tag 0 Std 0 Min 00 Sek]",
         "Di, KW25 16.06.2026",
         "00:00-24:00, " + wholeDay},
        // hour 3961 is 15 June 00:00 (summer time)
        {"a year's day ending at midnight",
         2026,
         {3961, 0, 3985, 0},
         "[15.06.2026 - 15.06.2026]",
         "Mo, KW25 15.06.2026 - Mo, KW25 15.06.2026",
         "00:00-24:00, " + wholeDay},
        {"a year's day across midnight",
         2026,
         {3973, 0, 3997, 0},
         "[15.06.2026 - 16.06.2026]",
         "Mo, KW25 15.06.2026 - Di, KW25 16.06.2026",
         "12:00-12:00, " + wholeDay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewTree(c.period);
        CTreeItem* row = c.period == 0 ? AddRow(m_root, TemperatureCells("00000000ABCD26", "Vorlauf"), nullptr, 0x26, 3)
                         : c.period == 1 ? AddGoldenDayRow()
                                         : AddGoldenYearRow();
        Select(row, 2);
        m_tree->m_aRanges.fill(c.window);
        CLineChartModel model(m_host);
        model.Bind(m_tree.get());
        SChartPicture pic;
        ASSERT_TRUE(model.Paint(Env(), pic));
        const std::string& caption = model.WindowText();
        EXPECT_NE(caption.find(c.title), std::string::npos) << caption;
        const std::vector<std::string> legend = LegendTexts(pic);
        ASSERT_GE(legend.size(), 2u);
        EXPECT_EQ(legend[0], c.line1);
        EXPECT_EQ(legend[1], c.line2);
    }
}

// A stored day of two receivers, as their live rows recorded it: each receiver's rows read its
// own files, and each chart names its own receiver in its title and legend, as the row's menu
// entries do.
TEST_F(LineChartModelTest, StoredDayOfTwoReceiversNamesEachReceiver) {
    InstallNodeKindCatalogue();
    gTVS.nGpsDevices = 2;
    for (int r = 0; r < 2; ++r) {
        gTVS.aGpsInfo[r].nPort = 5 + r;
        gTVS.aGpsInfo[r].dwSentenceKinds = GPS_KIND_GGA;
    }
    // The live roots record an altitude sample each (raw 1001 of receiver 1, 2002 of receiver 2)
    // and write their day files; they stay, as on the desktop beside the stored day.
    CTabulorixTree live;
    {
        CDeviceTree build(live);
        for (int r = 0; r < 2; ++r) {
            CTreeItem* root = build.InsertPositionRoot(nullptr, r, KIND_NONE);
            ASSERT_NE(root, nullptr);
            for (const auto& row : root->m_Children) {
                CStorage* store = row->GetInfo()->m_pStorage.get();
                m_names.push_back(row->GetInfo()->GetSubItem(0) + "_0");
                ASSERT_NE(store, nullptr);
                if (live.GetItemType(row.get()) == KIND_GPS_ALTITUDE)
                    store->PutValue(36000, r == 0 ? 1001 : 2002);
                EXPECT_EQ(store->SaveMemFileToFile(), 1);
            }
        }
        FlushStoreWrites();
    }
    m_tree = std::make_unique<CTabulorixTree>();
    m_tree->m_nShownPeriod = 1;
    m_tree->m_tShownDay = Local(2026, 6, 16);
    m_tree->m_aRanges.fill(STimeWindow{0, 0, 86399, 0xFFFF});
    ASSERT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots((Data() + "20260616/").c_str()), 1);
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const std::string receiver = "GPS-Antenne " + std::to_string(r + 1);
        CTreeItem* root = nullptr;
        for (int i = 0; i < m_tree->GetRootCount(); ++i)
            if (m_tree->GetRoot(i)->GetInfo()->m_strText == "Position " + std::to_string(r + 1))
                root = m_tree->GetRoot(i);
        ASSERT_NE(root, nullptr);
        CTreeItem* altitude = nullptr;
        for (const auto& row : root->m_Children)
            if (m_tree->GetItemType(row.get()) == KIND_GPS_ALTITUDE)
                altitude = row.get();
        ASSERT_NE(altitude, nullptr);
        Select(altitude, 2);
        CLineChartModel model(m_host);
        model.Bind(m_tree.get());
        SChartPicture pic;
        ASSERT_TRUE(model.Paint(Env(), pic));
        EXPECT_EQ(model.WindowText().rfind("TarvelinNet - " + receiver + " Höhe [", 0), 0u) << model.WindowText();
        bool legend = false;
        for (const SChartOp& o : pic.ops)
            legend |= o.op == EChartOp::Text && o.text == "Höhe " + receiver;
        EXPECT_TRUE(legend);
        EXPECT_EQ(RowCommandText(LCM_CHART_LOCATION, altitude->GetInfo()->GetSubItem(4)),
                  "Linien-Diagramm Ort " + receiver);
        // the row reads its own receiver's file: its sample of 10:00
        EXPECT_EQ(SeriesSample(DescribeSeries(*m_tree, altitude), 3600), r == 0 ? 1001 : 2002);
    }
}

// A position row's slots hold degrees x 100000; its mean is in degrees in the year view too,
// over the hours that hold a sample.
TEST_F(LineChartModelTest, YearMeanOfAPositionIsInDegrees) {
    NewTree(2026);
    const std::string id = "000000000000F1";
    std::vector<std::uint8_t> img(STORE_HEADER_SIZE + STORE_YEAR_SLOTS * 4, 0);
    SStorageHeader header{};
    header.dwRange = 18000000;
    std::memcpy(img.data(), &header, sizeof header);
    for (const auto& [hour, raw] : {std::pair{100, 4850000}, std::pair{101, 4860000}})
        std::memcpy(img.data() + STORE_HEADER_SIZE + 4 * hour, &raw, 4);
    WriteBytes(Data() + "2026/" + id + "_0.TLN", img);
    SCells cells = TemperatureCells(id, "Breite");
    cells[6] = "\xC2\xB0";
    cells[7] = "40";
    cells[9] = "60";
    cells[11] = "180";
    cells[12] = "18000000";
    CTreeItem* row = AddRow(m_root, cells, (Data() + "2026").c_str(), KIND_GPS_LATITUDE, 0);
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    EXPECT_TRUE(model.WindowText().ends_with("] \xC3\x98 48.55 \xC2\xB0")) << model.WindowText();
}

TEST_F(LineChartModelTest, WhichRowsBecomeSeries) {
    NewTree(1);
    std::vector<CTreeItem*> rows;
    for (int i = 0; i < 40; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%012X28", 0x100 + i);
        rows.push_back(AddTemperatureDayRow(id, "T" + std::to_string(i), {{3600, 336}}));
        m_tree->SetRowChecked(rows.back()->m_nRow, true);
    }
    rows[5]->GetInfo()->SetSubItem(3, "Dach");
    rows[7]->GetInfo()->SetSubItem(3, "Dach");
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    struct Case {
        int selected, focus;
        std::size_t table, lines;
        bool group;
    } cases[] = {
        {3, 2, 1, 1, false},   // the name cell: the selected row alone
        {3, -1, 32, 40, true}, // focus nowhere: every marked row; the table holds 32
        {5, 3, 2, 2, true},    // the group cell: the rows of group "Dach"
    };
    for (const Case& c : cases) {
        Select(rows[static_cast<std::size_t>(c.selected)], c.focus);
        SChartPicture pic;
        ASSERT_TRUE(model.Paint(Env(), pic));
        EXPECT_EQ(model.SeriesTable().size(), c.table) << c.focus;
        EXPECT_EQ(OpsOf(pic, EChartOp::Polyline).size(), c.lines) << c.focus;
        EXPECT_EQ(model.GroupMode(), c.group) << c.focus;
    }
    // the selected root with the focus in the name cell: every shown row of its category
    Select(m_root, 2);
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    EXPECT_EQ(OpsOf(pic, EChartOp::Polyline).size(), 40u);
    EXPECT_EQ(model.WindowText().rfind("TarvelinNet -  Kategorie Tarvelin 1 [", 0), 0u) << model.WindowText();
}

TEST_F(LineChartModelTest, NoSelectedRowDrawsTheAxesOnly) {
    NewTree(1);
    AddGoldenDayRow();
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    model.SetWindowText("before");
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    EXPECT_TRUE(OpsOf(pic, EChartOp::Polyline).empty());
    EXPECT_FALSE(model.LegendDrawn());
    EXPECT_EQ(model.WindowText(), "before");
    bool percentLabel = false;
    for (const SChartOp* o : OpsOf(pic, EChartOp::Text))
        percentLabel |= o->text == "[%]";
    EXPECT_TRUE(percentLabel);
}

TEST_F(LineChartModelTest, DayButtonsFollowTheDaySelector) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    struct Case {
        int day, count;
        bool previous, next;
        int prevBitmap, nextBitmap;
    } cases[] = {
        {1, 6, true, true, BMP_PREV_ON, BMP_NEXT_ON},
        {0, 6, true, false, BMP_PREV_ON, BMP_NEXT_OFF},
        {2, 6, false, true, BMP_PREV_OFF, BMP_NEXT_ON},
        {0, 0, false, false, BMP_PREV_OFF, BMP_NEXT_OFF},
    };
    for (const Case& c : cases) {
        m_host.m_nDay = c.day;
        m_host.m_nDayCount = c.count;
        SChartPicture pic;
        ASSERT_TRUE(model.Paint(Env(), pic));
        EXPECT_EQ(IsOptionSet(OPT_PREVIOUS_DAY) != 0, c.previous) << c.day << "/" << c.count;
        EXPECT_EQ(IsOptionSet(OPT_NEXT_DAY) != 0, c.next) << c.day << "/" << c.count;
        const auto bitmaps = OpsOf(pic, EChartOp::Bitmap);
        ASSERT_GE(bitmaps.size(), 2u);
        EXPECT_EQ(bitmaps[0]->nBitmap, c.prevBitmap);
        EXPECT_EQ(bitmaps[0]->x1, 1200 - 36);
        EXPECT_EQ(bitmaps[1]->nBitmap, c.nextBitmap);
    }
}

TEST_F(LineChartModelTest, HitTestFindsTheSlotsOfDayAndYear) {
    struct Case {
        bool year;
        int x, y, cx;
        int code;
        const char* what;
    } cases[] = {
        {false, 600, 10, 1200, 23, "top strip"},
        {false, 36000, 750, 86400, 21, "on the curve: 25.0 at 10:00"},
        {false, 36000, 50, 86400, 22, "above the upper limit"},
        {false, 36000, 950, 86400, 22, "below the lower limit"},
        {false, 20000, 500, 86400, 24, "the background"},
        {false, 35999, 500, 86400, 23, "just left of the 10:00 grid line"},
        {true, 3971, 683, 8760, 21, "year: the hour holding 31.7"},
        {true, 3000, 683, 8760, 24, "year: an empty hour"},
    };
    for (const Case& c : cases) {
        NewTree(c.year ? 2026 : 1);
        CTreeItem* row = c.year ? AddGoldenYearRow() : AddGoldenDayRow();
        Select(row, 2);
        CLineChartModel model(m_host);
        model.Bind(m_tree.get());
        EXPECT_EQ(model.HitTest(c.x, c.y, c.cx, 1000), c.code) << c.what;
    }
    NewTree(1);
    AddGoldenDayRow();
    Select(m_root, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    EXPECT_EQ(model.HitTest(600, 500, 1200, 1000), -1) << "a root row";
}

TEST_F(LineChartModelTest, HoverTexts) {
    NewTree(1);
    CTreeItem* row = AddGoldenDayRow();
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    SChartEnv env = Env(86400, 480);
    EXPECT_EQ(model.HoverText(env, 36001, 300, true), "10:00:00 Keller Vorlauf 25.0000 °C");
    EXPECT_EQ(model.HoverText(env, 36001, 300, false), Str(13106)); // caption hidden, off the curve
    SChartEnv low = Env(86400, 150);
    EXPECT_EQ(model.HoverText(low, 36001, 100, true), Str(13102));
    Select(row, -1); // group mode: the percent text
    SChartPicture pic;
    model.Paint(Env(), pic);
    EXPECT_EQ(model.HoverText(env, 36001, 240, true), "10:00:00 50.0%");

    // a leap year has 8784 hours, the whole table: the pointer at the right edge reads its last hour
    NewTree(2024);
    Select(AddGoldenYearRow(2024), 2);
    model.Bind(m_tree.get());
    const SChartEnv yearEnv = Env(1200, 480);
    ASSERT_TRUE(model.Paint(yearEnv, pic));
    EXPECT_EQ(model.HoverText(yearEnv, 1201, 300, true).rfind("31.12.2024 23:00 ", 0), 0u)
        << model.HoverText(yearEnv, 1201, 300, true);
}

// The pointer's text gives a reading only where the slot holds a sample: over a gap of a stored
// day and over an unrecorded hour of the year it names the time and the height, as over a root.
TEST_F(LineChartModelTest, HoverReadsOnlySlotsThatHoldASample) {
    struct SCase {
        const char* what;
        int x;
        const char* text;
    };
    // 50 at 10:00:00, a recorded 0 at 10:00:10, a gap, 25 at 10:01:00; the pointer at x reads
    // the slot of second x - 1.
    NewTree(1);
    Select(AddRecordedDayRow(TemperatureCells("00000000ABCD26", "Vorlauf"), 0x26, 3,
                             {{36000, 500}, {36010, 0}, {36060, 250}}),
           2);
    CLineChartModel day(m_host);
    day.Bind(m_tree.get());
    day.m_bAutoScale = false;
    SChartPicture pic;
    ASSERT_TRUE(day.Paint(Env(86400, 480), pic));
    const SCase dayCases[] = {
        {"a sample", 36001, "10:00:00 Keller Vorlauf 50.0000 °C"},
        {"a recorded 0", 36011, "10:00:10 Keller Vorlauf 0.0000 °C"},
        {"the gap", 36031, "10:00:30 37.5%"},
        {"after the gap", 36061, "10:01:00 Keller Vorlauf 25.0000 °C"},
    };
    for (const SCase& c : dayCases)
        EXPECT_EQ(day.HoverText(Env(86400, 480), c.x, 300, true), c.text) << c.what;

    // The golden year holds means in hours 3971 and 3972 only.
    NewTree(2026);
    Select(AddGoldenYearRow(), 2);
    CLineChartModel year(m_host);
    year.Bind(m_tree.get());
    year.m_bAutoScale = false;
    const SChartEnv yearEnv = Env(m_tree->m_YearCalendar.nYearHours, 480);
    ASSERT_TRUE(year.Paint(yearEnv, pic));
    EXPECT_NE(year.HoverText(yearEnv, 3973, 300, true).find("Keller Vorlauf 50.0000"), std::string::npos)
        << year.HoverText(yearEnv, 3973, 300, true);
    EXPECT_EQ(year.HoverText(yearEnv, 3976, 300, true), "15.06.2026 16:00 37.5%") << "an unrecorded hour";
}

TEST_F(LineChartModelTest, ToolTipTexts) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    SChartEnv env = Env(1200, 480);
    EXPECT_EQ(model.ToolTipText(env, 1190, 5), Str(13336));
    EXPECT_EQ(model.ToolTipText(env, 1170, 5), Str(13335));
    EXPECT_EQ(model.ToolTipText(env, 500, 5), Str(13108));
    SetOption(OPT_FRAME_STYLE);
    EXPECT_EQ(model.ToolTipText(env, 500, 5), Str(13410));
    ClearOption(OPT_FRAME_STYLE);
    // zoom level 0: no "previous range" hint; the other hints follow the value text
    const std::string below = model.ToolTipText(env, 500, 300);
    EXPECT_EQ(below.find(Str(13109)), std::string::npos);
    EXPECT_TRUE(below.ends_with(Str(13105) + Str(13104))) << below;
    // caption hidden: the caption in two lines without the product prefix
    model.SetWindowText("TarvelinNet - Keller Vorlauf [10:00 - 11:00]");
    env.captionShown = false;
    const std::string hidden = model.ToolTipText(env, 500, 300);
    EXPECT_EQ(hidden.rfind(Str(13106) + "\n\rKeller Vorlauf \n\r[10:00 - 11:00]", 0), 0u) << hidden;
    // the year strip names the day and its week
    NewTree(2026);
    Select(AddGoldenYearRow(), 2);
    model.Bind(m_tree.get());
    m_tree->m_aRanges[0] = {1944, 0, 1968, 0}; // Monday 23 March 2026, ISO week 13
    EXPECT_EQ(model.ToolTipText(Env(1200, 480), 600, 5), "Montag, KW 13");
}

TEST_F(LineChartModelTest, SelectionTexts) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    struct Case {
        int cx, x1, x2;
        std::string text;
    } cases[] = {
        {1200, 500, 550, "[Mo, KW25  15.06.2026 10:00 - 11:00, " + FormatDuration(36000, 39600) + "]"},
        {400, 0, 200, "[00:00 - 12:00, " + FormatDuration(0, 43200) + "]"},
        {1200, 600, 600, "[Mo, KW25  15.06.2026 10:00]"}, // no extent yet: the single time
        {400, 200, 200, "[10:00]"},
    };
    for (const Case& c : cases) {
        SChartEnv env = Env(c.cx, 480);
        // the zero-length cases look at a window of 100 s, where one pixel is less than a second
        m_tree->m_aRanges[0] = c.x1 == c.x2 ? STimeWindow{36000, 0, 36100, 0} : STimeWindow{0, 0, 86399, 0};
        model.OnLButtonDown(env, c.x1, 200);
        const SChartReaction r = model.OnMouseMove(env, c.x2, 200);
        (void)r;
        EXPECT_EQ(model.SelectionText(env), c.text) << c.cx << " " << c.x1 << "-" << c.x2;
        model.OnLButtonUp(env, c.x2, 200);
        m_tree->m_nRange = 0;
    }
}

TEST_F(LineChartModelTest, ZoomByDragsAndClicks) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    const SChartEnv env = Env(1200, 480);
    auto drag = [&](int x1, int x2, int y2 = 200, bool shift = false) {
        SChartEnv e = env;
        e.shift = shift;
        model.OnLButtonDown(e, x1, 200);
        model.OnMouseMove(e, x2, y2);
        model.OnLButtonUp(e, x2, y2);
    };
    model.OnFocus(true);
    drag(600, 600); // a click right after the focus came: stays at level 0
    EXPECT_EQ(m_tree->m_nRange, 0);
    drag(600, 608, 205); // within 10 pixels: a click, and level 0 has nothing below
    EXPECT_EQ(m_tree->m_nRange, 0);
    drag(500, 550); // 3600 s: a selection
    EXPECT_EQ(m_tree->m_nRange, 1);
    EXPECT_EQ(m_tree->m_aRanges[1].nFirst, 36000);
    EXPECT_EQ(m_tree->m_aRanges[1].nLast, 39600);
    drag(0, 1200); // the whole level-1 window again: level 2
    EXPECT_EQ(m_tree->m_nRange, 2);
    drag(100, 100); // a click goes back one level
    EXPECT_EQ(m_tree->m_nRange, 1);
    drag(100, 100, 200, true); // with SHIFT: forward to the level-2 window selected before
    EXPECT_EQ(m_tree->m_nRange, 2);
    EXPECT_EQ(m_tree->m_aRanges[2].nFirst, 36000);
    drag(0, 1200);
    EXPECT_EQ(m_tree->m_nRange, 3);
    model.OnLButtonDown(env, 100, 200); // level 3: no selection starts
    EXPECT_EQ(model.DragState(), 0);
    EXPECT_EQ(model.OnSetCursor(env, 100, 200).cursor, 0); // the arrow in the plot area
    // a drag shorter than 48 s of chart time is a click (level 3 window is one hour)
    m_tree->m_nRange = 1;
    model.OnFocus(true);
    drag(100, 115);
    EXPECT_EQ(m_tree->m_nRange, 1);
}

TEST_F(LineChartModelTest, ArrowKeysPanAcrossDays) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    const SChartEnv env = Env(1200, 480);
    m_host.m_nDay = 2;
    m_host.m_nDayCount = 8;
    SetOption(OPT_NEXT_DAY);
    SetOption(OPT_PREVIOUS_DAY);
    // the window at the end of the day with a later day: the pointer walks right by 10 pixels
    m_tree->m_aRanges[0] = {43200, 0, 86399, 0};
    model.SetPointer({1150, 200});
    SChartReaction r = model.OnKeyDown(env, VK_RIGHT, false);
    EXPECT_EQ(model.Pointer().x, 1160);
    EXPECT_TRUE(r.warpPointer);
    EXPECT_EQ(model.Pointer().y, 240); // back to the middle
    model.SetPointer({1200, 200});
    model.OnKeyDown(env, VK_RIGHT, false); // at 86399: the next day, window [0, span]
    EXPECT_EQ(m_host.m_selected, std::vector<int>{1});
    EXPECT_EQ(m_tree->m_aRanges[0].nFirst, 0);
    EXPECT_EQ(m_tree->m_aRanges[0].nLast, 43200);
    EXPECT_EQ(model.Pointer().x, 0);
    EXPECT_NE(std::find(m_host.m_viewMessages.begin(), m_host.m_viewMessages.end(), UM_DAY_SELECTED),
              m_host.m_viewMessages.end());
    // in the middle of a day the window moves by a tenth of its length (at most 60 s)
    m_tree->m_aRanges[0] = {36000, 0, 36300, 0};
    model.SetPointer({600, 200});
    model.OnKeyDown(env, VK_LEFT, false);
    EXPECT_EQ(m_tree->m_aRanges[0].nFirst, 35970);
    EXPECT_GT(m_host.m_nStatistics, 0); // a stored day recomputes its statistics
    // the year list wraps at its end instead of loading another year
    NewTree(2026);
    Select(AddGoldenYearRow(), 2);
    model.Bind(m_tree.get());
    m_host.m_selected.clear();
    m_tree->m_nRange = 1;
    m_tree->m_aRanges[1] = {8000, 0, 8760, 0};
    model.SetPointer({1200, 200});
    model.OnKeyDown(env, VK_RIGHT, false);
    EXPECT_EQ(m_tree->m_aRanges[1].nFirst, 0);
    EXPECT_EQ(m_tree->m_aRanges[1].nLast, 761);
    EXPECT_TRUE(m_host.m_selected.empty());
}

TEST_F(LineChartModelTest, LineWidthKeys) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    gTVS.nLineWidth = 1;
    for (int i = 0; i < 4; ++i)
        model.OnKeyDown(Env(), VK_ADD, false);
    EXPECT_EQ(gTVS.nLineWidth, 3);
    EXPECT_EQ(GetRegIntValue(REG_GRAPH, "LW", nullptr), 3);
    model.OnKeyDown(Env(), VK_SUBTRACT, false);
    EXPECT_EQ(gTVS.nLineWidth, 2);
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    EXPECT_EQ(OpsOf(pic, EChartOp::Polyline).size(), 4u); // two passes of each of the day's two lines
}

TEST_F(LineChartModelTest, CopyValuesGivesTwentyFields) {
    NewTree(1);
    CTreeItem* a = AddGoldenDayRow();
    CTreeItem* b = AddTemperatureDayRow("000000000ABC28", "Aussen", {{3599, 336}});
    m_tree->SetRowChecked(a->m_nRow, true);
    m_tree->SetRowChecked(b->m_nRow, true);
    Select(a, -1);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(86400, 480), pic));
    SChartPicture overlay;
    SChartEnv env = Env(86400, 480);
    env.mouse = {36005, 200}; // 10:00:05: the overlay shows the slot before, 09:59:50
    model.PaintCursor(env, false, overlay);
    const std::string text = model.CopyValuesText(env);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 20);
    // the golden row holds nothing at 09:59:50: its field stays empty
    EXPECT_EQ(text.substr(0, 24), "\t\t21.0000" + std::string(15, '\t'));
    EXPECT_TRUE(text.ends_with("\t\n"));
}

TEST_F(LineChartModelTest, CursorOverlayLabels) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    model.m_bAutoScale = false;
    EXPECT_EQ(CursorTextsAtTen(model), (std::vector<std::string>{"25 °C", "     10:00:10     "}));
    // without the focus the overlay stays at the last point
    SChartEnv env = Env(86400, 480);
    env.hasFocus = false;
    env.mouse = {10, 10};
    SChartPicture again;
    model.PaintCursor(env, false, again);
    EXPECT_EQ(OpsOf(again, EChartOp::Text).back()->text, "     10:00:10     ");
    // the context menu hides it while the chart has the focus
    env.hasFocus = true;
    SChartPicture hidden;
    model.PaintCursor(env, true, hidden);
    EXPECT_TRUE(hidden.ops.empty());
}

// The cursor gives a reading only where the slot it shows holds a sample, by the rule the line
// breaks by: a recorded 0 is a reading, a gap of a stored day and an hour the year file holds
// nothing for are none (no marker and no label, only the time), and "Werte kopieren" leaves
// that series' field empty.
TEST_F(LineChartModelTest, CursorReadsOnlySlotsThatHoldASample) {
    struct SCase {
        const char* what;
        int x; // the cursor's pixel: a second of the day, or an hour of the year
        std::vector<std::string> texts;
        const char* copied; // the first field of "Werte kopieren"
    };
    const auto check = [&](CLineChartModel& model, const SChartEnv& env, const SCase& c) {
        SCOPED_TRACE(c.what);
        SChartPicture pic;
        ASSERT_TRUE(model.Paint(env, pic));
        SChartEnv at = env;
        at.mouse = {c.x, 100};
        SChartPicture overlay;
        model.PaintCursor(at, false, overlay);
        std::vector<std::string> texts;
        for (const SChartOp* o : OpsOf(overlay, EChartOp::Text))
            texts.push_back(o->text);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(OpsOf(overlay, EChartOp::FillRect).size(), c.texts.size() - 1) << "one marker a reading";
        const std::string copied = model.CopyValuesText(at);
        EXPECT_EQ(copied.substr(0, copied.find('\t', 1)), std::string("\t") + c.copied);
    };

    // A stored day: 50 at 10:00:00, a recorded 0 at 10:00:10, a gap, 25 at 10:01:00.
    NewTree(1);
    Select(AddRecordedDayRow(TemperatureCells("00000000ABCD26", "Vorlauf"), 0x26, 3,
                             {{36000, 500}, {36010, 0}, {36060, 250}}),
           2);
    CLineChartModel day(m_host);
    day.Bind(m_tree.get());
    day.m_bAutoScale = false;
    const SCase dayCases[] = {
        {"a sample", 36015, {"50 °C", "     10:00:10     "}, "50.0000"},
        {"a recorded 0", 36025, {"0 °C", "     10:00:20     "}, "0.0000"},
        {"the gap", 36035, {"     10:00:30     "}, ""},
        {"the gap's end", 36065, {"     10:01:00     "}, ""},
        {"after the gap", 36075, {"25 °C", "     10:01:10     "}, "25.0000"},
    };
    for (const SCase& c : dayCases)
        check(day, Env(86400, 480), c);

    // The golden year: hours 3971 (317, 31.7 °C) and 3972 (500) hold means, the rest of the year
    // nothing. The cursor at hour t shows hour t - 1.
    NewTree(2026);
    Select(AddGoldenYearRow(), 2);
    CLineChartModel year(m_host);
    year.Bind(m_tree.get());
    year.m_bAutoScale = false;
    const SCase yearCases[] = {
        {"a recorded hour", 3972, {"31.7 °C", "Mo, 15.06.2026 11:00, KW 25"}, "31.7000"},
        {"an unrecorded hour", 3975, {"Mo, 15.06.2026 14:00, KW 25"}, ""},
        {"the year's first hours", 5, {"Do, 01.01.2026 05:00, KW 1"}, ""},
    };
    for (const SCase& c : yearCases)
        check(year, Env(m_tree->m_YearCalendar.nYearHours, 480), c);
}

// A series reads its samples by its own row's kind and channel: of a Modbus meter only the power
// channels (0, 7, 8, 9) are signed. Its energy row (channel 4) holding 40000 (400 kWh) reads
// unsigned; its power row of L1 (channel 7) holding -100 (-1000 W) signed. The rows' variant
// cell is 0 for every Modbus row.
TEST_F(LineChartModelTest, ModbusSeriesReadTheirSamplesByChannel) {
    NewTree(1, "Modbus-I/O 1");
    const struct {
        int channel;
        std::uint16_t raw;
        const char* range;
        const char* end;
        const char* unit;
        const char* label;
    } rows[] = {{4, 40000, "32000", "320", "kWh", "400 kWh"},
                {7, static_cast<std::uint16_t>(-100), "32000", "320000", "W", "-1000 W"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.unit);
        const std::string id = "000050640301EC";
        std::vector<std::uint8_t> img(STORE_DAY_FILE_SIZE_2, 0);
        std::memcpy(img.data() + 160 + 2 * 3600, &r.raw, 2);
        WriteBytes(Data() + "20260615/" + id + "_" + std::to_string(r.channel) + ".TLN", img);
        SCells cells = TemperatureCells(id, "Zaehler");
        cells[6] = r.unit;
        cells[7] = "-100000";
        cells[9] = "100000";
        cells[11] = r.end;
        cells[12] = r.range;
        CTreeItem* row = AddRow(m_root, cells, (Data() + "20260615").c_str(), 0xEC, r.channel);
        Select(row, 2);
        CLineChartModel model(m_host);
        model.Bind(m_tree.get());
        model.m_bAutoScale = false;
        const auto texts = CursorTextsAtTen(model);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), r.label);
    }
}

class LineChartGpsTest : public ChartTest {
protected:
    // The six GPS rows of a position root, live stores showing the built-in day profiles.
    void AddGpsRows() {
        struct Row {
            const char* id;
            int kind;
            const char* range;
            const char* end;
        } rows[] = {{"000000000000F0", 240, "100000", "180"},   {"000000000000F1", 241, "100000", "90"},
                    {"000000000000F2", 242, "65535", "10000"},  {"000000000000F4", 244, "65535", "655.35"},
                    {"000000000000F5", 245, "65535", "655.35"}, {"000000000000F7", 247, "65535", "65535"}};
        for (const Row& r : rows) {
            SCells cells = TemperatureCells(r.id, "GPS");
            cells[12] = r.range;
            cells[11] = r.end;
            cells[9] = r.end;
            m_gps.push_back(AddRow(m_root, cells, nullptr, r.kind, 0));
        }
    }
    static std::vector<std::uint8_t> Profile(int id) {
        const std::string bytes =
            tlntest::ReadFile(std::string(TLN_SOURCE_DIR) + "/data/profiles/" + std::to_string(id) + ".bin");
        return {bytes.begin(), bytes.end()};
    }
    std::vector<CTreeItem*> m_gps;
};

TEST_F(LineChartGpsTest, ReplayWritesTheStoredTrackOfOneSlot) {
    NewTree(0, "Position");
    gTVS.nGpsDevices = 0;
    AddGpsRows();
    Select(m_gps[2], 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    gTVS.aGpsInfo[4].dSpeedFactor = 2.0;
    struct Case {
        int t, slot;
    } cases[] = {{36937, 3693}, {86399, 8639}, {5, 0}};
    const auto lat = Profile(805), alt = Profile(806), speed = Profile(808);
    for (const Case& c : cases) {
        ASSERT_EQ(model.ReplayGpsPosition(c.t, 0), 1) << c.t;
        const std::size_t k = static_cast<std::size_t>(c.slot % 504);
        std::int32_t rawLat;
        std::memcpy(&rawLat, lat.data() + 4 * k, 4);
        std::uint16_t rawAlt, rawSpeed;
        std::memcpy(&rawAlt, alt.data() + 2 * k, 2);
        std::memcpy(&rawSpeed, speed.data() + 2 * k, 2);
        EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[4].dLatitude, rawLat / 100000.0) << c.t;
        EXPECT_NEAR(gTVS.aGpsInfo[4].dAltitude, rawAlt * 10000.0 / 65535, 1e-9) << c.t;
        EXPECT_NEAR(gTVS.aGpsInfo[4].dSpeed, rawSpeed * 655.35 / 65535 / 2.0, 1e-9) << c.t;
    }
    EXPECT_EQ(gTVS.aGpsInfo[0].dLatitude, 0.0); // the receiver's own record stays
    // the hover text of the today view fills the chart's record from the pointed slot
    gTVS.aGpsInfo[4].dLatitude = 0;
    m_clock.Set(Local(2026, 6, 16, 12, 0, 0)); // the pointed 10:15:37 lies before now
    model.HoverText(Env(86400, 480), 36938, 300, true);
    std::int32_t raw3693;
    std::memcpy(&raw3693, lat.data() + 4 * (3693 % 504), 4);
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[4].dLatitude, raw3693 / 100000.0);
    // a missing course row: nothing is written
    m_tree->DeleteItem(m_gps[4], -1);
    gTVS.aGpsInfo[4].dLatitude = 0;
    EXPECT_EQ(model.ReplayGpsPosition(36937, 0), 0);
    EXPECT_EQ(gTVS.aGpsInfo[4].dLatitude, 0.0);
}

TEST_F(LineChartGpsTest, PositionSeriesUseTheirWideTable) {
    NewTree(0, "Position");
    AddGpsRows();
    Select(m_gps[1], 2); // latitude
    m_gps[1]->GetInfo()->SetSubItem(7, "40");
    m_gps[1]->GetInfo()->SetSubItem(9, "60");
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    const auto lines = OpsOf(pic, EChartOp::Polyline);
    ASSERT_EQ(lines.size(), 1u);
    // the samples are degrees x 100000 from the 32-bit table
    std::int32_t raw0;
    std::memcpy(&raw0, Profile(805).data(), 4);
    EXPECT_GT(raw0, 4000000);
    EXPECT_GT(model.AxisLow(), 40.0);
    EXPECT_LT(model.AxisHigh(), 60.0);
    EXPECT_LE(model.AxisLow(), raw0 / 100000.0);
}

// A Kalendro timer row draws the limit bands of its record's lower and upper time, not those of
// its cells.
TEST_F(LineChartModelTest, TimerRowsDrawTheLimitBandsOfTheirRecord) {
    NewTree(1, "Kalendro");
    CTreeItem* row = AddRow(m_root, TemperatureCells("000000000001A0", "Zeitschaltuhr"), nullptr, 160, 0);
    gTVS.aKalendroNodes[0].adTimer[0] = 30.0;
    gTVS.aKalendroNodes[0].adTimer[1] = 70.0;
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    model.m_bAutoScale = false;
    SChartPicture pic;
    ASSERT_TRUE(model.Paint(Env(), pic));
    const auto bands = OpsOf(pic, EChartOp::Hatch);
    ASSERT_EQ(bands.size(), 4u);
    SBandRows rows;
    ASSERT_TRUE(LimitBandRows(0, 480, model.AxisLow(), model.AxisHigh(), 30.0, 70.0, 0, 100, rows));
    EXPECT_EQ(bands[0]->rc.top, rows.lowerTop);
    EXPECT_EQ(bands[1]->rc.bottom, rows.upperBottom);
}

TEST_F(LineChartModelTest, CostViewFactorIndexStaysInsideItsTable) {
    NewTree(1, "USB-I/O 2");
    CTreeItem* inside = AddRow(m_root, TemperatureCells("0000000000ABDE", "S0"), nullptr, 222, 0, false);
    CTreeItem* outside =
        AddRow(AddRoot("USB-I/O 99"), TemperatureCells("0000000000ACDE", "S0"), nullptr, 222, 0, false);
    gTVS.g_S0Adapters[2].dViewFactor = 0.25;
    EXPECT_DOUBLE_EQ(CostViewPriceFactor(*m_tree, inside), 0.25);
    EXPECT_DOUBLE_EQ(CostViewPriceFactor(*m_tree, outside), 1.0); // group 99 of a table of 32
}

TEST(LineChartMenus, ItemsFollowTheFacts) {
    auto ids = [](const std::vector<SMenuItem>& items) {
        std::vector<int> out;
        for (const SMenuItem& i : items)
            if (i.id)
                out.push_back(i.id);
        return out;
    };
    auto has = [&](const std::vector<SMenuItem>& items, int id) {
        const auto v = ids(items);
        return std::find(v.begin(), v.end(), id) != v.end();
    };
    SMenuFacts f;
    f.hasSelectedRow = f.hasRowRecord = true;
    f.focusSubItem = 2;
    f.rowName = "Vorlauf";
    EXPECT_TRUE(has(BuildFullMenu(f), LCM_LINE_COLOUR));
    f.groupMode = true;
    const auto group = BuildFullMenu(f);
    EXPECT_FALSE(has(group, LCM_LINE_COLOUR));
    EXPECT_FALSE(has(group, LCM_LIMIT_COLOUR));
    EXPECT_FALSE(has(group, LCM_SHOW_LIMITS));
    const auto autoItem =
        std::find_if(group.begin(), group.end(), [](const SMenuItem& i) { return i.id == LCM_AUTO_SCALE; });
    ASSERT_NE(autoItem, group.end());
    EXPECT_FALSE(autoItem->enabled);
    EXPECT_FALSE(autoItem->checked);
    f.focusSubItem = 3;
    EXPECT_TRUE(has(BuildFullMenu(f), LCM_CHART_LOCATION));
    EXPECT_FALSE(has(BuildFullMenu(f), LCM_CHART_GROUP));
    f.focusSubItem = 4;
    EXPECT_TRUE(has(BuildFullMenu(f), LCM_CHART_GROUP));
    EXPECT_FALSE(has(BuildFullMenu(f), LCM_CHART_LOCATION));
    f.nightDesign = true;
    EXPECT_FALSE(has(BuildFullMenu(f), LCM_BACK_COLOUR));
    EXPECT_FALSE(has(BuildFullMenu(f), LCM_RESET_COLOURS));
    f.coloursChanged = ColoursDifferFromDefaults(false, 0x6F6F6F, 0xFF, 0xFFFFFF, 0xFF);
    EXPECT_FALSE(f.coloursChanged);
    EXPECT_TRUE(ColoursDifferFromDefaults(false, 0x6F6F6F, 0xFF, 0xEEEEEE, 0xFF));
    EXPECT_TRUE(ColoursDifferFromDefaults(true, 0x6F6F6F, 0xFF, 0xC0C0C0, 0xFF));
    // route replay only while zoomed in with the caption hidden
    f.zoomLevel = 1;
    EXPECT_FALSE(has(BuildShortMenu(f), LCM_ROUTE_PLAY));
    f.captionShown = false;
    EXPECT_TRUE(has(BuildShortMenu(f), LCM_ROUTE_PLAY));
    f.zoomLevel = 0;
    EXPECT_FALSE(has(BuildShortMenu(f), LCM_ROUTE_PLAY));
    // the day submenu: today checked at entry 0, the days after a separator
    f.days = {"14.06.2026", "13.06.2026"};
    f.dayCurrent = 2;
    const auto shortMenu = BuildShortMenu(f);
    const auto days =
        std::find_if(shortMenu.begin(), shortMenu.end(), [](const SMenuItem& i) { return i.id == LCM_SELECT_DAY; });
    ASSERT_NE(days, shortMenu.end());
    ASSERT_EQ(days->submenu.size(), 4u);
    EXPECT_FALSE(days->submenu[0].checked);
    EXPECT_EQ(days->submenu[3].id, LCM_DAY_FIRST + 2);
    EXPECT_TRUE(days->submenu[3].checked);
}

} // namespace
