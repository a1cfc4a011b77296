/*
 * Brings the S0-plus counter records in gTVS into the grid and keeps the minimum, maximum, alarm
 * marks and bar percentage of each slot in those same records. UpdateS0PlusRows writes the root's
 * totals, then sends the rows below it through FormatS0PlusRow. A row finds its counter and slot
 * with S0PlusStatisticsSlot and must pass the device value gate before it stores anything. The
 * sample is stored before the unit and price conversions; limits and extremes use the converted
 * value.
 */
#include "values/S0PlusRows.h"

#include <algorithm>
#include <atomic>

#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "grid/TabulorixTree.h"
#include "meters/SlotTables.h"
#include "values/CounterRowsShared.h"

namespace {

constexpr int kCounters = 16;

// Holds the global count within 0 to 16 so that the total loop stays inside the table: 20 gives
// 16, -1 gives 0.
int CounterCount() {
    return std::clamp(LoadRelaxed(gTVS.g_nS0PlusCounters), 0, kCounters);
}

double SlotValue(const SS0PlusCounter& counter, int slot) {
    return LoadRelaxed(counter.adSlotValue[slot]);
}

// The key cell comes from the one counter named by the root's group index, while the total runs
// over the first CounterCount() counters.
void WriteS0PlusRootCells(CTabulorixTree& grid, CTreeItem* root) {
    const SS0PlusCounter& own = gTVS.g_S0PlusCounters[std::clamp(grid.GetGroupIndex(root), 0, kCounters - 1)];
    WriteCell(grid, root, SUB_KEY, FormatNumber(std::max(LoadRelaxed(own.nMaxValues), 0), "%d"));
    const bool energy = RootShowsTotal(root);
    const int slot = energy ? 0 : 2;
    SRowTotal total;
    for (int e = 0; e < CounterCount(); ++e) {
        const SS0PlusCounter& counter = gTVS.g_S0PlusCounters[e];
        total.Add(SlotValue(counter, slot), IsMaskSlotFound(counter.adwFoundMask, slot), LoadRelaxed(counter.nAge));
    }
    ApplyStaleColor(grid, root, total.age);
    WriteCell(grid, root, SUB_NAME, Str(energy ? 22514 : 20369));
    WriteCell(grid, root, SUB_LOCATION, Str(22435));
    WriteCell(grid, root, SUB_VALUE, FormatNumber(total.sum, energy ? "%0.4f" : ViewFormat(1)));
    WriteCell(grid, root, SUB_UNIT, energy ? "kWh" : "W");
    // WriteCell refreshes only a changed text; this call is made even when the total stayed the
    // same.
    grid.UpdateCellText(root, SUB_VALUE, true);
}

void FormatS0PlusRow(CTabulorixTree& grid, CTreeItem* root, CTreeItem* node, int secondOfDay) {
    const auto slot = S0PlusStatisticsSlot(grid, root, node);
    if (!slot)
        return;
    CItemInfo& info = *node->GetInfo();
    const int s = slot->nChannel;
    // The index is in range here, as S0PlusStatisticsSlot gives a slot only for 0 to 15.
    SS0PlusCounter& counter = gTVS.g_S0PlusCounters[grid.GetNodeIndex(node)];
    SRowNumbers nums = ReadRowNumbers(info);
    const int age = LoadRelaxed(counter.nAge);
    ApplyStaleColor(grid, node, age);
    // A slot the counter has not delivered holds a zero of no reading; a stale counter's slots
    // hold its last reading, which is no reading of now.
    if (!DeviceValueGate(grid, node, {IsMaskSlotFound(counter.adwFoundMask, s), FreshAt(age)}))
        return;

    double v = SlotValue(counter, s);
    // The sample is the slot's value times its factor, taken before the conversions, so a change
    // of view does not alter what is stored.
    if (info.m_pStorage) {
        v = WithinStoreRange(v);
        StoreSample(info, secondOfDay, GetS0PlusSlotFactor(s) * v);
    }
    const char* format = ViewFormat(1);
    if (grid.GetItemType(node) == KIND_METER_POWER_IMPORT) {
        const bool kiloWatts = info.GetSubItem(SUB_UNIT) == "KW";
        if (kiloWatts)
            v /= 1000;
        // At a price of 0.30, 2500 W gives 2500 * 0.30 / 1000 = 0.75; a "KW" row already holds 2.5
        // here and reaches 0.75 without the second division.
        if (IsConsumptionView()) {
            const double price = LoadRelaxed(counter.dViewFactor);
            v *= price;
            if (!kiloWatts)
                v /= 1000;
            format = "%0.2f";
            nums.lower *= price;
            nums.upper *= price;
        }
    }
    WriteCell(grid, node, SUB_VALUE, FormatNumber(v, format));
    UpdateInstrument(info, slot->pFlags, v);

    const double percent = BarPercent(v, nums.scaleStart, nums.scaleEnd);
    // From an age of 2 on no new alarm is raised, but a running one can still end.
    CheckLimits(grid, node, *slot, v, percent, nums, age < 2 ? LIMITS_BOTH : LIMITS_NONE);

    // Prices must not enter the extremes, which would otherwise mix money with power or energy.
    if (!IsConsumptionView()) {
        const time64 now = ProgramClock().Now();
        const std::uint32_t taken = KeepMinMax(*slot, v, now);
        if (taken & CF_NEW_MIN) {
            WriteCell(grid, node, SUB_MIN, FormatNumber(v, "%0.4f"));
            WriteCell(grid, node, SUB_MIN_TIME, TimeText(now));
        }
        if (taken & CF_NEW_MAX) {
            WriteCell(grid, node, SUB_MAX, FormatNumber(v, "%0.4f"));
            WriteCell(grid, node, SUB_MAX_TIME, TimeText(now));
        }
    }
    StoreRelaxed(counter.adSlotPercent[s], percent);
    WriteCell(grid, node, SUB_BAR, BarText(percent));
}

} // namespace

// The slot points straight into the global counter record, so writes through it change that
// record; an index outside the tables gives no slot.
std::optional<SStatisticsSlot> S0PlusStatisticsSlot(const CTabulorixTree& grid, const CTreeItem*,
                                                    const CTreeItem* row) {
    const int e = grid.GetNodeIndex(row);
    const int s = grid.GetChannelIndex(row);
    if (e < 0 || e >= kCounters || s < 0 || s >= EDL_SLOTS)
        return std::nullopt;
    SS0PlusCounter& counter = gTVS.g_S0PlusCounters[e];
    SStatisticsSlot slot;
    slot.pMin = &counter.adSlotMin[s];
    slot.pMax = &counter.adSlotMax[s];
    slot.pMinTime = &counter.atSlotMinTime[s];
    slot.pMaxTime = &counter.atSlotMaxTime[s];
    slot.pFlags = &counter.adwSlotFlags[s];
    slot.pRecord = &gTVS.aS0PlusNodes[e];
    slot.nChannel = s;
    return slot;
}

int UpdateS0PlusRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_EDL) == 0 || !root || !root->GetInfo())
        return 0;
    CRedrawLock redraw(grid);
    WriteS0PlusRootCells(grid, root);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node != root)
            FormatS0PlusRow(grid, root, node, secondOfDay);
    });
    return 1;
}
