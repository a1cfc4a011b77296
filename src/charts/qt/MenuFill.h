#pragma once
// The chart windows' context menus are built as item lists (charts/LineChartMenus.h); this puts
// such a list into a QMenu: separators, sub-menus, and actions that carry their command id.

#include <vector>

#include "charts/LineChartMenus.h"

class QMenu;

void FillMenu(QMenu& menu, const std::vector<SMenuItem>& items);
