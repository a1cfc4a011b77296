/*
 * Turns the selected row and the longitude and latitude rows of its group into a scene of plain
 * numbers and labels. Compute3DScene drives the pass: it settles the time window, fits a square
 * around the route, then builds axes, limit marks, bars and export rows in that square's
 * coordinates. Horizontal positions run from 5 to -5 and heights from 0 to 2 across the scale, so
 * axes, marks and bars must keep the same formulas. The automatic scaling flag and its cache
 * outlive a pass; Copy3DValuesText later reads a finished scene without touching the stores.
 */
#include "charts/GL3DGraphScene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charts/GLChartRules.h"
#include "charts/LineChartRules.h"
#include "charts/LineChartSeries.h"
#include "core/codes/Kinds.h"
#include "core/state/NodeInfo.h"
#include "core/store/Storage.h"
#include "core/system/Utilities.h"
#include "grid/RowDrawingRules.h"
#include "grid/TabulorixTree.h"
#include "grid/TreeItem.h"

// True fits the square to the route found in the window; false takes it from sub-items 7 and 9 of
// the two position rows.
bool g_bAutoScale3D = true;
// Kept between passes so that redrawing an unchanged window needs no new scan. Clearing bValid
// forces one.
SAutoScaleCache3D g_AutoScaleCache3D;

namespace {

constexpr double kDegree = 100000.0; // position samples are degrees x 100000

bool IsPositionAxis(int type) {
    return type == AXIS3D_LONGITUDE || type == AXIS3D_LATITUDE;
}

// A range test, so the timer kinds must stay contiguous between the daily and the yearly one.
bool IsTimerKind(int type) {
    return type >= KIND_TIMER_DAILY && type <= KIND_TIMER_YEARLY;
}

// The format must consume exactly one double. Each point in the result is replaced, which puts the
// program's separator in whatever the format printed.
std::string Number(const char* format, double v, char decimalSep) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    std::string text = buf;
    for (char& c : text)
        if (c == '.')
            c = decimalSep;
    return text;
}

// A missing record reads as an empty cell, so callers need no null check of their own.
std::string Sub(const CItemInfo* info, int k) {
    return info ? info->GetSubItem(k) : std::string();
}

// A store with the position table (32-bit samples).
bool HasPositionTable(const CItemInfo* info) {
    const CStorage* store = info ? info->m_pStorage.get() : nullptr;
    return store && store->GetSlots32() && store->GetSlotWidth() == 4;
}

// The scan, the bars and the export all read positions here, so they agree on what a slot holds.
int Position(const CStorage* store, int slot) {
    return StoreSample(store, slot, true, 0);
}

} // namespace

SRouteBounds ScanRouteBounds(const CStorage* lon, const CStorage* lat, int first, int stop) {
    SRouteBounds b;
    // A sample of 0 counts as no position. Letting it in would stretch the bounds to 0 degrees and
    // shrink the real route to a dot.
    auto widen = [](std::int64_t v, std::int64_t& lo, std::int64_t& hi, bool& any) {
        if (v == 0)
            return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        any = true;
    };
    // The first slot is read even when stop is not beyond first, so such a window can still yield
    // bounds.
    widen(Position(lon, first), b.minLon, b.maxLon, b.bLon);
    widen(Position(lat, first), b.minLat, b.maxLat, b.bLat);
    for (int i = first; i < stop; ++i) {
        widen(Position(lon, i), b.minLon, b.maxLon, b.bLon);
        widen(Position(lat, i), b.minLat, b.maxLat, b.bLat);
    }
    // A route shorter than 0.006 degrees gets a margin of 0.0001 degrees on either side.
    if (b.bLon && b.maxLon - b.minLon < 600) {
        // A receiver standing still has a span of 0. The margin makes it 20, that is 0.0002
        // degrees, so FitSquare gets a cell above 0 and the route can be drawn. The test on bLon
        // keeps the sentinels from being widened.
        b.minLon -= 10;
        b.maxLon += 10;
    }
    if (b.bLat && b.maxLat - b.minLat < 600) {
        b.minLat -= 10;
        b.maxLat += 10;
    }
    return b;
}

