// The workbook writer: record bytes, the writer's contracts and limits, and the "Book" stream
// it hands to the compound file.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "../sim/TestSupport.h"
#include "core/foundation/MessageBox.h"
#include "web/workbook/BiffRecords.h"
#include "web/workbook/CompoundFile.h"
#include "web/workbook/Workbook.h"

namespace {

// One record of a stream: its id and its data, without the four header bytes.
struct SRec {
    std::uint16_t id;
    std::string data;
};

// Walks the records by their header, a two-byte id and a two-byte length, both low byte first: 0A
// 00 00 00 becomes id 0x0A with empty data. A rest of under four bytes is dropped and data shorter
// than its stated length is cut silently, so a test that needs completeness must compare sizes
// itself.
std::vector<SRec> Split(const std::string& b) {
    std::vector<SRec> out;
    for (std::size_t i = 0; i + 4 <= b.size();) {
        const unsigned id = static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8;
        const unsigned n = static_cast<unsigned char>(b[i + 2]) | static_cast<unsigned char>(b[i + 3]) << 8;
        out.push_back({static_cast<std::uint16_t>(id), b.substr(i + 4, n)});
        i += 4 + n;
    }
    return out;
}

// Reads two bytes, low byte first. The casts matter where char is signed: a byte such as 0xE4
// would otherwise spread its sign into the upper bits. The caller makes sure that both bytes
// exist.
unsigned U16(const std::string& d, std::size_t at) {
    return static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8;
}
std::uint32_t U32(const std::string& d, std::size_t at) {
    return U16(d, at) | static_cast<std::uint32_t>(U16(d, at + 2)) << 16;
}

// Keeps the records' order, so the results can be matched by index with the order of the calls
// that wrote them.
std::vector<SRec> Only(const std::vector<SRec>& recs, std::uint16_t id) {
    std::vector<SRec> out;
    for (const SRec& r : recs)
        if (r.id == id)
            out.push_back(r);
    return out;
}

std::string Hex(const std::string& b) {
    std::string out;
    // Room for two digits, the space and the terminating zero.
    char t[4];
    for (unsigned char c : b) {
        std::snprintf(t, sizeof t, "%02X ", c);
        out += t;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

// Records message boxes as "caption|text" instead of showing them, and answers OK at once so that
// no test waits for a user.
class CBoxes final : public IMessagePresenter {
public:
    int Show(const std::string& text, const std::string& caption, unsigned, int) override {
        shown.push_back(caption + "|" + text);
        return IDOK;
    }
    void Notify(const std::string& text, const std::string& caption, unsigned, int) override {
        shown.push_back(caption + "|" + text);
    }
    std::vector<std::string> shown;
};

// Buffer numbers for XlsBufferForTest. Sheets use 0 to 255, so the buffers shared by the whole
// workbook start at 256.
constexpr int kFormats = 256, kGlobals = 257, kNames = 258, kExtern = 259;

// Runs the writer without touching the disk: the finished streams land in written and message
// boxes in boxes. The open workbook, the writer hook and the presenter are shared by the whole
// process, which is why TearDown has to put each of them back.
class WorkbookTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessagePresenter(&boxes);
        // Returning true makes the write count as successful. The lambda holds a pointer to this
        // fixture, so it must be removed before the fixture is destroyed.
        SetXlsFileWriterForTest([this](const std::string& path, const std::vector<SCompoundStream>& streams) {
            writtenPath = path;
            written = streams;
            return true;
        });
        XlsInitWorkbookParams(params);
        XlsInitPageSetup(setup);
    }
    void TearDown() override {
        // Has to come before the hook is removed. Otherwise a workbook left open would go to the
        // real file writer under a path such as /x.xls.
        XlsWriteFile(); // ends any workbook a test left open
        SetXlsFileWriterForTest(nullptr);
        XlsSetCapacityLimitForTest(0);
        SetMessagePresenter(nullptr);
    }
    // Gives the stream of the last workbook written, or an empty string if none was.
    std::string Book() const {
        for (const SCompoundStream& s : written)
            if (s.strName == "Book")
                return s.data;
        return {};
    }
    CBoxes boxes;
    SXlsWorkbookParams params;
    SXlsPageSetup setup;
    std::string writtenPath;
    std::vector<SCompoundStream> written;
};

TEST(BiffRecords, FixedRecordsByteForByte) {
    struct SCase {
        const char* name;
        std::string bytes;
        const char* hex;
    };
    // The expected bytes include the record header. FORMAT, for example, reads as id 0x041E,
    // length 6, format number 165 (A5 00), text length 3 and then "0.0". In the bold XF, the word
    // 0x800 | 9 << 5 comes out as font 1 and format 165, so own format 9 stands for 156 + 9.
    const SCase cases[] = {
        {"BOF globals", biff::BofGlobals(), "09 08 08 00 00 05 05 00 6C 09 C9 07"},
        {"BOF sheet", biff::BofSheet(), "09 08 08 00 00 05 10 00 00 00 00 00"},
        {"CODEPAGE", biff::Codepage(), "42 00 02 00 E4 04"},
        {"STYLE", biff::Style(), "93 02 04 00 00 80 00 FF"},
        {"EOF", biff::Eof(), "0A 00 00 00"},
        {"EXTERNSHEET", biff::ExternSheet("ab"), "17 00 04 00 02 03 61 62"},
        {"FORMAT", biff::Format(165, "0.0"), "1E 04 06 00 A5 00 03 30 2E 30"},
        {"LABEL", biff::Label(1, 2, 16, "x"), "04 02 09 00 01 00 02 00 10 00 01 00 78"},
        {"NUMBER", biff::Number(3, 4, 17, 1.5), "03 02 0E 00 03 00 04 00 11 00 00 00 00 00 00 00 F8 3F"},
        {"BLANK", biff::Blank(5, 6, 16), "01 02 06 00 05 00 06 00 10 00"},
        {"COLINFO", biff::ColInfo(2, 2400, 0), "7D 00 0C 00 02 00 02 00 60 09 0F 00 00 00 00 00"},
        {"WINDOW2 first", biff::Window2(true), "3E 02 0A 00 BE 07 00 00 00 00 00 00 00 00"},
        {"WINDOW2 other", biff::Window2(false), "3E 02 0A 00 BE 01 00 00 00 00 00 00 00 00"},
        {"PANE", biff::Pane(3, 1, 1, 3), "41 00 0A 00 03 00 01 00 01 00 03 00 00 00"},
        {"DIMENSIONS start", biff::Dimensions(16385, 0, 256, 0), "00 02 0A 00 01 40 00 00 00 01 00 00 00 00"},
        {"standard cell XF", biff::StandardXfs().substr(15 * 20),
         "E0 00 10 00 00 00 00 00 01 00 20 F4 C0 20 00 00 00 00 00 00"},
        {"bold cell XF, own format 9", biff::CellXf(0x800 | 9 << 5),
         "E0 00 10 00 01 00 A5 00 00 00 00 04 C0 04 00 00 00 00 00 00"},
        {"plain cell XF, general", biff::CellXf(0), "E0 00 10 00 00 00 00 00 00 00 00 00 C0 04 00 00 00 00 00 00"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Hex(c.bytes), c.hex) << c.name;
    // Sixteen records of 20 bytes, four of header and sixteen of data. That is why the offset 15 *
    // 20 above picks the last one, the standard cell XF.
    EXPECT_EQ(biff::StandardXfs().size(), 16u * 20u);
    EXPECT_EQ(Hex(biff::StandardXfs().substr(0, 20)), "E0 00 10 00 00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00");
}

// Pixels become twips by a factor of 15, so 1008 x 568 gives 15120 x 8520. Positions are then held
// within 0 to 20000 and sizes within 1000 to 20000: a top of 2000 would be 30000 and becomes
// 20000, and a height of 50 would be 750 and becomes 1000. The tab ratio stays within 0 to 1000.
TEST(BiffRecords, Window1ClampsTwips) {
    struct SCase {
        int left, top, width, height, tabRatio;
        unsigned wantLeft, wantTop, wantWidth, wantHeight, wantRatio;
    } cases[] = {
        {0, 0, 1008, 568, 500, 0, 0, 15120, 8520, 500},
        {-5, 2000, 3000, 50, 1200, 0, 20000, 20000, 1000, 1000},
        {10, 10, 100, 100, -1, 150, 150, 1500, 1500, 0},
    };
    for (const auto& c : cases) {
        const auto r = Split(biff::Window1(c.left, c.top, c.width, c.height, 0xFF, c.tabRatio));
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(r[0].data.size(), 18u);
        EXPECT_EQ(U16(r[0].data, 0), c.wantLeft);
        EXPECT_EQ(U16(r[0].data, 2), c.wantTop);
        EXPECT_EQ(U16(r[0].data, 4), c.wantWidth);
        EXPECT_EQ(U16(r[0].data, 6), c.wantHeight);
        // The call passes 0xFF, so bits outside the mask are seen to be dropped.
        EXPECT_EQ(U16(r[0].data, 8), 0x3Bu) << "only the bits of 0x3B";
        EXPECT_EQ(U16(r[0].data, 10), 0u);
        EXPECT_EQ(U16(r[0].data, 12), 0u);
        EXPECT_EQ(U16(r[0].data, 14), 1u) << "one selected tab";
        EXPECT_EQ(U16(r[0].data, 16), c.wantRatio);
    }
}

TEST(BiffRecords, FontsOfSizeTen) {
    const auto fonts = Split(biff::Fonts(10, "Arial"));
    ASSERT_EQ(fonts.size(), 5u);
    // Heights are in twentieths of a point: 10 points give 200, and the third font is 12 points,
    // 240.
    const unsigned heights[] = {200, 200, 240, 200, 200};
    const unsigned weights[] = {400, 700, 700, 400, 400};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(fonts[i].id, biff::REC_FONT);
        // The template is 14 fixed bytes, the name's length and the five letters, 20 in all; the
        // length is given because the text contains zero bytes. Height goes in at offset 0 and
        // weight at 6. The literal is split before "Arial" because the A would otherwise be read
        // as another hex digit of \x05.
        EXPECT_EQ(Hex(fonts[i].data),
                  Hex(std::string("\0\0\0\0\xFF\x7F\0\0\0\0\0\0\0\0\x05"
                                  "Arial",
                                  20)
                          .replace(0, 2, std::string{char(heights[i] & 0xFF), char(heights[i] >> 8)})
                          .replace(6, 2, std::string{char(weights[i] & 0xFF), char(weights[i] >> 8)})));
    }
}

TEST(BiffRecords, PrintSettingsFollowThePageSetup) {
    struct SCase {
        const char* name;
        std::uint16_t scale;
        std::string header;
        std::int16_t centre;
        std::vector<std::uint16_t> ids;
    };
    const std::vector<std::uint16_t> base = {0x2B, 0x82, 0xA1, 0x26, 0x28, 0x27, 0x29};
    // Inserts the extra ids at the given position of the base list. Position 7 is its end;
    // position 3 puts the two centring records directly after 0xA1.
    auto with = [&](std::vector<std::uint16_t> extra, std::size_t at) {
        std::vector<std::uint16_t> v = base;
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
        return v;
    };
    const SCase cases[] = {
        {"scale 0 fits the page", 0, "Kopf", 0, with({0x81, 0x14, 0x15}, 7)},
        {"scale 100", 100, "Kopf", 0, with({0x14, 0x15}, 7)},
        {"empty header", 100, "", 0, with({0x15}, 7)},
        {"header starting with 0x14", 100, "\x14Kopf", 0, with({0x15}, 7)},
        {"centred both ways", 100, "Kopf", 1, with({0x83, 0x84}, 3)},
    };
    for (const SCase& c : cases) {
        SXlsPageSetup s;
        s.wScale = c.scale;
        s.strHeader = c.header;
        s.strFooter = "Fuß";
        s.nCenterHorizontally = s.nCenterVertically = c.centre;
        std::vector<std::uint16_t> ids;
        for (const SRec& r : Split(biff::PrintSettings(s)))
            ids.push_back(r.id);
        std::vector<std::uint16_t> want = c.ids;
        // The centred case has already used its one insertion in the middle of the list, so the
        // header and footer ids are appended here.
        if (c.centre)
            want.insert(want.end(), {0x14, 0x15});
        EXPECT_EQ(ids, want) << c.name;
    }
    SXlsPageSetup s;
    const auto setupRec = Only(Split(biff::PrintSettings(s)), biff::REC_SETUP);
    ASSERT_EQ(setupRec.size(), 1u);
    EXPECT_EQ(setupRec[0].data.size(), 34u);
    EXPECT_EQ(U16(setupRec[0].data, 0), 9u);
    EXPECT_EQ(U16(setupRec[0].data, 10), 0u) << "landscape by default";
    double margin = 0;
    const auto left = Only(Split(biff::PrintSettings(s)), biff::REC_LEFTMARGIN);
    // Copied out bytewise, since the double lies in a character buffer. The margin is stored in
    // inches: 1.9 cm is about 0.748.
    std::memcpy(&margin, left[0].data.data(), 8);
    EXPECT_DOUBLE_EQ(margin, 1.9 / 2.54);
}

TEST_F(WorkbookTest, ExternRecordsOfThreeSheets) {
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    EXPECT_EQ(XlsAddSheet("a", setup), 0);
    EXPECT_EQ(XlsAddSheet("bb", setup), 1);
    EXPECT_EQ(XlsAddSheet("ccc", setup), 2);
    const auto recs = Split(XlsBufferForTest(kExtern));
    ASSERT_EQ(recs.size(), 4u);
    // The first record counts the sheets, here 3, and one record per sheet follows in the order
    // they were added.
    EXPECT_EQ(Hex(biff::Record(recs[0].id, recs[0].data)), "16 00 02 00 03 00");
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(recs[i].id, biff::REC_EXTERNSHEET);
        // The names are one, two and three letters long, so record i holds i letters plus a length
        // byte and one more byte.
        EXPECT_EQ(recs[i].data.size(), i + 2);
        EXPECT_EQ(static_cast<std::size_t>(recs[i].data[0]), i);
    }
}

