#pragma once
// The workbook of the meter-register manager: the title row ("Kategorie", "Index" and the grid's
// column titles from column 1 on) and one row per grid row (its item text, its index and its
// cells, as numbers where they are numbers).

#include <ctime>
#include <string>
#include <vector>

struct SKvaExportRow {
    std::string label;
    int index = 0;
    std::vector<std::string> cells; // grid columns 1 ..
};

struct SKvaExport {
    std::vector<std::string> titles; // grid columns 0 ..
    std::vector<int> widths;         // pixels
    std::vector<SKvaExportRow> rows;
    std::time_t tNow = 0;
};

// 1 when the workbook was written, 0 otherwise.
[[nodiscard]] int WriteKvaWorkbook(const std::string& path, const SKvaExport& data);
