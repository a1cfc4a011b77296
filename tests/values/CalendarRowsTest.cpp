#include "values/CalendarRows.h"
#include "ValuesFixture.h"

#include <algorithm>

#include "core/astro/Astro.h"
#include "core/state/StaleRule.h"
#include "grid/GridLiveServices.h"

namespace {

using namespace valuestest;

constexpr std::time_t kSummerNoon = 1750240800; // Wed 18 June 2025 12:00:00 CEST

class CalendarRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        ResetCalendarRowState();
        g_bObserverFromGps = false;
        gTVS.dwCategories = 0x4;
        gTVS.tRunTime = 1000;
        root = tree.InsertRootItem(Row("Kalendro"));
    }
    void TearDown() override {
        g_bObserverFromGps = false;
        CValuesFixture::TearDown();
    }
    CTreeItem* Add(const std::string& text, const SRowCells& cells) {
        CTreeItem* node = tree.InsertItem(root, CellsRow(text, cells), true);
        tree.Expand(root, root->m_nRow);
        return node;
    }
    int Run(int full = 0) { return UpdateKalendroRows(tree, root, full, 36000); }
    const std::string& Cell(CTreeItem* node, int subItem) { return node->GetInfo()->GetSubItem(subItem); }

    CTreeItem* root = nullptr;
};

// The elevation row as the device tree makes it: range 36000, scale -18..90, zero point -180,
// end value 180.
const SRowCells kElevationRow = {.id = "000000000000AA",
                                 .unit = "°",
                                 .scaleStart = "-18",
                                 .scaleEnd = "90",
                                 .zero = "-180",
                                 .end = "180",
                                 .range = "36000"};

TEST_F(CalendarRowsTest, SunElevationIsShownInDegreesNotShiftedBy180) {
    m_clock.Set(1750504920); // 21 June 2025 13:22 summer time
    CTreeItem* sun = Add("01", kElevationRow);
    gTVS.aKalendroNodes[0].dOffset() = 9.5;
    gTVS.aKalendroNodes[0].dFactor() = 48.5;
    gTVS.aKalendroNodes[0].SetMin(0, kMinStart);
    gTVS.aKalendroNodes[0].SetMax(0, kMaxStart);
    EXPECT_EQ(Run(), 0);
    const double shown = std::stod(Cell(sun, SUB_VALUE));
    EXPECT_NEAR(shown, 65.0, 1.5);
    EXPECT_NEAR(gTVS.aKalendroNodes[0].Value(0), 24500, 150) << "raw = (degrees + 180) x 100, as stored";
    EXPECT_EQ(Cell(sun, SUB_MIN), Cell(sun, SUB_MAX));
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Longitude(), 9.5) << "without a receiver the place goes to receiver 0";
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Latitude(), 48.5);
}

// A whole day in ten-minute steps at a northern, a tropical and a southern place: the row shows
// what the sun routine says (less its shift), never beyond the horizon's -90..90 degrees, and the
// raw value is one the day file's unsigned 16-bit slots can hold.
TEST_F(CalendarRowsTest, SunElevationRowFollowsTheSunRoutineAllDayEverywhere) {
    const struct {
        const char* name;
        double longitude, latitude;
    } places[] = {{"Berlin", 13.37, 52.55}, {"Singapore", 103.85, 1.29}, {"Santiago", -70.65, -33.45}};
    constexpr std::time_t kDay = 1797292800; // Tue 15 December 2026 00:00 UTC
    CTreeItem* sun = Add("01", kElevationRow);
    for (const auto& place : places) {
        gTVS.aKalendroNodes[0].dOffset() = place.longitude;
        gTVS.aKalendroNodes[0].dFactor() = place.latitude;
        double lowest = 90, highest = -90;
        for (std::time_t t = kDay; t <= kDay + 86400; t += 600) {
            m_clock.Set(t);
            Run();
            double azimuth = 0;
            const double expected = GetSunPosition(t, place.longitude, place.latitude, azimuth) - 180.0;
            const double shown = std::stod(Cell(sun, SUB_VALUE));
            ASSERT_NEAR(shown, expected, 0.006) << place.name << " at " << t;
            ASSERT_GE(shown, -90.0) << place.name << " at " << t;
            ASSERT_LE(shown, 90.0) << place.name << " at " << t;
            const std::int32_t raw = gTVS.aKalendroNodes[0].Value(0);
            ASSERT_GE(raw, 0) << place.name << " at " << t;
            ASSERT_LE(raw, 36000) << place.name << " at " << t;
            lowest = std::min(lowest, shown);
            highest = std::max(highest, shown);
        }
        // Each place sees a day and a night.
        EXPECT_GT(highest, 10.0) << place.name;
        EXPECT_LT(lowest, -10.0) << place.name;
    }
}

