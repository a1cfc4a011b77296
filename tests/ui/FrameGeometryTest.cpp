// The main window's placement, view-type rectangles, saved positions, titles, day selector and
// device categories, as pure functions of settings and screens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/foundation/GlobalState.h"
#include "ui/FrameGeometry.h"

namespace {

// A 1920 x 1080 screen with one monitor; the default rectangle of the view family.
SScreenFacts Screen(SRect defaultRect = {100, 100, 900, 700}) {
    SScreenFacts s;
    s.screenWidth = 1920;
    s.screenHeight = 1080;
    s.defaultRect = defaultRect;
    // The lambdas copy this rectangle because they outlive the function. It is 40 px shorter than
    // the screen, which shows which of the two a result used: the far corner case below ends at y
    // 1016 = 1080 - 64, so that limit is the screen's.
    const SRect work{0, 0, 1920, 1040};
    s.onMonitor = [work](const SRect& rc) { return rc.Intersects(work); };
    // One monitor answers for every rectangle, even one that lies wholly outside it.
    s.monitorOf = [work](const SRect&) { return work; };
    return s;
}

std::function<std::optional<std::string>(int)> Stored(std::optional<std::string> text) {
    // The view type asked for is ignored, so one text answers for whichever type the code looks
    // up. nullopt stands for a value that was never stored, which is not the same as an empty
    // text.
    return [text](int) { return text; };
}

// The result is held within 0 to 4: "7" comes down to 4, "-3" goes up to 0, and text without a
// number reads as 0.
TEST(FrameGeometry, StoredViewTypeText) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"7", 4}, {"4", 4}, {"3", 3}, {"1", 1}, {"0", 0}, {"-3", 0}, {"abc", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ViewTypeFromText(c.text), c.expected) << c.text;
}

TEST(FrameGeometry, FirstPlacement) {
    const struct {
        const char* name;
        std::optional<std::string> vt;
        // nullopt and a text that is too short take different paths: the first yields the default
        // rectangle, the second a window at 0, 0 with the width of its view type and a height of
        // 640. "1 2 3 4" holds four numbers and still counts as short.
        std::optional<std::string> position;
        // Position and size, while the SRect given to Screen() holds edges: {100, 100, 900, 700}
        // there becomes {100, 100, 800, 600} here. In the first case the size 20 x 20 is raised to
        // 64 x 64 before the corner is pulled back to 1920 - 64 = 1856 and 1080 - 64 = 1016.
        SWindowRect expected;
        bool noStored;
        int viewType;
    } cases[] = {
        {"far corner kept 64 px on screen", "1", "5000 5000 20 20", {1856, 1016, 64, 64}, false, 1},
        {"negative edges read as 0", "2", "-50 -80 800 600", {0, 0, 800, 600}, false, 2},
        {"missing position takes the default", "1", std::nullopt, {100, 100, 800, 600}, true, 1},
        {"short text takes the view's width", "2", "1 2 3 4", {0, 0, 1072, 640}, true, 2},
        {"short text in view 0", "0", "x", {0, 0, 240, 640}, true, 0},
        {"short text in view 4", "9", "", {0, 0, 1280, 640}, true, 4},
    };
    for (const auto& c : cases) {
        // The stored text decides the type here and the 1 after it does not: "9" still gives view
        // 4. The 1 counts when there are no settings, as in the next test.
        const SFirstPlacement p = FirstWindowPlacement(true, c.vt, 1, Stored(c.position), {0, 0, 1024, 700}, Screen());
        EXPECT_EQ(p.rc, c.expected) << c.name;
        EXPECT_EQ(p.bNoStoredPosition, c.noStored) << c.name;
        EXPECT_EQ(p.nViewType, c.viewType) << c.name;
    }
}

TEST(FrameGeometry, FirstPlacementWithoutSettingsKeepsTheProposedSizeAndType) {
    // With false as the first argument neither stored value is used, although both are readable.
    // The flag for a missing position stays false too, so it reports a position that was looked
    // for and not found, not one that was passed over.
    const SFirstPlacement p =
        FirstWindowPlacement(false, std::string("3"), 1, Stored("10 10 500 500 "), {0, 0, 1024, 700}, Screen());
    EXPECT_EQ(p.rc, (SWindowRect{0, 0, 1024, 700}));
    EXPECT_EQ(p.nViewType, 1);
    EXPECT_FALSE(p.bNoStoredPosition);
}

