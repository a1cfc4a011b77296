// Kind 2 of the list export and the workbooks the program writes, read back by real readers:
// python3-olefile (streams, summary information) and python3-xlrd (cells with their types,
// values and fonts).

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "../sim/TestSupport.h"
#include "PeerRun.h"
#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "core/platform/Paths.h"
#include "grid/KindCatalogue.h"
#include "web/workbook/CompoundFile.h"
#include "web/workbook/ListWorkbookExport.h"
#include "web/workbook/Workbook.h"

namespace {

namespace fs = std::filesystem;

// Runs the reader script on a workbook and hands back what it printed. Without a mode the script
// gets the path alone and lists the cells one by one; the large workbook passes "summary" instead.
std::string ReadWorkbook(const std::string& path, const char* mode = nullptr) {
    std::vector<std::string> args = {peer::Script("read_workbook.py"), path};
    if (mode)
        args.push_back(mode);
    return peer::Run("/usr/bin/python3", args);
}

// Stands in for the message boxes: Show answers IDOK at once, so an export that reports an error
// runs on without a user, and the test can look up afterwards what was said.
class CBoxes final : public IMessagePresenter {
public:
    int Show(const std::string& text, const std::string& caption, unsigned, int) override {
        shown.push_back(caption + "|" + text);
        return IDOK;
    }
    void Notify(const std::string&, const std::string&, unsigned, int) override {}
    std::vector<std::string> shown;
};

// Builds a grid row from its column texts, with the item text first. Columns without a text keep
// their default, so the root row can pass a single one.
SGridSnapshotRow SnapshotRow(int category, int type, std::vector<std::string> texts, bool root = false) {
    SGridSnapshotRow r;
    r.nCategory = category;
    r.nTypeCode = type;
    r.bRoot = root;
    // The second bound drops texts beyond the fixed array instead of writing past its end.
    for (std::size_t i = 0; i < texts.size() && i < r.aTexts.size(); ++i)
        r.aTexts[i] = texts[i];
    return r;
}

// A grid of an S0 root with a meter (type 222), a temperature row and a row of digits.
class ListWorkbookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come before the settings below, or it would undo the decimal separator.
        ResetGlobalState();
        // With the comma as separator "1234,5" is read as the number 1234.5, which the expected
        // cells depend on.
        gTVS.szDecimalSep[0] = ',';
        SetMessagePresenter(&boxes);
        const char* headings[] = {"Kategorie", "ID",   "Schlüssel", "Name",         "Gruppe",
                                  "Ort",       "Wert", "Einheit",   "Skalenanfang", "Bargraph"};
        for (std::size_t c = 0; c < std::size(headings); ++c) {
            snap.aHeadings[c] = headings[c];
            snap.aWidths[c] = 80;
        }
        snap.aWidths[7] = 2000; // "Einheit": wider than the 16-bit field allows
        //                 item    ID     key  Name              Gruppe  Ort     Wert      Einheit  start  bar
        snap.rows.push_back(SnapshotRow(CAT_S0, 0, {"S0-Eingänge"}, true));
        snap.rows.push_back(SnapshotRow(
            CAT_S0, 222,
            {"1", "1D00000000A1DE00", "k", "Strom Küche ß €", "Keller", "Haus", "1234,5", "kWh", "0", "45"}));
        // The name "1234" consists of digits but must stay a text cell, and "21,5 °C" stays text
        // because the unit follows the number.
        snap.rows.push_back(
            SnapshotRow(CAT_S0, 100, {"2", "1D00000000A1EB00", "", "1234", "", "", "21,5 °C", "°C", "", ""}));
        // Category 999 has no label, so this row is expected with an empty text in the category
        // column.
        snap.rows.push_back(SnapshotRow(999, 100, {"3", "", "", "Innen", "", "", "21,5", "°C", "", ""}));
        params.tNow = 1800000000;
        params.aMasks = {0x164, 0x3FC, 0x3FC, 0x3FC, 0x3FC};
        SRowKindCatalogue catalogue;
        // Marks type 222 on channel 0 as a meter. The rows of type 100 fail this test, so the
        // consumption view computes no value for them.
        catalogue.IsHourlyRateKind = [](int type, int, int channel) { return type == 222 && channel == 0; };
        SetRowKindCatalogue(catalogue);
        SConsumptionFactors f;
        // Node 0 gets a factor that differs from the default, so a forgotten factor shows: 1234.5
        // x 2.0 / 1000 = 2.469, while 1.0 would give 1.2345.
        f.S0 = [](int node) { return node == 0 ? 2.0 : 1.0; };
        SetConsumptionFactors(f);
    }
    // The hooks outlive a test unless they are taken back. The dialog and opener refer to locals
    // of the test body and the presenter to a member of this fixture, so a later call would reach
    // destroyed objects.
    void TearDown() override {
        SetConsumptionFactors({});
        SetRowKindCatalogue({});
        SetWorkbookSaveDialog(nullptr);
        SetWorkbookOpener(nullptr);
        SetMessagePresenter(nullptr);
    }
    // Marks the test skipped; the test itself returns then (GTEST_SKIP leaves only this function).
    void SkipWithoutReaders() {
        if (!peer::HavePython("olefile, xlrd"))
            GTEST_SKIP() << "python3-olefile and python3-xlrd are not installed";
    }
    tlntest::CTempDir dir;
    CBoxes boxes;
    SExportSnapshot snap;
    SExportParams params;
};

