#pragma once
// Calendar arithmetic: the hours of a year with daylight saving time (year views and charts),
// public holidays, rest days and ISO weeks (calendar rows), Julian day numbers, spreadsheet
// dates, run-time texts, and setting the clock from a GPS fix.
//
// Local time is the computer's (the TZ database through localtime_r/mktime). All functions are
// pure or read only the settings store, except SetGPSToSystemTime.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// A broken-down date and time (the layout of the system time record the program has always
// used). wDayOfWeek: 0 = Sunday.
struct SSystemTime {
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDayOfWeek;
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};
static_assert(sizeof(SSystemTime) == 16);

// A time-zone rule as a fixed pair of yearly transitions. A date with wYear != 0 is a fixed date
// (wDay of wMonth); with wYear == 0 it is occurrence wDay (1..5, 5 = the last) of weekday
// wDayOfWeek in wMonth. The daylight date is in local standard time, the standard date in local
// daylight time; biases are minutes (UTC = local + bias).
struct STimeZoneRule {
    std::int32_t nBias;
    SSystemTime standardDate;
    std::int32_t nStandardBias;
    SSystemTime daylightDate;
    std::int32_t nDaylightBias;
};

// States of the time-zone query (nTzState).
enum : std::int32_t { TZ_STATE_UNKNOWN = 0, TZ_STATE_STANDARD = 1, TZ_STATE_DAYLIGHT = 2 };

// The hours of one year, with its daylight-saving period, as the year views use it.
struct SYearCalendar {
    std::int32_t bLeapYear;
    std::int32_t nTzState; // TZ_STATE_... of the computer at the time it was built
    std::int32_t nYear;
    std::int32_t nDstStartHour;    // hour of the year (local standard time) DST starts, 0 = none
    std::int32_t nDstEndHour;      // hour of the year DST ends, 0 = none
    std::int32_t nYearHours;       // length of the year in hours (= anMonthStart[12])
    std::int32_t nReserved;        // not set
    std::int32_t nJan1WeekOffset;  // weekday of 1 January (0 = Sunday) x 24
    std::int32_t anMonthStart[13]; // first hour of each month; [12] = end of the year
};
static_assert(sizeof(SYearCalendar) == 21 * 4);

// --- plain date arithmetic ---

bool IsLeapYear(int year);
int DaysInMonth(int year, int month); // 0 for a month outside 1..12
// Day of the year, 1 for 1 January; 0 for an invalid date.
int DayOfYear(int year, int month, int day);
// Weekday, 0 = Sunday .. 6 = Saturday (proleptic Gregorian calendar).
int WeekdayOf(int year, int month, int day);
// Easter Sunday of a year of the Gregorian calendar (month 3 or 4, day).
void GetEasterDate(int year, int& month, int& day);

// The Julian day number (1 January 2000 gives 2451545; minus 2415019 an OLE date).
int DayNumber(int year, int month, int day);

// ISO 8601 week number, 1..53.
int GetIsoWeek(int year, int month, int day);

// --- daylight saving time and the year calendar ---

// Second of the year (local standard time, 0 = 1 January 00:00) at which the rule's daylight
// time starts (startFlag 1) or ends (startFlag 0); 0 for years outside 1970..2038.
std::int64_t GetDstTransitionSecond(const STimeZoneRule& rule, int year, int startFlag);

// The same from the computer's time zone (TZ database): the second of the year in local
// standard time at which DST starts (startFlag 1) or ends (0); 0 when the zone has no such
// transition in that year.
std::int64_t GetLocalDstTransitionSecond(int year, int startFlag);

// Fills the calendar of a year in the computer's time zone; returns 1.
int BuildYearCalendar(int year, SYearCalendar& cal);

// Hour of the day, day of the month and month of an hour of the year; hours inside the
// daylight-saving period are taken one hour earlier. Returns 1.
int HourOfYearToDate(const SYearCalendar& cal, int hourOfYear, int& hour, int& day, int& month);

// First hour of the month after the one holding the hour (the year's end for December).
int GetMonthEndHour(const SYearCalendar& cal, int hourOfYear);

// --- holidays and rest days ---

// Holiday masks (settings "HOLIDAYS" and "E_HOLIDAYS") and their defaults.
constexpr std::uint32_t HOLIDAYS_DEFAULT = 789;
constexpr std::uint32_t E_HOLIDAYS_DEFAULT = 2016;

// String id of the holiday on the date under the given masks, 0 when none.
int GetHolidayStringIDWith(int year, int month, int day, std::uint32_t fixedMask, std::uint32_t easterMask);

// As above with the masks read from the settings (Application section), each written with its
// default when missing. Reads the settings on every call.
int GetHolidayStringID(int year, int month, int day);

// The rest-day flag of a weekday, 0 = Monday .. 6 = Sunday (negative counts as 0, larger values
// are taken modulo 7). Only Sunday is a rest day at start.
int IsRestDay(int weekday);
void SetRestDay(int weekday, bool rest);

// --- conversions and texts ---

// A spreadsheet (OLE) date, days since 30 December 1899 with the time as a fraction, into its
// parts (Gregorian from 15 October 1582 on, Julian before). Seconds are rounded half away from
// zero; wDayOfWeek is not set; milliseconds are 0. Returns false for a value out of range.
bool OleDateToParts(double oleDate, SSystemTime& out);

// The run time between two times in seconds as "%d h %d min %02d sec" under 24 hours, and the
// one-day and many-days texts above (string ids 20415, 20413, 20414).
std::string FormatDuration(std::int64_t startSeconds, std::int64_t endSeconds);

// --- setting the clock from a GPS fix ---

// The last fix of a receiver as the positioning code keeps it.
struct SGpsFix {
    bool bValid = false;
    int nFixQuality = 0;
    std::string szDate; // ddmmyy
    std::string szTime; // hhmmss, UTC
};

// Hooks: the positioning code installs the fix source; the clock setter defaults to
// clock_settime(CLOCK_REALTIME) (tests install a fake). Null restores the default/none.
using GpsFixSource = std::function<bool(int receiverIndex, SGpsFix& fix)>;
using ClockSetter = std::function<int(const struct timespec& utc)>;
void SetGpsFixSource(GpsFixSource source);
void SetClockSetter(ClockSetter setter);

// The UTC time a fix stands for; `now` supplies the date when the fix has no valid date and
// the milliseconds. False when the fix is not usable (quality 2 or less, invalid record, or a
// date or time out of range).
bool GpsFixToUtc(const SGpsFix& fix, std::time_t now, struct timespec& out);

// Sets the computer's clock (UTC) from the last fix of a receiver. Setting the clock is off
// unless the user enabled it: a call made for the user's own command (userRequest) or the
// setting "GPS_SET_CLOCK" (Application section) at 1 for the automatic calls of the position
// rows. It further needs that no day profile stands in for a receiver (option 1 clear), a
// receiver is present, and that the process may set the clock (administrator or CAP_SYS_TIME).
// Returns 1 when the clock was set, else 0.
int SetGPSToSystemTime(int receiverIndex, bool userRequest = false);
// The same with the enable decision given (no settings read).
int SetGPSToSystemTimeIfEnabled(int receiverIndex, bool enabled);
