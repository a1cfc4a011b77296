/*
 * Turns a meter's billing history into grid texts in two steps. TakeKvaTable copies registers,
 * dates and values while holding the meter's mutex; the title, label and cell functions then work
 * on that copy alone and need no lock. A cell's text depends on its column, on whether its period
 * was read, and on the view's relative and factor switches.
 */
#include "meters/KvaTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"

namespace {

// Stored unchanged from the meter record and compared exactly, so it has to stay the very value
// that marks a gap there.
constexpr double kMissing = -1.0;
constexpr double kInfinite = 1000000.0;
constexpr int kMaxRegisters = EDL_REGISTERS - 1;     // 23
constexpr int kMaxPeriods = EDL_HISTORY_ENTRIES - 1; // 15

std::string Text(const char (&field)[16]) {
    // strnlen stops at the field's end, so a text that fills all 16 bytes without a terminator is
    // still read within bounds.
    return std::string(field, strnlen(field, sizeof field));
}

bool Carried(const SKvaTable& table, int j, int p) {
    // The period is checked first, which lets callers ask for p + 1 past the last period and
    // simply get false.
    return p >= 0 && p < table.nPeriods && table.values[j][p] != kMissing;
}

double Factor(const SKvaView& view) {
    // Both factors are clamped, so the product lies in 1..1000000 and a factor of 0 cannot blank
    // out the values.
    return view.bUseFactor ? double(ClampKvaFactor(view.nUFactor)) * ClampKvaFactor(view.nIFactor) : 1.0;
}

bool OutOfRange(double v) {
    return v <= -kInfinite || v >= kInfinite;
}

} // namespace

int ClampKvaFactor(int factor) {
    return std::clamp(factor, 1, 1000);
}

SKvaTable TakeKvaTable(const SEDLMeter& meter) {
    SKvaTable t;
    std::lock_guard lock(meter.mtx);
    t.nRegisters = std::clamp(meter.nBillingRegisters, 0, kMaxRegisters);
    t.nPeriods = std::clamp(meter.nHistoryDepth, 0, kMaxPeriods);
    // Every slot is copied whatever the counts say; nRegisters and nPeriods decide later what is
    // shown.
    for (int j = 0; j < EDL_REGISTERS; ++j) {
        t.codes[j] = Text(meter.aszRegisterCode[j]);
        for (int p = 0; p < EDL_HISTORY_ENTRIES; ++p)
            t.values[j][p] = meter.adHistoryValue[j][p];
    }
    // The reader stores period i's date at [0][i] and its values at [j][i + 1], so period p's
    // date is at [0][p - 1]; the maximum times of registers 1 and 2 stand beside their values.
    for (int p = 1; p < EDL_HISTORY_ENTRIES; ++p)
        t.dates[p] = Text(meter.aszHistoryStamp[0][p - 1]);
    for (int j = 1; j <= 2; ++j)
        for (int p = 0; p < EDL_HISTORY_ENTRIES; ++p)
            t.maxTimes[j][p] = Text(meter.aszHistoryStamp[j][p]);
    return t;
}

std::vector<std::string> KvaColumnTitles(const SKvaTable& table) {
    std::vector<std::string> titles;
    for (int j = 0; j < table.nRegisters; ++j) {
        if (j <= 2) {
            titles.push_back(Str(22901 + j));
        } else {
            const std::string& code = table.codes[j];
            // The first character of the register code picks the unit: a code starting with '1' is
            // titled kWh, one starting with '3' kvarh. An empty code falls to kWh.
            const bool reactive = !code.empty() && code[0] >= '3' && code[0] <= '9';
            titles.push_back(FormatText(reactive ? "kvarh (%s)" : "kWh (%s)", code.c_str()));
        }
    }
    return titles;
}

std::string KvaRowLabel(const SKvaTable& table, int row) {
    if (row == 0)
        return Str(22900);
    return row > 0 && row < EDL_HISTORY_ENTRIES ? table.dates[row] : std::string();
}

std::string KvaCellText(const SKvaTable& table, const SKvaView& view, int row, int column) {
    const int j = column;
    const int p = row;
    // Column 0 is excluded here because the billing date comes from KvaRowLabel.
    if (j < 1 || j >= table.nRegisters || !Carried(table, j, p))
        return {};
    const double f = Factor(view);
    const double value = table.values[j][p];
    // Maximum demand ignores bRelative and always shows two decimals, even with the factor
    // applied.
    if (j <= 2)
        return FormatText("%0.2f  %s", f * value, table.maxTimes[j][p].c_str());
    if (view.bRelative) {
        // The growth against the period before; none when that period was not read.
        if (!Carried(table, j, p + 1))
            return {};
        // With 120.5 in this period, 100.0 in the one before and factors 10 and 2, the cell reads
        // 410.00.
        const double d = (value - table.values[j][p + 1]) * f;
        if (p == 0 && OutOfRange(d))
            return "#inf";
        return FormatText("%0.2f", d);
    }
    const double v = f * value;
    if (view.bUseFactor) {
        const double rounded = std::round(v); // half away from zero
        // Tested before the cast, because converting a double that does not fit an int is
        // undefined. 12.345 with factors 30 and 20 gives 7407.
        if (!std::isfinite(rounded) || std::fabs(rounded) > 2147483647.0)
            return "#inf";
        return FormatText("%d", static_cast<int>(rounded));
    }
    if (p == 0 && OutOfRange(v))
        return "#inf";
    return FormatText("%0.2f", v);
}