TEST_F(WorkbookTest, NameRecordsOfPrintTitlesAndAutoFilter) {
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    XlsAddSheet("eins", setup);
    const int second = XlsAddSheet("zwei", setup);
    ASSERT_EQ(XlsSetPrintTitles(second, 0, 0, 0, 0), 1);
    ASSERT_EQ(XlsSetAutoFilter(second, 0, 9, 0, 5), 1);
    const auto names = Split(XlsBufferForTest(kNames));
    ASSERT_EQ(names.size(), 2u);
    const std::string& titles = names[0].data;
    // The size adds up as 14 fixed bytes, a one-byte name, 3 bytes of formula start, two area
    // tokens of 21 bytes at 18 and 39, and a closing byte at 60.
    ASSERT_EQ(titles.size(), 61u);
    EXPECT_EQ(U16(titles, 0), 0x20u);
    EXPECT_EQ(U16(titles, 6), 2u);
    EXPECT_EQ(titles[14], '\x07');
    EXPECT_EQ(Hex(titles.substr(15, 3)), "29 2B 00");
    for (std::size_t token : {18u, 39u}) {
        EXPECT_EQ(titles[token], '\x3B');
        // The second sheet appears in two ways: as its one-based number, negated to -2, and as the
        // zero-based index 1 for the first and last sheet of the area.
        EXPECT_EQ(static_cast<std::int16_t>(U16(titles, token + 1)), -2);
        EXPECT_EQ(U16(titles, token + 11), 1u);
        EXPECT_EQ(U16(titles, token + 13), 1u);
    }
    EXPECT_EQ(U16(titles, 18 + 17), 16383u) << "columns over all rows";
    EXPECT_EQ(static_cast<unsigned char>(titles[39 + 20]), 255u) << "rows over all columns";
    EXPECT_EQ(titles[60], '\x10');
    const std::string& filter = names[1].data;
    EXPECT_EQ(U16(filter, 0), 1u);
    // Unlike the print titles, whose name is the single byte 7, this name is stored as text. Its
    // 16 letters start at 14, so the area token starts at 30, with the last row at 17 and the last
    // column at 20 within it.
    EXPECT_EQ(filter.substr(14, 16), "_FilterDatenbank");
    ASSERT_EQ(filter.size(), 14u + 16u + 21u);
    EXPECT_EQ(U16(filter, 30 + 17), 9u);
    EXPECT_EQ(static_cast<unsigned char>(filter[30 + 20]), 5u);
}

