/*
 * Turns a scale's ends and width into what the dial shows. A caller takes the label count for the
 * scene height, hands the scale width per label to ScaleStep, and passes the step it gets to
 * ScaleLabelRange, whose first value, span and format lead to the texts of FormatScaleLabel. The
 * angle functions take the percentage that ScalePercent gives. The functions keep no state between
 * calls.
 */
#include "charts/ScaleSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/foundation/StrFormat.h"
#include "core/system/Utilities.h"

double RoundAway(double v) {
    return std::round(v);
}

// A height of 400 gives h = 34 and 440 / 34 = 12 labels. A height of 30 keeps h at 6, and the 5
// labels that follow are raised to 8.
int ScaleLabelCount(int sceneHeight) {
    const int h = std::max(6, static_cast<int>(sceneHeight * 1.2 / 13.9));
    return std::max(8, static_cast<int>(sceneHeight * 1.1 / h));
}

SScaleStep ScaleStep(double perLabel) {
    SScaleStep result;
    // Written as a negation so that NaN is refused too.
    if (!(perLabel > 0) || !std::isfinite(perLabel))
        return result;
    // Mantissa and exponent as "%E" writes them (the mantissa rounded to six decimals, which may
    // carry into the exponent), both read as numbers: the exponent has two or three digits.
    char text[64];
    std::snprintf(text, sizeof text, "%E", perLabel);
    char* letter = std::strchr(text, 'E');
    if (!letter)
        return result;
    *letter = '\0';
    const double mantissa = std::strtod(text, nullptr);
    const long exponent = std::strtol(letter + 1, nullptr, 10);
    // A width of 23 reads as 2.3 with exponent 1, so q is 23 and the step 25; 7 gives q 70 and the
    // step 10. A width of 10.4 has q 10 and gets the step 10, so a step can be slightly smaller
    // than the width.
    const double q = RoundAway(mantissa * 10);
    double stepMantissa = 1;
    int minor = 5;
    if (q > 50) {
        stepMantissa = 10;
        minor = 10;
    } else if (q > 30) {
        stepMantissa = 5;
    } else if (q > 25) {
        stepMantissa = 3;
        minor = 3;
    } else if (q > 20) {
        stepMantissa = 2.5;
    } else if (q > 10) {
        stepMantissa = 2;
    }
    // A negative exponent divides by a whole power of ten: 3 / 100 gives the double nearest to
    // 0.03, which multiplying by an inexact 0.01 need not do.
    const double power = std::pow(10.0, static_cast<double>(std::labs(exponent)));
    result.dStep = exponent >= 0 ? stepMantissa * power : stepMantissa / power;
    result.nMinorDivisions = minor;
    return result;
}

SScaleLabels ScaleLabelRange(double start, double end, double step) {
    SScaleLabels labels;
    if (!(step > 0))
        return labels;
    // A scale that runs downwards is read from its lower end. With 12 to 98 and step 25 the ends
    // round to 0 and 4 steps, so the first label 0 lies below the start and the span is 100.
    const double lower = end > start ? start : end;
    const double upper = end > start ? end : start;
    const double first = RoundAway(lower / step);
    labels.dFirst = first * step;
    labels.dSpan = (RoundAway(upper / step) - first) * step;
    if (labels.dSpan > 1)
        labels.pszFormat = "%0.1f";
    else if (labels.dSpan > 0.1)
        labels.pszFormat = "%0.2f";
    else if (labels.dSpan > 0.03)
        labels.pszFormat = "%0.3f";
    else
        labels.pszFormat = "%0.4f";
    return labels;
}

std::string FormatScaleLabel(double value, const char* format) {
    std::string text = FormatText(format, value);
    StripTrailingZeros(text, '.', ':'); // the label formats write a point
    return text;
}

double LabelAngle(double p, bool fullCircle) {
    return fullCircle ? p * 3.6 + 270 : p * 2.7 + 120;
}

double NeedleAngle(double p, bool fullCircle) {
    return fullCircle ? -3.6 * p : -2.7 * p - 210;
}

double ZoneAngle(double p, bool fullCircle) {
    return fullCircle ? 3.6 * p : 2.7 * p - 150;
}

// Values beyond the ends are not clamped, and a falling scale works as well: 25 on a scale from
// 100 to 0 gives 75.
double ScalePercent(double v, double start, double end) {
    if (end == start)
        return 0;
    return (v - start) * 100 / (end - start);
}

std::string WholeNumberText(double v) {
    return FormatText("%.0f", RoundAway(v));
}

void DropSignOfZero(std::string& text) {
    const std::size_t minus = text.find('-');
    if (minus == std::string::npos)
        return;
    for (char c : text)
        if (c >= '1' && c <= '9')
            return;
    if (text.size() == 2 && text == "-0")
        text = "0";
    else
        text[minus] = ' ';
}

std::string ValueBoxText(double value, double shown, bool damped, int decimals, bool integerKind) {
    std::string text;
    if (!damped && shown > 9999999.99)
        text = "9999999";
    else if (value > 1099.99 || integerKind)
        text = WholeNumberText(shown);
    else if (shown > 99.99)
        text = FormatText("%.1f", shown);
    else
        text = FormatText("%.*f", std::clamp(decimals, 0, 20), shown);
    // The text of a huge double can run to more than 300 characters.
    if (text.size() > 256)
        text.resize(256);
    DropSignOfZero(text);
    return text;
}

std::string CompactValueText(double shown, bool integerKind, const std::string& unit) {
    std::string text;
    if (shown > 999.99 || integerKind)
        text = WholeNumberText(shown) + " " + unit;
    else if (shown > 99.99)
        text = FormatText("%.1f %s", shown, unit.c_str());
    else if (shown > 9.99)
        text = FormatText("%.*f %s", 3, shown, unit.c_str());
    else
        text = FormatText("%.*f %s", 4, shown, unit.c_str());
    if (text.size() > 256)
        text.resize(256);
    return text;
}
