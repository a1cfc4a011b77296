// The line chart's answers to the mouse, the keys and the focus, its hit test, its tooltip and
// selection texts, "Werte kopieren" and the GPS replay.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "charts/LineChartModel.h"
#include "charts/LineChartPaint.h"
#include "core/calendar/Calendar.h"
#include "core/codes/Kinds.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/settings/Registry.h"
#include "core/store/Storage.h"
#include "core/system/Utilities.h"
#include "devtree/NodeKinds.h"
#include "grid/GridKeyCommands.h"
#include "grid/RowDrawingRules.h"
#include "grid/TabulorixTree.h"

using namespace chartpaint;

namespace {

// Pixel coordinates above this count as 0 (a pointer left of the window, wrapped).
constexpr int kPixelWrap = 20000;

int Unwrap(int v) {
    // A pointer at -5 read as an unsigned 16-bit number arrives as 65531 and becomes 0.
    return v > kPixelWrap ? 0 : v;
}

} // namespace

// ---- hit test ----

int CLineChartModel::HitTest(int x, int y, int cx, int cy) const {
    // Returns 21 on the curve, 22 beyond the row's limits, 23 on the top strip or next to a label
    // line, 24 on the background, and -1 when no usable row is selected. The first match wins, so
    // a label line hides the curve beneath it. OnLButtonDblClk uses the code to pick the colour to
    // edit.
    if (y < 20)
        return 23;
    CTreeItem* selected = nullptr;
    SSeries s;
    if (!ReadSelected(selected, s) || m_pTree->IsRootItem(selected) || s.nKind <= KIND_NONE || cx <= 0 || cy <= 0)
        return -1;
    // Pixels count downwards and values upwards: with A = 0, B = 100 and cy = 400, y = 100 gives
    // 75.
    const double v = (1.0 - static_cast<double>(y) / cy) * (s.B - s.A) + s.A;
    const int t = std::min(TimeAtPixel(x, cx, WindowStart(), WindowEnd()), 86399);
    const int m = m_nLabelStep;
    // Matches the last hundredth of a label step, just before the line. With a step of 3600 that
    // is under 36 seconds: t = 7170 leaves 30 and matches.
    if (m > 0 && m - (t % m) < m / 100)
        return 23;
    if (s.E != s.Z && s.M != 0 && s.pStore) {
        // the year view's samples are hours; day views have ten-second slots
        const int slot = View() == CHART_VIEW_YEAR ? t : t / 10;
        const int raw = SeriesSample(s, slot);
        // Same as Z + raw * (E - Z) / M: with Z = 0, E = 100 and M = 1000, raw 500 gives 50. The
        // test above keeps both divisors from being 0.
        const double sample = s.bWide ? raw / 100000.0 : raw / (s.M / (s.E - s.Z)) + s.Z;
        if (sample != 0) {
            const double ratio = v / sample;
            // The tolerance is relative to the sample, so for 50 the pointer must lie between 45
            // and 55. A sample of 0 has no ratio and is left out above.
            if (ratio > 0.9 && ratio < 1.1)
                return 21;
        }
    }
    const double L = s.dLower, U = s.dUpper;
    // The limits may be stored in either order, hence the two forms. Equal limits match neither,
    // and the point counts as background.
    if ((U > L && (v > U || v < L)) || (U < L && (v < U || v > L)))
        return 22;
    return 24;
}

// ---- mouse ----

