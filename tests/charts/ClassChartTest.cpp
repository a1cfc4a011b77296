// The class chart's computations over real stores: classes of the samples, the slots counted,
// which rows a selection shows and the title it gives, "Werte kopieren", and the workbook as
// python3-xlrd and LibreOffice read it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../web/PeerRun.h"
#include "GLChartFixture.h"
#include "charts/ClassChart.h"

using namespace charttest;

namespace {

// Fixture for tests that work through DrawnNames: a test sets up tree, time window and selection,
// calls it for the row names, then reads title, counts and flags of that same run from m_lastPass.
class ClassChartTest : public GLChartTest {
protected:
    // Computes the chart afresh from the tree's current state at a fixed 600 by 400. Since
    // m_lastPass changes only here, call this again after each Select or Range before looking at
    // it.
    std::vector<std::string> DrawnNames(COLORREF bg = 0xFFFFFF, COLORREF grid = 0x6F6F6F) {
        const SClassPass pass = ComputeClassChart(*m_tree, 600, 400, bg, grid);
        m_lastPass = pass;
        std::vector<std::string> names;
        for (const SClassRow& r : pass.rows)
            names.push_back(r.name);
        return names;
    }
    SClassPass m_lastPass;
};

TEST_F(ClassChartTest, SamplesFallIntoTheirPercentClass) {
    NewTree(1, "Info");
    // scale 0..100, zero point 0, end value 100, range 1000: raw 0..1000
    CTreeItem* row = AddValueDayRow(m_root, "00000000ABCD26", "Vorlauf",
                                    {{0, 0}, {1, 505}, {2, 1004}, {3, 1005}, {4, 999}, {5, 60000}, {6, 4}, {7, 5}});
    ClassCounts counts{};
    // Slots 0 to 7 are counted, the stop 8 being exclusive. A sample's class is its percentage
    // rounded to a whole number: 505 of 1000 is 50.5 % and lands in class 51.
    ASSERT_TRUE(CountClasses(*m_tree, row, 0, 8, counts));
    EXPECT_EQ(counts[0], 2);   // 0 and 4 (0.4 %)
    EXPECT_EQ(counts[1], 1);   // 5: 0.5 % rounds away from zero
    EXPECT_EQ(counts[51], 1);  // 50.5 %
    EXPECT_EQ(counts[100], 2); // 99.9 % and 100.4 %; 100.5 % and above fall into no class
    int total = 0;
    for (int c : counts)
        total += c;
    // Eight samples went in, and 1005 and 60000 are the two left out. The sum shows that they were
    // not put into some other class, such as the top one.
    EXPECT_EQ(total, 6);
    // an unusable scale counts nothing
    row->GetInfo()->SetSubItem(11, "0");
    // A scale that cannot be used is reported through the return value, so a caller can tell it
    // from a row that merely has no samples.
    EXPECT_FALSE(CountClasses(*m_tree, row, 0, 8, counts));
}

TEST_F(ClassChartTest, PercentKindCountsEverySlotOnce) {
    NewTree(1, "Info");
    std::vector<std::pair<int, std::uint16_t>> samples;
    for (int i = 0; i < 100; ++i)
        samples.push_back({i, 500});
    CTreeItem* row = AddValueDayRow(m_root, "00000000ABCD2C", "Poti", samples, 0x2C);
    Select(row, 5);
    // A slot is ten seconds long, so 1000 s gives the exclusive stop 100. The window thus covers
    // exactly the hundred samples written above, and a slot counted twice or missed would change
    // the 100 expected below.
    Range(0, 1000); // slots 0..99 of the stored day
    ASSERT_EQ(DrawnNames(), std::vector<std::string>{"Poti"});
    EXPECT_EQ(m_lastPass.rows[0].counts[50], 100);
    // Computing the chart also leaves the counts in this global array, so a run has an effect
    // beyond the pass it returns.
    EXPECT_EQ(g_anClassCount[50], 100);
}

TEST_F(ClassChartTest, SlotsOfLiveStoredAndYearLists) {
    NewTree(0, "Info");
    m_clock.Set(Local(2026, 6, 16, 10, 0, 5));
    // Range follows NewTree because each call of NewTree builds a new tree and drops the window
    // set before. Here 08:00 is second 28800, slot 2880, while the end at 12:00 gives way to the
    // clock's current slot: 36005 / 10 = 3600.
    Range(8 * 3600, 12 * 3600);
    SClassSlots s = ClassChartSlots(*m_tree);
    EXPECT_EQ(s.first, 2880);
    EXPECT_EQ(s.stop, 3600); // the current slot 3600 is not counted
    NewTree(1, "Info");
    Range(0, 86399);
    s = ClassChartSlots(*m_tree);
    EXPECT_EQ(s.first, 0);
    EXPECT_EQ(s.stop, 8639); // the last slot 8639 is not counted
    NewTree(2026, "Info");
    s = ClassChartSlots(*m_tree);
    EXPECT_EQ(s.first, 0);
    // The year list stops at the clock, not at the end of the year: 166 full days make 3984 hours,
    // and 10 + 1 gives the stop 3995, so the hour that began at 10:00 is still included.
    EXPECT_EQ(s.stop, (31 + 28 + 31 + 30 + 31 + 15) * 24 + 10 + 1); // 16 June 10:00: hour of the year + 1
    NewTree(1, "Info");
    // Seconds 28800 and 28804 both divide down to slot 2880, so first and exclusive stop coincide
    // and nothing is left to count.
    Range(8 * 3600, 8 * 3600 + 4); // one slot after rounding
    EXPECT_TRUE(ClassChartSlots(*m_tree).Empty());
    CTreeItem* row = AddValueDayRow(m_root, "00000000ABCD26", "Vorlauf", {{0, 1}});
    Select(row, 5);
    EXPECT_TRUE(DrawnNames().empty());
    EXPECT_TRUE(m_lastPass.bEmptyRange);
    // one row keeps its previous title; many rows already show the new period
    EXPECT_FALSE(m_lastPass.bCaption);
    Select(row, 3);
    DrawnNames();
    EXPECT_TRUE(m_lastPass.bEmptyRange);
    EXPECT_EQ(m_lastPass.caption, "Gruppe  Heizung [Mo, KW00  15.06.2026 08:00 - 08:00]");
}

// The title names the window as the line chart does: a whole day ends at 24:00 of its own day.
TEST_F(ClassChartTest, TitleEndsAWholeDayAt24) {
    // The title names the chosen window, not the data in it. The second window ends at slot 3960,
    // before the sample in slot 4000, and still gets its title; the live day reads 24:00 although
    // the clock stands at 10:00.
    const struct {
        int period;
        int first, last;
        const char* caption;
    } cases[] = {
        {1, 0, 86399, "Keller A [Mo, KW00  15.06.2026 00:00 - 24:00]"},
        {1, 36000, 39600, "Keller A [Mo, KW00  15.06.2026 10:00 - 11:00]"},
        {1, 72000, 86399, "Keller A [Mo, KW00  15.06.2026 20:00 - 24:00]"},
        {0, 0, 86399, "Keller A [Di, KW00  16.06.2026 00:00 - 24:00]"},
    };
    for (const auto& c : cases) {
        NewTree(c.period, "Info");
        Range(c.first, c.last);
        Select(AddValueDayRow(m_root, "00000000AB0126", "A", {{0, 10}, {4000, 10}, {8000, 10}}), 5);
        DrawnNames();
        EXPECT_EQ(m_lastPass.caption, c.caption);
    }
}

TEST_F(ClassChartTest, SelectionDecidesTheRowsAndTheTitle) {
    NewTree(1, "Info");
    Range(0, 1000);
    CTreeItem* a = AddValueDayRow(m_root, "00000000AB0126", "A", {{0, 10}});
    CTreeItem* b = AddValueDayRow(m_root, "00000000AB0226", "B", {{0, 10}});
    b->GetInfo()->SetSubItem(4, "Garten");
    CTreeItem* phone = AddRoot("Phone");
    CTreeItem* c = AddValueDayRow(phone, "00000000AB0326", "C", {{0, 10}});
    a->GetInfo()->m_nFlags |= 0x10000000; // marked
    // Focus 5 shows the selected row alone; 4 and 3 gather the rows of all roots that share its
    // place or group. Focus -1 takes the marked rows, on a root only those below it, unless that
    // root is collapsed, which brings in all its rows. The window's 1000 s are 16 min 40 s, shown
    // as 00:16.
    struct Case {
        CTreeItem* selected;
        int focus;
        bool collapse;
        std::vector<std::string> names;
        std::string caption;
    } cases[] = {
        {a, 5, false, {"A"}, "Keller A [Mo, KW00  15.06.2026 00:00 - 00:16]"},
        {a, 4, false, {"A", "C"}, "Ort  Keller [Mo, KW00  15.06.2026 00:00 - 00:16]"},
        {a, 3, false, {"A", "B", "C"}, "Gruppe  Heizung [Mo, KW00  15.06.2026 00:00 - 00:16]"},
        {a, -1, false, {"A"}, " Markierte Netzknoten [Mo, KW00  15.06.2026 00:00 - 00:16]"},
        {m_root, -1, false, {"A"}, "Markierte Netzknoten Kategorie Info [Mo, KW00  15.06.2026 00:00 - 00:16]"},
        {m_root, -1, true, {"A", "B"}, " Kategorie Info [Mo, KW00  15.06.2026 00:00 - 00:16]"},
        {m_root, 5, false, {"A", "B"}, " Kategorie Info [Mo, KW00  15.06.2026 00:00 - 00:16]"},
    };
    for (const Case& k : cases) {
        // The open or closed state of the root is set anew for each case, so the collapsed case
        // does not leak into the next. Select comes afterwards because it reads the node's row
        // number at the time of the call.
        if (k.collapse)
            m_tree->Collapse(m_root);
        else
            m_tree->Expand(m_root, m_root->m_nRow);
        Select(k.selected, k.focus);
        EXPECT_EQ(DrawnNames(), k.names) << k.focus << " " << k.caption;
        EXPECT_EQ(m_lastPass.caption, k.caption);
    }
    // a root row takes the chart's colours from the root
    Select(phone, -1);
    // The colours passed in differ from the root's own on purpose: the expected C0C0C0 is what
    // AddRoot put into sub-item 24, so the argument 0x123456 must have been overridden.
    const SClassPass pass = ComputeClassChart(*m_tree, 600, 400, 0x123456, 0x654321);
    EXPECT_EQ(pass.crBackground, 0xC0C0C0u);
    (void)c;
}

// Labels run one ahead of the index: counts[0] is written as [01] and counts[99] as [100]. The 101
// line ends are a hundred lines and one empty line that closes the text.
TEST_F(ClassChartTest, CopiedValuesAreTheFirstHundredClasses) {
    ClassCounts counts{};
    counts[0] = 7;
    counts[99] = 3;
    counts[100] = 9; // 100 % is not part of the copy
    const std::string text = CopyClassValuesText(counts);
    EXPECT_EQ(text.substr(0, 14), "[01]\t7\n[02]\t0\n");
    EXPECT_EQ(text.substr(text.size() - 9), "[100]\t3\n\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);
}

// Each entry of cells is a "row,column" pair counted from 0. The script gets them after the path,
// and its printed output comes back as text to be searched.
std::string ReadChartWorkbook(const std::string& path, std::vector<std::string> cells) {
    std::vector<std::string> args = {std::string(TLN_SOURCE_DIR) + "/tests/charts/peers/read_gl_chart_workbook.py",
                                     path};
    args.insert(args.end(), cells.begin(), cells.end());
    return peer::Run("/usr/bin/python3", args);
}

// Each row has a single non-zero count, its own number, in a class of its own as far as the
// classes reach, so a swapped row or column shows up in the workbook. The modulo keeps the index
// valid for 300 rows.
std::vector<SClassColumn> Columns(int n) {
    std::vector<SClassColumn> rows;
    for (int i = 0; i < n; ++i) {
        SClassColumn c;
        c.name = "Reihe " + std::to_string(i + 1);
        c.counts.assign(kClassCount, 0);
        c.counts[static_cast<std::size_t>(i % kClassCount)] = i + 1;
        rows.push_back(std::move(c));
    }
    return rows;
}

TEST_F(ClassChartTest, WorkbookReadBackAndDroppedColumns) {
    if (!peer::HavePython("xlrd"))
        GTEST_SKIP() << "python3-xlrd missing";
    const std::string path = m_dir.File("classes.xls");
    ASSERT_EQ(WriteClassChartWorkbook(path, Columns(3)), 1);
    EXPECT_EQ(m_opened, std::vector<std::string>{path});
    std::string out = ReadChartWorkbook(path, {"101,0", "2,2", "1,3"});
    EXPECT_NE(out.find("sheet: Klassen-Diagramm rows=102 cols=4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("head 0 Klasse bold width=1776\n"), std::string::npos) << out;
    EXPECT_NE(out.find("head 2 Reihe 2 bold width=2072\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cell 101 0 100.0\n"), std::string::npos) << out;
    // Row 0 is the heading and column 0 the class, so cell 2,2 is class 1 of "Reihe 2", where
    // Columns put the count 2.
    EXPECT_NE(out.find("cell 2 2 2.0\n"), std::string::npos) << out;
    EXPECT_TRUE(m_boxes.shown.empty());
    // 300 drawn rows: 255 fit beside the class column, the user hears of the other 45
    ASSERT_EQ(WriteClassChartWorkbook(path, Columns(300)), 1);
    out = ReadChartWorkbook(path, {});
    EXPECT_NE(out.find("rows=102 cols=256\n"), std::string::npos) << out;
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    EXPECT_NE(m_boxes.shown[0].find("45 Zeilen"), std::string::npos) << m_boxes.shown[0];
}

TEST_F(ClassChartTest, LibreOfficeConvertsBothWorkbooks) {
    if (access("/usr/bin/soffice", X_OK) != 0)
        GTEST_SKIP() << "LibreOffice missing";
    // the route workbook of a stored day and a class workbook
    NewTree(1, "Position 1");
    std::vector<std::pair<int, std::int32_t>> lon, lat;
    // Positions are whole numbers in units of 1/100000 degree: the last pair, 1340009 and 5250009,
    // has to come out as 13.40009 and 52.50009.
    for (int i = 0; i < 10; ++i) {
        lon.push_back({i, 1340000 + i});
        lat.push_back({i, 5250000 + i});
    }
    AddPositionDayRow(m_root, "000000000000F0", 240, lon);
    m_lat = AddPositionDayRow(m_root, "000000000000F1", 241, lat);
    Select(m_lat, 5);
    Range(0, 100);
    S3DPassEnv env;
    env.cx = 600;
    env.cy = 400;
    env.exportPending = true;
    const std::string route = m_dir.File("route.xls"), classes = m_dir.File("classes.xls");
    ASSERT_EQ(Write3DGraphWorkbook(route, Compute3DScene(*m_tree, env)), 1);
    ASSERT_EQ(WriteClassChartWorkbook(classes, Columns(3)), 1);
    const std::string outDir = m_dir.File("csv");
    // A profile inside the test's own directory keeps the converter apart from the user's settings
    // and from a LibreOffice that is already running, which could otherwise take over the call.
    const std::string profile = "file://" + m_dir.File("lo-profile");
    const std::string log = peer::Run("/usr/bin/soffice", {"-env:UserInstallation=" + profile, "--headless",
                                                           "--convert-to", "csv", "--outdir", outDir, route, classes});
    const std::string routeCsv = tlntest::ReadFile(outDir + "/route.csv");
    const std::string classesCsv = tlntest::ReadFile(outDir + "/classes.csv");
    ASSERT_FALSE(routeCsv.empty()) << log;
    // the converter writes its own code page and time style; the numbers are what counts
    EXPECT_EQ(routeCsv.rfind("Uhrzeit,L", 0), 0u) << routeCsv;
    EXPECT_NE(routeCsv.find(",13.40009,52.50009\n"), std::string::npos) << routeCsv;
    // One heading and ten samples make eleven lines.
    EXPECT_EQ(std::count(routeCsv.begin(), routeCsv.end(), '\n'), 11);
    ASSERT_FALSE(classesCsv.empty()) << log;
    EXPECT_EQ(classesCsv.substr(0, classesCsv.find('\n')), "Klasse,Reihe 1,Reihe 2,Reihe 3");
    // One heading and the 101 classes from 0 to 100 make 102 lines.
    EXPECT_EQ(std::count(classesCsv.begin(), classesCsv.end(), '\n'), 102);
}

} // namespace
