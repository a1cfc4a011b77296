/*
 * Turns dates, year hours, spreadsheet dates and GPS fixes into one another by integer arithmetic
 * on day and second counts. The helpers in the unnamed namespace come first: the civil-date day
 * count underlies the weekdays, the DST transitions and the GPS time, and the two month tables
 * underlie day-of-year, month lengths and the hour calendar. A year calendar has to be built
 * before hours of the year can be resolved against it, because those lookups read only the filled
 * structure. Shared state is small: the rest-day flags are atomics, and the two GPS hooks sit
 * behind a mutex and are copied out before use.
 */
#include "core/calendar/Calendar.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "core/calendar/WeekdayName.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"

namespace {

// Entry m - 1 holds the days before month m and entry 12 the length of the year, so a month's
// length is the difference of two neighbours and December needs no special case.
constexpr std::array<int, 13> kMonthStartDays = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr std::array<int, 13> kMonthStartDaysLeap = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // January and February are counted as the end of the previous year, which puts the leap day
    // last, where it cannot shift any later month.
    y -= m <= 2;
    // C++ division truncates towards zero; taking off 399 first makes it round down for negative
    // years, so yoe stays within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Months are numbered from March = 0 here, and (153 * n + 2) / 5 gives the days before month
    // n. For 1 January 1970, y is 1969 and n is 10: doy = 306, doe = 135080, era = 4, and 584388 +
    // 135080 - 719468 = 0.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds since the epoch of a UTC date and time (no time zone involved).
std::int64_t UtcSeconds(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    return DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
}

// Weekday of a day count since 1970 (1 January 1970 was a Thursday), 0 = Sunday.
int WeekdayOfDays(std::int64_t days) {
    // The remainder of a negative count is negative in C++, hence the added 7. Day -1 gives (-1 +
    // 11) % 7 = 3, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

// Formats the number conversions of a text from a string table ("%d", "%02d", "%%") with the
// given numbers; any other '%' sequence is copied as it stands, so a translated text can never
// make the formatting read arguments that are not there.
std::string FormatIntTable(const std::string& fmt, std::initializer_list<long long> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool zero = false;
        if (j < fmt.size() && fmt[j] == '0') {
            zero = true;
            ++j;
        }
        int width = 0;
        // Digits are taken until the width reaches 100, so it has at most three digits and cannot
        // overflow; snprintf then cuts the result to what the buffer holds.
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && width < 100)
            width = width * 10 + (fmt[j++] - '0');
        if (j < fmt.size() && (fmt[j] == 'd' || fmt[j] == 'i') && next != values.end()) {
            char buf[128];
            std::snprintf(buf, sizeof buf, zero ? "%0*lld" : "%*lld", width, *next++);
            out += buf;
            i = j;
        } else {
            // Only the '%' is copied and i stays on it, so the following characters go through the
            // loop as ordinary text. This also happens to a valid "%d" once the values are used
            // up.
            out += '%';
        }
    }
    return out;
}

// Indexed from Monday = 0, unlike WeekdayOf, which starts at Sunday; a result of that function
// needs (w + 6) % 7 before it is used here.
std::atomic<bool> g_restDays[7] = {false, false, false, false, false, false, true};

// Guards both hooks below, which may be replaced while another thread is about to set the clock.
std::mutex g_hookMutex;
GpsFixSource g_gpsFixSource;
ClockSetter g_clockSetter;

// Reports the DST flag and, when asked, the offset in seconds east of UTC, which includes the DST
// hour while DST is on. If the time cannot be converted the result is false and gmtoff keeps its
// old value, so callers initialise it.
bool IsLocalDst(std::time_t t, long* gmtoff) {
    struct tm tmv {};
    if (!localtime_r(&t, &tmv))
        return false;
    if (gmtoff)
        *gmtoff = tmv.tm_gmtoff;
    return tmv.tm_isdst > 0;
}

