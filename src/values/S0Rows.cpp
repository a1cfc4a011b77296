#include "values/S0Rows.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/codes/Categories.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/system/Utilities.h"
#include "grid/GridLog.h"
#include "grid/RefreshScheduler.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "values/CounterRowsShared.h"
#include "values/ResetItemValues.h"
#include "values/RowFrame.h"
#include "values/SaveItemCell.h"

namespace {

constexpr int kAdapters = 32;
// The rate is left alone while a counting window is younger than this.
constexpr dword kDecayAfterMs = 20000;

// The icon of a power row: one of three 16-step animations chosen by the series colour.
int PowerRowImage(const std::string& colourText, int counterState) {
    const int f = ((counterState % 16) + 16) % 16;
    const unsigned long colour = std::strtoul(colourText.c_str(), nullptr, 16);
    const unsigned r = colour & 0xFF;
    const unsigned g = (colour >> 8) & 0xFF;
    const unsigned b = (colour >> 16) & 0xFF;
    if (r == g && g > b)
        return f + 213;
    if (b > (3 * r) / 2)
        return f + 70;
    return f + 197;
}

// The rate shown: after 20 s without a closed window it falls as the window grows, never above
// the last rate. Only the shown rate decays: the pulses of the open window stay with the input
// thread, which adds them to the total when the window closes.
double ShownRate(const SNodeInfo& record) {
    const std::int32_t rate = record.Value(0);
    const dword t = TickDiff(GridTickCount(), static_cast<dword>(record.Shown(0)));
    if (t <= kDecayAfterMs)
        return rate;
    const double decayed = std::trunc(60000.0 / t * LoadRelaxed(record.adParam[1]));
    return std::min(static_cast<double>(rate), decayed);
}

void FormatS0Row(CTabulorixTree& grid, CTreeItem* node, int secondOfDay) {
    CItemInfo& info = *node->GetInfo();
    const int n = grid.GetNodeIndex(node);
    if (n < 0 || n >= kAdapters)
        return;
    const int m = grid.GetChannelIndex(node);
    SNodeInfo& record = gTVS.aS0Nodes[n];
    SS0Adapter& adapter = gTVS.g_S0Adapters[n];
    const int age = LoadRelaxed(record.nErrors);
    ApplyStaleColor(grid, node, age);
    // The power row has a value once the input closed its first counting window; the pulse count
    // goes on from the reading the row kept ("Init"). While the converter cannot be opened both
    // rows store nothing; the pulses that came before are counted all the same.
    if (!DeviceValueGate(grid, node, {m != 0 || record.HasReading(), FreshAt(age)}))
        return;
    SRowNumbers nums = ReadRowNumbers(info);
    const bool priced = IsConsumptionView();
    const double price = LoadRelaxed(adapter.dViewFactor);

    double value;
    if (m == 0) {
        if (priced) {
            nums.upper *= price / 1000;
            nums.lower *= price / 1000;
        }
        value = nums.zero + ShownRate(record) / (nums.range / (nums.end - nums.zero));
        if (std::isfinite(value))
            StoreSample(info, secondOfDay, value);
        UpdateInstrument(info, &record, 0, value);
        if (priced)
            value *= price / 1000;
    } else {
        const std::int32_t total = LoadRelaxed(adapter.nTotalPulses);
        const double s = nums.zero + total / (nums.range / (nums.end - nums.zero));
        const double multiplier = LoadRelaxed(record.adParam[0]);
        if (priced) {
            nums.lower *= price;
            nums.upper *= price;
            value = price * multiplier * s;
        } else {
            value = multiplier * s;
        }
        StoreSample(info, secondOfDay, total);
        UpdateInstrument(info, &record, 0, value);
    }

    const double percent = BarPercent(value, nums.scaleStart, nums.scaleEnd);
    if (LoadRelaxed(gTVS.tRunTime) > 180)
        CheckLimits(grid, node, &record, m, value, percent, nums, age < 2 ? LIMITS_BOTH : LIMITS_NONE);

    if (m == 0) {
        KeepMinMax(*SStatisticsSlot::Of(&record, 0), value, ProgramClock().Now());
        WriteCell(grid, node, SUB_MIN, FormatNumber(record.Min(0), "%0.4f"));
        WriteCell(grid, node, SUB_MAX, FormatNumber(record.Max(0), "%0.4f"));
        WriteCell(grid, node, SUB_MIN_TIME, TimeText(record.MinTime(0)));
        WriteCell(grid, node, SUB_MAX_TIME, TimeText(record.MaxTime(0)));
    } else {
        for (int sub : {SUB_MIN, SUB_MIN_TIME, SUB_MAX, SUB_MAX_TIME})
            WriteCell(grid, node, sub, "");
    }

    record.SetBar(0, percent);
    WriteCell(grid, node, SUB_BAR, BarText(percent));
    if (m == 0)
        SetRowImage(grid, node, PowerRowImage(info.GetSubItem(SUB_SERIES_COLOR), LoadRelaxed(record.nSubType)));
    WriteCell(grid, node, SUB_VALUE, FormatNumber(value, ViewFormat(1)));
}

std::string LongText(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", v);
    return buf;
}

bool ResetS0Counter(ECounterStep step, SCounterReset& reset) {
    if (reset.channel != 1 || step == ECounterStep::SetValue)
        return false;
    const int n = reset.grid.GetNodeIndex(reset.row);
    if (n < 0 || n >= kAdapters)
        return false;
    std::int32_t& total = gTVS.g_S0Adapters[n].nTotalPulses;
    const CItemInfo& info = *reset.row->GetInfo();
    if (step == ECounterStep::Reset) {
        GridLogMessage("RES", "S0-Counter-Reset....", info.GetSubItem(SUB_NAME).c_str(), LoadRelaxed(total));
        // The value is 0 or the negated wanted reading; the end value is the energy of a pulse.
        const double f = CellNumber(info.GetSubItem(SUB_END_VALUE));
        if (f != 0)
            StoreRelaxed(total, static_cast<std::int32_t>(std::trunc(-(reset.value / f))));
    }
    SaveItemCell(reset.grid, reset.row, SAVE_INIT, LongText(static_cast<long>(LoadRelaxed(total))));
    return true;
}

} // namespace

int UpdateS0Rows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_S0) == 0 || !root || !root->GetInfo())
        return 0;
    CRedrawLock redraw(grid);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node != root)
            FormatS0Row(grid, node, secondOfDay);
    });
    return 1;
}

void RegisterS0CounterReset() {
    RegisterCounterReset(CAT_S0, ResetS0Counter);
}
