#include "values/MeterRows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "devtree/NodeKinds.h"
#include "grid/GridKeyCommands.h"
#include "grid/GridView.h"
#include "grid/TabulorixTree.h"
#include "meters/SlotTables.h"
#include "ports/MeterProbeRows.h"
#include "values/CounterRowsShared.h"
#include "values/ResetItemValues.h"
#include "values/SaveItemCell.h"

namespace {

constexpr int kMeterSlots = 64;

int MeterOf(const CTabulorixTree& grid, const CTreeItem* row) {
    return std::clamp(grid.GetNodeIndex(row), 0, kMeterSlots - 1);
}

double SlotValue(const SEDLMeter& meter, int slot) {
    return LoadRelaxed(meter.adSlotValue[slot]);
}

// The imported energy: slot 0 when the meter delivers it, else slot 33.
double ImportReading(const SEDLMeter& meter) {
    return SlotValue(meter, IsMaskSlotFound(meter.adwFoundMask, 0) ? 0 : 33);
}

// Whether the meter has delivered the reading a row shows: the import register (slot 0 or 33),
// the export register (slot 1) or the row's own slot. Rows without a slot of their own follow the
// row before them.
bool IsDelivered(const SEDLMeter& meter, EKind type, int slot) {
    if (type == KIND_METER_REGISTER)
        return IsMaskSlotFound(meter.adwFoundMask, 0) || IsMaskSlotFound(meter.adwFoundMask, 33);
    if (type == KIND_METER_REGISTER_2)
        return IsMaskSlotFound(meter.adwFoundMask, 1);
    return slot <= 0 || IsMaskSlotFound(meter.adwFoundMask, slot);
}

bool IsEnergyKind(int type) {
    return type == KIND_METER_REGISTER || type == KIND_METER_REGISTER_2 || type == KIND_METER_IMPORT_33 ||
           type == KIND_METER_IMPORT_34;
}

// The billing register whose last period end a relative reading is taken from.
int RelativeRegister(int type) {
    switch (type) {
    case KIND_METER_REGISTER:
        return 2;
    case KIND_METER_IMPORT_33:
        return 3;
    case KIND_METER_IMPORT_34:
        return 4;
    default:
        return -1;
    }
}

double WriteRootCells(CTabulorixTree& grid, CTreeItem* root) {
    const SEDLMeter& own = gTVS.g_EDLMeters[std::clamp(grid.GetGroupIndex(root), 0, kMeterSlots - 1)];
    WriteCell(grid, root, SUB_KEY, FormatNumber(std::max(LoadRelaxed(own.nReadMs), 0), "%d"));
    const bool energy = RootShowsTotal(root);
    const int slot = energy ? 0 : 2;
    // The meters of the tree's rows; one whose thread ended adds nothing of its last reading.
    const int count = std::clamp(ShownMeterRecords(), 0, kMeterSlots);
    SRowTotal total;
    for (int i = 0; i < count; ++i) {
        const SEDLMeter& meter = gTVS.g_EDLMeters[i];
        if (LoadRelaxed(meter.nRecordState) == EDL_RECORD_ENDED)
            continue;
        total.Add(SlotValue(meter, slot), IsMaskSlotFound(meter.adwFoundMask, slot), LoadRelaxed(meter.nFailures));
    }
    ApplyStaleColor(grid, root, total.age);
    WriteCell(grid, root, SUB_NAME, Str(energy ? 22514 : 20369));
    WriteCell(grid, root, SUB_LOCATION, Str(22435));
    WriteCell(grid, root, SUB_VALUE, FormatNumber(total.sum, energy ? "%0.4f" : ViewFormat(1)));
    WriteCell(grid, root, SUB_UNIT, energy ? "kWh" : "W");
    grid.UpdateCellText(root, SUB_VALUE, true);
    return total.sum;
}

// The value text of an energy or power row; the caller prices value and limits first.
std::string ReadingText(double v, int viewType) {
    if (viewType == 4)
        return FormatNumber(v, "%0.2f");
    if (viewType <= 1)
        return FormatNumber(v, (v < -9999 || v > 9999) ? "%0.0f" : "%0.2f");
    // Large readings keep one decimal rather than turning into "#inf".
    if (v > 999999) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%0.1f", v);
        return buf;
    }
    return v <= -1000000 ? "#inf" : FormatNumber(v, "%0.4f");
}

