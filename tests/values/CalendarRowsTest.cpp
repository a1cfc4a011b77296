#include "values/CalendarRows.h"
#include "ValuesFixture.h"
#include "core/astro/Astro.h"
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

TEST_F(CalendarRowsTest, SunElevationIsShownInDegreesNotShiftedBy180) {
    m_clock.Set(1750504920); // 21 June 2025 13:22 summer time
    CTreeItem* sun = Add("01", {.id = "000000000000AA", .end = "1", .range = "100"});
    gTVS.aKalendroNodes[0].dOffset() = 9.5;
    gTVS.aKalendroNodes[0].dFactor() = 48.5;
    gTVS.aKalendroNodes[0].SetMin(0, kMinStart);
    gTVS.aKalendroNodes[0].SetMax(0, kMaxStart);
    EXPECT_EQ(Run(), 0);
    const double shown = std::stod(Cell(sun, SUB_VALUE));
    EXPECT_NEAR(shown, 65.0, 1.5);
    EXPECT_NEAR(gTVS.aKalendroNodes[0].Value(0), 6500, 150) << "raw = degrees x 100";
    EXPECT_EQ(Cell(sun, SUB_MIN), Cell(sun, SUB_MAX));
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Longitude(), 9.5) << "without a receiver the place goes to receiver 0";
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Latitude(), 48.5);
}

TEST_F(CalendarRowsTest, SunRowFollowsTheReceiverOnlyWhenAskedTo) {
    m_clock.Set(1750504920);
    CTreeItem* sun = Add("01", {.id = "000000000000AB", .name = "Azimut", .end = "1", .range = "100"});
    sun->GetInfo()->SetSubItem(SUB_LOCATION, "GPS 1");
    gTVS.aKalendroNodes[0].dOffset() = 9.5;
    gTVS.aKalendroNodes[0].dFactor() = 48.5;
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
    m_clock.Set(1750579200);
    Run(0);
    EXPECT_GT(tree.m_nHoliday, 0) << "only full passes look again";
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