// The longer span wins and the other axis is widened around its own centre, so one degree has the
// same length on both axes. Longitude 8.0 to 8.4 with latitude 50.0 to 50.2 gives latitude 49.9 to
// 50.3, span 0.4 and cell 0.04.
SSquareFit FitSquare(double minLon, double maxLon, double minLat, double maxLat) {
    SSquareFit f{minLon, maxLon, minLat, maxLat};
    const double spanLon = std::fabs(maxLon - minLon);
    const double spanLat = std::fabs(maxLat - minLat);
    f.centreLon = minLon + spanLon / 2;
    f.centreLat = minLat + spanLat / 2;
    if (spanLon > spanLat) {
        f.minLat = f.centreLat - spanLon / 2;
        f.maxLat = f.centreLat + spanLon / 2;
        f.span = spanLon;
    } else {
        f.minLon = f.centreLon - spanLat / 2;
        f.maxLon = f.centreLon + spanLat / 2;
        f.span = spanLat;
    }
    f.cell = f.span / 10;
    // A cell of 0 is the one signal for an unusable fit. Usable() tests it, and the callers rely
    // on that before dividing by the cell.
    if (!std::isfinite(f.cell) || !std::isfinite(f.centreLon) || !std::isfinite(f.centreLat))
        f.cell = 0;
    return f;
}

// Picks a round step near |span| / n. For 0 to 100 and n = 8 the raw step 12.5 prints as
// 1.250000E+01, so M is 13, f is 2 and the step is 20; t0 is 0 and range is 100. No step exists
// for a zero or non-finite span.
std::optional<SAxisStep> AxisStep3D(double lo, double hi, int n) {
    const double span = hi - lo;
    if (span == 0 || n <= 0 || !std::isfinite(span))
        return std::nullopt;
    // The "%E" form's mantissa and exponent. The exponent is read as a number: the C library
    // prints two digits where others print three.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%E", std::fabs(span) / n);
    char* e = std::strchr(buf, 'E');
    if (!e)
        return std::nullopt;
    const long exponent = std::strtol(e + 1, nullptr, 10);
    *e = '\0';
    // The text was cut at the E just before, so this reads the mantissa alone. Printing and
    // parsing use the same C locale, so the decimal point matches.
    const double mantissa = std::strtod(buf, nullptr);
    SAxisStep s;
    const long long M = RoundHalfAway(mantissa * 10);
    // M is the mantissa in tenths, so the limits 50, 25, 20 and 10 stand for 5, 2.5, 2 and 1. The
    // factor 10 moves up to the next decade without changing the exponent, which the label format
    // still uses.
    const double f = M > 50 ? 10 : M > 25 ? 5 : M > 20 ? 2.5 : M > 10 ? 2 : 1;
    s.negative = exponent < 0;
    s.exponent = static_cast<int>(std::labs(exponent));
    const double P = std::pow(10.0, s.exponent);
    // The exponent is held without its sign, so a negative one divides: 0.05 has f = 5 and
    // exponent 2, giving 5 / 100.
    s.step = s.negative ? f / P : f * P;
    // Ticks always climb from the smaller end, also on a reversed scale. t0 is the multiple of the
    // step nearest to that end and can lie on either side of it.
    if (hi > lo) {
        s.t0 = static_cast<double>(RoundHalfAway(lo / s.step)) * s.step;
        s.range = static_cast<double>(RoundHalfAway(hi / s.step)) * s.step - s.t0;
    } else {
        s.t0 = static_cast<double>(RoundHalfAway(hi / s.step)) * s.step;
        s.range = static_cast<double>(RoundHalfAway(lo / s.step)) * s.step - s.t0;
    }
    return s;
}

