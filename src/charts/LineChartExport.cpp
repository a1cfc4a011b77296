/*
 * Exports the chart's series to an Excel workbook or a KMZ track and opens the result.
 * RunLineChartExport first settles the path, then hangs a sink on the model and runs the caller's
 * paint, so the data are collected by an ordinary paint pass. The workbook sink gets BeginPass,
 * then AddSeries per series, then EndPass; a file is written only after a pass that reached its
 * end. The save dialog and the opener are hooks shared by all exports under one mutex. Modes that
 * are no export simply paint.
 */
#include "charts/LineChartExport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "charts/LineChartExportKmz.h"
#include "charts/LineChartModel.h"
#include "charts/LineChartPaint.h"
#include "core/calendar/Calendar.h"
#include "core/foundation/Clock.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "core/store/Storage.h"
#include "grid/TabulorixTree.h"
#include "web/kml/LiveKml.h"
#include "web/kml/XmlWriter.h"
#include "web/workbook/Workbook.h"

using chartpaint::Format;
using chartpaint::LocalTm;

namespace {

enum : int {
    IDS_LCX_TIME = 20115,   // "Uhrzeit"
    IDS_SHEET_MAIN = 20233, // "Linien-Diagramm"
    IDS_SHEET_MEAN15 = 20378,
    IDS_SHEET_MEAN5 = 20379,
    IDS_SHEET_MEAN1 = 20380,
    IDS_LCX_XLS_TITLE = 22014, // "Werte für MS Excel™ exportieren..."
    IDS_LCX_KMZ_TITLE = 22066, // "Route für Google Earth™ exportieren..."
    IDS_LCX_WRITE_FAILED = 29610,
    IDS_LCX_XLS_CAPTION = 29611,
    IDS_LCX_LEFT_OUT = 29612,
    IDS_LCX_KMZ_CAPTION = 29613,
};

constexpr int kWidthPerChar = 296;
constexpr int kYearTimeWidth = 6400;
// A slot is ten seconds, so a day has 8640; a slot number divided by this is the fraction of a day
// that a spreadsheet shows as a time.
constexpr int kDaySlots = 8640;

// Guards both hooks. Callers copy a hook under the lock and call the copy after releasing it, so
// an open dialog does not block the setters.
std::mutex g_csHooks;
ChartSaveDialog g_dialog;
std::function<unsigned(const std::string&)> g_opener;

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx): "Wärme" has six bytes and
// counts as five.
std::size_t Utf8Length(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// The width grows with the header's characters, 7 of them giving 2072, and is capped at the
// largest 16-bit value.
int HeaderWidth(const std::string& header) {
    return static_cast<int>(std::min<std::size_t>(kWidthPerChar * Utf8Length(header), 0xFFFF));
}

// One column of a sheet: its header and its cells (row 1 on); a cell without a value (a mean
// of slots that hold no sample) stays empty.
struct SColumn {
    std::string strHeader;
    std::vector<std::optional<double>> values;
};

// The workbook as the pass fills it; written as a whole at the end.
class CWorkbookPass final : public ILineChartPassSink {
public:
    // Must come before AddSeries, which reads the slots from this copy. The mean sheets exist only
    // for a whole day, 0 to 86399 seconds; a zoomed day window and the year view get the main
    // sheet alone.
    void BeginPass(const SChartPassInfo& info) override {
        m_info = info;
        m_bYear = info.nView == CHART_VIEW_YEAR;
        m_bMeans = !m_bYear && info.nStart == 0 && info.nEnd == 86399;
    }

    void AddSeries(const SSeries& s, std::span<const int> raw) override {
        // raw[0] belongs to nFirstSlot. The count is limited to the samples passed in, and a value
        // end before the first slot gives none.
        const int count = std::clamp(m_info.nValueEnd - m_info.nFirstSlot, 0, static_cast<int>(raw.size()));
        // A slot that holds a sample (the store's rule, as the chart's line and every mean of the
        // program) is a value, a zero reading included; an empty slot's cell stays empty, and the
        // means take only the slots with a value.
        SColumn main;
        main.strHeader = s.bWide ? s.strName : Format("%s [%s]", s.strName.c_str(), s.strUnit.c_str());
        main.values.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const int r = raw[static_cast<std::size_t>(i)];
            if (SeriesHoldsSample(s, m_info.nFirstSlot + i))
                main.values.push_back(s.bWide ? r / 100000.0 : s.Value(r));
            else
                main.values.push_back(std::nullopt);
        }
        // Wide series get no means, so a series can stand in a different column on the mean sheets
        // than on the main sheet.
        if (!s.bWide && m_bMeans) {
            for (std::size_t k = 0; k < kGroups.size(); ++k) {
                const int g = kGroups[k];
                SColumn mean;
                mean.strHeader = main.strHeader;
                // Groups of 90, 30 and 6 slots are 15, 5 and 1 minutes. An incomplete last group
                // is dropped: 100 slots in groups of 90 give one mean.
                for (int i = 0; i + g <= count; i += g) {
                    double sum = 0;
                    int n = 0;
                    for (int j = i; j < i + g; ++j)
                        if (const std::optional<double>& v = main.values[static_cast<std::size_t>(j)]) {
                            sum += *v;
                            ++n;
                        }
                    // The sum is divided by the slots that hold a value, not by the group size:
                    // 20, 22 and four empty slots give 21, not 7.
                    mean.values.push_back(n > 0 ? std::optional<double>(sum / n) : std::nullopt);
                }
                m_means[k].push_back(std::move(mean));
            }
        }
        // Moved only now, because the mean columns above still read the header and values of main.
        m_main.push_back(std::move(main));
    }

    // A paint that leaves early never gets here, and Complete() then keeps the caller from writing
    // a partial workbook.
    void EndPass() override { m_bComplete = true; }

    bool Complete() const { return m_bComplete; }

    // Writes the workbook; the result of XlsWriteFile. leftOut: series past the last column.
    int Write(const std::string& path, int& leftOut) {
        SXlsWorkbookParams params;
        SXlsPageSetup setup;
        XlsInitWorkbookParams(params);
        XlsInitPageSetup(setup);
        setup.strFooter = path.substr(0, 255);
        XlsBeginWorkbook(path, params);
        int timeFormat = 0;
        // timeFormat keeps the index of the last format added, so the time format must stay at the
        // end of this list.
        for (const char* format : {"#,##0.0", "dddd/mmmm/yyyy", "0.00\\ %%", "hh:mm:ss"})
            timeFormat = XlsAddFormat(format);
        std::vector<int> sheets;
        // The order after the main sheet follows kGroups: sheet k belongs to kGroups[k - 1] and
        // m_means[k - 1].
        const int titles[] = {IDS_SHEET_MAIN, IDS_SHEET_MEAN15, IDS_SHEET_MEAN5, IDS_SHEET_MEAN1};
        for (int i = 0; i < (m_bMeans ? 4 : 1); ++i) {
            const std::string title = Str(titles[i]);
            setup.strHeader = Format("%s - %s", title.c_str(), WebHostText().c_str()).substr(0, 255);
            sheets.push_back(XlsAddSheet(title, setup));
        }
        const std::string timeHeader = Str(IDS_LCX_TIME);
        for (const int sheet : sheets)
            XlsWriteLabel(sheet, 0, 0, timeHeader);

        // Time column: the whole window.
        const int first = m_info.nFirstSlot, end = m_info.nEndSlot;
        if (m_bYear) {
            WriteColInfoRec(sheets[0], 0, kYearTimeWidth, 0);
            const SYearCalendar& cal = *m_info.pCalendar;
            // The times of the year view are written as text, one row per hour. This needs
            // pCalendar to be set, whereas a missing dayName only leaves the weekday blank.
            for (int h = first; h < end; ++h) {
                int hour = 0, day = 0, month = 0;
                HourOfYearToDate(cal, h, hour, day, month);
                const std::string dayName = m_info.dayName ? m_info.dayName(WeekdayOf(cal.nYear, month, day)) : "";
                XlsWriteLabel(sheets[0], h - first + 1, 0,
                              Format("%s, KW%02d %02d.%02d.%02d %02d:%02d", dayName.c_str(),
                                     GetIsoWeek(cal.nYear, month, day), day, month, cal.nYear, hour, 0));
            }
        } else {
            for (const int sheet : sheets)
                WriteColInfoRec(sheet, 0, HeaderWidth(timeHeader), 0);
            for (int slot = first; slot < end; ++slot)
                XlsWriteNumber(sheets[0], slot - first + 1, 0, static_cast<double>(slot) / kDaySlots, timeFormat);
            // A mean carries the time at which its group ends: the first 15 minute row comes from
            // slot 89 and gets 90 / 8640, shown as 00:15:00. The rows match the means because both
            // count full groups from the first slot.
            for (std::size_t k = 1; k < sheets.size(); ++k) {
                const int g = kGroups[k - 1];
                int row = 1, counter = 0;
                for (int slot = first; slot < end; ++slot)
                    if (++counter == g) {
                        XlsWriteNumber(sheets[k], row++, 0, static_cast<double>(slot + 1) / kDaySlots, timeFormat);
                        counter = 0;
                    }
            }
        }

        // Series columns, each sheet counting its own.
        leftOut = std::max(0, static_cast<int>(m_main.size()) - kXlsMaxColumn);
        // Column 0 holds the times, so series c goes to column c + 1, and series past
        // kXlsMaxColumn are dropped. An empty value writes no cell but still uses up its row,
        // which keeps the values beside their times.
        auto writeColumns = [](int sheet, const std::vector<SColumn>& columns) {
            for (std::size_t c = 0; c < columns.size() && c < static_cast<std::size_t>(kXlsMaxColumn); ++c) {
                const int column = static_cast<int>(c) + 1;
                XlsWriteLabel(sheet, 0, column, columns[c].strHeader);
                WriteColInfoRec(sheet, column, HeaderWidth(columns[c].strHeader), 0);
                for (std::size_t i = 0; i < columns[c].values.size(); ++i)
                    if (columns[c].values[i])
                        XlsWriteNumber(sheet, static_cast<int>(i) + 1, column, *columns[c].values[i], 0);
            }
        };
        writeColumns(sheets[0], m_main);
        for (std::size_t k = 1; k < sheets.size(); ++k)
            writeColumns(sheets[k], m_means[k - 1]);

        for (const int sheet : sheets) {
            XlsSetPrintTitles(sheet, 0, 0, 0, 0);
            XlsSetPanes(sheet, 1, 1, 1, 1);
            XlsCloseSheet(sheet);
        }
        return XlsWriteFile();
    }

private:
    static constexpr std::array<int, 3> kGroups{90, 30, 6};
    SChartPassInfo m_info;
    bool m_bYear = false;
    bool m_bMeans = false;
    bool m_bComplete = false;
    std::vector<SColumn> m_main;
    std::array<std::vector<SColumn>, 3> m_means;
};