TEST_F(WorkbookTest, AutoFilterWritesOneDropDownPerColumnOnce) {
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    const int sheet = XlsAddSheet("s", setup);
    // Remembers the length so that the records the sheet already has are left out of the
    // comparison.
    const std::size_t before = XlsBufferForTest(sheet).size();
    ASSERT_EQ(XlsSetAutoFilter(sheet, 0, 3, 0, 5), 1);
    EXPECT_EQ(XlsSetAutoFilter(sheet, 0, 3, 0, 5), 0) << "one autofilter per sheet";
    EXPECT_EQ(XlsSetAutoFilter(sheet, 0, 3, 5, 0), 0);
    const auto recs = Split(XlsBufferForTest(sheet).substr(before));
    // One count record and six objects for columns 0 to 5. The buffer is read after the two
    // refused calls, so this also shows that they added nothing.
    ASSERT_EQ(recs.size(), 7u);
    EXPECT_EQ(Hex(biff::Record(recs[0].id, recs[0].data)), "9D 00 02 00 06 00");
    for (unsigned c = 0; c < 6; ++c) {
        const std::string& obj = recs[c + 1].data;
        ASSERT_EQ(recs[c + 1].id, biff::REC_OBJ);
        ASSERT_EQ(obj.size(), 132u);
        // Object ids start at 1, while the columns below count from 0. Each object spans one cell:
        // the one for column 2 has id 3 and reaches from column 2 to 3 and from row 0 to 1.
        EXPECT_EQ(U32(obj, 0), c + 1);
        EXPECT_EQ(U16(obj, 4), 20u);
        EXPECT_EQ(U16(obj, 8), 0x8212u);
        EXPECT_EQ(U16(obj, 10), c);     // left column
        EXPECT_EQ(U16(obj, 14), 0u);    // top row
        EXPECT_EQ(U16(obj, 18), c + 1); // right column
        EXPECT_EQ(U16(obj, 22), 1u);    // bottom row
        EXPECT_EQ(Hex(obj.substr(34 + 14, 4)), "00 00 00 00");
        EXPECT_EQ(Hex(obj.substr(128, 4)), "60 00 00 00");
    }
}