// The step's exponent, not the value's, selects the form, so all labels of one axis share decimals
// and suffix. Exponents 5 and 6 count in thousands, 7 to 9 in millions, and 10 upwards in units of
// 10^9.
std::string AxisLabel3D(double v, const SAxisStep& s, char decimalSep) {
    std::string text;
    const int E = s.exponent;
    if (!s.negative) {
        double scaled = v;
        const char* suffix = "";
        if (E >= 10) {
            scaled = v / 1e9;
            suffix = "x10^9";
        } else if (E >= 7) {
            scaled = v / 1e6;
            suffix = "x10^6";
        } else if (E >= 5) {
            scaled = v / 1e3;
            suffix = "x10^3";
        }
        if (E >= 5) {
            text = Number("%0.0f", scaled, decimalSep);
            StripTrailingZeros(text, decimalSep, ':');
            return text + suffix;
        }
        const double Q = s.range;
        text = Number(Q > 1 ? "%0.1f" : Q > 0.1 ? "%0.2f" : Q > 0.03 ? "%0.3f" : "%0.4f", v, decimalSep);
    } else {
        text = Number(E >= 5 ? "%0.5f" : "%0.4f", v, decimalSep);
    }
    StripTrailingZeros(text, decimalSep, ':');
    return text;
}

SAxis3D BuildAxis3D(int h, double centre, double cell, double lo, double hi, int type, COLORREF colour,
                    char decimalSep) {
    SAxis3D axis;
    axis.nType = type;
    axis.colour = colour;
    // One tick per 50 pixels of height: 400 pixels give n = 8. Below 100 pixels a single position
    // is tried, which also keeps n above 0.
    const int n = h < 100 ? 1 : h / 50;
    // A percent row ignores its scale cells. BuildLimits3D makes the same substitution, and the
    // two must stay alike or the marks would leave the axis.
    if (type == KIND3D_PERCENT) {
        lo = 0;
        hi = 100;
    }
    const double span = hi - lo;
    const std::optional<SAxisStep> s = AxisStep3D(lo, hi, n);
    if (span == 0 || !s)
        return axis; // the list keeps what it held
    // Set before the cell check on purpose: a position axis without a usable cell is replaced by
    // an empty one, whereas a zero span leaves the drawn list alone.
    axis.bCompiled = true;
    const bool position = IsPositionAxis(type);
    if (position && !(cell > 0))
        return axis; // no usable scale: no labels
    double v = s->t0;
    for (int i = 0; i < n; ++i, v += s->step) {
        // The upper end itself gets no tick. Written as a negation, the test also drops a v that
        // is not a number.
        if (!(v < std::max(lo, hi)))
            continue;
        // The tick's height in pixels. With h = 400 and a scale of 0 to 100, tick 80 lies at 320,
        // leaving 80 above it. Ticks within 16 pixels of the top are skipped, except on the
        // longitude axis.
        const double pos = (v - lo) / span * h;
        if (type != AXIS3D_LONGITUDE && h - RoundHalfAway(pos) <= 16)
            continue;
        SAxisTick tick;
        // Position ticks count cells from the centre with the sign turned, so the low edge is at 5
        // and the high edge at -5. Value ticks run from 0 to 2: 80 on a scale of 0 to 100 gives
        // 1.6. A reversed scale works too, since both differences change sign.
        tick.pos = position ? (centre - v) / cell : (v - lo) * 100 / span / 50;
        tick.label = AxisLabel3D(v, *s, decimalSep);
        axis.ticks.push_back(std::move(tick));
    }
    return axis;
}