// True when the process may set the system clock: running as root, or holding CAP_SYS_TIME in
// its effective set.
bool MaySetClock() {
    if (geteuid() == 0)
        return true;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            // The kernel prints the set as a hexadecimal mask after the seven characters of the
            // label, so capability n is bit n.
            unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            constexpr int kCapSysTime = 25;
            return (caps >> kCapSysTime) & 1;
        }
    }
    return false;
}

// Checks the first n characters only: a time with a fractional part such as "123045.00" passes for
// n = 6.
bool AllDigits(const std::string& s, std::size_t n) {
    return s.size() >= n && std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// Does no checking itself; AllDigits has to have confirmed both positions first.
int TwoDigits(const std::string& s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Plain date arithmetic

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12)
        return 0;
    const auto& starts = IsLeapYear(year) ? kMonthStartDaysLeap : kMonthStartDays;
    return starts[month] - starts[month - 1];
}

int DayOfYear(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return 0;
    const auto& starts = IsLeapYear(year) ? kMonthStartDaysLeap : kMonthStartDays;
    return starts[month - 1] + day;
}

int WeekdayOf(int year, int month, int day) {
    return WeekdayOfDays(DaysFromCivil(year, month, day));
}

std::string ProgramWeekdayName(int weekday) {
    constexpr int kMondayText = 29791; // "Mo" .. "So": Monday first
    // Turns Sunday = 0 into a Monday-first offset: Monday gives 0 and text 29791, Sunday gives 6
    // and text 29797. The inner modulo brings negative weekdays into range.
    return Str(kMondayText + ((weekday % 7 + 7) % 7 + 6) % 7);
}

void GetEasterDate(int year, int& month, int& day) {
    // The complete Gregorian computus (with both exception rules of the lunar calendar).
    const int a = year % 19;
    const int b = year / 100;
    const int c = year % 100;
    const int d = b / 4;
    const int e = b % 4;
    const int f = (b + 8) / 25;
    const int g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4;
    const int k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    // h places the Easter full moon, l leads on to the Sunday after it, and m takes off a week in
    // the exceptional cases. For 2024: h = 4, l = 5, m = 0, so n = 123, which splits into month 3
    // and day 30 + 1 = 31.
    const int n = h + l - 7 * m + 114;
    month = n / 31;
    day = n % 31 + 1;
}

int DayNumber(int year, int month, int day) {
    int y = year;
    int m = month;
    // January and February become months 13 and 14 of the year before, so (153 * m - 457) / 5
    // counts days from 1 March: 0 for March, 31 for April, 306 for January.
    if (month <= 2) {
        y = year - 1;
        m = month + 12;
    }
    return y / 4 + (153 * m - 457) / 5 + y / 400 + 365 * y + day - y / 100 + 1721119;
}

int GetIsoWeek(int year, int month, int day) {
    auto weeksInYear = [](int y) {
        const int jan1 = WeekdayOf(y, 1, 1); // 0 = Sunday
        // A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday if it is a leap
        // year.
        return (jan1 == 4 || (jan1 == 3 && IsLeapYear(y))) ? 53 : 52;
    };
    const int doy = DayOfYear(year, month, day);
    const int isoWeekday = (WeekdayOf(year, month, day) + 6) % 7 + 1; // 1 = Monday .. 7 = Sunday
    // The quotient is the week within the date's own year and can fall outside it at either end. 1
    // January 2021, a Friday, gives (1 - 5 + 10) / 7 = 0 and so becomes week 53 of 2020; 31
    // December 2024 gives 53 in a year of 52 weeks and becomes week 1.
    const int week = (doy - isoWeekday + 10) / 7;
    if (week < 1)
        return weeksInYear(year - 1);
    if (week > weeksInYear(year))
        return 1;
    return week;
}

// ---------------------------------------------------------------------------------------------
// Daylight saving time and the year calendar

