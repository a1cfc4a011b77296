// The parts of the line chart's paint around the series: the time axes, the value axis, the
// limit bands, the legend and the cursor overlay.

#include <algorithm>
#include <cmath>

#include "charts/LineChartModel.h"
#include "charts/LineChartPaint.h"
#include "core/calendar/Calendar.h"
#include "core/codes/Kinds.h"
#include "core/foundation/RelaxedWord.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "grid/RowDrawingRules.h"
#include "grid/TabulorixTree.h"

using namespace chartpaint;

// Draws the time axis over seconds of the day. A given row first lends its grid colour to
// m_crGrid, which stays set for later drawing. The unit label takes the top left corner, and
// keepOut holds the tick labels clear of it.
void CLineChartModel::DrawDayTimeAxis(SPaint& p, const SSeries* row) {
    if (row)
        m_crGrid = row->crGrid;
    COLORREF text = Night() ? ScaleColor(kNightText, 0.7) : m_crGrid;
    bool hourly = false;
    const std::string label = UnitLabel(row, hourly);
    int keepOut = 0;
    if (label.size() > 2) {
        p.Text(5, 0, label, text, TEXT_LEFT, false, m_crBackground, TEXT_TOP, hourly);
        keepOut = m_host.TextExtent(label).x + 25;
    }
    // An empty or reversed window leaves here, before end - start is used as a divisor.
    const int start = p.start, end = p.end;
    if (end <= start)
        return;
    const int align = end - start < 360 ? TEXT_CENTRE : TEXT_LEFT;
    const STickRule rule = GetDayTickStart(0, p.cx, start, end);
    m_nLabelStep = rule.nLabelStep;
    m_nMinorStep = rule.nMinorStep;
    const bool gridBrighter = GetLuma(m_crGrid) > GetLuma(m_crBackground);
    for (int t = rule.nFirst; t < end; t += rule.nLabelStep) {
        // From 08:00 to 10:00 (28800 to 36000) on 720 pixels, 09:00 is t = 32400 and falls on 3600
        // * 720 / 7200 = 360.
        const int x = MulDiv(t - start, p.cx, end - start);
        if (x < 30)
            continue;
        // With hourly labels every third hour stands out, with other steps every full hour, and in
        // a window shorter than two hours the quarter hours too.
        const bool emphasised = (rule.nLabelStep == 3600 && t % 10800 == 0) ||
                                (rule.nLabelStep != 3600 && t % 3600 == 0) || (end - start < 7200 && t % 900 == 0);
        COLORREF line;
        // Emphasis moves away from the background: if the grid is the brighter of the two, the
        // stressed line is brightened, else the plain lines are paled and the stressed one keeps
        // the grid colour.
        if (gridBrighter)
            line = emphasised ? ScaleColor(m_crGrid, 1.5) : m_crGrid;
        else
            line = emphasised ? m_crGrid : ScaleColor(m_crGrid, 1.3);
        p.Line(x - 1, 0, x - 1, p.cy, line, PEN_DOT);
        text = Night() ? ScaleColor(kNightText, 0.9) : line;
        if (x > keepOut && x < p.cx - 44)
            p.Text(x, 1, Format("%02d:%02d", t / 3600, t / 60 % 60), text, align, true, m_crBackground);
    }
}

