/*
 * Builds the line chart's picture as a list of drawing operations from the tree's selection, focus
 * column, period and window. A paint settles the selection and focus, draws background and time
 * axis, maps the window to ten-second or hourly slots, then walks the tree and draws a line for
 * each plotted row, with the legend last. SPaint and SSlots carry the facts of one paint between
 * the steps, while colours, axis limits and group mode stay in the model and the window stays in
 * the tree. The order matters: a moved window must be stored before captions read it, and a
 * focused row's scale must be settled before its line and caption.
 */
#include "charts/LineChartModel.h"
#include "charts/LineChartPaint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/calendar/Calendar.h"
#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/store/Storage.h"
#include "core/system/Utilities.h"
#include "devtree/NodeKinds.h"
#include "grid/RowDrawingRules.h"
#include "grid/TabulorixTree.h"

using namespace chartpaint;

namespace {

constexpr int kMaxSeries = 32;

// The first four kinds count on channel 1 alone, the others on whichever channel is asked for. The
// result is used as a truth value by CaptionTotals.
int CounterKind(int kind, int channel) {
    switch (kind) {
    case KIND_COUNTER:
    case KIND_S0_INPUT:
    case KIND_K8055_COUNTER:
    case KIND_MFC_COUNTER:
        return channel == 1;
    case KIND_SMS_IN:
    case KIND_SMS_OUT:
    case KIND_CALLS:
    case KIND_WEB_REQUESTS:
    case KIND_WEB_VISITORS:
        return 1;
    default:
        return 0;
    }
}

} // namespace

// The position of the row's root among its groups selects the device entry that holds the factor.
// The category is tested before the kind, so a row in one of the two meter categories uses that
// table whatever its kind. Rows without a matching table get the neutral factor 1.
double CostViewPriceFactor(const CTabulorixTree& tree, CTreeItem* node) {
    CTreeItem* root = tree.GetRootOf(node);
    const int index = root ? tree.GetGroupIndex(root) : -1;
    const int category = tree.GetCategory(node);
    const int kind = tree.GetItemType(node);
    auto pick = [index](const auto& table, auto field) -> double {
        const int n = static_cast<int>(std::size(table));
        // A row without a root arrives with index -1, and a group may lie beyond the table's end;
        // both yield 1.0, which leaves the values unscaled.
        return index >= 0 && index < n ? table[static_cast<std::size_t>(index)].*field : 1.0;
    };
    if (category == CAT_EDL || category == CAT_WEBPORTS)
        return pick(gTVS.g_EDLMeters, &SEDLMeter::dViewFactor);
    if (kind == KIND_S0_INPUT)
        return pick(gTVS.g_S0Adapters, &SS0Adapter::dViewFactor);
    if (kind == KIND_RS485_METER)
        return pick(gTVS.g_RS485Counters, &SRS485Counter::dFactor);
    if (kind == KIND_MODBUS_METER)
        return pick(gTVS.g_ModbusMeters, &SModbusMeter::dCostFactor);
    return 1.0;
}

namespace {

// The total and the mean a single series appends to the caption, over the slots first..limit-1
// (n of them). The total runs over every slot, as the energy of the range; the mean and a
// counter's increments take only the slots that hold a sample (the store's rule, as the grid's
// and the statistics' means): a zero reading is one, an empty slot or one still to come is none.
// A range without a sample gets no mean.
std::string CaptionTotals(const SSeries& s, int first, int limit, int n, bool year) {
    const bool counter = CounterKind(s.nKind, s.nChannel) != 0;
    double S = 0;
    double heldSum = 0;
    int held = 0;
    if (counter) {
        // Increments between consecutive samples; an empty slot is a gap, not a reset to 0.
        long long sum = 0;
        int previous = 0;
        for (int i = first; i < limit; ++i) {
            if (!SeriesHoldsSample(s, i))
                continue;
            const int v = SeriesSample(s, i);
            const long long d = static_cast<long long>(v) - previous;
            // The first sample has no predecessor, and a step backwards or above 9999 is not
            // consumption. The samples 100, 103, gap, 105, 2 give 3 + 2 = 5; the fall to 2 adds
            // nothing but becomes the base for the next step.
            if (held > 0 && d >= 1 && d <= 9999)
                sum += d;
            previous = v;
            ++held;
        }
        S = s.Z + sum * s.D / s.M;
    } else {
        for (int i = first; i < limit; ++i) {
            const double v = s.Value(SeriesSample(s, i));
            S += v;
            if (SeriesHoldsSample(s, i)) {
                heldSum += v;
                ++held;
            }
        }
    }
    // An hour has 360 slots of ten seconds: a steady 2000 W over one hour sums to 720000 and gives
    // 2000 Wh. In the year view a slot is already an hour, so the sum stands as it is.
    if (!year && !counter)
        S /= 360; // ten-second slots: a value times hours
    std::string unit = s.strUnit;
    const bool hourly = gTVS.nViewType == 4 && IsHourlyRateKind(s.nKind, s.nChannel);
    if (hourly)
        unit = Format("%s / h", gTVS.szCurrency);
    std::string text;
    auto startsWith = [&](const char* prefix) { return unit.rfind(prefix, 0) == 0; };
    if (s.nKind == CHART_KIND_SPEED)
        text = Format(" %0.2f Km", S);
    else if (IsEnergySumKind(s.nKind, s.nChannel) || startsWith("W") || startsWith("KW") || startsWith("kW") ||
             startsWith("L/h") || startsWith("m³/h") || hourly) {
        // A unit that already begins with k loses that letter before a new prefix is added, or the
        // text would read "MkW". A sum of 12000 in kW becomes 12.00 MWh, and 500 becomes 500.00
        // kWh.
        if (startsWith("k") || startsWith("K")) {
            const std::string rest = unit.substr(1);
            text = S >= 10000 ? Format(" %0.2f M%sh", S / 1000, rest.c_str()) : Format(" %0.2f k%sh", S, rest.c_str());
        } else if (S >= 10000000)
            text = Format(" %0.2f M%sh", S / 1000000, unit.c_str());
        else if (S >= 10000)
            text = Format(" %0.2f k%sh", S / 1000, unit.c_str());
        else
            text = Format(" %0.2f %sh", S, unit.c_str());
        // For a rate per hour the appended h cancels the unit's own: "L/h" has become "L/hh" and
        // is cut to "L", a plain quantity.
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "/hh") == 0)
            text.resize(text.size() - 3);
    }
    // This also protects the division by held below. The sum built so far is still returned.
    if (n == 0 || held == 0)
        return text;
    // A counter shows its total in its own unit, without the appended h and without a mean.
    if (counter) {
        if (S >= 10000000)
            text += Format(" %0.2f M%s", S / 1000000, unit.c_str());
        else if (S >= 10000)
            text += Format(" %0.2f k%s", S / 1000, unit.c_str());
        else
            text += Format(" %0.2f %s", S, unit.c_str());
    } else {
        // The samples' values are already on the row's scale (a range above 65535 included).
        const double mean = heldSum / held;
        // The two escaped bytes are the sign Ø in UTF-8. Free space keeps its unit unchanged
        // however large the mean is.
        if (mean >= 10000 && s.nKind != KIND_FREE_SPACE)
            text += Format(" \xC3\x98 %0.2f k%s", mean / 1000, unit.c_str());
        else
            text += Format(" \xC3\x98 %0.2f %s", mean, unit.c_str());
    }
    return text;
}

} // namespace

