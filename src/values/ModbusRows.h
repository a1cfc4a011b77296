#pragma once
// Rows of the Modbus meters ("Modbus-I/O n", one root per bus): power, voltages, currents,
// power factor, energies and frequency of each meter, in physical units.
//
// Each meter keeps its minimum, maximum, bar and alarm marks in the Modbus channel record of its
// global meter index (the bus's first meter plus its number on the bus), so meters with the same
// number on two buses stay apart. The age of a bus lives in the record of the bus's index.

#include <optional>

#include "values/RowFrame.h"

// 1 when roots follow this one, 0 after the last root, and 0 when the category is switched off.
int UpdateModbusRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// The meter a row shows: the number of its item text on the bus, from the bus's first meter;
// -1 for a row that belongs to no bus.
int ModbusMeterIndexOf(const CTabulorixTree& grid, const CTreeItem* root, const CTreeItem* row);
// Where a row keeps its statistics (registered with the statistics lookup).
std::optional<SStatisticsSlot> ModbusStatisticsSlot(const CTabulorixTree& grid, const CTreeItem* root,
                                                    const CTreeItem* row);
// The Modbus steps of the counter reset: a wanted frequency offset, and the energy baselines.
void RegisterModbusCounterReset();
