/*
 * Formats one Modbus bus per call: the root's cells first, then each row below it. A row's item
 * text and its bus select a global meter index, and that index addresses both the readings and the
 * channel record with bar, extremes and alarm marks. A reading passes the read mark and age gate
 * before it is stored, priced, judged and shown. The counter reset changes only offsets and
 * baselines in the meter record, which the next pass applies to the raw readings.
 */
#include "values/ModbusRows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "grid/TabulorixTree.h"
#include "values/CounterRowsShared.h"
#include "values/ResetItemValues.h"
#include "values/SaveItemCell.h"

namespace {

constexpr int kModbusMeters = 32;

int BusOf(const CTabulorixTree& grid, const CTreeItem* root) {
    // An index outside the table falls back to the nearest bus, so the result can be used as a
    // subscript without a check.
    return std::clamp(grid.GetGroupIndex(root), 0, kModbusMeters - 1);
}

// Shown value and history value of channel n of a meter.
struct SChannelValue {
    double shown;
    double history;
};
// Returns physical units before any pricing. Offsets and baselines are applied here, so the shown
// value and the history agree on them.
SChannelValue ChannelValue(const SModbusMeter& m, int n) {
    auto same = [](double v) { return SChannelValue{v, v}; };
    switch (n) {
    case 0:
        return same(LoadRelaxed(m.dPower));
    case 1:
        return same(LoadRelaxed(m.adVoltage[0]));
    case 2:
        return same(LoadRelaxed(m.adCurrent[0]));
    case 3: {
        const double pf = LoadRelaxed(m.dPowerFactor);
        // The one channel whose two values differ: a factor of 0.95 is shown as -0.05 but goes
        // into the history as 0.95.
        return {pf - 1, pf};
    }
    case 4:
        // The counter holds hundredths. A reading of 12345 with a baseline of 12000 gives 345 /
        // 100.0 = 3.45 kWh.
        return same((LoadRelaxed(m.nEnergy) - LoadRelaxed(m.nEnergyBase)) / 100.0);
    case 5:
        return same((LoadRelaxed(m.nEnergy2) - LoadRelaxed(m.nEnergy2Base)) / 100.0);
    case 6:
        return same(LoadRelaxed(m.dFrequency) + LoadRelaxed(m.dFrequencyOffset));
    case 7:
    case 8:
    case 9:
        return same(LoadRelaxed(m.adPower[n - 7]));
    case 10:
        return same(LoadRelaxed(m.adVoltage[1]));
    case 11:
        return same(LoadRelaxed(m.adCurrent[1]));
    case 12:
        return same(LoadRelaxed(m.adVoltage[2]));
    case 13:
        return same(LoadRelaxed(m.adCurrent[2]));
    case 14:
        return same(LoadRelaxed(m.dNeutralCurrent));
    // A channel without a case of its own gives this fixed value, not 0.
    default:
        return same(999.9);
    }
}

void WriteModbusRootCells(CTabulorixTree& grid, CTreeItem* root, const SModbusBus& bus, int busAge) {
    WriteCell(grid, root, SUB_KEY, CountText(LoadRelaxed(bus.nReadMs)));
    if (RootShowsTotal(root)) {
        const int first = LoadRelaxed(bus.nFirstMeter);
        SRowTotal total;
        for (int i = 0; i < LoadRelaxed(bus.nMeters); ++i) {
            const SModbusMeter& meter = gTVS.g_ModbusMeters[std::clamp(first + i, 0, kModbusMeters - 1)];
            // Bit 0 is the read mark of channel 0, the power being summed. The age is that of the
            // bus, so it is the same for each meter.
            total.Add(LoadRelaxed(meter.dPower), meter.WasRead(1u << 0), busAge);
        }
        ApplyStaleColor(grid, root, total.age);
        WriteCell(grid, root, SUB_VALUE, FormatNumber(total.sum, "%0.4f"));
        WriteCell(grid, root, SUB_UNIT, "W");
    } else {
        ApplyStaleColor(grid, root, 0); // the speed is no reading
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d bd", LoadRelaxed(bus.nBaud));
        WriteCell(grid, root, SUB_VALUE, buf);
        // Cleared so that the "W" of the total does not stay beside the baud rate.
        WriteCell(grid, root, SUB_UNIT, "");
    }
}

void FormatModbusRow(CTabulorixTree& grid, CTreeItem* root, CTreeItem* node, int busAge, int secondOfDay) {
    const int meterIndex = ModbusMeterIndexOf(grid, root, node);
    const int n = grid.GetChannelIndex(node);
    // Must come before n serves as a shift count and as a channel of the record. A meter index of
    // 0 or more also proves that the row has an item info, which is dereferenced next without a
    // test.
    if (meterIndex < 0 || !SNodeInfo::IsChannel(n))
        return;
    CItemInfo& info = *node->GetInfo();
    SModbusMeter& meter = gTVS.g_ModbusMeters[meterIndex];
    SNodeInfo& record = gTVS.aModbusNodes[meterIndex];
    // Coloured before the gate, so that a row which shows no value still gets the colour for its
    // bus age.
    ApplyStaleColor(grid, node, busAge);
    // Bit n of the meter's read marks is the row's: a channel the meter has no value of (yet)
    // shows nothing.
    if (!DeviceValueGate(grid, node, {meter.WasRead(1u << n), FreshAt(busAge)}))
        return;
    SRowNumbers nums = ReadRowNumbers(info);
    const SChannelValue cv = ChannelValue(meter, n);

    // The store takes the value on the row's measuring range; without a range or an end value
    // there is nothing to scale it to.
    if (info.m_pStorage && nums.range != 0 && nums.end != 0) {
        // Scales from 0 to the end value. With range 1000 and end 250, a reading of 230 is stored
        // as 230 * 1000 / 250 = 920. This runs before pricing, so the history does not depend on
        // the chosen view.
        const std::int32_t raw = RoundToInt32(WithinStoreRange(cv.history) * nums.range / nums.end);
        StoreSample(info, secondOfDay, raw);
        record.SetValue(n, raw);
    }

    double v = cv.shown;
    const bool priced = IsConsumptionView();
    const double cost = LoadRelaxed(meter.dCostFactor);
    if (priced) {
        // Power is in W while the price is per kWh, hence the division by 1000. At a price of
        // 0.30, a limit of 2000 W becomes 0.60 per hour.
        const double limitFactor = n == 0 ? cost / 1000 : cost;
        nums.lower *= limitFactor;
        nums.upper *= limitFactor;
        if (n == 4 || n == 5)
            v *= cost;
    }
    // The order matters in the consumption view: energies reach the instrument already priced,
    // while power reaches it in W and is priced only afterwards.
    UpdateInstrument(info, &record, 0, v);
    if (priced && n == 0)
        v *= cost / 1000;

    const double percent = BarPercent(v, nums.scaleStart, nums.scaleEnd);
    record.SetBar(n, percent);
    WriteCell(grid, node, SUB_BAR, BarText(percent));
    // At an age of 0 or 1 both limits are checked; from 2 on the reading is too old to be judged.
    CheckLimits(grid, node, &record, n, v, percent, nums, busAge < 2 ? LIMITS_BOTH : LIMITS_NONE);

    // Extremes are kept in physical units only, since a cost would otherwise mix with the W
    // already in the record. The two energy counters keep none.
    if (!priced && n != 4 && n != 5) {
        const time64 now = ProgramClock().Now();
        const std::uint32_t taken = KeepMinMax(*SStatisticsSlot::Of(&record, n), v, now);
        if (taken & CF_NEW_MIN) {
            WriteCell(grid, node, SUB_MIN, FormatNumber(v, "%0.4f"));
            WriteCell(grid, node, SUB_MIN_TIME, TimeText(now));
        }
        if (taken & CF_NEW_MAX) {
            WriteCell(grid, node, SUB_MAX, FormatNumber(v, "%0.4f"));
            WriteCell(grid, node, SUB_MAX_TIME, TimeText(now));
        }
    }
    WriteCell(grid, node, SUB_VALUE, FormatNumber(v, "%0.2f"));
}

std::string FourDecimals(double v) {
    char buf[64];
    // The buffer bounds the text: a longer number is cut to 63 characters.
    std::snprintf(buf, sizeof buf, "%0.4f", v);
    return buf;
}

// Returns true only when a value was changed here. Setting a value applies to channel 6 alone; the
// remaining step moves the baselines of channels 4 and 5.
bool ResetModbusCounter(ECounterStep step, SCounterReset& reset) {
    if (step == ECounterStep::Exit || reset.type != KIND_MODBUS_METER)
        return false;
    const int meterIndex = ModbusMeterIndexOf(reset.grid, reset.root, reset.row);
    if (meterIndex < 0)
        return false;
    SModbusMeter& meter = gTVS.g_ModbusMeters[meterIndex];
    if (step == ECounterStep::SetValue) {
        if (reset.channel != 6)
            return false;
        // Taken as the offset itself, not as a wanted reading: 0.02 on a measured 49.98 is then
        // shown as 50.00.
        StoreRelaxed(meter.dFrequencyOffset, reset.value);
        *reset.valueText = FourDecimals(reset.value);
        SaveItemCell(reset.grid, reset.row, SUB_VALUE, *reset.valueText);
        return true;
    }
    // The baseline is the reading less the wanted value (the value is 0 or the negated wanted
    // reading, in kWh), so the row shows exactly what was asked for.
    const auto rebase = [&](std::int32_t& base, const std::int32_t& energy) {
        // With a counter of 12345 and a wanted 100 kWh, the value is -100 and the baseline becomes
        // 12345 - 10000 = 2345, so the row shows 100. A value of 0 makes the baseline equal to the
        // counter, and the row shows 0.
        StoreRelaxed(base, static_cast<std::int32_t>(LoadRelaxed(energy) + std::trunc(reset.value * 100)));
    };
    if (reset.channel == 4)
        rebase(meter.nEnergyBase, meter.nEnergy);
    else if (reset.channel == 5)
        rebase(meter.nEnergy2Base, meter.nEnergy2);
    else
        return false;
    return true;
}

} // namespace

