// The line chart's exports over trees whose stores are read from day and year files: the
// workbook read back by xlrd and LibreOffice, the KMZ track by zipfile and lxml, the shared XML
// document after passes that end early, and failing writes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <sstream>

#include "../web/PeerRun.h"
#include "ChartFixture.h"
#include "charts/InstrumentState.h"
#include "charts/LineChartExport.h"
#include "charts/LineChartExportKmz.h"
#include "charts/LineChartRules.h"
#include "core/foundation/MessageBox.h"
#include "core/platform/Paths.h"
#include "web/kml/LiveKml.h"
#include "web/kml/XmlWriter.h"

using namespace charttest;

namespace {

// The helper scripts are run from the source tree, so the tests do not depend on the current
// directory.
std::string Peer(const std::string& name) {
    return std::string(TLN_SOURCE_DIR) + "/tests/charts/peers/" + name;
}

// The lines of the workbook dump by their key: "cell 0 1 0" -> "06:30:00", "sheet 0 <name>",
// "width 0 1", "header 0", "formats".
std::map<std::string, std::string> DumpMap(const std::string& dump) {
    // Says how many leading words form the key of each kind of line. A kind that is not listed,
    // such as "formats", has a key of one word.
    static const std::map<std::string, std::size_t> kKeyWords = {{"cell", 4},  {"fmt", 4},    {"sheet", 3},
                                                                 {"width", 3}, {"header", 2}, {"footer", 2}};
    std::map<std::string, std::string> facts;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
        const auto it = kKeyWords.find(line.substr(0, line.find(' ')));
        const std::size_t keyWords = it == kKeyWords.end() ? 1 : it->second;
        std::size_t at = 0;
        // Moves from blank to blank until it stands behind the last key word. The rest of the line
        // is the value and may contain blanks: "cell 0 1 0 So, KW52 01.01.2023 00:00" splits after
        // the fourth word. A line with too few words becomes a key with an empty value.
        for (std::size_t w = 0; w < keyWords && at != std::string::npos; ++w)
            at = line.find(' ', w == 0 ? 0 : at + 1);
        if (at == std::string::npos)
            facts[line] = "";
        else
            facts[line.substr(0, at)] = line.substr(at + 1);
    }
    return facts;
}

// Takes the place of the message boxes: it keeps the texts for the test and answers with OK at
// once, so that no run waits for a user.
class CRecordingPresenter : public IMessagePresenter {
public:
    int Show(const std::string& text, const std::string&, unsigned, int) override {
        m_texts.push_back(text);
        return IDOK;
    }
    void Notify(const std::string& text, const std::string&, unsigned, int) override { m_texts.push_back(text); }
    std::vector<std::string> m_texts;
};

// The description of one stored series. The id also names its file, and the entries in cells are
// written last, so they override what the other fields have set.
struct SDayRow {
    std::string id; // family code last: F0/F1 give 4-byte slots
    std::string name, unit, location;
    int kind;
    std::map<int, std::string> cells; // extra cells
};

// The common frame of the export tests. A test builds a tree, adds rows whose samples lie in real
// store files, selects a series or a group, binds a model to the tree and runs the export. The
// result is then read back by a separate program, so a writing error cannot be hidden by the same
// error in reading.
class LineChartExportTest : public ChartTest {
protected:
    void SetUp() override {
        ChartTest::SetUp();
        ResetXmlDocument();
        // The presenter and the opener point into this fixture, so TearDown has to take both out
        // before the object goes.
        SetMessagePresenter(&m_presenter);
        // Records the path instead of starting a program, and returns 0 for success. An empty
        // m_opened therefore proves that nothing was opened.
        SetLineChartExportOpener([this](const std::string& path) {
            m_opened.push_back(path);
            return 0u;
        });
        SetLineChartSaveDialog(nullptr);
        std::filesystem::create_directories(GetExportPath());
    }
    void TearDown() override {
        SetLineChartExportOpener(nullptr);
        SetLineChartSaveDialog(nullptr);
        SetMessagePresenter(nullptr);
        ResetXmlDocument();
        ChartTest::TearDown();
    }

    // A tree of the stored day 2023-05-07 (period 1) or of today (period 0) over a window.
    CTabulorixTree& DayTree(int period, int start, int end) {
        // Period 0 is today; another number gives the stored day whose date is set in the next
        // line.
        NewTree(period == 0 ? 0 : 1);
        m_tree->m_tShownDay = Local(2023, 5, 7);
        // Start and end are seconds of the day. Each range gets the same window, so it does not
        // matter which of them the chart reads.
        m_tree->m_aRanges.fill(STimeWindow{start, 0, end, 0xFFFF});
        return *m_tree;
    }

    // A row whose store is read from a day file of folder, samples from fill(slot).
    CTreeItem* AddDayRow(const std::string& folder, const SDayRow& r, const std::function<std::int32_t(int)>& fill) {
        // Longitude and latitude, kinds 240 and 241, have four bytes per slot, the others two.
        // File size and slot offsets both follow from this.
        const bool wide = r.kind == 240 || r.kind == 241;
        const int width = wide ? 4 : 2;
        std::vector<std::uint8_t> img(wide ? STORE_DAY_FILE_SIZE_4 : STORE_DAY_FILE_SIZE_2, 0);
        for (int i = 0; i < STORE_DAY_SLOTS; ++i) {
            // With two bytes per slot only the low half of the number is copied, which holds on a
            // little-endian machine. Such a value has to fit into 16 bits, and a 0 leaves the slot
            // empty.
            const std::int32_t v = fill(i);
            std::memcpy(img.data() + STORE_HEADER_SIZE + static_cast<std::size_t>(width) * i, &v, width);
        }
        // The file has to be there before AddRow, because the row gets its store from this folder.
        WriteBytes(folder + "/" + r.id + "_0.TLN", img);
        // The cells start as those of a temperature row. Unit, location and at last the extra
        // cells of the description replace the defaults.
        SCells cells = TemperatureCells(r.id, r.name);
        cells[6] = r.unit;
        cells[4] = r.location;
        for (const auto& [n, text] : r.cells)
            cells[n] = text;
        return AddRow(m_root, cells, folder.c_str(), r.kind, 0);
    }

