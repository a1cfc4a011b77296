#pragma once
// The context menus of the two OpenGL charts as plain item lists (the line chart's SMenuItem):
// a pure builder per chart turns the facts of the moment into the shown items, in order,
// separators as id 0. The windows show them and run the chosen id.

#include <string>
#include <vector>

#include "charts/LineChartMenus.h"
#include "core/foundation/Types.h"

// Item ids: the string-table numbers of their texts.
enum : int {
    GLM_CAPTION = 13226,
    GLM_HELP = 20125,
    GLM_WEB = 20211,
    GLM_LINE_COLOUR = 20161,
    GLM_LIMIT_COLOUR = 20201,
    GLM_GRID_COLOUR = 20200,
    GLM_BACK_COLOUR = 20202,
    GLM_RESET_COLOURS = 20209,
    GLM_AUTO_SCALE = 13403,
    GLM_PRINT_3D = 13309,
    GLM_PRINT_CLASSES = 13308,
    GLM_WINDOW_COPY = 22022,
    GLM_COPY_VALUES = 22029,
    GLM_EXCEL = 22014,
    GLM_ROUTE_EXPORT = 22072,
    GLM_CLASS_ROW = 20286,
    GLM_CLASS_MARKED = 22013,
    GLM_CLASS_GROUP = 22012,
    GLM_CLASS_LOCATION = 22009,
    GLM_INSTRUMENT = 20128,
    GLM_LOAD_LAYOUT = 20198,
    GLM_SAVE_LAYOUT = 20199,
    GLM_FIX_LAYOUT = 20673,
    GLM_AUTO_LAYOUT = 20641,
    GLM_CLOSE = 20194,
};

// The colours a reset gives.
constexpr COLORREF kGLDefaultGrid = 0x6F6F6F;
constexpr COLORREF kGLDefaultLimit = 0xA0A0FF;
constexpr COLORREF kGLDefaultBackground = 0xFFFFFF;

struct SGLMenuFacts {
    bool captionShown = true;
    COLORREF crGrid = kGLDefaultGrid, crLimit = kGLDefaultLimit, crBackground = kGLDefaultBackground;
    bool selectedIsRoot = false;
    std::string rowName;       // list column 3 of the selected row
    bool layoutStored = false; // a saved instrument arrangement exists
    bool fixedLayout = false;  // option 2
    bool autoLayout = false;   // option 13
    // 3-D chart
    bool autoScale = true;         // automatic scaling of the position axes
    bool positionCategory = false; // bit 6 of the shown categories: the export item's text
    // class chart
    bool multiRow = false;
    bool hasRowRecord = false;
    int focusSubItem = -1;
    std::string rowGroup, rowLocation; // sub-items 3 and 4
};

std::vector<SMenuItem> Build3DGraphMenu(const SGLMenuFacts& f);
std::vector<SMenuItem> BuildClassChartMenu(const SGLMenuFacts& f);
