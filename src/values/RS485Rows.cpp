/*
 * Refreshes the grid rows of the RS485 counters from the shared counter and node records. The
 * entry point tests the category switch, holds back redrawing, fills the root's cells and then
 * formats the rows below it. A row takes its counter from its node index and its quantity from its
 * channel index. From there one raw reading splits into two paths: a scaled integer goes to
 * history, and a converted, possibly priced value goes through instrument, bar and limits to the
 * cell texts. The counter fields are read with relaxed loads because another thread writes them
 * meanwhile.
 */
#include "values/RS485Rows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "grid/TabulorixTree.h"
#include "values/CounterRowsShared.h"
#include "values/RowFrame.h"

namespace {

// Upper bound for counter numbers: the adapter count, the root's group index and a row's node
// index are all held to it before they select a record.
constexpr int kCounters = 8;

// The first six characters of a text the counter thread writes, when all are digits.
template <std::size_t N> std::optional<std::array<int, 3>> SixDigits(char (&field)[N]) {
    std::array<int, 3> pairs{};
    for (std::size_t i = 0; i < 6 && i < N; ++i) {
        const char c = std::atomic_ref<char>(field[i]).load(std::memory_order_relaxed);
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        // Two digits build one number, so "134502" gives 13, 45 and 2.
        pairs[i / 2] = pairs[i / 2] * 10 + (c - '0');
    }
    return pairs;
}

// The counter's clock as "hh:mm:ss" in local time, or nothing when its texts make no valid time.
std::optional<std::string> CounterClockText(SRS485Counter& counter) {
    const auto time = SixDigits(counter.szTime);
    if (!time)
        return std::nullopt;
    int day;
    int month;
    int year;
    // The date text is read as day, month and two-digit year: "010224" becomes 1 February 2024.
    // When it does not start with six digits, today's local date stands in, so a readable time is
    // enough to show a clock.
    if (const auto date = SixDigits(counter.szDate)) {
        day = (*date)[0];
        month = (*date)[1];
        year = 2000 + (*date)[2];
    } else {
        const std::time_t now = static_cast<std::time_t>(ProgramClock().Now());
        std::tm today{};
        if (!localtime_r(&now, &today))
            return std::nullopt;
        day = today.tm_mday;
        month = today.tm_mon + 1;
        year = today.tm_year + 1900;
    }
    const auto [hour, minute, second] = *time;
    if (year < 2007 || year > 2038 || month < 1 || month > 12 || day < 1 || day > 31 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime decide whether daylight saving time applies on that date; a fixed 0 or 1 would
    // shift the shown hour for part of the year.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // Converting back yields the normalised time of day that is printed; the date served to find
    // the right offset and is dropped.
    std::tm local{};
    if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &local))
        return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

// When the clock cannot be read, the bar cell keeps its last text. The value cell shows one of two
// things, the summed power or the line speed, and each branch also writes the unit so that none is
// left over from the other.
void WriteRS485RootCells(CTabulorixTree& grid, CTreeItem* root) {
    if (const auto clock = CounterClockText(gTVS.g_RS485Counters[0])) {
        WriteCell(grid, root, SUB_BAR, *clock);
        grid.UpdateCellText(root, SUB_BAR, true);
    }
    if (RootShowsTotal(root)) {
        // The count is written elsewhere, so it is clamped to 0..8 before it bounds the loop over
        // the records.
        const int count = std::clamp(LoadRelaxed(gTVS.nRS485Adapters), 0, kCounters);
        SRowTotal total;
        for (int i = 0; i < count; ++i) {
            const SNodeInfo& record = gTVS.aRS485Nodes[i];
            total.Add(LoadRelaxed(gTVS.g_RS485Counters[i].dPower), record.HasReading(), LoadRelaxed(record.nErrors));
        }
        ApplyStaleColor(grid, root, total.age);
        WriteCell(grid, root, SUB_VALUE, FormatNumber(total.sum, "%0.4f"));
        grid.UpdateCellText(root, SUB_VALUE, true);
        WriteCell(grid, root, SUB_UNIT, "W");
    } else {
        ApplyStaleColor(grid, root, 0); // the speed is no reading
        const SRS485Counter& own = gTVS.g_RS485Counters[std::clamp(grid.GetGroupIndex(root), 0, kCounters - 1)];
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d bd", LoadRelaxed(own.nBaud));
        WriteCell(grid, root, SUB_VALUE, buf);
        WriteCell(grid, root, SUB_UNIT, "");
    }
}

// Raw value of channel m and its history factor.
struct SQuantity {
    double raw;
    double historyFactor;
};
// The factor keeps decimals in the integer history sample: a voltage of 230.4 is stored as 2304, a
// power factor of 0.95 as 950.
SQuantity Quantity(const SRS485Counter& c, int m) {
    switch (m) {
    case 0:
        return {LoadRelaxed(c.dPower), 1};
    case 1:
        return {LoadRelaxed(c.dVoltage), 10};
    case 2:
        return {LoadRelaxed(c.dCurrent), 10};
    case 3:
        return {LoadRelaxed(c.dPowerFactor), 1000};
    case 4:
        return {static_cast<double>(LoadRelaxed(c.nEnergy)), 1};
    default:
        return {static_cast<double>(LoadRelaxed(c.nReactive)), 1};
    }
}

// The value shown before pricing: the power factor as its distance from 1, energies in kWh.
double Unpriced(double raw, int m) {
    if (m == 3)
        return raw - 1.0;
    if (m >= 4)
        return raw / 100.0;
    return raw;
}

// Order matters here: the stale colour is set before the gate may end the pass, the sample is
// stored before pricing touches the value, and the limits are priced before they are compared with
// it.
void FormatRS485Row(CTabulorixTree& grid, CTreeItem* node, int secondOfDay) {
    CItemInfo& info = *node->GetInfo();
    const int n = grid.GetNodeIndex(node);
    const int m = grid.GetChannelIndex(node);
    if (n < 0 || n >= kCounters || m < 0 || m > 5)
        return;
    SRS485Counter& counter = gTVS.g_RS485Counters[n];
    SNodeInfo& record = gTVS.aRS485Nodes[n];
    const int age = LoadRelaxed(record.nErrors);
    ApplyStaleColor(grid, node, age);
    // Without a fresh reading nothing below runs, so no sample, extreme or alarm comes from an old
    // value. A reading that is merely stale leaves the previous cell texts standing.
    if (!DeviceValueGate(grid, node, {record.HasReading(), FreshAt(age)}))
        return;
    SRowNumbers nums = ReadRowNumbers(info);
    const SQuantity q = Quantity(counter, m);

    if (info.m_pStorage) {
        // Taken from the raw reading, so a changed price does not alter the recorded history.
        const std::int32_t stored = RoundToInt32(q.raw * q.historyFactor);
        StoreSample(info, secondOfDay, stored);
        record.SetValue(m, stored);
    }

    double v = Unpriced(q.raw, m);
    const bool priced = IsConsumptionView();
    const double price = LoadRelaxed(counter.dFactor);
    if (priced) {
        // Limits are entered unpriced and must follow the value into currency. Power is priced per
        // thousand: 500 at a price of 0.3 gives 0.15. Energy takes the full price.
        const double limitFactor = m == 0 ? price / 1000 : price;
        nums.lower *= limitFactor;
        nums.upper *= limitFactor;
        if (m >= 4)
            v *= price;
    }
    // Power reaches the instrument unpriced and is priced just below; an energy value already
    // carries its price at this point.
    UpdateInstrument(info, &record, 0, v);
    if (priced && m == 0)
        v *= price / 1000;

    const double percent = BarPercent(v, nums.scaleStart, nums.scaleEnd);
    // An age of 2 or more raises no new alarm, but the call still lets an existing one end.
    CheckLimits(grid, node, &record, m, v, percent, nums, age < 2 ? LIMITS_BOTH : LIMITS_NONE);

    // Energy rows skip this block, so their value cell shows the priced amount, while the first
    // four channels go back to the unpriced reading.
    if (m <= 3) {
        // Minimum, maximum and the value text show the unpriced reading.
        v = Unpriced(q.raw, m);
        const time64 now = ProgramClock().Now();
        const std::uint32_t taken = KeepMinMax(*SStatisticsSlot::Of(&record, m), v, now);
        if (taken & CF_NEW_MIN) {
            WriteCell(grid, node, SUB_MIN, FormatNumber(v, "%0.4f"));
            WriteCell(grid, node, SUB_MIN_TIME, TimeText(now));
        }
        if (taken & CF_NEW_MAX) {
            WriteCell(grid, node, SUB_MAX, FormatNumber(v, "%0.4f"));
            WriteCell(grid, node, SUB_MAX_TIME, TimeText(now));
        }
    }
    record.SetBar(0, percent);
    WriteCell(grid, node, SUB_BAR, BarText(percent));
    WriteCell(grid, node, SUB_VALUE, FormatNumber(v, "%0.2f"));
}

} // namespace

int UpdateRs485Rows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_OFFLINE) == 0 || !root || !root->GetInfo())
        return 0;
    // Held until the function returns, so the cell changes of the whole walk fall under one redraw
    // lock.
    CRedrawLock redraw(grid);
    WriteRS485RootCells(grid, root);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node != root)
            FormatRS485Row(grid, node, secondOfDay);
    });
    return 1;
}