    // The same day as the shown day in DayTree, so a tree with period 1 finds its files here.
    std::string DayFolder() const { return Data() + "20230507"; }

    // The GPS rows of the group: longitude, latitude, altitude (Z 0, E 1000, M 2000) and the
    // satellite count, with a fix at 08:00:00 and 08:00:30.
    void AddTrackRows(bool withAltitude = true) {
        // Makes a fill function from a few slots. The map is copied into the inner lambda, because
        // the argument is gone by the time AddDayRow calls it. Slots that are not listed give 0.
        auto at = [](std::map<int, std::int32_t> values) {
            return [values](int slot) {
                const auto it = values.find(slot);
                return it == values.end() ? 0 : it->second;
            };
        };
        // A slot lasts 10 seconds, so 2880 is 08:00:00 and 2883 is 08:00:30. With 100000 in cell
        // 12 the stored 868123 means 8.68123 degrees.
        AddDayRow(DayFolder(), {"000000000000F0", "Länge", "°", "Keller", 240, {{7, "0"}, {9, "180"}, {12, "100000"}}},
                  at({{2880, 868123}, {2883, 868200}}));
        AddDayRow(DayFolder(), {"000000000000F1", "Breite", "°", "Keller", 241, {{7, "0"}, {9, "90"}, {12, "100000"}}},
                  at({{2880, 5011000}, {2883, 5011050}}));
        if (withAltitude)
            AddDayRow(
                DayFolder(),
                {"000000000000F2", "Höhe", "m", "Keller", 242, {{7, "0"}, {9, "1000"}, {11, "1000"}, {12, "2000"}}},
                at({{2880, 225}, {2883, 226}}));
        // A fix needs 1 to 20 satellites. The counts 3 and 20 are the two ends of the track; 0 and
        // 21 lie just outside and give no point. Those two slots have no coordinates either.
        AddDayRow(
            DayFolder(),
            {"000000000000F7", "Satelliten", "", "Keller", 247, {{7, "0"}, {9, "65535"}, {11, "65535"}, {12, "65535"}}},
            at({{2880, 3}, {2881, 0}, {2882, 21}, {2883, 20}}));
    }

    SChartExportResult Export(CLineChartModel& model, int mode, bool shift = false) {
        SChartExportFacts facts;
        facts.bShift = shift;
        // The export calls this function when it wants the chart painted, so painting happens
        // inside the export and a refused export does not paint at all.
        return RunLineChartExport(model, mode, facts, [&] {
            SChartPicture pic;
            return model.Paint(Env(), pic);
        });
    }

    std::map<std::string, std::string> ReadWorkbook(const std::string& path) {
        return DumpMap(peer::Run("/usr/bin/python3", {Peer("read_chart_workbook.py"), path}));
    }

    CRecordingPresenter m_presenter;
    std::vector<std::string> m_opened;
};

// The umlaut and the sharp s show whether a name survives the way through the workbook and, as
// HTML entities, through the track.
const std::string kTempName = "Kühlraum ß";

std::int32_t Saw(int slot) {
    // The result is never 0, since a 0 in a day file means an empty slot. Slot 2340 holds 341,
    // which the sheet shows as 34.1.
    return 1 + slot % 1000; // value (1 + slot % 1000) / 10 with the temperature cells
}

TEST_F(LineChartExportTest, StoredDayWindowGivesOneSheetOfTheWindow) {
    if (!peer::HavePython("xlrd, olefile"))
        GTEST_SKIP() << "python3-xlrd missing";
    // The window runs from 06:30 to 12:00. These 19800 seconds are 1980 slots, and with the header
    // line the sheet has 1981 rows; the last one is 11:59:50, as the end itself is not included.
    DayTree(1, 23400, 43200);
    CTreeItem* row = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
    // Column 2 selects this one series; column 4 in other tests selects the rows of the same
    // location.
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());

    const SChartExportResult r = Export(model, CHART_MODE_WORKBOOK);
    const std::string path = GetExportPath() + "20230507_063000_Linien-Diagramm.xls";
    ASSERT_TRUE(r.bWritten);
    EXPECT_EQ(r.strPath, path);
    EXPECT_EQ(m_opened, std::vector<std::string>{path});

    auto wb = ReadWorkbook(path);
    const std::string header = kTempName + " [°C]";
    const std::map<std::string, std::string> expected = {
        {"sheet 0 Linien-Diagramm", "rows=1981 cols=2 frozen=1 split=1,1"},
        {"cell 0 0 0", "Uhrzeit"},
        {"cell 0 0 1", header},
        {"cell 0 1 0", "06:30:00"},
        {"cell 0 1980 0", "11:59:50"},
        {"cell 0 1 1", "34.100000"},    // slot 2340
        {"cell 0 1980 1", "32.000000"}, // slot 4319
        {"fmt 0 1 0", "hh:mm:ss"},
        {"width 0 0", "2072"},
        {"width 0 1", std::to_string(296 * 15)},
        {"header 0", "Linien-Diagramm - " + WebHostText()},
        {"footer 0", path},
    };
    // Looking up a key with [] adds an empty text when it is absent, which then fails the
    // comparison. Tests for absence have to use count or find instead.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(wb[key], value) << key;
    // A window that is only part of a day gets no sheets with means.
    EXPECT_EQ(wb.count("sheet 1"), 0u);
    EXPECT_NE(wb["formats"].find("#,##0.0|dddd/mmmm/yyyy|0.00\\ %%|hh:mm:ss"), std::string::npos) << wb["formats"];
}