TEST_F(CalendarRowsTest, SunRowFollowsTheReceiverOnlyWhenAskedTo) {
    m_clock.Set(1750504920);
    CTreeItem* sun = Add("01", {.id = "000000000000AB", .name = "Azimut", .end = "1", .range = "100"});
    sun->GetInfo()->SetSubItem(SUB_LOCATION, "GPS 1");
    gTVS.aKalendroNodes[0].dOffset() = 9.5;
    gTVS.aKalendroNodes[0].dFactor() = 48.5;
    gTVS.nGpsDevices = 1;
    gTVS.aGpsInfo[0].bFix = 1;
    gTVS.aGpsInfo[0].SetPosition(13.4, 52.5, 30);
    Run();
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dOffset(), 9.5) << "the flag is off";
    g_bObserverFromGps = true;
    Run();
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dOffset(), 13.4);
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dFactor(), 52.5);
    const double azimuth = std::stod(Cell(sun, SUB_VALUE));
    EXPECT_GT(azimuth, 150.0);
    EXPECT_LT(azimuth, 230.0);
}

// A sun row that follows the receiver takes only a current fix: while the receiver has none (its
// fix lost, or fallen silent: its reads timed out) the row keeps its own place and does not take
// the receiver's last one.
TEST_F(CalendarRowsTest, SunRowFollowsOnlyACurrentFix) {
    m_clock.Set(1750504920);
    CTreeItem* sun = Add("01", {.id = "000000000000AB", .name = "Azimut", .end = "1", .range = "100"});
    sun->GetInfo()->SetSubItem(SUB_LOCATION, "GPS 1");
    g_bObserverFromGps = true;
    gTVS.nGpsDevices = 1;
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    const struct {
        const char* name;
        int fix, failedReads;
        double longitude, latitude;
    } cases[] = {
        {"current fix", 1, 0, 13.4, 52.5},
        {"fell silent", 1, kStaleReads, 9.5, 48.5},
        {"fix lost", 0, 0, 9.5, 48.5},
    };
    for (const auto& c : cases) {
        gTVS.aKalendroNodes[0].dOffset() = 9.5;
        gTVS.aKalendroNodes[0].dFactor() = 48.5;
        r.SetPosition(13.4, 52.5, 30); // the receiver's last fix
        r.bFix = c.fix;
        r.nFailedReads = c.failedReads;
        Run();
        EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dOffset(), c.longitude) << c.name;
        EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dFactor(), c.latitude) << c.name;
    }
}

// The azimuth row as the device tree makes it: its bar is the azimuth's share of 0..360 like
// any row's, at every pass and in every view, although its degrees go into the value cell before
// the row's own text of the same value.
TEST_F(CalendarRowsTest, SunAzimuthBarFollowsTheAzimuth) {
    CTreeItem* sun = Add("01", {.id = "000000000000AB",
                                .unit = "°",
                                .scaleStart = "0",
                                .scaleEnd = "360",
                                .zero = "0",
                                .end = "360",
                                .range = "36000"});
    gTVS.aKalendroNodes[0].dOffset() = 9.5;
    gTVS.aKalendroNodes[0].dFactor() = 48.5;
    const struct {
        std::time_t t;
        int viewType;
    } passes[] = {
        {1750504920, 0},         // 21 June 2025 13:22: south-west
        {1750504920 + 3600, 0},  // an hour on
        {1750504920 - 14400, 2}, // the morning, in a view with four decimals
        {1750504920 + 21600, 0}, // the evening: west
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.t);
        m_clock.Set(p.t);
        gTVS.nViewType = p.viewType;
        Run();
        const double azimuth = std::stod(Cell(sun, SUB_VALUE));
        ASSERT_GT(azimuth, 45.0);
        EXPECT_EQ(Cell(sun, SUB_BAR), BarText(azimuth * 100.0 / 360.0)) << azimuth;
        EXPECT_NEAR(gTVS.aKalendroNodes[0].Bar(0), azimuth * 100.0 / 360.0, 0.01);
    }
    gTVS.nViewType = 0;
}

