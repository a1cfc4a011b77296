#pragma once
// Tooltip texts of the grid's cells, built on demand for the one cell under the mouse from the
// cell's texts, the row's identity, string resources and a few values of the global state. The
// widget shows the text multi-line, at most 300 pixels wide, for 9 seconds.

#include <functional>
#include <string>

class CTabulorixTree;

constexpr int kTooltipWidth = 300;   // pixels; longer lines wrap
constexpr int kTooltipShowMs = 9000; // the tooltip disappears after this time

// Tool id of a cell: (row << 10) + ((subItem & 0x3FF) + 1); sub-item -1 is column 0.
int TooltipToolId(int row, int subItem);
// The row and sub-item of a tool id; sub-items beyond the last with a tooltip of their own (24
// on the live day, 25 with the standard-deviation column of a stored day or year) and column 0
// become 0. False for id 0 (no text).
bool DecodeTooltipToolId(int id, int shownPeriod, int& row, int& subItem);

// The text of the cell (row, sub-item s as decoded above). isEditable(row, s) says whether the
// cell has an editor. Builds on the list texts (and refreshes a few list cells of the row first).
std::string CellTooltipText(CTabulorixTree& grid, int row, int subItem,
                            const std::function<bool(int row, int subItem)>& isEditable);