// The main sheet has the time and three series, but the mean sheets have one series only, as
// longitude and latitude have four bytes per slot. A day has 96 quarters, 288 spans of five
// minutes and 1440 minutes, plus one header row each.
TEST_F(LineChartExportTest, WholeDayAddsMeanSheetsOfTheSixteenBitSeries) {
    if (!peer::HavePython("xlrd, olefile"))
        GTEST_SKIP() << "python3-xlrd missing";
    DayTree(1, 0, 86399);
    CTreeItem* temp = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
    AddDayRow(DayFolder(), {"00000000000AF0", "Länge", "°", "Keller", 240, {{9, "180"}, {12, "100000"}}},
              [](int) { return 868123; });
    AddDayRow(DayFolder(), {"00000000000AF1", "Breite", "°", "Keller", 241, {{9, "90"}, {12, "100000"}}},
              [](int) { return 5011000; });
    // This row has another location. It must not appear in the group selected below, so the main
    // sheet stays at four columns.
    AddDayRow(DayFolder(), {"00000000AC0028", "Garten", "°C", "Garten", 0x28, {}}, Saw);
    Select(temp, 4); // the location "Keller": three rows
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());

    const SChartExportResult r = Export(model, CHART_MODE_WORKBOOK);
    ASSERT_TRUE(r.bWritten);
    EXPECT_EQ(r.strPath, GetExportPath() + "20230507_000000_Linien-Diagramm.xls");
    auto wb = ReadWorkbook(r.strPath);
    const std::map<std::string, std::string> expected = {
        {"sheet 0 Linien-Diagramm", "rows=8641 cols=4 frozen=1 split=1,1"},
        {"sheet 1 15'-Mittelwerte", "rows=97 cols=2 frozen=1 split=1,1"},
        {"sheet 2 5'-Mittelwerte", "rows=289 cols=2 frozen=1 split=1,1"},
        {"sheet 3 1'-Mittelwerte", "rows=1441 cols=2 frozen=1 split=1,1"},
        {"cell 0 0 2", "Länge"},
        {"cell 0 0 3", "Breite"},
        {"cell 0 1 2", "8.681230"},
        {"cell 0 1 3", "50.110000"},
        {"cell 0 8640 0", "23:59:50"},
        {"cell 1 1 0", "00:15:00"},
        {"cell 2 1 0", "00:05:00"},
        {"cell 3 1 0", "00:01:00"},
        {"cell 1 96 0", "00:00:00"}, // the day's end, 24:00 shown as a time
        {"cell 1 0 1", kTempName + " [°C]"},
        {"cell 1 1 1", "4.550000"},   // mean of (1..90) / 10
        {"cell 3 1 1", "0.350000"},   // mean of (1..6) / 10
        {"cell 2 34 1", "33.883333"}, // slots 990..1019: (991..1000, 1..20) / 10
        {"width 1 0", "2072"},
        {"fmt 3 1 0", "hh:mm:ss"},
        {"header 3", "1'-Mittelwerte - " + WebHostText()},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(wb[key], value) << key;
}

// A mean cell is the mean of the slots of its quarter, five or one minute that hold a sample; one
// without a sample stays empty.
TEST_F(LineChartExportTest, MeanSheetsTakeTheSlotsThatHoldASample) {
    if (!peer::HavePython("xlrd, olefile"))
        GTEST_SKIP() << "python3-xlrd missing";
    DayTree(1, 0, 86399);
    // 00:00:00-00:07:29 at 10.0 °C, 00:15:00-00:15:59 at 20.0 °C, nothing else
    CTreeItem* row = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, [](int slot) {
        // 45 slots are the first seven and a half minutes, half of the first quarter. Slots 90 to
        // 95 are the first minute of the second quarter.
        return slot < 45 ? 100 : slot >= 90 && slot < 96 ? 200 : 0;
    });
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());

    const SChartExportResult r = Export(model, CHART_MODE_WORKBOOK);
    ASSERT_TRUE(r.bWritten);
    auto wb = ReadWorkbook(r.strPath);
    // Row r of a sheet with k slots per mean covers the slots (r - 1) * k to r * k - 1. Row 1 of
    // the quarters has 45 samples of 10.0; divided by all 90 slots it would give 5.0 instead.
    const std::map<std::string, std::string> expected = {
        {"cell 1 1 1", "10.000000"}, // 45 of 90 slots
        {"cell 1 2 1", "20.000000"}, // 6 of 90 slots
        {"cell 2 2 1", "10.000000"}, // 15 of 30 slots
        {"cell 2 4 1", "20.000000"}, {"cell 3 16 1", "20.000000"},
        {"cell 1 3 0", "00:45:00"}, // the time column goes on
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(wb[key], value) << key;
    // The first spans after the last sample in each sheet, and the last quarter of the day.
    // Reading them as 0 would draw a temperature that was not measured.
    for (const char* key : {"cell 1 3 1", "cell 2 5 1", "cell 3 17 1", "cell 1 96 1"})
        EXPECT_EQ(wb.count(key), 0u) << key << ": a mean without a sample";
}

