/*
 * Builds the records of a BIFF5 workbook stream as byte strings that the caller concatenates. Each
 * builder assembles its fields with CBytes, and Record puts the number and length in front.
 * Nothing here tracks the stream: sheet positions, object counts and the indexes by which records
 * refer to fonts, formats and XFs come from the caller or are fixed, so the order in which fonts
 * and XFs are written matters.
 */
#include "web/workbook/BiffRecords.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace biff {
namespace {

// Little-endian field writer.
class CBytes {
public:
    CBytes& U8(unsigned v) {
        m_s.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    // U8 masks its argument, so higher bits drop out silently: 0x1234 is stored as 34 12, and
    // 0x11234 gives the same two bytes.
    CBytes& U16(unsigned v) { return U8(v).U8(v >> 8); }
    CBytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    // Writes the IEEE 754 bits low half first, whatever the byte order of the host.
    CBytes& F64(double d) {
        const auto bits = std::bit_cast<std::uint64_t>(d);
        return U32(static_cast<std::uint32_t>(bits)).U32(static_cast<std::uint32_t>(bits >> 32));
    }
    CBytes& Zeros(std::size_t n) {
        m_s.append(n, '\0');
        return *this;
    }
    CBytes& Bytes(std::string_view b) {
        m_s.append(b);
        return *this;
    }
    CBytes& Hex(std::initializer_list<unsigned> bytes) {
        for (unsigned b : bytes)
            U8(b);
        return *this;
    }
    // The reference lives only as long as the writer. A temporary CBytes is fine as an argument of
    // Record, which copies the bytes before the expression ends.
    const std::string& Str() const { return m_s; }

private:
    std::string m_s;
};

// Most text lengths are stored in a single byte, so a longer text would get a wrong length and
// shift the fields behind it.
std::string_view Cut255(std::string_view s) {
    return s.substr(0, std::min<std::size_t>(s.size(), 255));
}

int Clamp(int v, int lo, int hi) {
    return std::clamp(v, lo, hi);
}

// An area token over one sheet of this workbook.
void AreaToken(CBytes& b, unsigned externSheet, unsigned sheetIndex, unsigned firstRow, unsigned lastRow,
               unsigned firstColumn, unsigned lastColumn) {
    // The negated index marks a sheet of this same workbook: 1 is stored as 0xFFFF. The token
    // takes 1 + 2 + 8 + 8 + 2 = 21 bytes, a size NamePrintTitles relies on.
    b.U8(0x3B).U16(static_cast<std::uint16_t>(-static_cast<int>(externSheet))).Zeros(8);
    b.U16(sheetIndex).U16(sheetIndex).U16(firstRow).U16(lastRow).U8(firstColumn).U8(lastColumn);
}

// The name is not cut here, so it must fit the one-byte length. The four zero bytes before it are
// the lengths of the optional menu, description, help and status texts.
std::string Name(unsigned options, std::string_view name, std::string_view formula, unsigned externSheet) {
    CBytes b;
    b.U16(options).U8(0).U8(static_cast<unsigned>(name.size())).U16(static_cast<unsigned>(formula.size()));
    b.U16(externSheet).U16(externSheet).U8(0).U8(0).U8(0).U8(0);
    b.Bytes(name).Bytes(formula);
    return Record(REC_NAME, b.Str());
}

std::string Xf(unsigned font, unsigned format, unsigned protection, unsigned alignment, unsigned colours) {
    CBytes b;
    b.U16(font).U16(format).U16(protection).U16(alignment).U16(colours).U16(0).U16(0).U16(0);
    return Record(REC_XF, b.Str());
}

std::string Flag(std::uint16_t number, unsigned value) {
    return Record(number, CBytes().U16(value).Str());
}

std::string Margin(std::uint16_t number, double centimetres) {
    // The file stores inches: 2.54 cm becomes 1.0.
    return Record(number, CBytes().F64(centimetres / 2.54).Str());
}

// HEADER and FOOTER: nothing for an empty text or one that begins with 0x14.
std::string HeaderFooter(std::uint16_t number, std::string_view text) {
    if (text.empty() || text[0] == '\x14')
        return {};
    const std::string_view t = Cut255(text);
    return Record(number, CBytes().U8(static_cast<unsigned>(t.size())).Bytes(t).Str());
}

std::string Selection(unsigned pane, unsigned activeRow, unsigned activeColumn, unsigned row, unsigned column) {
    CBytes b;
    b.U8(pane).U16(activeRow).U16(activeColumn).U16(0).U16(1);
    b.U16(row).U16(row).U8(column).U8(column);
    return Record(REC_SELECTION, b.Str());
}

} // namespace

// The length field has 16 bits and excludes the four header bytes. Data is neither split nor
// checked, so callers must keep it small; empty data gives a bare header, as in Eof.
std::string Record(std::uint16_t number, std::string_view data) {
    CBytes b;
    b.U16(number).U16(static_cast<unsigned>(data.size())).Bytes(data);
    return b.Str();
}

std::string BofGlobals() {
    return Record(REC_BOF, CBytes().U16(0x0500).U16(0x0005).U16(0x096C).U16(0x07C9).Str());
}

std::string Codepage() {
    // Texts are written byte for byte, so callers must pass them already encoded in Windows-1252.
    return Flag(REC_CODEPAGE, 1252);
}

std::string Window1(int left, int top, int width, int height, unsigned options, int tabRatio) {
    CBytes b;
    // Pixels become twips at 15 each (1440 / 96 dpi) and are then limited: a width of 100 gives
    // 1500, 50 gives 750 and is raised to 1000, and a negative left edge becomes 0.
    b.U16(Clamp(left * 15, 0, 20000)).U16(Clamp(top * 15, 0, 20000));
    b.U16(Clamp(width * 15, 1000, 20000)).U16(Clamp(height * 15, 1000, 20000));
    // Active tab 0, first visible tab 0, one selected tab: the sheet with index 0.
    b.U16(options & 0x3B).U16(0).U16(0).U16(1).U16(Clamp(tabRatio, 0, 1000));
    return Record(REC_WINDOW1, b.Str());
}

// The order of the rows is the font index other records use: CellXf picks 0 for normal and 1 for
// bold text.
std::string Fonts(int sizePoints, std::string_view name) {
    struct SFontRow {
        int nExtra;
        unsigned wWeight;
    };
    // BIFF numbers 0, 1, 2, 3 and 5 (it skips 4).
    constexpr SFontRow kFonts[5] = {{0, 400}, {0, 700}, {2, 700}, {0, 400}, {0, 400}};
    const std::string_view n = Cut255(name);
    std::string out;
    for (const SFontRow& f : kFonts) {
        CBytes b;
        // Heights are in twentieths of a point: with size 10 the third font gets (10 + 2) * 20 =
        // 240, the others 200.
        b.U16(static_cast<unsigned>((sizePoints + f.nExtra) * 20)).U16(0).U16(0x7FFF).U16(f.wWeight).U16(0);
        b.U8(0).U8(0).U8(0).U8(0).U8(static_cast<unsigned>(n.size())).Bytes(n);
        out += Record(REC_FONT, b.Str());
    }
    return out;
}

std::string ExternCount(unsigned sheets) {
    return Flag(REC_EXTERNCOUNT, sheets);
}

std::string ExternSheet(std::string_view sheetName) {
    const std::string_view n = Cut255(sheetName);
    // The 0x03 says that the sheet is in this workbook and is not counted in the length: "List" is
    // stored as 04 03 and its four letters.
    return Record(REC_EXTERNSHEET, CBytes().U8(static_cast<unsigned>(n.size())).U8(0x03).Bytes(n).Str());
}

std::string NamePrintTitles(unsigned externSheet, unsigned sheetIndex, unsigned firstRow, unsigned lastRow,
                            unsigned firstColumn, unsigned lastColumn) {
    CBytes f;
    // 43 is the size of what follows: two area tokens of 21 bytes and the union operator 0x10. It
    // must change with them. The first area spans all 16384 rows of the title columns, the second
    // all 256 columns of the title rows.
    f.U8(0x29).U16(43);
    AreaToken(f, externSheet, sheetIndex, 0, 16383, firstColumn, lastColumn);
    AreaToken(f, externSheet, sheetIndex, firstRow, lastRow, 0, 255);
    f.U8(0x10);
    return Name(0x0020, std::string_view("\x07", 1), f.Str(), externSheet);
}

std::string NameAutoFilter(unsigned externSheet, unsigned sheetIndex, unsigned firstRow, unsigned lastRow,
                           unsigned firstColumn, unsigned lastColumn) {
    CBytes f;
    AreaToken(f, externSheet, sheetIndex, firstRow, lastRow, firstColumn, lastColumn);
    // Option 0x0001 hides the name from the user.
    return Name(0x0001, "_FilterDatenbank", f.Str(), externSheet);
}

std::string Format(unsigned number, std::string_view text) {
    const std::string_view t = Cut255(text);
    return Record(REC_FORMAT, CBytes().U16(number).U8(static_cast<unsigned>(t.size())).Bytes(t).Str());
}

// Writes 15 style XFs and one cell XF, which take indexes 0 to 15. The first CellXf written after
// them is therefore number 16.
std::string StandardXfs() {
    std::string out;
    for (int i = 0; i < 15; ++i)
        out += Xf(0, 0, 0xFFF5, 0xF420, 0x20C0);
    out += Xf(0, 0, 0x0001, 0xF420, 0x20C0);
    return out;
}

std::string CellXf(std::uint16_t word) {
    const unsigned selector = (word >> kFormatShift) & 0x0F;
    // Selectors 0 to 7 are built-in format numbers; 8 to 15 become 164 to 171, the range of
    // user-defined formats, which need matching Format records.
    const unsigned format = selector < 8 ? selector : selector + 156;
    return Xf((word & kBoldBit) ? 1 : 0, format, 0, format != 0 ? 0x0400 : 0, 0x04C0);
}

std::string Style() {
    return Record(REC_STYLE, CBytes().U16(0x8000).U8(0).U8(0xFF).Str());
}

// position is the stream offset of the sheet's BOF record. The record's size depends only on the
// name, so offsets can be worked out before the final positions are filled in.
std::string BoundSheet(std::uint32_t position, std::string_view name) {
    const std::string_view n = Cut255(name);
    return Record(REC_BOUNDSHEET,
                  CBytes().U32(position).U8(0).U8(0).U8(static_cast<unsigned>(n.size())).Bytes(n).Str());
}

std::string Eof() {
    return Record(REC_EOF, {});
}

std::string BofSheet() {
    return Record(REC_BOF, CBytes().U16(0x0500).U16(0x0010).U16(0).U16(0).Str());
}

std::string PrintSettings(const SXlsPageSetup& s) {
    std::string out;
    out += Flag(REC_PRINTHEADERS, s.nPrintHeadings == 1 ? 1 : 0);
    out += Flag(REC_GRIDSET, 1);
    CBytes setup;
    setup.U16(s.wPaperSize).U16(s.wScale).U16(s.wFirstPage).U16(s.wFitWidth).U16(s.wFitHeight);
    // Bit 0x0002 means portrait; when it is clear the page is landscape.
    setup.U16(s.nOrientation == 1 ? 0x0002 : 0).U16(600).U16(600);
    setup.F64(s.dHeaderMargin).F64(s.dFooterMargin).U16(s.wCopies);
    out += Record(REC_SETUP, setup.Str());
    if (s.nCenterHorizontally > 0)
        out += Flag(REC_HCENTER, 1);
    if (s.nCenterVertically > 0)
        out += Flag(REC_VCENTER, 1);
    if (s.nPrintGridlines == 1)
        out += Flag(REC_PRINTGRIDLINES, 1);
    out += Margin(REC_LEFTMARGIN, s.dLeftMargin);
    out += Margin(REC_TOPMARGIN, s.dTopMargin);
    out += Margin(REC_RIGHTMARGIN, s.dRightMargin);
    out += Margin(REC_BOTTOMMARGIN, s.dBottomMargin);
    // A scale of 0 selects fitting to pages: this flag makes the fit width and height in SETUP
    // count instead of the scale.
    if (s.wScale == 0)
        out += Flag(REC_WSBOOL, 0x0100);
    out += HeaderFooter(REC_HEADER, s.strHeader);
    out += HeaderFooter(REC_FOOTER, s.strFooter);
    return out;
}

// The ends are exclusive: rows 0 to 9 are passed as 0 and 10.
std::string Dimensions(int firstRow, int lastRowPlus1, int firstColumn, int lastColumnPlus1) {
    CBytes b;
    b.U16(static_cast<unsigned>(firstRow)).U16(static_cast<unsigned>(lastRowPlus1));
    b.U16(static_cast<unsigned>(firstColumn)).U16(static_cast<unsigned>(lastColumnPlus1)).U16(0);
    return Record(REC_DIMENSIONS, b.Str());
}

// xf counts all XF records from the start, including the 16 of StandardXfs. The length field is 16
// bits wide here, yet the text is still limited to 255 bytes.
std::string Label(unsigned row, unsigned column, unsigned xf, std::string_view text) {
    const std::string_view t = Cut255(text);
    return Record(REC_LABEL, CBytes().U16(row).U16(column).U16(xf).U16(static_cast<unsigned>(t.size())).Bytes(t).Str());
}

std::string Number(unsigned row, unsigned column, unsigned xf, double value) {
    return Record(REC_NUMBER, CBytes().U16(row).U16(column).U16(xf).F64(value).Str());
}

std::string Blank(unsigned row, unsigned column, unsigned xf) {
    return Record(REC_BLANK, CBytes().U16(row).U16(column).U16(xf).Str());
}

std::string ColInfo(unsigned column, unsigned width, unsigned options) {
    // The column appears twice because the record describes a range, here of one column. XF 15 is
    // the cell XF that ends StandardXfs.
    return Record(REC_COLINFO, CBytes().U16(column).U16(column).U16(width).U16(15).U16(options).U16(0).Str());
}

std::string AutoFilterInfo(unsigned columns) {
    return Flag(REC_AUTOFILTERINFO, columns);
}

// The data is always 132 bytes. The anchor runs from the given cell to the next column and row, so
// the button covers exactly that cell; the low 16 bits of count serve as the object's id, which
// must differ within a sheet.
std::string DropDownObj(std::uint32_t count, unsigned column, unsigned row) {
    CBytes b;
    b.U32(count).U16(20).U16(count & 0xFFFF).U16(0x8212);
    b.U16(column).U16(0).U16(row).U16(0).U16(column + 1).U16(0).U16(row + 1).U16(0).U16(0).Zeros(6);
    b.Zeros(14);
    b.Hex({0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x11, 0x00, 0x01, 0x00});
    b.Zeros(38);
    b.Hex({0x60, 0x00, 0x6A, 0x00});
    b.Zeros(6);
    b.Hex({0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x01, 0x00, 0x09, 0x03, 0x00, 0x00, 0x02, 0x00, 0x08, 0x00});
    b.Hex({0x60, 0x00, 0x00, 0x00});
    return Record(REC_OBJ, b.Str());
}

std::string Window2(bool firstSheet) {
    // The two values differ by 0x0600, the selected and active bits. Pass true for the first sheet
    // only, to agree with the single selected tab in Window1. Both values have the frozen bit, so
    // the splits in Pane are counts of columns and rows.
    return Record(REC_WINDOW2, CBytes().U16(firstSheet ? 0x07BE : 0x01BE).U16(0).U16(0).U32(0).Str());
}

std::string Pane(unsigned columnSplit, unsigned rowSplit, unsigned topRow, unsigned leftColumn) {
    return Record(REC_PANE, CBytes().U16(columnSplit).U16(rowSplit).U16(topRow).U16(leftColumn).U16(0).Str());
}

std::string Selections(unsigned topRow, unsigned leftColumn) {
    std::string out;
    // Panes 3, 1 and 2 are top left, top right and bottom left; they keep their selection on the
    // first cell.
    out += Selection(3, 0, 0, 0, 0);
    out += Selection(1, 0, 0, 0, 0);
    out += Selection(2, 0, 0, 0, 0);
    // Pane 0: the active cell is the top-left cell of the scrolling pane, its one reference.
    out += Selection(0, topRow, leftColumn, topRow, leftColumn);
    return out;
}

} // namespace biff