int ModbusMeterIndexOf(const CTabulorixTree& grid, const CTreeItem* root, const CTreeItem* row) {
    const CItemInfo* info = row ? row->GetInfo() : nullptr;
    if (!root || !info)
        return -1;
    const SModbusBus& bus = gTVS.g_ModbusBuses[BusOf(grid, root)];
    // Item texts count from 1. Text that starts with no number reads as 0 and is clamped to the
    // bus's first meter.
    const int number = std::clamp(std::atoi(info->m_strText.c_str()) - 1, 0, kModbusMeters - 1);
    // With a first meter of 4, the text "3" gives index 6. The clamp keeps the index within the
    // meter table.
    return std::clamp(LoadRelaxed(bus.nFirstMeter) + number, 0, kModbusMeters - 1);
}

std::optional<SStatisticsSlot> ModbusStatisticsSlot(const CTabulorixTree& grid, const CTreeItem* root,
                                                    const CTreeItem* row) {
    const int meterIndex = ModbusMeterIndexOf(grid, root, row);
    if (meterIndex < 0)
        return std::nullopt;
    // The same record and channel that FormatModbusRow writes, so a lookup from outside reaches
    // the extremes the row shows.
    return SStatisticsSlot::Of(&gTVS.aModbusNodes[meterIndex], grid.GetChannelIndex(row));
}

int UpdateModbusRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories2) & CATS2_MODBUS) == 0 || !root || !root->GetInfo())
        return 0;
    const int b = BusOf(grid, root);
    // Read once, so the root and all rows of this pass are judged by the same age.
    const int busAge = LoadRelaxed(gTVS.aModbusNodes[b].nErrors);
    // Held until the function returns, so it covers the root's cells as well as the walk over the
    // rows.
    CRedrawLock redraw(grid);
    WriteModbusRootCells(grid, root, gTVS.g_ModbusBuses[b], busAge);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        // The walk also visits the root, whose cells are already written.
        if (node != root)
            FormatModbusRow(grid, root, node, busAge, secondOfDay);
    });
    // Compares with the last root of the whole grid, whatever its category.
    return grid.GetRoot(grid.GetRootCount() - 1) == root ? 0 : 1;
}

void RegisterModbusCounterReset() {
    RegisterCounterReset(CAT_MODBUS, ResetModbusCounter);
}
