#pragma once
// The workbook exports of the two OpenGL charts: the 3-D chart's route table (sheet
// "3D-Diagramm": time, longitude, latitude and, for a value row, the value of every slot of the
// window) and the class chart's class counts (sheet "Klassen-Diagramm": class 0..100 and one
// column per drawn row). Both ask for the file in a save dialog the UI installs, write with the
// program's workbook writer and open the file only when it was written; a failed write tells
// the user the path and the reason.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/workbook/ListWorkbookExport.h"

struct S3DScene;

// The save dialog of the chart exports (tests install one; without one no file is asked for).
void SetGLChartSaveDialog(WorkbookSaveDialog dialog);
// Opens a written workbook (default: ShellExecOpen through the associated program).
void SetGLChartOpener(std::function<void(const std::string& path)> opener);

// The proposed name: export folder, "%04d%02d%02d_%02d%02d%02d_" of the reference time and
// "Linien-Diagramm".
std::string GLChartProposedPath(std::int64_t tRef);
// Asks for the file; nullopt when the user cancelled or no dialog is installed.
std::optional<std::string> AskGLChartExportPath(std::int64_t tRef);

// The width of a header column: 296 per byte of its Windows-1252 text, at most 65535.
int GLChartColumnWidth(const std::string& header);

// Writes the 3-D chart's workbook from a computed scene (its export rows); the result of the
// writer. Then opens it, or tells the user why it could not be written.
int Write3DGraphWorkbook(const std::string& path, const S3DScene& scene);

// One drawn row of the class chart: its name and its 101 class counts.
struct SClassColumn {
    std::string name;
    std::vector<int> counts; // 101
};
// Writes the class chart's workbook; rows past column 255 cannot be stored, and the user is
// told how many were left out. The result of the writer.
int WriteClassChartWorkbook(const std::string& path, const std::vector<SClassColumn>& rows);

// After a write: opens the file (result 1), or tells the user the path and the error (0).
int FinishGLChartWorkbook(const std::string& path, int written, int savedErrno);
