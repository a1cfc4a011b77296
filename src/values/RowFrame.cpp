/*
 * Supplies the steps that row formatters share: number and time texts, cell writes, scaling, the
 * redraw hold, extremes, limit alarms and instrument updates. The RS485 rows show the usual order:
 * stale colour, value gate, scaling, instrument, limits, extremes and finally the cell texts.
 * Extremes and alarm bits live in words reached through a record or a statistics slot, and they
 * are accessed atomically. The installed view and the statistics lookups are process-wide, each
 * behind its own mutex, and callbacks are copied out so that they run unlocked.
 */
#include "values/RowFrame.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "control/LimitAlarm.h"
#include "core/foundation/GlobalState.h"
#include "core/store/Storage.h"
#include "grid/GridView.h"
#include "grid/InstrumentWindow.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"

namespace {

std::mutex g_viewMutex;
SFormatterView g_view;
// Stands in while no view is installed, so callers get a usable reference without a null test.
IGridView g_nullView;

std::mutex g_lookupMutex;
std::map<int, StatisticsLookupFn> g_lookups;

// A null pointer reads as zero, and storing through one does nothing, so a slot may lack some of
// its words.
template <class T> T LoadWord(T* p) {
    return p ? std::atomic_ref<T>(*p).load(std::memory_order_relaxed) : T{};
}
template <class T> void StoreWord(T* p, T v) {
    if (p)
        std::atomic_ref<T>(*p).store(v, std::memory_order_relaxed);
}

} // namespace

void SetFormatterView(SFormatterView view) {
    std::lock_guard lock(g_viewMutex);
    g_view = std::move(view);
}

// The reference is used after the mutex is released, so an installed view must outlive the
// formatters' use of it.
IGridView& FormatterGridView() {
    std::lock_guard lock(g_viewMutex);
    return g_view.pView ? *g_view.pView : g_nullView;
}

void PostGridCommand(EGridCommand command) {
    std::function<void(EGridCommand)> post;
    {
        std::lock_guard lock(g_viewMutex);
        // Copied under the mutex and called outside it; a command that installs a new view would
        // otherwise deadlock.
        post = g_view.postCommand;
    }
    if (post)
        post(command);
}

// Rounds halves away from zero, 2.5 to 3 and -2.5 to -3. NaN gives 0 and values outside the range
// stop at its ends, because converting them directly to an integer is undefined.
std::int32_t RoundToInt32(double v) {
    if (std::isnan(v))
        return 0;
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    if (r >= 2147483647.0)
        return 2147483647;
    if (r <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(r);
}

// Both bounds are exclusive, and NaN fails both comparisons, so it counts as not printable.
bool IsPrintable(double v) {
    return v > -1000000.0 && v < 1000000.0;
}

std::string FormatNumber(double v, const char* format) {
    if (!IsPrintable(v))
        return "#inf";
    char buf[64];
    // "%d" needs an int argument, so the value is rounded for it. Any other format receives a
    // double and must contain a matching conversion such as "%0.2f".
    if (std::string_view(format) == "%d")
        std::snprintf(buf, sizeof buf, "%d", RoundToInt32(v));
    else
        std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Four decimals are used when the view type is above the limit, two otherwise.
const char* ViewFormat(int limit) {
    return std::atomic_ref<std::int32_t>(gTVS.nViewType).load(std::memory_order_relaxed) > limit ? "%0.4f" : "%0.2f";
}

std::string TimeText(time64 t) {
    std::tm tm{};
    const std::time_t tt = static_cast<std::time_t>(t);
    char buf[64];
    if (localtime_r(&tt, &tm))
        std::snprintf(buf, sizeof buf, "%02d.%02d. %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%02d.%02d. %02d:%02d:%02d", 0, 0, -1, -1, -1);
    return buf;
}

std::string BarText(double percent) {
    if (!IsPrintable(percent))
        return "#inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2d %%", RoundToInt32(percent));
    return buf;
}

// A value of 30 on a scale from 20 to 40 gives 50. The result is not clamped: 50 on that scale
// gives 150, and values before the start turn negative. An empty scale gives 0.
double BarPercent(double value, double scaleStart, double scaleEnd) {
    const double span = scaleEnd - scaleStart;
    return span == 0 ? 0.0 : (value - scaleStart) * (100.0 / span);
}

// Returns true when the cell really changed. Equal text returns early, which spares the grid a
// repaint on each refresh pass.
bool WriteCell(CTabulorixTree& grid, CTreeItem* node, int subItem, std::string_view text) {
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info)
        return false;
    // Cut before the comparison, so that an overlong text is compared in the form in which it is
    // stored.
    if (text.size() > 256)
        text = text.substr(0, 256);
    if (info->GetSubItem(subItem) == text)
        return false;
    if (!info->SetSubItem(subItem, std::string(text)))
        return false;
    grid.UpdateCellText(node, subItem, true);
    return true;
}