// Uses the opener hook if one is set, else the desktop's own way of opening a file. An exception
// is logged and turned into the largest unsigned value, so it does not reach the export.
unsigned OpenFile(const std::string& path) {
    std::function<unsigned(const std::string&)> opener;
    {
        std::lock_guard lock(g_csHooks);
        opener = g_opener;
    }
    DebugOut("ShE %s\n", path.c_str());
    unsigned result = 0;
    try {
        result = opener ? opener(path) : ShellExecOpen(path, "", {}, 1, 0, true);
    } catch (...) {
        DebugOut("Error %ld in ShellExecOpen\n", static_cast<long>(errno));
        return static_cast<unsigned>(-1);
    }
    DebugOut("ShellExec %ld\n", static_cast<long>(result));
    return result;
}

// Without a dialog hook the result is empty, which the caller treats like a cancelled dialog. If
// the dialog throws, the proposed path is used and the export goes on.
std::optional<std::string> AskForFile(const SChartSaveRequest& request, const char* trace) {
    ChartSaveDialog dialog;
    {
        std::lock_guard lock(g_csHooks);
        dialog = g_dialog;
    }
    if (!dialog)
        return std::nullopt;
    try {
        return dialog(request);
    } catch (...) {
        DebugOut("%s", trace);
        return request.strProposedPath;
    }
}

