/*
 * Answers questions about a value slot from one constant table, with a single fallback row for
 * numbers outside it. The EDL getters all go through GetEDLSlotRow, so the range check exists once
 * and each getter only picks a column. The S0-plus functions do not use the table and treat just
 * the current slot differently. Nothing here changes at run time, so the functions can be called
 * from several threads without locking.
 */
#include "meters/SlotTables.h"

#include <array>

namespace {

// One row per slot 0..36, in slot order; the decimal texts keep the comma as they are stored.
constexpr std::array<SEDLSlotRow, 37> kSlotRows{{
    {"kWh", 1, "0", "1000", "0", "32000", "32000", "0", "10000"},     // 0
    {"kWh", 1, "0", "1000", "0", "32000", "32000", "0", "10000"},     // 1
    {"W", 0.1, "0", "100", "0", "320000", "32000", "0", "10000"},     // 2
    {"W", 1, "0", "100", "0", "32000", "32000", "0", "10000"},        // 3
    {"var", 1, "0", "100", "0", "32000", "32000", "0", "10000"},      // 4
    {"var", 1, "0", "100", "0", "32000", "32000", "0", "10000"},      // 5
    {"va", 1, "0", "100", "0", "32000", "32000", "0", "10000"},       // 6
    {"va", 1, "0", "100", "0", "32000", "32000", "0", "10000"},       // 7
    {"P/S", 1000, "-1", "1", "0", "20", "20000", "-1", "1"},          // 8
    {"Hz", 100, "49,7", "50,3", "0", "100", "10000", "49,8", "50,2"}, // 9
    {"\u00b0C", 100, "-10", "60", "0", "320", "32000", "5", "40"},    // 10
    {"W", 1, "0", "1000", "0", "32000", "32000", "0", "1000"},        // 11
    {"W", 1, "0", "100", "0", "32000", "32000", "0", "10000"},        // 12
    {"W", 1, "0", "100", "0", "32000", "32000", "0", "10000"},        // 13
    {"var", 1, "0", "100", "0", "32000", "32000", "0", "1000"},       // 14
    {"var", 1, "0", "100", "0", "32000", "32000", "0", "1000"},       // 15
    {"A", 100, "0", "20", "0", "320", "32000", "0", "80"},            // 16
    {"V", 100, "210", "250", "0", "320", "32000", "215", "240"},      // 17
    {"P/S", 1000, "-1", "1", "0", "32", "32000", "-1", "1"},          // 18
    {"W", 1, "0", "100", "0", "32000", "32000", "0", "10000"},        // 19
    {"W", 1, "0", "100", "0", "32000", "32000", "0", "10000"},        // 20
    {"var", 1, "0", "100", "0", "32000", "32000", "0", "1000"},       // 21
    {"var", 1, "0", "100", "0", "32000", "32000", "0", "1000"},       // 22
    {"A", 100, "0", "20", "0", "320", "32000", "0", "80"},            // 23
    {"V", 100, "210", "250", "0", "320", "32000", "215", "240"},      // 24
    {"P/S", 1000, "-1", "1", "0", "32", "32000", "-1", "1"},          // 25
    {"W", 1, "0", "100", "0", "32000", "32000", "0", "10000"},        // 26
    {"W", 1, "0", "100", "0", "32000", "32000", "0", "10000"},        // 27
    {"var", 1, "0", "100", "0", "32000", "32000", "0", "1000"},       // 28
    {"var", 1, "0", "100", "0", "32000", "32000", "0", "1000"},       // 29
    {"A", 100, "0", "20", "0", "320", "32000", "0", "80"},            // 30
    {"V", 100, "210", "250", "0", "320", "32000", "215", "240"},      // 31
    {"P/S", 1000, "-1", "1", "0", "32", "32000", "-1", "1"},          // 32
    {"kWh", 1, "0", "1000", "0", "32000", "32000", "0", "10000"},     // 33
    {"kWh", 1, "0", "1000", "0", "32000", "32000", "0", "10000"},     // 34
    {"", 1, "0", "100", "0", "32000", "32000", "0", "12"},            // 35
    {"W", 1, "0", "1000", "0", "32000", "32000", "0", "10000"},       // 36
}};

// Has the same scaling and limits as the kWh rows; only the unit sets it apart, so a caller can
// show an unknown slot without a special case.
constexpr SEDLSlotRow kOtherSlotRow{"?", 1, "0", "1000", "0", "32000", "32000", "0", "10000"};

// The S0-plus counters store the current (slot 16) in hundredths, all else unscaled.
constexpr int kS0PlusCurrentSlot = 16;

} // namespace

// The reference and the texts in the row stay valid for the whole run, as both tables are static
// and the views point to literals.
const SEDLSlotRow& GetEDLSlotRow(int slot) {
    // The sign is tested before the cast below, which would turn -1 into a huge index.
    if (slot < 0 || slot >= static_cast<int>(kSlotRows.size()))
        return kOtherSlotRow;
    // The index is the slot number itself, so rows must not be reordered. A row missing from the
    // initializer would compile and leave an empty one at the end.
    return kSlotRows[static_cast<std::size_t>(slot)];
}

// In every row the range divided by the factor equals the end value: slot 9 has 10000 / 100 = 100,
// slot 2 has 32000 / 0.1 = 320000. Change the three together.
double GetEDLSlotFactor(int slot) {
    return GetEDLSlotRow(slot).factor;
}
std::string_view GetEDLSlotUnit(int slot) {
    return GetEDLSlotRow(slot).unit;
}
std::string_view GetEDLSlotScaleStart(int slot) {
    return GetEDLSlotRow(slot).scaleStart;
}
std::string_view GetEDLSlotScaleEnd(int slot) {
    return GetEDLSlotRow(slot).scaleEnd;
}
std::string_view GetEDLSlotZeroPoint(int slot) {
    return GetEDLSlotRow(slot).zeroPoint;
}
std::string_view GetEDLSlotEndValue(int slot) {
    return GetEDLSlotRow(slot).endValue;
}
std::string_view GetEDLSlotRange(int slot) {
    return GetEDLSlotRow(slot).range;
}
std::string_view GetEDLSlotLowerLimit(int slot) {
    return GetEDLSlotRow(slot).lowerLimit;
}
std::string_view GetEDLSlotUpperLimit(int slot) {
    return GetEDLSlotRow(slot).upperLimit;
}

// The same relation holds for these counters: slot 16 has 32000 / 100 = 320, the other slots 32000
// / 1 = 32000.
int GetS0PlusSlotFactor(int slot) {
    return slot == kS0PlusCurrentSlot ? 100 : 1;
}
// The range does not depend on the slot.
std::string_view GetS0PlusSlotRange(int) {
    return "32000";
}
std::string_view GetS0PlusSlotEndValue(int slot) {
    return slot == kS0PlusCurrentSlot ? "320" : "32000";
}