TEST(FrameGeometry, DefaultRectangleMostlyOffScreenKeeps64PixelsVisible) {
    const SFirstPlacement p =
        FirstWindowPlacement(true, std::string("1"), 1, Stored(std::nullopt), {}, Screen({-2000, -2000, -1900, -1950}));
    // The default is 100 wide, so x = 64 - 100 = -36 leaves its right edge at 64. A default may
    // therefore start left of the screen, whereas a negative stored x is read as 0.
    EXPECT_EQ(p.rc.x, 64 - 100);
    EXPECT_EQ(p.rc.y, 0);
    EXPECT_GE(p.rc.x + p.rc.width, 64);
}

TEST(FrameGeometry, ViewModeRectangles) {
    const struct {
        const char* name;
        int type;
        std::optional<std::string> stored;
        bool maximised;
        // Replaces the stored width in the view 4 cases: 903 is taken as it is, 4000 is cut to the
        // monitor's 1920. Position and height still come from the stored text.
        int consumptionWidth;
        // nullopt means that there is no rectangle to apply and the window stays put, as with a
        // stored height of 0. The far outside case ends at -3000 + 2500 = -500 on both axes, so it
        // touches no monitor and the whole screen is used instead.
        std::optional<SWindowRect> expected;
    } cases[] = {
        {"stored rectangle applied", 1, "10 20 700 500", false, 0, SWindowRect{10, 20, 700, 500}},
        {"stored width of 30 kept", 2, "10 20 30 500", false, 0, SWindowRect{10, 20, 30, 500}},
        {"far outside every screen", 1, "-3000 -3000 2500 2500", false, 0, SWindowRect{0, 0, 1920, 1080}},
        {"missing value: the default", 1, std::nullopt, false, 0, SWindowRect{100, 100, 800, 600}},
        {"maximised: the default", 1, "10 20 700 500", true, 0, SWindowRect{100, 100, 800, 600}},
        {"fewer than four numbers", 1, "10 20 700 x", false, 0, SWindowRect{100, 100, 800, 600}},
        {"consumption width", 4, "10 20 700 500", false, 903, SWindowRect{10, 20, 903, 500}},
        {"consumption never wider than the monitor", 4, "10 20 700 500", false, 4000, SWindowRect{10, 20, 1920, 500}},
        {"zero height: left where it is", 1, "10 20 700 0", false, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ViewModeRect(c.type, c.stored, c.maximised, c.consumptionWidth, Screen()), c.expected) << c.name;
}

TEST(FrameGeometry, SmallDefaultIsRaisedTo64) {
    // The edges 10, 10, 40, 50 make a window of 30 x 40, and both sides are raised. The minimum
    // applies to the default only: a stored width of 30 is kept in the table above.
    const auto rc = ViewModeRect(1, std::nullopt, false, 0, Screen({10, 10, 40, 50}));
    // Stops here when there is no rectangle, since the next lines dereference the optional.
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->width, 64);
    EXPECT_EQ(rc->height, 64);
}

TEST(FrameGeometry, SavedPositions) {
    const SRect monitor{0, 0, 1920, 1080};
    // The height is raised from 40 to 64, x is pulled back to 1920 - 300 = 1620, and the negative
    // y becomes 0.
    EXPECT_EQ(ClampToMonitor({1900, -20, 300, 40}, monitor), (SWindowRect{1620, 0, 300, 64}));
    // A window wider than the monitor keeps its width and starts at the left edge, so it runs off
    // on the right.
    EXPECT_EQ(ClampToMonitor({-500, 100, 3000, 500}, monitor), (SWindowRect{0, 100, 3000, 500}));
    // The same order of x, y, width and height that the stored texts above are read in. The
    // negative y is written unchanged, so any clamping has to happen before this call.
    EXPECT_EQ(PositionText({1, -2, 300, 400}), "1 -2 300 400");
    // Both sides have to be large enough: 900 x 150 is refused for its height alone, while 151 x
    // 151 passes.
    EXPECT_FALSE(IsSavedAtDestroy({0, 0, 140, 900}));
    EXPECT_FALSE(IsSavedAtDestroy({0, 0, 900, 150}));
    EXPECT_TRUE(IsSavedAtDestroy({0, 0, 151, 151}));
}