COLORREF GradientColour(COLORREF from, COLORREF to, int i, int count) {
    // With one colour or none there is no step to compute, and the division by count - 1 would
    // fail.
    if (count <= 1)
        return from;
    auto channel = [&](int shift) {
        // Each colour byte is interpolated by itself and truncated. From 0 to 255 over 6 colours
        // the step is 51, so i = 2 gives 102. The index runs from 0 to count - 1; the mask keeps a
        // value outside that range from spilling into a neighbouring byte.
        const double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
        const double step = (b - a) / (count - 1);
        return static_cast<COLORREF>(static_cast<int>(a + step * i) & 0xFF) << shift;
    };
    return channel(0) | channel(8) | channel(16);
}

CLineChartModel::CLineChartModel(ILineChartHost& host) : m_host(host) {
    // A stored colour of 0 counts as not set and is replaced by red, since a COLORREF keeps red in
    // its lowest byte.
    m_crLimits = gTVS.adwColors[0] ? gTVS.adwColors[0] : 0x0000FF;
}

// ---- list facts ----

int CLineChartModel::View() const {
    if (!m_pTree)
        return CHART_VIEW_TODAY;
    const int p = m_pTree->m_nShownPeriod;
    // Each period other than 0 and 1 is treated as the year. The view decides the unit of the
    // whole window: seconds of a day for the first two, hours of the year for the last.
    return p == 0 ? CHART_VIEW_TODAY : p == 1 ? CHART_VIEW_DAY : CHART_VIEW_YEAR;
}

int CLineChartModel::ZoomLevel() const {
    // The level is used as an index into m_aRanges, so a value outside 0 to 3 is clamped before
    // WindowStart, WindowEnd or SetWindow can use it.
    return m_pTree ? std::clamp<int>(m_pTree->m_nRange, 0, 3) : 0;
}

int CLineChartModel::WindowStart() const {
    return m_pTree ? m_pTree->m_aRanges[static_cast<std::size_t>(ZoomLevel())].nFirst : 0;
}

int CLineChartModel::WindowEnd() const {
    return m_pTree ? m_pTree->m_aRanges[static_cast<std::size_t>(ZoomLevel())].nLast : 86399;
}

// Changes the range of the current zoom level and no other, so each level keeps its own window.
// The values are stored unchecked and must be in the view's unit.
void CLineChartModel::SetWindow(int start, int end) {
    if (!m_pTree)
        return;
    auto& r = m_pTree->m_aRanges[static_cast<std::size_t>(ZoomLevel())];
    r.nFirst = start;
    r.nLast = end;
}

