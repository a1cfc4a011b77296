#pragma once
// Services of the live values that the grid calls but that live in a higher layer (they need
// the settings keys of rows and the number formats of the formatters). The program installs
// them at start-up; tests install fakes. Without an installed service the call does nothing.

#include <functional>
#include <string>

class CTabulorixTree;
class CTreeItem;

struct SGridServices {
    // Stores one cell of a row under the row's settings key (sub-item -1: the flag word).
    std::function<void(CTabulorixTree&, CTreeItem*, int subItem, const std::string& text)> SaveItemCell;
    // Converts one numeric cell: v' = (v - offset) / divisor + addend, written back compactly.
    std::function<void(CTabulorixTree&, CTreeItem*, int subItem, double offset, double divisor, double addend,
                       int decimals)>
        RescaleColumn;
};

// Installs the services (meant for start-up and tests, before other threads use the grid).
void SetGridServices(SGridServices services);
const SGridServices& GridServices();
