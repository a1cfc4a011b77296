#pragma once
// The row formatter of the Serials root: one row per serial device described by an INI file.
// The row shows the device's value as the device thread parsed it (no scaling), keeps minimum
// and maximum in the device's channel record, feeds the store and colours stale rows. The
// limit cells of these rows raise no alarm.

class CTabulorixTree;
class CTreeItem;

// 1 after the walk; 0 when the category is switched off or the root is not valid.
int UpdateSerialRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);
