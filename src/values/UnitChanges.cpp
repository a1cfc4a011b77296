/*
 * Converts the numbers of a row after its unit cell was edited. ChangeItemUnit looks up the pair
 * of old and new unit in a fixed table, lets the grid convert the value columns, converts the kept
 * minimum and maximum where they are held in the shown unit, and last updates the row's instrument
 * window. The instrument comes last because it reads scale and limits back from the converted
 * cells.
 */
#include "values/UnitChanges.h"

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "grid/InstrumentWindow.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "values/RowFrame.h"

namespace {

constexpr bool X = false; // multiply
constexpr bool D = true;  // divide

// Each direction has its own entry, and a, b and c change their meaning with the divide flag. 20
// °C becomes 20 x 1.8 + 32 = 68 °F, and 68 °F becomes (68 - 32) / 1.8 = 20 °C. °R is the Réaumur
// scale: 212 °F gives 180 / 2.25 = 80. All factors and divisors are positive, so a minimum stays a
// minimum; a negative one would require swapping the kept extremes.
constexpr SUnitConversion kConversions[] = {
    {"°C", "°F", X, 1.8, 32, 0, 4},
    {"°C", "K", D, -273.15, 1, 0, 4},
    {"°C", "°R", X, 0.8, 0, 0, 4},
    {"°F", "°C", D, 32, 1.8, 0, 4},
    {"°F", "K", D, 32, 1.8, 273.15, 4},
    {"°F", "°R", D, 32, 2.25, 0, 4},
    {"K", "°C", X, 1, -273.15, 0, 4},
    {"K", "°F", D, 273.15, 0.5555555555555556, 32, 4},
    {"K", "°R", D, 273.15, 1.25, 0, 4},
    {"°R", "°C", X, 1.25, 0, 0, 4},
    {"°R", "°F", X, 2.25, 32, 0, 4},
    {"°R", "K", X, 1.25, 273.15, 0, 4},
    {"KB", "MB", D, 0, 1024, 0, 2},
    {"KB", "GB", D, 0, 1048576, 0, 4},
    {"MB", "KB", X, 1024, 0, 0, 2},
    {"MB", "GB", D, 0, 1024, 0, 2},
    {"GB", "KB", X, 1048576, 0, 0, 2},
    {"GB", "MB", X, 1024, 0, 0, 4},
    {"k", "M", D, 0, 1000, 0, 4},
    {"M", "k", X, 1000, 0, 0, 2},
    {"kts", "km/h", X, 1.852, 0, 0, 4},
    {"kts", "m/s", D, 0, 1.9438444924406046, 0, 4},
    {"km/h", "kts", D, 0, 1.852, 0, 4},
    {"km/h", "m/s", D, 0, 3.6, 0, 4},
    {"m/s", "kts", X, 1.9438444924406046, 0, 0, 4},
    {"m/s", "km/h", X, 3.6, 0, 0, 4},
    {"sm", "km", X, 1.852, 0, 0, 4},
    {"sm", "m", X, 1852, 0, 0, 4},
    {"km", "sm", D, 0, 1.852, 0, 4},
    {"km", "m", X, 1000, 0, 0, 4},
    {"m", "sm", D, 0, 1852, 0, 4},
    {"m", "km", D, 0, 1000, 0, 4},
    {"m", "ft", X, 3.2808399, 0, 0, 4},
    {"ft", "m", D, 0, 3.2808399, 0, 4},
    {"hPa", "mmHg", X, 0.7500616827, 0, 0, 4},
    {"mmHg", "hPa", D, 0, 0.7500616827, 0, 4},
    {"hPa", "inHg", X, 0.0296133971, 0, 0, 4},
    {"inHg", "hPa", D, 0, 0.0296133971, 0, 4},
    {"W", "KW", D, 0, 1000, 0, 4},
    {"KW", "W", X, 1000, 0, 0, 4},
    {"lx", "W/m²", D, 0, 126.755, 0, 2},
    {"W/m²", "lx", X, 126.755, 0, 0, 0},
};

double Convert(const SUnitConversion& c, double v) {
    // In the multiply form c is not used. 300 K to °F takes the divide form: 26.85 /
    // 0.5555555555555556 + 32 = 80.33.
    return c.divide ? (v - c.a) / c.b + c.c : v * c.a + c.b;
}

// Rows whose formatter keeps minimum and maximum in the shown unit. 1-Wire rows keep raw values
// (scaled through the converted zero point and end value), except the thermocouple rows.
bool KeepsShownMinMax(const CTabulorixTree& grid, const CTreeItem* node) {
    if (grid.GetCategory(node) != CAT_TARVELIN)
        return true;
    // Of a thermocouple row just the channels up to 1 count; its higher channels are treated like
    // the other 1-Wire rows.
    return grid.GetItemType(node) == KIND_THERMOCOUPLE && grid.GetChannelIndex(node) <= 1;
}

void ConvertKeptMinMax(const CTabulorixTree& grid, const CTreeItem* node, const SUnitConversion& c) {
    if (!KeepsShownMinMax(grid, node))
        return;
    // A row without a statistics slot has nothing to convert. Below, each extreme keeps the time
    // at which it was taken, since the conversion is no new measurement.
    auto slot = FindStatisticsSlot(grid, node);
    if (!slot)
        return;
    // Start values stay start values: they mean "nothing taken yet".
    if (const double v = slot->Min(); v != kMinStart)
        slot->SetMin(Convert(c, v), slot->MinTime());
    if (const double v = slot->Max(); v != kMaxStart)
        slot->SetMax(Convert(c, v), slot->MaxTime());
}

} // namespace

const SUnitConversion* FindUnitConversion(const std::string& from, const std::string& to) {
    // The texts must match exactly. No entry maps a unit to itself, so an edit that leaves the
    // unit as it was yields null and changes no numbers. The pointer leads into the constant table
    // and must not be freed.
    for (const auto& c : kConversions)
        if (from == c.from && to == c.to)
            return &c;
    return nullptr;
}

void ChangeItemUnit(CTabulorixTree& grid, CTreeItem* item, const std::string& oldUnit) {
    CItemInfo* info = item ? item->GetInfo() : nullptr;
    if (!info)
        return;
    CTreeWriteLock lock(grid.Lock());
    const std::string newUnit = info->GetSubItem(SUB_UNIT);
    // For a pair not in the table the numbers stay as they are, but the instrument below still
    // receives the new unit text.
    if (const SUnitConversion* c = FindUnitConversion(oldUnit, newUnit)) {
        if (c->divide)
            grid.ConvertValueColumns(item, c->a, c->b, c->c, c->precision);
        else
            grid.ScaleValueColumns(item, c->a, c->b, c->precision);
        ConvertKeptMinMax(grid, item, *c);
    }
    if (IInstrumentWindow* window = InstrumentOf(info); window && window->IsWindow()) {
        window->SetRange(CellNumber(info->GetSubItem(SUB_SCALE_START)), CellNumber(info->GetSubItem(SUB_SCALE_END)));
        window->SetUnit(newUnit);
        window->SetLimits(CellNumber(info->GetSubItem(SUB_LOWER)), CellNumber(info->GetSubItem(SUB_UPPER)));
        window->Redraw();
    }
}
