/*
 * Writes the values behind the two OpenGL charts into an .xls workbook and opens the finished
 * file. A caller first gets a path from the save dialog, then passes it with the chart data to one
 * of the two writers. Both run the same sequence on the workbook writer: begin, headers, cells,
 * end, then a shared finish that opens the file or reports the error. The dialog and the opener
 * are file-wide hooks that stay empty until set.
 */
#include "charts/GLChartExport.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "charts/GL3DGraphScene.h"
#include "core/foundation/Cp1252.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "web/workbook/Workbook.h"

namespace {

enum : int {
    IDS_TITLE_EXPORT = 22014,  // "Werte für MS Excel™ exportieren..."
    IDS_LINE_CHART = 20233,    // "Linien-Diagramm"
    IDS_SHEET_3D = 22017,      // "3D-Diagramm"
    IDS_TIME = 20115,          // "Uhrzeit"
    IDS_LONGITUDE = 20272,     // "Längengrad"
    IDS_LATITUDE = 20273,      // "Breitengrad"
    IDS_SHEET_CLASSES = 22010, // "Klassen-Diagramm"
    IDS_CLASS = 22015,         // "Klasse"
    IDS_WRITE_FAILED = 29600,  // "Die Arbeitsmappe\n%s\nkonnte nicht geschrieben werden:\n%s"
    IDS_WRITE_CAPTION = 29601,
    IDS_COLUMNS_DROPPED = 29747,
};

constexpr int kCharWidth = 296;
constexpr int kClasses = 101;

WorkbookSaveDialog g_dialog;
std::function<void(const std::string&)> g_opener;

// The formats both sheets add, in this order; the index of the time format.
int AddFormats() {
    // Each pass overwrites the index, so the last format, hh:mm:ss, is the one returned and has to
    // stay last.
    int time = 0;
    for (const char* format : {"#,##0.0", "dddd/mmmm/yyyy", "0.00\\ %%", "hh:mm:ss"})
        time = XlsAddFormat(format);
    return time;
}

int Begin(const std::string& path, const std::string& sheetName, int& timeFormat) {
    SXlsWorkbookParams params;
    SXlsPageSetup setup;
    XlsInitWorkbookParams(params);
    XlsInitPageSetup(setup);
    XlsBeginWorkbook(path, params);
    timeFormat = AddFormats();
    return XlsAddSheet(sheetName, setup);
}

// Bold is cleared right after the label so that later cells of the sheet stay plain. The column is
// sized from the header text, not from the values below it.
void Header(int sheet, int column, const std::string& text) {
    XlsSetBold(sheet);
    XlsWriteLabel(sheet, 0, column, text);
    XlsClearBold(sheet);
    WriteColInfoRec(sheet, column, GLChartColumnWidth(text), 0);
}

// Print titles and panes are set while the sheet is still open, and the file is written only once
// it is closed. The result is nonzero when the file was written.
int End(int sheet) {
    XlsSetPrintTitles(sheet, 0, 0, 0, 0);
    XlsSetPanes(sheet, 1, 1, 1, 1);
    XlsCloseSheet(sheet);
    return XlsWriteFile();
}

} // namespace

void SetGLChartSaveDialog(WorkbookSaveDialog dialog) {
    g_dialog = std::move(dialog);
}

void SetGLChartOpener(std::function<void(const std::string& path)> opener) {
    g_opener = std::move(opener);
}

std::string GLChartProposedPath(std::int64_t tRef) {
    const std::time_t t = static_cast<std::time_t>(tRef);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Neither a path separator nor the suffix is added here; the suffix goes separately into the
    // dialog request. A local time of 14:07:09 ends the stamp with 140709_.
    return GetExportPath() +
           FormatText("%04d%02d%02d_%02d%02d%02d_", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec) +
           Str(IDS_LINE_CHART);
}

std::optional<std::string> AskGLChartExportPath(std::int64_t tRef) {
    if (!g_dialog)
        return std::nullopt;
    SWorkbookSaveRequest request;
    request.strProposedPath = GLChartProposedPath(tRef);
    request.strTitle = Str(IDS_TITLE_EXPORT);
    request.strFilter = "XLS Files (*.xls)";
    request.strSuffix = "xls";
    std::optional<std::string> path;
    try {
        // A dialog that throws is logged and leaves path unset, so it counts as a cancel, as does
        // an empty answer.
        path = g_dialog(request);
    } catch (...) {
        DebugOut("---CTCHDGL1\n");
    }
    if (path && path->empty())
        path.reset();
    return path;
}

