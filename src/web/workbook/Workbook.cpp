/*
 * Gathers BIFF records in separate buffers and joins them into one stream at the end.
 * XlsBeginWorkbook creates g_book, the state the later calls share; XlsAddSheet hands out an
 * index, the cell, column, pane and filter calls work on that sheet, XlsCloseSheet completes it,
 * and XlsWriteFile joins the buffers and frees the book. A cell may also add an XF record to the
 * shared format buffer, while print titles and filters add to the shared names. The sheet offsets
 * in the globals depend on the final buffer lengths, so that part is finished last.
 */
#include "web/workbook/Workbook.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "core/foundation/Cp1252.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "web/workbook/BiffRecords.h"
#include "web/workbook/CompoundFile.h"

namespace {

// Sheets take indexes 0 to 255, so the shared buffers start at kXlsMaxSheets. A higher sheet limit
// would run into them unless these values move too.
enum : int {
    IDX_FORMATS = 256,
    IDX_GLOBALS = 257,
    IDX_NAMES = 258,
    IDX_EXTERN = 259,
    IDX_COUNT = 260,
};

constexpr std::uint32_t kGlobalFirstSize = 4096;
constexpr std::uint32_t kSheetFirstSize = 102400;
constexpr std::int16_t kKindSheet = 16;

// One record buffer with the state of its sheet; the four shared buffers use only buf, capacity,
// kind and name.
struct SXlsStream {
    std::string buf; // the used part; capacity is the model of the original's block
    // The size that buf must stay below before create_BIFF grows it. Open sets the number and
    // allocates nothing.
    std::uint32_t capacity = 0;
    // kKindSheet while a sheet accepts records; XlsCloseSheet sets 0, and OpenSheet then refuses
    // it.
    std::int16_t kind = -1;
    // The converted sheet name, or the output path in the globals buffer.
    std::string name;
    std::uint32_t dimensionsPos = 0;
    // Format word for the next cells. Only the bold bit is kept here; XlsWriteNumber adds the
    // number format for a single cell.
    std::uint16_t word = 0;
    // 1-based number of the sheet's EXTERNSHEET record, passed to the print title and filter
    // names.
    std::uint16_t externSheet = 0;
    // -1 before the print settings are written, 0 after them, -3 once WriteColInfoRec has shown
    // its error box, so that the box comes once per sheet.
    std::int16_t gate = -1;
    std::uint32_t objects = 0;
    // Used range, inclusive. The start values lie outside the allowed cells, so the first cell
    // sets all four: a lone cell in row 5, column 2 gives 5 and 5, 2 and 2.
    std::int16_t firstColumn = 256, firstRow = 16385, lastColumn = -1, lastRow = -1;
    std::uint16_t columnSplit = 0, rowSplit = 0, leftColumn = 0, topRow = 0;
    std::int16_t filterColumns = 0;
};

struct SWorkbook {
    std::array<SXlsStream, IDX_COUNT> streams;
    int sheets = 0;
    int nextSelector = 8;
    int formats = 0;
    // 0 means that the 16 standard XFs are still to be written.
    int xfCount = 0;
    // Format word of each cell XF in order of first use, -1 for a free slot. The entries are 32
    // bits wide so that -1 differs from every 16-bit word.
    std::array<std::int32_t, kXlsXfSlots> slots;
    int externSheets = 0;
    std::uint32_t externCountPos = 0;
};

std::unique_ptr<SWorkbook> g_book;
std::uint32_t g_capacityLimit = 0;
std::function<bool(int&, int&)> g_screenSize;
std::function<bool(const std::string&, const std::vector<SCompoundStream>&)> g_fileWriter;

// True when all bytes went in: create_BIFF gives 0 on failure, which no record of non-zero size
// can equal.
bool Append(int index, const std::string& bytes) {
    return create_BIFF(index, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == static_cast<int>(bytes.size());
}

void Open(int index, std::int16_t kind, std::string name, std::uint32_t size) {
    SXlsStream& s = g_book->streams[static_cast<std::size_t>(index)];
    s = SXlsStream{};
    s.kind = kind;
    s.name = std::move(name);
    s.capacity = size;
}

// The entry check of the sheet calls: yields the buffer only while the sheet is added and not yet
// closed.
SXlsStream* OpenSheet(int sheet) {
    if (!g_book || sheet < 0 || sheet >= g_book->sheets)
        return nullptr;
    SXlsStream& s = g_book->streams[static_cast<std::size_t>(sheet)];
    return s.kind == kKindSheet ? &s : nullptr;
}

bool CellInRange(int row, int column) {
    return row >= 0 && row <= kXlsMaxRow && column >= 0 && column <= kXlsMaxColumn;
}

// The slot of a cell-format word; the XF record is appended the first time a word occurs.
int XlsGetCellXf(std::uint16_t word) {
    SWorkbook& b = *g_book;
    // The standard XFs must come first, as BeginCell numbers cell XFs from 16. After a failed
    // append xfCount stays 0 and the next cell tries again.
    if (b.xfCount == 0) {
        if (!Append(IDX_FORMATS, biff::StandardXfs()))
            return 0;
        b.xfCount = 16;
    }
    for (int i = 0; i < kXlsXfSlots; ++i) {
        std::int32_t& slot = b.slots[static_cast<std::size_t>(i)];
        if (slot == word)
            return i;
        // Slots fill without gaps, so reaching a free one means the word is new. The slot is
        // claimed only after the append, which leaves it free for another try if that fails.
        if (slot == -1) {
            if (!Append(IDX_FORMATS, biff::CellXf(word)))
                return 0;
            slot = word;
            ++b.xfCount;
            return i;
        }
    }
    // With all slots taken, a new word falls back to the first cell XF.
    return 0;
}

// Widens the used range and finds the XF of a cell; null when the cell is refused.
SXlsStream* BeginCell(int sheet, int row, int column, std::uint16_t word, unsigned& xf) {
    SXlsStream* s = OpenSheet(sheet);
    if (!s || !CellInRange(row, column))
        return nullptr;
    // The casts to int16 lose nothing, because CellInRange has capped rows at 16383 and columns at
    // 255.
    s->firstRow = static_cast<std::int16_t>(std::min<int>(s->firstRow, row));
    s->lastRow = static_cast<std::int16_t>(std::max<int>(s->lastRow, row));
    s->firstColumn = static_cast<std::int16_t>(std::min<int>(s->firstColumn, column));
    s->lastColumn = static_cast<std::int16_t>(std::max<int>(s->lastColumn, column));
    // Slot 0 is XF 16 and slot 3 is XF 19, behind the 16 standard ones.
    xf = 16 + static_cast<unsigned>(XlsGetCellXf(word));
    return s;
}

} // namespace

void SetXlsScreenSizeHook(std::function<bool(int& width, int& height)> hook) {
    g_screenSize = std::move(hook);
}

void XlsInitWorkbookParams(SXlsWorkbookParams& p) {
    int width = 1024, height = 768;
    if (g_screenSize) {
        int w = 0, h = 0;
        // A hook result counts only when it reports success with both sides positive; otherwise
        // 1024 x 768 stays and gives a window of 1008 x 568.
        if (g_screenSize(w, h) && w > 0 && h > 0)
            width = w, height = h;
    }
    p = SXlsWorkbookParams{};
    // The clamp keeps the values inside int16 and not negative: a screen height of 150 gives 0
    // instead of -50.
    p.nWindowWidth = static_cast<std::int16_t>(std::clamp(width - 16, 0, 32767));
    p.nWindowHeight = static_cast<std::int16_t>(std::clamp(height - 200, 0, 32767));
}

void XlsInitPageSetup(SXlsPageSetup& setup) {
    setup = SXlsPageSetup{};
}

// A number of 0 means there is none, so messageTextId must then name a text that takes the
// function name alone.
void ShowModuleError(int moduleTextId, const std::string& function, int messageTextId, long number) {
    const std::string module = Str(moduleTextId).substr(0, 255);
    const std::string caption = FormatStrId(IDS_XLS_CAPTION, "s", module.c_str());
    const std::string message = number != 0 ? FormatStrId(messageTextId, "sl", function.c_str(), number)
                                            : FormatStrId(messageTextId, "s", function.c_str());
    MessageBox(message, caption, MB_OK | MB_ICONWARNING);
}

int create_BIFF(int index, const char* bytes, std::uint32_t count) {
    if (!g_book || index < 0 || index >= IDX_COUNT)
        return 0;
    SXlsStream& s = g_book->streams[static_cast<std::size_t>(index)];
    // Summed in 64 bits, so a size near 4 GB cannot wrap around and pass the checks below.
    const std::uint64_t need = static_cast<std::uint64_t>(s.buf.size()) + count;
    // A buffer that would become exactly full grows too: 4000 bytes plus 96 at a capacity of 4096
    // raise it by one step to 528384.
    if (need >= s.capacity) {
        std::uint64_t capacity = s.capacity;
        while (need >= capacity)
            capacity += kXlsGrowStep;
        bool grown = capacity <= 0xFFFFFFFFull && (g_capacityLimit == 0 || capacity <= g_capacityLimit);
        if (grown) {
            try {
                s.buf.reserve(static_cast<std::size_t>(capacity));
            } catch (const std::bad_alloc&) {
                grown = false;
            }
        }
        // Neither buf nor capacity has changed at this point, so the earlier records stay whole.
        if (!grown) {
            ShowModuleError(IDS_XLS_MODULE, "create_BIFF", IDS_XLS_GROW_FAILED, 0);
            return 0;
        }
        s.capacity = static_cast<std::uint32_t>(capacity);
    }
    s.buf.append(bytes, count);
    return static_cast<int>(count);
}

int XlsBeginWorkbook(const std::string& path, const SXlsWorkbookParams& params) {
    // A workbook that is still open is dropped without being written.
    g_book.reset();
    try {
        g_book = std::make_unique<SWorkbook>();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    SWorkbook& b = *g_book;
    // A zero here would match format word 0 in XlsGetCellXf and hand out an XF that has no record.
    b.slots.fill(-1);
    Open(IDX_FORMATS, -1, "Formate", kGlobalFirstSize);
    Open(IDX_EXTERN, -3, "ExternRecs", kGlobalFirstSize);
    Open(IDX_NAMES, -2, "Names", kGlobalFirstSize);
    Open(IDX_GLOBALS, 5, path, kGlobalFirstSize);
    const std::string font = Utf8ToCp1252(params.strFontName);
    const bool ok = Append(IDX_GLOBALS, biff::BofGlobals()) && Append(IDX_GLOBALS, biff::Codepage()) &&
                    Append(IDX_GLOBALS, biff::Window1(params.nWindowLeft, params.nWindowTop, params.nWindowWidth,
                                                      params.nWindowHeight, params.wWindowOptions, params.nTabRatio)) &&
                    Append(IDX_GLOBALS, biff::Fonts(params.nFontSize, font));
    if (!ok) {
        g_book.reset();
        return 0;
    }
    return 1;
}

// FORMAT and XF records share one buffer in call order, so formats added before the first cell
// stand ahead of the XFs. The first call writes format number 164 and returns selector 8, the
// second 165 and 9.
int XlsAddFormat(const std::string& format) {
    if (!g_book)
        return 0;
    SWorkbook& b = *g_book;
    const std::string text = Utf8ToCp1252(format).substr(0, 255);
    const int number = 164 + b.formats++;
    if (!Append(IDX_FORMATS, biff::Format(static_cast<unsigned>(number), text)))
        return 0;
    return b.nextSelector++;
}

int XlsAddSheet(const std::string& name, const SXlsPageSetup& setup) {
    if (!g_book)
        return -1;
    SWorkbook& b = *g_book;
    const std::string sheetName = Utf8ToCp1252(name);
    // The length is counted after conversion, where an umlaut is one byte and not two as in UTF-8.
    if (b.sheets >= kXlsMaxSheets || sheetName.size() >= 256)
        return -1;
    const int index = b.sheets;
    // b.sheets rises only at the end, so OpenSheet refuses this index until the sheet is complete;
    // the appends below go by index instead.
    Open(index, kKindSheet, sheetName, kSheetFirstSize);
    SXlsStream& s = b.streams[static_cast<std::size_t>(index)];
    SXlsStream& ext = b.streams[IDX_EXTERN];
    const std::string externBefore = ext.buf;
    const int externSheetsBefore = b.externSheets;

    bool ok = true;
    if (b.externSheets == 0) {
        b.externCountPos = static_cast<std::uint32_t>(ext.buf.size());
        ok = Append(IDX_EXTERN, biff::ExternCount(1));
    } else {
        // Rewrite the one EXTERNCOUNT record in place.
        std::string rest = ext.buf.substr(b.externCountPos);
        // The new record must be as long as the old one, because the EXTERNSHEET records follow
        // directly. For the third sheet the count goes from 2 to 3 and the two sheet records
        // return unchanged behind it.
        const std::string record = biff::ExternCount(static_cast<unsigned>(b.externSheets + 1));
        rest.replace(0, record.size(), record);
        ext.buf.resize(b.externCountPos);
        ok = create_BIFF(IDX_EXTERN, rest.data(), static_cast<std::uint32_t>(rest.size())) ==
             static_cast<int>(rest.size());
    }
    ok = ok && Append(IDX_EXTERN, biff::ExternSheet(sheetName));
    if (ok)
        s.externSheet = static_cast<std::uint16_t>(++b.externSheets);

    SXlsPageSetup converted = setup;
    // Cutting after the conversion cannot split a UTF-8 sequence.
    converted.strHeader = Utf8ToCp1252(setup.strHeader).substr(0, 255);
    converted.strFooter = Utf8ToCp1252(setup.strFooter).substr(0, 255);
    ok = ok && Append(index, biff::BofSheet()) && Append(index, biff::PrintSettings(converted));
    if (ok) {
        s.gate = 0;
        // Taken before the append, so that it points at the record itself. The placeholder holds
        // what XlsCloseSheet computes for a sheet without cells: 16385, -1 + 1, 256, -1 + 1.
        s.dimensionsPos = static_cast<std::uint32_t>(s.buf.size());
        ok = Append(index, biff::Dimensions(16385, 0, 256, 0));
    }
    if (!ok) {
        // The next XlsAddSheet takes this index again; its EXTERNSHEET number too.
        ext.buf = externBefore;
        b.externSheets = externSheetsBefore;
        s = SXlsStream{};
        return -1;
    }
    ++b.sheets;
    return index;
}

void XlsSetBold(int sheet) {
    if (SXlsStream* s = OpenSheet(sheet))
        s->word = static_cast<std::uint16_t>(s->word | biff::kBoldBit);
}

void XlsClearBold(int sheet) {
    if (SXlsStream* s = OpenSheet(sheet))
        s->word = static_cast<std::uint16_t>(s->word & ~biff::kBoldBit);
}

int XlsWriteLabel(int sheet, int row, int column, const std::string& text) {
    unsigned xf = 0;
    SXlsStream* s = OpenSheet(sheet);
    if (!s || !BeginCell(sheet, row, column, s->word, xf))
        return 0;
    std::string t = Utf8ToCp1252(text);
    // The result has at most 255 bytes: 254 stay as they are, while 255 or 300 become 252 plus
    // three dots.
    if (t.size() > 254)
        t = t.substr(0, 252) + "...";
    return Append(sheet, biff::Label(static_cast<unsigned>(row), static_cast<unsigned>(column), xf, t)) ? 1 : 0;
}

int XlsWriteNumber(int sheet, int row, int column, double value, int selector) {
    unsigned xf = 0;
    SXlsStream* s = OpenSheet(sheet);
    if (!s)
        return 0;
    // The format bits are joined for this cell only, so the next label does not inherit them. Only
    // the low four bits of the selector count.
    const auto word = static_cast<std::uint16_t>(s->word | ((selector & 0x0F) << biff::kFormatShift));
    if (!BeginCell(sheet, row, column, word, xf))
        return 0;
    return Append(sheet, biff::Number(static_cast<unsigned>(row), static_cast<unsigned>(column), xf, value)) ? 1 : 0;
}

// Gives a cell its format without a value; the used range still grows to include it.
int XlsWriteBlank(int sheet, int row, int column) {
    unsigned xf = 0;
    SXlsStream* s = OpenSheet(sheet);
    if (!s || !BeginCell(sheet, row, column, s->word, xf))
        return 0;
    return Append(sheet, biff::Blank(static_cast<unsigned>(row), static_cast<unsigned>(column), xf)) ? 1 : 0;
}

int WriteColInfoRec(int sheet, int column, int width, int options) {
    SXlsStream* s = OpenSheet(sheet);
    if (!s)
        return 0;
    if (s->gate == -1) {
        ShowModuleError(IDS_XLS_MODULE, "WriteColInfoRec", IDS_XLS_COLINFO_ORDER, 0);
        s->gate = -3;
        return 0;
    }
    if (s->gate == -3 || column < 0 || column > kXlsMaxColumn)
        return 0;
    width = std::clamp(width, 0, 0xFFFF);
    // The gate is 0 here, so this concerns column 0 alone: a width of 300, or any width with
    // option bit 2 set, becomes 2816 with that bit cleared. Column 1 keeps a width of 300.
    if (column == s->gate && (width < 500 || (options & 2))) {
        width = 2816;
        options &= ~2;
    }
    return Append(sheet, biff::ColInfo(static_cast<unsigned>(column), static_cast<unsigned>(width),
                                       static_cast<unsigned>(options) & 0xFFFF))
               ? 1
               : 0;
}

int XlsSetPrintTitles(int sheet, int firstRow, int lastRow, int firstColumn, int lastColumn) {
    SXlsStream* s = OpenSheet(sheet);
    if (!s || !CellInRange(firstRow, firstColumn) || !CellInRange(lastRow, lastColumn))
        return 0;
    return Append(IDX_NAMES,
                  biff::NamePrintTitles(s->externSheet, static_cast<unsigned>(sheet), static_cast<unsigned>(firstRow),
                                        static_cast<unsigned>(lastRow), static_cast<unsigned>(firstColumn),
                                        static_cast<unsigned>(lastColumn)))
               ? 1
               : 0;
}

int XlsSetPanes(int sheet, int rowSplit, int columnSplit, int topRow, int leftColumn) {
    SXlsStream* s = OpenSheet(sheet);
    if (!s || !CellInRange(rowSplit, columnSplit) || !CellInRange(topRow, leftColumn))
        return 0;
    // Only stored here, so the last call before XlsCloseSheet decides.
    s->rowSplit = static_cast<std::uint16_t>(rowSplit);
    s->columnSplit = static_cast<std::uint16_t>(columnSplit);
    s->topRow = static_cast<std::uint16_t>(topRow);
    s->leftColumn = static_cast<std::uint16_t>(leftColumn);
    return 1;
}

int XlsSetAutoFilter(int sheet, int firstRow, int lastRow, int firstColumn, int lastColumn) {
    SXlsStream* s = OpenSheet(sheet);
    // The range is checked too: a reversed or outside range would write a filter that no
    // reader can place.
    if (!s || s->filterColumns != 0 || !CellInRange(firstRow, firstColumn) || !CellInRange(lastRow, lastColumn) ||
        firstRow > lastRow || firstColumn > lastColumn)
        return 0;
    if (!Append(IDX_NAMES, biff::NameAutoFilter(s->externSheet, static_cast<unsigned>(sheet),
                                                static_cast<unsigned>(firstRow), static_cast<unsigned>(lastRow),
                                                static_cast<unsigned>(firstColumn), static_cast<unsigned>(lastColumn))))
        return 0;
    // Set once the name is appended, so a second call is refused even if a later append fails.
    // Columns 2 to 4 give 3, and on a sheet without objects the loop below numbers them 1 to 3.
    s->filterColumns = static_cast<std::int16_t>(lastColumn - firstColumn + 1);
    if (!Append(sheet, biff::AutoFilterInfo(static_cast<unsigned>(s->filterColumns))))
        return 0;
    for (int c = firstColumn; c <= lastColumn; ++c)
        if (!Append(sheet, biff::DropDownObj(++s->objects, static_cast<unsigned>(c), static_cast<unsigned>(firstRow))))
            return 0;
    return 1;
}

int XlsCloseSheet(int sheet) {
    SXlsStream* s = OpenSheet(sheet);
    if (!s)
        return 0;
    bool ok = Append(sheet, biff::Window2(sheet == 0));
    // All four values must be non-zero; a row split alone writes no PANE record.
    if (ok && s->rowSplit && s->columnSplit && s->topRow && s->leftColumn)
        ok = Append(sheet, biff::Pane(s->columnSplit, s->rowSplit, s->topRow, s->leftColumn)) &&
             Append(sheet, biff::Selections(s->topRow, s->leftColumn));
    ok = ok && Append(sheet, biff::Eof());
    // The DIMENSIONS placeholder takes the final used range, in place.
    const std::string dims = biff::Dimensions(s->firstRow, s->lastRow + 1, s->firstColumn, s->lastColumn + 1);
    // The end values are one past the last cell: rows 2 to 5 are written as 2 and 6. The size test
    // keeps the replacement inside buf.
    if (s->dimensionsPos + dims.size() <= s->buf.size())
        s->buf.replace(s->dimensionsPos, dims.size(), dims);
    // Closes the sheet even when an append failed; its buffer stays for XlsWriteFile.
    s->kind = 0;
    return ok ? 1 : 0;
}

// Close each sheet first: the buffers are joined as they stand, and a sheet gets its EOF record
// only in XlsCloseSheet.
int XlsWriteFile() {
    if (!g_book)
        return 0;
    SWorkbook& b = *g_book;
    // A workbook without cells still needs its standard XFs: every COLINFO names XF 15.
    bool ok = b.xfCount != 0 || Append(IDX_FORMATS, biff::StandardXfs());
    std::string book;
    if (ok) {
        // The globals so far move to book, and the emptied buffer then collects the tail: STYLE,
        // the BOUNDSHEET records and EOF.
        SXlsStream& globals = b.streams[IDX_GLOBALS];
        book = globals.buf;
        globals.buf.clear();
        // The extern records precede the names, which refer to them by number.
        for (int index : {IDX_EXTERN, IDX_NAMES, IDX_FORMATS}) {
            book += b.streams[static_cast<std::size_t>(index)].buf;
            b.streams[static_cast<std::size_t>(index)].buf.clear();
        }
        ok = Append(IDX_GLOBALS, biff::Style());
        // Computes where the first sheet will begin: 4 bytes for EOF, and per sheet a BOUNDSHEET
        // of 11 bytes plus its name. Sheets called A and Data take 12 + 15 = 27 bytes.
        std::uint64_t start = book.size() + globals.buf.size() + 4;
        for (int i = 0; i < b.sheets; ++i)
            start += 11 + std::min<std::size_t>(b.streams[static_cast<std::size_t>(i)].name.size(), 255);
        for (int i = 0; ok && i < b.sheets; ++i) {
            const SXlsStream& s = b.streams[static_cast<std::size_t>(i)];
            // BOUNDSHEET takes a 32-bit offset, so a sheet that would start beyond that range
            // fails the whole write.
            ok = start <= 0xFFFFFFFFull &&
                 Append(IDX_GLOBALS, biff::BoundSheet(static_cast<std::uint32_t>(start), s.name));
            start += s.buf.size();
        }
        ok = ok && Append(IDX_GLOBALS, biff::Eof());
        book += globals.buf;
        for (int i = 0; i < b.sheets; ++i)
            book += b.streams[static_cast<std::size_t>(i)].buf;
    }
    // Copied first, as the reset frees the buffer that holds it.
    const std::string path = b.streams[IDX_GLOBALS].name;
    g_book.reset();
    if (!ok) {
        // Set after the reset, so that freeing memory cannot overwrite it.
        errno = ENOMEM;
        return 0;
    }
    std::vector<SCompoundStream> streams;
    streams.push_back({"Book", std::move(book)});
    streams.push_back({kSummaryInformationName, SummaryInformationStream(1252, "TarvelinNet", "Brivantel")});
    if (g_fileWriter)
        return g_fileWriter(path, streams) ? 1 : 0;
    return WriteCompoundFile(path, streams) ? 1 : 0;
}

void SetXlsFileWriterForTest(
    std::function<bool(const std::string& path, const std::vector<SCompoundStream>&)> writer) {
    g_fileWriter = std::move(writer);
}

std::string XlsBufferForTest(int index) {
    if (!g_book || index < 0 || index >= IDX_COUNT)
        return {};
    return g_book->streams[static_cast<std::size_t>(index)].buf;
}

void XlsSetCapacityLimitForTest(std::uint32_t bytes) {
    // The limit is tested only when a buffer grows: with 4096 a shared buffer fails at its first
    // growth, while a sheet still starts with 102400.
    g_capacityLimit = bytes;
}
