/*
 * Turns a snapshot of a grid into a one-sheet workbook: a title row, then one row per data row,
 * with each cell stored as blank, number or text by its content. The calls share one open
 * workbook, so it must be begun first, its sheet closed after the last cell and the file written
 * at the end.
 */
#include "meters/qt/KvaExport.h"

#include <algorithm>
#include <charconv>

#include "core/update/UpdateCheck.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "web/workbook/Workbook.h"

namespace {

constexpr int kCharWidth = 296;

// The width grows by 296 per byte and stops at 65535: 9 bytes give 2664, and from 222 bytes on the
// limit applies.
int TitleWidth(const std::string& title) {
    return std::clamp(static_cast<int>(title.size()) * kCharWidth, 0, 0xFFFF);
}

// A cell text that is a whole number with '.' as the decimal point (grid cells use '.').
bool AsNumber(const std::string& text, double& value) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    // Only a text read to its very end counts: "12.5" is a number, while "12,5" stops at the comma
    // and stays text.
    return r.ec == std::errc() && r.ptr == end;
}

} // namespace

int WriteKvaWorkbook(const std::string& path, const SKvaExport& data) {
    std::tm tm{};
    localtime_r(&data.tNow, &tm);
    SXlsWorkbookParams params;
    SXlsPageSetup setup;
    XlsInitWorkbookParams(params);
    XlsInitPageSetup(setup);
    setup.strHeader = (Str(20486) + " " + GetProductTitle()).substr(0, 255);
    setup.strFooter =
        FormatText("%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
    if (!XlsBeginWorkbook(path, params))
        return 0;
    for (const char* format : {"#,##0.0", "dddd/mmmm/yyyy", "0.00\\ %%", "DD.MM.YYYY hh:mm:ss"})
        XlsAddFormat(format);
    const int sheet = XlsAddSheet(Str(20233), setup);
    const std::string category = Str(20000);
    const std::string index = Str(22041);
    XlsWriteLabel(sheet, 0, 0, category);
    WriteColInfoRec(sheet, 0, TitleWidth(category), 0);
    XlsWriteLabel(sheet, 0, 1, index);
    WriteColInfoRec(sheet, 1, TitleWidth(index), 0);
    // Title 0 is left out because the two columns above take its place. Grid column k lands in
    // sheet column k + 1, in line with the cells below, which start at column 2.
    for (std::size_t k = 1; k < data.titles.size(); ++k) {
        const int column = static_cast<int>(k) + 1;
        XlsWriteLabel(sheet, 0, column, data.titles[k]);
        const int pixels = k < data.widths.size() ? data.widths[k] : 0;
        // Multiplying before dividing keeps the fraction: 100 pixels give 29600 / 6 = 4933, where
        // 100 / 6 first would give 4736.
        const int width = k == 9 ? TitleWidth(data.titles[k]) : std::clamp(pixels * kCharWidth / 6, 0, 0xFFFF);
        WriteColInfoRec(sheet, column, width, 0);
    }
    int row = 1;
    for (const SKvaExportRow& r : data.rows) {
        XlsWriteLabel(sheet, row, 0, r.label);
        XlsWriteNumber(sheet, row, 1, r.index, 0);
        int column = 2;
        for (const std::string& cell : r.cells) {
            double value = 0;
            if (cell.empty())
                XlsWriteBlank(sheet, row, column);
            else if (AsNumber(cell, value))
                XlsWriteNumber(sheet, row, column, value, 0);
            else
                XlsWriteLabel(sheet, row, column, cell);
            ++column;
        }
        ++row;
    }
    XlsCloseSheet(sheet);
    return XlsWriteFile();
}
