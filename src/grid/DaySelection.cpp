/*
 * Switches a grid between the live day, a stored day and a stored year, and reads the date out of
 * day-file names. SelectDay holds the write lock throughout and chooses its path from the
 * arguments: a name longer than 8 characters with a positive year selects a year, such a name
 * without one selects a day file, and anything else selects today. Day views count their time
 * windows in seconds, the year view in hours.
 */
#include "grid/DaySelection.h"

#include <cctype>
#include <string>

#include "core/calendar/Calendar.h"
#include "core/foundation/Clock.h"
#include "core/log/DebugOut.h"
#include "grid/TabulorixTree.h"

namespace {

// The leading decimal digits of a field (as the standard conversion reads them); -1 when the
// field does not start with a digit.
int FieldNumber(std::string_view field) {
    // Starting at -1 keeps a field without a leading digit apart from a real 0: "07" gives 7, "1x"
    // gives 1 and "x1" gives -1, which the range checks of the caller reject.
    int v = -1;
    for (char c : field) {
        if (c < '0' || c > '9')
            break;
        v = (v < 0 ? 0 : v * 10) + (c - '0');
    }
    return v;
}

bool EndsWithDat(std::string_view name) {
    if (name.size() < 4)
        return false;
    std::string_view ext = name.substr(name.size() - 4);
    return ext[0] == '.' && std::tolower(static_cast<unsigned char>(ext[1])) == 'd' &&
           std::tolower(static_cast<unsigned char>(ext[2])) == 'a' &&
           std::tolower(static_cast<unsigned char>(ext[3])) == 't';
}

std::time_t LocalMidnight(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace

bool ParseDayFileDate(std::string_view name, int& year, int& month, int& day) {
    std::string_view digits;
    if (EndsWithDat(name)) {
        if (name.size() < 12)
            return false;
        // Twelve is the 8 digits plus ".dat": in "a20230714.dat", 13 characters long, the date
        // starts at index 1.
        digits = name.substr(name.size() - 12, 8);
    } else {
        if (name.size() < 8)
            return false;
        digits = name.substr(name.size() - 8);
    }
    year = FieldNumber(digits.substr(0, 4));
    month = FieldNumber(digits.substr(4, 2));
    day = FieldNumber(digits.substr(6, 2));
    // The month must be known to be 1 to 12 before DaysInMonth is asked about it.
    if (year < 2006 || year > 2036 || month < 1 || month > 12 || day < 1)
        return false;
    // The real length of the month, so "20230231" is no date.
    return day <= DaysInMonth(year, month);
}

int CTabulorixTree::SelectDay(int year, const char* fileName) {
    CTreeWriteLock lock(m_lock);
    const std::string_view name = fileName ? std::string_view(fileName) : std::string_view();
    auto setDayWindows = [this] {
        // Only the first range is tested. If it spans the whole day, all ranges stay as they are;
        // otherwise all are reset together.
        if (!(m_aRanges[0].nFirst == 0 && m_aRanges[0].nLast == 86399))
            m_aRanges.fill(STimeWindow{0, 0xFFFF, 86399, 0});
    };
    // Week, rest day or holiday of a date; weekday 0 = Monday .. 6 = Sunday.
    auto setDay = [this](int y, int m, int d, int weekday) {
        m_tShownDay = LocalMidnight(y, m, d);
        m_nShownWeek = GetIsoWeek(y, m, d);
        // A rest day takes precedence: a holiday falling on one is stored as -1, not as its string
        // ID.
        m_nHoliday = IsRestDay(weekday) ? -1 : GetHolidayStringID(y, m, d);
    };

    if (fileName && year > 0 && name.size() > 8) {
        DebugOut("%s\n", fileName);
        BuildYearCalendar(year, m_YearCalendar);
        m_nShownPeriod = year;
        m_nHoliday = 0;
        m_tShownDay = LocalMidnight(year, 1, 1);
        m_nShownWeek = GetIsoWeek(year, 1, 1);
        const int hours = m_YearCalendar.nYearHours;
        // A first window left over from a day view ends at 86399, not at the hours of the year, so
        // the change of unit forces a reset.
        if (!(m_aRanges[0].nFirst == 0 && m_aRanges[0].nLast == hours))
            m_aRanges.fill(STimeWindow{0, 0xFFFF, hours, 0});
        return 1;
    }
    if (fileName && year <= 0 && name.size() > 8) {
        DebugOut("%s\n", fileName);
        m_szDataFile = name;
        int y = 0, m = 0, d = 0;
        // On a name without a valid date the shown day, week, period and windows keep their
        // values; only m_szDataFile has changed by then.
        if (!ParseDayFileDate(name, y, m, d))
            return 0;
        setDay(y, m, d, (WeekdayOf(y, m, d) + 6) % 7);
        m_nShownPeriod = 1;
        setDayWindows();
        return 1;
    }
    m_szDataFile.clear();
    const std::time_t now = ProgramClock().Now();
    std::tm tm{};
    if (localtime_r(&now, &tm)) {
        // The C library counts weekdays from Sunday as 0; adding 6 modulo 7 turns Sunday into 6
        // and Monday into 0, as setDay expects.
        setDay(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, (tm.tm_wday + 6) % 7);
    } else {
        // A failing conversion counts as a Saturday.
        m_tShownDay = now;
        m_nShownWeek = 0;
        m_nHoliday = IsRestDay(5) ? -1 : 0;
    }
    m_nShownPeriod = 0;
    setDayWindows();
    return 1;
}