// Draws the time axis over hours of the year. Label steps below 720 hours advance by the step
// itself; longer ones go from month end to month end, since months differ in length.
void CLineChartModel::DrawYearTimeAxis(SPaint& p, const SSeries* row) {
    const SYearCalendar& cal = m_pTree->m_YearCalendar;
    const int w = p.cx, start = p.start, end = p.end;
    const bool gridBrighter = GetLuma(m_crGrid) > GetLuma(m_crBackground);
    const COLORREF text = Night() ? ScaleColor(kNightText, 0.7) : m_crGrid;
    if (row)
        m_crGrid = row->crGrid;
    bool hourly = false;
    const std::string label = UnitLabel(row, hourly);
    int keepOut = 0;
    if (label.size() > 2) {
        p.Text(5, 1, label, text, TEXT_LEFT, true, m_crBackground, TEXT_TOP, hourly);
        keepOut = m_host.TextExtent(label).x + 25;
    }
    if (end <= start)
        return;
    const STickRule rule = GetYearTickStart(0, w, start, end);
    m_nLabelStep = rule.nLabelStep;
    m_nMinorStep = rule.nMinorStep;
    const int o = rule.nLabelStep;
    const int W = cal.nJan1WeekOffset;
    int first = rule.nFirst;
    // Week steps are moved back by the offset of 1 January so that h + W becomes a multiple of
    // 168, the test for a week line below. With an offset of 24, a first tick of 168 moves to hour
    // 144.
    if (o % 168 == 0)
        first -= W;
    int h = o < 720 ? first : 0;
    if (h >= end)
        return;
    int months = 0;
    const int loaded = m_pTree->m_aRanges[0].nLast;
    do {
        if (o >= 720) {
            // Narrow charts thin out the months: one month per line from 800 pixels, two from 500,
            // three below. The twelfth month end leaves the loop, so it gets no line.
            int steps = 1 + (w < 800 ? 1 : 0) + (w < 500 ? 1 : 0);
            bool over = false;
            while (steps-- > 0) {
                h = GetMonthEndHour(cal, h);
                if (++months > 11) {
                    over = true;
                    break;
                }
            }
            if (over)
                break;
        }
        if (h >= loaded)
            break;
        int x, hour, day, month;
        // Between the daylight saving hours the line is placed one hour further left, hour 4000 at
        // the position of 3999; the week and day tests below still use h itself.
        if (cal.nDstStartHour <= h && h < cal.nDstEndHour) {
            x = MulDiv(h - 1 - start, w, end - start);
            HourOfYearToDate(cal, h + 1, hour, day, month);
        } else {
            x = MulDiv(h - start, w, end - start);
            HourOfYearToDate(cal, h, hour, day, month);
        }
        if (x >= 30) {
            const bool week = (h + W) % 168 == 0;
            const bool dayLine = !week && h % 24 == 0;
            const bool holiday = GetHolidayStringID(cal.nYear, month, day) != 0;
            COLORREF line = m_crGrid, labelColour = m_crGrid;
            if (week) {
                line = holiday ? ScaleColor(m_crGrid, 0.7) : m_crGrid;
                labelColour = gridBrighter ? (holiday ? ScaleColor(0x0000FF, 0.7) : 0x0000FF)
                                           : (holiday ? ScaleColor(m_crLimits, 0.7) : m_crLimits);
            } else if (dayLine) {
                line = holiday ? ScaleColor(m_crGrid, gridBrighter ? 1.5 : 0.7) : m_crGrid;
                labelColour = holiday ? m_crLimits : (gridBrighter ? ScaleColor(m_crGrid, 1.5) : m_crGrid);
            }
            p.Line(x - 1, 0, x - 1, p.cy, line, PEN_DOT);
            if (keepOut < x && x < w - 44) {
                const std::string t = h % 24 != 0 ? Format("%02d:00", hour) : Format("%02d.%02d.", day, month);
                p.Text(x, 1, t, labelColour, TEXT_CENTRE, true, m_crBackground);
            }
        }
        // Month steps have already moved h at the top of the loop, so only the fixed steps are
        // added here.
        if (o < 720)
            h += o;
    } while (h < end);
}

void CLineChartModel::DrawValueAxis(SPaint& p, double low, double high, const SSeries* row) {
    // An empty value range leaves before m_crGrid is taken over from the row.
    if (high - low == 0)
        return;
    if (row)
        m_crGrid = row->crGrid;
    const COLORREF text = Night() ? ScaleColor(kNightText, 0.7) : m_crGrid;
    for (const SValueGridLine& line : ValueAxisLines(0, p.cy, low, high, DecimalSep())) {
        p.Line(0, line.y, p.cx, line.y, m_crGrid, PEN_DOT);
        if (!line.label.empty())
            p.Text(5, line.y, line.label, text, TEXT_LEFT, false, m_crBackground, TEXT_BOTTOM);
    }
    if (Night() && !IsOptionSet(OPT_BUILTIN_DAY_PROFILE)) {
        // The text stays a shade off the background: brighter up to a luma of 230, and darker
        // above that, where little room is left to brighten.
        const COLORREF c =
            GetLuma(m_crBackground) <= 230 ? ScaleColor(m_crBackground, 1.35) : ScaleColor(m_crBackground, 0.65);
        p.Text(p.cx / 2, std::max(28, 2 * p.env.fontHeight), Str(20211), c, TEXT_CENTRE, false, m_crBackground,
               TEXT_TOP, true);
    }
}

