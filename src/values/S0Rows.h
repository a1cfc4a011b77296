#pragma once
// Rows of the S0 inputs ("S0-Counter"): per adapter a power row (channel 0) from the pulse rate
// and a meter row (channel 1) from the total pulse count, priced in the consumption view.

class CTabulorixTree;
class CTreeItem;

// 1 after the walk, 0 when the category is switched off or the root is not valid.
int UpdateS0Rows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// The S0 steps of the counter reset and of the exit save (ResetItemValues).
void RegisterS0CounterReset();