TEST(FrameGeometry, CaptionAndLabels) {
    const struct {
        // Types outside 0 to 4 share the label of type 3.
        int type;
        int label;
    } cases[] = {{0, 20117}, {1, 20118}, {2, 20119}, {3, 20120}, {4, 20688}, {-1, 20120}, {7, 20120}};
    for (const auto& c : cases)
        EXPECT_EQ(ViewTypeLabelId(c.type), c.label) << c.type;
    EXPECT_EQ(CaptionText("TarvelinNet - Explorer", "Basis-Ansicht", "1.0.0.0", false),
              "TarvelinNet - Explorer [Basis-Ansicht] 1.0.0.0_A");
    // The last argument adds a space at the very end. It is part of the caption, and the main
    // frame's title is compared with it included.
    EXPECT_EQ(CaptionText("T", "L", "1", true), "T [L] 1_A ");
}

TEST(FrameGeometry, ToolTipsFollowTheOpenCharts) {
    // Each of the three flags has its own button: the first switches the tip of 32804, the second
    // that of 32825, the third that of 32826. In the next line the other two flags are set and
    // 32804 still gets its closed text. An unknown command gives 0.
    EXPECT_EQ(ToolTipStringId(32804, true, false, false), 13328);
    EXPECT_EQ(ToolTipStringId(32804, false, true, true), 13317);
    EXPECT_EQ(ToolTipStringId(32825, false, true, false), 13329);
    EXPECT_EQ(ToolTipStringId(32826, false, false, true), 13330);
    EXPECT_EQ(ToolTipStringId(32830, false, false, false), 13324);
    EXPECT_EQ(ToolTipStringId(12345, true, true, true), 0);
}

