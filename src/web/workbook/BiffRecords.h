#pragma once
// The BIFF5 records of a workbook (Excel 5.0/95, code page 1252), each as its bytes: record
// number, data length, data, all little-endian. Pure encoders: texts arrive as Windows-1252
// bytes and are cut by the caller's rules; only the 255-byte length fields are enforced here.

#include <cstdint>
#include <string>
#include <string_view>

#include "web/workbook/XlsParams.h"

namespace biff {

enum : std::uint16_t {
    REC_BOF = 0x0809,
    REC_CODEPAGE = 0x0042,
    REC_WINDOW1 = 0x003D,
    REC_FONT = 0x0031,
    REC_EXTERNCOUNT = 0x0016,
    REC_EXTERNSHEET = 0x0017,
    REC_NAME = 0x0018,
    REC_FORMAT = 0x041E,
    REC_XF = 0x00E0,
    REC_STYLE = 0x0293,
    REC_BOUNDSHEET = 0x0085,
    REC_EOF = 0x000A,
    REC_PRINTHEADERS = 0x002B,
    REC_GRIDSET = 0x0082,
    REC_SETUP = 0x00A1,
    REC_HCENTER = 0x0083,
    REC_VCENTER = 0x0084,
    REC_PRINTGRIDLINES = 0x002A,
    REC_LEFTMARGIN = 0x0026,
    REC_RIGHTMARGIN = 0x0027,
    REC_TOPMARGIN = 0x0028,
    REC_BOTTOMMARGIN = 0x0029,
    REC_WSBOOL = 0x0081,
    REC_HEADER = 0x0014,
    REC_FOOTER = 0x0015,
    REC_DIMENSIONS = 0x0200,
    REC_LABEL = 0x0204,
    REC_NUMBER = 0x0203,
    REC_BLANK = 0x0201,
    REC_COLINFO = 0x007D,
    REC_AUTOFILTERINFO = 0x009D,
    REC_OBJ = 0x005D,
    REC_WINDOW2 = 0x023E,
    REC_PANE = 0x0041,
    REC_SELECTION = 0x001D,
};

// Cell-format word bits.
constexpr std::uint16_t kBoldBit = 0x800;
constexpr int kFormatShift = 5;

// Any record from its number and data.
std::string Record(std::uint16_t number, std::string_view data);

// --- workbook globals ---
std::string BofGlobals();
std::string Codepage();
// Window position and size in screen pixels; the record holds twips, clamped.
std::string Window1(int left, int top, int width, int height, unsigned options, int tabRatio);
// The five FONT records for a size in points and a font name.
std::string Fonts(int sizePoints, std::string_view name);
std::string ExternCount(unsigned sheets);
std::string ExternSheet(std::string_view sheetName);
// NAME records; externSheet is the sheet's 1-based EXTERNSHEET number.
std::string NamePrintTitles(unsigned externSheet, unsigned sheetIndex, unsigned firstRow, unsigned lastRow,
                            unsigned firstColumn, unsigned lastColumn);
std::string NameAutoFilter(unsigned externSheet, unsigned sheetIndex, unsigned firstRow, unsigned lastRow,
                           unsigned firstColumn, unsigned lastColumn);
std::string Format(unsigned number, std::string_view text);
// The 16 standard XF records (15 style records and the standard cell record).
std::string StandardXfs();
// The cell XF of a cell-format word.
std::string CellXf(std::uint16_t word);
std::string Style();
std::string BoundSheet(std::uint32_t position, std::string_view name);
std::string Eof();

// --- sheets ---
std::string BofSheet();
// PRINTHEADERS through FOOTER of a page setup whose header and footer are already Windows-1252.
std::string PrintSettings(const SXlsPageSetup& setup);
std::string Dimensions(int firstRow, int lastRowPlus1, int firstColumn, int lastColumnPlus1);
std::string Label(unsigned row, unsigned column, unsigned xf, std::string_view text);
std::string Number(unsigned row, unsigned column, unsigned xf, double value);
std::string Blank(unsigned row, unsigned column, unsigned xf);
std::string ColInfo(unsigned column, unsigned width, unsigned options);
std::string AutoFilterInfo(unsigned columns);
// A drop-down object of an autofilter: its 1-based count on the sheet, anchored at the cell.
std::string DropDownObj(std::uint32_t count, unsigned column, unsigned row);
std::string Window2(bool firstSheet);
std::string Pane(unsigned columnSplit, unsigned rowSplit, unsigned topRow, unsigned leftColumn);
// The four SELECTION records of a frozen sheet.
std::string Selections(unsigned topRow, unsigned leftColumn);

} // namespace biff
