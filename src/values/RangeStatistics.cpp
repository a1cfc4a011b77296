/*
 * Fills the rows of a grid that shows a stored period with statistics computed over its selected
 * time range. The range is first turned into slot numbers, of a day or of a year, and each row
 * then asks its own history store for the figures between them. Stored integers are scaled back
 * with the row's own range, zero and end cells, after which mean, extremes, deviation, bar and
 * times are written and an open instrument is updated. The whole pass runs under the tree's write
 * lock.
 */
#include "values/RangeStatistics.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/calendar/Calendar.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "core/store/Storage.h"
#include "grid/InstrumentWindow.h"
#include "grid/KindCatalogue.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "values/RowFrame.h"
#include "values/SaveItemCell.h"

namespace {

constexpr double kDefaultPrice = 0.2;

int RoundHalfAway(double v) {
    return RoundToInt32(v);
}

struct SScaled {
    double mean = 0;
    double min = 0;
    double max = 0;
    double dev = 0;
    double percent = 0;
};

// Turns stored integers back into shown units, with k as stored steps per unit. With range 1000,
// zero 0 and end 100, k is 10 and a stored 250 becomes 25. The deviation is a width, so it is
// scaled without adding the zero point. The caller must rule out a range of 0 and equal zero and
// end, since both lead to a division by zero.
SScaled Scale(const SRangeStatistics& s, int type, double range, double zero, double end, double scaleStart,
              double scaleEnd) {
    SScaled r;
    const double k = range / (end - zero);
    if (range <= 65535) {
        r.min = zero + s.nMinimum / k;
        r.max = zero + s.nMaximum / k;
        r.mean = zero + s.dMean / k;
        r.dev = s.dStdDev * (end - zero) / range;
    } else if (type == KIND_GPS_LONGITUDE || type == KIND_GPS_LATITUDE) {
        // Coordinates ignore the row's range cells: a stored extreme of 1350000 reads 13.5.
        r.min = s.nMinimum / 100000.0;
        r.max = s.nMaximum / 100000.0;
        r.mean = s.dMean;
        r.dev = s.dStdDev;
    } else {
        // Ranges above 65535 are stored compressed to 16 bits, and f stretches them again. With
        // range 131070, zero 0 and end 100, f is 2, k is 1310.7, and a stored 65535 gives 50 * 2 =
        // 100.
        const double f = range / 65535.0;
        r.min = (zero + s.nMinimum / k) * f;
        r.max = (zero + s.nMaximum / k) * f;
        r.mean = (zero + s.dMean / k) * f;
        r.dev = s.dStdDev * (end - zero) / range * f;
    }
    // With equal scale ends and a mean off that point, the quotient is infinite; rounding then
    // saturates and BarText prints "#inf".
    r.percent = RoundHalfAway((r.mean - scaleStart) * 100.0 / (scaleEnd - scaleStart));
    return r;
}

// 3725 seconds become "01:02:05".
std::string DayTime(int s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

// Positions in the year count from 1 while the calendar is asked with an hour counted from 0,
// hence the subtraction.
std::string YearTime(const CTabulorixTree& grid, int position) {
    int hour = 0;
    int day = 0;
    int month = 0;
    HourOfYearToDate(grid.m_YearCalendar, position - 1, hour, day, month);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d. %02d:00", day, month, hour);
    return buf;
}

// Rows without a history store are left untouched. The row's own cells supply the scaling, so they
// must hold its configured numbers before this runs.
void FillRow(CTabulorixTree& grid, CTreeItem* node, int first, int last, bool yearView) {
    CItemInfo* info = node->GetInfo();
    if (!info || !info->m_pStorage)
        return;
    const int type = grid.GetItemType(node);
    const int variant = grid.GetItemVariant(node);
    const int channel = grid.GetChannelIndex(node);
    const double range = CellNumber(info->GetSubItem(SUB_RANGE));
    const double zero = CellNumber(info->GetSubItem(SUB_ZERO));
    const double end = CellNumber(info->GetSubItem(SUB_END_VALUE));
    const double scaleStart = CellNumber(info->GetSubItem(SUB_SCALE_START));
    const double scaleEnd = CellNumber(info->GetSubItem(SUB_SCALE_END));
    SRangeStatistics stats{};
    const int found =
        info->m_pStorage->MemFileGetStatistics(type, variant, grid.m_nShownPeriod, first, last + 1, stats);
    SScaled v;
    // If nothing was found or the scaling would divide by zero, v stays all zero and the cells
    // show zeros.
    if (range != 0 && end - zero != 0 && found)
        v = Scale(stats, type, range, zero, end, scaleStart, scaleEnd);

    const int viewType = std::atomic_ref<std::int32_t>(gTVS.nViewType).load(std::memory_order_relaxed);
    const char* format;
    double mean = v.mean;
    if (viewType == 4 && (KindIsMeterReading(type, variant, channel) || KindIsHourlyRate(type, variant, channel))) {
        // The price applies per thousand: a mean of 1500 at 0.2 gives 0.3. An hourly rate gets " /
        // h" behind the currency, a meter reading the bare currency.
        mean = v.mean * ConsumptionPrice(grid, node) / 1000.0;
        format = "%0.4f";
        std::string unit = gTVS.szCurrency;
        if (!KindIsMeterReading(type, variant, channel))
            unit += " / h";
        WriteCell(grid, node, SUB_UNIT, unit);
    } else if (KindIsInteger(type, variant, channel)) {
        format = "%0.0f";
    } else if (type == KIND_GPS_LONGITUDE || type == KIND_GPS_LATITUDE) {
        format = "%0.5f";
    } else {
        format = viewType != 0 ? "%0.4f" : "%0.2f";
    }
    WriteCell(grid, node, SUB_VALUE, FormatNumber(mean, format));
    WriteCell(grid, node, SUB_MIN, FormatNumber(v.min, format));
    WriteCell(grid, node, SUB_MAX, FormatNumber(v.max, format));
    WriteCell(grid, node, SUB_STD_DEVIATION, FormatNumber(v.dev, format));

    // Roots get neither a bar nor times, and their deviation written above is blanked again.
    if (grid.IsRootItem(node)) {
        WriteCell(grid, node, SUB_STD_DEVIATION, "");
    } else {
        WriteCell(grid, node, SUB_BAR, BarText(v.percent));
        if (!yearView) {
            // A day without values shows 00:00:00 for both times.
            WriteCell(grid, node, SUB_MIN_TIME, DayTime(found ? stats.nMinimumPos : 0));
            WriteCell(grid, node, SUB_MAX_TIME, DayTime(found ? stats.nMaximumPos : 0));
        } else if (found) {
            WriteCell(grid, node, SUB_MIN_TIME, YearTime(grid, stats.nMinimumPos));
            WriteCell(grid, node, SUB_MAX_TIME, YearTime(grid, stats.nMaximumPos));
        } else {
            // No values in the range: there is no hour to name.
            WriteCell(grid, node, SUB_MIN_TIME, "");
            WriteCell(grid, node, SUB_MAX_TIME, "");
        }
    }
    if (IInstrumentWindow* window = InstrumentOf(info); window && window->IsWindow()) {
        window->SetValue(mean);
        window->Redraw();
    }
}

} // namespace

double ConsumptionPrice(const CTabulorixTree& grid, const CTreeItem* node) {
    const std::string key = ItemKeyPath(grid, node);
    if (key.empty())
        return kDefaultPrice;
    const auto text = Settings().GetValue(key, "06");
    // "12" is too short and gives the default, while "0.2" is just long enough to be read.
    if (!text || text->size() <= 2)
        return kDefaultPrice;
    return CellNumber(*text);
}

int UpdateRangeStatistics(CTabulorixTree& grid) {
    CTreeWriteLock lock(grid.Lock());
    // Periods 0 and 1 are days; any other number is treated as a year.
    const bool yearView = grid.m_nShownPeriod != 0 && grid.m_nShownPeriod != 1;
    const int index = std::clamp<int>(grid.m_nRange, 0, static_cast<int>(grid.m_aRanges.size()) - 1);
    const STimeWindow& window = grid.m_aRanges[static_cast<std::size_t>(index)];
    int first;
    int last;
    if (!yearView) {
        // Day bounds are divided by ten to reach a slot: 3600 becomes 360, and 3605 rounds up to
        // 361. Clamping keeps a bound at the day's end inside the last slot. Year bounds are slot
        // numbers already.
        first = std::clamp(RoundHalfAway(window.nFirst / 10.0), 0, STORE_DAY_SLOTS - 1);
        last = std::clamp(RoundHalfAway(window.nLast / 10.0), 0, STORE_DAY_SLOTS - 1);
    } else {
        first = std::clamp(window.nFirst, 0, STORE_YEAR_SLOTS - 1);
        last = std::clamp(window.nLast, 0, STORE_YEAR_SLOTS - 1);
    }
    for (int r = 0; r < grid.GetRootCount(); ++r) {
        CTreeItem* root = grid.GetRoot(r);
        if (!root || !root->GetInfo())
            continue;
        // Written for each root up front, since a root without a history store gets no cells from
        // FillRow.
        WriteCell(grid, root, SUB_STD_DEVIATION, " ");
        ForEachItemIn(grid, root, [&](CTreeItem* node) { FillRow(grid, node, first, last, yearView); });
    }
    return 1;
}