// Parses the cell texts anew on each call, so an edited scale or limit takes effect on the next
// pass. The caller may change the returned copy, for example to price the limits, without touching
// the cells.
SRowNumbers ReadRowNumbers(const CItemInfo& info) {
    SRowNumbers n;
    n.scaleStart = CellNumber(info.GetSubItem(SUB_SCALE_START));
    n.scaleEnd = CellNumber(info.GetSubItem(SUB_SCALE_END));
    n.zero = CellNumber(info.GetSubItem(SUB_ZERO));
    n.end = CellNumber(info.GetSubItem(SUB_END_VALUE));
    n.range = CellNumber(info.GetSubItem(SUB_RANGE));
    n.lower = CellNumber(info.GetSubItem(SUB_LOWER));
    n.upper = CellNumber(info.GetSubItem(SUB_UPPER));
    return n;
}

// With zero -50, end 50 and range 1000 there are 10 raw steps per unit, so raw 250 gives -50 + 25
// = -25. An empty scale also yields 0, although the scale does not enter the formula.
double ScaleLinear(double raw, const SRowNumbers& n) {
    if (n.end - n.zero == 0 || n.scaleEnd - n.scaleStart == 0)
        return 0;
    return n.zero + raw / (n.range / (n.end - n.zero));
}

// Paired with the destructor, so that a formatter which returns early or throws still undoes the
// lock.
CRedrawLock::CRedrawLock(CTabulorixTree& grid) : m_grid(grid) {
    m_grid.LockRedraw(false);
}

CRedrawLock::~CRedrawLock() {
    m_grid.LockRedraw(true);
}

// The slot holds pointers into the record and owns nothing, so the record must outlive it. The
// channel is tested first because it indexes the record's arrays.
std::optional<SStatisticsSlot> SStatisticsSlot::Of(SNodeInfo* record, int channel) {
    if (!record || !SNodeInfo::IsChannel(channel))
        return std::nullopt;
    SStatisticsSlot s;
    s.pMin = &record->adMin[channel];
    s.pMax = &record->adMax[channel];
    s.pMinTime = &record->atMin[channel];
    s.pMaxTime = &record->atMax[channel];
    s.pFlags = &record->adwFlags[channel];
    s.pRecord = record;
    s.nChannel = channel;
    return s;
}

double SStatisticsSlot::Min() const {
    return LoadWord(pMin);
}
double SStatisticsSlot::Max() const {
    return LoadWord(pMax);
}
time64 SStatisticsSlot::MinTime() const {
    return LoadWord(pMinTime);
}
time64 SStatisticsSlot::MaxTime() const {
    return LoadWord(pMaxTime);
}
// Value and time are two separate stores, not one atomic step.
void SStatisticsSlot::SetMin(double v, time64 t) const {
    StoreWord(pMin, v);
    StoreWord(pMinTime, t);
}
void SStatisticsSlot::SetMax(double v, time64 t) const {
    StoreWord(pMax, v);
    StoreWord(pMaxTime, t);
}
void SStatisticsSlot::AddFlags(std::uint32_t bits) const {
    // Sets the bits in one atomic step, so bits changed by another thread at the same moment are
    // not lost.
    if (pFlags)
        std::atomic_ref<std::uint32_t>(*pFlags).fetch_or(bits, std::memory_order_relaxed);
}
std::uint32_t SStatisticsSlot::Flags() const {
    return LoadWord(pFlags);
}

void RegisterStatisticsLookup(int category, StatisticsLookupFn fn) {
    std::lock_guard lock(g_lookupMutex);
    if (fn)
        g_lookups[category] = std::move(fn);
    else
        g_lookups.erase(category);
}

