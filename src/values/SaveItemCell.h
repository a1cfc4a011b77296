#pragma once
// Per-row settings: every row keeps what the user can edit under a key of its own,
// base\folder\[adapter id\]ID[\channel], with the values "01".."26" (column n), "CB0" (the flag
// word) and "Init" (the initial value). SaveItemCell stores one changed cell there and keeps the
// running 1-Wire side informed (change bits, the DS2423 counter offset).
//
// Parts of the key that come from devices, files or the network (ID texts, adapter ids, root
// texts) are escaped as single key names; a part that reads ".." is refused (nothing is saved).

#include <functional>
#include <string>

class CTabulorixTree;
class CTreeItem;

// Special sub-item indexes.
enum : int { SAVE_FLAGS = -1, SAVE_INIT = -3, SAVE_FOCUS_COLUMN = -10 };

// Stores the cell and returns the text as stored: the DS2423 counter offset (value column of a
// counter device row) replaces the caller's text with the new offset.
std::string SaveItemCell(CTabulorixTree& grid, CTreeItem* item, int subItem, std::string text);

// The settings key of a row, or "" when it has none (no record, a refused part).
std::string ItemKeyPath(const CTabulorixTree& grid, const CTreeItem* item);

// The value name under which a wireless M-Bus device row keeps its key column, by the row's
// receiver (the root's group index); installed by the wireless M-Bus code. Without it the
// column is kept under "02".
void SetWMBusKeyColumnName(std::function<std::string(int receiver)> fn);