// The 16 standard XFs take indexes 0 to 15, so the first new combination of font and format gets
// 16. Here format word 8 gives 16, word 9 gives 17, the bold label 18 and the plain label 19; the
// last number uses word 8 again and shares 16.
TEST_F(WorkbookTest, CellFormatWordsShareXfRecordsInOrderOfFirstUse) {
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    for (const char* f : {"#,##0.0", "dddd/mmmm/yyyy", "0.00\\ %%", "DD.MM.YYYY hh:mm:ss"})
        XlsAddFormat(f);
    const int sheet = XlsAddSheet("s", setup);
    ASSERT_EQ(XlsWriteNumber(sheet, 1, 0, 1.0, 8), 1);
    ASSERT_EQ(XlsWriteNumber(sheet, 1, 1, 2.0, 9), 1);
    // Bold is a state of the sheet that holds for the cells written after it, until it is cleared.
    XlsSetBold(sheet);
    ASSERT_EQ(XlsWriteLabel(sheet, 0, 0, "fett"), 1);
    XlsClearBold(sheet);
    ASSERT_EQ(XlsWriteLabel(sheet, 0, 1, "normal"), 1);
    ASSERT_EQ(XlsWriteNumber(sheet, 2, 0, 3.0, 8), 1);
    const auto formats = Split(XlsBufferForTest(kFormats));
    const auto xfs = Only(formats, biff::REC_XF);
    ASSERT_EQ(Only(formats, biff::REC_FORMAT).size(), 4u);
    EXPECT_EQ(formats[0].id, biff::REC_FORMAT) << "the formats come first";
    ASSERT_EQ(xfs.size(), 16u + 4u);
    struct SXf {
        // Words 8 and 9 name the first and second added format, numbered 164 and 165. Format 0 is
        // the general one used by both labels.
        unsigned font, format;
    } want[] = {{0, 164}, {0, 165}, {1, 0}, {0, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(U16(xfs[16 + i].data, 0), want[i].font) << "XF " << 16 + i;
        EXPECT_EQ(U16(xfs[16 + i].data, 2), want[i].format) << "XF " << 16 + i;
    }
    const auto cells = Split(XlsBufferForTest(sheet));
    std::vector<unsigned> xfOfCells;
    for (const SRec& r : cells)
        if (r.id == biff::REC_NUMBER || r.id == biff::REC_LABEL)
            xfOfCells.push_back(U16(r.data, 4));
    EXPECT_EQ(xfOfCells, (std::vector<unsigned>{16, 17, 18, 19, 16}));
}

TEST_F(WorkbookTest, LabelsAreConvertedThenCut) {
    struct SCase {
        const char* name;
        std::string text;
        std::string want;
    };
    // The limit counts bytes after conversion to code page 1252. The 200 umlauts are 400 bytes in
    // UTF-8 but 200 when converted, so they stay whole; cutting before the conversion would
    // shorten them. A text of 255 bytes keeps its first 252 and gets three dots.
    const SCase cases[] = {
        {"code page 1252", "ä ß €", "\xE4 \xDF \x80"},
        {"254 bytes whole", std::string(254, 'a'), std::string(254, 'a')},
        {"255 bytes cut", std::string(255, 'a'), std::string(252, 'a') + "..."},
        {"200 umlauts are 200 bytes",
         [] {
             std::string s;
             for (int i = 0; i < 200; ++i)
                 s += "ä";
             return s;
         }(),
         std::string(200, '\xE4')},
    };
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    const int sheet = XlsAddSheet("s", setup);
    int row = 0;
    for (const SCase& c : cases) {
        const std::size_t before = XlsBufferForTest(sheet).size();
        ASSERT_EQ(XlsWriteLabel(sheet, row++, 0, c.text), 1) << c.name;
        const auto rec = Split(XlsBufferForTest(sheet).substr(before));
        ASSERT_EQ(rec.size(), 1u);
        // In a label, row, column and XF take the first six bytes; the text length is at 6 and the
        // text itself starts at 8.
        EXPECT_EQ(U16(rec[0].data, 6), c.want.size()) << c.name;
        EXPECT_EQ(rec[0].data.substr(8), c.want) << c.name;
    }
}

TEST_F(WorkbookTest, RefusedCallsChangeNothing) {
    // Without a workbook, each function answers with its own failure value: -1 where a sheet index
    // is expected, otherwise 0.
    EXPECT_EQ(XlsAddFormat("0"), 0) << "no workbook";
    EXPECT_EQ(XlsAddSheet("s", setup), -1);
    EXPECT_EQ(XlsWriteLabel(0, 0, 0, "x"), 0);
    EXPECT_EQ(XlsWriteFile(), 0);
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    const int sheet = XlsAddSheet("s", setup);
    const int closed = XlsAddSheet("t", setup);
    ASSERT_EQ(XlsCloseSheet(closed), 1);
    EXPECT_EQ(XlsCloseSheet(closed), 0) << "closing twice";
    const std::string sheetBefore = XlsBufferForTest(sheet);
    const std::string formatsBefore = XlsBufferForTest(kFormats);
    // The last valid row is 16383 and the last valid column 255. The second line holds sheets that
    // take no cells: a closed one, an index not yet given out, a negative one, and 256, which is
    // the number of the formats buffer and must not pass as a sheet.
    struct SCase {
        int sheet, row, column;
    } cases[] = {{sheet, 16384, 0}, {sheet, 0, 256}, {sheet, -1, 0}, {sheet, 0, -1},
                 {closed, 0, 0},    {2, 0, 0},       {-1, 0, 0},     {256, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(XlsWriteLabel(c.sheet, c.row, c.column, "x"), 0) << c.sheet << " " << c.row << " " << c.column;
        EXPECT_EQ(XlsWriteNumber(c.sheet, c.row, c.column, 1, 0), 0);
        EXPECT_EQ(XlsWriteBlank(c.sheet, c.row, c.column), 0);
        // Rows play no part in a column's width, so the cases with row 16384 and row -1 succeed
        // here although the cell calls above refuse them.
        EXPECT_EQ(WriteColInfoRec(c.sheet, c.column, 1000, 0),
                  c.sheet == sheet && c.column >= 0 && c.column < 256 ? 1 : 0)
            << "widths check the column only";
    }
    EXPECT_EQ(XlsSetPanes(sheet, 16384, 0, 0, 0), 0);
    EXPECT_EQ(XlsSetPrintTitles(sheet, 0, 16384, 0, 0), 0);
    EXPECT_EQ(XlsSetPrintTitles(closed, 0, 0, 0, 0), 0);
    // A cell's XF is registered in the shared formats buffer, so a position must be checked before
    // its XF is looked up.
    EXPECT_EQ(XlsBufferForTest(kFormats), formatsBefore) << "no XF for a refused cell";
    XlsCloseSheet(sheet);
    const auto recs = Split(XlsBufferForTest(sheet));
    EXPECT_TRUE(Only(recs, biff::REC_LABEL).empty());
    const auto dims = Only(recs, biff::REC_DIMENSIONS);
    ASSERT_EQ(dims.size(), 1u);
    // The range starts inverted, with first row 16385 and first column 256 above a last row and
    // column of 0, so the first cell written can narrow it from either side. Refused cells must
    // leave it like that.
    EXPECT_EQ(Hex(dims[0].data), "01 40 00 00 00 01 00 00 00 00") << "the starting range of a sheet without cells";
}

TEST_F(WorkbookTest, SheetLimits) {
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    // One byte over the longest name. The refusal uses up no index, since the loop below still
    // starts at 0.
    EXPECT_EQ(XlsAddSheet(std::string(256, 'n'), setup), -1);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(XlsAddSheet("S" + std::to_string(i), setup), i);
    // Takes the last index, 255, with a name of the greatest length; the sheet after it is
    // refused.
    EXPECT_EQ(XlsAddSheet(std::string(255, 'n'), setup), 255);
    EXPECT_EQ(XlsAddSheet("more", setup), -1);
    ASSERT_EQ(XlsWriteFile(), 1);
    const auto bound = Only(Split(Book()), biff::REC_BOUNDSHEET);
    ASSERT_EQ(bound.size(), 256u);
    // Seven bytes come before the name in each of these records, and 7 + 255 is 262.
    EXPECT_EQ(bound[255].data.size(), 262u);
}

TEST_F(WorkbookTest, ColumnWidthsOfColumnZeroHaveAMinimum) {
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    const int sheet = XlsAddSheet("s", setup);
    const std::size_t before = XlsBufferForTest(sheet).size();
    // Column 0 is widened to at least 2816 unless bit 0 of the options is set, so 600 stays 600
    // with option 1 but not with option 2. Of the options tried, just that bit reaches the record.
    // A width above 65535 is capped to fit its 16-bit field.
    struct SCase {
        int column, width, options;
        unsigned wantWidth, wantOptions;
    } cases[] = {
        {0, 300, 0, 2816, 0}, {1, 300, 0, 300, 0}, {0, 600, 2, 2816, 0}, {0, 600, 1, 600, 1}, {2, 100000, 0, 65535, 0}};
    for (const auto& c : cases)
        ASSERT_EQ(WriteColInfoRec(sheet, c.column, c.width, c.options), 1);
    const auto recs = Split(XlsBufferForTest(sheet).substr(before));
    ASSERT_EQ(recs.size(), std::size(cases));
    for (std::size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(U16(recs[i].data, 4), cases[i].wantWidth) << i;
        EXPECT_EQ(U16(recs[i].data, 6), 15u) << i;
        EXPECT_EQ(U16(recs[i].data, 8), cases[i].wantOptions) << i;
    }
}

// A call with a zero among the four values still reports success, but the sheet then gets neither
// a PANE nor a SELECTION record.
TEST_F(WorkbookTest, PanesAreWrittenOnlyWithAllFourValues) {
    struct SCase {
        int rowSplit, columnSplit, top, left;
        bool pane;
    } cases[] = {{1, 0, 1, 0, false}, {1, 1, 1, 1, true}, {1, 3, 1, 3, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
        const int sheet = XlsAddSheet("s", setup);
        ASSERT_EQ(XlsSetPanes(sheet, c.rowSplit, c.columnSplit, c.top, c.left), 1);
        ASSERT_EQ(XlsCloseSheet(sheet), 1);
        // The buffer is read after the sheet is closed, because the record expected last, EOF, is
        // there by then.
        const auto recs = Split(XlsBufferForTest(sheet));
        const auto pane = Only(recs, biff::REC_PANE);
        const auto sel = Only(recs, biff::REC_SELECTION);
        EXPECT_EQ(recs.back().id, biff::REC_EOF);
        if (!c.pane) {
            EXPECT_TRUE(pane.empty());
            EXPECT_TRUE(sel.empty());
            continue;
        }
        ASSERT_EQ(pane.size(), 1u);
        // The record stores the column split before the row split, the reverse of the order in the
        // call.
        EXPECT_EQ(U16(pane[0].data, 0), static_cast<unsigned>(c.columnSplit));
        EXPECT_EQ(U16(pane[0].data, 2), static_cast<unsigned>(c.rowSplit));
        ASSERT_EQ(sel.size(), 4u);
        // The first byte of each SELECTION names its pane. They are written as 3, 1, 2 and 0, so
        // the last record belongs to pane 0.
        EXPECT_EQ(Hex(sel[0].data.substr(0, 1) + sel[1].data.substr(0, 1) + sel[2].data.substr(0, 1) +
                      sel[3].data.substr(0, 1)),
                  "03 01 02 00");
        // Pane 0: the active cell is the pane's top-left cell, the one reference (index 0).
        const std::string& last = sel[3].data;
        EXPECT_EQ(U16(last, 1), static_cast<unsigned>(c.top));
        EXPECT_EQ(U16(last, 3), static_cast<unsigned>(c.left));
        EXPECT_EQ(U16(last, 5), 0u);
        EXPECT_EQ(U16(last, 7), 1u);
        EXPECT_EQ(U16(last, 9), static_cast<unsigned>(c.top));
        EXPECT_EQ(static_cast<unsigned char>(last[13]), static_cast<unsigned>(c.left));
        // Ends this case's workbook before the next one is begun.
        XlsWriteFile();
    }
}

TEST_F(WorkbookTest, BookStreamOrderAndSheetPositions) {
    // The file writer is the fixture's: nothing reaches this path.
    ASSERT_EQ(XlsBeginWorkbook("/out/book.xls", params), 1);
    XlsAddFormat("0.0");
    const int a = XlsAddSheet("Erste", setup);
    const int b = XlsAddSheet("Zweite", setup);
    XlsWriteLabel(a, 0, 0, "x");
    XlsWriteNumber(b, 2, 3, 4.5, 0);
    XlsSetPrintTitles(a, 0, 0, 0, 0);
    XlsCloseSheet(a);
    XlsCloseSheet(b);
    ASSERT_EQ(XlsWriteFile(), 1);
    EXPECT_EQ(writtenPath, "/out/book.xls");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].strName, kSummaryInformationName);
    const std::string book = Book();
    std::vector<std::uint16_t> ids;
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    // Rebuilds where each record starts by adding its header and data sizes. The sum must equal
    // the stream's size, which rules out a cut record or stray bytes at the end.
    for (const SRec& r : Split(book)) {
        ids.push_back(r.id);
        offsets.push_back(at);
        at += 4 + r.data.size();
    }
    EXPECT_EQ(at, book.size());
    // In order: BOF, CODEPAGE, WINDOW1, five fonts, the sheet count with its two sheet names, the
    // print titles' NAME and the one added FORMAT.
    const std::vector<std::uint16_t> globals = {0x809, 0x42, 0x3D, 0x31, 0x31, 0x31, 0x31,
                                                0x31,  0x16, 0x17, 0x17, 0x18, 0x41E};
    // Guards the indexing below: the 13 records are followed by 17 XFs, STYLE, two BOUNDSHEETs and
    // EOF, and sheet records must come after them.
    ASSERT_GT(ids.size(), globals.size() + 17 + 4);
    EXPECT_EQ(std::vector<std::uint16_t>(ids.begin(), ids.begin() + 13), globals);
    std::size_t i = 13;
    while (ids[i] == biff::REC_XF)
        ++i;
    // The label and the number are both plain and of general format, so they share the one cell
    // XF.
    EXPECT_EQ(i, 13u + 17u) << "16 standard XFs and one cell XF";
    EXPECT_EQ(ids[i], biff::REC_STYLE);
    EXPECT_EQ(ids[i + 1], biff::REC_BOUNDSHEET);
    EXPECT_EQ(ids[i + 2], biff::REC_BOUNDSHEET);
    EXPECT_EQ(ids[i + 3], biff::REC_EOF);
    const auto bound = Only(Split(book), biff::REC_BOUNDSHEET);
    // Each BOUNDSHEET starts with its sheet's position, counted from the beginning of the whole
    // stream and not from the end of the globals.
    const std::uint32_t first = U32(bound[0].data, 0), second = U32(bound[1].data, 0);
    EXPECT_EQ(first, offsets[i + 4]) << "the first sheet follows the globals' EOF";
    // The lengths are given explicitly because these bytes contain zeros, at which a plain literal
    // would end.
    EXPECT_EQ(book.substr(first, 6), std::string("\x09\x08\x08\x00\x00\x05", 6));
    EXPECT_EQ(book.substr(first + 6, 2), std::string("\x10\x00", 2));
    EXPECT_EQ(book.substr(second, 8), book.substr(first, 8));
    EXPECT_EQ(bound[0].data.substr(7), "Erste");
    // An EOF record directly before the second position shows that the first sheet is complete and
    // that nothing lies between the two.
    EXPECT_EQ(book.substr(second - 4, 4), std::string("\x0A\x00\x00\x00", 4)) << "the first sheet ends before";
}

TEST_F(WorkbookTest, AWorkbookWithoutCellsStillHasTheStandardXfs) {
    // Every COLINFO names XF 15, which only the standard records give.
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    const int sheet = XlsAddSheet("leer", setup);
    WriteColInfoRec(sheet, 1, 3000, 0);
    XlsCloseSheet(sheet);
    ASSERT_EQ(XlsWriteFile(), 1);
    const auto recs = Split(Book());
    // Exactly the standard set: a column width does not register an XF of its own.
    EXPECT_EQ(Only(recs, biff::REC_XF).size(), 16u);
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    ASSERT_EQ(XlsWriteFile(), 1);
    std::vector<std::uint16_t> ids;
    // XF and FONT records are left out to keep the list short. Without sheets, the sheet count and
    // the BOUNDSHEET records are missing too.
    for (const SRec& r : Split(Book()))
        if (r.id != biff::REC_XF && r.id != biff::REC_FONT)
            ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{0x809, 0x42, 0x3D, 0x293, 0x0A})) << "no sheet: globals, STYLE, EOF";
}

