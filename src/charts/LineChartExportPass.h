#pragma once
// What one paint of the line chart hands to an export (the workbook or the KMZ track): the
// window and its slots when the x positions are known, every drawn series right after its
// polyline, and the end of the pass after the last series and the day buttons. A paint that
// ends early never reaches EndPass, so nothing may be written before it.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "charts/LineChartSeries.h"

struct SYearCalendar;

struct SChartPassInfo {
    const CTabulorixTree* pTree = nullptr;
    int nView = 0;                            // CHART_VIEW_...
    int nStart = 0, nEnd = 0;                 // the window (seconds of the day, or hours of the year)
    int nFirstSlot = 0;                       // slots of the window: nFirstSlot .. nEndSlot - 1
    int nEndSlot = 0;                         //
    int nValueEnd = 0;                        // the exported values end before this slot (today: the current slot)
    std::int64_t tDayStart = 0;               // local midnight of the shown day (day views)
    std::int64_t tNow = 0;                    // the clock's time of the paint
    const SYearCalendar* pCalendar = nullptr; // year view
    bool bGroupMode = false;
    const SSeries* pFocused = nullptr;               // the focused row's series, null in group mode or without one
    int nGroupIndex = 0;                             // group index of the selected row's root
    std::function<std::string(int weekday)> dayName; // abbreviated day name, 0 = Sunday
};

class ILineChartPassSink {
public:
    virtual ~ILineChartPassSink() = default;
    virtual void BeginPass(const SChartPassInfo& info) = 0;
    // A drawn series; raw holds its samples from the first slot of the window to the end of
    // what the chart shows (signed or unsigned by the row's sign mode; 32-bit for wide series).
    virtual void AddSeries(const SSeries& series, std::span<const int> raw) = 0;
    virtual void EndPass() = 0;
};
