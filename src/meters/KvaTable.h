#pragma once
// The billing table of a mode-C meter as the meter-register manager shows it: a copy taken
// under the record's lock, and the column titles, row labels and cell texts made from it. Rows:
// row 0 is the current month, row p (1 .. periods-1) billing period p. Columns: 0 the billing
// date, 1 and 2 the maximum demand of tariffs 1 and 2 with its time, 3 .. registers-1 the energy
// registers. Numbers are written with '.', as every grid cell is.

#include <array>
#include <string>
#include <vector>

#include "core/state/MeterInfo.h"

struct SKvaTable {
    int nRegisters = 0; // K, at most 23
    int nPeriods = 0;   // P, at most 15
    std::array<std::string, EDL_REGISTERS> codes;
    // Billing date of period p (p >= 1); the maximum times of registers 1 and 2 in period p.
    std::array<std::string, EDL_HISTORY_ENTRIES> dates;
    std::array<std::array<std::string, EDL_HISTORY_ENTRIES>, 3> maxTimes;
    // Value of register j in period p; -1 where the readout carried none.
    std::array<std::array<double, EDL_HISTORY_ENTRIES>, EDL_REGISTERS> values{};
};

// How the cells are computed: the dialog's two check boxes and the meter's factors.
struct SKvaView {
    bool bRelative = false;
    bool bUseFactor = false;
    int nUFactor = 1;
    int nIFactor = 1;
};

// Copies the billing table of a meter under its lock. Counts outside their limits are cut.
SKvaTable TakeKvaTable(const SEDLMeter& meter);

// The titles of columns 0 .. K-1.
std::vector<std::string> KvaColumnTitles(const SKvaTable& table);
// The item text of a row: "Akt. Monat" for row 0, the billing date of the period otherwise.
std::string KvaRowLabel(const SKvaTable& table, int row);
// The text of register column j (1 .. K-1) in row (0 .. P-1). A value the readout did not carry
// gives an empty cell, and no difference is formed with it.
std::string KvaCellText(const SKvaTable& table, const SKvaView& view, int row, int column);

// The factors clamped to 1..1000.
int ClampKvaFactor(int factor);