// Hatches the zones at the lower and upper limit of a series and a strip for each. LimitBandRows
// turns the limits into pixel rows, and when it returns false nothing is drawn. The strips are
// shaded from m_crGrid, so the grid colour must be set before the call.
void CLineChartModel::DrawLimitBands(SPaint& p, double low, double high, const SSeries& s) {
    double L = s.dLower, U = s.dUpper;
    if (s.nKind >= KIND_TIMER_DAILY && s.nKind <= KIND_TIMER_YEARLY) {
        // The timers keep their limits in the channel record: the lower and the upper time.
        if (const SNodeInfo* rec = m_pTree->GetChannelRecord(s.pNode)) {
            L = LoadRelaxed(rec->adTimer[0]);
            U = LoadRelaxed(rec->adTimer[1]);
        }
    }
    if (gTVS.nViewType == 4 && IsHourlyRateKind(s.nKind, s.nChannel)) {
        // The limits are scaled by the ratio of the two axis tops: with high 50 and m_dAxisHigh
        // 200 a limit of 80 becomes 20. If either top is zero the factor stays 1, which also
        // avoids dividing by zero.
        const double f = (high != 0 && m_dAxisHigh != 0) ? high / m_dAxisHigh : 1.0;
        L *= f;
        U *= f;
    }
    SBandRows rows;
    if (!LimitBandRows(0, p.cy, low, high, L, U, s.A, s.B, rows))
        return;
    const COLORREF limits = s.crLimits;
    auto hatch = [&](int top, int bottom, const std::uint8_t* pattern, COLORREF c) {
        SChartOp o;
        o.op = EChartOp::Hatch;
        // The two rows may come in either order, so they are sorted to keep the top above the
        // bottom.
        o.rc = {0, std::min(top, bottom), p.cx, std::max(top, bottom)};
        o.pattern = pattern;
        o.colour = c;
        p.Add(std::move(o));
    };
    hatch(rows.lowerTop, p.cy, kBandPatternLower, limits);
    hatch(0, rows.upperBottom, kBandPatternUpper, limits);
    const COLORREF strip = ScaleColor(m_crGrid, 1.5);
    hatch(rows.upperStripTop, rows.upperStripBottom, kBandPatternLower, strip);
    hatch(rows.lowerStripTop, rows.lowerStripBottom, kBandPatternUpper, strip);
}

// A box of 16 by 16 pixels taken from the legend drawn last; it has to match the place of the
// close bitmap in DrawLegend. A right edge of 500 and a top of 300 give 480, 302 to 496, 318.
SChartRect CLineChartModel::LegendCloseBox() const {
    return {m_rcLegend.right - 20, m_rcLegend.top + 2, m_rcLegend.right - 4, m_rcLegend.top + 18};
}

// The legend's first two lines: the day and the window's times and length (a whole day ends at
// 24:00); in the year view the window counts hours of the year and ends before its end hour
// (0 .. 8760: the whole of a common year), so the lines give the dates of its first and last
// hour, the times it starts and ends (the end of its last hour) and its length.
void CLineChartModel::LegendPeriodLines(std::string& line1, std::string& line2) const {
    const int start = WindowStart();
    if (View() != CHART_VIEW_YEAR) {
        const int end = DayWindowEnd(WindowEnd());
        line1 = DayLine();
        line2 = Format("%02d:%02d-%02d:%02d, %s", start / 3600, start / 60 % 60, end / 3600, end / 60 % 60,
                       FormatDuration(start, end).c_str());
        return;
    }
    const int end = WindowEnd();
    const SYearCalendar& cal = m_pTree->m_YearCalendar;
    int h1 = 0, d1 = 0, m1 = 0, h2 = 0, d2 = 0, m2 = 0;
    HourOfYearToDate(cal, start, h1, d1, m1);
    YearWindowEnd(cal, start, end, h2, d2, m2);
    // The year is that of the calendar while the week follows ISO 8601, so early January can carry
    // the last week of the year before: 1 January 2021 reads KW53.
    auto date = [&](int day, int month) {
        return Format("%s, KW%02d %02d.%02d.%04d", m_host.DayName(WeekdayOf(cal.nYear, month, day), true).c_str(),
                      GetIsoWeek(cal.nYear, month, day), day, month, cal.nYear);
    };
    line1 = date(d1, m1) + " - " + date(d2, m2);
    line2 = Format("%02d:00-%02d:00, %s", h1, h2,
                   FormatDuration(0, static_cast<std::int64_t>(std::max(0, end - start)) * 3600).c_str());
}