SChartReaction CLineChartModel::OnLButtonDown(const SChartEnv& env, int x, int y) {
    // The drag state links the three mouse handlers: 0 is no drag, 1 a pressed button, 2 a
    // selection band, 3 a drag of the window by its top strip. This method sets the start state,
    // OnMouseMove raises 1 to 2, and OnLButtonUp acts on the state it finds and returns it to 0.
    SChartReaction r;
    r.repaint = false;
    m_rcSelection = {x, y, x + 1, y};
    m_nDragState = 1;
    m_ptPointer = {x, y};
    const bool fixed = IsOptionSet(OPT_FRAME_STYLE) != 0;
    if (y <= 16) {
        int k = 0, count = 0;
        if (m_host.ReadDaySelector(k, count)) {
            // The right 18 pixels lead to the entry before the shown one (with SHIFT to entry 0),
            // the 18 pixels beside them to the entry after it, up to entry count - 4. With cx =
            // 600 and k = 3, x = 590 picks entry 2, and x = 570 picks entry 4 if count is at least
            // 8.
            const int n = count - 4;
            int entry = -1;
            if (k >= 1 && x > env.cx - 18)
                entry = env.shift ? 0 : k - 1;
            else if (n >= k + 1 && env.cx - 36 < x && x < env.cx - 18)
                entry = k + 1;
            if (entry >= 0) {
                m_nDragState = 0;
                // The view is told only when the host accepted the entry; the click is used up
                // either way.
                if (m_host.SelectDayEntry(entry))
                    m_host.PostToView(UM_DAY_SELECTED, 0, 0);
                r.takeFocus = true;
                return r;
            }
        }
        if (!env.ctrl && !fixed) {
            m_nDragState = 3;
            r.captureMouse = true;
            r.moveWindowMode = true;
        }
    }
    if (m_nDragState >= 1 && y <= 16 && !fixed)
        r.cursor = 241;
    // Level 3 is the deepest zoom, so there is no band to draw there. State 0 makes OnMouseMove
    // leave the selection alone.
    if (ZoomLevel() == 3 || env.ctrl)
        m_nDragState = 0;
    else if (m_nDragState != 3) {
        r.captureMouse = true;
        m_bBandDrawn = true;
    }
    return r;
}

SChartReaction CLineChartModel::OnMouseMove(const SChartEnv& env, int x, int y) {
    SChartReaction r;
    m_ptPointer = {x, y};
    if (m_nDragState == 0) {
        r.repaint = false; // only the overlay follows: the window invalidates
        return r;
    }
    if (m_nDragState == 3)
        return r; // the window moves itself while the strip is dragged
    const int start = WindowStart(), end = WindowEnd();
    const int dt = std::abs(TimeAtPixel(x, env.cx, start, end) - TimeAtPixel(m_rcSelection.left, env.cx, start, end));
    // A band needs a span of at least 48 time units and 10 pixels in one direction, so a shaky
    // click stays a click. With 600 seconds across 800 pixels a pixel is 0.75 seconds, and the
    // band starts at about 64 pixels.
    if (dt < 48 || (std::abs(x - m_rcSelection.left) < 10 && std::abs(y - m_rcSelection.top) < 10))
        return r;
    ++m_nClickCount;
    m_nDragState = 2;
    m_rcSelection.right = x;
    m_rcSelection.bottom = y;
    m_bBandDrawn = true;
    SetWindowText(CaptionWithSelection(env));
    return r;
}