// Compares the reader's whole listing, not single cells, so an extra, missing or wrongly typed
// cell fails the test too.
TEST_F(ListWorkbookTest, ViewsReadBackByRealReaders) {
    SkipWithoutReaders();
    if (IsSkipped())
        return;
    // The label is fetched from the program instead of being written out, so the expectation
    // follows its string table.
    const std::string s0 = CategoryLabel(CAT_S0);
    struct SCase {
        int view;
        int accessCode;
        std::string want;
    };
    // The doubled backslash is meant: the script prints the stream name's control byte as the four
    // characters \x05, not as the raw byte.
    const std::string head = "streams: \\x05SummaryInformation,Book\nauthor: Brivantel\ntitle: TarvelinNet\n"
                             "biff: 50 codepage: 1252\n";
    // Both listings begin with the category label and the row's item text under "Index"; the
    // view's own columns follow. The ID and key texts of the rows appear in neither. A root row
    // has its caption under "Index" and blanks after it.
    const SCase cases[] = {
        // Minimal view without an access code: Name, Wert, Einheit and the bar graph column.
        {0, 0,
         head +
             "sheet: Alle Sensoren rows=5 cols=6\n"
             "cell 0 0 text Kategorie bold\ncell 0 1 text Index bold\ncell 0 2 text Name bold\n"
             "cell 0 3 text Wert bold\ncell 0 4 text Einheit bold\ncell 0 5 text Bargraph bold\n"
             "cell 1 0 text " +
             s0 +
             "\ncell 1 1 text S0-Eingänge\ncell 1 2 blank \ncell 1 3 blank \n"
             "cell 1 4 blank \ncell 1 5 blank \n"
             "cell 2 0 text " +
             s0 +
             "\ncell 2 1 text 1\ncell 2 2 text Strom Küche ß €\n"
             "cell 2 3 number 1234.5\ncell 2 4 text kWh\ncell 2 5 number 45.0\n"
             "cell 3 0 text " +
             s0 +
             "\ncell 3 1 text 2\ncell 3 2 text 1234\ncell 3 3 text 21,5 °C\n"
             "cell 3 4 text °C\ncell 3 5 blank \n"
             "cell 4 0 text \ncell 4 1 text 3\ncell 4 2 text Innen\ncell 4 3 number 21.5\n"
             "cell 4 4 text °C\ncell 4 5 blank \n"},
        // Consumption view (with an access code, so up to "Einheit"): the meter's value times
        // its factor / 1000, the other rows empty from "Wert" on (texts from "Einheit" on).
        {4, 1234,
         head +
             "sheet: Alle Sensoren rows=5 cols=7\n"
             "cell 0 0 text Kategorie bold\ncell 0 1 text Index bold\ncell 0 2 text Name bold\n"
             "cell 0 3 text Gruppe bold\ncell 0 4 text Ort bold\ncell 0 5 text Wert bold\n"
             "cell 0 6 text Einheit bold\n"
             "cell 1 0 text " +
             s0 +
             "\ncell 1 1 text S0-Eingänge\ncell 1 2 blank \ncell 1 3 blank \n"
             "cell 1 4 blank \ncell 1 5 blank \ncell 1 6 blank \n"
             "cell 2 0 text " +
             s0 +
             "\ncell 2 1 text 1\ncell 2 2 text Strom Küche ß €\n"
             "cell 2 3 text Keller\ncell 2 4 text Haus\ncell 2 5 number 2.469\ncell 2 6 text kWh\n"
             "cell 3 0 text " +
             s0 +
             "\ncell 3 1 text 2\ncell 3 2 text 1234\ncell 3 3 blank \n"
             "cell 3 4 blank \ncell 3 5 text 21,5 °C\ncell 3 6 blank \n"
             "cell 4 0 text \ncell 4 1 text 3\ncell 4 2 text Innen\ncell 4 3 blank \ncell 4 4 blank \n"
             "cell 4 5 blank \ncell 4 6 blank \n"},
    };
    for (const SCase& c : cases) {
        params.nViewType = c.view;
        params.nPinCode = c.accessCode;
        // The view number in the name keeps the two workbooks apart in the one directory.
        const std::string path = dir.File("view" + std::to_string(c.view) + ".xls");
        ASSERT_EQ(WriteListWorkbook(path, snap, params), 1);
        EXPECT_EQ(ReadWorkbook(path), c.want) << "view " << c.view;
    }
}