std::int64_t GetDstTransitionSecond(const STimeZoneRule& rule, int year, int startFlag) {
    if (year < 1970 || year > 2038)
        return 0;
    const SSystemTime& date = startFlag ? rule.daylightDate : rule.standardDate;
    if (date.wMonth < 1 || date.wMonth > 12)
        return 0;
    int dayOfMonth;
    if (date.wYear != 0) {
        dayOfMonth = date.wDay;
    } else {
        const int first = WeekdayOf(year, date.wMonth, 1);
        // Finds the first wanted weekday of the month, then adds whole weeks. For the last Sunday
        // of October 2025, the 1st is a Wednesday: 1 + 4 + 28 = 33, past the month's end, so the
        // step below takes a week off and leaves the 26th.
        dayOfMonth = 1 + (date.wDayOfWeek - first + 7) % 7 + (std::clamp<int>(date.wDay, 1, 5) - 1) * 7;
        if (dayOfMonth > DaysInMonth(year, date.wMonth))
            dayOfMonth -= 7;
    }
    const std::int64_t days = DaysFromCivil(year, date.wMonth, dayOfMonth) - DaysFromCivil(year, 1, 1);
    std::int64_t second = days * 86400 + date.wHour * 3600 + date.wMinute * 60 + date.wSecond;
    // The end is given in daylight time, and adding the bias brings it to standard time: 03:00
    // with a bias of -60 becomes 02:00.
    if (!startFlag)
        second += static_cast<std::int64_t>(rule.nDaylightBias) * 60;
    return second;
}

std::int64_t GetLocalDstTransitionSecond(int year, int startFlag) {
    const std::int64_t yearStart = UtcSeconds(year, 1, 1);
    // Scan the year (with a margin for any UTC offset) in steps shorter than any DST period and
    // narrow each change of the DST flag down to its second.
    const std::int64_t from = yearStart - 2 * 86400;
    const std::int64_t to = UtcSeconds(year + 1, 1, 1) + 2 * 86400;
    constexpr std::int64_t kStep = 6 * 3600;
    long offPrev = 0;
    bool dstPrev = IsLocalDst(static_cast<std::time_t>(from), &offPrev);
    for (std::int64_t t = from + kStep; t <= to; t += kStep) {
        long offNow = 0;
        const bool dstNow = IsLocalDst(static_cast<std::time_t>(t), &offNow);
        if (dstNow != dstPrev) {
            std::int64_t lo = t - kStep; // flag as dstPrev
            std::int64_t hi = t;         // flag as dstNow
            // lo keeps the old flag and hi the new one throughout, so the loop ends with hi on the
            // first second of the new state.
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                if (IsLocalDst(static_cast<std::time_t>(mid), nullptr) == dstPrev)
                    lo = mid;
                else
                    hi = mid;
            }
            // Express the instant in local standard time: the offset of the non-DST side.
            const long standardOffset = dstNow ? offPrev : offNow;
            // hi is a UTC instant, so adding the standard offset and subtracting the year's start
            // gives the local second of the year. For a zone at UTC+1 changing on 31 March 2024 at
            // 01:00 UTC that is 90 * 86400 + 7200 = 7783200.
            const std::int64_t second = hi + standardOffset - yearStart;
            const bool isStart = dstNow;
            // The margin can pick up a change belonging to a neighbouring year; the range test
            // passes over it and the scan goes on.
            if (isStart == (startFlag != 0) && second >= 0 && second < (IsLeapYear(year) ? 366 : 365) * 86400LL)
                return second;
        }
        dstPrev = dstNow;
        offPrev = offNow;
    }
    return 0;
}

int BuildYearCalendar(int year, SYearCalendar& cal) {
    std::memset(&cal, 0, sizeof cal);
    cal.bLeapYear = IsLeapYear(year) ? 1 : 0;
    cal.nYear = year;
    const auto& starts = cal.bLeapYear ? kMonthStartDaysLeap : kMonthStartDays;
    for (int i = 0; i < 13; ++i)
        cal.anMonthStart[i] = starts[i] * 24;
    cal.nYearHours = cal.anMonthStart[12];
    cal.nJan1WeekOffset = WeekdayOf(year, 1, 1) * 24;
    // Whole hours are kept, so a transition at second 7783200 is stored as hour 2162.
    cal.nDstStartHour = static_cast<std::int32_t>(GetLocalDstTransitionSecond(year, 1) / 3600);
    cal.nDstEndHour = static_cast<std::int32_t>(GetLocalDstTransitionSecond(year, 0) / 3600);

    // The zone's state now, as the system's time-zone query reports it.
    const std::time_t now = ProgramClock().Now();
    struct tm nowTm {};
    localtime_r(&now, &nowTm);
    // This state follows the present moment, not the year the calendar is built for. Outside DST,
    // the zone counts as standard only if the current year has a DST start; otherwise it is
    // unknown.
    if (nowTm.tm_isdst > 0)
        cal.nTzState = TZ_STATE_DAYLIGHT;
    else if (GetLocalDstTransitionSecond(nowTm.tm_year + 1900, 1) != 0)
        cal.nTzState = TZ_STATE_STANDARD;
    else
        cal.nTzState = TZ_STATE_UNKNOWN;
    return 1;
}

