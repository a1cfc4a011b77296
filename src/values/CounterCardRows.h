#pragma once
// Rows of the counter card ("MFC-I/O n"): whether the card answers (root icon and event log),
// the wanted state of each digital output from its value cell, and the scaled inputs.

class CTabulorixTree;
class CTreeItem;

// The card's poll cycle in ms after the walk; 0 when the category is switched off, the root is
// not valid, the card has no channel block or the card is lost.
int UpdateMfcIoRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);