TEST_F(WorkbookTest, ABufferThatCannotGrowShowsTheBoxAndKeepsItsContent) {
    // Set before the workbook is begun, so the limit is in force from its first buffer on.
    XlsSetCapacityLimitForTest(102400);
    ASSERT_EQ(XlsBeginWorkbook("/x.xls", params), 1);
    const int sheet = XlsAddSheet("s", setup);
    int row = 0;
    // Each label takes 212 bytes: 4 of header, 8 of fields and 200 of text. About 480 of them fit
    // below 102400, so the loop must pass row 400 before a write is refused.
    while (XlsWriteLabel(sheet, row, 0, std::string(200, 'x')) == 1)
        ++row;
    EXPECT_GT(row, 400);
    const std::string before = XlsBufferForTest(sheet);
    EXPECT_LT(before.size(), 102400u);
    // A second attempt fails as well and must not leave half a record behind, which the comparison
    // of the whole buffer would show.
    EXPECT_EQ(XlsWriteLabel(sheet, row + 1, 0, std::string(200, 'x')), 0);
    EXPECT_EQ(XlsBufferForTest(sheet), before);
    ASSERT_GE(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], "Error in Module <WBiff>!|Error in function <create_BIFF> writing the BOF-Records!");
}

TEST_F(WorkbookTest, DefaultWindowComesFromTheScreen) {
    SetXlsScreenSizeHook(nullptr);
    SXlsWorkbookParams p;
    XlsInitWorkbookParams(p);
    // The window leaves 16 pixels of the width and 200 of the height free, which gives 1008 x 568
    // without a screen. A 1920 x 1080 screen gives 1904 x 880.
    EXPECT_EQ(p.nWindowWidth, 1024 - 16) << "no screen: 1024 x 768";
    EXPECT_EQ(p.nWindowHeight, 768 - 200);
    SetXlsScreenSizeHook([](int& w, int& h) {
        w = 1920;
        h = 1080;
        return true;
    });
    XlsInitWorkbookParams(p);
    // The hook is shared by the process, so it is removed as soon as the values are taken, before
    // later tests ask for defaults.
    SetXlsScreenSizeHook(nullptr);
    EXPECT_EQ(p.nWindowWidth, 1904);
    EXPECT_EQ(p.nWindowHeight, 880);
    EXPECT_EQ(p.nTabRatio, 500);
    EXPECT_EQ(p.strFontName, "Arial");
}

