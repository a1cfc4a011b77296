#pragma once
// Statistics of a stored day or year: instead of the row formatters, the refresh pass of a grid
// that shows a stored period fills each row's cells from its history store over the grid's
// current time range: mean, minimum and maximum with their times, the bar of the mean and the
// standard deviation ("StdAbw").

class CTabulorixTree;
class CTreeItem;

// Always 1.
int UpdateRangeStatistics(CTabulorixTree& grid);

// Price per unit of the consumption view: the number stored in the row's value column ("06")
// when that text is longer than 2 characters, else 0.2.
double ConsumptionPrice(const CTabulorixTree& grid, const CTreeItem* node);
