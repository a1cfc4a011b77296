#pragma once
// Where the line chart opens and what it stores as its position: pure rules over the stored
// text, the screen size and the desktop's answers, so that they can be checked without windows.

#include <functional>
#include <optional>
#include <string>

#include "core/system/Desktop.h"

struct SChartOpenFacts {
    bool bKeyUsable = true;            // the chart's settings section can be opened
    std::optional<std::string> stored; // "TLN_GP", when present
    int nScreenWidth = 1920;
    int nScreenHeight = 1080;
    std::function<bool(const SRect&)> isOnMonitor; // IsRectOnMonitor
    std::function<void(SRect&)> defaultChartRect;  // GetDefaultWindowRect of the chart family
};

// The window rectangle (left, top, right, bottom) the chart opens with.
SRect ChartOpenRect(const SChartOpenFacts& f);

// The rectangle SavePosition moves the window to and stores: at least 64 x 64, inside the work
// area of the nearest monitor. Returned as left, top, right, bottom.
SRect ChartSaveRect(const SRect& window, const SRect& workArea);

// "%d %d %d %d" of left, top, width and height.
std::string ChartPositionText(const SRect& rc);

// Where a window picture of w x h pixels lands on a printed page of W x H device pixels: scale
// f = min((W - 100) / w, (H - 100) / h), printed size rounded, x = (W - 50 - pw) / 2, y = 50 in
// portrait orientation, else centred.
struct SPrintPlacement {
    double f = 0;
    int pw = 0, ph = 0;
    int x = 0, y = 0;
};
SPrintPlacement PrintPlacement(int pageWidth, int pageHeight, int w, int h, bool portrait);
