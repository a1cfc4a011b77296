/*
 * Runs the list exports over a small hand-built grid and checks the files they leave behind. The
 * fixture resets the global state, points the data path at a temporary directory, pins the clock
 * and the time zone and fills the tree. A test then adjusts gTVS or adds rows, calls ExportList
 * with a kind number and reads the result back. View, access code and grid state reach ExportList
 * through gTVS, so they have to be set before the call. Large outputs are compared with golden
 * files, single cells and links by searching the page; the last test calls the text helpers
 * without any fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "../grid/TestRows.h"
#include "../sim/TestSupport.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/platform/Paths.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "grid/TabulorixTree.h"
#include "web/export/ListExport.h"
#include "web/server/HttpServer.h"
#include "sim/StoreSegments.h"

namespace {

// Golden files live in tests/fixtures/web; TLN_UPDATE_GOLDEN=1 rewrites them.
void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(TLN_SOURCE_DIR) + "/tests/fixtures/web/" + name;
    // Only the presence of the variable counts, so even TLN_UPDATE_GOLDEN=0 rewrites. In that mode
    // the function returns before the comparison, and a passing run says nothing about the output.
    if (std::getenv("TLN_UPDATE_GOLDEN")) {
        tlntest::WriteFile(path, actual);
        return;
    }
    EXPECT_EQ(actual, tlntest::ReadFile(path)) << name;
}

constexpr std::uint32_t kChecked = CItemInfo::kCheckFlag;
// Sub-items count from the first text in a row's list, so 0 is the ID, 5 the value and 6 the unit.
// The extra 1 leaves bit 0 unused: Mark(5) is 0x40 and Mark(6) is 0x80.
constexpr std::uint32_t Mark(int subItem) {
    return 1u << (subItem + 1);
}

// A tree with the row kinds the exports treat apart: consumption meters (222, 235, 236), a root
// whose name holds a '/', texts with characters to escape, rows outside the code page's reach.
class ListExportTest : public ::testing::Test {
protected:
    // Tests change gTVS freely and do not put it back, so each one relies on the reset at the
    // start of this method. The reset has to stay first, or it would wipe the settings made below
    // it.
    void SetUp() override {
        ResetGlobalState();
        // The golden files and the quarter-hour positions hold times of day, so local time must
        // not depend on the machine. tzset makes the C library take over the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", dir.Path().c_str());
        for (const char* f : {"Protocol", "Web", "Export"})
            std::filesystem::create_directories(dir.File(f));
        gTVS.bMainGridShown = true;
        gTVS.dwActionFlags = 2;
        gTVS.szDecimalSep[0] = ',';
        gTVS.nReloadSeconds = 30;
        gTVS.nWebLineHeight = 20;
        gTVS.nWebLineWidth = 1;
        gTVS.dwLineFormat = 0x11;
        gTVS.nWebSparkDays = 2;
        gTVS.tStartTime = tlntest::UtcTime(2026, 12, 14, 10, 0, 0);
        std::snprintf(gTVS.szVersionText, sizeof gTVS.szVersionText, "Dec 14 2026 - V 1.0");
        const std::uint32_t masks[5] = {0x164, 0x3FC, 0x21E03F4, 0x1FFFE, 0x3FC};
        for (int v = 0; v < 5; ++v)
            gTVS.g_ViewState[v].dwVisibleColumns = masks[v];
        // The headings start with the row's own label, which is not part of the text list given to
        // Row. Heading c therefore belongs to sub-item c - 1: "Wert" is column 6 but sub-item 5,
        // and "Bargraph" is column 9 but sub-item 8.
        const char* headings[] = {"Kategorie",  "ID",        "Schlüssel", "Name",         "Gruppe",
                                  "Ort",        "Wert",      "Einheit",   "Skalenanfang", "Bargraph",
                                  "Skalenende", "Nullpunkt", "Endwert",   "Messumfang"};
        for (int c = 0; c < 14; ++c)
            tree.InsertColumn(c, headings[c], 0, 80);

        CTreeItem* s0 = tree.InsertRootItem(Row("S0-Eingänge"));
        auto meter = Row("1", {"1D00000000A1DE00",
                               "k",
                               "Strom <Haus> & 'Küche'",
                               "Keller",
                               "Haus",
                               "1234,5",
                               "kWh",
                               "0",
                               "45,5",
                               "100",
                               "0",
                               "100",
                               "100",
                               "0",
                               "",
                               "100",
                               "",
                               "",
                               "",
                               "",
                               "",
                               "0000FF"});
        // The marks are set while the variable still holds the row, because the next line moves it
        // into the tree. Value and unit are marked, which gives the overlay text "1234,5 kWh ".
        meter->m_nFlags = kChecked | Mark(5) | Mark(6);
        tree.InsertItem(s0, std::move(meter));
        CTreeItem* rs = tree.InsertRootItem(Row("RS485-1"));
        auto water = Row("1", {"1D00000000A1EB00",
                               "k",
                               "Wasser €",
                               "Keller",
                               "Haus",
                               "12,25",
                               "m³",
                               "0",
                               "4,5",
                               "10",
                               "0",
                               "10",
                               "10",
                               "nan",
                               "",
                               "inf",
                               "",
                               "",
                               "",
                               "",
                               "",
                               "00FF00"});
        water->m_nFlags = Mark(12); // a mark above sub-item 9 does not count
        tree.InsertItem(rs, std::move(water));
        CTreeItem* mb = tree.InsertRootItem(Row("Modbus-1"));
        // The value "nan" and the bar text "0x10" are spellings strtod would accept as numbers but
        // IsNumericText refuses, and several cells are empty.
        tree.InsertItem(mb, Row("3", {"1D00000000A1EC00",
                                      "k",
                                      "Zähler ☃",
                                      "",
                                      "",
                                      "nan",
                                      "kWh",
                                      "",
                                      "0x10",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "FF0000"}));
        // A marked root without an ID: its overlay file has to take its name from the label
        // instead.
        auto usb = Row("USB-I/O 1", {"", "", "Platine"});
        usb->m_nFlags = Mark(2);
        tree.InsertRootItem(std::move(usb));
        CTreeItem* wm = tree.InsertRootItem(Row("wM-Bus-1"));
        // This device has a channel row below it, whose ID is the device's ID with "_1" added; the
        // device after it has no children, so the exports meet both shapes.
        CTreeItem* dev = tree.InsertItem(wm, Row("1", {"1D00000000A1DD00", "", "Gas;Zähler", "Keller", "Haus"}));
        tree.InsertItem(dev, Row("1.1", {"1D00000000A1DD00_1", "", "Kanal", "", ""}));
        tree.InsertItem(wm, Row("2", {"1D00000000A1DD01", "", "ohne Kinder", "", ""}));
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
    std::string Read(const std::string& rel) { return tlntest::ReadFile(dir.File(rel)); }

    tlntest::CTempDir dir{"tln-export"};
    CTabulorixTree tree;
    // The clock has to be declared before the scope that is built from it. Members are destroyed
    // in reverse order, so the scope also ends before its clock does.
    CManualClock clock{tlntest::UtcTime(2026, 12, 14, 15, 20, 7)};
    CProgramClockScope scope{clock};
};

TEST_F(ListExportTest, TextListFollowsTheViewAndTheCode) {
    // The result is asserted, not just expected: both exports write the same file, and after a
    // failed second call the test would compare the text left by the first.
    ASSERT_EQ(ExportList(tree, 0, 0), 1);
    ExpectGolden("textlist_view0.txt", Read("Protocol/Tarvelin.txt"));
    gTVS.nWebView = 3;
    gTVS.m_nPinCode = 1234; // a configured code limits the columns to sub-item 6
    ASSERT_EQ(ExportList(tree, 0, 0), 1);
    ExpectGolden("textlist_view3_code.txt", Read("Protocol/Tarvelin.txt"));
}

TEST_F(ListExportTest, ListPageForTheThreeAccessCases) {
    // pin is the access code configured in the program, code the one the page is asked for with.
    // The cases are no code configured, code configured but not given, and code configured and
    // given.
    struct SCase {
        int pin, code;
        const char* golden;
    } cases[] = {
        {0, 0, "listview_open.htm"},
        {1234, 0, "listview_published.htm"},
        {1234, 1234, "listview_coded.htm"},
    };
    for (const auto& c : cases) {
        gTVS.m_nPinCode = c.pin;
        ASSERT_EQ(ExportList(tree, 5, c.code), 1) << c.golden;
        ExpectGolden(c.golden, Read("Web/Listview.htm"));
    }
}

// The value cell of an output row ("On"/"Off" under the 1-Wire, USB I/O and counter-card roots)
// is a switching link to the other state, carrying the key of the program's own pages; only
// while no access code is configured and the page is asked for without one.
TEST_F(ListExportTest, OutputRowsLinkToTheirSwitchingWithThePageKey) {
    CTreeItem* ow = tree.InsertRootItem(Row("Tarvelin A COM1"));
    tree.InsertItem(ow, Row("1", {"3A0000001234563A", "", "Relais 1", "", "", "Off"}));
    tree.InsertItem(ow, Row("2", {"3A0000001234563A", "", "Küche Licht", "", "", "On"}));
    // Rows that must stay plain text: this one has a number where a state would be, X1 has too
    // short a name, and the S0 row below shows "On" under a root whose rows are not switched.
    tree.InsertItem(ow, Row("3", {"2800000012345628", "", "Temperatur", "", "", "21,5"}));
    tree.InsertItem(ow, Row("4", {"3A0000001234573A", "", "X1", "", "", "On"})); // a name too short to match
    CTreeItem* usb = tree.InsertRootItem(Row("USB-I/O 2"));
    tree.InsertItem(usb, Row("1", {"1D00000000A1E800", "", "Ausgang'1", "", "", "ON"}));
    CTreeItem* s0 = tree.InsertRootItem(Row("S0-Eingänge 2"));
    tree.InsertItem(s0, Row("1", {"1D00000000A1DF00", "", "Schalter S0", "", "", "On"}));
    // The key is fetched once and expected in all pages exported later, so WebSetToken must return
    // the same key on each call within a run. The ampersands are written as they stand inside an
    // HTML attribute.
    const std::string key = "&amp;K=" + WebSetToken() + "&amp;V=";
    // In the address a space becomes '_' and an apostrophe '?', while "ü" becomes two '?' because
    // it is two bytes in UTF-8. V carries the state to switch to, in capitals; the link text keeps
    // the row's own spelling, "Off" or "ON".
    const std::vector<std::string> links = {
        "<a href='./tarvelin.set?N=Relais_1" + key + "ON' target='_self'>Off</a>",
        "<a href='./tarvelin.set?N=K??che_Licht" + key + "OFF' target='_self'>On</a>",
        "<a href='./tarvelin.set?N=Ausgang?1" + key + "OFF' target='_self'>ON</a>",
    };
    // The last case gives a code although none is configured, and that too must produce a page
    // without links.
    struct {
        int pin, code;
        bool links;
    } cases[] = {{0, 0, true}, {1234, 0, false}, {1234, 1234, false}, {0, 1234, false}};
    for (const auto& c : cases) {
        gTVS.m_nPinCode = c.pin;
        ASSERT_EQ(ExportList(tree, 5, c.code), 1);
        const std::string page = Read("Web/Listview.htm");
        for (const auto& link : links)
            EXPECT_EQ(page.find(link) != std::string::npos, c.links) << c.pin << " " << c.code << " " << link;
        // Counting all switching addresses catches links on rows that should have none, which the
        // search for the three expected ones would miss.
        std::size_t count = 0;
        for (std::size_t at = page.find("tarvelin.set?"); at != std::string::npos;
             at = page.find("tarvelin.set?", at + 1))
            ++count;
        EXPECT_EQ(count, c.links ? links.size() : 0u) << c.pin << " " << c.code;
    }
}

TEST_F(ListExportTest, ConsumptionViewShowsOnlyMeterValues) {
    gTVS.nWebView = 4;
    SConsumptionFactors f;
    f.S0 = [](int node) { return node == 0 ? 2.0 : -1.0; };
    SetConsumptionFactors(f);
    ASSERT_EQ(ExportList(tree, 5, 0), 1);
    // The factors are set through a free function and are not part of the fixture, so the lambda
    // is taken out again before the next test.
    SetConsumptionFactors({});
    ExpectGolden("listview_consumption.htm", Read("Web/Listview.htm"));
}

TEST_F(ListExportTest, OverlayFilesLivePageAndNames) {
    // Kind 1 writes one file per row with a counting mark and puts a space after each marked text.
    // The row with an ID gives "<ID>_0.txt"; the USB root gives its label with '/' and the space
    // turned into '_'.
    ASSERT_EQ(ExportList(tree, 1, 0), 1);
    EXPECT_EQ(Read("Protocol/1D00000000A1DE00_0.txt"), "1234,5 kWh ");
    EXPECT_EQ(Read("Protocol/USB-I_O_1.txt"), "Platine ");
    EXPECT_FALSE(std::filesystem::exists(dir.File("Protocol/1D00000000A1EB00_0.txt")));
    std::string index = Read("Web/WebCamInput.html");
    const std::string root = dir.Path();
    // The page contains the path of the temporary directory, which would not match a stored file.
    // Each pass removes one occurrence, so the loop ends when none is left.
    for (std::size_t at; (at = index.find(root)) != std::string::npos;)
        index.replace(at, root.size(), "<root>");
    ExpectGolden("webcaminput.html", index);

    EXPECT_EQ(ExportList(tree, 3, 0), 1);
    ExpectGolden("tln_live.html", Read("Web/TLN_Live.html"));

    // The names file is handed to the desktop's program for it (recorded here: a test starts
    // no desktop program).
    struct CRecordingOpener : IDocumentOpener {
        bool HasHandler(const std::string&) override { return true; }
        bool OpenDocument(const std::string& target) override {
            opened.push_back(target);
            return true;
        }
        std::vector<std::string> opened;
    } opener;
    // The opener is a local object registered by address, so it must be unregistered before the
    // test returns.
    SetDocumentOpener(&opener);
    ASSERT_EQ(ExportList(tree, 7, 0), 1);
    SetDocumentOpener(nullptr);
    std::string names;
    std::string written;
    // The test does not fix the name of the export file but takes what it finds in the directory.
    // With no file both strings stay empty and the checks below fail.
    for (const auto& e : std::filesystem::directory_iterator(dir.File("Export"))) {
        names = tlntest::ReadFile(e.path());
        written = e.path().string();
    }
    ExpectGolden("wmbus_names.txt", names);
    EXPECT_EQ(opener.opened, std::vector<std::string>{written});
}

// The rows of one table row of the page, cut at "<tr" (the heading row first).
std::vector<std::string> TableRows(const std::string& page) {
    std::vector<std::string> rows;
    // The loop has no step of its own: at moves to the next "<tr " and becomes npos after the last
    // row. Text before the first row is dropped, while the last piece runs to the end of the page.
    for (std::size_t at = page.find("<tr "); at != std::string::npos;) {
        const std::size_t next = page.find("<tr ", at + 1);
        rows.push_back(page.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return rows;
}

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A thermometer row (zero point -55, end value 125, range 1800) whose store got samples of
// 25.0 °C from 15:05 on, and an IP-address row (type 215, no sparklines) with its bar. The page
// at 15:20:07, today mode: the quarters before 15:05 have no sample and are gaps ("null"), the
// quarter in which the samples began shows their mean, not a mean diluted by empty slots. Every
// bar cell shows the number of its "Bargraph" text as the formatters write it ("97 %"), and
// stands under the "Bargraph" heading also in rows without sparklines.
// The copy under the tree lock reads the stores through a hook that runs after the block that
// made it; the date it needs must still be alive then (the sanitizer build shows it).
TEST_F(ListExportTest, SparklinesLeaveQuartersWithoutSamplesOutAndBarsShowTheirShare) {
    // The process number in the prefix keeps test programs running at the same time from sharing
    // store segments.
    SetSharedSegmentPrefix("tlnexp" + std::to_string(getpid()) + "-");
    const std::string storeId = "1D00000000A1DE_9";
    CTabulorixTree small;
    for (int c = 0; c < 14; ++c)
        small.InsertColumn(c, "C" + std::to_string(c), 0, 80);
    CTreeItem* root = small.InsertRootItem(Row("Webserver"));
    auto row = Row(
        "1", {"1D00000000A1DE09", "", "Temperatur", "", "", "25", "°C", "-55", "97 %", "125", "-55", "125", "1800"});
    row->m_pStorage.reset(new CStorage(nullptr, nullptr, storeId.c_str(), STORE_DAY_SLOTS, 0xDE, 0, 0, 1));
    // Samples every 10 seconds from 15:05:00 to 15:19:50, so 60 fall into the quarter from 15:00
    // and 30 into the one from 15:15. If the empty five minutes of the first quarter counted as
    // zero, its mean would be 533.3 instead of 800, and the page would show about -1.67 instead of
    // 25.00.
    for (int sec = 15 * 3600 + 300; sec < 15 * 3600 + 1200; sec += 10)
        row->m_pStorage->PutValue(sec, 800); // 800 / (1800 / 180) - 55 = 25
    small.InsertItem(root, std::move(row));
    CTreeItem* network = small.InsertItem(root, Row("07", {"060000000000D6", "", "Netzwerk", "", "", "1", "k", "0",
                                                           "12 %", "1000", "0", "1000", "1000"}));
    small.InsertItem(
        network, Row("07.1", {"060000000000D7", "", "127.0.0.1", "", "", "1", "", "0", " 5 %", "8", "0", "8", "8"}));
    gTVS.bMainGridShown = true;
    ASSERT_EQ(ExportList(small, 5, 0), 1);
    const std::string page = Read("Web/Listview.htm");

    const std::size_t at = page.find("<span class='0_1D00000000A1DE09_");
    // Without this stop a missing span would go unnoticed at first: find would return npos, adding
    // 1 would wrap to 0, and the comparison would run on the start of the page.
    ASSERT_NE(at, std::string::npos);
    const std::size_t from = page.find('>', at) + 1;
    const std::string texts = page.substr(from, page.find("</span>", at) - from);
    std::string expected;
    // A day has 96 quarters; number 60 starts at 15:00 (15 * 4) and 61 at 15:15. Those before 60
    // lie ahead of the first sample, those after 61 have not begun at 15:20:07.
    for (int q = 0; q < 96; ++q)
        expected += std::string(q ? "," : "") + (q == 60 || q == 61 ? "25.00" : "null");
    EXPECT_EQ(texts, expected);

    const std::vector<std::string> rows = TableRows(page);
    ASSERT_EQ(rows.size(), 5u); // heading, root, thermometer, network, IP address
    // Rows without sparklines must still have a cell in that column, or their bar would slide one
    // heading to the left. Equal cell counts show that nothing has moved.
    const int headingCells = CountOf(rows[0], "<td");
    for (std::size_t r = 1; r < rows.size(); ++r)
        EXPECT_EQ(CountOf(rows[r], "<td"), headingCells) << rows[r];
    // The bar under "Bargraph" (sub-item 8): the last heading and the last cell of each row
    // below the root.
    EXPECT_NE(rows[0].find("E=8", rows[0].rfind("<td")), std::string::npos) << rows[0];
    struct SBar {
        std::size_t row;
        const char* cell;
    } bars[] = {{2, "width:97%;'>&nbsp;&nbsp;97 %"},
                {3, "width:12%;'>&nbsp;&nbsp;12 %"},
                {4, "width:5%;'>&nbsp;&nbsp;&nbsp;5 %"}};
    for (const auto& b : bars) {
        // The search starts at the last "<td", so the same text in an earlier cell of the row
        // would not satisfy the check.
        const std::size_t lastCell = rows[b.row].rfind("<td");
        EXPECT_NE(rows[b.row].find(b.cell, lastCell), std::string::npos) << rows[b.row];
    }
    // The rows go first, because the thermometer row owns the store that uses the segments. The
    // segments are then removed while the prefix they were made under is still set, and the prefix
    // is cleared last.
    small.DeleteAll();
    RemoveSharedSegment(storeId);
    RemoveSharedSegment("Y" + storeId);
    tlntest::RemoveOwnSharedSegments();
    SetSharedSegmentPrefix("");
}

// A value beyond its row's scale keeps its share in the label, and its bar fills at most the
// whole cell (and at least nothing).
TEST_F(ListExportTest, BarsBeyondTheScaleStayInTheirCell) {
    // The width is held between 0 and 100 while the label keeps the real number: "1235 %" fills
    // the cell and "-5 %" leaves it empty. The padding differs too, with one non-breaking space
    // before 369, two before -5 and none before -250.
    const struct {
        const char* bar; // the formatters' bar text
        const char* cell;
    } cases[] = {
        {"1235 %", "width:100%;'>&nbsp;1235 %"}, {"369 %", "width:100%;'>&nbsp;369 %"},
        {"161 %", "width:100%;'>&nbsp;161 %"},   {"100 %", "width:100%;'>&nbsp;100 %"},
        {"-5 %", "width:0%;'>&nbsp;&nbsp;-5 %"}, {"-250 %", "width:0%;'>-250 %"},
    };
    CTreeItem* root = tree.InsertRootItem(Row("Info"));
    for (const auto& c : cases)
        tree.InsertItem(root, Row("1", {"1D00000000A1DE09", "", "Wert", "", "", "25", "", "0", c.bar, "10"}));
    ASSERT_EQ(ExportList(tree, 5, 0), 1);
    const std::string page = Read("Web/Listview.htm");
    for (const auto& c : cases)
        EXPECT_NE(page.find(c.cell), std::string::npos) << c.bar << "\n" << page;
}

TEST_F(ListExportTest, NoMarkedRowGivesAnEmptyLivePageAndResultZero) {
    // The snapshot is passed directly, without a tree. Its single row carries no mark, so there is
    // nothing to frame and the result is 0.
    GridSnapshot rows(1);
    std::string page;
    EXPECT_EQ(BuildLivePage(rows, page), 0);
    EXPECT_EQ(page.find("iframe"), std::string::npos);
}

TEST_F(ListExportTest, RebuildOrMissingGridGivesZeroAndWritesNothing) {
    // Each case breaks one condition ExportList needs: no rebuild running, the action flag 2 set
    // and the grid shown. The lambdas capture nothing, which lets them convert to plain function
    // pointers.
    struct SCase {
        const char* what;
        void (*spoil)();
    } cases[] = {
        {"rebuilding", [] { SetOption(OPT_TREE_REBUILDING); }},
        {"tree incomplete", [] { gTVS.dwActionFlags = 0; }},
        {"no grid", [] { gTVS.bMainGridShown = false; }},
    };
    for (const auto& c : cases) {
        c.spoil();
        for (int kind : {0, 3, 4, 5, 6, 7})
            EXPECT_EQ(ExportList(tree, kind, 0), 0) << c.what << " kind " << kind;
        EXPECT_FALSE(std::filesystem::exists(dir.File("Protocol/Tarvelin.txt"))) << c.what;
        // All three conditions are restored whichever was broken, so the next case fails for its
        // own reason alone.
        ClearOption(OPT_TREE_REBUILDING);
        gTVS.dwActionFlags = 2;
        gTVS.bMainGridShown = true;
    }
    // With the grid usable again, kinds 6 and 9 report 1 although no text list appears, so a
    // result of 1 does not mean that the list file was written.
    EXPECT_EQ(ExportList(tree, 6, 0), 1);
    EXPECT_EQ(ExportList(tree, 9, 0), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Protocol/Tarvelin.txt")));
}

TEST(ListExportTexts, NumbersEscapesAndTemplates) {
    // The separator is ',', so "12.5" is no number and a second comma spoils the text. Words and
    // hex forms that strtod knows are refused, as are "1e999", which overflows a double, and a
    // comma without digits.
    struct SNum {
        const char* text;
        bool numeric;
    } nums[] = {{"12,5", true},  {"-3", true},    {"1e3", true},    {"", false},      {"nan", false}, {"inf", false},
                {"0x10", false}, {"12.5", false}, {"1,2,3", false}, {"1e999", false}, {",", false},   {"+4,0", true}};
    for (const auto& n : nums)
        EXPECT_EQ(IsNumericText(n.text, ','), n.numeric) << n.text;
    // The '&' of an entity must not be escaped again: '<' has to give "&lt;" and not "&amp;lt;".
    EXPECT_EQ(HtmlEscape("a<b>&'\""), "a&lt;b&gt;&amp;&#39;&quot;");
    // With '<' and '>' written as hex escapes, a text holding "</script>" cannot end the script
    // block it stands in. The slash itself stays as it is.
    EXPECT_EQ(ScriptEscape("it's </script>"), "it\\x27s \\x3C/script\\x3E");
    // Characters beyond ASCII become UTF-16 escapes. The emoji U+1F600 does not fit into one unit
    // and is split: 0xF600 remains after subtracting 0x10000, giving D800 + 3D and DC00 + 200.
    EXPECT_EQ(ScriptEscape("ü€☃😀"), "\\u00FC\\u20AC\\u2603\\uD83D\\uDE00");
    // "%d" and "%s" both take the next argument as text, and "%%" gives a single percent sign. The
    // unknown "%x" is copied and uses up no argument; the last "%s" finds none left and becomes
    // empty, which leaves the trailing space.
    EXPECT_EQ(FillTemplate("%d%% of %s %x %s", {"5", "all"}), "5% of all %x ");
}

} // namespace
