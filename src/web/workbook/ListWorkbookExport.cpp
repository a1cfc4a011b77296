/*
 * Turns a snapshot of the grid into a one-sheet workbook and opens the result.
 * InstallListWorkbookExport registers ExportListWorkbook, which asks the installed dialog for a
 * path, has WriteListWorkbook fill and write the sheet, and then starts the opener or the
 * desktop's program. The dialog and opener are shared state behind one mutex. In the sheet, two
 * fixed columns come first, followed by the sub-items whose bits are set in the view's mask.
 */
#include "web/workbook/ListWorkbookExport.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/codes/Kinds.h"
#include "core/update/UpdateCheck.h"
#include "core/foundation/Cp1252.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "web/workbook/Workbook.h"

namespace {

enum : int {
    IDS_VIEW_FIRST = 29110, // "Minimal-Ansicht" .. "Verbrauchs-Ansicht"
    IDS_WB_WRITE_FAILED = 29600,
    IDS_WB_WRITE_CAPTION = 29601,
};

constexpr int kCharWidth = 296; // 1/256 of a character per heading character
constexpr int kBarSubItem = 8;  // "Bargraph": its width follows the heading

std::mutex g_csHooks;
WorkbookSaveDialog g_dialog;
std::function<void(const std::string&)> g_opener;

// Sub-item k is text k + 1, because text 0 fills the "Index" column. A missing text yields the
// static empty string, so the returned reference stays valid.
const std::string& Sub(const SGridSnapshotRow& row, int k) {
    static const std::string empty;
    return k >= 0 && k + 1 < static_cast<int>(row.aTexts.size()) ? row.aTexts[static_cast<std::size_t>(k) + 1] : empty;
}

char DecimalSep() {
    const char c = gTVS.szDecimalSep[0];
    return c ? c : ',';
}

// Counts Windows-1252 bytes, so an umlaut counts once and not as its two UTF-8 bytes. "Kategorie"
// gives 9 * 296 = 2664.
int HeadingWidth(const std::string& heading) {
    return std::clamp(static_cast<int>(Utf8ToCp1252(heading).size()) * kCharWidth, 0, 0xFFFF);
}

} // namespace

void SetWorkbookSaveDialog(WorkbookSaveDialog dialog) {
    std::lock_guard lock(g_csHooks);
    g_dialog = std::move(dialog);
}

void SetWorkbookOpener(std::function<void(const std::string& path)> opener) {
    std::lock_guard lock(g_csHooks);
    g_opener = std::move(opener);
}

std::string WorkbookViewName(int viewType) {
    return viewType >= 0 && viewType <= 4 ? Str(IDS_VIEW_FIRST + viewType) : std::string();
}

