#pragma once
// Rows of the USB I/O boards ("USB-I/O n"): UpdateUsbIoRows for the K8055 boards,
// UpdateUsbIoRowsWide for the K8061 boards. Besides the values they turn the value cells of the
// digital outputs into the set values the board threads send.

class CTabulorixTree;
class CTreeItem;

// The board's sweep time in ms after the walk; 0 (K8055) or 1 (K8061) when the category is
// switched off, the board backend is not loaded or the board has no channel block.
int UpdateUsbIoRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);
int UpdateUsbIoRowsWide(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);