// A lookup registered for the category has the last word, even when it returns nothing. The
// record's own words serve categories without one. The row must not be null.
std::optional<SStatisticsSlot> FindStatisticsSlot(const CTabulorixTree& grid, const CTreeItem* row) {
    const CTreeItem* root = grid.GetRootOf(row);
    if (!root || !row->GetInfo())
        return std::nullopt;
    StatisticsLookupFn fn;
    {
        std::lock_guard lock(g_lookupMutex);
        auto it = g_lookups.find(grid.GetCategory(root));
        if (it != g_lookups.end())
            fn = it->second;
    }
    if (fn)
        return fn(grid, root, row);
    return SStatisticsSlot::Of(grid.GetChannelRecord(row), grid.GetChannelIndex(row));
}

// Has three outcomes. A given, fresh value lets the formatter go on; a given but stale one stops
// it and leaves the cells; a missing one stops it and empties the value and bar cells.
bool DeviceValueGate(CTabulorixTree& grid, CTreeItem* node, SDeviceValue value) {
    const bool bGoesOn = value.given && value.fresh;
    // A pass without the device's value: the slot it runs in holds no sample of the row, and is
    // not filled with the next one (a device lost and back within a few seconds).
    if (!bGoesOn)
        if (CItemInfo* info = node ? node->GetInfo() : nullptr; info && info->m_pStorage)
            info->m_pStorage->PassWithoutValue();
    if (!value.given) {
        WriteCell(grid, node, SUB_VALUE, "");
        WriteCell(grid, node, SUB_BAR, "");
    }
    return bGoesOn;
}

// Both comparisons are strict, so a repeated extreme keeps the time of its first occurrence. With
// both extremes at 5, a value of 7 moves the maximum alone. Infinite values are refused, since no
// later reading could replace them.
std::uint32_t KeepMinMax(const SStatisticsSlot& slot, double value, time64 now) {
    if (!std::isfinite(value))
        return 0;
    std::uint32_t bits = 0;
    if (value < slot.Min()) {
        slot.SetMin(value, now);
        bits |= CF_NEW_MIN;
    }
    if (value > slot.Max()) {
        slot.SetMax(value, now);
        bits |= CF_NEW_MAX;
    }
    if (bits)
        slot.AddFlags(bits);
    return bits;
}

void ApplyStaleColor(CTabulorixTree& grid, CTreeItem* node, int age) {
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info)
        return;
    // The stored colour doubles as the memory of the last state. Repainting and focus commands
    // therefore happen on a change of state, not on each pass.
    if (!FreshAt(age) && info->m_crAlarm != kStaleRowColor) {
        // Applies when the row going stale is selected with the focus in column 0. The focus is
        // sent right, twice for a collapsed parent.
        if (node->m_nRow >= 0 && grid.GetSelectedItem() == node->m_nRow && grid.m_nFocusColumn == 0) {
            PostGridCommand(GRIDCMD_FOCUS_RIGHT);
            if (node->HasChildren() && node->m_bCollapsed)
                PostGridCommand(GRIDCMD_FOCUS_RIGHT);
        }
        info->m_crAlarm = kStaleRowColor;
        grid.UpdateCellText(node, -1, true);
    } else if (FreshAt(age) && info->m_crAlarm != kNormalRowColor) {
        info->m_crAlarm = kNormalRowColor;
        grid.UpdateCellText(node, -1, true);
    }
}

namespace {

// The end of an alarm: back inside the limit by the margin. Without a scale span the
// percentages are meaningless (infinite or NaN), so the value is compared with the limit.
void LimitsBack(const SRowNumbers& n, double value, double percent, double margin, bool& upperBack, bool& lowerBack) {
    const double span = n.scaleEnd - n.scaleStart;
    if (span == 0) {
        upperBack = value < n.upper;
        lowerBack = value > n.lower;
    } else {
        const double upperPct = (n.upper - n.scaleStart) * (100.0 / span);
        const double lowerPct = (n.lower - n.scaleStart) * (100.0 / span);
        upperBack = percent < upperPct - margin;
        lowerBack = percent > lowerPct + margin;
    }
}

// Raises the alarm that checks allows: the upper first, the lower only when the upper was not
// crossed. signal(action, kind) hands it on.
template <class Signal>
void RaiseLimitAlarms(const CItemInfo& info, double value, const SRowNumbers& n, int checks, Signal signal) {
    bool upperCrossed = false;
    if ((checks & LIMITS_UPPER) && value > n.upper) {
        upperCrossed = true;
        std::string action = info.GetSubItem(SUB_UPPER_ACTION);
        if (action.size() >= 4)
            signal(action, ALARM_UPPER);
    }
    if (!upperCrossed && (checks & LIMITS_LOWER) && n.lower > value) {
        std::string action = info.GetSubItem(SUB_LOWER_ACTION);
        if (action.size() >= 4)
            signal(action, ALARM_LOWER);
    }
}

} // namespace

