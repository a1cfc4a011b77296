#pragma once
// Rows of the electricity meters ("EDL-..."): one row per value slot of a meter record; the
// root shows the summed active power or imported energy. Minimum, maximum, alarm marks and bar
// of each slot live in the meter record.

#include <optional>

#include "values/RowFrame.h"

// 1 after the walk, 0 when the category is switched off or the root is not valid.
int UpdateEdlRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// Where a row keeps its statistics (registered with the statistics lookup).
std::optional<SStatisticsSlot> EdlStatisticsSlot(const CTabulorixTree& grid, const CTreeItem* root,
                                                 const CTreeItem* row);
// The meter steps of the counter reset: the import and export baselines (Ctrl held: 0).
void RegisterEdlCounterReset();
