/*
 * Works out window rectangles from screen facts and stored text, and fits a picture onto a printed
 * page. A saved position makes a round trip: ChartSaveRect bounds the rectangle, ChartPositionText
 * writes left, top, width and height, and ChartOpenRect parses the same order and adds width and
 * height back onto left and top. Changing the order in one place breaks the other. No state is
 * kept between calls.
 */
#include "charts/LineChartPlacement.h"

#include <algorithm>
#include <cstdio>

SRect ChartOpenRect(const SChartOpenFacts& f) {
    SRect rc{0, 0, 200, 200};
    auto useDefault = [&] {
        if (f.defaultChartRect)
            f.defaultChartRect(rc);
    };
    if (!f.bKeyUsable) {
        rc = {10, 10, 500, 300};
        useDefault();
        return rc;
    }
    if (!f.stored) {
        if (f.nScreenHeight > 800) {
            rc.top = 640;
            rc.bottom = 840;
        } else {
            rc.top = std::min(640, f.nScreenHeight - 200);
            rc.bottom = f.nScreenHeight;
        }
        rc.right = 300;
        useDefault();
        return rc;
    }
    int left = 0, top = 0, width = 0, height = 0;
    // A text that is too short or lacks four numbers leaves rc at 200 x 200 in the corner, without
    // asking defaultChartRect.
    if (f.stored->size() > 10 && std::sscanf(f.stored->c_str(), "%d %d %d %d", &left, &top, &width, &height) == 4) {
        rc = {left, top, left + width, top + height};
        if (f.isOnMonitor && !f.isOnMonitor(rc)) {
            left = std::clamp(left, 0, f.nScreenWidth / 2);
            top = std::clamp(top, 0, std::max(0, f.nScreenHeight - 200));
            width = std::clamp(width, 0, f.nScreenWidth);
            height = std::clamp(height, 0, f.nScreenHeight);
            rc = {left, top, left + width, top + height};
        }
    }
    return rc;
}

SRect ChartSaveRect(const SRect& window, const SRect& work) {
    const int w = std::max(64, window.Width());
    const int h = std::max(64, window.Height());
    int left = std::max(work.left, window.left);
    left = std::min(left, work.right - w);
    int top = std::max(work.top, window.top);
    top = std::min(top, work.bottom - h);
    return {left, top, left + w, top + h};
}

std::string ChartPositionText(const SRect& rc) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d %d %d %d", rc.left, rc.top, rc.Width(), rc.Height());
    return buf;
}

SPrintPlacement PrintPlacement(int W, int H, int w, int h, bool portrait) {
    SPrintPlacement p;
    if (w <= 0 || h <= 0)
        return p;
    // A 1000 x 500 picture on a 2100 x 3000 page gives f = min(2.0, 5.8) = 2, so it prints 2000 x
    // 1000 at x = 25.
    p.f = std::min(static_cast<double>(W - 100) / w, static_cast<double>(H - 100) / h);
    p.pw = static_cast<int>(w * p.f + 0.5);
    p.ph = static_cast<int>(h * p.f + 0.5);
    p.x = (W - 50 - p.pw) / 2;
    p.y = portrait ? 50 : (H - p.ph) / 2;
    return p;
}
