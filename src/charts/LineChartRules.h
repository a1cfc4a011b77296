#pragma once
// The small rules of the line chart that need neither a window nor a store: brightness of a
// colour, the tick rules of the day and year time axes, the grid step and labels of the value
// axis, the automatic value range, the limit-band geometry, the pan step of the arrow keys, the
// number of line passes, the time under a pixel and the value label of the cursor overlay.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/foundation/Types.h"

struct SYearCalendar;

// Brightness of a colour: 0.299 red + 0.587 green + 0.114 blue, plus 0.5, truncated.
int GetLuma(COLORREF colour);

// Label step, minor step and the first label of a time axis (seconds of the day or hours of the
// year). The first label is the next multiple of the label step after the window start.
struct STickRule {
    int nFirst = 0;
    int nLabelStep = 1;
    int nMinorStep = 1;
};
STickRule GetDayTickStart(int left, int right, int start, int end);
STickRule GetYearTickStart(int left, int right, int start, int end);

// Time (or hour) under pixel x of a plot w pixels wide showing start..end; 0 when negative.
int TimeAtPixel(int x, int w, int start, int end);

// The end of a day's time window as its texts name it: the lists keep the whole day's window as
// 0..86399, so a window reaching the day's last second ends at 24:00 of that day (86400), and the
// whole day lasts 24 hours. Earlier ends are their own second.
int DayWindowEnd(int last);
// The date and clock hour a window of the year (hours first..end, the end hour not part of it)
// ends at: the end of its last hour, so a window ending at midnight ends at 24:00 of the day
// before, not on the next day.
void YearWindowEnd(const SYearCalendar& cal, int first, int end, int& hour, int& day, int& month);

// One grid line of the value axis: y in the plot, its label (empty when none is drawn).
struct SValueGridLine {
    int y = 0;
    std::string label;
};
// Grid lines of the value axis over a plot from top to bottom for the range low..high; empty
// when the range is empty. decimalSep is the separator the labels use.
std::vector<SValueGridLine> ValueAxisLines(int top, int bottom, double low, double high, char decimalSep);
// The grid step alone (for tests and the export).
double ValueAxisStep(int height, double low, double high);

// Raw automatic range of a series over its shown samples (ScanAutoRange). samples are the raw
// values in order, already read signed or unsigned; wide is set for the 32-bit position tables.
// falling swaps low and high (scale start above scale end); height is the client height. The
// caller passes every shown sample; for 16-bit series the newest one is left out here. Only the
// samples held counts: with held, those it marks (the store's rule, a zero reading or an hour's
// mean of 0 included), else those that are not 0.
struct SAutoRange {
    int nLow = 0;
    int nHigh = 100;
    bool bRefused = false;
};
SAutoRange ScanAutoRange(const std::vector<int>& samples, bool yearView, bool wide, bool falling, int height,
                         const std::vector<bool>* held = nullptr);

// Limit bands: lower hatch, upper hatch, and the two strips inside the limits (left and right
// are the caller's). y values are measured from the top.
struct SBandRows {
    int lowerTop = 0;    // lower hatch: lowerTop .. bottom
    int upperBottom = 0; // upper hatch: top .. upperBottom
    int upperStripTop = 0, upperStripBottom = 0;
    int lowerStripTop = 0, lowerStripBottom = 0;
};
bool LimitBandRows(int top, int bottom, double low, double high, double lower, double upper, double scaleStart,
                   double scaleEnd, SBandRows& out);
// The two 8 x 8 hatch patterns of the limit bands, one byte per row (bit set = background).
extern const std::uint8_t kBandPatternLower[8];
extern const std::uint8_t kBandPatternUpper[8];

// Pan step of the arrow keys in seconds (or hours).
int PanStep(bool tracking, bool panning, bool shift, bool ctrl, int span, int width);

// How many times a polyline is drawn (1..3): the level is the line-width setting.
int LinePasses(int lineWidthLevel, int height, bool capsLock);

// The value label of the cursor overlay: the longest of "%0.4f %s" .. "%0.1f %s" that is at most
// 11 characters and does not end its number in '0', else "%0.0f %s".
std::string CursorValueLabel(double value, const std::string& unit);

// Rounds halves away from zero.
long long RoundHalfAway(double v);

// A UTF-8 text for the HTML of the globe viewer's descriptions: "°" becomes "*", the umlauts and
// "ß" become their entities ("&auml;" ... "&szlig;"); everything else is kept.
std::string HtmlEscapeUmlauts(const std::string& text);