SChartReaction CLineChartModel::OnLButtonUp(const SChartEnv& env, int x, int y) {
    SChartReaction r;
    // Tested before the drag state, so closing the legend never changes the zoom.
    if (m_bLegendDrawn && LegendCloseBox().Contains(x, y)) {
        m_bShowLegend = false;
        m_nDragState = 0;
        r.repaint = true;
        return r;
    }
    if (m_nDragState == 2) {
        m_bBandDrawn = false;
        // Without a client area pixels cannot be turned into times, so the band is dropped and the
        // zoom level kept.
        if (env.cx <= 0 || env.cy <= 0) {
            m_nDragState = 0;
            r.repaint = true;
            r.releaseMouse = true;
            m_host.PostToView(UM_REFRESH_CLASS_CHART, 0, 0);
            m_host.PostToView(UM_REFRESH_3D_CHART, 0, 0);
            return r;
        }
        x = std::min(x, env.cx);
        y = std::min(y, env.cy);
        // Sorting the corners lets the band be drawn in any direction.
        const int x1 = Unwrap(std::min(m_rcSelection.left, x)), x2 = Unwrap(std::max(m_rcSelection.left, x));
        const int y1 = Unwrap(std::min(m_rcSelection.top, y)), y2 = Unwrap(std::max(m_rcSelection.top, y));
        const int start = WindowStart(), end = WindowEnd();
        const auto& cur = m_pTree->m_aRanges[static_cast<std::size_t>(ZoomLevel())];
        auto vb = [&](int yy) {
            // Maps a height linearly into the current level's value band and stops at 0: with
            // nMarker 0, nSpare 1000 and cy 400, a height of 100 gives 250.
            const int v = cur.nMarker + MulDiv(yy, cur.nSpare - cur.nMarker, env.cy);
            return v < 0 ? 0 : v;
        };
        // Computed in full before m_nRange changes, because WindowStart, WindowEnd and cur
        // describe the level that the band was drawn in.
        const STimeWindow next{TimeAtPixel(x1, env.cx, start, end), vb(y2), TimeAtPixel(x2, env.cx, start, end),
                               vb(y1)};
        m_pTree->m_nRange = std::min(3, ZoomLevel() + 1);
        m_pTree->m_aRanges[static_cast<std::size_t>(m_pTree->m_nRange)] = next;
    } else if (m_nDragState <= 1) {
        // A click without a band only moves between levels. With SHIFT it goes one deeper and
        // shows the window already stored there; otherwise it goes one level out. The click count
        // must be above 0 for that, so the first click after gaining the focus or after an arrow
        // key leaves the zoom as it is.
        if (env.shift)
            m_pTree->m_nRange = std::min(3, ZoomLevel() + 1);
        else if (ZoomLevel() > 0 && m_nClickCount > 0)
            m_pTree->m_nRange = ZoomLevel() - 1;
    } else if (m_nDragState == 3)
        r.savePosition = true;
    m_bBandDrawn = false;
    ++m_nClickCount;
    m_nDragState = 0;
    r.repaint = true;
    m_host.PostToView(UM_UPDATE_TITLE, 0, 0);
    m_host.PostToView(UM_REFRESH_CLASS_CHART, 0, 0);
    m_host.PostToView(UM_REFRESH_3D_CHART, 0, 0);
    r.releaseMouse = !env.ctrl;
    r.toolTipOff = true;
    return r;
}

SChartReaction CLineChartModel::OnLButtonDblClk(const SChartEnv& env, int x, int y) {
    SChartReaction r;
    if (IsOptionSet(OPT_FRAME_STYLE))
        return r;
    // Without a caption the double click serves the window itself: SHIFT closes the child windows,
    // a plain one brings the caption back. Colours can be edited only while the caption is shown.
    if (!env.captionShown) {
        if (env.shift) {
            m_host.PostToGrid(UM_CLOSE_CHILD_WINDOWS, 0, 0);
            r.closeChildWindows = true;
        } else {
            r.showCaption = true;
            r.savePosition = true;
        }
        return r;
    }
    m_nHitCode = HitTest(x, y, env.cx, env.cy);
    if (m_nHitCode < 21 || m_nHitCode > 24)
        return r;
    COLORREF start = 0;
    if (m_bGroupMode)
        start = m_nHitCode == 23 ? m_crGrid : m_nHitCode == 24 ? m_crBackground : 0;
    else {
        CTreeItem* selected = nullptr;
        SSeries s;
        if (ReadSelected(selected, s))
            start = CellColour(s.pInfo->GetSubItem(m_nHitCode));
    }
    r.openColourChooser = true;
    r.colourStart = start;
    return r;
}

SChartReaction CLineChartModel::OnSetCursor(const SChartEnv& env, int x, int y) {
    SChartReaction r;
    if (m_bLegendDrawn && LegendCloseBox().Contains(x, y)) {
        r.cursor = 239;
        return r;
    }
    m_nHitCode = HitTest(x, y, env.cx, env.cy);
    if (y <= 16) {
        // The same two 18-pixel zones as in OnLButtonDown, shown as clickable only while the
        // option for that direction is set.
        if ((x > env.cx - 18 && IsOptionSet(OPT_NEXT_DAY)) ||
            (env.cx - 36 < x && x < env.cx - 18 && IsOptionSet(OPT_PREVIOUS_DAY)))
            r.cursor = 239;
    } else if (ZoomLevel() < 3)
        r.cursor = 238;
    return r;
}

void CLineChartModel::OnFocus(bool gained) {
    gTVS.nFocusKind = gained ? -8 : 0;
    if (gained)
        m_nClickCount = 0;
}

void CLineChartModel::OnContextMenuWhileOpen() {
    if (m_pTree && ZoomLevel() < 3)
        m_pTree->m_nRange = ZoomLevel() + 1;
}