int HourOfYearToDate(const SYearCalendar& cal, int hourOfYear, int& hour, int& day, int& month) {
    int h = hourOfYear;
    const int start = cal.nDstStartHour;
    const int end = cal.nDstEndHour;
    // Both zero means no DST. The period includes its start hour and excludes its end: with a
    // start of 2162, hour 2162 becomes 2161, that is 31 March, 01:00, in a leap year.
    if (start != 0 || end != 0) {
        // Northern zones have the period inside the year; southern zones wrap round New Year.
        const bool inDst = start <= end ? (h >= start && h < end) : (h >= start || h < end);
        if (inDst)
            h -= 1;
    }
    // When DST runs across New Year, hour 0 has just become -1; it is held at the first hour of
    // the year.
    if (h < 0)
        h = 0;
    hour = h % 24;
    month = 1;
    for (int m = 1; m <= 12; ++m) {
        if (cal.anMonthStart[m - 1] <= h)
            month = m;
    }
    // Hours past the end of the year stay in December, and the cap keeps their day at 31.
    day = std::min((h - cal.anMonthStart[month - 1]) / 24 + 1, 31);
    return 1;
}

int GetMonthEndHour(const SYearCalendar& cal, int hourOfYear) {
    for (int m = 1; m <= 12; ++m) {
        // The comparison is strict, so a month's first hour already belongs to that month: hour
        // 743 gives 744, while hour 744 gives the end of February.
        if (hourOfYear < cal.anMonthStart[m])
            return cal.anMonthStart[m];
    }
    return cal.anMonthStart[12];
}

// ---------------------------------------------------------------------------------------------
// Holidays and rest days

namespace {
// A row counts only while its bit is set in the mask. The default 789 is 0x315, which switches on
// 1 January, 1 May, 3 October and 25 and 26 December.
struct SFixedHoliday {
    std::uint32_t bit;
    int month, day, stringId;
};
// Fixed-date holidays, bits of "HOLIDAYS".
constexpr SFixedHoliday kFixedHolidays[] = {
    {0x001, 1, 1, 25107},   {0x002, 1, 6, 25108},   {0x004, 5, 1, 25109},  {0x008, 8, 15, 25110},
    {0x010, 10, 3, 25111},  {0x020, 10, 31, 25112}, {0x040, 11, 1, 25113}, {0x080, 11, 22, 25114},
    {0x100, 12, 25, 25115}, {0x200, 12, 26, 25116},
};
// Offsets are days from Easter Sunday. The default mask 2016 is 0x7E0 and enables the rows at -2,
// +1, +39 and +50; its bits 0x040 and 0x200 match no row, since the days at 0 and +49 carry bit 0.
struct SEasterHoliday {
    std::uint32_t bit; // 0 = always a holiday
    int offset, stringId;
};
// Holidays relative to Easter Sunday, bits of "E_HOLIDAYS".
constexpr SEasterHoliday kEasterHolidays[] = {
    {0x001, -52, 25117}, {0x002, -48, 25118}, {0x004, -47, 25119}, {0x008, -46, 25120},
    {0x010, -3, 25121},  {0x020, -2, 25122},  {0, 0, 25123},       {0x080, 1, 25124},
    {0x100, 39, 25125},  {0, 49, 25126},      {0x400, 50, 25127},  {0x800, 60, 25128},
};
} // namespace

