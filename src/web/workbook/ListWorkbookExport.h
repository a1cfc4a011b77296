#pragma once
// Kind 2 of the list export: the rows of the main grid, with the columns of the present view,
// as a workbook of one sheet "Alle Sensoren". The user picks the file in a save dialog that the
// view installs; the workbook is then opened in the program the desktop associates with it.

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "web/export/ListExport.h"

// What the save dialog is asked.
struct SWorkbookSaveRequest {
    std::string strProposedPath; // folder, time-stamp prefix and view name, without extension
    std::string strTitle;        // "Werte für MS Excel™ exportieren..."
    std::string strFilter;       // "XLS Files (*.xls)"
    std::string strSuffix;       // "xls"
};
// The chosen path, or nullopt when the user cancelled (the dialog asks before overwriting).
using WorkbookSaveDialog = std::function<std::optional<std::string>(const SWorkbookSaveRequest&)>;
// Installed by the view; without one no workbook is made.
void SetWorkbookSaveDialog(WorkbookSaveDialog dialog);

// Opens the written workbook (default: ShellExecOpen through the associated program).
void SetWorkbookOpener(std::function<void(const std::string& path)> opener);

// The view name of a view number ("" for another number).
std::string WorkbookViewName(int viewType);

// Writes the workbook of a snapshot to path; the result of XlsWriteFile.
[[nodiscard]] int WriteListWorkbook(const std::string& path, const SExportSnapshot& snap, const SExportParams& params);

// The kind-2 hook: dialog, workbook, opening. 1 after a cancelled dialog or a written and
// opened workbook; 0 when the workbook could not be written (the user is told the path and
// the system's reason, nothing is opened).
int ExportListWorkbook(const SExportSnapshot& snap, const SExportParams& params);

// Installs ExportListWorkbook as the list export's kind 2.
void InstallListWorkbookExport();
