#pragma once
// The row formatter of the Kalendro root: the clock, weekday and calendar week on the root row,
// four timers (daily, weekly, monthly, yearly) whose one-minute windows after their two timer
// times fire the rows' actions, the sun's elevation and azimuth, the moon and a tide level.
// Everything comes from the program clock.

class CTabulorixTree;
class CTreeItem;

// Always 0.
int UpdateKalendroRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// Forgets the moon phase last shown (start-up, tests).
void ResetCalendarRowState();