// The checks argument governs raising alone. The ending of alarms is tested on each call, so a
// caller can block new alarms and still let old ones clear. Percent must be the bar position of
// the same value, because raising compares the value and ending compares the percentage.
void CheckLimits(CTabulorixTree& grid, CTreeItem* node, SNodeInfo* record, int channel, double value, double percent,
                 const SRowNumbers& n, int checks, double margin) {
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info || !record)
        return;
    RaiseLimitAlarms(*info, value, n, checks, [&](std::string& action, int kind) {
        SignalLimitAlarm(grid, FormatterGridView(), action, record, node, channel, kind);
    });
    bool upperBack;
    bool lowerBack;
    LimitsBack(n, value, percent, margin, upperBack, lowerBack);
    if (record->HasFlags(channel, CF_UPPER_ALARM) && upperBack) {
        ClearLimitAlarm(grid, record, node, channel, ALARM_UPPER);
        grid.UpdateCellText(node, SUB_UPPER, true);
    }
    if (record->HasFlags(channel, CF_LOWER_ALARM) && lowerBack) {
        ClearLimitAlarm(grid, record, node, channel, ALARM_LOWER);
        grid.UpdateCellText(node, SUB_LOWER, true);
    }
}

// Same sequence for rows whose alarm bits sit in a slot's flag word instead of a record channel;
// without that word nothing is checked.
void CheckLimits(CTabulorixTree& grid, CTreeItem* node, const SStatisticsSlot& slot, double value, double percent,
                 const SRowNumbers& n, int checks, double margin) {
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info || !slot.pFlags)
        return;
    RaiseLimitAlarms(*info, value, n, checks, [&](std::string& action, int kind) {
        SignalLimitAlarm(grid, FormatterGridView(), action, *slot.pFlags, node, kind);
    });
    bool upperBack;
    bool lowerBack;
    LimitsBack(n, value, percent, margin, upperBack, lowerBack);
    if ((slot.Flags() & CF_UPPER_ALARM) && upperBack) {
        ClearLimitAlarm(grid, *slot.pFlags, node, ALARM_UPPER);
        grid.UpdateCellText(node, SUB_UPPER, true);
    }
    if ((slot.Flags() & CF_LOWER_ALARM) && lowerBack) {
        ClearLimitAlarm(grid, *slot.pFlags, node, ALARM_LOWER);
        grid.UpdateCellText(node, SUB_LOWER, true);
    }
}

// The window receives the value on each call but is redrawn from here just when the channel
// carries the redraw flag, which is then cleared. With a null record the value is set without a
// redraw.
void UpdateInstrument(const CItemInfo& info, SNodeInfo* record, int channel, double value) {
    IInstrumentWindow* window = InstrumentOf(&info);
    if (!window || !window->IsWindow())
        return;
    window->SetValue(value);
    if (record && record->HasFlags(channel, CF_REDRAW)) {
        window->Redraw();
        record->RemoveFlags(channel, CF_REDRAW);
    }
}

void UpdateInstrument(const CItemInfo& info, std::uint32_t* flags, double value) {
    IInstrumentWindow* window = InstrumentOf(&info);
    if (!window || !window->IsWindow())
        return;
    window->SetValue(value);
    if (flags && (LoadWord(flags) & CF_REDRAW)) {
        window->Redraw();
        // Clears the one bit atomically, so alarm or extreme bits set meanwhile in the same word
        // survive.
        std::atomic_ref<std::uint32_t>(*flags).fetch_and(~std::uint32_t{CF_REDRAW}, std::memory_order_relaxed);
    }
}
