#pragma once
// The line chart's exports: modes 1 and 3 write the shown series over the chart's window into a
// workbook (a main sheet, and three sheets of means for a whole day), modes 2 and 4 write the GPS
// track of the selected row's group as a KMZ archive for the globe viewer. Each export runs one
// paint of the chart (the pass the picture is drawn from) and takes the series from it; the file
// is written only when that pass ran to its end, and it is opened only when it was written.
//
// UI thread only. The save dialog and the opener are hooks the UI installs (tests answer them).

#include <functional>
#include <optional>
#include <string>

#include "charts/LineChartExportPass.h"

class CLineChartModel;

// Modes of the chart action.
enum : int {
    CHART_MODE_PAINT = 0,
    CHART_MODE_WORKBOOK_DIALOG = 1,
    CHART_MODE_KMZ_DIALOG = 2,
    CHART_MODE_WORKBOOK = 3,
    CHART_MODE_LIVE_KMZ = 4,
};

// What the save dialog is asked.
struct SChartSaveRequest {
    std::string strTitle;  // "Werte für MS Excel™ exportieren..." / "Route für Google Earth™ exportieren..."
    std::string strFilter; // "XLS Files (*.xls)" / "KMZ Files (*.kmz)"
    std::string strSuffix; // "xls" / "kmz"
    std::string strFolder; // the export folder
    std::string strProposedPath; // the default name
};
// The chosen path, or nullopt when the user cancelled. The dialog asks before overwriting.
using ChartSaveDialog = std::function<std::optional<std::string>(const SChartSaveRequest&)>;
void SetLineChartSaveDialog(ChartSaveDialog dialog);
// Opens a written file without waiting (default: ShellExecOpen with the associated program).
void SetLineChartExportOpener(std::function<unsigned(const std::string& path)> opener);

// Facts of the moment the caller knows.
struct SChartExportFacts {
    bool bShift = false;       // SHIFT held (mode 4: stamped name, "TMP")
    int nWorkAreaWidth = 1024; // the desktop's work area (the size of an overlay)
};

struct SChartExportResult {
    bool bPainted = false; // a paint ran
    bool bWritten = false; // the file was written
    bool bOpened = false;  // and handed to the opener
    std::string strPath;   // the file (empty when none was chosen)
    int nLeftOut = 0;      // series past the last column of the main sheet
};

// Runs mode 1..4 (other modes: a plain paint). paint runs the model's paint once (with the pass
// sink the export installs on the model) and tells whether it ran.
SChartExportResult RunLineChartExport(CLineChartModel& model, int mode, const SChartExportFacts& facts,
                                      const std::function<bool()>& paint);

// The default file name of the chart's window: export folder, stamp, "_Linien-Diagramm" and the
// suffix ("xls" or "kmz").
std::string ChartDefaultFileName(const CLineChartModel& model, const std::string& suffix);
// The stamp alone (today: now; stored day: its date and the window start; year: first and last hour).
std::string ChartFileStamp(const CLineChartModel& model);

// The folder of the live-tracking file: $XDG_RUNTIME_DIR, else a folder of mode 0700 below the
// user's cache folder; ends with '/'. Empty when no private folder can be had.
std::string LiveTrackFolder();

// Text for the description table: HTML's & < > " escaped, then the umlauts as entities, then cut
// to at most maxChars characters without splitting a character or an entity.
std::string ChartHtmlText(const std::string& text, std::size_t maxChars);