// A fixed zone, so local midnight and weekdays are the same everywhere.
class CZone {
public:
    explicit CZone(const char* tz) {
        const char* old = std::getenv("TZ");
        // Copied before setenv, which may overwrite or free the text that getenv pointed to.
        m_old = old ? old : "";
        // Tells an unset variable from an empty one, so that the destructor can put back exactly
        // what was there.
        m_had = old != nullptr;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again. The zone belongs to the whole process, so it must not
        // change while another thread works with local time.
        tzset();
    }
    ~CZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

std::string FrameWeekday(int y, int m, int d) {
    static const char* names[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // Noon keeps the day right even when mktime moves the time by an hour for summer time.
    tm.tm_hour = 12;
    // Called for its side effect of filling in tm_wday, which counts from Sunday = 0 as the names
    // do. It also normalises, so 30 February 2024 would silently become 1 March.
    std::mktime(&tm);
    return names[tm.tm_wday];
}

TEST(FrameGeometry, DaySelectorFirstFill) {
    const auto weekday = [](int y, int m, int d) -> std::optional<std::string> { return FrameWeekday(y, m, d); };
    // The first folder, 20240103, gets no dated entry. The list is "Heute", the remaining days in
    // the order given, and three more "Heute".
    EXPECT_EQ(DaySelectorEntries({"20240103", "20240102", "20240101"}, "Heute", weekday),
              (std::vector<std::string>{"Heute", "Di, 02.01.2024", "Mo, 01.01.2024", "Heute", "Heute", "Heute"}));
    // Folders that are no valid date, and a day the system cannot represent, are left out.
    const auto noFeb30 = [&](int y, int m, int d) -> std::optional<std::string> {
        // FrameWeekday alone would name the weekday of 1 March here, so the refusal has to be made
        // by hand.
        if (m == 2 && d == 30)
            return std::nullopt;
        return FrameWeekday(y, m, d);
    };
    // Month 13, day 0 and the letter x fail as dates, and 20240230 is refused by the callback. The
    // leap day 20240229 is the one folder that gets an entry.
    EXPECT_EQ(DaySelectorEntries({"20991231", "19691231", "20241301", "20240100", "20240230", "2024010x", "20240229"},
                                 "Heute", noFeb30),
              (std::vector<std::string>{"Heute", "Do, 29.02.2024", "Heute", "Heute", "Heute"}));
    EXPECT_EQ(DaySelectorEntries({}, "Heute", weekday), (std::vector<std::string>{"Heute", "Heute", "Heute", "Heute"}));
}

TEST(FrameGeometry, PeriodOfAStoredDay) {
    // The shown day is turned into a local date, so without a fixed zone 00:00 UTC could fall on 1
    // January.
    CZone zone("UTC0");
    SPeriodInput day;
    day.nShownPeriod = 1;
    day.tFirst = 6 * 3600 + 30 * 60;
    // For a day both times are seconds since midnight. The 59 seconds are dropped, not rounded:
    // 18:05:59 shows as 18:05.
    day.tLast = 18 * 3600 + 5 * 60 + 59;
    day.tShownDay = 1704153600; // 2 January 2024, 00:00
    const auto wd = [](int y, int m, int d) { return FrameWeekday(y, m, d); };
    const std::string shortFmt = "[%02d:%02d - %02d:%02d]";
    const std::string longFmt = "[%s, KW%02d  %02d.%02d.%04d %02d:%02d - %02d:%02d]";
    // The long form appears from a client width of 401; at 400 the short one is used.
    day.nClientWidth = 401;
    EXPECT_EQ(PeriodText(day, wd, shortFmt, longFmt), "[Di, KW01  02.01.2024 06:30 - 18:05]");
    day.nClientWidth = 400;
    EXPECT_EQ(PeriodText(day, wd, shortFmt, longFmt), "[06:30 - 18:05]");
    // A table text with other conversions is not used as a format.
    EXPECT_EQ(PeriodText(day, wd, "[%s]", longFmt), "[06:30 - 18:05]");
    // Everything from the first bracket on is replaced, so the view's name and the version both
    // give way to the period.
    EXPECT_EQ(TitleWithPeriod("TarvelinNet - Explorer [Basis-Ansicht] 1.0_A ", "[06:30 - 18:05]"),
              "TarvelinNet - Explorer [06:30 - 18:05]");
}

// A year's window counts hours of the year and ends before the hour after its last one.
TEST(FrameGeometry, PeriodOfAYearUsesIsoWeeks) {
    CZone zone("UTC0");
    const auto wd = [](int y, int m, int d) { return FrameWeekday(y, m, d); };
    const struct {
        int year;
        // Hours counted from 1 January, 00:00. In 2024 the hour 8760 = 365 x 24 opens day 366,
        // which is 31 December in a leap year. Hour 24 x 3 + 5 is 4 January, 05:00.
        int firstHour, lastHour;
        const char* expected;
    } cases[] = {
        // 1 January 2021 is a Friday of week 53 of 2020; 31 December 2024 lies in week 1 of 2025.
        {2021, 0, 23, "[Fr, 01.01.2021 00:00, KW 53 - Fr, 01.01.2021 23:00, KW 53]"},
        {2024, 8760, 8783, "[Di, 31.12.2024 00:00, KW 1 - Di, 31.12.2024 23:00, KW 1]"},
        {2024, 24 * 3 + 5, 24 * 7, "[Do, 04.01.2024 05:00, KW 1 - Mo, 08.01.2024 00:00, KW 2]"},
        {2026, 0, 8759, "[Do, 01.01.2026 00:00, KW 1 - Do, 31.12.2026 23:00, KW 53]"},
        {2026, 100, 100, "[Mo, 05.01.2026 04:00, KW 2 - Mo, 05.01.2026 04:00, KW 2]"},
    };
    for (const auto& c : cases) {
        SPeriodInput in;
        in.nShownPeriod = c.year;
        in.nYear = c.year;
        in.tFirst = c.firstHour;
        // The end is exclusive: a last hour of 23 is passed as 24 and must still print as 23:00 of
        // the same day.
        in.tLast = c.lastHour + 1;
        EXPECT_EQ(PeriodText(in, wd, "", ""), c.expected) << c.year;
    }
}

class DeviceCategories : public ::testing::Test {
protected:
    // The tests write straight into the global state, so it is reset on both sides to keep one
    // test's devices out of the next.
    void SetUp() override { ResetGlobalState(); }
    void TearDown() override { ResetGlobalState(); }
};

TEST_F(DeviceCategories, NoDevicesCollapseTheirCategoriesEverywhere) {
    // The four facts are set beforehand, so the check below proves that they are cleared and not
    // merely absent.
    gTVS.dwFacts = 0x8 | 0x20000000 | 0x400000 | 0x40000;
    ApplyDeviceCategories(gTVS);
    for (const SViewState& v : gTVS.g_ViewState)
        EXPECT_EQ(v.dwCollapsed1 & 0x80800050u, 0x80800050u);
    EXPECT_EQ(gTVS.dwFacts.load() & (0x8 | 0x20000000 | 0x400000 | 0x40000), 0u);
    EXPECT_EQ(gTVS.dwCategories, 0u); // the categories themselves stay as they were
}

TEST_F(DeviceCategories, FoundDevicesSwitchTheirCategoriesOn) {
    gTVS.nGsmDevices = 1;
    gTVS.nMeters = 2;
    // Everything starts collapsed, so a cleared bit can only come from the call. One device of
    // each of two kinds is enough to open a category in every view.
    for (SViewState& v : gTVS.g_ViewState)
        v.dwCollapsed1 = 0xFFFFFFFF;
    ApplyDeviceCategories(gTVS);
    EXPECT_EQ(gTVS.dwCategories, 0x10u | 0x800000u);
    for (const SViewState& v : gTVS.g_ViewState)
        EXPECT_EQ(v.dwCollapsed1 & (0x10u | 0x800000u), 0u);
    EXPECT_TRUE(HasFact(0x8));
    EXPECT_TRUE(HasFact(0x400000));
    EXPECT_FALSE(HasFact(0x20000000));
}

TEST_F(DeviceCategories, HouseCodesComeFromTheirOwnWord) {
    const struct {
        const char* name;
        int x10;
        dword categories, houseCodes;
        // An empty word gets bit 0, group A, and that group is opened. A word that already holds
        // codes is kept, and the collapsed state is left alone even where A is among them, as with
        // 0x8001.
        dword expectedHouseCodes;
        bool groupACollapsed;
    } cases[] = {
        {"no house code: A switched on", 1, 0, 0, 0x1, false},
        {"the Position category is no house code", 1, 0x40, 0x4, 0x4, true},
        {"stored house codes kept", 1, 0xFFFFFFFF, 0x8001, 0x8001, true},
        {"no X10 interface: all groups collapsed", 0, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        // The cases share one test, so the fixture's reset does not run between them.
        ResetGlobalState();
        gTVS.nX10Devices = c.x10;
        gTVS.dwCategories = c.categories;
        gTVS.dwX10HouseCodes = c.houseCodes;
        for (SViewState& v : gTVS.g_ViewState)
            v.dwCollapsed1 = 0xFFFFFFFF;
        ApplyDeviceCategories(gTVS);
        EXPECT_EQ(gTVS.dwX10HouseCodes, c.expectedHouseCodes) << c.name;
        // The shift binds tighter than the mask, so this reads bit 7, the one of group A.
        EXPECT_EQ((gTVS.g_ViewState[3].dwCollapsed1 >> 7 & 1u) != 0, c.groupACollapsed) << c.name;
        EXPECT_EQ(HasFact(0x8000000), c.x10 > 0) << c.name;
        if (c.x10 == 0) {
            // The sixteen groups occupy bits 7 to 22 of the collapsed word.
            EXPECT_EQ(gTVS.g_ViewState[0].dwCollapsed1 & (0xFFFFu << 7), 0xFFFFu << 7) << c.name;
        }
    }
}

TEST_F(DeviceCategories, ViewStateDefaults) {
    gTVS.g_ViewState[1].dwCollapsed2 = 77;
    // Index 5 lies behind the five view types. Its columns, like the second collapsed word of view
    // 1, carry a marker that the defaults must leave untouched.
    gTVS.g_ViewState[5].dwVisibleColumns = 5;
    WriteViewStateDefaults(gTVS);
    const std::uint32_t masks[5] = {0x164, 0x3FC, 0x21E03F4, 0x1FFFE, 0x3FC};
    const std::uint32_t collapsed[5] = {0xFFFF5D, 0xFFFF71, 0xFFFF71, 0xFFFF5D, 0xFFFF71};
    for (int t = 0; t < 5; ++t) {
        EXPECT_EQ(gTVS.g_ViewState[t].dwVisibleColumns, masks[t]) << t;
        EXPECT_EQ(gTVS.g_ViewState[t].dwCollapsed1, collapsed[t]) << t;
    }
    EXPECT_EQ(gTVS.g_ViewState[1].dwCollapsed2, 77u);
    EXPECT_EQ(gTVS.g_ViewState[5].dwVisibleColumns, 5u);
}

} // namespace
