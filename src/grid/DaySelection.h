#pragma once
// Day selection (CTabulorixTree::SelectDay, DaySelection.cpp): a grid shows the live day, a
// stored day (from a day file "...YYYYMMDD.dat") or a stored year. Selecting sets the shown
// period, the day's midnight, its ISO week, whether it is a rest day or a public holiday, and
// resets the time windows of the range statistics unless they already span the whole period.
// "Today" is the day of the program's clock (ProgramClock()).

#include <ctime>
#include <string_view>

// The date at the end of a day-file name: the eight characters before a ".dat" extension (any
// case), else the last eight characters, as YYYYMMDD. False when the name is too short, a field
// holds no number, the year lies outside 2006..2036 or the day does not exist in its month.
[[nodiscard]] bool ParseDayFileDate(std::string_view fileName, int& year, int& month, int& day);