// ---- keys ----

SChartReaction CLineChartModel::OnKeyDown(const SChartEnv& env, int vk, bool panning) {
    SChartReaction r;
    if (!m_pTree)
        return r;
    if (vk == CHART_VK_F1) {
        r.help = 20324;
        return r;
    }
    if (vk == VK_ADD || vk == VK_SUBTRACT) {
        // Clamped first, so a stored width outside 1 to 3 counts as the nearest allowed one. The
        // setting is written only when the step changes it.
        const int level = std::clamp(gTVS.nLineWidth, 1, 3);
        const int next = vk == VK_ADD ? std::min(3, level + 1) : std::max(1, level - 1);
        if (next != level) {
            gTVS.nLineWidth = next;
            SetRegIntValue(REG_GRAPH, "LW", nullptr, next);
            r.repaint = true;
        }
        return r;
    }
    const bool tracking = Tracking();
    int start = WindowStart(), end = WindowEnd();
    const int span = end - start + 1;
    const int s = PanStep(tracking, panning, env.shift, env.ctrl, span, env.cx);
    const int p = TimeAtPixel(m_ptPointer.x, env.cx, start, end);
    m_nClickCount = 0;
    if (vk == VK_LEFT || vk == VK_RIGHT) {
        const bool year = View() == CHART_VIEW_YEAR;
        const int N = year ? m_pTree->m_aRanges[0].nLast : 86399;
        int k = 0, count = 0;
        if (p <= 0 || p >= N)
            m_host.ReadDaySelector(k, count);
        if (vk == VK_RIGHT) {
            // The right arrow works in stages: a full step, a shorter step to the end of the data,
            // then the pointer moves towards the edge, and only after that the next day is shown.
            // The left arrow mirrors this.
            if (end + s <= N) {
                start += s;
                end += s;
            } else if (end < N || !IsOptionSet(OPT_NEXT_DAY)) {
                // The start must move before the end is overwritten, or the window would change
                // its width. With an end of 86000 and a step of 600, both move by the remaining
                // 399 seconds.
                start += N - end;
                end = N;
            } else if (p < N && start > 0 && !panning) {
                m_ptPointer.x = std::min(env.cx, m_ptPointer.x + (env.shift ? 1 : 10));
                r.warpPointer = true;
            } else {
                if (!year) {
                    if (env.shift) {
                        // Returns before SetWindow when there is no day to show, so the current
                        // window stays.
                        if (m_host.ShowNextDay() == 0)
                            return r;
                        m_host.PostToView(UM_DAY_SELECTED, 0, 0);
                    } else if (m_host.SelectDayEntry(k - 1))
                        m_host.PostToView(UM_DAY_SELECTED, 0, 0);
                }
                r.takeFocus = true;
                // The next day opens at its beginning with the pointer at the left edge, so time
                // runs on in the direction of the key.
                start = 0;
                end = span;
                m_ptPointer.x = 0;
                r.warpPointer = true;
            }
        } else {
            if (start - s >= 0) {
                start -= s;
                end -= s;
            } else if (start > 0 || !IsOptionSet(OPT_PREVIOUS_DAY)) {
                // Again the end first, while start still holds the distance: 200..3800 becomes
                // 0..3600.
                end -= start;
                start = 0;
            } else if (p > 0 && end < N && !panning) {
                m_ptPointer.x = std::max(0, m_ptPointer.x - (env.shift ? 1 : 10));
                r.warpPointer = true;
            } else {
                if (!year) {
                    if (env.shift) {
                        if (m_host.ShowPreviousDay() == 0)
                            return r;
                        m_host.PostToView(UM_DAY_SELECTED, 0, 0);
                    } else if (m_host.SelectDayEntry(k + 1))
                        m_host.PostToView(UM_DAY_SELECTED, 0, 0);
                }
                r.takeFocus = true;
                // The previous day opens at its end. A window as wide as the whole day would start
                // at -1, which max turns into 0.
                start = std::max(0, N - span);
                end = N;
                m_ptPointer.x = env.cx - 1;
                r.warpPointer = true;
            }
        }
        // A whole day has a span of 86400, which the day change above uses as the new end; the
        // clamp brings it back to 86399.
        SetWindow(std::clamp(start, 0, 86399), std::clamp(end, 0, 86399));
    } else
        r.forwardKey = true;

    // Tail of the arrows and the forwarded keys.
    if (View() != CHART_VIEW_TODAY)
        m_host.UpdateRangeStatistics();
    // A pointer resting on the day buttons stays there; elsewhere it is moved to half the height.
    if (!(m_ptPointer.y <= 16 && m_ptPointer.x >= env.cx - 36)) {
        m_ptPointer.y = env.cy / 2;
        r.warpPointer = true;
    }
    if (View() != CHART_VIEW_YEAR)
        ReplayGpsPosition(TimeAtPixel(m_ptPointer.x, env.cx, WindowStart(), WindowEnd()), 0);
    r.pointer = m_ptPointer;
    r.repaint = true;
    r.delayRedraw = s <= 30 && tracking;
    m_host.PostToView(UM_REFRESH_CLASS_CHART, 0, 0);
    m_host.PostToView(UM_REFRESH_3D_CHART, 0, 0);
    r.takeFocus = true;
    return r;
}

