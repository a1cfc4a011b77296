/*
 * Checks how the tree switches between the live day, a stored day and a year view.
 * ParseDayFileDate is tested alone first; the other tests call SelectDay and read the period, day,
 * week, holiday and time windows it leaves in the tree. The first argument picks the view: -1 for
 * live, 0 for a stored day file, a year for that year. Live days depend on the fixture's manual
 * clock, so it must be set before the call.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "TreeTestUtil.h"
#include "core/calendar/Calendar.h"
#include "core/foundation/Clock.h"
#include "core/settings/SettingsStore.h"
#include "grid/DaySelection.h"
#include "grid/TabulorixTree.h"

namespace {

class DaySelectionTest : public CGridCoreTest {
protected:
    void SetUp() override {
        CGridCoreTest::SetUp();
        SetSettingsStore(CreateMemorySettingsStore());
    }
    // With tm_isdst at -1, mktime works out daylight saving for the date itself; a fixed 0 would
    // put summer dates an hour off.
    static std::time_t Local(int y, int m, int d, int hour = 0) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        tm.tm_hour = hour;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }
    // The order matters: clockScope refers to clock, so clock has to be built before it and
    // destroyed after it.
    CManualClock clock;
    CProgramClockScope clockScope{clock};
    CTabulorixTree tree;
};

} // namespace

TEST_F(DaySelectionTest, DayFileNames) {
    struct {
        const char* name;
        bool valid;
        int y, m, d;
    } cases[] = {
        {"/data/2024/20240229.dat", true, 2024, 2, 29},
        {"/data/2024/20240229.DAT", true, 2024, 2, 29},
        {"/data/x/20230229.dat", false, 0, 0, 0},
        {"/data/x/20400101.dat", false, 0, 0, 0},
        {"/data/x/20050101.dat", false, 0, 0, 0},
        {"/data/x/20240431.dat", false, 0, 0, 0},
        {"/data/x/20241301.dat", false, 0, 0, 0},
        {"folder-20240105", true, 2024, 1, 5},
        {"x.dat", false, 0, 0, 0},
        {"/d/abcd0101.dat", false, 0, 0, 0},
        {"/data/x/20360131.dat", true, 2036, 1, 31},
    };
    for (const auto& c : cases) {
        int y = 0, m = 0, d = 0;
        EXPECT_EQ(ParseDayFileDate(c.name, y, m, d), c.valid) << c.name;
        // A rejected name has no date to compare. Packing makes one number of it: 29 February 2024
        // becomes 20240229.
        if (c.valid) {
            EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.name;
        }
    }
}

TEST_F(DaySelectionTest, StoredDays) {
    ASSERT_EQ(tree.SelectDay(0, "/data/2024/20240229.dat"), 1);
    EXPECT_EQ(tree.m_nShownPeriod, 1);
    EXPECT_EQ(tree.m_tShownDay, Local(2024, 2, 29));
    // 1 January 2024 is a Monday and 29 February is day 60, so 8 full weeks lie before it.
    EXPECT_EQ(tree.m_nShownWeek, 9);
    EXPECT_EQ(tree.m_nHoliday, 0) << "an ordinary Thursday";

    EXPECT_EQ(tree.SelectDay(0, "/data/2040/20400229.dat"), 0);
    EXPECT_EQ(tree.m_szDataFile, "/data/2040/20400229.dat") << "the name stays stored";
    EXPECT_EQ(tree.m_tShownDay, Local(2024, 2, 29)) << "nothing else changes";

    // Christmas 2022 fell on a Sunday: a rest day, whatever holiday it also is.
    ASSERT_NE(GetHolidayStringID(2022, 12, 25), 0);
    // The assertion above proves that the date is a holiday, so the -1 shows that Sunday takes
    // precedence.
    ASSERT_EQ(tree.SelectDay(0, "/data/20221225.dat"), 1);
    EXPECT_EQ(tree.m_nHoliday, -1);
    // Christmas 2024 is a Wednesday: the holiday's string id.
    ASSERT_EQ(tree.SelectDay(0, "/data/20241225.dat"), 1);
    EXPECT_EQ(tree.m_nHoliday, GetHolidayStringID(2024, 12, 25));
}

TEST_F(DaySelectionTest, LiveDayKeepsUserWindows) {
    clock.Set(Local(2024, 3, 10, 12)); // a Sunday
    ASSERT_EQ(tree.SelectDay(-1, nullptr), 1);
    EXPECT_EQ(tree.m_nShownPeriod, 0);
    EXPECT_EQ(tree.m_szDataFile, "");
    EXPECT_EQ(tree.m_tShownDay, Local(2024, 3, 10));
    EXPECT_EQ(tree.m_nHoliday, -1);

    tree.m_aRanges[1] = STimeWindow{3600, 0xFFFF, 7200, 0};
    tree.SelectDay(-1, "short");
    EXPECT_EQ(tree.m_aRanges[1].nFirst, 3600) << "the first window still spans the day";
    // The first window no longer starts at 0, so the next call resets the windows; 86399 is the
    // last second of a day, 24 * 3600 - 1.
    tree.m_aRanges[0].nFirst = 60;
    tree.SelectDay(-1, nullptr);
    EXPECT_EQ(tree.m_aRanges[1].nFirst, 0) << "reset when the first window was changed";
    EXPECT_EQ(tree.m_aRanges[0].nLast, 86399);
}

TEST_F(DaySelectionTest, YearViews) {
    ASSERT_EQ(tree.SelectDay(2024, "/data/2024/year2024.dat"), 1);
    EXPECT_EQ(tree.m_nShownPeriod, 2024);
    // Year windows count hours: 366 * 24 = 8784, and 365 * 24 = 8760 for 2023 below.
    EXPECT_EQ(tree.m_aRanges[0].nLast, 8784) << "leap year";
    EXPECT_EQ(tree.m_aRanges[3].nLast, 8784);
    EXPECT_EQ(tree.m_tShownDay, Local(2024, 1, 1));
    ASSERT_EQ(tree.SelectDay(2023, "/data/2023/year2023.dat"), 1);
    EXPECT_EQ(tree.m_aRanges[2].nLast, 8760);
    // 1 January 2023 is a Sunday, which ISO 8601 counts in the last week of 2022, so the week is
    // not 1.
    EXPECT_EQ(tree.m_nShownWeek, GetIsoWeek(2023, 1, 1));
}