// Checks what the cell listing does not show, by catching the streams before they become a file
// and walking through the records of the workbook stream.
TEST_F(ListWorkbookTest, ColumnsPanesTitlesAndFilterOfTheSheet) {
    std::vector<SCompoundStream> streams;
    // Returning true stands for a successful write, so the export reports 1 although "/x.xls" is
    // not created.
    SetXlsFileWriterForTest([&](const std::string&, const std::vector<SCompoundStream>& s) {
        streams = s;
        return true;
    });
    params.nViewType = 0;
    ASSERT_EQ(WriteListWorkbook("/x.xls", snap, params), 1);
    // The hook refers to a local vector, so it is removed as soon as the streams have been copied.
    SetXlsFileWriterForTest(nullptr);
    ASSERT_EQ(streams.size(), 2u);
    // The walk below relies on the workbook being the first of the two streams.
    const std::string& book = streams[0].data;
    // Reads a little-endian 16-bit value. The casts to unsigned char matter: where char is signed,
    // a byte such as 0xFF would otherwise be extended to a negative number and spoil the result.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(book[at]) | static_cast<unsigned char>(book[at + 1])
                                                                                << 8);
    };
    std::vector<std::pair<unsigned, unsigned>> colinfo; // column, width
    unsigned names = 0, panes = 0, filterInfo = 0, objs = 0;
    std::string header, footer;
    // A record is a 2-byte id, a 2-byte length and that many bytes of data, so a record with 12
    // bytes of data moves the position on by 16. The condition makes sure that a whole record
    // header is left to read.
    for (std::size_t i = 0; i + 4 <= book.size(); i += 4 + u16(i + 2)) {
        const unsigned id = u16(i), n = u16(i + 2);
        // The data of a column record starts with the first and last column, 2 bytes each, and the
        // width follows; hence offsets 4 and 8 from the record's start.
        if (id == 0x7D)
            colinfo.emplace_back(u16(i + 4), u16(i + 8));
        names += id == 0x18;
        panes += id == 0x41;
        filterInfo += id == 0x9D ? u16(i + 4) : 0;
        objs += id == 0x5D;
        // The text follows a single length byte, so it starts at 4 + 1 and is one byte shorter
        // than the data.
        if (id == 0x14)
            header = book.substr(i + 5, n - 1);
        if (id == 0x15)
            footer = book.substr(i + 5, n - 1);
    }
    // Kategorie and Index by their headings, Name and Wert by their pixels x 296 / 6, Einheit
    // clamped to the field, Bargraph by its heading.
    const std::vector<std::pair<unsigned, unsigned>> want = {{0, 9 * 296},      {1, 5 * 296}, {2, 80 * 296 / 6},
                                                             {3, 80 * 296 / 6}, {4, 65535},   {5, 8 * 296}};
    // "Kategorie" has 9 letters and gets 9 x 296 = 2664; 80 pixels give 80 x 296 / 6 = 3946 in
    // whole numbers. The 2000 pixels of "Einheit" would give 98666, which does not fit into 16
    // bits and therefore ends at 65535.
    EXPECT_EQ(colinfo, want);
    EXPECT_EQ(names, 2u) << "print titles and the filter's name";
    EXPECT_EQ(panes, 1u);
    // The filter covers the sheet's six columns, and the six objects counted below match it, one
    // for each column.
    EXPECT_EQ(filterInfo, 6u);
    EXPECT_EQ(objs, 6u);
    // rfind with position 0 tests for a prefix; what follows the view's name in the header is left
    // open.
    EXPECT_EQ(header.rfind("Minimal-Ansicht ", 0), 0u) << header;
    std::tm tm{};
    // The expected date goes through local time from the same tNow, so the test holds in any time
    // zone; in UTC it reads 15.01.2027 08:00.
    localtime_r(&params.tNow, &tm);
    char date[80];
    std::snprintf(date, sizeof date, "%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min);
    EXPECT_EQ(footer, date);
}