void TellWriteFailed(const std::string& path, int error, int captionId) {
    MessageBox(chartpaint::FormatStr(IDS_LCX_WRITE_FAILED, path.c_str(), GetErrorText(error).c_str()), Str(captionId),
               MB_OK | MB_ICONWARNING);
}

} // namespace

// An empty function removes the hook; the dialog modes then only paint.
void SetLineChartSaveDialog(ChartSaveDialog dialog) {
    std::lock_guard lock(g_csHooks);
    g_dialog = std::move(dialog);
}

void SetLineChartExportOpener(std::function<unsigned(const std::string& path)> opener) {
    std::lock_guard lock(g_csHooks);
    g_opener = std::move(opener);
}

// Builds the part of the file name that tells exports apart. The year view uses both ends of the
// window, such as 2023_0301_00_0401_00, and the day view the shown day with the window's start
// time, so the same window gives the same name again. Other views, or a model without a tree, use
// the current time.
std::string ChartFileStamp(const CLineChartModel& model) {
    const int view = model.View();
    if (view == CHART_VIEW_YEAR && model.Tree()) {
        const SYearCalendar& cal = model.Tree()->m_YearCalendar;
        int h1 = 0, d1 = 0, m1 = 0, h2 = 0, d2 = 0, m2 = 0;
        HourOfYearToDate(cal, model.WindowStart(), h1, d1, m1);
        HourOfYearToDate(cal, model.WindowEnd(), h2, d2, m2);
        return Format("%04d_%02d%02d_%02d_%02d%02d_%02d", cal.nYear, m1, d1, h1, m2, d2, h2);
    }
    if (view == CHART_VIEW_DAY && model.Tree()) {
        const std::tm d = LocalTm(static_cast<std::time_t>(model.Tree()->m_tShownDay));
        const int s = model.WindowStart();
        return Format("%04d%02d%02d_%02d%02d%02d", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday, s / 3600, s / 60 % 60,
                      s % 60);
    }
    const std::tm t = LocalTm(ProgramClock().Now());
    return Format("%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
}

// The folder is joined without a separator, so GetExportPath has to end with one.
std::string ChartDefaultFileName(const CLineChartModel& model, const std::string& suffix) {
    return GetExportPath() + ChartFileStamp(model) + "_" + Str(IDS_SHEET_MAIN) + "." + suffix;
}

// Returns a folder with a trailing slash that only the current user can enter, or an empty string
// if there is none. The session's runtime folder is preferred, and passes only as an absolute path
// to a real directory of this user without group or other rights: 0700 passes, 0750 leaves 050
// under the mask and does not. Otherwise a folder below the user's cache is used and created if
// needed.
std::string LiveTrackFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & 077) == 0) {
        std::string folder = runtime;
        return folder.back() == '/' ? folder : folder + "/";
    }
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        cache = std::string(home) + "/.cache";
    else
        return {};
    // The result is not checked, since the folder usually exists; if it cannot be made, the next
    // mkdir fails and ends the search.
    mkdir(cache.c_str(), 0700);
    const std::string folder = cache + "/tarvelinnet-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Only a folder of our own that nobody else may enter will do (not a link someone put there).
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return {};
    // A folder of our own with wider rights is narrowed to 0700 rather than refused.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder + "/";
}

