#pragma once
// The row formatter of the Air root (the fine-dust sensors): the rows of node i show sensor i's
// record, channel 0 PM10, every other channel PM2.5, scaled by the row's cells. Limit alarms
// start after the start-up grace; the PM10 row keeps minimum and maximum and takes its icon
// from its series colour and the record's counter state.

#include <cstdint>

class CTabulorixTree;
class CTreeItem;

// 1 after the walk; 0 when the category is switched off or the root is not valid.
int UpdateAirRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// The icon of the PM10 row for counter state s (0..15) and a series colour 0xHHBBAA.
int DustRowImage(std::uint32_t seriesColor, int s);