// Runs the export through its three outcomes by changing what the dialog stub answers: nothing, a
// path that cannot be written, and a good one.
TEST_F(ListWorkbookTest, DialogCancelFailureAndSuccess) {
    std::vector<SWorkbookSaveRequest> asked;
    std::vector<std::string> opened;
    std::optional<std::string> answer;
    // The stub holds answer by reference, so assigning to it between calls changes the next reply.
    // An empty optional means that the user cancelled.
    SetWorkbookSaveDialog([&](const SWorkbookSaveRequest& r) {
        asked.push_back(r);
        return answer;
    });
    SetWorkbookOpener([&](const std::string& path) { opened.push_back(path); });
    params.nViewType = 1;

    // Cancelled: no file, nothing opened, result 1.
    EXPECT_EQ(ExportListWorkbook(snap, params), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].strTitle, "Werte für MS Excel™ exportieren...");
    EXPECT_EQ(asked[0].strFilter, "XLS Files (*.xls)");
    EXPECT_EQ(asked[0].strSuffix, "xls");
    std::tm tm{};
    localtime_r(&params.tNow, &tm);
    char stamp[80];
    // The proposed name starts with the time to the second; in UTC it is
    // 20270115_080000_Basis-Ansicht.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d_", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    EXPECT_EQ(asked[0].strProposedPath, GetExportPath() + stamp + "Basis-Ansicht");
    params.bShift = true;
    ExportListWorkbook(snap, params);
    EXPECT_EQ(asked[1].strProposedPath, GetDesktopPath() + stamp + "Basis-Ansicht") << "SHIFT: the desktop";
    EXPECT_TRUE(opened.empty());

    // The workbook cannot be written: the user is told the path and why, nothing is opened.
    answer = dir.File("fehlt/mappe.xls");
    // The directory "fehlt" was not created, so opening the file fails with ENOENT, whose text the
    // message has to contain.
    EXPECT_EQ(ExportListWorkbook(snap, params), 0);
    EXPECT_TRUE(opened.empty());
    // Counts the boxes of the whole test so far, so this also proves that the two cancelled calls
    // showed none.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].find(*answer), std::string::npos) << boxes.shown[0];
    EXPECT_NE(boxes.shown[0].find(GetErrorText(ENOENT)), std::string::npos) << boxes.shown[0];

    answer = dir.File("mappe.xls");
    EXPECT_EQ(ExportListWorkbook(snap, params), 1);
    EXPECT_EQ(opened, std::vector<std::string>{*answer});
    EXPECT_TRUE(fs::exists(*answer));
}

