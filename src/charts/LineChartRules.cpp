/*
 * Turns window sizes, time spans and sample values into the plain numbers and texts a chart is
 * drawn from. Both time axes go through PickTicks and differ in their table and label spacing. The
 * value axis takes two stages: ValueAxisLines gets its step from ValueAxisStep but computes the
 * interval count n again, so the two formulas for n must stay equal. Grid lines and limit bands
 * both round with RoundHalfAway. Nothing is kept between calls.
 */
#include "charts/LineChartRules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/calendar/Calendar.h"
#include "core/system/Utilities.h"
#include "grid/RowDrawingRules.h"

namespace {

// One row of a tick table: from this many seconds (hours) per label on, the label and minor step.
struct STickRow {
    int nFrom;
    int nLabel;
    int nMinor;
};

// Rows must ascend by nFrom, because PickTicks keeps the last row that matches. The row starting
// at 0 makes sure that short spans find one too.
constexpr STickRow kDayTicks[] = {
    {0, 60, 10},          {120, 120, 60},       {300, 300, 60},       {600, 600, 300},      {900, 900, 300},
    {1200, 1200, 300},    {1800, 1800, 300},    {3600, 3600, 900},    {7200, 7200, 1800},   {10800, 10800, 1800},
    {14400, 14400, 3600}, {21600, 21600, 3600}, {28800, 28800, 3600}, {43200, 43200, 3600},
};

constexpr STickRow kYearTicks[] = {
    {0, 1, 1},    {2, 2, 1},      {4, 4, 1},      {8, 8, 2},      {12, 12, 4},      {24, 24, 6},      {48, 48, 12},
    {72, 72, 12}, {168, 168, 24}, {336, 336, 24}, {672, 720, 72}, {1344, 1440, 72}, {2688, 2880, 72},
};

// Estimates how many labels fit, then picks the row for the time each label has to cover. A day of
// 0..86400 on 1200 pixels at 120 per label gives n = 10 and p = 8640, which selects the 7200 row:
// labels every 7200 seconds, minor ticks every 1800, first label at 7200.
template <std::size_t N>
STickRule PickTicks(const STickRow (&table)[N], int pixelsPerLabel, int left, int right, int start, int end) {
    int n = static_cast<int>(RoundHalfAway(static_cast<double>(right - left) / pixelsPerLabel));
    // A very narrow plot would otherwise give n = 0 and a division by zero below.
    if (n < 2)
        n = 1;
    const int p = (end - start) / n;
    STickRule rule;
    for (const STickRow& row : table)
        if (p >= row.nFrom) {
            rule.nLabelStep = row.nLabel;
            rule.nMinorStep = row.nMinor;
        }
    // With a step of 3600, a start of 3700 gives 7200. A start that is itself a multiple still
    // moves on by a full step.
    rule.nFirst = start - (start % rule.nLabelStep) + rule.nLabelStep;
    return rule;
}

std::string FormatNumber(const char* format, double v, char decimalSep) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    std::string text = buf;
    for (char& c : text)
        if (c == '.')
            c = decimalSep;
    return text;
}

} // namespace

long long RoundHalfAway(double v) {
    return static_cast<long long>(std::llround(v));
}

int GetLuma(COLORREF colour) {
    // A COLORREF keeps red in its lowest byte. 0x80FFFF is therefore red 255, green 255, blue 128,
    // and its luma is 241.
    const double r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    return static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
}

STickRule GetDayTickStart(int left, int right, int start, int end) {
    return PickTicks(kDayTicks, 120, left, right, start, end);
}

STickRule GetYearTickStart(int left, int right, int start, int end) {
    return PickTicks(kYearTicks, 168, left, right, start, end);
}

int DayWindowEnd(int last) {
    return last >= 86399 ? 86400 : last;
}

void YearWindowEnd(const SYearCalendar& cal, int first, int end, int& hour, int& day, int& month) {
    // Looks up the last hour inside the window and then steps to its end. For 24..48 that is hour
    // 47, clock hour 23, reported as 24 of the same day. An empty window names its start hour and
    // is not advanced.
    HourOfYearToDate(cal, std::max(first, end - 1), hour, day, month);
    if (end > first)
        ++hour;
}

int TimeAtPixel(int x, int w, int start, int end) {
    // The result is held at 0 below but not at end above, so an x beyond w gives a time past the
    // window.
    const int t = start + MulDiv(x, end - start, w);
    return t < 0 ? 0 : t;
}

