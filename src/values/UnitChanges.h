#pragma once
// Unit changes of a row: when the user picks another unit of the same quantity, the row's scale,
// zero point, end value, limits and the shown minimum and maximum are converted so that they
// keep their physical meaning. Where the row's formatter keeps minimum and maximum in the shown
// unit, the kept values are converted as well, so the next refresh does not print the old ones.

#include <string>

class CTabulorixTree;
class CTreeItem;

// One conversion: multiply (new = old x a + b) or divide (new = (old - a) / b + c).
struct SUnitConversion {
    const char* from; // UTF-8
    const char* to;
    bool divide;
    double a;
    double b;
    double c;
    int precision;
};
// The conversion from one unit to another, or null.
const SUnitConversion* FindUnitConversion(const std::string& from, const std::string& to);

// oldUnit: the unit cell's text before the edit; the new unit is in the unit cell (sub-item 6).
void ChangeItemUnit(CTabulorixTree& grid, CTreeItem* item, const std::string& oldUnit);
