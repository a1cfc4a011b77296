#pragma once
// The row formatter of the WEATHER root (the USB weather station). Each row asks the station
// for its quantity in the unit its unit cell names; the value is shown as it is (the row's
// scaling maps it back only for the store). Minimum, maximum, their times and the alarm marks
// live in the station's state record, which the statistics lookup of the category serves, so
// the statistics reset reaches them too.

#include <string_view>

class CTabulorixTree;
class CTreeItem;

// 1 after the walk; 0 when the root is not valid.
int UpdateWeatherRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// The unit code a row of that value code hands the station for its unit cell text (only the
// first 15 characters count, compared exactly); -1 for a text that names no unit of the row.
int WeatherUnitCode(int type, std::string_view unitText);

// The statistics lookup and the rain-base reset of the weather rows (start-up, tests).
void InstallWeatherRowServices();
void ReleaseWeatherRowServices();
