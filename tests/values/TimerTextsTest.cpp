/*
 * Checks how timer texts are parsed and how numeric cells are rescaled. A parsed text yields a
 * result, a number whose meaning depends on the timer kind, and for most rejected texts one log
 * entry. The rescaling is tried first as a plain text function and then on a cell of a tree row.
 * It depends on the global view type, which the second test switches as it goes.
 */
#include "values/TimerTexts.h"
#include "ValuesFixture.h"
#include "core/codes/Kinds.h"

namespace {

using namespace valuestest;

class TimerTextsTest : public CValuesFixture {};

TEST_F(TimerTextsTest, TimerTextsAndTheirNumbers) {
    struct {
        int type;
        const char* text;
        int result;
        // Daily texts give hours (07:30 is 7.5), weekly ones days since Monday 00:00 (Wednesday
        // noon is 2.5), yearly ones a day number counted from 30 December 1899 with the time as
        // its fraction (18:00 is .75).
        double number;
        const char* logged; // the log entry of a rejected text
    } cases[] = {
        {KIND_TIMER_DAILY, "07:30", 1, 7.5, nullptr},
        {KIND_TIMER_DAILY, "7:30", 0, 0, "ERR|DAYTIMER.1..........|7:30|1"},
        {KIND_TIMER_DAILY, "07-30", 0, 0, "ERR|DAYTIMER.2..........|07-30|2"},
        {KIND_TIMER_WEEKLY, "Mi, 12:00", 1, 2.5, nullptr},
        {KIND_TIMER_WEEKLY, "Mo, 00:00", 1, 0, nullptr},
        {KIND_TIMER_WEEKLY, "So, 23:59", 1, 6 + (23 * 3600 + 59 * 60) / 86400.0, nullptr},
        {KIND_TIMER_WEEKLY, "Wed, 12:00", 0, 0, "ERR|WEEKTIMER.2.........|Wed, 12:00|7"},
        {KIND_TIMER_WEEKLY, "Mi,12:00", 0, 0, "ERR|WEEKTIMER.1.........|Mi,12:00|5"},
        {KIND_TIMER_WEEKLY, "Mi, 12-00", 0, 0, "ERR|WEEKTIMER.4.........|Mi, 12-00|6"},
        {KIND_TIMER_YEARLY, "24.12.2024 18:00", 1, 45650.75, nullptr},
        {KIND_TIMER_YEARLY, "24.12.24 18:00", 0, 0, "ERR|YEARTIMER...........|24.12.24 18:00|11"},
        {KIND_TIMER_MONTHLY, "24.12.2024 18:00", 0, 0, nullptr},
        {KIND_TIMER_DAILY, "", 0, 0, "ERR|DAYTIMER.1..........||254"},
    };
    for (const auto& c : cases) {
        log.clear();
        // Starts at -1 so that the expected 0 of a rejected text proves that the parser wrote it.
        double number = -1;
        EXPECT_EQ(ParseTimerText(c.type, c.text, number), c.result) << c.text;
        EXPECT_DOUBLE_EQ(number, c.number) << c.text;
        EXPECT_EQ(log, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{}) << c.text;
    }
}

TEST_F(TimerTextsTest, RescaledCellsLoseTrailingZerosOnlyAfterASeparatorZero) {
    gTVS.nViewType = 2;
    struct {
        const char* cell;
        // The result is (cell - offset) / divisor + addend: (32 - 32) / 1.8 + 0 = 0. Text that is
        // no number counts as 0, so "abc" gives the addend, and a divisor of 0 gives "inf".
        double offset, divisor, addend;
        int precision;
        const char* text;
    } cases[] = {
        {"20.00", 0, 1, 0, 2, "20"},          {"20.50", 0, 1, 0, 2, "20.50"}, {"2.05", 0, 1, 0, 2, "2.05"},
        {"100.0", 0, 1, 0, 1, "100"},         {"100", 0, 1, 0, 0, "100"},     {"32", 32, 1.8, 0, 4, "0"},
        {"abc", 0, 1, 273.15, 4, "273.1500"}, {"1", 0, 0, 0, 2, "inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RescaleText(c.cell, c.offset, c.divisor, c.addend, c.precision), c.text) << c.cell;
    // View type 0 overrides the precision of 4 asked for here: 100 / 3 is cut to two decimals.
    gTVS.nViewType = 0;
    EXPECT_EQ(RescaleText("100", 0, 3, 0, 4), "33.33") << "the minimal view prints two decimals";

    CTreeItem* root = tree.InsertRootItem(Row("Info"));
    CTreeItem* row = tree.InsertItem(root, Row("1", {"0000000000A0D0", "", "", "", "", "", "", "20.00"}));
    gTVS.nViewType = 2;
    RescaleColumn(tree, row, 7, 0, 1, 0, 2);
    EXPECT_EQ(row->GetInfo()->GetSubItem(7), "20");
}

} // namespace
