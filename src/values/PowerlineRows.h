#pragma once
// Powerline (X10) rows: one root per shown house code ("Powerline A".."Powerline P") with one
// row per module. UpdatePowerlineRows is the roots' row formatter; ApplyPowerlineModuleType
// resets a module row to the defaults of the module type the user typed into its unit cell.

#include <cstdint>

class CTabulorixTree;
class CTreeItem;

// dwFacts bit: an X10 interface was found when the tree was built.
constexpr std::uint32_t FACT_X10_FOUND = 0x08000000;

// Always 0.
int UpdatePowerlineRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);
void ApplyPowerlineModuleType(CTabulorixTree& grid, CTreeItem* item);