int WriteListWorkbook(const std::string& path, const SExportSnapshot& snap, const SExportParams& p) {
    const int view = p.nViewType;
    // Bit k shows sub-item k. A view without a mask gets 0, which leaves just the two fixed
    // columns.
    const std::uint32_t mask =
        view >= 0 && view < static_cast<int>(p.aMasks.size()) ? p.aMasks[static_cast<std::size_t>(view)] : 0u;
    const int w = ExportLastSubItem(p);
    const std::string viewName = WorkbookViewName(view);
    std::tm tm{};
    localtime_r(&p.tNow, &tm);

    SXlsWorkbookParams wp;
    SXlsPageSetup setup;
    XlsInitWorkbookParams(wp);
    XlsInitPageSetup(setup);
    setup.strHeader = (viewName + " " + GetProductTitle()).substr(0, 255);
    setup.strFooter =
        FormatText("%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
    XlsBeginWorkbook(path, wp);
    for (const char* format : {"#,##0.0", "dddd/mmmm/yyyy", "0.00\\ %%", "DD.MM.YYYY hh:mm:ss"})
        XlsAddFormat(format);
    const int sheet = XlsAddSheet("Alle Sensoren", setup);
    XlsSetBold(sheet);
    int column = 0;
    for (const char* heading : {"Kategorie", "Index"}) {
        XlsWriteLabel(sheet, 0, column, heading);
        WriteColInfoRec(sheet, column, HeadingWidth(heading), 0);
        ++column;
    }
    // Headings and widths are read at k + 1, so both lists must reach that index for each bit set.
    // The row loop below repeats this mask test to keep cells under their headings.
    for (int k = 0; k <= w; ++k) {
        if (!(mask >> k & 1u))
            continue;
        const std::string& heading = snap.aHeadings[static_cast<std::size_t>(k) + 1];
        XlsWriteLabel(sheet, 0, column, heading);
        // Pixel widths above 1,328 would wrap the 16-bit field: they are clamped.
        const int width = k == kBarSubItem
                              ? HeadingWidth(heading)
                              : std::clamp(snap.aWidths[static_cast<std::size_t>(k) + 1] * kCharWidth / 6, 0, 0xFFFF);
        WriteColInfoRec(sheet, column, width, 0);
        ++column;
    }
    XlsClearBold(sheet);

    const char sep = DecimalSep();
    int row = 1;
    for (const SGridSnapshotRow& r : snap.rows) {
        XlsWriteLabel(sheet, row, 0, CategoryLabel(r.nCategory));
        XlsWriteLabel(sheet, row, 1, r.aTexts[0]);
        int c = 2;
        for (int k = 0; k <= w; ++k) {
            if (!(mask >> k & 1u))
                continue;
            const std::string& t = Sub(r, k);
            double v = 0;
            if (t.empty()) {
                XlsWriteBlank(sheet, row, c);
            } else if (IsNumericText(t, sep, &v) && k >= 5) {
                if (view != 4)
                    XlsWriteNumber(sheet, row, c, v, 0);
                else if (r.nTypeCode == KIND_S0_INPUT || r.nTypeCode == KIND_RS485_METER ||
                         r.nTypeCode == KIND_MODBUS_METER)
                    XlsWriteNumber(sheet, row, c, ConsumptionValue(r, v), 0);
                else
                    XlsWriteBlank(sheet, row, c);
            } else if (view == 4 && k >= 6 && r.nTypeCode != KIND_S0_INPUT) {
                XlsWriteBlank(sheet, row, c);
            } else {
                XlsWriteLabel(sheet, row, c, t);
            }
            ++c;
        }
        ++row;
    }
    XlsSetPrintTitles(sheet, 0, 0, 0, 0);
    XlsSetPanes(sheet, 1, 3, 1, 3);
    // Both counters stand one past the last cell written. Without rows, row - 1 is 0 and the
    // filter covers the heading line alone.
    XlsSetAutoFilter(sheet, 0, row - 1, 0, column - 1);
    XlsCloseSheet(sheet);
    return XlsWriteFile();
}

int ExportListWorkbook(const SExportSnapshot& snap, const SExportParams& p) {
    WorkbookSaveDialog dialog;
    std::function<void(const std::string&)> opener;
    {
        // The hooks are copied so that they run without the lock: a dialog may stay open for long,
        // and a hook that called a setter would otherwise block on the mutex.
        std::lock_guard lock(g_csHooks);
        dialog = g_dialog;
        opener = g_opener;
    }
    std::tm tm{};
    localtime_r(&p.tNow, &tm);
    SWorkbookSaveRequest request;
    // Nothing is inserted between folder and time stamp, so the folder must bring its own
    // separator.
    request.strProposedPath = (p.bShift ? GetDesktopPath() : GetExportPath()) +
                              FormatText("%04d%02d%02d_%02d%02d%02d_", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                         tm.tm_hour, tm.tm_min, tm.tm_sec) +
                              WorkbookViewName(p.nViewType);
    request.strTitle = "Werte für MS Excel™ exportieren...";
    request.strFilter = "XLS Files (*.xls)";
    request.strSuffix = "xls";
    std::optional<std::string> path;
    if (dialog) {
        // A dialog that throws leaves path empty and so counts as cancelled.
        try {
            path = dialog(request);
        } catch (...) {
            DebugOut("---CTCHSLT\n");
        }
    }
    if (!path || path->empty())
        return 1;
    if (!WriteListWorkbook(*path, snap, p)) {
        // errno is saved first, since the calls that build the message may change it.
        const int err = errno;
        MessageBox(FormatStrId(IDS_WB_WRITE_FAILED, "ss", path->c_str(), GetErrorText(err).c_str()),
                   Str(IDS_WB_WRITE_CAPTION), MB_OK | MB_ICONWARNING);
        return 0;
    }
    if (opener) {
        opener(*path);
    } else {
        // A failure to open is only logged; the workbook is already written, so the result stays
        // 1.
        try {
            ShellExecOpen(*path, "", {}, 1, 0, true);
        } catch (...) {
            DebugOut("Error %ld in ShellExecOpen\n", static_cast<long>(errno));
        }
    }
    return 1;
}

void InstallListWorkbookExport() {
    SetListExportKindHook(2, ExportListWorkbook);
}