// Places the two marks with the tick formulas of BuildAxis3D; centre matters only for position
// axes. On a scale of 0 to 100, marks 25 and 80 give heights 0.5 and 1.6. Marks outside the scale
// are not clamped.
SLimitMarks3D BuildLimits3D(double centre, double lo, double hi, double lowMark, double highMark, int type,
                            COLORREF colour) {
    SLimitMarks3D m;
    m.nType = type;
    m.colour = colour;
    if (type == KIND3D_PERCENT) {
        lo = 0;
        hi = 100;
    }
    const double span = hi - lo;
    if (span == 0 || !std::isfinite(span))
        return m;
    m.bCompiled = true;
    if (IsPositionAxis(type)) {
        // The cell is derived again from the bounds; it equals FitSquare's only while lo and hi
        // are the edges of the fitted square.
        const double cell = std::fabs(span) / 10;
        m.low = (centre - lowMark) / cell;
        m.high = (centre - highMark) / cell;
    } else {
        m.low = (lowMark - lo) * 100 / span / 50;
        m.high = (highMark - lo) * 100 / span / 50;
    }
    // One unusable mark withdraws both, so no non-finite coordinate gets into a compiled list.
    if (!std::isfinite(m.low) || !std::isfinite(m.high))
        m.bCompiled = false;
    return m;
}

