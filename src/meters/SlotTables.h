#pragma once
// Per value slot of a meter: unit, scale factor of stored and charted values, and the default
// texts a new meter row gets in its columns. The S0-plus counter rows share the unit and default
// texts and have a factor, range and end value of their own.

#include <string_view>

struct SEDLSlotRow {
    std::string_view unit;
    double factor;
    std::string_view scaleStart;
    std::string_view scaleEnd;
    std::string_view zeroPoint;
    std::string_view endValue;
    std::string_view range;
    std::string_view lowerLimit;
    std::string_view upperLimit;
};

// The row of a slot; slot numbers outside 0..36 get the row for unknown slots ("?").
const SEDLSlotRow& GetEDLSlotRow(int slot);

double GetEDLSlotFactor(int slot);
std::string_view GetEDLSlotUnit(int slot);
std::string_view GetEDLSlotScaleStart(int slot);
std::string_view GetEDLSlotScaleEnd(int slot);
std::string_view GetEDLSlotZeroPoint(int slot);
std::string_view GetEDLSlotEndValue(int slot);
std::string_view GetEDLSlotRange(int slot);
std::string_view GetEDLSlotLowerLimit(int slot);
std::string_view GetEDLSlotUpperLimit(int slot);

int GetS0PlusSlotFactor(int slot);
std::string_view GetS0PlusSlotRange(int slot);
std::string_view GetS0PlusSlotEndValue(int slot);

// Found tests of the meter records: bit slot of meter row's found mask (a row outside 0..63 has
// none), of the history record's, and of S0-plus counter record entry's (an entry outside 0..15
// has none).
int IsEDLSlotFound(int row, int slot);
int IsEDLHistorySlotFound(int slot);
int IsS0PlusSlotFound(int entry, int slot);
