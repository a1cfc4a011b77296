#pragma once
// The numbers behind the OpenGL instrument's scale and texts: how many labels fit, the step
// between them and its minor divisions, the first label and the span, the label format, the
// angles on the dial, and the value texts of the value box and the compact display. Pure
// functions: the GL view draws what they compute.

#include <string>

// Rounds half away from zero.
double RoundAway(double v);

// Label count for a scene height: max(8, H * 1.1 / h) with h = max(6, H * 1.2 / 13.9).
int ScaleLabelCount(int sceneHeight);

struct SScaleStep {
    double dStep = 0; // distance between two labels; 0 when there is no scale
    int nMinorDivisions = 0;
};
// The step for a scale of that width (d / n, positive) as mantissa x 10^exponent: the mantissa
// of "%E" rounded to a tenth chooses 1, 2, 2.5, 3, 5 or 10 and the minor divisions.
SScaleStep ScaleStep(double perLabel);

struct SScaleLabels {
    double dFirst = 0; // the first label value
    double dSpan = 0;  // distance from the first to the last rounded end
    const char* pszFormat = "%0.1f";
};
// Label range of a scale from start to end (already divided by the multiplier).
SScaleLabels ScaleLabelRange(double start, double end, double step);

// A label text: the value in the format, trailing zeros removed.
std::string FormatScaleLabel(double value, const char* format);

// Angles on the dial for a position p in percent (0 at the start, 100 at the end):
// labels and ticks turn by -A, the needle and marks by 90 then B, the zones use Z.
double LabelAngle(double percent, bool fullCircle);  // A
double NeedleAngle(double percent, bool fullCircle); // B
double ZoneAngle(double percent, bool fullCircle);   // Z
// p(v) in percent; 0 for an empty scale.
double ScalePercent(double v, double start, double end);

// The value text of the value box. shown: the target value with damping, else the value;
// value: the needle's value (it decides the whole-number form).
std::string ValueBoxText(double value, double shown, bool damped, int decimals, bool integerKind);
// The text of the compact display: value and unit.
std::string CompactValueText(double shown, bool integerKind, const std::string& unit);
// A whole number as text, rounded half away from zero (correct beyond 32 bits too).
std::string WholeNumberText(double v);
// A text that has a minus sign but no digit other than 0 loses its sign ("-0" becomes "0",
// "-0.00" becomes " 0.00").
void DropSignOfZero(std::string& text);
