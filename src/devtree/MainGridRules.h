#pragma once
// What the main grid decides about its rows without a widget: the icon a row gets when it is
// expanded, and where a slider opened over a set-value cell starts.

#include <optional>

#include "grid/TabulorixTree.h"

// The icon of an expanded row: a root's by its category, a device row's by its kind; `current`
// for the rows whose icon stays (Kalendro rows, wireless M-Bus rows, categories without a rule).
int ExpandedRowIcon(const CTabulorixTree& tree, const CTreeItem* item, int current);

// The start position of the slider over a row's cell: the device's set value scaled into the
// slider's range 0..measuring range. returnKey: opened by the Return key, which reads a 1-Wire
// device's first value word without the reversal of a falling scale. Nothing when the row's
// device has no record table yet (a USB-I/O board that is not open): then no slider opens.
std::optional<int> SliderStartValue(const CTabulorixTree& tree, const CTreeItem* item, bool returnKey);
