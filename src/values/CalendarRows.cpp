#include "values/CalendarRows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "core/astro/Astro.h"
#include "core/calendar/Calendar.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/ProgramPosition.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/store/Storage.h"
#include "grid/GridLiveServices.h"
#include "control/LimitAlarm.h"
#include "grid/TabulorixTree.h"
#include "values/LiveRowTools.h"
#include "values/PositionRows.h"

namespace {

constexpr dword kFactGpsFound = 0x20000000;
constexpr int kWeekdayStringId = 29791; // "Mo" .. "So"
constexpr int kMoonImages = 60;

enum : int {
    TYPE_DAILY = 0xA0,
    TYPE_WEEKLY = 0xA1,
    TYPE_MONTHLY = 0xA2,
    TYPE_YEARLY = 0xA3,
    TYPE_SUN_ELEVATION = 0xAA,
    TYPE_SUN_AZIMUTH = 0xAB,
    TYPE_MOON = 0xAC,
    TYPE_TIDE = 0xAD,
};

std::atomic<int> g_nLastMoonPhase{-1};

struct SLocalNow {
    time64 t = 0;
    std::tm tm{};
    bool ok = false;
};

SLocalNow LocalNow() {
    SLocalNow now;
    now.t = ProgramClock().Now();
    const std::time_t tt = static_cast<std::time_t>(now.t);
    now.ok = localtime_r(&tt, &now.tm) != nullptr;
    if (!now.ok) {
        now.tm = std::tm{};
        now.tm.tm_hour = now.tm.tm_min = now.tm.tm_sec = -1;
    }
    return now;
}

void RootTexts(CTabulorixTree& grid, CTreeItem* root, const SLocalNow& now, bool full) {
    const std::tm& tm = now.tm;
    char clock[64];
    if (LoadRelaxed(gTVS.nViewType) == 0)
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(clock, sizeof clock, "%02d.%02d.%02d %02d:%02d:%02d", now.ok ? tm.tm_mday : 0,
                      now.ok ? tm.tm_mon + 1 : 0, now.ok ? tm.tm_year + 1900 : 0, tm.tm_hour, tm.tm_min, tm.tm_sec);
    WriteCell(grid, root, SUB_NAME, clock);
    // The weekday is written in every pass: full passes come only every 20 seconds, and the bar
    // must not name yesterday after midnight. The holiday is looked at again in full passes and
    // when the weekday changed.
    const int w = now.ok ? (tm.tm_wday + 6) % 7 : 5;
    const std::string day = Str(kWeekdayStringId + w).substr(0, 7);
    char text[64];
    std::snprintf(text, sizeof text, "%s, KW%02d", day.c_str(), grid.m_nShownWeek);
    const bool changed = WriteCell(grid, root, SUB_BAR, text);
    if (!full && !changed)
        return;
    grid.m_nHoliday =
        IsRestDay(w) ? -1 : (now.ok ? GetHolidayStringID(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) : 0);
    grid.UpdateCellText(root, SUB_BAR, true);
}

bool IsTimer(int type) {
    return type >= TYPE_DAILY && type <= TYPE_YEARLY;
}

double TimerRaw(int type, const std::tm& tm) {
    const double s = tm.tm_sec + 60.0 * tm.tm_min + 3600.0 * tm.tm_hour;
    switch (type) {
    case TYPE_DAILY:
        return s / 3.6;
    case TYPE_WEEKLY:
        return (s + 86400.0 * ((tm.tm_wday + 6) % 7)) / 86.4;
    case TYPE_MONTHLY:
        return (s + 86400.0 * tm.tm_mday) / 86.4;
    default:
        return (s + 86400.0 * tm.tm_yday) / 86.4;
    }
}

double SunRaw(CTreeItem* node, SNodeInfo& record, int type, time64 now) {
    const bool follows = g_bObserverFromGps.load(std::memory_order_relaxed) &&
                         node->GetInfo()->GetSubItem(SUB_LOCATION).rfind("GPS", 0) == 0;
    if (follows) {
        // Only a fix of now moves the row: while the receiver has none, the row keeps its place.
        if (const auto position = CurrentGpsPosition()) {
            StoreRelaxed(record.adParam[0], position->first);
            StoreRelaxed(record.adParam[1], position->second);
        }
    } else if (type == TYPE_SUN_ELEVATION && !HasFact(kFactGpsFound)) {
        // The row's place is the program's position while there is no receiver; a receiver found
        // after the rows were built keeps its own.
        SetPositionWithoutReceiver(LoadRelaxed(record.adParam[0]), LoadRelaxed(record.adParam[1]));
    }
    double azimuth = 0;
    // The sun routine returns the elevation shifted by 180 degrees, and the raw value keeps that
    // shift: the elevation row's zero point is -180 (range 36000 over an end value of 180), so
    // the row's scaling takes it off again, and the stored samples stay within 0..36000.
    const double shiftedElevation = GetSunPosition(static_cast<std::time_t>(now), LoadRelaxed(record.adParam[0]),
                                                   LoadRelaxed(record.adParam[1]), azimuth);
    return type == TYPE_SUN_ELEVATION ? shiftedElevation * 100.0 : azimuth * 100.0;
}

double MoonRaw(CTabulorixTree& grid, CTreeItem* node, time64 now) {
    const double age = MoonAge(static_cast<std::int32_t>(now));
    const int phase = MoonPhaseIndex(age);
    if (g_nLastMoonPhase.exchange(phase) != phase)
        SetRowImage(grid, node, kMoonImages + phase);
    return MoonIllumination(age) * 10000.0;
}

// The timer's two windows: each action fires once while the value passes its minute.
void TimerActions(CTabulorixTree& grid, CTreeItem* node, SNodeInfo& record, int type, int channel, double value) {
    CItemInfo* info = node->GetInfo();
    const double window = type == TYPE_DAILY ? 1.0 / 60.0 : 1.0 / 1440.0;
    const double t1 = LoadRelaxed(record.adParam[0]);
    const double t2 = LoadRelaxed(record.adParam[1]);
    // The window is open at both ends: the full minute of the timer time and the one after it
    // lie outside. The values come out of divisions by 3.6 and 86.4, so both ends are compared
    // with a margin far below a second, or rounding would put a full minute inside.
    const double e = window * 1e-6;
    const auto inside = [&](double t) { return value > t + e && value < t + window - e; };
    if (inside(t1)) {
        std::string action = info->GetSubItem(SUB_LOWER_ACTION);
        if (action.size() > 3)
            SignalLimitAlarm(grid, FormatterGridView(), action, &record, node, channel, ALARM_LOWER);
    } else if (inside(t2)) {
        std::string action = info->GetSubItem(SUB_UPPER_ACTION);
        if (action.size() > 3)
            SignalLimitAlarm(grid, FormatterGridView(), action, &record, node, channel, ALARM_UPPER);
    } else {
        if (record.HasFlags(channel, CF_UPPER_ALARM)) {
            ClearLimitAlarm(grid, &record, node, channel, ALARM_UPPER);
            grid.UpdateCellText(node, SUB_UPPER, true);
        }
        if (record.HasFlags(channel, CF_LOWER_ALARM)) {
            ClearLimitAlarm(grid, &record, node, channel, ALARM_LOWER);
            grid.UpdateCellText(node, SUB_LOWER, true);
        }
    }
}

void FormatCalendarRow(CTabulorixTree& grid, CTreeItem* node, const SLocalNow& now, int secondOfDay) {
    CItemInfo* info = node->GetInfo();
    SNodeInfo* pRecord = grid.GetChannelRecord(node);
    if (!pRecord)
        return;
    SNodeInfo& record = *pRecord;
    const int type = grid.GetItemType(node);
    const int channel = grid.GetChannelIndex(node);
    const int viewType = LoadRelaxed(gTVS.nViewType);

    double raw = 0;
    if (IsTimer(type)) {
        raw = TimerRaw(type, now.tm);
    } else if (type == TYPE_SUN_ELEVATION || type == TYPE_SUN_AZIMUTH) {
        raw = SunRaw(node, record, type, now.t);
    } else if (type == TYPE_MOON) {
        raw = MoonRaw(grid, node, now.t);
    } else if (type == TYPE_TIDE) {
        try {
            raw = TideLevel(now.t, 0, static_cast<std::int64_t>(LoadRelaxed(record.adParam[0])));
        } catch (const std::exception&) {
            // The system could not convert the tide reference: the row keeps its value.
            raw = record.Value(0);
        }
    }
    if (!IsTimer(type))
        record.SetValue(0, static_cast<std::int32_t>(std::clamp(std::trunc(raw), -2147483648.0, 2147483647.0)));

    const SRowNumbers n = ReadRowNumbers(*info);
    if (info->m_pStorage && n.range != 0 && LoadRelaxed(gTVS.nReadCycles) > 1)
        info->m_pStorage->PutValue(secondOfDay, Sample16(raw, n.range));
    const double value = ScaleByRange(raw, n);

    if (IsTimer(type)) {
        TimerActions(grid, node, record, type, channel, value);
    } else {
        if (auto slot = SStatisticsSlot::Of(&record, 0))
            KeepAndShowMinMax(grid, node, *slot, value, "%0.4f", false);
        CheckLimits(grid, node, &record, channel, value, BarPercent(value, n.scaleStart, n.scaleEnd), n, LIMITS_BOTH,
                    1.0);
    }
    // The azimuth row writes its degrees first; the row's text of the same value then finds
    // it unchanged, so a change of either one counts for the bar and the instrument.
    bool changed = false;
    if (type == TYPE_SUN_AZIMUTH) {
        char az[64];
        std::snprintf(az, sizeof az, viewType == 0 ? "%0.2f" : "%0.4f", raw / 100.0);
        changed = WriteCell(grid, node, SUB_VALUE, az);
    }

    char text[64];
    std::snprintf(text, sizeof text, value >= 100000 ? "%0.0f" : viewType > 1 ? "%0.4f" : "%0.2f", value);
    changed = WriteCell(grid, node, SUB_VALUE, text) || changed;
    if (!changed)
        return;
    const double percent = BarPercent(value, n.scaleStart, n.scaleEnd);
    record.SetBar(0, percent);
    WriteCell(grid, node, SUB_BAR, BarText(percent));
    UpdateInstrument(*info, &record, 0, value);
}

} // namespace

void ResetCalendarRowState() {
    g_nLastMoonPhase = -1;
}

int UpdateKalendroRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_KALENDRO) == 0 || grid.m_nShownPeriod != 0)
        return 0;
    if (!root || !root->GetInfo())
        return 0;
    const SLocalNow now = LocalNow();
    RootTexts(grid, root, now, full != 0);
    {
        CRedrawLock redraw(grid);
        ForEachItemIn(grid, root, [&](CTreeItem* node) {
            if (node != root && !node->HasChildren())
                FormatCalendarRow(grid, node, now, secondOfDay);
        });
    }
    for (int sub : {SUB_NAME, SUB_VALUE, SUB_BAR})
        grid.UpdateCellText(root, sub, true);
    return 0;
}
