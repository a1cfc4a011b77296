#pragma once
// Rows of the RS485 counters ("RS485-I/O"): six rows per counter (active power, voltage,
// current, power factor, active and reactive energy); the root shows the first counter's clock
// and the summed power or the line speed.

class CTabulorixTree;
class CTreeItem;

// 1 after the walk, 0 when the category is switched off or the root is not valid.
int UpdateRs485Rows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);
