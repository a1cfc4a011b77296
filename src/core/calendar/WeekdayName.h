#pragma once
// The program's own weekday names, used wherever it shows a date with its weekday (the day
// selector, the window title, the charts), not the system locale's.

#include <string>

// The short name of a weekday (0 = Sunday .. 6 = Saturday) in the program's language: the texts
// 29791 "Mo" .. 29797 "So". Weekdays outside 0..6 count modulo 7.
std::string ProgramWeekdayName(int weekday);
