/*
 * Checks the calendar functions against tables of known dates, from ISO weeks and Easter to
 * daylight saving hours and the clock set from a GPS fix. Plain date arithmetic is called
 * directly, while results that depend on the local zone run inside a ZoneScope. Holiday masks and
 * the GPS permission come from the global settings store, so those tests install a memory store
 * first and remove it at the end. The GPS tests also replace the receiver and the clock setter, so
 * the real clock is not touched.
 */
#include "core/calendar/Calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace {

// Runs a test body in a named zone of the TZ database and restores the zone afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
            m_hadOld = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // A TZ that was missing has to be removed again, because an unset TZ means the system's zone.
    // The second tzset makes the C library drop the zone of the test body.
    ~ZoneScope() {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

// An ISO week belongs to the year that holds its Thursday. 1 January 2021 is a Friday, so the
// Thursday of its week is 31 December 2020 and the week is number 53 of 2020.
TEST(Calendar, IsoWeeksAtYearBoundaries) {
    struct {
        int y, m, d, week;
    } cases[] = {
        {2021, 1, 1, 53},                      // Friday: last week of 2020, which has 53 weeks
        {2024, 12, 31, 1},                     // Tuesday: first week of 2025
        {2027, 1, 1, 53},                      // Friday: 2026 has 53 weeks (starts on a Thursday)
        {2026, 12, 31, 53},                    // Thursday
        {2015, 12, 31, 53},                    // 2015 starts on a Thursday
        {2016, 1, 3, 53},                      // Sunday before the first Monday of 2016
        {2016, 1, 4, 1},    {2019, 12, 30, 1}, // Monday of the week holding 2 January 2020
        {2023, 1, 1, 52},                      // Sunday
        {2023, 1, 2, 1},    {2024, 6, 15, 24},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetIsoWeek(c.y, c.m, c.d), c.week) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Calendar, EasterMatchesPublishedDates) {
    // Published Easter Sundays, including the years in which the lunar-calendar exception rules
    // apply (1954, 1981, 2049, 2076) and the earliest and latest possible dates.
    struct {
        int year, month, day;
    } cases[] = {
        {1818, 3, 22}, {1943, 4, 25}, {1954, 4, 18}, {1981, 4, 19}, {2000, 4, 23}, {2008, 3, 23}, {2019, 4, 21},
        {2024, 3, 31}, {2025, 4, 20}, {2038, 4, 25}, {2049, 4, 18}, {2076, 4, 19}, {2285, 3, 22},
    };
    for (const auto& c : cases) {
        int m = 0, d = 0;
        GetEasterDate(c.year, m, d);
        EXPECT_EQ(m * 100 + d, c.month * 100 + c.day) << c.year;
    }
}

// The fixed mask switches holidays with a set date, the easter mask those counted from Easter
// Sunday: 30 May 2024 is 60 days after 31 March. In 1954 the exception rule moves Easter from 25
// to 18 April, so the Monday is the 19th and the 26th must give 0. A date that does not exist
// matches nothing, even with all bits set.
TEST(Calendar, HolidaysFollowTheirMasks) {
    struct {
        int y, m, d;
        std::uint32_t fixed, easter;
        int id;
    } cases[] = {
        {2024, 3, 29, HOLIDAYS_DEFAULT, E_HOLIDAYS_DEFAULT, 25122}, // Karfreitag
        {2024, 3, 31, HOLIDAYS_DEFAULT, E_HOLIDAYS_DEFAULT, 25123}, // Ostersonntag
        {2024, 5, 20, HOLIDAYS_DEFAULT, E_HOLIDAYS_DEFAULT, 25127}, // Pfingstmontag
        {2024, 1, 6, HOLIDAYS_DEFAULT, E_HOLIDAYS_DEFAULT, 0},
        {2024, 1, 6, 0x002, 0, 25108},
        {2024, 10, 3, HOLIDAYS_DEFAULT, E_HOLIDAYS_DEFAULT, 25111},
        {2024, 12, 26, HOLIDAYS_DEFAULT, 0, 25116},
        {2024, 3, 31, 0, 0, 25123}, // Easter Sunday whatever the mask
        {2024, 5, 19, 0, 0, 25126}, // Whit Sunday whatever the mask
        {2024, 5, 30, HOLIDAYS_DEFAULT, E_HOLIDAYS_DEFAULT, 0},
        {2024, 5, 30, 0, 0x800, 25128}, // Fronleichnam
        {2024, 2, 8, 0, 0x001, 25117},  // Weiberfastnacht, 52 days before Easter
        {2024, 2, 12, 0, 0x002, 25118},
        {1954, 4, 19, 0, 0x080, 25124}, // Ostermontag in an exception year
        {1954, 4, 26, 0, 0x080, 0},
        {2024, 2, 30, 0xFFFFFFFF, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetHolidayStringIDWith(c.y, c.m, c.d, c.fixed, c.easter), c.id) << c.y << "-" << c.m << "-" << c.d;
}

// The store starts empty, so the first lookups work with the defaults. 789 is 0x315 and lacks the
// bit 0x002, and 2016 is 0x7E0 and lacks 0x800, which is why 6 January and 30 May become holidays
// only after the masks are replaced.
TEST(Calendar, HolidayMasksComeFromTheSettings) {
    ResetGlobalState();
    SetSettingsStore(CreateMemorySettingsStore());
    EXPECT_EQ(GetHolidayStringID(2024, 1, 6), 0);
    EXPECT_EQ(GetHolidayStringID(2024, 10, 3), 25111);
    EXPECT_EQ(GetRegIntValue(-10, "HOLIDAYS", nullptr), 789) << "written with its default when missing";
    EXPECT_EQ(GetRegIntValue(-10, "E_HOLIDAYS", nullptr), 2016);
    SetRegIntValue(-10, "HOLIDAYS", nullptr, 0x002);
    SetRegIntValue(-10, "E_HOLIDAYS", nullptr, 0x800);
    EXPECT_EQ(GetHolidayStringID(2024, 1, 6), 25108) << "read again on every call";
    EXPECT_EQ(GetHolidayStringID(2024, 10, 3), 0);
    EXPECT_EQ(GetHolidayStringID(2024, 5, 30), 25128);
    EXPECT_EQ(Str(25108), "Heilige drei Koenige");
    EXPECT_EQ(Str(25121), "Gründonnerstag");
    SetSettingsStore(nullptr);
    ResetGlobalState();
}

// Day numbers from 7 up are folded, 13 to 6 and 12 to 5. WeekdayOf counts Sunday as 0, but day 0
// is no rest day here, so its result cannot be passed on unchanged.
TEST(Calendar, RestDaysFoldTheirWeekday) {
    EXPECT_EQ(IsRestDay(6), 1);
    EXPECT_EQ(IsRestDay(5), 0);
    EXPECT_EQ(IsRestDay(0), 0);
    EXPECT_EQ(IsRestDay(-4), 0) << "negative counts as Monday";
    EXPECT_EQ(IsRestDay(13), 1) << "taken modulo 7";
    SetRestDay(5, true);
    EXPECT_EQ(IsRestDay(12), 1);
    SetRestDay(5, false);
    EXPECT_EQ(IsRestDay(5), 0);
}

// DayNumber is the Julian day number. 28 February to 1 March is 2 days in 2024 but 1 in 2100,
// since a century year is a leap year only if 400 divides it. DayOfYear counts from 1, which
// leaves 0 free for a date that does not exist.
TEST(Calendar, DayNumbersAndDayOfYear) {
    EXPECT_EQ(DayNumber(2000, 1, 1), 2451545);
    EXPECT_EQ(DayNumber(1899, 12, 30), 2415019);
    EXPECT_EQ(DayNumber(1970, 1, 1), 2440588);
    EXPECT_EQ(DayNumber(2024, 3, 1) - DayNumber(2024, 2, 28), 2);
    EXPECT_EQ(DayNumber(2100, 3, 1) - DayNumber(2100, 2, 28), 1);
    EXPECT_EQ(DayOfYear(2024, 12, 31), 366);
    EXPECT_EQ(DayOfYear(2023, 3, 1), 60);
    EXPECT_EQ(DayOfYear(2023, 2, 29), 0);
    EXPECT_EQ(WeekdayOf(1970, 1, 1), 4);
    EXPECT_EQ(WeekdayOf(2026, 3, 1), 0);
}

// The whole part counts days from 30 December 1899 and the fraction is the time of day, positive
// even for a negative date: -1.25 is 29 December at 0.25 of a day, 06:00. Rounding to the nearest
// second can carry into the next day, so -0.9999999, day 0 just before midnight, becomes 31
// December. Before 15 October 1582 the Julian calendar applies.
TEST(Calendar, OleDatesToParts) {
    struct {
        double ole;
        int y, mo, d, h, mi, s;
    } cases[] = {
        {45292.0, 2024, 1, 1, 0, 0, 0},
        {0.0, 1899, 12, 30, 0, 0, 0},
        {1.0, 1899, 12, 31, 0, 0, 0},
        {60.0, 1900, 2, 28, 0, 0, 0},
        {45292.5, 2024, 1, 1, 12, 0, 0},
        {45292.75 + 1.0 / 86400, 2024, 1, 1, 18, 0, 1},
        {45292.0 + 0.6 / 86400, 2024, 1, 1, 0, 0, 1}, // seconds are rounded, not cut
        {45292.0 + 0.4 / 86400, 2024, 1, 1, 0, 0, 0},
        {45292.999999, 2024, 1, 2, 0, 0, 0}, // rounds into the next day
        {-1.25, 1899, 12, 29, 6, 0, 0},      // negative dates: the fraction is the time
        {-1.999999, 1899, 12, 30, 0, 0, 0},  // 29 December 23:59:59.9 rounds forwards into 30 December
        {-2.9999999, 1899, 12, 29, 0, 0, 0},
        {-0.9999999, 1899, 12, 31, 0, 0, 0}, // 30 December (day 0 counted from either side)
        {-115858.0, 1582, 10, 15, 0, 0, 0},  // first Gregorian day
        {-115859.0, 1582, 10, 4, 0, 0, 0},   // last Julian day
        {2958465.0, 9999, 12, 31, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SSystemTime st{};
        st.wDayOfWeek = 9;
        ASSERT_TRUE(OleDateToParts(c.ole, st)) << c.ole;
        EXPECT_EQ(st.wYear, c.y) << c.ole;
        EXPECT_EQ(st.wMonth, c.mo) << c.ole;
        EXPECT_EQ(st.wDay, c.d) << c.ole;
        EXPECT_EQ(st.wHour, c.h) << c.ole;
        EXPECT_EQ(st.wMinute, c.mi) << c.ole;
        EXPECT_EQ(st.wSecond, c.s) << c.ole;
        EXPECT_EQ(st.wMilliseconds, 0);
        EXPECT_EQ(st.wDayOfWeek, 9) << "the weekday is not set";
    }
    SSystemTime st{};
    // 3e6 lies past 2958465, the last day of the year 9999. NaN has to be caught separately, as it
    // is neither below nor above a limit.
    EXPECT_FALSE(OleDateToParts(3e6, st));
    EXPECT_FALSE(OleDateToParts(-1e6, st));
    EXPECT_FALSE(OleDateToParts(std::nan(""), st));
}

// Hours count from 1 January 00:00 in standard time. 31 March 2024 is day 90 counted from 0, so
// the start is 90 * 24 + 2 = 2162. Berlin's clocks go back at 03:00 summer time, which is 02:00
// standard time, so the end is 300 * 24 + 2 = 7202. In Sydney the start is greater than the end,
// so callers cannot rely on their order.
TEST(Calendar, DstTransitionsFromTheZoneDatabase) {
    struct {
        const char* zone;
        int year;
        int startHour, endHour;
    } cases[] = {
        {"Europe/Berlin", 2024, 89 * 24 + 24 + 2, 300 * 24 + 2}, // 31 March 02:00, 27 October 02:00 (std)
        {"Europe/Berlin", 2021, 86 * 24 + 2, 303 * 24 + 2},      // 28 March, 31 October
        {"America/New_York", 2024, 69 * 24 + 2, 307 * 24 + 1},   // 10 March 02:00, 3 November 01:00 (std)
        {"America/New_York", 2026, 66 * 24 + 2, 304 * 24 + 1},   // 8 March, 1 November
        {"Australia/Sydney", 2024, 279 * 24 + 2, 97 * 24 + 2},   // starts 6 October, ends 7 April
        {"Asia/Tokyo", 2024, 0, 0},
        {"UTC", 2024, 0, 0},
    };
    for (const auto& c : cases) {
        ZoneScope zone(c.zone);
        SYearCalendar cal{};
        ASSERT_EQ(BuildYearCalendar(c.year, cal), 1);
        EXPECT_EQ(cal.nDstStartHour, c.startHour) << c.zone << " " << c.year;
        EXPECT_EQ(cal.nDstEndHour, c.endHour) << c.zone << " " << c.year;
    }
}

// Months count from 0, so entry 2 is March, after 60 or 59 days. The same object is filled twice,
// which would show a leap year value left over from 2024.
TEST(Calendar, YearCalendarLayout) {
    ZoneScope zone("Europe/Berlin");
    SYearCalendar cal{};
    BuildYearCalendar(2024, cal);
    EXPECT_EQ(cal.bLeapYear, 1);
    EXPECT_EQ(cal.nYear, 2024);
    EXPECT_EQ(cal.nYearHours, 8784);
    EXPECT_EQ(cal.anMonthStart[2], 60 * 24);
    EXPECT_EQ(cal.nJan1WeekOffset, 24) << "1 January 2024 was a Monday";
    BuildYearCalendar(2023, cal);
    EXPECT_EQ(cal.bLeapYear, 0);
    EXPECT_EQ(cal.nYearHours, 8760);
    EXPECT_EQ(cal.anMonthStart[2], 59 * 24);
    EXPECT_EQ(cal.nJan1WeekOffset, 0);
}

// From the start hour up to, but not including, the end hour, the result is one hour less than
// plain division gives. Hour 2162 is 90 * 24 + 2 but yields 01:00, the same as 2161. Hour 7201
// yields 00:00 and 7202 yields 02:00.
TEST(Calendar, HoursOfTheYearToDates) {
    ZoneScope zone("Europe/Berlin");
    SYearCalendar cal{};
    BuildYearCalendar(2024, cal); // DST from hour 2162 to 7202
    struct {
        int hourOfYear, hour, day, month;
    } cases[] = {
        {0, 0, 1, 1},     {23, 23, 1, 1},   {24, 0, 2, 1},    {743, 23, 31, 1},  {744, 0, 1, 2},    {1439, 23, 29, 2},
        {2161, 1, 31, 3}, {2162, 1, 31, 3}, {2163, 2, 31, 3}, {7201, 0, 27, 10}, {7202, 2, 27, 10}, {8783, 23, 31, 12},
    };
    for (const auto& c : cases) {
        int h = -1, d = -1, m = -1;
        EXPECT_EQ(HourOfYearToDate(cal, c.hourOfYear, h, d, m), 1);
        EXPECT_EQ(h, c.hour) << c.hourOfYear;
        EXPECT_EQ(d, c.day) << c.hourOfYear;
        EXPECT_EQ(m, c.month) << c.hourOfYear;
    }
    // The end of a month is the first hour of the next one; hours past the year give the year's
    // end.
    EXPECT_EQ(GetMonthEndHour(cal, 0), 744);
    EXPECT_EQ(GetMonthEndHour(cal, 744), 1440);
    EXPECT_EQ(GetMonthEndHour(cal, 8783), 8784);
    EXPECT_EQ(GetMonthEndHour(cal, 9000), 8784);
}

// With year 0 a date is a rule of month, weekday and occurrence, where 5 means the last. The
// result is in seconds of standard time since the year began, so the US change back at 02:00
// daylight time on 1 November 2026 counts as 01:00, (304 * 24 + 1) * 3600. The last argument is 1
// for the start and 0 for the end.
TEST(Calendar, DstRulesFromWeekdayOccurrences) {
    STimeZoneRule us{};
    us.nBias = 300;
    us.nDaylightBias = -60;
    us.daylightDate = {0, 3, 0, 2, 2, 0, 0, 0};  // second Sunday of March, 02:00
    us.standardDate = {0, 11, 0, 1, 2, 0, 0, 0}; // first Sunday of November, 02:00 daylight time
    // 1 March 2026 is a Sunday: the second Sunday is 8 March.
    EXPECT_EQ(GetDstTransitionSecond(us, 2026, 1), (66 * 24 + 2) * 3600LL);
    EXPECT_EQ(GetDstTransitionSecond(us, 2026, 0), (304 * 24 + 1) * 3600LL);
    EXPECT_EQ(GetDstTransitionSecond(us, 1969, 1), 0);
    EXPECT_EQ(GetDstTransitionSecond(us, 2039, 1), 0);

    STimeZoneRule eu{};
    eu.nBias = -60;
    eu.nDaylightBias = -60;
    eu.daylightDate = {0, 3, 0, 5, 2, 0, 0, 0};  // last Sunday of March
    eu.standardDate = {0, 10, 0, 5, 3, 0, 0, 0}; // last Sunday of October, 03:00 daylight time
    // A year other than 0 makes the fourth field a day of the month: 7 April is day 97 counted
    // from 0, and the 30 minutes add 1800 seconds.
    STimeZoneRule fixed = eu;
    fixed.daylightDate = {2024, 4, 0, 7, 1, 30, 0, 0}; // a fixed date: 7 April 01:30

    EXPECT_EQ(GetDstTransitionSecond(fixed, 2024, 1), (97 * 24 + 1) * 3600LL + 1800);

    // The weekday rules agree with the zone database over many years.
    for (int year = 2008; year <= 2037; ++year) {
        {
            ZoneScope zone("America/New_York");
            EXPECT_EQ(GetDstTransitionSecond(us, year, 1), GetLocalDstTransitionSecond(year, 1)) << year;
            EXPECT_EQ(GetDstTransitionSecond(us, year, 0), GetLocalDstTransitionSecond(year, 0)) << year;
        }
        {
            ZoneScope zone("Europe/Berlin");
            EXPECT_EQ(GetDstTransitionSecond(eu, year, 1), GetLocalDstTransitionSecond(year, 1)) << year;
            EXPECT_EQ(GetDstTransitionSecond(eu, year, 0), GetLocalDstTransitionSecond(year, 0)) << year;
        }
    }
}

// The text changes its form at 86400 seconds, where days begin to lead. Days are not folded into
// larger units, so 400 stay 400.
TEST(Calendar, DurationTexts) {
    struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0 h 0 min 00 sec"},
        {3661, "1 h 1 min 01 sec"},
        {86399, "23 h 59 min 59 sec"},
        {86400, "1 Tag 0 Std 0 Min 00 Sek"},
        {90061, "1 Tag 1 Std 1 Min 01 Sek"},
        {2 * 86400 + 5, "2 Tage 0 Std 0 Min 05 Sek"},
        {400 * 86400 + 3599, "400 Tage 0 Std 59 Min 59 Sek"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(1000, 1000 + c.seconds), c.text) << c.seconds;
    EXPECT_EQ(FormatDuration(2000, 1000), "0 h 0 min 00 sec") << "an end before the start counts as 0";
}

// A test changes fix, calls SetGPSToSystemTime and reads what reached the clock from setTo and
// calls. Google Test builds a new fixture object for each test, so the counter starts at 0.
class GpsClock : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        gTVS.nGpsDevices = 1;
        fix = {true, 4, "150324", "123456"};
        SetGpsFixSource([this](int index, SGpsFix& out) {
            if (index != 0)
                return false;
            out = fix;
            return true;
        });
        SetClockSetter([this](const struct timespec& ts) {
            setTo = ts.tv_sec;
            ++calls;
            return 1;
        });
    }
    void TearDown() override {
        // Both callbacks hold a pointer to this fixture, so they have to go before it is
        // destroyed.
        SetGpsFixSource(nullptr);
        SetClockSetter(nullptr);
        SetSettingsStore(nullptr);
        ResetGlobalState();
    }
    SGpsFix fix;
    std::time_t setTo = 0;
    int calls = 0;
};

TEST_F(GpsClock, SetsTheClockFromTheFixDateAndTime) {
    EXPECT_EQ(SetGPSToSystemTime(0, true), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(setTo, 1710506096) << "2024-03-15 12:34:56 UTC, the year from the fix";
}

TEST_F(GpsClock, AutomaticCallsNeedTheUsersSetting) {
    EXPECT_EQ(SetGPSToSystemTime(0), 0);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(SetRegIntValue(-10, "GPS_SET_CLOCK", nullptr, 1), 1);
    EXPECT_EQ(SetGPSToSystemTime(0), 1);
    EXPECT_EQ(calls, 1);
}

// Each row spoils one thing in a fix that is otherwise accepted, so a refusal has a single cause.
// 31 February must not roll over to 2 March, as timegm would make it, and 12:345 has the right
// length but not six digits.
TEST_F(GpsClock, RefusesUnusableFixesAndStates) {
    struct {
        const char* what;
        SGpsFix fix;
        int gpsDevices;
        bool dayProfiles;
        int receiver;
    } cases[] = {
        {"quality 2", {true, 2, "150324", "123456"}, 1, false, 0},
        {"record not valid", {false, 4, "150324", "123456"}, 1, false, 0},
        {"no receiver", {true, 4, "150324", "123456"}, 0, false, 0},
        {"day profiles stand in", {true, 4, "150324", "123456"}, 1, true, 0},
        {"unknown receiver", {true, 4, "150324", "123456"}, 1, false, 3},
        {"hour 24", {true, 4, "150324", "243456"}, 1, false, 0},
        {"year 2018", {true, 4, "150318", "123456"}, 1, false, 0},
        {"31 February", {true, 4, "310224", "123456"}, 1, false, 0},
        {"time not digits", {true, 4, "150324", "12:345"}, 1, false, 0},
    };
    for (const auto& c : cases) {
        fix = c.fix;
        gTVS.nGpsDevices = c.gpsDevices;
        if (c.dayProfiles)
            SetOption(OPT_BUILTIN_DAY_PROFILE);
        else
            ClearOption(OPT_BUILTIN_DAY_PROFILE);
        EXPECT_EQ(SetGPSToSystemTime(c.receiver, true), 0) << c.what;
    }
    EXPECT_EQ(calls, 0);
}

// The comma makes the date text unusable, so the day comes from the second argument. The result is
// 01:02:03 on that day, over 22 hours earlier, although the same time on the 16th would be nearer.
TEST(GpsFix, MissingDateTakesTodaysUtcDate) {
    const SGpsFix fix{true, 3, "15,324", "010203"};
    struct timespec ts {};
    // 2024-03-15 23:30:00 UTC: the fix's time lies on the same UTC day.
    ASSERT_TRUE(GpsFixToUtc(fix, 1710545400, ts));
    EXPECT_EQ(ts.tv_sec, 1710464523); // 2024-03-15 01:02:03 UTC
}

} // namespace
