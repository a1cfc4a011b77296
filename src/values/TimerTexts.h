#pragma once
// Timer texts of the calendar rows and the compact rescaling of one numeric cell.
//
// ParseTimerText turns the text of a day timer ("07:30"), week timer ("Mi, 12:00") or year timer
// ("24.12.2024 18:00") into the number the timer logic compares with the clock: hours of the day,
// weekday index plus day fraction, or the serial day (days since 30 December 1899) plus day
// fraction. Weekday names are those of the program's language (German "Mo".."So"), not of the
// process locale, so the names the device tree writes always parse.

#include <string>
#include <string_view>

class CTabulorixTree;
class CTreeItem;

// 1 with the number written, 0 for a text the type does not accept (logged as "ERR") or a type
// without a parsed form (not logged). number is 0.0 first in every case.
[[nodiscard]] int ParseTimerText(int type, std::string_view text, double& number);
// The abbreviated weekday name of index 0 (Monday) .. 6 (Sunday) in the program's language.
std::string WeekdayShortName(int index);

// v' = (v - offset) / divisor + addend printed with the precision ("%0.2f" in the minimal
// view), trailing zeros removed when the text has a separator directly followed by '0'.
std::string RescaleText(const std::string& cell, double offset, double divisor, double addend, int precision);
// Writes RescaleText of sub-item subItem back into the row when it changed; nothing is saved.
void RescaleColumn(CTabulorixTree& grid, CTreeItem* node, int subItem, double offset, double divisor, double addend,
                   int precision);
