#pragma once
// The row formatters of 1-Wire adapter roots: UpdateTarvelinRows for serial adapters and
// UpdateTarvelinUsbRows for USB adapters. The root row shows the adapter's status (nodes seen,
// cycle time, last enumeration); each device row shows what the adapter thread stored in the
// adapter's node buffer. Switch rows carry the user's wanted output state from the value cell
// back into the node record, where the adapter thread picks it up.

#include <string>

class CTabulorixTree;
class CTreeItem;

// Both return the adapter's last read-cycle time in ms (0 when the category is switched off).
int UpdateTarvelinRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);
int UpdateTarvelinUsbRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// Compass points of a wind vane reading 0..15 (string ids 20796..20811).
std::string CompassPointText(int point);