// ---- texts ----

std::string CLineChartModel::SelectionText(const SChartEnv& env) const {
    const int start = WindowStart(), end = WindowEnd();
    int xEnd = m_rcSelection.right;
    // Today's selection ends at the current second unless SHIFT is held. With the whole day across
    // 800 pixels and the time at 12:00, the right end stops at pixel 400. An empty window is left
    // out because it would be the divisor.
    if (View() == CHART_VIEW_TODAY && !env.shift && end != start)
        xEnd = std::min(xEnd, MulDiv(NowSecond() - start, env.cx, end - start));
    const int t1 = TimeAtPixel(m_rcSelection.left, env.cx, start, end);
    const int t2 = TimeAtPixel(xEnd, env.cx, start, end);
    const int lo = std::min(t1, t2), hi = std::max(t1, t2);
    if (View() == CHART_VIEW_YEAR) {
        const SYearCalendar& cal = m_pTree->m_YearCalendar;
        auto one = [&](int h) {
            int hour, day, month;
            HourOfYearToDate(cal, h, hour, day, month);
            // Up to 440 pixels the caption gets the short form without weekday and week.
            if (env.cx <= 440)
                return Format("%02d.%02d.%04d", day, month, cal.nYear);
            return Format("%s, %02d.%02d.%04d %02d:00, KW %d",
                          m_host.DayName(WeekdayOf(cal.nYear, month, day), true).c_str(), day, month, cal.nYear, hour,
                          GetIsoWeek(cal.nYear, month, day));
        };
        return lo == hi ? "[" + one(lo) + "]" : "[" + one(lo) + " - " + one(hi) + "]";
    }
    const int upTo = DayWindowEnd(hi); // a selection to the day's last second ends at 24:00
    const int lh = lo / 3600, lm = lo / 60 % 60, hh = upTo / 3600, hm = upTo / 60 % 60;
    if (env.cx <= 440) {
        if (lo == hi)
            return Format("[%02d:%02d]", lh, lm);
        return FormatStr(20411, lh, lm, hh, hm, FormatDuration(lo, upTo).c_str());
    }
    const std::tm d = LocalTm(static_cast<std::time_t>(ShownDayStart()));
    const std::string day = m_host.DayName(d.tm_wday, true);
    // A week number set in the tree goes before the calculated one.
    const int week =
        m_pTree->m_nShownWeek > 0 ? m_pTree->m_nShownWeek : GetIsoWeek(d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
    if (lo == hi)
        return Format("[%s, KW%02d  %02d.%02d.%04d %02d:%02d]", day.c_str(), week, d.tm_mday, d.tm_mon + 1,
                      d.tm_year + 1900, lh, lm);
    return FormatStr(20412, day.c_str(), week, d.tm_mday, d.tm_mon + 1, d.tm_year + 1900, lh, lm, hh, hm,
                     FormatDuration(lo, upTo).c_str());
}

std::string CLineChartModel::CaptionWithSelection(const SChartEnv& env) const {
    // Cuts off the previous selection, so repeated calls during a drag replace the text instead of
    // adding to it. Without a bracket find returns npos, and substr keeps the whole caption.
    const std::size_t bracket = m_strWindowText.find('[');
    return m_strWindowText.substr(0, bracket) + SelectionText(env);
}

int CLineChartModel::CursorSlot(int t) const {
    // Takes the slot before the one that t falls into: second 25 lies in slot 2 and gives slot 1.
    // The first ten seconds give -1, which is why ValueAt asks SeriesHoldsSample before it reads.
    return View() == CHART_VIEW_YEAR ? t - 1 : t / 10 - 1;
}

std::optional<double> CLineChartModel::ValueAt(const SSeries& s, int t) const {
    const int slot = CursorSlot(t);
    // No value means that nothing was recorded; a row with a sample but no usable scale gives 0
    // instead. CopyValuesText leaves the cell empty in the first case and writes 0.0000 in the
    // second.
    if (!SeriesHoldsSample(s, slot))
        return std::nullopt;
    if (s.B - s.A == 0 || s.D == 0 || s.M == 0)
        return 0.0;
    const int r = SeriesSample(s, slot);
    double value;
    if (s.nKind == CHART_KIND_POTENTIOMETER)
        value = (r - s.Z) * s.M / s.D;
    else if (s.bWide)
        value = r / 100000.0;
    else
        value = s.Value(r);
    return IsIntegerKind(s.nKind) ? static_cast<double>(RoundHalfAway(value)) : value;
}

std::string CLineChartModel::CopyValuesText(const SChartEnv& env) const {
    std::string text;
    const int start = WindowStart(), end = WindowEnd();
    int t = TimeAtPixel(m_ptCursor.x, env.cx, start, end);
    // The rest of today has no samples yet, so a pointer to the right of the current time reads
    // the current one.
    if (View() == CHART_VIEW_TODAY)
        t = std::min(t, NowSecond());
    // The row has 20 cells whatever the number of series, and a missing value leaves its cell
    // empty, so a value keeps its column from one copy to the next.
    for (std::size_t i = 0; i < 20; ++i) {
        text += '\t';
        if (i >= m_apSeries.size() || !m_pTree)
            continue;
        if (const std::optional<double> value = ValueAt(DescribeSeries(*m_pTree, m_apSeries[i]), t))
            text += Format("%0.4f", *value);
    }
    return text + "\n";
}

std::string CLineChartModel::HoverText(const SChartEnv& env, int x, int y, bool longForm) {
    const bool year = View() == CHART_VIEW_YEAR;
    const int start = WindowStart(), end = WindowEnd();
    int t = env.cx > 0 ? start + MulDiv(x - 1, end - start, env.cx) : start;
    // the year table has 8784 hours (0..8783); a day 8640 slots of ten seconds
    t = std::clamp(t, 0, year ? STORE_YEAR_SLOTS - 1 : 86399);
    // Seconds are rounded down to the ten-second slot: t = 23457 gives 2345 % 6 * 10 = 50, so
    // 06:30:50.
    const int hh = t / 3600, mm = t / 60 % 60, ss = t / 10 % 6 * 10;
    int yHour = 0, yDay = 0, yMonth = 0, yYear = 0;
    if (year) {
        const SYearCalendar& cal = m_pTree->m_YearCalendar;
        const bool summer = cal.nDstStartHour <= t && t < cal.nDstEndHour;
        HourOfYearToDate(cal, summer ? t + 2 : t, yHour, yDay, yMonth);
        yYear = cal.nYear;
    }
    const int N = CurrentLimit();
    const int h = HitTest(x, y, env.cx, env.cy);
    if (!year)
        ReplayGpsPosition(View() == CHART_VIEW_TODAY ? std::min(t, N) : t, 0);
    if (env.cy < 160)
        return Str(longForm ? 13102 : 13106);
    // The short form gives a reading only on the curve itself.
    if (!longForm && h != 21)
        return Str(13106);
    if (!m_bGroupMode && h == 22 && y < 36)
        return Str(13100) + Str(20201);
    // The height above the lower edge as a share: y = 100 of 400 gives 75 %.
    const double P = env.cy > 0 ? 1.0 - static_cast<double>(y) / env.cy : 0;
    const std::string percent = year ? Format("%02d.%02d.%04d %02d:00 %0.1f%%", yDay, yMonth, yYear, yHour, P * 100)
                                     : Format("%02d:%02d:%02d %0.1f%%", hh, mm, ss, P * 100);
    CTreeItem* selected = nullptr;
    SSeries s;
    if (!ReadSelected(selected, s) || s.nKind < KIND_NONE || m_pTree->IsRootItem(selected) || m_bGroupMode)
        return percent;
    // A slot that holds no sample (a gap, an unrecorded hour, the rest of today) has no reading:
    // the text names the time and height only, as over a root row. A potentiometer's later slots
    // show its last setting, which stands until it is changed.
    const bool lastSetting = t > N && s.nKind == CHART_KIND_POTENTIOMETER;
    if (!lastSetting && !SeriesHoldsSample(s, year ? t : t / 10))
        return percent;
    double V = 0;
    if (s.B != s.A && s.E != s.Z && s.M != 0 && s.pStore) {
        if (t > N) {
            // Past the limit the potentiometer is read at the limit's own slot, the last one set.
            if (s.nKind == CHART_KIND_POTENTIOMETER)
                V = (StoreSampleUnsigned(s.pStore, N / 10) - s.Z) * s.M / (s.E - s.Z);
        } else if (year)
            V = s.bWide ? SeriesSample(s, t) / 100000.0 : s.Z + StoreSampleUnsigned(s.pStore, t) * s.D / s.M;
        else
            V = s.bWide ? SeriesSample(s, t / 10) / 100000.0 : s.Value(SeriesSample(s, t / 10));
        // Rounded like in ValueAt, so the tooltip and the copied values agree for integer kinds.
        if (IsIntegerKind(s.nKind))
            V = static_cast<double>(RoundHalfAway(V));
    }
    std::string text;
    if (year)
        text = longForm ? Format("%02d.%02d.%04d %02d:00 %s %s %0.4f %s", yDay, yMonth, yYear, yHour,
                                 s.strLocation.c_str(), s.strName.c_str(), V, s.strUnit.c_str())
                        : Format("%02d.%02d.%04d %02d:00 %0.4f %s", yDay, yMonth, yYear, yHour, V, s.strUnit.c_str());
    else
        text = longForm ? Format("%02d:%02d:%02d %s %s %0.4f %s", hh, mm, ss, s.strLocation.c_str(), s.strName.c_str(),
                                 V, s.strUnit.c_str())
                        : Format("%02d:%02d:%02d %0.4f %s", hh, mm, ss, V, s.strUnit.c_str());
    if (text.size() > 260)
        text.resize(260);
    return text;
}

std::string CLineChartModel::ToolTipText(const SChartEnv& env, int x, int y) {
    if (m_bLegendDrawn)
        return "";
    // Inside the top strip the two button zones come first, then the strip itself.
    if (y < 18) {
        if (x > env.cx - 18)
            return Str(13336);
        if (x > env.cx - 36)
            return Str(13335);
        if (View() != CHART_VIEW_YEAR)
            return Str(IsOptionSet(OPT_FRAME_STYLE) ? 13410 : 13108);
        const SYearCalendar& cal = m_pTree->m_YearCalendar;
        const int t = std::clamp(TimeAtPixel(x, env.cx, WindowStart(), WindowEnd()), 0, STORE_YEAR_SLOTS - 1);
        int hour, day, month;
        HourOfYearToDate(cal, t, hour, day, month);
        // A holiday's name takes the place of the weekday and week.
        if (const int id = GetHolidayStringID(cal.nYear, month, day))
            return Str(id);
        return Format("%s, KW %d", m_host.DayName(WeekdayOf(cal.nYear, month, day), false).c_str(),
                      GetIsoWeek(cal.nYear, month, day));
    }
    std::string text = HoverText(env, x, y, env.captionShown);
    // Without a caption bar the window text is visible nowhere else, so the tooltip carries it,
    // split at the bracket into the name and the selected range.
    if (!env.captionShown) {
        std::string caption = m_strWindowText;
        const std::string prefix = Str(20257);
        // The prefix is removed only at the very beginning; rfind with position 0 looks nowhere
        // else.
        if (!prefix.empty() && caption.rfind(prefix, 0) == 0)
            caption = caption.substr(prefix.size());
        const std::size_t bracket = caption.find('[');
        text += "\n\r" + caption.substr(0, bracket == std::string::npos ? 0 : bracket) + "\n\r" +
                (bracket == std::string::npos ? caption : caption.substr(bracket));
    }
    // The zoom hints appear only for directions that are still possible: out above level 0, in
    // below level 3.
    if (ZoomLevel() > 0 && env.foreground)
        text += Str(13109);
    if (ZoomLevel() < 3)
        text += Str(13105);
    text += Str(13104);
    if (env.cy > 500)
        text += "\n" + Str(13342);
    return text;
}

// ---- GPS replay ----

int CLineChartModel::ReplayGpsPosition(int t, int target) {
    // Copies one ten-second slot of the group's six GPS rows into a receiver record and returns 1,
    // or 0 when a row is missing or has the wrong width. The rows are checked before the first
    // field is written, so a failed call leaves the record as it was.
    if (!m_pTree)
        return 0;
    const int row = m_pTree->GetSelectedItem();
    CTreeItem* selected = row >= 0 ? m_pTree->GetTreeItem(row) : nullptr;
    if (!selected)
        return 0;
    CTreeItem* root = m_pTree->GetRootOf(selected);
    const int group = root ? m_pTree->GetGroupIndex(root) : 0;
    const int kinds[] = {CHART_KIND_LONGITUDE, CHART_KIND_LATITUDE, CHART_KIND_ALTITUDE,
                         CHART_KIND_SPEED,     CHART_KIND_COURSE,   CHART_KIND_SATELLITES};
    SSeries rows[6];
    for (int i = 0; i < 6; ++i) {
        CTreeItem* node = m_pTree->FindItemByGroupAndType(group, kinds[i]);
        if (!node || !node->GetInfo())
            return 0;
        rows[i] = DescribeSeries(*m_pTree, node);
        const CStorage* store = rows[i].pStore;
        // The first two kinds are the positions with 4-byte slots; the order of kinds also fixes
        // the indexes used below.
        if (!store || !store->GetHeader() || store->GetSlotWidth() != (i < 2 ? 4 : 2))
            return 0;
    }
    // The last second, 86399, gives slot 8639, the last of the day; times outside the day go to
    // the nearest end.
    const int n = std::clamp(t / 10, 0, STORE_DAY_SLOTS - 1);
    auto scaled = [&](const SSeries& s) {
        const double range = std::min(s.dRawRange, 65535.0);
        const int r = StoreSampleUnsigned(s.pStore, n);
        // With Z = 0, E = 100 and a range of 1000, a raw value of 250 gives 25. The range is
        // capped at what 16 bits can hold, and a range of 0 gives Z.
        return range != 0 ? s.Z + r * (s.E - s.Z) / range : s.Z;
    };
    // Target 0 writes to record 4, other values to record 0.
    SGPSReceiver& rec = gTVS.aGpsInfo[target ? 0 : 4];
    // Each field is stored in one piece for readers on other threads; relaxed order promises
    // nothing about the order between fields.
    auto put = [](double& field, double v) { std::atomic_ref<double>(field).store(v, std::memory_order_relaxed); };
    put(rec.dLatitude, StoreSample(rows[1].pStore, n, true, 0) / 100000.0);
    put(rec.dLongitude, StoreSample(rows[0].pStore, n, true, 0) / 100000.0);
    put(rec.dAltitude, scaled(rows[2]));
    const double factor = std::atomic_ref<double>(rec.dSpeedFactor).load(std::memory_order_relaxed);
    // Stored divided by the record's own factor: 18.52 with a factor of 1.852 becomes 10. A factor
    // of 0 leaves the speed unscaled.
    put(rec.dSpeed, factor != 0 ? scaled(rows[3]) / factor : scaled(rows[3]));
    put(rec.dCourse, scaled(rows[4]));
    std::atomic_ref<std::int32_t>(rec.nSatsUsed)
        .store(StoreSampleUnsigned(rows[5].pStore, n), std::memory_order_relaxed);
    return 1;
}
