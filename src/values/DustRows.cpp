#include "values/DustRows.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/codes/Columns.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/state/StaleRule.h"
#include "grid/TabulorixTree.h"
#include "phone/SDS011.h"
#include "values/LiveRowTools.h"

namespace {

constexpr std::int64_t kStartupGraceSeconds = 180;

// True when the record holds the sensor the row was made for: a sensor found after the row was
// built may have taken the record of the row's sensor, which ended, and its rows come only with
// the next build. A record the tree never gave an ID holds the row's sensor.
bool HoldsRowSensor(const SSDS011Sensor& sensor, const CItemInfo& row) {
    std::lock_guard records(AirSensorRecordsLock());
    return sensor.szId[0] == '\0' || row.GetSubItem(COL_ID - 1) == sensor.szId;
}

void FormatDustRow(CTabulorixTree& grid, CTreeItem* node, int secondOfDay) {
    CItemInfo* info = node->GetInfo();
    SNodeInfo* record = grid.GetChannelRecord(node);
    if (!record)
        return;
    const int channel = grid.GetChannelIndex(node);
    // The rows of sensor i are node i (their channel record is the one its thread ages): each
    // group shows the sensor it stands for, never another one's readings.
    const int index = grid.GetNodeIndex(node);
    if (index < 0 || index >= SDS011_SENSORS)
        return;
    const SSDS011Sensor& sensor = gTVS.g_SDS011Sensors[index];
    // The rows of a sensor that left its record to another one are stale: they show and store
    // nothing of the other one.
    const int age = HoldsRowSensor(sensor, *info) ? LoadRelaxed(record->nAge()) : kStaleReads;
    ApplyStaleColor(grid, node, age);
    // Until the sensor's first frame the readings are zeros of no measurement.
    if (!DeviceValueGate(grid, node, {LoadRelaxed(sensor.dwFrames) > 0, FreshAt(age)}))
        return;
    const double raw = channel == 0 ? LoadRelaxed(sensor.wPM10) : LoadRelaxed(sensor.wPM25);
    const SRowNumbers n = ReadRowNumbers(*info);
    // No guard: a zero range or end value equal to the zero point shows "#inf".
    const double value = raw / (n.range / (n.end - n.zero)) + n.zero;

    // The stores keep the reading itself, as the store header's scale (the row's) reads it back:
    // a scaled PM10 value would be scaled a second time in the history.
    PutSample(*info, secondOfDay, raw);

    UpdateInstrument(*info, record, 0, value);
    const double percent = BarPercent(value, n.scaleStart, n.scaleEnd);
    if (LoadRelaxed(gTVS.tRunTime) > kStartupGraceSeconds)
        CheckLimits(grid, node, record, channel, value, percent, n, age < 2 ? LIMITS_BOTH : LIMITS_NONE);

    if (channel == 0) {
        if (auto slot = SStatisticsSlot::Of(record, 0))
            KeepAndShowMinMax(grid, node, *slot, value, "%0.4f");
    } else {
        for (int sub : {SUB_MIN, SUB_MIN_TIME, SUB_MAX, SUB_MAX_TIME})
            WriteCell(grid, node, sub, "");
    }
    record->SetBar(0, percent);
    WriteCell(grid, node, SUB_BAR, PlainBarText(percent));

    if (channel == 0) {
        const int s = LoadRelaxed(record->nCounterState()) % 16;
        if (info->m_nImage != s) {
            const auto color =
                static_cast<std::uint32_t>(std::strtoul(info->GetSubItem(SUB_SERIES_COLOR).c_str(), nullptr, 16));
            SetRowImage(grid, node, DustRowImage(color, s));
        }
    }
    WriteCell(grid, node, SUB_VALUE, FormatNumber(value, ViewFormat(1)));
}

} // namespace

int DustRowImage(std::uint32_t seriesColor, int s) {
    const std::uint32_t a = seriesColor & 0xFF;
    const std::uint32_t b = (seriesColor >> 8) & 0xFF;
    const std::uint32_t h = (seriesColor >> 16) & 0xFF;
    if (a == b && b > h)
        return 213 + s;
    if (h > (3 * a) / 2)
        return 70 + s;
    return 197 + s;
}

int UpdateAirRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_AIR) == 0)
        return 0;
    if (!root || !root->GetInfo())
        return 0;
    CRedrawLock redraw(grid);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node != root)
            FormatDustRow(grid, node, secondOfDay);
    });
    return 1;
}