// Splits the raw step into mantissa and exponent and rounds the mantissa to 1, 2, 2.5, 5 or 10.
// For height 400 and 0..230, n is 10 and q is 23, so m = 2.3, k = 23 and the step is 25.
double ValueAxisStep(int height, double low, double high) {
    const int n = height > 200 ? height / 40 : (height < 60 ? 1 : height / 30);
    const double q = std::fabs(high - low) / n;
    // Catches an empty range as well as NaN and infinity before the logarithm. ValueAxisLines
    // reads the 0 as no grid.
    if (q <= 0 || !std::isfinite(q))
        return 0;
    int e = static_cast<int>(std::floor(std::log10(q)));
    double m = q / std::pow(10.0, e);
    if (m >= 10) { // log10 may land one short on exact powers
        m /= 10;
        ++e;
    } else if (m < 1) {
        m *= 10;
        --e;
    }
    const long long k = RoundHalfAway(m * 10);
    double f = 1;
    if (k > 50)
        f = 10;
    else if (k >= 26)
        f = 5;
    else if (k >= 21)
        f = 2.5;
    else if (k >= 11)
        f = 2;
    return f * std::pow(10.0, e);
}

std::vector<SValueGridLine> ValueAxisLines(int top, int bottom, double low, double high, char decimalSep) {
    std::vector<SValueGridLine> lines;
    const int H = bottom - top;
    const double R = high - low;
    if (R == 0 || H <= 0)
        return lines;
    const int n = H > 200 ? H / 40 : (H < 60 ? 1 : H / 30);
    const double s = ValueAxisStep(H, low, high);
    if (s <= 0)
        return lines;
    // labels follow the exponent of the raw step |R| / n, before it was rounded up
    int e = static_cast<int>(std::floor(std::log10(std::fabs(R) / n)));
    if (std::fabs(R) / n / std::pow(10.0, e) >= 10)
        ++e;
    else if (std::fabs(R) / n / std::pow(10.0, e) < 1)
        --e;
    const double lo = std::min(low, high), hi = std::max(low, high);
    // Lines start at the multiple of s nearest the lower end. For 0..230 at height 400 they run 0,
    // 25, up to 225; 200 lands at y = 52, while 225 lands at y = 9 and is dropped.
    const double a = static_cast<double>(RoundHalfAway(lo / s)) * s;
    const double span = static_cast<double>(RoundHalfAway(hi / s) - RoundHalfAway(lo / s)) * s;
    for (int i = 0; i < n; ++i) {
        const double v = a + i * s;
        // Dividing by the signed R turns the axis over when low is above high. Rows up to 16 get
        // no line, and rows 17 to 32 get a line without a label.
        const int y = H - static_cast<int>(RoundHalfAway((v - low) / R * H));
        if (y <= 16)
            continue;
        SValueGridLine line;
        line.y = y;
        if (y > 32) {
            std::string text;
            if (e >= 0) {
                double scaled = v;
                const char* suffix = "";
                // Each suffix starts at an exponent where the scaled step is at least 10, so
                // "%0.0f" loses no digits of the label.
                if (e >= 10) {
                    scaled = v / 1e9;
                    suffix = "x10^9";
                } else if (e >= 7) {
                    scaled = v / 1e6;
                    suffix = "x10^6";
                } else if (e >= 5) {
                    scaled = v / 1e3;
                    suffix = "x10^3";
                }
                if (e > 4)
                    text = FormatNumber("%0.0f", scaled, decimalSep) + suffix;
                else {
                    const char* format = span > 1 ? "%0.1f" : span > 0.1 ? "%0.2f" : span > 0.03 ? "%0.3f" : "%0.4f";
                    text = FormatNumber(format, v, decimalSep);
                }
            } else
                text = FormatNumber(-e > 4 ? "%0.5f" : "%0.4f", v, decimalSep);
            StripTrailingZeros(text, decimalSep, ':');
            // A tiny negative value can round to zero and keep its sign.
            if (text == "-0")
                text = "0";
            line.label = text;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

SAutoRange ScanAutoRange(const std::vector<int>& samples, bool yearView, bool wide, bool falling, int height,
                         const std::vector<bool>* held) {
    SAutoRange r;
    const int count = wide ? static_cast<int>(samples.size()) : static_cast<int>(samples.size()) - 1;
    // A day has 8640 ten-second slots and a leap year 8784 hours. An empty or longer series is
    // refused and keeps the default range 0..100.
    const int limit = yearView ? 8784 : (wide ? 8640 : 8639);
    if (count < 1 || count > limit) {
        r.bRefused = true;
        return r;
    }
    // The 64-bit type keeps the margin sums below from overflowing, and its extreme value can mark
    // "no sample found" because no int equals it.
    long long mn = LLONG_MAX, mx = LLONG_MIN;
    for (int i = 0; i < count; ++i) {
        const int v = samples[static_cast<std::size_t>(i)];
        // Slots beyond the end of held fall back to the non-zero test.
        const bool sample =
            held && static_cast<std::size_t>(i) < held->size() ? (*held)[static_cast<std::size_t>(i)] : v != 0;
        if (!sample)
            continue;
        mn = std::min<long long>(mn, v);
        mx = std::max<long long>(mx, v);
    }
    if (mn == LLONG_MAX) {
        mn = 0;
        mx = 100;
    }
    long long margin = (mx - mn) / 20;
    if (!wide) {
        // A constant 16-bit series of 500 thus becomes 499..501 rather than an empty range.
        if (margin < 1)
            margin = 1;
        mn -= margin;
        mx += margin;
    } else {
        // The margin is added only if the low end stays above 0 and the high end below the largest
        // int.
        if (margin < mn && mx + margin < 2147483647LL) {
            mn -= margin;
            mx += margin;
        }
        // A constant position value is spread by a third of the height: at height 300, 5000
        // becomes 4900..5100. A value of 50 becomes -50..150, which the next test replaces with
        // 0..300.
        if (mn == mx) {
            mn -= height / 3;
            mx += height / 3;
        }
        if (mx - mn < height && mx < height) {
            mn = 0;
            mx = height;
        }
    }
    // The swap comes last because the margins above rely on mn being the smaller value.
    if (falling)
        std::swap(mn, mx);
    r.nLow = static_cast<int>(std::clamp<long long>(mn, INT_MIN, INT_MAX));
    r.nHigh = static_cast<int>(std::clamp<long long>(mx, INT_MIN, INT_MAX));
    return r;
}

const std::uint8_t kBandPatternLower[8] = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F};
const std::uint8_t kBandPatternUpper[8] = {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE};

// Converts the limits to rows; each strip is a fiftieth of the scale wide. For rows 0..200, range
// and scale 0..100 and limits 20 and 80, the lower hatch starts at 160, the upper one ends at 40,
// and the strips cover 156..160 and 40..44. For an empty range out is left untouched.
bool LimitBandRows(int top, int bottom, double low, double high, double lower, double upper, double scaleStart,
                   double scaleEnd, SBandRows& out) {
    if (high == low)
        return false;
    const int H = bottom - top;
    auto y = [&](double v) { return static_cast<int>(RoundHalfAway((v - low) / (high - low) * H)); };
    const double W = (scaleEnd - scaleStart) / 50;
    out.lowerTop = bottom - y(lower);
    out.upperBottom = bottom - y(upper);
    out.upperStripTop = bottom - y(upper);
    out.upperStripBottom = bottom - y(upper - W);
    out.lowerStripTop = bottom - y(lower + W);
    out.lowerStripBottom = bottom - y(lower);
    return true;
}

// Panning moves by the time under one pixel, or three when tracking: 3600 seconds on 1200 pixels
// give 3 or 9. Otherwise shift exchanges the fixed step of 6 with the tenth of the span, and it
// wins over ctrl.
int PanStep(bool tracking, bool panning, bool shift, bool ctrl, int span, int width) {
    auto rounded = [](double v) { return static_cast<int>(v + 0.5); };
    const int tenth = std::min(60, rounded(span / 10.0));
    if (panning) {
        const double perPixel = width > 0 ? static_cast<double>(span) / width : 1;
        return std::clamp(rounded((tracking ? 3 : 1) * perPixel), 1, 60);
    }
    if (shift)
        return tracking ? tenth : 6;
    if (ctrl)
        return 30;
    return tracking ? 6 : tenth;
}

int LinePasses(int lineWidthLevel, int height, bool capsLock) {
    int passes = 1;
    // Caps lock cancels only the height's own claim to extra passes. At level 1 and height 900 it
    // means 1 pass instead of 3; at level 2 there are still 3.
    if (lineWidthLevel >= 2 || (height > 500 && !capsLock)) {
        passes = 2;
        if (lineWidthLevel >= 3 || height > 800)
            passes = 3;
    }
    return passes;
}

// Tries fewer decimals until the text fits and ends in a useful digit: 12.5 with unit V passes
// over 12.5000, 12.500 and 12.50. The unit counts towards the 11 bytes, so 1234.5678 km/h shortens
// to 1234.6 km/h.
std::string CursorValueLabel(double value, const std::string& unit) {
    char buf[128];
    for (const char* format : {"%0.4f %s", "%0.3f %s", "%0.2f %s", "%0.1f %s"}) {
        std::snprintf(buf, sizeof buf, format, value, unit.c_str());
        const std::string text = buf;
        // the last digit of the number (the text before the blank)
        const std::size_t blank = text.find(' ');
        const char last = blank == std::string::npos || blank == 0 ? '0' : text[blank - 1];
        if (text.size() <= 11 && last != '0')
            return text;
    }
    std::snprintf(buf, sizeof buf, "%0.0f %s", value, unit.c_str());
    return buf;
}

std::string HtmlEscapeUmlauts(const std::string& text) {
    static constexpr struct {
        const char* utf8;
        const char* html;
    } kTable[] = {
        {"\xC2\xB0", "*"},      {"\xC3\xA4", "&auml;"}, {"\xC3\xB6", "&ouml;"}, {"\xC3\xBC", "&uuml;"},
        {"\xC3\x84", "&Auml;"}, {"\xC3\x96", "&Ouml;"}, {"\xC3\x9C", "&Uuml;"}, {"\xC3\x9F", "&szlig;"},
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& e : kTable)
            if (text.compare(i, 2, e.utf8) == 0) {
                out += e.html;
                i += 2;
                replaced = true;
                break;
            }
        if (!replaced)
            out += text[i++];
    }
    return out;
}
