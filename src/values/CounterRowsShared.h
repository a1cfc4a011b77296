#pragma once
// Small steps the counter, board and meter formatters share: whether a root shows its total,
// the row icon (LiveRowTools), the history hand-off of a scaled value, and the view-type tests.

#include <cstdint>
#include <string>

#include "values/LiveRowTools.h"

class CTabulorixTree;
class CTreeItem;
class CItemInfo;

// The root is collapsed and shows an expand sign (children or a forced sign): it shows the sum.
bool RootShowsTotal(const CTreeItem* root);

// A root's total over several devices: the sum of the readings the devices gave, and the failed
// reads of the stalest device in it. A total with a stale reading in it is no total of now: the
// root shows it in the stale colour (ApplyStaleColor with age), as each stale row keeps its last
// reading on show. A device that has not given the reading adds nothing, neither value nor age.
struct SRowTotal {
    double sum = 0;
    int age = 0;
    void Add(double value, bool given, int failedReads);
};
// Hands v, rounded half away from zero, to the row's store when it has one.
void StoreSample(const CItemInfo& info, int secondOfDay, double v);
// A count for a key cell: "%d" with negative counts as 0, "#inf" from 1 000 000 on.
std::string CountText(std::int32_t v);
// The view type, and whether it is the consumption view (4).
int CurrentViewType();
bool IsConsumptionView();
// Slot values at or beyond +-9 999 999 are out of what a store takes: they count as 0.
double WithinStoreRange(double v);