// The main sheet holds a value for each slot that holds a sample, a recorded 0 included; an
// empty slot's cell stays empty, as the chart's line breaks there.
TEST_F(LineChartExportTest, MainSheetLeavesEmptySlotsEmpty) {
    if (!peer::HavePython("xlrd, olefile"))
        GTEST_SKIP() << "python3-xlrd missing";
    NewTree(1);
    m_tree->m_aRanges.fill(STimeWindow{36000, 0, 36200, 0xFFFF}); // slots 3600..3619: rows 1..20
    // The samples are given by second and raw value. Here a 0 is a recorded measurement, unlike
    // the 0 that fills unused slots in AddDayRow. Second 36060 is slot 3606 and lands in row 7.
    CTreeItem* row = AddRecordedDayRow(TemperatureCells("00000000ABCD26", kTempName), 0x26, 3,
                                       {{36000, 500}, {36010, 0}, {36020, 250}, {36060, 0}, {36100, 500}});
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());

    const SChartExportResult r = Export(model, CHART_MODE_WORKBOOK);
    ASSERT_TRUE(r.bWritten);
    auto wb = ReadWorkbook(r.strPath);
    EXPECT_EQ(wb["sheet 0 Linien-Diagramm"], "rows=21 cols=2 frozen=1 split=1,1");
    std::map<int, std::string> values;
    // The search uses find, because wb[] would create the very cells whose absence is tested.
    for (int sheetRow = 1; sheetRow <= 20; ++sheetRow)
        if (const auto it = wb.find("cell 0 " + std::to_string(sheetRow) + " 1"); it != wb.end())
            values[sheetRow] = it->second;
    EXPECT_EQ(values, (std::map<int, std::string>{
                          {1, "50.000000"}, {2, "0.000000"}, {3, "25.000000"}, {7, "0.000000"}, {11, "50.000000"}}));
    EXPECT_EQ(wb["cell 0 20 0"], "10:03:10"); // the time column runs through the gaps
}

TEST_F(LineChartExportTest, TodayEndsTheValuesBeforeTheCurrentSlot) {
    if (!peer::HavePython("xlrd, olefile"))
        GTEST_SKIP() << "python3-xlrd missing";
    // Five seconds past ten the current slot is 3600 and still being filled. The last complete one
    // is 3599, which stands in row 3600 because row 0 is the header.
    m_clock.Set(Local(2026, 6, 16, 10, 0, 5));
    DayTree(0, 0, 86399);
    CTreeItem* row = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());

    const SChartExportResult r = Export(model, CHART_MODE_WORKBOOK);
    ASSERT_TRUE(r.bWritten);
    // For today the name carries the time of the export, where a stored day has the start of its
    // window.
    EXPECT_EQ(r.strPath, GetExportPath() + "20260616_100005_Linien-Diagramm.xls");
    auto wb = ReadWorkbook(r.strPath);
    EXPECT_EQ(wb["cell 0 8640 0"], "23:59:50");
    EXPECT_EQ(wb["cell 0 3600 0"], "09:59:50");
    EXPECT_EQ(wb["cell 0 3600 1"], "60.000000"); // slot 3599
    EXPECT_EQ(wb.count("cell 0 3601 1"), 0u);
    EXPECT_EQ(wb["sheet 1 15'-Mittelwerte"], "rows=97 cols=2 frozen=1 split=1,1");
    // Quarter 40 ends at 10:00 and has its mean; quarter 41 starts with the current slot and stays
    // empty. The sheet itself still has the rows of the whole day.
    EXPECT_EQ(wb.count("cell 1 40 1"), 1u);
    EXPECT_EQ(wb.count("cell 1 41 1"), 0u);
}

TEST_F(LineChartExportTest, YearViewLabelsEveryHourOfTheWindow) {
    if (!peer::HavePython("xlrd, olefile"))
        GTEST_SKIP() << "python3-xlrd missing";
    NewTree(2023);
    // In a year view the window counts hours from 1 January, so 0 to 8759 is an ordinary year. The
    // sheet holds 8759 hours below its header; the end hour of the window appears in the file name
    // only.
    m_tree->m_aRanges.fill(STimeWindow{0, 0, 8759, 0xFFFF});
    CTreeItem* row = AddGoldenYearRow(2023);
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());

    const SChartExportResult r = Export(model, CHART_MODE_WORKBOOK);
    ASSERT_TRUE(r.bWritten);
    EXPECT_EQ(r.strPath, GetExportPath() + "2023_0101_00_1231_23_Linien-Diagramm.xls");
    auto wb = ReadWorkbook(r.strPath);
    EXPECT_EQ(wb["sheet 0 Linien-Diagramm"], "rows=8760 cols=2 frozen=1 split=1,1");
    EXPECT_EQ(wb.count("sheet 1"), 0u);
    // 1 January 2023 is a Sunday and by ISO rules belongs to week 52 of the year before; week 1
    // starts on the Monday, row 26 being hour 25.
    EXPECT_EQ(wb["cell 0 1 0"], "So, KW52 01.01.2023 00:00");
    EXPECT_EQ(wb["cell 0 26 0"], "Mo, KW01 02.01.2023 01:00");
    EXPECT_EQ(wb["width 0 0"], "6400");
}

