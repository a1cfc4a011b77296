#pragma once
// The two context menus of the line chart as plain item lists: one pure builder per menu turns
// the facts of the moment into items (id, text, shown, checked, enabled). The window shows the
// shown items in order and runs the chosen id.

#include <string>
#include <vector>

// Item ids (their texts are the string table's entries of the same number).
enum : int {
    LCM_SEPARATOR = 0,
    LCM_CAPTION = 13226,
    LCM_HELP = 20125,
    LCM_OPTIONS = 20648,
    LCM_INFO = 20649,
    LCM_WEB = 20211,
    LCM_LINE_COLOUR = 20161,
    LCM_LIMIT_COLOUR = 20201,
    LCM_SHOW_LIMITS = 20488,
    LCM_SHOW_LEGEND = 20489,
    LCM_GRID_COLOUR = 20200,
    LCM_BACK_COLOUR = 20202,
    LCM_RESET_COLOURS = 20209,
    LCM_AUTO_SCALE = 13401,
    LCM_CHART_ROW = 20233,
    LCM_CHART_MARKED = 20160,
    LCM_CHART_GROUP = 20220,
    LCM_CHART_LOCATION = 20230,
    LCM_PRINT = 13307,
    LCM_WINDOW_COPY = 22022,
    LCM_COPY_VALUES = 22029,
    LCM_EXCEL = 22014,
    LCM_ROUTE_EXPORT = 22066,
    LCM_TRACK_POSITION = 22073,
    LCM_INSTRUMENT = 20128,
    LCM_NIGHT = 20650,
    LCM_LOAD_LAYOUT = 20198,
    LCM_SAVE_LAYOUT = 20199,
    LCM_FIX_LAYOUT = 20673,
    LCM_AUTO_LAYOUT = 20641,
    LCM_CLOSE = 20194,
    LCM_MINIMISE = 13405,
    LCM_WEB2 = 20644,
    LCM_SELECT_DAY = 22070,
    LCM_DAY_FIRST = 16000,
    LCM_WORK_FOLDER = 20651,
    LCM_SHOW_POSITION = 22071,
    LCM_SHOW_MODE = 22076,
    LCM_TRACK_MODE = 22077,
    LCM_ROUTE_SHOW = 22067,
    LCM_ROUTE_PLAY = 13406,
    LCM_WINDOW_COPY2 = 20652,
    LCM_EXIT = 20927,
};

struct SMenuItem {
    int id = LCM_SEPARATOR;
    std::string text;
    bool checked = false;
    bool enabled = true;
    std::vector<SMenuItem> submenu; // "Tag auswählen"
};

// Facts the menus are built from.
struct SMenuFacts {
    bool captionShown = true;
    bool groupMode = false;
    bool showLimits = true;
    bool showLegend = true;
    bool autoScale = true;
    bool nightDesign = false;
    bool coloursChanged = false;
    bool hasSelectedRow = false;
    bool selectedIsRoot = false;
    bool hasRowRecord = false;
    int focusSubItem = -1;
    std::string rowName, rowGroup, rowLocation;
    bool ctrl = false;
    bool positionCategory = false; // category bit 6 of the category mask
    bool gpsRowInGroup0 = false;   // a row of kind 240 exists in group 0
    bool tracking = false;         // last live-tracking update less than 3000 ms ago
    bool trackingMode = false;     // option 18
    bool layoutStored = false;
    bool fixedLayout = false; // option 2
    bool autoLayout = false;  // option 13
    int zoomLevel = 0;
    // the short menu's day list: current entry and the day texts (entries 1..n)
    int dayCurrent = 0;
    std::vector<std::string> days;
};

// The text of a command on one of a row's cells, alike in the charts' menus and the grid's: the
// command's own text, one blank and the cell's text ("Linien-Diagramm Gruppe GPS", "Instrument
// Höhe").
std::string RowCommandText(int id, const std::string& cell);

// The full menu (right click) and the short menu (right click with SHIFT); only shown items are
// in the list, separators as id 0.
std::vector<SMenuItem> BuildFullMenu(const SMenuFacts& f);
std::vector<SMenuItem> BuildShortMenu(const SMenuFacts& f);

// Whether "Farben zurücksetzen" is offered: the colours differ from those a reset gives.
bool ColoursDifferFromDefaults(bool groupMode, unsigned grid, unsigned limits, unsigned background, unsigned appLimits);