// Workbooks of the writer itself: several sheets, one without cells, and one over 7 MB whose
// compound file needs DIFAT sectors.
TEST_F(ListWorkbookTest, SheetsAndALargeWorkbookReadBack) {
    SkipWithoutReaders();
    if (IsSkipped())
        return;
    SXlsWorkbookParams wp;
    SXlsPageSetup setup;
    XlsInitWorkbookParams(wp);
    XlsInitPageSetup(setup);
    const std::string three = dir.File("drei.xls");
    ASSERT_EQ(XlsBeginWorkbook(three, wp), 1);
    const int a = XlsAddSheet("Erste", setup);
    const int b = XlsAddSheet("Leer", setup);
    const int c = XlsAddSheet("Größe", setup);
    // The third sheet is filled before the first while all three are open: cells go to a sheet by
    // its handle, and the file keeps the order in which the sheets were added.
    XlsWriteNumber(c, 0, 0, -0.25, 0);
    // Rows and columns count from 0 and the size reaches to the last cell used, so this one label
    // makes the sheet 3 rows by 2 columns.
    XlsWriteLabel(a, 2, 1, "oben");
    for (int s : {a, b, c})
        XlsCloseSheet(s);
    ASSERT_EQ(XlsWriteFile(), 1);
    EXPECT_EQ(ReadWorkbook(three), "streams: \\x05SummaryInformation,Book\nauthor: Brivantel\ntitle: TarvelinNet\n"
                                   "biff: 50 codepage: 1252\n"
                                   "sheet: Erste rows=3 cols=2\ncell 2 1 text oben\n"
                                   "sheet: Leer rows=0 cols=0\n"
                                   "sheet: Größe rows=1 cols=1\ncell 0 0 number -0.25\n");

    const std::string large = dir.File("gross.xls");
    ASSERT_EQ(XlsBeginWorkbook(large, wp), 1);
    const int sheet = XlsAddSheet("Daten", setup);
    // The labels alone make 14000 x 500 = 7,000,000 bytes; the record headers and the number cells
    // bring the file above 7 x 1024 x 1024 = 7,340,032.
    const int rows = 14000;
    for (int r = 0; r < rows; ++r) {
        XlsWriteLabel(sheet, r, 0, std::string(250, static_cast<char>('a' + r % 26)));
        XlsWriteLabel(sheet, r, 1, std::string(250, 'z'));
        XlsWriteNumber(sheet, r, 2, r, 0);
    }
    XlsCloseSheet(sheet);
    ASSERT_EQ(XlsWriteFile(), 1);
    // With 512-byte sectors a FAT sector maps 128 sectors, or 64 KiB, and the file header has room
    // for 109 of them, about 6.8 MiB. A file above 7 MiB therefore needs DIFAT sectors.
    EXPECT_GT(fs::file_size(large), 7u * 1024 * 1024);
    const std::string file = tlntest::ReadFile(large);
    // Offset 72 is the low byte of the header's count of DIFAT sectors.
    EXPECT_GE(static_cast<unsigned char>(file[72]), 1u) << "DIFAT sectors past 109 FAT sectors";
    // 14000 rows of 3 cells make 42000; the last cell holds its row number, 13999.
    EXPECT_EQ(ReadWorkbook(large, "summary"),
              "sheet: Daten rows=14000 cols=3 cells=42000 first=" + std::string(250, 'a') + " last=13999.0\n");
}

} // namespace