TEST_F(LineChartExportTest, LibreOfficeReadsTheSameValues) {
    if (!peer::HavePython("xlrd") || access("/usr/bin/soffice", X_OK) != 0)
        GTEST_SKIP() << "LibreOffice or python3-xlrd missing";
    std::vector<std::string> books;
    // The two windows start at different times, so the books get different names and the second
    // does not overwrite the first.
    for (const auto& [start, end] : {std::pair{23400, 43200}, std::pair{0, 86399}}) {
        DayTree(1, start, end);
        CTreeItem* row = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
        // The longitude changes from slot to slot, so a shifted row would show up in the
        // comparison.
        AddDayRow(DayFolder(), {"00000000000AF0", "Länge", "°", "Keller", 240, {{9, "180"}, {12, "100000"}}},
                  [](int slot) { return 868123 + slot; });
        Select(row, 4);
        CLineChartModel model(m_host);
        model.Bind(m_tree.get());
        const SChartExportResult r = Export(model, CHART_MODE_WORKBOOK);
        ASSERT_TRUE(r.bWritten);
        books.push_back(r.strPath);
        m_tree.reset();
    }
    const std::string out = m_dir.Path() + "/csv";
    // A profile of its own inside the test folder keeps LibreOffice apart from the user's settings
    // and from an instance that is already running. The numbers in the filter ask for comma,
    // double quote and UTF-8.
    std::vector<std::string> args = {"-env:UserInstallation=file://" + m_dir.Path() + "/lo-profile",
                                     "--headless",
                                     "--convert-to",
                                     "csv:Text - txt - csv (StarCalc):44,34,76",
                                     "--outdir",
                                     out};
    args.insert(args.end(), books.begin(), books.end());
    peer::Run("/usr/bin/soffice", args);
    std::vector<std::string> compare = {Peer("compare_csv.py")};
    // The script receives pairs of book and text file. LibreOffice keeps the base name of the
    // book, so the second path follows from the first.
    for (const std::string& book : books) {
        compare.push_back(book);
        const std::string base = std::filesystem::path(book).stem().string();
        compare.push_back(out + "/" + base + ".csv");
    }
    const std::string result = peer::Run("/usr/bin/python3", compare);
    // The counts are rows times columns: 1980 * 3 and 8640 * 3. They also prove that the
    // comparison did not pass on empty files.
    EXPECT_EQ(result, "equal 5940\nequal 25920\n"); // time, temperature, longitude
}

TEST_F(LineChartExportTest, SaveDialogChoosesOrCancels) {
    DayTree(1, 23400, 43200);
    CTreeItem* row = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    std::vector<SChartSaveRequest> asked;
    // The dialog returns this variable by reference. It starts empty, which means cancelled, and
    // gets a path for the second run.
    std::optional<std::string> answer;
    SetLineChartSaveDialog([&](const SChartSaveRequest& r) {
        asked.push_back(r);
        return answer;
    });

    SChartExportResult r = Export(model, CHART_MODE_WORKBOOK_DIALOG);
    // The chart is painted before the user is asked, so a cancelled export still reports a painted
    // picture.
    EXPECT_TRUE(r.bPainted);
    EXPECT_FALSE(r.bWritten);
    EXPECT_TRUE(m_opened.empty());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].strTitle, "Werte für MS Excel™ exportieren...");
    EXPECT_EQ(asked[0].strFilter, "XLS Files (*.xls)");
    EXPECT_EQ(asked[0].strSuffix, "xls");
    EXPECT_EQ(asked[0].strFolder, GetExportPath());
    EXPECT_EQ(asked[0].strProposedPath, GetExportPath() + "20230507_063000_Linien-Diagramm.xls");
    // Cancelling leaves nothing behind in the proposed folder, not even a file that was begun.
    EXPECT_TRUE(std::filesystem::is_empty(GetExportPath()));

    answer = m_dir.Path() + "/chosen.xls";
    r = Export(model, CHART_MODE_WORKBOOK_DIALOG);
    EXPECT_TRUE(r.bWritten);
    EXPECT_TRUE(std::filesystem::exists(*answer));
    EXPECT_EQ(m_opened, std::vector<std::string>{*answer});
}