// The real file: written whole under a temporary name, so a failure keeps the old file.
TEST(WorkbookFile, AFailedWriteKeepsTheOldFileAndSaysSo) {
    tlntest::CTempDir dir;
    const std::string path = dir.File("mappe.xls");
    SXlsWorkbookParams p;
    XlsInitWorkbookParams(p);
    ASSERT_EQ(XlsBeginWorkbook(path, p), 1);
    ASSERT_EQ(XlsWriteFile(), 1);
    const std::string first = tlntest::ReadFile(path);
    // The signature at the start of a compound file.
    EXPECT_EQ(first.substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    ASSERT_EQ(XlsBeginWorkbook(dir.File("fehlt/mappe.xls"), p), 1);
    // Cleared first, so that the ENOENT below must come from this write and not from an earlier
    // call.
    errno = 0;
    EXPECT_EQ(XlsWriteFile(), 0);
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::create_directory(dir.File("ordner.xls"));
    // Beginning again succeeds here, so a failed write ends its workbook just as a successful one
    // does.
    ASSERT_EQ(XlsBeginWorkbook(dir.File("ordner.xls"), p), 1);
    EXPECT_EQ(XlsWriteFile(), 0) << "a folder of that name is not replaced";
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("ordner.xls")));
    // Writing over an existing workbook replaces it; no temporary file stays behind.
    ASSERT_EQ(XlsBeginWorkbook(path, p), 1);
    // The first file had no sheet, so adding one makes the new content differ from the old.
    XlsAddSheet("neu", SXlsPageSetup{});
    ASSERT_EQ(XlsWriteFile(), 1);
    EXPECT_NE(tlntest::ReadFile(path), first);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    // Counting the folder's entries also shows that the two failed writes left no temporary file.
    EXPECT_EQ(files, 2) << "the workbook and the folder";
}

} // namespace