namespace {

// The square the route is drawn in: around the bounds of the window's positions (scanned once
// per window and stores), or around the scale cells of the two position rows.
SSquareFit FitRouteSquare(const CItemInfo* lonInfo, const CItemInfo* latInfo, const CStorage* lonStore,
                          const CStorage* latStore, const SGLSlots& slots) {
    const int first = slots.first, S = slots.stop;
    if (g_bAutoScale3D) {
        SAutoScaleCache3D& c = g_AutoScaleCache3D;
        // The two stores and all three slot limits must match. On a live day the stop slot moves
        // on, which triggers a new scan.
        if (!(c.bValid && c.pLonStore == lonStore && c.pLatStore == latStore && c.nFirst == first &&
              c.nEnd == slots.last && c.nStop == S)) {
            const SRouteBounds b = ScanRouteBounds(lonStore, latStore, first, S);
            c = SAutoScaleCache3D{b.bLon && b.bLat, lonStore, latStore, first,   slots.last, S,
                                  b.minLon,         b.maxLon, b.minLat, b.maxLat};
            if (!c.bValid) {
                // No position in the window: remember that too, so the scan is not repeated.
                c.bValid = true;
                // Equal bounds give FitSquare a span of 0 and so a cell of 0, which keeps the
                // route off. This also applies when only one of the two axes has positions.
                c.minLon = c.maxLon = c.minLat = c.maxLat = 0;
            }
        }
        return FitSquare(c.minLon / kDegree, c.maxLon / kDegree, c.minLat / kDegree, c.maxLat / kDegree);
    }
    return FitSquare(CellNumber(lonInfo->GetSubItem(7)), CellNumber(lonInfo->GetSubItem(9)),
                     CellNumber(latInfo->GetSubItem(7)), CellNumber(latInfo->GetSubItem(9)));
}

// The two position axes and their limit marks.
void BuildPositionAxes(S3DScene& scene, const S3DPassEnv& env, const CItemInfo* lonInfo, const CItemInfo* latInfo) {
    const SSquareFit& fit = scene.fit;
    scene.axes[0] = BuildAxis3D(env.cy, fit.centreLon, fit.cell, fit.minLon, fit.maxLon, AXIS3D_LONGITUDE, scene.crGrid,
                                env.decimalSep);
    scene.axes[1] = BuildAxis3D(env.cy, fit.centreLat, fit.cell, fit.minLat, fit.maxLat, AXIS3D_LATITUDE, scene.crGrid,
                                env.decimalSep);
    // BuildLimits3D would refuse a zero span and leave the old marks in place, hence the separate
    // branch for an unusable fit.
    if (fit.Usable()) {
        scene.marks[0] = BuildLimits3D(fit.centreLon, fit.minLon, fit.maxLon, CellNumber(lonInfo->GetSubItem(13)),
                                       CellNumber(lonInfo->GetSubItem(15)), AXIS3D_LONGITUDE, scene.crLimit);
        scene.marks[1] = BuildLimits3D(fit.centreLat, fit.minLat, fit.maxLat, CellNumber(latInfo->GetSubItem(13)),
                                       CellNumber(latInfo->GetSubItem(15)), AXIS3D_LATITUDE, scene.crLimit);
    } else {
        // Without a scale the marks are emptied rather than left from another route.
        for (int k = 0; k < 2; ++k) {
            scene.marks[k].bCompiled = scene.marks[k].bEmpty = true;
            scene.marks[k].nType = k == 0 ? AXIS3D_LONGITUDE : AXIS3D_LATITUDE;
        }
    }
}

// The selected row's value axis and its limit marks (a timer's come from its channel record).
void BuildValueAxis(S3DScene& scene, const S3DPassEnv& env, CTabulorixTree& tree, CTreeItem* item,
                    const CItemInfo* info, int type, double s7, double s9) {
    // Centre and cell are passed as 0 because only position axes read them.
    scene.axes[2] = BuildAxis3D(env.cy, 0, 0, s7, s9, type, scene.crGrid, env.decimalSep);
    double lowMark = CellNumber(info->GetSubItem(13)), highMark = CellNumber(info->GetSubItem(15));
    if (IsTimerKind(type)) {
        // Timer rows ignore sub-items 13 and 15. Without a channel record both marks fall to 0.
        const SNodeInfo* record = tree.GetChannelRecord(item);
        lowMark = record ? record->adParam[0] : 0;
        highMark = record ? record->adParam[1] : 0;
    }
    scene.marks[2] = BuildLimits3D(0, s7, s9, lowMark, highMark, type, scene.crLimit);
}

// The route's bars: every nStep-th slot at its position, as high as the value's share of the
// row's scale where the row has values to show.
void BuildRouteBars(S3DScene& scene, const CStorage* store, const CStorage* lonStore, const CStorage* latStore,
                    bool bars, long long rawStart, long long rawSpan) {
    // Call only with a usable fit and a step of at least 1: the cell is the divisor, and a step of
    // 0 would never end the loop.
    const SSquareFit& fit = scene.fit;
    for (int i = scene.nFirst; i < scene.nStop; i += scene.nStep) {
        SBar3D bar;
        bar.x = (fit.centreLon - Position(lonStore, i) / kDegree) / fit.cell;
        bar.y = (fit.centreLat - Position(latStore, i) / kDegree) / fit.cell;
        // MulDiv yields whole percent, so heights move in steps of 0.02 and 100 percent is 2. With
        // rawStart 13107 and rawSpan 39321, sample 32768 is 50 percent, height 1. Without a usable
        // scale the height stays 0 and only the path shows.
        if (bars)
            bar.height =
                MulDiv(StoreSampleUnsigned(store, i) - static_cast<int>(rawStart), 100, static_cast<int>(rawSpan)) /
                50.0;
        scene.bars.push_back(bar);
    }
}

// The rows the value export reads: every slot of the window while an export waits (whatever the
// picture skips while drawing fast), else the last slot drawn.
void BuildExportRows(S3DScene& scene, const S3DPassEnv& env, const CStorage* store, const CStorage* lonStore,
                     const CStorage* latStore, bool values, double R, double X, double z10) {
    const int first = scene.nFirst;
    // The slot of the last bar, rebuilt from the bar count: first 100, stop 110 and step 4 draw
    // 100, 104 and 108, and 100 + 2 x 4 is 108. Copy3DValuesText repeats this formula, so change
    // both together. Without bars, -1 matches no slot.
    const int lastSlot =
        scene.bRoute && !scene.bars.empty() ? first + (static_cast<int>(scene.bars.size()) - 1) * scene.nStep : -1;
    for (int i = first; i < scene.nStop; ++i) {
        if (!env.exportPending && i != lastSlot)
            continue;
        SExportRow3D row;
        row.slot = i;
        row.lon = Position(lonStore, i) / kDegree;
        row.lat = Position(latStore, i) / kDegree;
        // Turns the raw sample back into the row's unit. With R = 65535, X = 100 and z10 = -20,
        // sample 32768 becomes about 50 - 20 = 30. The caller clears values when R or X is 0,
        // since both are divisors here.
        if (values)
            row.value = StoreSampleUnsigned(store, i) / (R / X) + z10;
        scene.exportRows.push_back(row);
    }
}

} // namespace

