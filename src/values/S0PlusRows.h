#pragma once
// Rows of the S0-plus counters ("S0_Plus-I/O"): one row per value slot of a counter, numbered
// like the slots of a meter; the root shows the summed imported energy or active power.
// Minimum, maximum, alarm marks and bar of each slot live in the counter record.

#include <optional>

#include "values/RowFrame.h"

// 1 after the walk, 0 when the category is switched off or the root is not valid.
int UpdateS0PlusRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// Where a row of the category keeps its statistics (registered with the statistics lookup).
std::optional<SStatisticsSlot> S0PlusStatisticsSlot(const CTabulorixTree& grid, const CTreeItem* root,
                                                    const CTreeItem* row);