int GetHolidayStringIDWith(int year, int month, int day, std::uint32_t fixedMask, std::uint32_t easterMask) {
    // Fixed dates are tried first and win a clash: 1 May 2008 was also Easter + 39, and with the
    // default masks it returns 25109.
    for (const auto& h : kFixedHolidays) {
        if ((fixedMask & h.bit) && h.month == month && h.day == day)
            return h.stringId;
    }
    const int doy = DayOfYear(year, month, day);
    if (doy == 0)
        return 0;
    int em = 0;
    int ed = 0;
    GetEasterDate(year, em, ed);
    // Easter lies between 22 March and 25 April, so offsets from -52 to +60 remain inside the year
    // and days of the year can simply be subtracted.
    const int offset = doy - DayOfYear(year, em, ed);
    for (const auto& h : kEasterHolidays) {
        if ((h.bit == 0 || (easterMask & h.bit)) && h.offset == offset)
            return h.stringId;
    }
    return 0;
}

int IsRestDay(int weekday) {
    if (weekday < 0)
        weekday = 0;
    // Each flag stands alone and orders no other data, so relaxed access is enough.
    return g_restDays[weekday % 7].load(std::memory_order_relaxed) ? 1 : 0;
}

void SetRestDay(int weekday, bool rest) {
    if (weekday < 0)
        weekday = 0;
    g_restDays[weekday % 7].store(rest, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Conversions and texts

bool OleDateToParts(double oleDate, SSystemTime& out) {
    // The range of spreadsheet dates: years 100 to 9999.
    if (!std::isfinite(oleDate) || oleDate < -657435.0 || oleDate >= 2958466.0)
        return false;
    std::int64_t wholeDays = static_cast<std::int64_t>(oleDate); // towards zero
    // The time of day is the fraction's magnitude (so -1.25 is 29 December 1899, 06:00).
    const double fraction = std::fabs(oleDate - static_cast<double>(wholeDays));
    std::int64_t seconds = std::llround(fraction * 86400.0); // halves away from zero
    if (seconds >= 86400) {
        // Rounded up to midnight: the next calendar day. Before 30 December 1899 the whole days
        // count backwards but the time still runs forwards, so that day is wholeDays + 1 too.
        seconds -= 86400;
        // For example, -1.999999 has -1 whole days and rounds to 86400 seconds, which gives 30
        // December 1899, 00:00.
        wholeDays += 1;
    }
    // 2415019 is the Julian day number of 30 December 1899, day 0 of the spreadsheet count.
    const std::int64_t jdn = wholeDays + 2415019;
    // Julian day number to a calendar date; Gregorian from 15 October 1582 (JDN 2299161) on.
    std::int64_t a = jdn;
    if (jdn >= 2299161) {
        const std::int64_t alpha = static_cast<std::int64_t>(std::floor((jdn - 1867216.25) / 36524.25));
        // Adds the leap days the Gregorian calendar has dropped, so the steps below can work in
        // the Julian calendar throughout. For 1 January 2000 alpha is 15, and 1 + 15 - 3 adds 13
        // days.
        a = jdn + 1 + alpha - alpha / 4;
    }
    const std::int64_t b = a + 1524;
    const std::int64_t c = static_cast<std::int64_t>(std::floor((b - 122.1) / 365.25));
    const std::int64_t d = static_cast<std::int64_t>(std::floor(365.25 * c));
    const std::int64_t e = static_cast<std::int64_t>(std::floor((b - d) / 30.6001));
    const std::int64_t dayOfMonth = b - d - static_cast<std::int64_t>(std::floor(30.6001 * e));
    // e counts months in a year starting in March: 4 to 13 are March to December, 14 and 15 are
    // January and February of the next year, which is why the year is corrected as well. For 1
    // January 2000, c = 6715 and e = 14 give month 1 and year 2000.
    const std::int64_t month = e < 14 ? e - 1 : e - 13;
    const std::int64_t year = month > 2 ? c - 4716 : c - 4715;

    // Starting from the caller's record preserves its wDayOfWeek, which is not computed here.
    SSystemTime st = out;
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(dayOfMonth);
    st.wHour = static_cast<std::uint16_t>(seconds / 3600);
    st.wMinute = static_cast<std::uint16_t>(seconds / 60 % 60);
    st.wSecond = static_cast<std::uint16_t>(seconds % 60);
    st.wMilliseconds = 0;
    out = st;
    return true;
}

std::string FormatDuration(std::int64_t startSeconds, std::int64_t endSeconds) {
    // An end before the start counts as no time at all.
    const std::int64_t total = std::max<std::int64_t>(0, endSeconds - startSeconds);
    const long long days = total / 86400;
    const long long hours = total / 3600;
    const long long hourOfDay = total % 86400 / 3600;
    const long long minutes = total % 3600 / 60;
    const long long secs = total % 60;
    if (hours < 24)
        return FormatIntTable(Str(20415), {hours, minutes, secs});
    // From 24 hours on, the hours are those left over after whole days. 93784 seconds give 1, 2, 3
    // and 4 with text 20413; two days or more use 20414.
    return FormatIntTable(Str(days < 2 ? 20413 : 20414), {days, hourOfDay, minutes, secs});
}

// ---------------------------------------------------------------------------------------------
// Setting the clock from a GPS fix

void SetGpsFixSource(GpsFixSource source) {
    std::lock_guard lock(g_hookMutex);
    g_gpsFixSource = std::move(source);
}

void SetClockSetter(ClockSetter setter) {
    std::lock_guard lock(g_hookMutex);
    g_clockSetter = std::move(setter);
}

bool GpsFixToUtc(const SGpsFix& fix, std::time_t now, struct timespec& out) {
    if (!fix.bValid || fix.nFixQuality <= 2)
        return false;
    if (!AllDigits(fix.szTime, 6))
        return false;
    int year, month, day;
    if (AllDigits(fix.szDate, 6)) {
        day = TwoDigits(fix.szDate, 0);
        month = TwoDigits(fix.szDate, 2);
        // Two-digit years are read as 20yy; the range check further down then accepts only 2019 to
        // 2036.
        year = 2000 + TwoDigits(fix.szDate, 4);
    } else {
        // No date in the fix: today's date in UTC, since the fix's time of day is UTC.
        struct tm utc {};
        gmtime_r(&now, &utc);
        year = utc.tm_year + 1900;
        month = utc.tm_mon + 1;
        day = utc.tm_mday;
    }
    const int hour = TwoDigits(fix.szTime, 0);
    const int minute = TwoDigits(fix.szTime, 2);
    const int second = TwoDigits(fix.szTime, 4);
    // Checks the date against the real month length, so "310224" is refused, and out is written
    // only after everything has passed.
    if (year < 2019 || year > 2036 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    out.tv_sec = static_cast<std::time_t>(UtcSeconds(year, month, day, hour, minute, second));
    out.tv_nsec = 0;
    return true;
}

int SetGPSToSystemTimeIfEnabled(int receiverIndex, bool enabled) {
    if (!enabled || IsOptionSet(OPT_BUILTIN_DAY_PROFILE) || gTVS.nGpsDevices < 1)
        return 0;
    GpsFixSource source;
    ClockSetter setter;
    {
        // The hooks are copied under the lock and called after it is released, so a slow hook
        // blocks nobody and one that installs another hook does not deadlock.
        std::lock_guard lock(g_hookMutex);
        source = g_gpsFixSource;
        setter = g_clockSetter;
    }
    SGpsFix fix;
    if (!source || !source(receiverIndex, fix))
        return 0;
    struct timespec utc {};
    if (!GpsFixToUtc(fix, std::time(nullptr), utc))
        return 0;
    // The permission test applies only to the built-in setter; an installed one is called without
    // it and its own result is returned.
    if (!setter) {
        if (!IsOptionSet(OPT_ADMINISTRATOR) && !MaySetClock())
            return 0;
        // clock_settime reports success as 0, which is turned into the 1 that callers expect.
        setter = [](const struct timespec& ts) { return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 1 : 0; };
    }
    return setter(utc);
}