void CLineChartModel::DrawLegend(SPaint& p) {
    if (!m_bShowLegend)
        return;
    if (m_apSeries.empty() || p.cx < 200) {
        m_bLegendDrawn = false;
        return;
    }
    std::vector<std::string> lines;
    for (CTreeItem* node : m_apSeries) {
        const CItemInfo* info = node->GetInfo();
        // A row without info adds an empty line instead of none, so that lines[i] and
        // m_apSeries[i] remain the same row in the drawing loop.
        lines.push_back(info ? Format("%s %s", info->GetSubItem(2).c_str(), info->GetSubItem(4).c_str()) : "");
    }
    const int lineHeight = std::max(1, m_host.TextExtent("Ag").y);
    const int count = static_cast<int>(m_apSeries.size());
    if (p.cy < lineHeight * count + 162)
        return;
    std::string line1, line2;
    LegendPeriodLines(line1, line2);
    std::string line3;
    if (count == 1) {
        const std::size_t close = m_strWindowText.find(']');
        // A single series adds the window text that follows the bracket and one more character, so
        // "[A] Room" gives "Room". The length test keeps substr from throwing when the text ends
        // with the bracket.
        if (close != std::string::npos && close + 2 <= m_strWindowText.size())
            line3 = m_strWindowText.substr(close + 2);
    }
    int width = std::max({m_host.TextExtent(line1).x, m_host.TextExtent(line2).x, m_host.TextExtent(line3).x, 93});
    for (const std::string& l : lines)
        width = std::max(width, m_host.TextExtent(l).x);
    width += 37;
    // Besides the series there are two period lines, the optional third line and a spare row at
    // the bottom. Two series with a line height of 16 and no third line give 5 rows or 80 pixels,
    // with baselines 16, 32, 48 and 64 below the top.
    const int rows = count + 3 + (line3.empty() ? 0 : 1);
    SChartRect rc{p.cx - 6 - width, p.cy - 6 - lineHeight * rows, p.cx - 6, p.cy - 6};
    const COLORREF dark = ScaleColor(m_crBackground, 0.5);
    const COLORREF light =
        GetLuma(m_crBackground) <= 170 ? ScaleColor(m_crBackground, 1.3) : ScaleColor(m_crBackground, 0.8);
    for (int i = 0; i < 2; ++i) {
        SChartOp f;
        f.op = EChartOp::Frame3D;
        f.rc = {rc.left + i, rc.top + i, rc.right - i, rc.bottom - i};
        f.colour = dark;
        f.colour2 = light;
        p.Add(std::move(f));
    }
    p.Fill({rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2}, m_crBackground);
    SChartOp close;
    close.op = EChartOp::Bitmap;
    close.x1 = rc.right - 20;
    close.y1 = rc.top + 2;
    close.nBitmap = BMP_LEGEND_CLOSE;
    p.Add(close);
    const int centre = (rc.left + rc.right) / 2;
    int y = rc.top + lineHeight; // baseline of the first line
    auto text = [&](int x, const std::string& t, int align) {
        p.Text(x, y, t, m_crGrid, align, true, m_crBackground, TEXT_BOTTOM);
        y += lineHeight;
    };
    text(centre, line1, TEXT_CENTRE);
    text(centre, line2, TEXT_CENTRE);
    if (!line3.empty())
        text(centre, line3, TEXT_CENTRE);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const CItemInfo* info = m_apSeries[i]->GetInfo();
        // The colour square is placed from y before text() moves y to the next line; drawn
        // afterwards it would stand beside the wrong row.
        p.Fill({rc.left + 8, y - 11, rc.left + 16, y - 3}, dark);
        p.Fill({rc.left + 9, y - 10, rc.left + 15, y - 4}, info ? CellColour(info->GetSubItem(21)) : 0);
        text(rc.left + 20, lines[i], TEXT_LEFT);
    }
    m_rcLegend = rc;
    m_bLegendDrawn = true;
}