// Runs one paint in the given mode and reports what came of it. A cancelled dialog still paints,
// while a busy XML document, a missing live folder or a missing track returns with bPainted unset.
SChartExportResult RunLineChartExport(CLineChartModel& model, int mode, const SChartExportFacts& facts,
                                      const std::function<bool()>& paint) {
    SChartExportResult result;
    const bool workbook = mode == CHART_MODE_WORKBOOK_DIALOG || mode == CHART_MODE_WORKBOOK;
    const bool kmz = mode == CHART_MODE_KMZ_DIALOG || mode == CHART_MODE_LIVE_KMZ;
    if (!workbook && !kmz) {
        result.bPainted = paint();
        return result;
    }
    // The track needs the shared XML document: while another writer holds it nothing happens.
    if (kmz && !XmlDocumentIdle())
        return result;

    const std::string suffix = workbook ? "xls" : "kmz";
    std::string path;
    if (mode == CHART_MODE_WORKBOOK_DIALOG || mode == CHART_MODE_KMZ_DIALOG) {
        SChartSaveRequest request;
        request.strTitle = Str(workbook ? IDS_LCX_XLS_TITLE : IDS_LCX_KMZ_TITLE);
        request.strFilter = workbook ? "XLS Files (*.xls)" : "KMZ Files (*.kmz)";
        request.strSuffix = suffix;
        request.strFolder = GetExportPath();
        request.strProposedPath = ChartDefaultFileName(model, suffix);
        const std::optional<std::string> chosen = AskForFile(request, workbook ? "---CTCHAG1\n" : "---CTCHAG2\n");
        if (!chosen || chosen->empty()) {
            result.bPainted = paint();
            return result;
        }
        path = *chosen;
    } else if (mode == CHART_MODE_WORKBOOK) {
        path = ChartDefaultFileName(model, suffix);
    } else {
        const std::string folder = LiveTrackFolder();
        if (folder.empty())
            return result;
        // With SHIFT each live track gets a stamped name; without it the same Autotrack.kmz is
        // used each time.
        path = folder + (facts.bShift ? ChartFileStamp(model) + "_" + Str(IDS_SHEET_MAIN) + ".kmz" : "Autotrack.kmz");
    }
    // Set before writing, so a failed export also reports its path; bWritten tells whether the
    // file was made.
    result.strPath = path;

    if (workbook) {
        CWorkbookPass pass;
        model.SetPassSink(&pass);
        result.bPainted = paint();
        // The sink is a local object, so the model must let go of it before this block ends.
        model.SetPassSink(nullptr);
        if (!pass.Complete())
            return result;
        if (!pass.Write(path, result.nLeftOut)) {
            // errno is read straight after Write; a call put in between could change the reason
            // that is shown.
            TellWriteFailed(path, errno, IDS_LCX_XLS_CAPTION);
            return result;
        }
        result.bWritten = true;
        if (result.nLeftOut > 0)
            MessageBox(chartpaint::FormatStr(IDS_LCX_LEFT_OUT, result.nLeftOut), Str(IDS_LCX_XLS_CAPTION),
                       MB_OK | MB_ICONINFORMATION);
    } else {
        // The track is prepared before the paint, because without one there is nothing to collect.
        std::unique_ptr<CKmzTrackPass> pass = CKmzTrackPass::Prepare(model, mode, facts, path);
        if (!pass)
            return result; // no track in the selected row's group: no paint, no file
        model.SetPassSink(pass.get());
        result.bPainted = paint();
        model.SetPassSink(nullptr);
        if (!pass->Complete())
            return result; // the writer goes with the pass and releases the document
        if (!pass->Write()) {
            TellWriteFailed(path, errno, IDS_LCX_KMZ_CAPTION);
            return result;
        }
        result.bWritten = true;
    }
    // Reached only with a written file. The opener's result is not looked at, so bOpened means
    // that opening was tried.
    OpenFile(path);
    result.bOpened = true;
    return result;
}