int CLineChartModel::NowSecond() const {
    // Outside today's view the day counts as complete. A day window that ends at 86399 or earlier
    // can then not satisfy "now < end", so it does not slide while painting.
    if (View() != CHART_VIEW_TODAY)
        return 86399;
    const std::tm t = LocalTm(ProgramClock().Now());
    return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

std::int64_t CLineChartModel::ShownDayStart() const {
    if (View() == CHART_VIEW_DAY && m_pTree)
        return m_pTree->m_tShownDay;
    std::tm t = LocalTm(ProgramClock().Now());
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    // Midnight can have another summer-time state than the present moment on the day of a clock
    // change; -1 makes mktime work it out for midnight itself.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The result is in the view's unit, seconds or hours. In the current year, 1 February at 05:00
// gives 31 * 24 + 5 = 749; for another year the end of the outermost range is the limit.
int CLineChartModel::CurrentLimit() const {
    const int view = View();
    if (view == CHART_VIEW_TODAY)
        return NowSecond();
    if (view == CHART_VIEW_DAY)
        return 86399;
    const std::tm t = LocalTm(ProgramClock().Now());
    if (m_pTree && t.tm_year + 1900 == m_pTree->m_YearCalendar.nYear)
        return t.tm_yday * 24 + t.tm_hour;
    return m_pTree ? m_pTree->m_aRanges[0].nLast : 0;
}

bool CLineChartModel::Tracking() const {
    const dword now = static_cast<dword>(ProgramClock().MonotonicMs());
    // The global is a plain dword, so the atomic access keeps the read whole if another thread
    // stores it atomically. Relaxed order is enough because no other data is read on the strength
    // of this value.
    const dword last = std::atomic_ref<dword>(gTVS.dwLastLiveKmlTick).load(std::memory_order_relaxed);
    return TickDiff(now, last) < 3000;
}

// A false result can still come with a selected row, namely one without info. The series is filled
// on success alone, so callers must test the result before using it.
bool CLineChartModel::ReadSelected(CTreeItem*& selected, SSeries& series) const {
    selected = nullptr;
    if (!m_pTree)
        return false;
    const int row = m_pTree->GetSelectedItem();
    selected = row >= 0 ? m_pTree->GetTreeItem(row) : nullptr;
    if (!selected || !selected->GetInfo())
        return false;
    series = DescribeSeries(*m_pTree, selected);
    return true;
}

// ---- texts of the period ----

std::string CLineChartModel::DayLine() const {
    const std::tm d = LocalTm(static_cast<std::time_t>(ShownDayStart()));
    return Format("%s, KW%02d %02d.%02d.%04d", m_host.DayName(d.tm_wday, true).c_str(),
                  GetIsoWeek(d.tm_year + 1900, d.tm_mon + 1, d.tm_mday), d.tm_mday, d.tm_mon + 1, d.tm_year + 1900);
}

std::string CLineChartModel::RangeText(bool shortForm, bool withDuration) const {
    const int start = WindowStart();
    if (View() == CHART_VIEW_YEAR) {
        // View() reports the year only when a tree exists, so the pointer needs no test here.
        const SYearCalendar& cal = m_pTree->m_YearCalendar;
        int h1, d1, m1, h2, d2, m2;
        HourOfYearToDate(cal, start, h1, d1, m1);
        YearWindowEnd(cal, start, WindowEnd(), h2, d2, m2);
        if (shortForm)
            return Format("[%02d.%02d-%02d.%02d]", d1, m1, d2, m2);
        return Format("[%02d.%02d.%04d - %02d.%02d.%04d]", d1, m1, cal.nYear, d2, m2, cal.nYear);
    }
    const int end = DayWindowEnd(WindowEnd());
    // Integer division drops the seconds: 45296 gives 45296 / 3600 = 12 and 754 % 60 = 34, hence
    // 12:34.
    const int sh = start / 3600, sm = start / 60 % 60, eh = end / 3600, em = end / 60 % 60;
    // The duration can be chosen in the short form alone; the long day form contains it in any
    // case, and the year forms have none.
    if (shortForm && withDuration)
        return FormatStr(20411, sh, sm, eh, em, FormatDuration(start, end).c_str());
    if (shortForm)
        return FormatStr(20250, sh, sm, eh, em);
    const std::tm d = LocalTm(static_cast<std::time_t>(ShownDayStart()));
    const int week = GetIsoWeek(d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
    return FormatStr(20412, m_host.DayName(d.tm_wday, true).c_str(), week, d.tm_mday, d.tm_mon + 1, d.tm_year + 1900,
                     sh, sm, eh, em, FormatDuration(start, end).c_str());
}

void CLineChartModel::SetCaption(const std::string& caption) {
    if (caption != m_strWindowText)
        m_strWindowText = caption;
}

std::string CLineChartModel::UnitLabel(const SSeries* row, bool& hourlyForm) const {
    hourlyForm = false;
    // No row means a group, whose axis runs from 0 to 100, so the label is percent. The flag has
    // been reset before this return and is thus set on each path.
    if (!row)
        return "[%]";
    if (gTVS.nViewType == 4 && IsHourlyRateKind(row->nKind, row->nChannel)) {
        hourlyForm = true;
        return Format("[%s / h]", gTVS.szCurrency);
    }
    return "[" + row->strUnit + "]";
}

// ---- the paint ----

bool CLineChartModel::Paint(const SChartEnv& env, SChartPicture& out) {
    // A paint that comes in while another is at work must leave before the series list is cleared,
    // because the outer paint is still filling it.
    if (m_bBusy)
        return false;
    m_apSeries.clear();
    // A drag, an empty area or a missing tree ends here with the list already empty.
    if (m_nDragState >= 1 || env.cx <= 0 || env.cy <= 0 || !m_pTree)
        return false;
    m_bBusy = true;
    SPaint p{env, out};
    p.cx = env.cx;
    p.cy = env.cy;
    const bool legend = PaintBody(env, p);
    m_bBusy = false;
    // The legend lists the rows gathered in m_apSeries, so it has to wait for the body to finish.
    // Without it the paint still counts as done and returns true, as background and axis may be in
    // the picture.
    if (legend)
        DrawLegend(p);
    else if (m_apSeries.empty())
        m_bLegendDrawn = false;
    return true;
}

bool CLineChartModel::PaintBody(const SChartEnv& env, SPaint& p) {
    CTabulorixTree& tree = *m_pTree;
    p.view = View();
    p.start = WindowStart();
    p.end = WindowEnd();
    ReadPaintSelection(tree, p);
    ChoosePaintFocus(env, tree, p);
    const SSeries* focusedRow = p.focused ? &p.focusedSeries : nullptr;
    DrawBackgroundAndTimeAxis(p, focusedRow);
    DrawGroupCaption(p);
    // Without a selected row the background, the time axis and a group's axis are already drawn,
    // so an empty chart frame remains.
    if (!p.selected)
        return false;

    SSlots sl;
    if (!ComputeSlots(tree, p, sl))
        return false;
    if (m_pPassSink)
        BeginSinkPass(tree, p, sl, focusedRow);
    bool totalsAllowed = true;
    for (int r = 0; r < tree.GetRootCount(); ++r) {
        CTreeItem* root = tree.GetRoot(r);
        ForEachItemIn(tree, root, [&](CTreeItem* x) {
            // The info must be tested before RowIsPlotted is called, which uses it without a test
            // of its own.
            if (x == root || !x->GetInfo() || !RowIsPlotted(tree, p, root, x))
                return true;
            PlotSeries(env, tree, p, sl, x, totalsAllowed);
            return true;
        });
    }
    if (!totalsAllowed)
        return false;

    if (sl.year)
        DrawSummerTimeBar(tree, p);
    if (p.cx >= 140)
        DrawDayButtons(env, p);
    if (m_pPassSink)
        m_pPassSink->EndPass();
    if (Night() && IsOptionSet(OPT_BUILTIN_DAY_PROFILE))
        DrawDemoWatermark(env, p);
    return true;
}

// The selected row, its focus cell, its category and the group of its root.
void CLineChartModel::ReadPaintSelection(CTabulorixTree& tree, SPaint& p) {
    const int row = tree.GetSelectedItem();
    p.selected = row >= 0 ? tree.GetTreeItem(row) : nullptr;
    p.focusSub = tree.GetFocusSubItem();
    p.selectedIsRoot = p.selected && tree.IsRootItem(p.selected);
    p.category = p.selected ? tree.GetCategory(p.selected) : -1;
    CTreeItem* selRoot = p.selected ? tree.GetRootOf(p.selected) : nullptr;
    p.groupIndex = selRoot ? tree.GetGroupIndex(selRoot) : 0;
    // This is the first answer; ChoosePaintFocus can still switch group mode on for a focus
    // column, but does not switch it off.
    m_bGroupMode = p.selectedIsRoot;
    p.focused = CTabulorixTree::GetItemInfo(p.selected);
}

// The colours from the selected row, and whether the chart shows one row or a group: a root, the
// tree column or the group and location columns show a group.
void CLineChartModel::ChoosePaintFocus(const SChartEnv& env, CTabulorixTree& tree, SPaint& p) {
    // A row without info leaves the colours of the previous paint in place. Night mode uses fixed
    // colours; otherwise cells 24 and 23 of the selected row give background and grid.
    if (p.focused) {
        if (Night()) {
            m_crBackground = 0x404040;
            m_crGrid = 0x808080;
        } else {
            m_crBackground = CellColour(p.focused->GetSubItem(24));
            m_crGrid = CellColour(p.focused->GetSubItem(23));
        }
        if (p.selectedIsRoot || p.category < CAT_TARVELIN) {
            p.focused = nullptr;
            p.groupText.clear();
        }
    }
    if (p.view == CHART_VIEW_TODAY && gTVS.nGpsDevices == 0 && !env.hasFocus)
        ReplayGpsPosition(NowSecond(), 1);
    if (p.focusSub == -1) {
        m_bGroupMode = true;
        p.focused = nullptr;
    } else if (p.focusSub == 3 || p.focusSub == 4) {
        m_bGroupMode = true;
        // RowIsPlotted compares this text with the same column of the other rows. If it is empty,
        // a selected row that is no root leads to a chart without series.
        p.groupText = p.selected && p.selected->GetInfo() ? p.selected->GetInfo()->GetSubItem(p.focusSub) : "";
        p.focused = nullptr;
    } else
        p.groupText.clear();
    // The description is filled only after the focus has been settled, so p.focusedSeries is
    // meaningful just while p.focused is set.
    if (p.focused)
        p.focusedSeries = DescribeSeries(tree, p.selected);
}

// The background, then the time axis; today's window follows now once now reaches its end.
void CLineChartModel::DrawBackgroundAndTimeAxis(SPaint& p, const SSeries* focusedRow) {
    {
        SChartOp o;
        o.op = EChartOp::Gradient;
        o.rc = {0, 0, p.cx, p.cy};
        o.colour = ScaleColor(m_crBackground, 1.2);
        o.colour2 = ScaleColor(m_crBackground, 0.8);
        p.Add(std::move(o));
    }
    if (p.cx <= 50)
        return;
    if (p.view == CHART_VIEW_YEAR) {
        DrawYearTimeAxis(p, focusedRow);
        return;
    }
    DrawDayTimeAxis(p, focusedRow);
    const int s = m_nMinorStep, now = NowSecond();
    bool moved = false;
    // The window slides by one minor step per paint as soon as now enters its last step. With a
    // step of 600, a window 28800 to 43200 and now at 42700, it becomes 29400 to 43800. A window
    // ending within one step of the day's end stays.
    if (p.end - s < now && now < p.end && p.end < 86399 - s) {
        p.start += s;
        p.end += s;
        // In the first minute of a new day the window jumps back to the day's start and keeps its
        // length: 64800 to 79200 becomes 0 to 14400. The end must be changed first, while the old
        // start is still known.
        moved = true;
    } else if (now < 60 && p.start > s && p.end - p.start < 86399 - s) {
        p.end -= p.start;
        p.start = 0;
        moved = true;
    }
    // The captions drawn later read the window from the tree, so it has to be stored now. The axis
    // already in the picture shows the old times and is painted over before the new one is drawn.
    if (moved) {
        SetWindow(p.start, p.end);
        p.Fill({0, 0, p.cx, p.cy}, m_crBackground);
        DrawDayTimeAxis(p, focusedRow);
    }
}

// The caption of group mode, in the longest form that fits, and the group's value axis.
void CLineChartModel::DrawGroupCaption(SPaint& p) {
    const std::string prefixPattern = Str(20163), plainPattern = Str(20164);
    // Both patterns come from the string table and must accept three strings in this order. The
    // forms are tried from long to short, with a margin of 10 pixels; the last one drops a and is
    // used without being measured. In the year view even that form keeps the long range text.
    auto fitCaption = [&](const std::string& a, const std::string& b, bool rootOrNowhere) {
        std::string c = Format(prefixPattern.c_str(), a.c_str(), b.c_str(), RangeText(false, false).c_str());
        if (m_host.CaptionTextWidth(c) > p.cx - 10) {
            c = Format(plainPattern.c_str(), a.c_str(), b.c_str(), RangeText(false, false).c_str());
            if (m_host.CaptionTextWidth(c) > p.cx - 10)
                c = Format(plainPattern.c_str(), "", b.c_str(),
                           p.view == CHART_VIEW_YEAR ? RangeText(false, false).c_str()
                                                     : RangeText(true, rootOrNowhere).c_str());
        }
        return c;
    };
    if (m_bGroupMode && p.category >= CAT_TARVELIN) {
        std::string a, b;
        bool rootOrNowhere = false;
        if (p.focusSub == 3 || p.focusSub == 4) {
            a = Str(p.focusSub == 3 ? 20231 : 20232);
            b = p.groupText;
        } else if (p.selectedIsRoot) {
            rootOrNowhere = true;
            // The group index counts from 0, while one category shows a number from 1 and another
            // a letter: index 2 reads as 3 or as C.
            if (p.category == CAT_TARVELIN)
                b = Str(22002) + Format(" %d", p.groupIndex + 1);
            else if (p.category == CAT_POWERLINE)
                b = Str(22008) + Format(" %c", 'A' + p.groupIndex);
            else if (p.category < CAT_CO2)
                b = Str(22002 + p.category);
            if (p.focusSub == -1 && !CTabulorixTree::IsCollapsed(p.selected))
                a = Str(20218);
        } else if (p.focusSub == -1) {
            rootOrNowhere = true;
            b = Str(20218);
        }
        SetCaption(fitCaption(a, b, rootOrNowhere));
    }
    // In group mode each series is stretched from its own low to its own high over the full
    // height, so percent is the one scale they share.
    if (m_bGroupMode)
        DrawValueAxis(p, 0, 100, nullptr);
}

// The slots of the window (ten-second slots of a day, hours of a year), the slots shown (up to
// now where the window holds now), the end of the totals and the x position of each slot shown.
// False when the window holds no slot.
bool CLineChartModel::ComputeSlots(CTabulorixTree& tree, const SPaint& p, SSlots& sl) {
    sl.year = p.view == CHART_VIEW_YEAR;
    // Halves round away from zero: second 28805 belongs to slot 2881. The end is exclusive, and
    // 86399 rounds to 8640, so a full day covers all 8640 slots.
    sl.first = sl.year ? p.start : static_cast<int>(RoundHalfAway(p.start / 10.0));
    sl.endSlot = sl.year ? p.end : static_cast<int>(RoundHalfAway(p.end / 10.0));
    // The slot count is the divisor for the x positions below and must be above 0.
    if (sl.first == sl.endSlot || sl.endSlot < sl.first)
        return false;
    sl.shownEnd = sl.endSlot;
    sl.totalLimit = 0;
    if (p.view == CHART_VIEW_TODAY) {
        // The slot in progress is drawn but not summed. At second 36005 the line includes slot
        // 3600, while the totals stop before it.
        sl.shownEnd = std::min(sl.endSlot, NowSecond() / 10 + 1);
        sl.totalLimit = NowSecond() / 10;
    } else if (p.view == CHART_VIEW_DAY)
        sl.totalLimit = 8639;
    else {
        const std::tm now = LocalTm(ProgramClock().Now());
        const int loaded = tree.m_aRanges[0].nLast;
        if (now.tm_year + 1900 == tree.m_YearCalendar.nYear) {
            const int cur = now.tm_yday * 24 + now.tm_hour + 1;
            sl.shownEnd = std::min(sl.endSlot, cur);
            sl.totalLimit = cur;
            // The year range in the tree ends before the present hour, so the view is notified;
            // this paint carries on with the range it has.
            if (loaded < cur)
                m_host.PostToView(UM_SELECTION_CHANGED, 0, 0);
        } else
            sl.totalLimit = loaded;
    }
    sl.totalLimit = std::min(sl.totalLimit, sl.endSlot);
    // A window that lies wholly in the future would give a negative count; 0 leaves an empty set
    // of positions and no line.
    sl.shownCount = std::max(0, sl.shownEnd - sl.first);
    sl.xs.assign(static_cast<std::size_t>(sl.shownCount), 0);
    // The positions are spread over the whole window, not over the slots shown, so the part after
    // now stays blank on the right. With 8640 slots on 864 pixels, slot 10 is at x = 1.
    for (int i = 0; i < sl.shownCount; ++i)
        sl.xs[static_cast<std::size_t>(i)] = MulDiv(i, p.cx, sl.endSlot - sl.first);
    return true;
}

// Tells the pass sink what this paint shows.
void CLineChartModel::BeginSinkPass(CTabulorixTree& tree, const SPaint& p, const SSlots& sl,
                                    const SSeries* focusedRow) {
    SChartPassInfo info;
    info.pTree = &tree;
    info.nView = p.view;
    info.nStart = p.start;
    info.nEnd = p.end;
    info.nFirstSlot = sl.first;
    info.nEndSlot = sl.endSlot;
    // Today the current slot is still being filled: exported values end before it.
    info.nValueEnd = p.view == CHART_VIEW_TODAY ? std::min(sl.shownEnd, NowSecond() / 10) : sl.shownEnd;
    info.tDayStart = ShownDayStart();
    info.tNow = ProgramClock().Now();
    info.pCalendar = &tree.m_YearCalendar;
    info.bGroupMode = m_bGroupMode;
    // The pointer leads into the SPaint of the current paint and is null in group mode, so a sink
    // must not keep it beyond the pass.
    info.pFocused = focusedRow;
    info.nGroupIndex = p.groupIndex;
    // The function captures the model itself and may be called only while the model exists.
    info.dayName = [this](int weekday) { return m_host.DayName(weekday, true); };
    m_pPassSink->BeginPass(info);
}

// Whether row x (below root) becomes a series: the selected row alone, or in group mode the
// rows of the selected root's category, of the selected group or location, or the checked rows.
bool CLineChartModel::RowIsPlotted(CTabulorixTree& tree, const SPaint& p, CTreeItem* root, CTreeItem* x) const {
    CItemInfo* info = x->GetInfo();
    if (!m_bGroupMode)
        return x == p.selected;
    // The category is compared, not the root, so rows below another root of the same category are
    // included as well.
    if (p.selectedIsRoot && tree.GetCategory(x) == p.category) {
        CTreeItem* parent = x->m_pParent;
        const bool parentShown = parent && !parent->m_bCollapsed;
        // For the CAT_WMBUS category the two columns complement each other: column 2 leaves out
        // rows that have children, column 4 takes just those. Rows of the other categories need an
        // expanded parent in both cases.
        if (p.focusSub == 2)
            return parentShown && !(p.category == CAT_WMBUS && x->HasChildren());
        if (p.focusSub == 4)
            return p.category == CAT_WMBUS ? x->HasChildren() : parentShown;
        // An expanded root narrows the chart to its checked rows; a collapsed one admits them all.
        if (p.focusSub == -1)
            return info->IsChecked() || CTabulorixTree::IsCollapsed(root);
        return true;
    }
    if (p.selectedIsRoot)
        return false;
    if (!p.groupText.empty())
        return p.focusSub >= 0 && info->GetSubItem(p.focusSub) == p.groupText;
    // The selected row is plotted even when it is not checked, so this view has at least that
    // candidate.
    if (p.focusSub == -1)
        return info->IsChecked() || x == p.selected;
    return false;
}

// One series: its line, and for the focused row its scale, axes and caption. Clears
// totalsAllowed when the caption's totals have no slot to sum.
void CLineChartModel::PlotSeries(const SChartEnv& env, CTabulorixTree& tree, SPaint& p, const SSlots& sl, CTreeItem* x,
                                 bool& totalsAllowed) {
    // The limit applies to the list alone: a row beyond the 32nd still gets its line. Rows enter
    // before the drawable test, so the list can also name a row that has no line.
    if (m_apSeries.size() < kMaxSeries)
        m_apSeries.push_back(x);
    SSeries s = DescribeSeries(tree, x);
    const bool isFocus = !m_bGroupMode && x == p.selected;
    if (!s.Drawable())
        return;
    int low, high;
    // The limits are converted to the unit of the stored samples. Wide samples hold the value
    // times 100000; the others reverse the row's scale: with Z = 0, D = 1 and M = 10 a limit of 50
    // becomes 500.
    if (s.bWide) {
        low = static_cast<int>(RoundHalfAway(s.A * 100000));
        high = static_cast<int>(RoundHalfAway(s.B * 100000));
    } else {
        low = static_cast<int>(RoundHalfAway((s.A - s.Z) / s.D * s.M));
        high = static_cast<int>(RoundHalfAway((s.B - s.Z) / s.D * s.M));
    }
    if (!m_bGroupMode) {
        m_dAxisLow = s.A;
        m_dAxisHigh = s.B;
    }
    // A zero reading, or an hour whose mean is 0, is a sample; an empty slot is none.
    std::vector<int> raw(static_cast<std::size_t>(sl.shownCount));
    std::vector<bool> held(static_cast<std::size_t>(sl.shownCount));
    for (int i = 0; i < sl.shownCount; ++i) {
        raw[static_cast<std::size_t>(i)] = SeriesSample(s, sl.first + i);
        held[static_cast<std::size_t>(i)] = SeriesHoldsSample(s, sl.first + i);
    }
    // This must come before the line: it may replace low and high, and it draws bands and grid
    // that would otherwise cover the line.
    if (isFocus)
        ScaleFocusSeries(env, tree, p, sl, x, s, raw, held, low, high);
    // An empty range would make the divisor in the line's y calculation 0.
    if (high != low && sl.shownCount > 0)
        DrawSeriesLine(env, p, sl, s, raw, held, low, high);
    // The sink receives the samples even when the range allowed no line.
    if (m_pPassSink)
        m_pPassSink->AddSeries(s, raw);
    if (isFocus)
        DrawFocusCaption(tree, p, sl, x, s, totalsAllowed);
}

// The axis range of the focused series: automatic from its samples unless a scale cell is
// focused, in the cost view's prices where it shows costs; then its limit bands and axes.
void CLineChartModel::ScaleFocusSeries(const SChartEnv& env, CTabulorixTree& tree, SPaint& p, const SSlots& sl,
                                       CTreeItem* x, const SSeries& s, const std::vector<int>& raw,
                                       const std::vector<bool>& held, int& low, int& high) {
    const bool scaleCell = p.focusSub == 7 || p.focusSub == 8 || p.focusSub == 9;
    // With a scale cell focused, the row's configured limits A and B remain the range.
    if (m_bAutoScale && !scaleCell) {
        // The scan works on a copy, since one kind reads its samples anew for it while the line
        // must keep the values in raw.
        std::vector<int> scan = raw;
        if (!s.bWide && s.nKind == KIND_NMEA_TEMPERATURE)
            for (int i = 0; i < sl.shownCount; ++i)
                scan[static_cast<std::size_t>(i)] = StoreSample(s.pStore, sl.first + i, false, 0);
        const SAutoRange ar = ScanAutoRange(scan, sl.year, s.bWide, s.A > s.B, p.cy, &held);
        low = ar.nLow;
        high = ar.nHigh;
        if (!s.bWide && s.nSignMode) {
            // The scan's results are brought back to signed 16-bit values: 65526 becomes -10, and
            // a value already in the signed range does not change.
            low = static_cast<std::int16_t>(low);
            high = static_cast<std::int16_t>(high);
        }
        if (s.bWide) {
            m_dAxisLow = low / 100000.0;
            m_dAxisHigh = high / 100000.0;
        } else {
            m_dAxisLow = s.Value(low);
            m_dAxisHigh = s.Value(high);
        }
    }
    // Prices go into local copies. DrawFocusCaption starts again from the two fields and applies
    // the factor itself, so storing converted limits would multiply by the price twice.
    double lo = m_dAxisLow, hi = m_dAxisHigh;
    if (gTVS.nViewType == 4 && IsHourlyRateKind(s.nKind, s.nChannel)) {
        // The price applies to a thousand units: at a factor of 0.30 an axis end of 2000 becomes
        // 0.60 per hour.
        const double f = CostViewPriceFactor(tree, x) / 1000.0;
        lo *= f;
        hi *= f;
    }
    if (m_bShowLimits)
        DrawLimitBands(p, lo, hi, s);
    // The time axis was drawn once before the bands; drawing it again puts its grid on top of
    // them.
    if (p.cx > 50) {
        if (sl.year)
            DrawYearTimeAxis(p, &s);
        else
            DrawDayTimeAxis(p, &s);
    }
    // The test relies on the GPS kinds from altitude to satellites having consecutive numbers.
    if (env.hasFocus && s.nKind >= KIND_GPS_ALTITUDE && s.nKind <= KIND_GPS_SATELLITES)
        gTVS.aGpsInfo[4].nLineChartKind = s.nKind;
    if (s.bWide)
        DrawValueAxis(p, lo, hi, &s);
    m_nFocusSeriesRawLow = low;
    m_nFocusSeriesRawHigh = high;
}

// The series' polylines between low and high, each drawn once or three times for a thick line.
// Only the slots that hold a sample are points: the line breaks at an empty slot, and a sample
// alone between two gaps is a dash one pixel long.
void CLineChartModel::DrawSeriesLine(const SChartEnv& env, SPaint& p, const SSlots& sl, const SSeries& s,
                                     const std::vector<int>& raw, const std::vector<bool>& held, int low, int high) {
    const int passes = LinePasses(gTVS.nLineWidth, p.cy, env.capsLock);
    auto point = [&](int i) {
        const auto k = static_cast<std::size_t>(i);
        // Picture rows count downwards, so low lies at the bottom and high at 0. With low 0, high
        // 500 and a height of 200, a sample of 125 is drawn at 200 - 50 = 150. A reversed scale,
        // with high below low, needs no extra case because both differences change sign.
        return SChartPoint{sl.xs[k], p.cy - MulDiv(raw[k] - low, p.cy, high - low)};
    };
    // The loop has no step of its own: either branch moves i forward, past one gap slot or past a
    // whole run of samples.
    for (int i = 0; i < sl.shownCount;) {
        if (!held[static_cast<std::size_t>(i)]) {
            ++i;
            continue;
        }
        // An operation refers to its points by index and count, so the shared list may grow, and
        // all passes of a thick line use the same points.
        const std::size_t firstPoint = p.pic.points.size();
        for (; i < sl.shownCount && held[static_cast<std::size_t>(i)]; ++i)
            p.pic.points.push_back(point(i));
        if (p.pic.points.size() - firstPoint == 1) {
            const SChartPoint alone = p.pic.points.back();
            p.pic.points.push_back({alone.x + 1, alone.y}); // the end point is not drawn
        }
        for (int pass = 0; pass < passes; ++pass) {
            SChartOp o;
            o.op = EChartOp::Polyline;
            o.nFirst = firstPoint;
            o.nCount = p.pic.points.size() - firstPoint;
            o.colour = s.crSeries;
            o.y1 = pass == 0 ? 0 : pass == 1 ? -1 : 1; // vertical offset of the pass
            p.Add(std::move(o));
        }
    }
}

// The focused series' value axis and its caption in the longest form that fits, with the
// totals of the window where the full caption fits.
void CLineChartModel::DrawFocusCaption(CTabulorixTree& tree, SPaint& p, const SSlots& sl, CTreeItem* x,
                                       const SSeries& s, bool& totalsAllowed) {
    double lo = m_dAxisLow, hi = m_dAxisHigh;
    if (gTVS.nViewType == 4 && IsHourlyRateKind(s.nKind, s.nChannel)) {
        const double f = CostViewPriceFactor(tree, x) / 1000.0;
        lo *= f;
        hi *= f;
    }
    DrawValueAxis(p, lo, hi, &s);
    const std::string prefixPattern = Str(20163), plainPattern = Str(20164);
    std::string caption =
        Format(prefixPattern.c_str(), s.strLocation.c_str(), s.strName.c_str(), RangeText(false, false).c_str());
    bool fits = m_host.CaptionTextWidth(caption) <= p.cx - 10;
    if (!fits) {
        caption = Format(plainPattern.c_str(), "", s.strName.c_str(), RangeText(false, false).c_str());
        fits = m_host.CaptionTextWidth(caption) <= p.cx - 10;
        if (!fits)
            caption = Format(plainPattern.c_str(), "", s.strName.c_str(), RangeText(true, false).c_str());
    }
    // Totals are added only to a form that has room without them; the width is not measured again
    // afterwards, so the finished caption can be wider.
    if (fits) {
        const int n = std::max(0, sl.totalLimit - sl.first);
        // Just after midnight today's window from 0 has no finished slot: at second 7 the limit is
        // 7 / 10 = 0. PaintBody then leaves out the day buttons and the legend.
        if (n == 0)
            totalsAllowed = false;
        caption += CaptionTotals(s, sl.first, sl.totalLimit, n, sl.year);
    }
    SetCaption(caption);
}

// The summer-time bar along the top of the year view.
void CLineChartModel::DrawSummerTimeBar(const CTabulorixTree& tree, SPaint& p) {
    const SYearCalendar& cal = tree.m_YearCalendar;
    const int s1 = cal.nDstStartHour, s2 = cal.nDstEndHour;
    // Equal hours mean there is no summer time to show, and an empty window would divide by 0.
    if (s1 == s2 || p.end == p.start)
        return;
    // Hours outside the window give positions left of 0 or right of the picture, so a bar can
    // extend past its edges.
    auto xOf = [&](int h) { return MulDiv(h - p.start, p.cx, p.end - p.start); };
    auto bar = [&](int x1, int x2) {
        p.Line(x1, 0, x2, 0, 0x00FFFF);
        p.Line(x1, 1, x2, 1, 0x00FFFF);
    };
    // If summer time ends at a smaller hour of the year than it starts, it spans the turn of the
    // year and needs two bars, one from the left edge and one to the right edge.
    if (s1 < s2)
        bar(xOf(s1), xOf(s2));
    else {
        bar(0, xOf(s2));
        bar(xOf(s1), p.cx);
    }
}

// The buttons to the previous and next stored day, lit where the day selector has such a day.
void CLineChartModel::DrawDayButtons(const SChartEnv& env, SPaint& p) {
    int current = 0, count = 0;
    if (m_host.ReadDaySelector(current, count)) {
        // A larger entry number means an earlier day. With 10 entries the previous day is on offer
        // up to entry 5, as 5 + 1 <= 10 - 4, and no longer from entry 6.
        if (current + 1 <= count - 4)
            SetOption(OPT_PREVIOUS_DAY);
        else
            ClearOption(OPT_PREVIOUS_DAY);
        if (current >= 1)
            SetOption(OPT_NEXT_DAY);
        else
            ClearOption(OPT_NEXT_DAY);
    } else {
        // Without a day selector both options must be cleared, or values from an earlier paint
        // would keep the buttons lit.
        ClearOption(OPT_PREVIOUS_DAY);
        ClearOption(OPT_NEXT_DAY);
    }
    SChartOp prev;
    prev.op = EChartOp::Bitmap;
    prev.x1 = p.cx - 36;
    prev.y1 = 2;
    // The options have to be settled first, as the bitmaps are chosen from them. A window without
    // the focus shows the unlit picture even when the day exists.
    prev.nBitmap = IsOptionSet(OPT_PREVIOUS_DAY) && env.hasFocus ? BMP_PREV_ON : BMP_PREV_OFF;
    p.Add(prev);
    SChartOp next = prev;
    next.x1 = p.cx - 18;
    next.nBitmap = IsOptionSet(OPT_NEXT_DAY) && env.hasFocus ? BMP_NEXT_ON : BMP_NEXT_OFF;
    p.Add(next);
}

// The two lines over the chart that mark the built-in demonstration profile.
void CLineChartModel::DrawDemoWatermark(const SChartEnv& env, SPaint& p) {
    // Black is used on very light backgrounds alone; from a luma of 230 downwards the text is
    // white.
    const COLORREF c = GetLuma(m_crBackground) < 231 ? 0xFFFFFF : 0x000000;
    const int fh = env.fontHeight;
    // The first line sits at 28 or lower in the picture and the second at 42 or lower: a font
    // height of 12 gives 28 and 42, one of 16 gives 32 and 48.
    const int y1 = (fh == 14 || 2 * fh < 27) ? 28 : 2 * fh;
    p.Text(p.cx / 2, y1, Str(20644), c, TEXT_CENTRE, true, m_crBackground, TEXT_TOP, true);
    p.Text(p.cx / 2, std::max(42, 3 * fh), Str(20672), c, TEXT_CENTRE, true, m_crBackground, TEXT_TOP, true);
}
