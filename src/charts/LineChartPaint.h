#pragma once
// The working state of one paint of the line chart, shared by the files that draw its parts.

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"

#include "charts/LineChartModel.h"

class CItemInfo;

namespace chartpaint {
constexpr COLORREF kNightText = 0x80FFFF;

inline std::string Format(const char* format, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

inline std::string FormatStr(int id, auto... args) {
    const std::string pattern = Str(id);
    return Format(pattern.c_str(), args...);
}

inline std::tm LocalTm(std::time_t t) {
    std::tm tmv{};
    localtime_r(&t, &tmv);
    return tmv;
}

inline char DecimalSep() {
    return gTVS.szDecimalSep[0] ? gTVS.szDecimalSep[0] : ',';
}

inline bool Night() {
    return IsOptionSet(OPT_NIGHT_DESIGN) != 0;
}

} // namespace chartpaint

// The state of one paint.
struct CLineChartModel::SPaint {
    const SChartEnv& env;
    SChartPicture& pic;
    int cx = 0, cy = 0;
    int view = 0;
    int start = 0, end = 0;
    CTreeItem* selected = nullptr;
    int focusSub = -1;
    bool selectedIsRoot = false;
    int category = -1;
    int groupIndex = 0;
    std::string groupText;
    CItemInfo* focused = nullptr;
    SSeries focusedSeries;
    std::string a, b; // caption texts of group mode

    void Add(SChartOp op) { pic.ops.push_back(std::move(op)); }
    void Line(int x1, int y1, int x2, int y2, COLORREF c, int style = PEN_SOLID, int width = 1) {
        SChartOp o;
        o.op = EChartOp::Line;
        o.x1 = x1;
        o.y1 = y1;
        o.x2 = x2;
        o.y2 = y2;
        o.colour = c;
        o.penStyle = style;
        o.width = width;
        Add(std::move(o));
    }
    void Text(int x, int y, std::string text, COLORREF c, int align, bool opaque, COLORREF back, int valign = TEXT_TOP,
              bool chartFont = false) {
        SChartOp o;
        o.op = EChartOp::Text;
        o.x1 = x;
        o.y1 = y;
        o.text = std::move(text);
        o.colour = c;
        o.colour2 = back;
        o.align = align;
        o.valign = valign;
        o.opaque = opaque;
        o.chartFont = chartFont;
        Add(std::move(o));
    }
    void Fill(SChartRect rc, COLORREF c) {
        SChartOp o;
        o.op = EChartOp::FillRect;
        o.rc = rc;
        o.colour = c;
        Add(std::move(o));
    }
};

// The time slots of one paint: ten-second slots of a day or hours of a year.
struct CLineChartModel::SSlots {
    bool year = false;
    int first = 0, endSlot = 0; // the window's slots
    int shownEnd = 0;           // the end of the slots shown (now, where the window holds now)
    int totalLimit = 0;         // the end of the slots the caption's totals sum
    int shownCount = 0;
    std::vector<int> xs; // x of each slot shown
};
