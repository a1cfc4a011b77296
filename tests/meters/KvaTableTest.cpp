// The billing table of the meter-register manager: titles, labels and cell texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "meters/KvaTable.h"

namespace {

// A meter with K = 5 registers and P = 3 periods: dates, two maxima, two energy registers.
std::unique_ptr<SEDLMeter> FixtureMeter() {
    auto m = std::make_unique<SEDLMeter>();
    std::memset(static_cast<void*>(m.get()), 0, sizeof(SEDLMeter));
    m->nBillingRegisters = 5;
    m->nHistoryDepth = 3;
    const char* codes[] = {"0.1.2", "1.6.1", "1.6.2", "1.8.0", "3.8.0"};
    for (int j = 0; j < 5; ++j)
        std::strcpy(m->aszRegisterCode[j], codes[j]);
    // Entries of register 0 are the due dates that label rows 1 and 2. The entry of register 1 is
    // the time of its maximum, shown behind the value in the cell.
    std::strcpy(m->aszHistoryStamp[0][0], "01.12.26 00:00");
    std::strcpy(m->aszHistoryStamp[0][1], "01.11.26 00:00");
    std::strcpy(m->aszHistoryStamp[1][0], "03.12.26 18:15");
    // -1 marks a value that was not carried. Without this loop the zeroed memory would pass for
    // readings of 0.
    for (int j = 0; j < EDL_REGISTERS; ++j)
        for (int p = 0; p < EDL_HISTORY_ENTRIES; ++p)
            m->adHistoryValue[j][p] = -1;
    m->adHistoryValue[1][0] = 4.5;
    m->adHistoryValue[3][0] = 12.34;
    m->adHistoryValue[3][1] = 10.0;
    m->adHistoryValue[3][2] = 7.5;
    m->adHistoryValue[4][0] = 2.0;
    // Register 4 was not carried in period 1.
    m->adHistoryValue[4][2] = 1.0;
    return m;
}

TEST(KvaTable, ColumnsAndRowsOfAFixtureMeter) {
    const auto m = FixtureMeter();
    const SKvaTable t = TakeKvaTable(*m);
    EXPECT_EQ(KvaColumnTitles(t), (std::vector<std::string>{"Stichtag", "kW Max T1 (1.6.1)", "kW Max T2 (1.6.2)",
                                                            "kWh (1.8.0)", "kvarh (3.8.0)"}));
    // Row 0 is the running month and takes no date. Row n is labelled with the stamp at n - 1,
    // while its values stand at history index n.
    EXPECT_EQ(KvaRowLabel(t, 0), "Akt. Monat");
    EXPECT_EQ(KvaRowLabel(t, 1), "01.12.26 00:00");
    EXPECT_EQ(KvaRowLabel(t, 2), "01.11.26 00:00");
}

// Only a leading '3' gives kvarh in these columns; an empty code still gets a kWh title with empty
// brackets.
TEST(KvaTable, TitlesFollowTheFirstCharacterOfTheCode) {
    SKvaTable t;
    t.nRegisters = 6;
    t.codes[3] = "2.8.0";
    t.codes[4] = "3.8.1";
    t.codes[5] = "";
    const auto titles = KvaColumnTitles(t);
    EXPECT_EQ(titles[3], "kWh (2.8.0)");
    EXPECT_EQ(titles[4], "kvarh (3.8.1)");
    EXPECT_EQ(titles[5], "kWh ()");
}

TEST(KvaTable, CellTexts) {
    const auto m = FixtureMeter();
    const SKvaTable t = TakeKvaTable(*m);
    const SKvaView plain;
    // The two factors multiply to 500: the maximum 4.5 becomes 2250.00 with its decimals kept, the
    // energy 12.34 becomes 6170 as a whole number.
    const SKvaView factors{false, true, 100, 5};
    // A relative cell is the reading minus that of the next older period: 12.34 - 10.0 = 2.34 in
    // row 0 and 10.0 - 7.5 = 2.50 in row 1.
    const SKvaView relative{true, false, 1, 1};
    const struct {
        SKvaView view;
        int row, column;
        const char* text;
    } cases[] = {
        {plain, 0, 1, "4.50  03.12.26 18:15"},
        {factors, 0, 1, "2250.00  03.12.26 18:15"},
        {plain, 0, 3, "12.34"},
        {factors, 0, 3, "6170"},
        {relative, 0, 3, "2.34"},
        {relative, 1, 3, "2.50"},
        {relative, 2, 3, ""}, // no earlier period was read
        {plain, 1, 4, ""},    // not carried: empty, not -1
        {relative, 0, 4, ""}, // no difference against a value not carried
        {relative, 1, 4, ""},
        {plain, 0, 0, ""}, // the date column has no register text
        {plain, 0, 5, ""}, // beyond K
    };
    for (const auto& c : cases)
        EXPECT_EQ(KvaCellText(t, c.view, c.row, c.column), c.text) << c.row << "/" << c.column;
}

// The readings are chosen so that both differences are 2000000: 2000010 - 10 in row 0 and 10 -
// (-1999990) in row 1. Only row 0 replaces it by "#inf".
TEST(KvaTable, OutOfRangeValuesShowInfOnlyInTheRootRow) {
    const auto m = FixtureMeter();
    m->adHistoryValue[3][0] = 2000010.0;
    m->adHistoryValue[3][1] = 10.0;
    m->adHistoryValue[3][2] = -1999990.0;
    const SKvaTable t = TakeKvaTable(*m);
    const SKvaView relative{true, false, 1, 1};
    EXPECT_EQ(KvaCellText(t, relative, 0, 3), "#inf");
    EXPECT_EQ(KvaCellText(t, relative, 1, 3), "2000000.00");
    EXPECT_EQ(KvaCellText(t, SKvaView{}, 0, 3), "#inf");
    EXPECT_EQ(KvaCellText(t, SKvaView{}, 2, 3), "-1999990.00");
    // With factors the number stays whole; a product beyond int is not converted.
    m->adHistoryValue[3][0] = 1e12;
    // 1e12 times 1000 times 1000 is 1e18, far beyond int, so the text must be chosen before any
    // conversion to a whole number.
    EXPECT_EQ(KvaCellText(TakeKvaTable(*m), SKvaView{false, true, 1000, 1000}, 0, 3), "#inf");
}

// Counts from the meter are limited when the table is taken: 99 registers become 23 and a depth of
// -3 becomes 0. Factors are held within 1 to 1000.
TEST(KvaTable, CountsAndFactorsAreKeptInTheirLimits) {
    const auto m = FixtureMeter();
    m->nBillingRegisters = 99;
    m->nHistoryDepth = -3;
    const SKvaTable t = TakeKvaTable(*m);
    EXPECT_EQ(t.nRegisters, 23);
    EXPECT_EQ(t.nPeriods, 0);
    EXPECT_EQ(KvaCellText(t, SKvaView{}, 0, 3), "") << "no period at all";
    EXPECT_EQ(ClampKvaFactor(0), 1);
    EXPECT_EQ(ClampKvaFactor(5000), 1000);
    EXPECT_EQ(ClampKvaFactor(7), 7);
}

} // namespace
