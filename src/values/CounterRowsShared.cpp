/*
 * Helpers that total device readings for a collapsed root, pass scaled values to a row's store and
 * keep numbers within their limits.
 */
#include "values/CounterRowsShared.h"

#include <algorithm>

#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/store/Storage.h"
#include "grid/TabulorixTree.h"
#include "values/RowFrame.h"

bool RootShowsTotal(const CTreeItem* root) {
    // A null root counts as one without a total.
    return root && root->m_bCollapsed && root->HasChildren();
}

void SRowTotal::Add(double value, bool given, int failedReads) {
    if (!given)
        return;
    sum += value;
    // The stalest reading sets the age: reads 0, 3 and 1 give 3.
    age = std::max(age, failedReads);
}

void StoreSample(const CItemInfo& info, int secondOfDay, double v) {
    if (info.m_pStorage)
        info.m_pStorage->PutValue(secondOfDay, RoundToInt32(v));
}

std::string CountText(std::int32_t v) {
    return FormatNumber(std::max(v, 0), "%d");
}

int CurrentViewType() {
    return LoadRelaxed(gTVS.nViewType);
}

bool IsConsumptionView() {
    return CurrentViewType() == 4;
}

double WithinStoreRange(double v) {
    return (v < -9999999.0 || v > 9999999.0) ? 0.0 : v;
}