TEST_F(CalendarRowsTest, MoonPhaseIconAndFullMoon) {
    m_clock.Set(static_cast<std::time_t>(kMoonEpoch + kSynodicMonthDays * 86400 / 2));
    CTreeItem* moon = Add("01", {.id = "000000000000AC", .end = "100", .range = "10000"});
    CTreeItem* second = Add("02", {.id = "000000000000AC", .end = "100", .range = "10000"});
    Run();
    EXPECT_NEAR(gTVS.aKalendroNodes[0].Value(0), 10000, 1) << "the full moon, raw x 10000";
    EXPECT_EQ(Cell(moon, SUB_VALUE), "100.00");
    EXPECT_EQ(moon->GetInfo()->m_nImage, 64);
    EXPECT_EQ(second->GetInfo()->m_nImage, -1) << "the last phase is one value: only the first row gets it";
}

TEST_F(CalendarRowsTest, DailyTimerFiresOncePerWindow) {
    CTreeItem* timer = Add(
        "01", {.id = "000000000000A0", .end = "24", .range = "24000", .lowerAction = "Beep", .upperAction = "SET X=0"});
    gTVS.aKalendroNodes[0].adParam[0] = 12.0;
    gTVS.aKalendroNodes[0].adParam[1] = 23.0 + 59.0 / 60.0;
    struct {
        std::time_t t;
        std::size_t commands;
    } passes[] = {
        {kSummerNoon - 1, 0},
        {kSummerNoon, 0}, // the full minute is not above the time
        {kSummerNoon + 1, 1},
        {kSummerNoon + 30, 1},
        {kSummerNoon + 59, 1},
        {kSummerNoon + 60, 1},                    // outside: the mark is cleared
        {kSummerNoon + 86400 + 5, 2},             // the next day fires again
        {kSummerNoon + 86400 + 60 * 719 + 30, 3}, // 23:59:30
    };
    for (const auto& p : passes) {
        m_clock.Set(p.t);
        Run();
        EXPECT_EQ(runner.commands.size(), p.commands) << p.t - kSummerNoon;
    }
    EXPECT_EQ(runner.commands, (std::vector<std::string>{"14:Beep", "14:Beep", "16:SET X=0"}));
    EXPECT_EQ(Cell(timer, SUB_MIN), "") << "timers keep no minimum";
}

TEST_F(CalendarRowsTest, RootClockWeekdayAndHoliday) {
    m_clock.Set(1702487225); // Wed 13 December 2023 18:07:05
    tree.m_nShownWeek = 50;
    Run(1);
    EXPECT_EQ(Cell(root, SUB_NAME), "18:07:05");
    EXPECT_EQ(Cell(root, SUB_BAR), "Mi, KW50");
    EXPECT_EQ(tree.m_nHoliday, 0);
    gTVS.nViewType = 1;
    Run();
    EXPECT_EQ(Cell(root, SUB_NAME), "13.12.2023 18:07:05");

    m_clock.Set(1750579200); // a Sunday
    Run(1);
    EXPECT_EQ(tree.m_nHoliday, -1);
    m_clock.Set(1767258000); // Thu 1 January 2026
    Run(1);
    EXPECT_GT(tree.m_nHoliday, 0);
    tree.m_nHoliday = 0;
    m_clock.Set(1767258000 + 60);
    Run(0);
    EXPECT_EQ(tree.m_nHoliday, 0) << "within a day only full passes look again";
}

// The first pass after midnight comes before the next full pass: the bar names the new day at
// once, and its holiday with it.
TEST_F(CalendarRowsTest, RootBarFollowsTheDayChangeBeforeTheNextFullPass) {
    m_clock.Set(1767221999); // Wed 31 December 2025 23:59:59
    tree.m_nShownWeek = 1;
    Run(1);
    EXPECT_EQ(Cell(root, SUB_BAR), "Mi, KW01");
    EXPECT_EQ(tree.m_nHoliday, 0);
    m_clock.Set(1767222017); // Thu 1 January 2026 00:00:17
    Run(0);
    EXPECT_EQ(Cell(root, SUB_NAME), "00:00:17");
    EXPECT_EQ(Cell(root, SUB_BAR), "Do, KW01");
    EXPECT_GT(tree.m_nHoliday, 0) << "New Year's Day";
}

TEST_F(CalendarRowsTest, TideAndSwitchedOffOrStoredDay) {
    m_clock.Set(static_cast<std::time_t>(kTideEpoch));
    CTreeItem* tide = Add("01", {.id = "000000000000AD", .end = "200", .range = "200"});
    gTVS.dwCategories = 0;
    Run();
    EXPECT_EQ(Cell(tide, SUB_VALUE), "");
    gTVS.dwCategories = 0x4;
    tree.m_nShownPeriod = 1;
    Run();
    EXPECT_EQ(Cell(tide, SUB_VALUE), "");
    tree.m_nShownPeriod = 0;
    Run();
    EXPECT_EQ(Cell(tide, SUB_VALUE), "100.00");
}

} // namespace