double FormatRow(CTabulorixTree& grid, CTreeItem* root, CTreeItem* node, double previous, int secondOfDay) {
    const auto slotStats = EdlStatisticsSlot(grid, root, node);
    if (!slotStats)
        return previous;
    CItemInfo& info = *node->GetInfo();
    const int slot = slotStats->nChannel;
    const EKind type = grid.GetItemType(node);
    SEDLMeter& meter = gTVS.g_EDLMeters[MeterOf(grid, node)];
    // The row was built for a meter that ended before another one took its record: it shows and
    // stores nothing of that one until the next build gives the record rows of its own.
    if (!MeterRecordFeedsRows(MeterOf(grid, node)))
        return previous;
    SRowNumbers nums = ReadRowNumbers(info);
    const int failures = LoadRelaxed(meter.nFailures);
    ApplyStaleColor(grid, node, failures);
    // Until the meter's readout has brought the row's reading, the row shows and stores nothing:
    // a 0 there would be a wrong reading, not a missing one. A meter that stopped answering keeps
    // its last reading on show, but stores and judges it no more.
    if (!DeviceValueGate(grid, node, {IsDelivered(meter, type, slot), FreshAt(failures)}))
        return previous;

    double value;
    if (type == KIND_METER_REGISTER)
        value = ImportReading(meter) - LoadRelaxed(meter.dImportBase);
    else if (type == KIND_METER_REGISTER_2)
        value = SlotValue(meter, 1) - LoadRelaxed(meter.dExportBase);
    else if (slot > 0)
        value = SlotValue(meter, slot);
    else
        value = previous;
    if (info.m_pStorage) {
        value = WithinStoreRange(value);
        StoreSample(info, secondOfDay, value * GetEDLSlotFactor(slot));
    }
    const double walkValue = value;

    const int viewType = CurrentViewType();
    const bool power = IsMeterTableKind(type) != 0;
    if (!IsEnergyKind(type) && !power) {
        WriteCell(grid, node, SUB_VALUE, FormatNumber(value, ViewFormat(1)));
    } else {
        const int reg = RelativeRegister(type);
        if (reg >= 0 && (LoadRelaxed(meter.dwFlags) & EDL_FLAG_USE_RELATIVE)) {
            std::lock_guard lock(meter.mtx);
            value -= meter.adHistoryValue[reg][1];
        }
        if (power && info.GetSubItem(SUB_UNIT) == "KW")
            value /= 1000;
        if (viewType == 4) {
            const double price = LoadRelaxed(meter.dViewFactor);
            value *= price;
            nums.lower *= price;
            nums.upper *= price;
        }
        WriteCell(grid, node, SUB_VALUE, ReadingText(value, viewType));
    }
    UpdateInstrument(info, slotStats->pFlags, value);

    const double percent = BarPercent(value, nums.scaleStart, nums.scaleEnd);
    StoreRelaxed(meter.dPercent, percent);
    CheckLimits(grid, node, *slotStats, value, percent, nums, failures < 2 ? LIMITS_BOTH : LIMITS_NONE);

    if (viewType != 4) {
        const time64 now = ProgramClock().Now();
        const std::uint32_t taken = KeepMinMax(*slotStats, value, now);
        if (taken & CF_NEW_MIN) {
            WriteCell(grid, node, SUB_MIN, FormatNumber(value, "%0.4f"));
            WriteCell(grid, node, SUB_MIN_TIME, TimeText(now));
        }
        if (taken & CF_NEW_MAX) {
            WriteCell(grid, node, SUB_MAX, FormatNumber(value, "%0.4f"));
            WriteCell(grid, node, SUB_MAX_TIME, TimeText(now));
        }
    }
    WriteCell(grid, node, SUB_BAR, BarText(percent));
    return walkValue;
}

bool ResetEdlCounter(ECounterStep step, SCounterReset& reset) {
    if (step != ECounterStep::Reset)
        return false;
    if (reset.type != KIND_METER_REGISTER && reset.type != KIND_METER_REGISTER_2)
        return false;
    SEDLMeter& meter = gTVS.g_EDLMeters[MeterOf(reset.grid, reset.row)];
    const bool import = reset.type == KIND_METER_REGISTER;
    // The baseline is the reading less the wanted value (the value is 0 or the negated wanted
    // reading); with Ctrl held the full reading is shown again.
    double base = 0;
    if (!FormatterGridView().IsKeyHeld(VK_CONTROL))
        base = reset.value + (import ? ImportReading(meter) : SlotValue(meter, 1));
    StoreRelaxed(import ? meter.dImportBase : meter.dExportBase, base);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0.4f", base);
    SaveItemCell(reset.grid, reset.row, SAVE_INIT, buf);
    return true;
}

} // namespace

std::optional<SStatisticsSlot> EdlStatisticsSlot(const CTabulorixTree& grid, const CTreeItem*, const CTreeItem* row) {
    const int slot = grid.GetChannelIndex(row);
    if (slot < 0 || slot >= EDL_SLOTS)
        return std::nullopt;
    const int m = MeterOf(grid, row);
    SEDLMeter& meter = gTVS.g_EDLMeters[m];
    SStatisticsSlot s;
    s.pMin = &meter.adSlotMin[slot];
    s.pMax = &meter.adSlotMax[slot];
    s.pMinTime = &meter.atSlotMinTime[slot];
    s.pMaxTime = &meter.atSlotMaxTime[slot];
    s.pFlags = &meter.adwSlotFlags[slot];
    s.pRecord = &gTVS.aEDLNodes[m];
    s.nChannel = slot;
    return s;
}

int UpdateEdlRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_EDL) == 0 || !root || !root->GetInfo())
        return 0;
    CRedrawLock redraw(grid);
    double previous = WriteRootCells(grid, root);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node != root)
            previous = FormatRow(grid, root, node, previous, secondOfDay);
    });
    return 1;
}

void RegisterEdlCounterReset() {
    RegisterCounterReset(CAT_EDL, ResetEdlCounter);
}