// Adds a marker and reading for each series that has a sample at the cursor, then the time label
// and line. With the focus the cursor follows the mouse and is hidden outside the chart or while a
// context menu is open; without it m_ptCursor keeps its last place. Outside group mode the markers
// use m_dAxisLow and m_dAxisHigh, which must therefore be set already.
void CLineChartModel::PaintCursor(const SChartEnv& env, bool contextMenuOpen, SChartPicture& out) {
    if (m_apSeries.empty() || !m_pTree || env.cx <= 0 || env.cy <= 0)
        return;
    if (env.hasFocus) {
        if (contextMenuOpen)
            return;
        if (env.mouse.x < 0 || env.mouse.y < 0 || env.mouse.x >= env.cx || env.mouse.y >= env.cy)
            return;
        m_ptCursor = env.mouse;
    }
    SPaint p{env, out};
    p.cx = env.cx;
    p.cy = env.cy;
    const int start = WindowStart(), end = WindowEnd();
    if (end == start)
        return;
    const bool year = View() == CHART_VIEW_YEAR;
    int t = TimeAtPixel(m_ptCursor.x, env.cx, start, end);
    if (View() == CHART_VIEW_TODAY)
        t = std::min(t, NowSecond());
    // x is computed back from the capped time, so in the today view a mouse to the right of now
    // leaves the cursor at now: at noon, with a whole day on 864 pixels, a mouse at 600 gives x =
    // 432.
    const int x = MulDiv(t - start, env.cx, end - start);
    const int slot = CursorSlot(t);
    for (CTreeItem* node : m_apSeries) {
        const SSeries s = DescribeSeries(*m_pTree, node);
        // A slot without a sample has no reading to show, as the line breaks there.
        const std::optional<double> reading = ValueAt(s, t);
        if (!reading)
            continue;
        const double value = *reading;
        const int r = SeriesSample(s, slot);
        double lowV, highV;
        if (m_bGroupMode) {
            lowV = s.A;
            highV = s.B;
        } else {
            lowV = m_dAxisLow;
            highV = m_dAxisHigh;
        }
        int low, high;
        // The ends of the scale are converted into the units of the stored sample, so that r can
        // be set against them directly. A wide sample is the value times 100000, 1.5 being 150000.
        // A zero divisor leaves both ends at 0.
        if (s.bWide) {
            low = static_cast<int>(RoundHalfAway(lowV * 100000));
            high = static_cast<int>(RoundHalfAway(highV * 100000));
        } else if (s.D != 0) {
            low = static_cast<int>((lowV - s.Z) * s.M / s.D);
            high = static_cast<int>((highV - s.Z) * s.M / s.D);
        } else
            low = high = 0;
        // Rows count downwards, hence the subtraction: sample 50 on a scale of 0 to 200 and a
        // height of 400 gives 400 - 100 = 300. Equal ends put the marker on the bottom edge
        // instead of dividing by zero.
        const int y = high != low ? env.cy - MulDiv(r - low, env.cy, high - low) : env.cy;
        p.Fill({x - 3, y - 3, x + 3, y + 3}, s.crSeries);
        const std::string label = CursorValueLabel(value, s.strUnit);
        const SChartPoint ext = m_host.TextExtent(label);
        // The reading stands to the lower left of its marker, and changes to the right or above
        // where the chart's edge leaves no room.
        const int lx = x < ext.x ? x + 3 : x - ext.x - 3;
        const int ly = y + 3 + ext.y < env.cy ? y + 3 : y - 3 - ext.y;
        p.Text(lx, ly, label, GetLuma(s.crSeries) > 96 ? 0x000000 : 0xFFFFFF, TEXT_LEFT, true, s.crSeries);
    }
    const CItemInfo* firstInfo = m_apSeries.front()->GetInfo();
    const COLORREF back = firstInfo ? CellColour(firstInfo->GetSubItem(23)) : 0;
    const COLORREF fore = GetLuma(back) > 128 ? 0x000000 : 0xFFFFFF;
    std::string label;
    // The day label shows seconds in steps of ten, rounded down: t = 45296 reads 12:34:50.
    if (year) {
        const SYearCalendar& cal = m_pTree->m_YearCalendar;
        int hour, day, month;
        HourOfYearToDate(cal, t, hour, day, month);
        label =
            Format("%s, %02d.%02d.%04d %02d:00, KW %d", m_host.DayName(WeekdayOf(cal.nYear, month, day), true).c_str(),
                   day, month, cal.nYear, hour, GetIsoWeek(cal.nYear, month, day));
    } else
        label = Format("     %02d:%02d:%02d     ", t / 3600, t / 60 % 60, t / 10 % 6 * 10);
    const SChartPoint ext = m_host.TextExtent(label);
    // A label whose right half would pass the chart's edge drops by one text height: 120 pixels
    // wide at x = 760 of 800, it would reach 820. The line starts below the label in both cases.
    const int ty = x + ext.x / 2 > env.cx ? 1 + ext.y : 1;
    p.Text(x, ty, label, fore, TEXT_CENTRE, true, back);
    p.Line(x, ty + ext.y, x, env.cy, 0x404040, PEN_DASHDOT);
}
