#pragma once
// ExportList: the list export of the main grid in its kinds 0..7.
//
// Each call copies what its kind needs from the tree under a read lock (the rows with their
// texts, flags and kind codes, the column headings and, for the list page, the sparkline texts
// of the history stores), releases the lock and builds the output from the copy. Preconditions
// (the grid exists, the tree is complete, no rebuild runs) are checked before and after the copy;
// the program stopping while the output is built gives 0 and writes nothing.
//
// Kinds: 0 text list (Protocol/Tarvelin.txt), 1 webcam overlay files and their index page,
// 2 workbook and 4 live KML (handed to hooks of their own subsystems), 3 live page
// (Web/TLN_Live.html), 5 list page (Web/Listview.htm), 6 the walk only, 7 wireless M-Bus names.
// Any other kind walks like 6.
//
// Names built from row texts keep [A-Za-z0-9._-] (so a root "USB-I/O" writes "USB-I_O.txt" in
// the Protocol folder itself); texts are HTML-escaped in pages and escaped for scripts in the
// list page's script calls.

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/codes/StateFlags.h"
#include "core/foundation/MarkupEscape.h"
#include "core/foundation/Types.h"
#include "grid/RefreshScheduler.h"

class CTabulorixTree;

// What a call reads of the program's state, fixed at its start.
struct SExportParams {
    int nKind = 0;
    int nAccessCode = 0;
    int nPinCode = 0;
    int nWebView = 0;
    int nViewType = 0;
    int nSparkDays = 0;
    int nReloadSeconds = 0;
    int nLineHeight = 20;
    int nLineWidth = 1;
    dword dwLineFormat = LINEFMT_DEFAULT;
    std::array<std::uint32_t, 5> aMasks{}; // visible-column mask per view
    std::string strDataRoot;               // with its trailing '/'
    std::time_t tNow = 0;
    std::int64_t tStartTime = 0;
    int nGridInits = 0;
    std::string strVersionText;
    bool bShift = false;   // SHIFT held (kind 7)
    std::string strSetKey; // the key of the list page's switching links (WebSetToken)
};

// The copy a call builds from.
struct SExportSnapshot {
    GridSnapshot rows;
    std::array<std::string, 27> aHeadings; // column headings
    std::array<int, 27> aWidths{};         // column widths in pixels
    int nSelectedRow = -1;                 // the grid's selected list row, -1 none
    int nSelectedGroup = 0;                // group index of its root; 0 without a tree item
    std::string strHeadingLine;            // the heading line of the text list
};

// The last sub-item a kind covers.
int ExportLastSubItem(const SExportParams& params);
// A row that stands for a device: a type code of 1 or more other than 215 and an ID text of
// more than 12 characters.
bool IsDeviceRow(const SGridSnapshotRow& row);
// A text that is a whole finite number with the given decimal separator (no "nan", "inf", hex).
bool IsNumericText(const std::string& text, char decimalSep, double* value = nullptr);
// Category labels of the list page (empty for a category without one).
std::string CategoryLabel(int category);
// Escaping for single-quoted script strings (HTML text: HtmlEscape).
std::string ScriptEscape(const std::string& text);
// Fills a template: each %s or %d takes the next field, %% is '%'; anything else is copied.
std::string FillTemplate(const std::string& tmpl, const std::vector<std::string>& fields);

// Builders (pure): the texts of the kinds.
std::string BuildTextList(const SExportSnapshot& snap, const SExportParams& params);
// The list page, or false when the program began to stop while it was built.
bool BuildListPage(const SExportSnapshot& snap, const SExportParams& params, std::uint64_t elapsedMs,
                   std::string& page);
struct SOverlayFile {
    std::string strPath;
    std::string strContent;
};
// Kind 1: the overlay files and the index page.
void BuildOverlayFiles(const GridSnapshot& rows, const std::string& dataRoot, std::vector<SOverlayFile>& files,
                       std::string& indexPage);
// Kind 3: the live page; the number of marked rows in it.
int BuildLivePage(const GridSnapshot& rows, std::string& page);
// Kind 7: the names file.
std::string BuildWmBusNames(const GridSnapshot& rows, bool shift);
// The name of a marked row's overlay file (without folder).
std::string OverlayFileName(const SGridSnapshotRow& row);

// The export on the main grid (any thread but one holding the tree lock). For kinds 0 and 5 the
// text written is also handed out through output, so a web request is answered from its own
// page even when another request rewrites the file at the same time.
int ExportList(CTabulorixTree& tree, int kind, int accessCode, std::string* output = nullptr);
// Kind 1 from a snapshot the refresh pass made (its list-export hook).
int ExportOverlayFiles(const GridSnapshot& rows);

// Hooks of the kinds other subsystems write: 2 workbook, 4 live KML. Each gets the snapshot and
// returns the export's result.
using ListExportKindHook = std::function<int(const SExportSnapshot& snap, const SExportParams& params)>;
void SetListExportKindHook(int kind, ListExportKindHook hook);

// Consumption factors of the consumption view, by the meter records of their subsystem; each
// index is checked against its table before it is used (1.0 when there is no source).
struct SConsumptionFactors {
    std::function<double(int node)> S0;           // 32 entries
    std::function<double(int node)> RS485;        // 8 entries
    std::function<int(int bus)> ModbusFirstMeter; // 8 entries
    std::function<double(int meter)> ModbusMeter; // 32 entries
};
void SetConsumptionFactors(SConsumptionFactors factors);
double ConsumptionValue(const SGridSnapshotRow& row, double value);

// Parameters from the global state at this moment.
SExportParams CurrentExportParams(int kind, int accessCode);