TEST_F(LineChartExportTest, FailedWriteOpensNothingAndNamesPathAndReason) {
    DayTree(1, 23400, 43200);
    CTreeItem* row = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
    Select(row, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    // A folder we may not write to; root may write anywhere, so there the folder is a file.
    std::filesystem::remove_all(GetExportPath());
    int expectedError = EACCES;
    if (geteuid() == 0) {
        // A path that leads through a plain file fails for root as well, though with another error
        // than the refused access.
        tlntest::WriteFile(GetDataRootPath() + "Export", "not a folder");
        expectedError = ENOTDIR;
    } else {
        std::filesystem::create_directories(GetExportPath());
        // Reading and entering stay allowed while creating a file is not, so the failure comes
        // from the write itself.
        chmod(GetExportPath().c_str(), 0500);
    }
    const SChartExportResult r = Export(model, CHART_MODE_WORKBOOK);
    // Gives the write permission back before the checks, so that the folder can be removed
    // afterwards even if one of them ends the test.
    chmod(GetExportPath().c_str(), 0700);
    EXPECT_TRUE(r.bPainted);
    EXPECT_FALSE(r.bWritten);
    EXPECT_TRUE(m_opened.empty());
    ASSERT_EQ(m_presenter.m_texts.size(), 1u);
    EXPECT_NE(m_presenter.m_texts[0].find(r.strPath), std::string::npos) << m_presenter.m_texts[0];
    EXPECT_NE(m_presenter.m_texts[0].find(GetErrorText(expectedError)), std::string::npos) << m_presenter.m_texts[0];
}

// An xls sheet has 256 columns. One holds the time, so 255 series fit and 2 of the 257 are left
// out. The file is still written, and a single message starts with their number.
TEST_F(LineChartExportTest, SeriesPastTheLastColumnAreLeftOutAndCounted) {
    DayTree(1, 23400, 23500); // ten slots
    CTreeItem* first = nullptr;
    for (int i = 0; i < 257; ++i) {
        char id[32];
        // Each row needs its own id, since the id is also the name of the store file.
        std::snprintf(id, sizeof id, "00000000%04X28", i);
        CTreeItem* row = AddDayRow(DayFolder(), {id, "T" + std::to_string(i), "°C", "Keller", 0x28, {}}, Saw);
        first = first ? first : row;
    }
    Select(first, 4);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    const SChartExportResult r = Export(model, CHART_MODE_WORKBOOK);
    EXPECT_TRUE(r.bWritten);
    EXPECT_EQ(r.nLeftOut, 2);
    ASSERT_EQ(m_presenter.m_texts.size(), 1u);
    // A result of 0 from rfind with position 0 means that the text begins with the number.
    EXPECT_EQ(m_presenter.m_texts[0].rfind("2 ", 0), 0u) << m_presenter.m_texts[0];
}

// ---- KMZ ----

class LineChartKmzTest : public LineChartExportTest {
protected:
    void SetUp() override {
        LineChartExportTest::SetUp();
        m_runtime = m_dir.Path() + "/run";
        // Access for the owner alone is what the XDG rules demand of a runtime folder.
        mkdir(m_runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        LineChartExportTest::TearDown();
    }
    std::string ReadKmz(const std::string& path) {
        return peer::Run("/usr/bin/python3", {Peer("read_chart_kmz.py"), path});
    }
    std::string m_runtime;
};

TEST_F(LineChartKmzTest, TrackOfTheGroupWithDescriptionsInAnyLocale) {
    if (!peer::HavePython("lxml.etree"))
        GTEST_SKIP() << "python3-lxml missing";
    DayTree(1, 0, 86399);
    AddTrackRows();
    CTreeItem* temp =
        AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, [](int) { return 500; });
    // The name contains the end mark of a CDATA section and some markup. Unless it is escaped, it
    // would close the description early and break the document.
    AddDayRow(DayFolder(), {"00000000AC0028", "x]]>y <b> & z", "°C", "Keller", 0x28, {}}, [](int) { return 500; });
    Select(temp, 4);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    const std::string path = m_dir.Path() + "/Route.kmz";
    SetLineChartSaveDialog([&](const SChartSaveRequest& r) {
        EXPECT_EQ(r.strFilter, "KMZ Files (*.kmz)");
        EXPECT_EQ(r.strProposedPath, GetExportPath() + "20230507_000000_Linien-Diagramm.kmz");
        return std::optional<std::string>(path);
    });

    // The description's values follow the locale; the coordinates never do.
    auto description = [](const std::string& sep) {
        return "<br/><hr><font face='Verdana'><table><tr><td><a href='http://" + WebHostText() +
               "'><img src='TLN.png' border='0'/></a>&nbsp;<a href='http://" + WebHostText() + "'>" + WebHostText() +
               "</a><br/><br/><b>H&ouml;he</b>&nbsp;=&nbsp;112" + sep +
               "50&nbsp;m<br/><b>Satelliten</b>&nbsp;=&nbsp;3&nbsp;<br/><b>K&uuml;hlraum &szlig;</b>&nbsp;=&nbsp;50" +
               sep + "00&nbsp;*C<br/><b>x]]&gt;y &lt;b&gt; &amp; z</b>&nbsp;=&nbsp;50" + sep +
               "00&nbsp;*C<br/></td></tr></table></font><hr>";
    };
    const struct {
        const char* locale;
        const char* sep;
    } cases[] = {{"C", "."}, {"de_DE.UTF-8", ","}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The result is null when the machine does not have the locale; the case is then skipped
        // below.
        const bool haveLocale = std::setlocale(LC_NUMERIC, c.locale) != nullptr;
        const SChartExportResult r = Export(model, CHART_MODE_KMZ_DIALOG);
        // The locale belongs to the whole process, so it is set back right after the export,
        // before a check can end the test.
        std::setlocale(LC_NUMERIC, "C");
        if (!haveLocale)
            continue;
        ASSERT_TRUE(r.bWritten);
        EXPECT_TRUE(XmlDocumentIdle());
        const std::string kmz = ReadKmz(path);
        std::istringstream in(kmz);
        std::string line;
        std::vector<std::string> placemarks;
        std::map<std::string, std::string> facts;
        while (std::getline(in, line)) {
            // There are several placemark lines, which would overwrite each other in the map, so
            // they are kept in order in a list. The 10 is the length of the prefix.
            if (line.rfind("placemark ", 0) == 0)
                placemarks.push_back(line.substr(10));
            else
                facts[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        }
        EXPECT_EQ(facts["entries"], "TLN.png,Copyright.png,GPS-Trakka.png,GPS-TrakkaIcon.png,Route.kml") << kmz;
        EXPECT_EQ(facts["document"], "Exp So, 07.05.2023 00:00-24:00");
        EXPECT_EQ(facts["folder"], "20230507_00:00:00");
        EXPECT_EQ(facts["color"], "aa0000ff"); // group mode: no instrument had the focus yet
        ASSERT_EQ(placemarks.size(), 2u) << kmz;
        EXPECT_EQ(placemarks[0], "So, 07.05.2023 08:00:00|8.68123,50.11000,112.50|" + description(c.sep));
        // Date and time take 23 characters and the first bar stands at 23, so a search from 24
        // finds the second one and leaves out the description.
        EXPECT_EQ(placemarks[1].substr(0, placemarks[1].find('|', 24)),
                  "So, 07.05.2023 08:00:30|8.68200,50.11050,113.00");
    }
}

// Altitude and satellites take two of the fifteen places, so of the 18 temperatures T0 to T12 are
// listed and T13 is the first to be left out.
TEST_F(LineChartKmzTest, DescriptionListsTheFirstFifteenSeries) {
    if (!peer::HavePython("lxml.etree"))
        GTEST_SKIP() << "python3-lxml missing";
    DayTree(1, 0, 86399);
    AddTrackRows();
    CTreeItem* first = nullptr;
    for (int i = 0; i < 18; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "00000000%04X28", i);
        CTreeItem* row = AddDayRow(DayFolder(), {id, "T" + std::to_string(i), "°C", "Keller", 0x28, {}}, Saw);
        first = first ? first : row;
    }
    Select(first, 2);
    // The focus on the location column turns the single selection into the group. The track then
    // takes the colour of the last instrument, set in the next line.
    m_tree->m_nFocusColumn = 5; // location
    SetLastInstrumentColour(0x123456);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    const SChartExportResult r = Export(model, CHART_MODE_LIVE_KMZ);
    ASSERT_TRUE(r.bWritten);
    EXPECT_EQ(r.strPath, m_runtime + "/Autotrack.kmz");
    const std::string kmz = ReadKmz(r.strPath);
    EXPECT_NE(kmz.find("document Tmp So, 07.05.2023 00:00-24:00\n"), std::string::npos) << kmz;
    EXPECT_NE(kmz.find("color aa123456\n"), std::string::npos) << kmz; // blue 12, green 34, red 56
    const std::string placemark = kmz.substr(kmz.find("placemark "));
    std::size_t lines = 0;
    // Counts the entries of the first placemark only, up to the end of its line. When no further
    // entry is found, the position is larger than any index and the loop ends.
    for (std::size_t at = placemark.find("</b>&nbsp;="); at < placemark.find('\n');
         at = placemark.find("</b>&nbsp;=", at + 1))
        ++lines;
    EXPECT_EQ(lines, 15u); // altitude, satellites and the first 13 temperatures
    EXPECT_NE(placemark.find("<b>T12</b>"), std::string::npos);
    EXPECT_EQ(placemark.find("<b>T13</b>"), std::string::npos);
}

TEST_F(LineChartKmzTest, LiveTrackWithShiftCarriesTheStamp) {
    DayTree(1, 0, 86399);
    AddTrackRows();
    CTreeItem* temp = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
    Select(temp, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    // With Shift the live track gets the dated name instead of the fixed Autotrack.kmz, and the
    // document is marked TMP instead of Tmp.
    const SChartExportResult r = Export(model, CHART_MODE_LIVE_KMZ, true);
    ASSERT_TRUE(r.bWritten);
    EXPECT_EQ(r.strPath, m_runtime + "/20230507_000000_Linien-Diagramm.kmz");
    EXPECT_EQ(m_opened, std::vector<std::string>{r.strPath});
    // Only the content needs the XML library; name and opening are checked without it.
    if (peer::HavePython("lxml.etree")) {
        const std::string kmz = ReadKmz(r.strPath);
        EXPECT_NE(kmz.find("document TMP So, 07.05.2023"), std::string::npos) << kmz;
        EXPECT_NE(kmz.find("color aa0000ff"), std::string::npos) << kmz; // the focused row's series colour
    }
}

// The year view: one placemark per hour with a fix, named by its date and ISO week; the folder is
// named after the window's first hour.
TEST_F(LineChartKmzTest, YearTrackNamesHoursAndTheWindowStart) {
    if (!peer::HavePython("lxml.etree"))
        GTEST_SKIP() << "python3-lxml missing";
    NewTree(2023);
    m_tree->m_aRanges.fill(STimeWindow{100, 0, 200, 0xFFFF}); // 5 January 04:00 - 9 January 08:00
    const std::string folder = Data() + "2023";
    // The counterpart of AddDayRow for a year file, with one slot per hour. The file is again
    // written before the row is added.
    auto yearRow = [&](const SDayRow& r, std::map<int, std::int32_t> values) {
        const int width = r.kind == 240 || r.kind == 241 ? 4 : 2;
        std::vector<std::uint8_t> img(STORE_HEADER_SIZE + static_cast<std::size_t>(width) * STORE_YEAR_SLOTS, 0);
        for (const auto& [hour, v] : values)
            std::memcpy(img.data() + STORE_HEADER_SIZE + static_cast<std::size_t>(width) * hour, &v, width);
        WriteBytes(folder + "/" + r.id + "_0.TLN", img);
        SCells cells = TemperatureCells(r.id, r.name);
        cells[6] = r.unit;
        for (const auto& [n, text] : r.cells)
            cells[n] = text;
        return AddRow(m_root, cells, folder.c_str(), r.kind, 0);
    };
    yearRow({"000000000000F0", "Länge", "°", "Keller", 240, {{9, "180"}, {12, "100000"}}},
            {{150, 868123}, {151, 868200}});
    yearRow({"000000000000F1", "Breite", "°", "Keller", 241, {{9, "90"}, {12, "100000"}}},
            {{150, 5011000}, {151, 5011050}});
    yearRow({"000000000000F2", "Höhe", "m", "Keller", 242, {{9, "1000"}, {11, "1000"}, {12, "2000"}}},
            {{150, 225}, {151, 226}});
    // Hour 150 is the sixth hour of 7 January, as 6 * 24 = 144. Hour 151 has coordinates but 0
    // satellites, so the count alone keeps it out of the track.
    yearRow({"000000000000F7", "Satelliten", "", "Keller", 247, {{9, "65535"}, {11, "65535"}, {12, "65535"}}},
            {{99, 4}, {150, 3}, {151, 0}, {201, 5}}); // hours 99 and 201 lie outside the window
    CTreeItem* temp = yearRow({"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, {{120, 500}, {150, 500}});
    Select(temp, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    const std::string path = m_dir.Path() + "/Jahr.kmz";
    SetLineChartSaveDialog([&](const SChartSaveRequest& r) {
        EXPECT_EQ(r.strProposedPath, GetExportPath() + "2023_0105_04_0109_08_Linien-Diagramm.kmz");
        return std::optional<std::string>(path);
    });
    const SChartExportResult r = Export(model, CHART_MODE_KMZ_DIALOG);
    ASSERT_TRUE(r.bWritten);
    const std::string kmz = ReadKmz(path);
    EXPECT_NE(kmz.find("document Exp 2023 0105 04:00-0109 08:00\n"), std::string::npos) << kmz;
    EXPECT_NE(kmz.find("folder 20230105_04:00:00\n"), std::string::npos) << kmz;
    const std::size_t first = kmz.find("placemark ");
    ASSERT_NE(first, std::string::npos) << kmz;
    EXPECT_EQ(kmz.find("placemark ", first + 1), std::string::npos) << kmz; // one hour with 1..20 satellites
    // Cuts the line at its second bar, which leaves name and coordinates without the description.
    EXPECT_EQ(kmz.substr(first, kmz.find('|', kmz.find('|', first) + 1) - first),
              "placemark Sa, KW01 07.01.2023 06:00:00|8.68123,50.11000,112.50")
        << kmz;
}

// The track and the live KML share one XML document. A pass that gives up after it has opened the
// document must release it, or the next live KML could not be written. The last check in the loop
// writes one to prove this.
TEST_F(LineChartKmzTest, PassesThatEndEarlyLeaveTheDocumentToTheLiveKml) {
    gTVS.nWebPort = 8080;
    std::filesystem::create_directories(GetProtocolPath());
    const struct {
        const char* what;
        bool altitude;
        int hour, minute, second;
    } cases[] = {
        {"no altitude row", false, 10, 0, 0},
        {"no shown slot yet", true, 0, 0, 5}, // the single series' totals have no slot: the pass ends early
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // At 00:00:05 the first slot of the day is still running, so there is no finished slot to
        // show.
        m_clock.Set(Local(2026, 6, 16, c.hour, c.minute, c.second));
        DayTree(0, 0, 86399);
        AddTrackRows(c.altitude);
        CTreeItem* temp = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
        Select(temp, 2);
        CLineChartModel model(m_host);
        model.Bind(m_tree.get());
        const SChartExportResult r = Export(model, CHART_MODE_LIVE_KMZ);
        EXPECT_FALSE(r.bWritten);
        EXPECT_TRUE(m_opened.empty());
        EXPECT_FALSE(std::filesystem::exists(m_runtime + "/Autotrack.kmz"));
        EXPECT_TRUE(XmlDocumentIdle());
        EXPECT_EQ(WriteLiveKml(4), 1);
        m_tree.reset();
    }
}

// Another writer holds the shared document here. The export must find that out before it paints,
// which is why bPainted is false, unlike after a cancelled dialog or a failed write.
TEST_F(LineChartKmzTest, HeldDocumentKeepsTheTrackOut) {
    DayTree(1, 0, 86399);
    AddTrackRows();
    CTreeItem* temp = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
    Select(temp, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    CXmlWriter other;
    ASSERT_EQ(other.Open(m_dir.Path() + "/other.kmz"), 1);
    const SChartExportResult r = Export(model, CHART_MODE_LIVE_KMZ);
    EXPECT_FALSE(r.bPainted);
    EXPECT_FALSE(r.bWritten);
}

TEST_F(LineChartKmzTest, FailedArchiveOpensNothingAndNamesPathAndReason) {
    DayTree(1, 0, 86399);
    AddTrackRows();
    CTreeItem* temp = AddDayRow(DayFolder(), {"00000000AB0028", kTempName, "°C", "Keller", 0x28, {}}, Saw);
    Select(temp, 2);
    CLineChartModel model(m_host);
    model.Bind(m_tree.get());
    tlntest::WriteFile(m_dir.Path() + "/file", "x");
    // The folder part of this path is a plain file, so creating the archive fails with ENOTDIR for
    // every user, root included.
    const std::string path = m_dir.Path() + "/file/Route.kmz";
    SetLineChartSaveDialog([&](const SChartSaveRequest&) { return std::optional<std::string>(path); });
    const SChartExportResult r = Export(model, CHART_MODE_KMZ_DIALOG);
    EXPECT_FALSE(r.bWritten);
    EXPECT_TRUE(m_opened.empty());
    // The document must be released after a failed write too.
    EXPECT_TRUE(XmlDocumentIdle());
    ASSERT_EQ(m_presenter.m_texts.size(), 1u);
    EXPECT_NE(m_presenter.m_texts[0].find(path), std::string::npos);
    EXPECT_NE(m_presenter.m_texts[0].find(GetErrorText(ENOTDIR)), std::string::npos) << m_presenter.m_texts[0];
}

// ---- texts ----

TEST(LineChartExportTexts, HtmlTextsOfTheDescription) {
    const struct {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"Grüße °C", 63, "Gr&uuml;&szlig;e *C"},
        {"ÄÖÜäöüß", 63, "&Auml;&Ouml;&Uuml;&auml;&ouml;&uuml;&szlig;"},
        {"é <b>&\"", 63, "é &lt;b&gt;&amp;&quot;"},
        {std::string(60, 'x') + "ä", 63, std::string(60, 'x')},        // the entity does not fit whole
        {std::string(62, 'x') + "éé", 63, std::string(62, 'x') + "é"}, // a character is one
        {"°C", 15, "*C"},
        {"", 15, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChartHtmlText(c.in, c.max), c.out) << c.in;
    // This function replaces only umlauts, sharp s and degree sign. Markup characters pass
    // unchanged, so text from outside needs ChartHtmlText.
    EXPECT_EQ(HtmlEscapeUmlauts("a<ß°>"), "a<&szlig;*>");
}

// A comma separates the numbers in KML coordinates. With a German decimal comma one point would
// read as six numbers, so the point has to stay whatever the locale is.
TEST(LineChartExportTexts, CoordinatesIgnoreTheLocale) {
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_NUMERIC, locale))
            continue;
        EXPECT_EQ(KmlCoordinates(8.68123, 50.11, 112.5), "8.68123,50.11000,112.50") << locale;
        EXPECT_EQ(KmlCoordinates(-0.5, -33.9, -20), "-0.50000,-33.90000,-20.00") << locale;
    }
    // Sets the process back to the plain locale for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace
