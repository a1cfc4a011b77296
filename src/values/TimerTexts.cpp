/*
 * Converts timer texts to numbers and rescales numeric cells held as text. ParseTimerText finds
 * the time of day from the end of the text and the date or weekday from its start; most refusals
 * go through Fail, which logs the text and supplies the 0 to return. RescaleText does the
 * arithmetic and formatting, and RescaleColumn wraps it in the tree's write lock to change a cell
 * in place.
 */
#include "values/TimerTexts.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "core/calendar/Calendar.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "grid/GridLog.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "grid/Wildcard.h"
#include "values/RowFrame.h"

namespace {

constexpr int kWeekdayStringId = 29791; // "Mo" .. "So"

// The integer at pos (leading blanks and a sign as the standard conversion takes them); 0 when
// none or pos lies outside.
int IntegerAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return 0;
    // The view need not end in a null byte, which strtol requires, so the rest is copied.
    // Conversion stops at the first character that is no digit: "07:30" at position 0 gives 7.
    std::string part(text.substr(pos));
    return static_cast<int>(std::strtol(part.c_str(), nullptr, 10));
}

int Fail(const char* label, std::string_view text, int p) {
    GridLogMessage("ERR", label, std::string(text).c_str(), p);
    return 0;
}

} // namespace

std::string WeekdayShortName(int index) {
    return (index >= 0 && index < 7) ? Str(kWeekdayStringId + index) : std::string();
}

int ParseTimerText(int type, std::string_view text, double& number) {
    number = 0.0;
    const int length = static_cast<int>(text.size());
    // The colon of a closing "hh:mm" stands three characters before the end: "07:30" has length 5,
    // so p is 2. For a text shorter than three characters p becomes 254, past its end, and colonAt
    // answers false.
    int p = length - 3;
    if (p < 0 || p > 253)
        p = 254;
    const auto colonAt = [&](int pos) {
        return pos >= 0 && pos < length && text[static_cast<std::size_t>(pos)] == ':';
    };
    switch (type) {
    case KIND_TIMER_DAILY: {
        if (length != 5)
            return Fail("DAYTIMER.1..........", text, p);
        if (!colonAt(p))
            return Fail("DAYTIMER.2..........", text, p);
        const int hh = IntegerAt(text, 0);
        const int mm = IntegerAt(text, 3);
        // "07:30" gives 27000 / 3600 = 7.5.
        number = (hh * 3600 + mm * 60) / 3600.0;
        return 1;
    }
    case KIND_TIMER_WEEKLY: {
        if (length < 9)
            return Fail("WEEKTIMER.1.........", text, p);
        if (!colonAt(p))
            return Fail("WEEKTIMER.4.........", text, p);
        const int hh = IntegerAt(text, static_cast<std::size_t>(p - 2));
        const int mm = IntegerAt(text, static_cast<std::size_t>(p + 1));
        // The last seven characters are a separator, a blank and "hh:mm". "Mi, 12:00" has length
        // 9, so the name is "Mi" and the result 2 + 43200 / 86400 = 2.5.
        const std::string_view name = text.substr(0, static_cast<std::size_t>(length - 7));
        for (int d = 0; d < 7; ++d) {
            const std::string day = WeekdayShortName(d);
            if (!day.empty() && name == std::string_view(day).substr(0, 6)) {
                number = d + (hh * 3600 + mm * 60) / 86400.0;
                return 1;
            }
        }
        return Fail("WEEKTIMER.2.........", text, p);
    }
    case KIND_TIMER_YEARLY: {
        if (length < 16 || !colonAt(p))
            return Fail("YEARTIMER...........", text, p);
        const int day = IntegerAt(text, 0);
        const int month = IntegerAt(text, 3);
        const int year = IntegerAt(text, 6);
        const int hh = IntegerAt(text, static_cast<std::size_t>(p - 2));
        const int mm = IntegerAt(text, static_cast<std::size_t>(p + 1));
        // Subtracting 2415019 makes 30 December 1899 day zero. "24.12.2024 18:00" gives 45650.75.
        number = (DayNumber(year, month, day) - 2415019) + (hh * 3600 + mm * 60) / 86400.0;
        return 1;
    }
    default:
        return 0;
    }
}

std::string RescaleText(const std::string& cell, double offset, double divisor, double addend, int precision) {
    const double v = (CellNumber(cell) - offset) / divisor + addend;
    const bool minimal = std::atomic_ref<std::int32_t>(gTVS.nViewType).load(std::memory_order_relaxed) == 0;
    // "%f" writes a large double with more than 300 digits, hence the size.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", minimal ? 2 : precision, v);
    std::string text = buf;
    if (MatchWildcard("*.0*", text) || MatchWildcard("*,0*", text)) {
        // Stops at the separator, so zeros of the whole part stay: "50" with offset 32, divisor
        // 1.8, addend 0 and precision 4 prints "10.0000" and ends as "10".
        for (int i = 0; i <= precision && !text.empty() && text.back() == '0'; ++i)
            text.pop_back();
        if (!text.empty() && text.back() == ',')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return text;
}

void RescaleColumn(CTabulorixTree& grid, CTreeItem* node, int subItem, double offset, double divisor, double addend,
                   int precision) {
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info)
        return;
    // Taken before the old text is read, so that no other holder of the lock changes the cell
    // between reading and writing.
    CTreeWriteLock lock(grid.Lock());
    WriteCell(grid, node, subItem, RescaleText(info->GetSubItem(subItem), offset, divisor, addend, precision));
}