// Fills the scene in stages and returns early where data is missing, so stop tells the caller how
// far it got. Colours are set even if no positions are found.
S3DScene Compute3DScene(CTabulorixTree& tree, const S3DPassEnv& env) {
    S3DScene scene;
    if (env.cx <= 0 || env.cy <= 0)
        return scene;
    CTreeItem* item = tree.GetTreeItem(tree.GetSelectedItem());
    CItemInfo* info = CTabulorixTree::GetItemInfo(item);
    if (!info)
        return scene;
    scene.crBackground = CellColour(info->GetSubItem(24));
    scene.crGrid = CellColour(info->GetSubItem(23));
    scene.crLimit = CellColour(info->GetSubItem(22));

    // The position rows of the selected row's group.
    scene.stop = E3DStop::NoPositions;
    // Set ahead of the lookups so that the early return below reports it. A row without a root
    // falls back to group 0.
    CTreeItem* root = tree.GetRootOf(item);
    const int group = root ? tree.GetGroupIndex(root) : 0;
    CTreeItem* lonItem = tree.FindItemByGroupAndType(group, AXIS3D_LONGITUDE);
    CTreeItem* latItem = tree.FindItemByGroupAndType(group, AXIS3D_LATITUDE);
    const CItemInfo* lonInfo = CTabulorixTree::GetItemInfo(lonItem);
    const CItemInfo* latInfo = CTabulorixTree::GetItemInfo(latItem);
    const CStorage* store = info->m_pStorage.get();
    // The selected row may lack a store and still get the position axes, but a store it does have
    // must hold a 16-bit table.
    if (!HasPositionTable(lonInfo) || !HasPositionTable(latInfo) || (store && !store->GetSlots16()))
        return scene;
    const CStorage* lonStore = lonInfo->m_pStorage.get();
    const CStorage* latStore = latInfo->m_pStorage.get();

    const SGLChartTime t = GLChartTimeOf(tree);
    scene.tRef = t.tRef;
    // Must run before the period text and the slots are taken, because it may move the tree's
    // window; otherwise caption and route could describe different periods.
    GLChartFollowRange(tree, env.cx, t);
    const std::string period = GLChartPeriodText(tree, env.cx, t);
    const SGLSlots slots = GLChartSlots(tree, t);
    if (slots.last == slots.first) {
        scene.stop = E3DStop::EmptyRange;
        return scene;
    }
    scene.stop = E3DStop::None;
    scene.nPoints = slots.last - slots.first;
    const int first = slots.first, S = slots.stop;
    scene.nFirst = first;
    scene.nStop = S;
    scene.fit = FitRouteSquare(lonInfo, latInfo, lonStore, latStore, slots);
    BuildPositionAxes(scene, env, lonInfo, latInfo);
    // Without a store of its own the row ends here with stop None: square, position axes and their
    // marks are ready, but there is no caption, route or export row.
    if (!store)
        return scene;

    // The selected row's value axis, marks, caption and route.
    const int type = tree.GetItemType(item);
    scene.crSeries = CellColour(info->GetSubItem(21));
    const double s7 = CellNumber(info->GetSubItem(7)), s9 = CellNumber(info->GetSubItem(9));
    const double z10 = CellNumber(info->GetSubItem(10)), e11 = CellNumber(info->GetSubItem(11));
    const double r12 = CellNumber(info->GetSubItem(12));
    const double X = e11 - z10;
    if (!IsPositionAxis(type))
        BuildValueAxis(scene, env, tree, item, info, type, s7, s9);
    scene.caption = GLChartCaption(env.cx, Sub(info, 4), Sub(info, 2), period);
    scene.bCaption = true;
    scene.nPoints = S - first;
    // A value row's full-scale count is capped at 65535, the largest 16-bit sample.
    const double R = !IsPositionAxis(type) && r12 > 65535 ? 65535 : r12;
    scene.bValueRow = store->GetSlotWidth() == 2 && !IsPositionAxis(type);
    scene.strValueName = Sub(info, 2);

    long long rawStart = 0, rawSpan = 0;
    bool bars = scene.bValueRow && X != 0;
    if (bars) {
        // The scale ends expressed as raw counts. With z10 = -20, e11 = 80 and R = 65535, a scale
        // of 0 to 60 gives 13107 and 52428, so rawSpan is 39321. An end that is not finite or too
        // large drops the bar heights, not the route.
        const double a = (s7 - z10) / X * R, b = (s9 - z10) / X * R;
        bars = std::isfinite(a) && std::isfinite(b) && std::fabs(a) < 2e9 && std::fabs(b) < 2e9;
        if (bars) {
            rawStart = RoundHalfAway(a);
            rawSpan = RoundHalfAway(b) - rawStart;
            bars = rawSpan != 0;
        }
    }
    // The stop slot can lie before the first one, so the count is clamped before it sets slices
    // and step.
    const int points = std::max(scene.nPoints, 0);
    const int d = std::max(points / 4, 10);
    // Fewer slices for longer routes, never below 5: 360 points in 900 pixels give d = 90 and 10
    // slices.
    scene.nSlices = std::max(env.cx / d, 5);
    scene.nStep = 1;
    if (env.fastDraw && !env.shift) {
        const int k = std::max(points / 10, 1);
        // Both lower limits of 1 matter: k is a divisor, and the step must move the bar loop
        // forward. Holding shift keeps every slot even in fast drawing.
        scene.nStep = std::max(env.cx / k, 1);
    }
    scene.bRoute = scene.fit.Usable();
    if (scene.bRoute)
        BuildRouteBars(scene, store, lonStore, latStore, bars, rawStart, rawSpan);
    // Runs after the bars, since it derives the last drawn slot from their number.
    BuildExportRows(scene, env, store, lonStore, latStore, scene.bValueRow && R != 0 && X != 0, R, X, z10);
    return scene;
}

std::string Copy3DValuesText(const S3DScene& scene, char decimalSep) {
    std::string fields[20];
    // Must equal the last slot BuildExportRows worked out. While an export waits, exportRows holds
    // the whole window, and this picks the drawn slot out of it.
    const int lastSlot = scene.bRoute && !scene.bars.empty()
                             ? scene.nFirst + (static_cast<int>(scene.bars.size()) - 1) * scene.nStep
                             : -1;
    for (const SExportRow3D& row : scene.exportRows) {
        if (row.slot != lastSlot)
            continue;
        // A slot lasts ten seconds: slot 4321 is second 43210, printed as 12:00:10.
        const int s = row.slot * 10;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        fields[0] = buf;
        fields[1] = Number("%0.5f", row.lon, decimalSep);
        fields[2] = Number("%0.5f", row.lat, decimalSep);
        // A row without a value leaves its field empty rather than showing 0.
        if (row.value) {
            fields[3] = Number("%0.3f", *row.value, decimalSep);
            StripTrailingZeros(fields[3], decimalSep, ':');
        }
    }
    std::string text;
    // Every field is written with its leading tab, filled or not, so the columns stay in place
    // when pasted.
    for (const std::string& f : fields)
        text += "\t" + f;
    return text + "\n";
}
