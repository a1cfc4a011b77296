#pragma once
// The workbook writer: BIFF5 workbooks (Excel 5.0/95, code page 1252) assembled in memory, one
// record buffer per sheet and per kind of global record, and written by XlsWriteFile as the
// "Book" stream of a compound file with the summary information (title, author).
//
// One workbook at a time in the whole process; every function runs on the UI thread. Texts are
// UTF-8 and are converted to Windows-1252 before any length rule. Results: 1 success, 0
// failure, unless said otherwise. Without a workbook, and for a sheet index that XlsAddSheet did
// not hand out, every operation fails without effect.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "web/workbook/XlsParams.h"

// String ids of the writer's error box.
enum : int {
    IDS_XLS_CAPTION = 20705,     // "Error in Module <%s>!"
    IDS_XLS_MODULE = 13351,      // "WBiff"
    IDS_XLS_GROW_FAILED = 20715, // "Error in function <%s> writing the BOF-Records!"
    IDS_XLS_COLINFO_ORDER = 13350,
};

constexpr int kXlsMaxSheets = 256;
constexpr int kXlsMaxRow = 16383;
constexpr int kXlsMaxColumn = 255;
constexpr int kXlsXfSlots = 4095;
constexpr std::uint32_t kXlsGrowStep = 524288;

void XlsInitWorkbookParams(SXlsWorkbookParams& params);
void XlsInitPageSetup(SXlsPageSetup& setup);
int XlsBeginWorkbook(const std::string& path, const SXlsWorkbookParams& params);
// The selector of the new format (8, 9, ...), or 0 (the general format) on failure.
int XlsAddFormat(const std::string& format);
// The new sheet's index 0..255, or -1.
int XlsAddSheet(const std::string& name, const SXlsPageSetup& setup);
void XlsSetBold(int sheet);
void XlsClearBold(int sheet);
int XlsWriteLabel(int sheet, int row, int column, const std::string& text);
int XlsWriteNumber(int sheet, int row, int column, double value, int selector);
int XlsWriteBlank(int sheet, int row, int column);
int WriteColInfoRec(int sheet, int column, int width, int options);
int XlsSetPrintTitles(int sheet, int firstRow, int lastRow, int firstColumn, int lastColumn);
int XlsSetPanes(int sheet, int rowSplit, int columnSplit, int topRow, int leftColumn);
int XlsSetAutoFilter(int sheet, int firstRow, int lastRow, int firstColumn, int lastColumn);
int XlsCloseSheet(int sheet);
// Writes the compound file and ends the workbook (with either result). A failed write leaves
// an existing file of that name as it was; errno tells why.
int XlsWriteFile();

// The error box: caption 20705 with the module name, message with the function name and, when
// number is not 0, the number; through the message presenter.
void ShowModuleError(int moduleTextId, const std::string& function, int messageTextId, long number);

// The record appender: the single path into a buffer (index 0..255 a sheet, 256 "Formate", 257
// globals, 258 "Names", 259 "ExternRecs"). The count appended, or 0 after the error box when the
// buffer cannot grow.
int create_BIFF(int index, const char* bytes, std::uint32_t count);

// --- for tests ---
// The bytes of a buffer of the open workbook ("" when there is none).
std::string XlsBufferForTest(int index);
// Limits every buffer's capacity (0: no limit), so a test can make growth fail.
void XlsSetCapacityLimitForTest(std::uint32_t bytes);
// The screen size the default window comes from: the desktop's primary work area when a
// desktop is installed, 1024 x 768 without one. Tests and the UI may replace it.
// Replaces the compound-file writer (null: the real one), so a test can see the streams.
struct SCompoundStream;
void SetXlsFileWriterForTest(std::function<bool(const std::string& path, const std::vector<SCompoundStream>&)> writer);
void SetXlsScreenSizeHook(std::function<bool(int& width, int& height)> hook);
