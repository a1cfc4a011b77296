#pragma once
// Powerline (X10) rows: one root per shown house code ("Powerline A".."Powerline P") with one
// row per module. UpdatePowerlineRows is the roots' row formatter; ApplyPowerlineModuleType
// resets a module row to the defaults of the module type the user typed into its unit cell.

#include <cstdint>

#include "core/codes/StateFlags.h"

class CTabulorixTree;
class CTreeItem;

// Always 0.
int UpdatePowerlineRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);
void ApplyPowerlineModuleType(CTabulorixTree& grid, CTreeItem* item);