int GLChartColumnWidth(const std::string& header) {
    // Counted after conversion because an umlaut takes two bytes in UTF-8 but one in Windows-1252:
    // "Längengrad" counts 10 and gives 2960. From 222 bytes on the product is cut to 65535.
    return std::clamp(static_cast<int>(Utf8ToCp1252(header).size()) * kCharWidth, 0, 0xFFFF);
}

int Write3DGraphWorkbook(const std::string& path, const S3DScene& scene) {
    int timeFormat = 0;
    const int sheet = Begin(path, Str(IDS_SHEET_3D), timeFormat);
    Header(sheet, 0, Str(IDS_TIME));
    Header(sheet, 1, Str(IDS_LONGITUDE));
    Header(sheet, 2, Str(IDS_LATITUDE));
    if (scene.bValueRow)
        Header(sheet, 3, scene.strValueName);
    int row = 1;
    for (const SExportRow3D& r : scene.exportRows) {
        // The cell holds a fraction of a day, which the time format shows as a clock time. With
        // 8640 slots to the day, slot 4320 gives 0.5, or 12:00:00.
        XlsWriteNumber(sheet, row, 0, r.slot / 8640.0, timeFormat);
        XlsWriteNumber(sheet, row, 1, r.lon, 0);
        XlsWriteNumber(sheet, row, 2, r.lat, 0);
        if (scene.bValueRow) {
            // A row without a usable scale (measuring range 0, end value at the zero point)
            // has no value to give.
            if (r.value)
                XlsWriteNumber(sheet, row, 3, *r.value, 0);
            else
                XlsWriteBlank(sheet, row, 3);
        }
        ++row;
    }
    const int written = End(sheet);
    return FinishGLChartWorkbook(path, written, errno);
}

int WriteClassChartWorkbook(const std::string& path, const std::vector<SClassColumn>& rows) {
    int timeFormat = 0;
    const int sheet = Begin(path, Str(IDS_SHEET_CLASSES), timeFormat);
    Header(sheet, 0, Str(IDS_CLASS));
    // Class k stands in sheet row k + 1, because row 0 holds the headers.
    for (int k = 0; k < kClasses; ++k)
        XlsWriteNumber(sheet, k + 1, 0, k, 0);
    int column = 1;
    int dropped = 0;
    for (const SClassColumn& r : rows) {
        // Column 0 holds the classes, so data columns run from 1 to the last storable one. With a
        // limit of 255, 300 rows leave 45 out; the loop runs on to count them.
        if (column > kXlsMaxColumn) {
            ++dropped;
            continue;
        }
        Header(sheet, column, r.name);
        // Missing counts are written as 0 and surplus ones ignored, so all columns have 101
        // values.
        for (int k = 0; k < kClasses; ++k)
            XlsWriteNumber(sheet, k + 1, column, k < static_cast<int>(r.counts.size()) ? r.counts[k] : 0, 0);
        ++column;
    }
    const int written = End(sheet);
    // Saved before the notice below, since showing a message may change errno.
    const int err = errno;
    if (dropped > 0)
        NotifyUser(FormatStrId(IDS_COLUMNS_DROPPED, "d", dropped), Str(IDS_WRITE_CAPTION), MB_OK | MB_ICONWARNING);
    return FinishGLChartWorkbook(path, written, err);
}

int FinishGLChartWorkbook(const std::string& path, int written, int savedErrno) {
    if (!written) {
        MessageBox(FormatStrId(IDS_WRITE_FAILED, "ss", path.c_str(), GetErrorText(savedErrno).c_str()),
                   Str(IDS_WRITE_CAPTION), MB_OK | MB_ICONWARNING);
        return 0;
    }
    DebugOut("ShE %s\n", path.c_str());
    if (g_opener) {
        g_opener(path);
        return 1;
    }
    try {
        // The file is already written at this point, so a failure to open it is only logged and
        // the result stays 1.
        ShellExecOpen(path, "", {}, 1, 0, true);
    } catch (...) {
        DebugOut("Error %ld in ShellExecOpen\n", static_cast<long>(errno));
    }
    return 1;
}
