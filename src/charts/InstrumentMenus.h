#pragma once
// The instrument's two context menus and its tooltip as pure builders: the window gathers the
// facts of the moment, the builders turn them into items or text, and the window runs the id
// the user picks. Also the small rules of the mouse handling (inner rectangle, wheel steps,
// standard view).

#include <string>
#include <vector>

#include "charts/LineChartMenus.h"

// Item ids of the instrument menus (their texts are the string table's entries of the same
// number; separators are id 0).
enum : int {
    IM_CAPTION = 13226,
    IM_HELP = 20125,
    IM_WEB = 20211,
    IM_NEEDLE_COLOUR = 20161,
    IM_LIMIT_COLOUR = 20201,
    IM_TEXT_COLOUR = 20200,
    IM_RESET_COLOURS = 20209,
    IM_STANDARD_VIEW = 13227,
    IM_DIGITAL = 13413,
    IM_ANALOG = 13414,
    IM_PRINT = 13343,
    IM_WINDOW_COPY = 22022,
    IM_NIGHT = 20650,
    IM_LOAD_LAYOUT = 20198,
    IM_AUTO_LAYOUT = 20641,
    IM_SAVE_LAYOUT = 20199,
    IM_FIX_LAYOUT = 20673,
    IM_TOPMOST = 20994,
    IM_SHOW_POSITION = 22071,
    IM_SHOW_MODE = 22076,
    IM_TRACK_POSITION = 22073,
    IM_TRACK_MODE = 22077,
    IM_ROUTE_SHOW = 22067,
    IM_RESET_MINMAX = 22069,
    IM_CLOSE = 20194,
    IM_CLOSE_ALL = 13225,
    IM_MINIMISE = 13405,
    IM_INFO = 20649,
    IM_WEB2 = 20644,
    IM_OPTIONS = 20648,
    IM_EXIT = 20927,
};

struct SInstrumentMenuFacts {
    int width = 0, height = 0; // client size
    bool captionShown = true;
    bool openGL = false;
    bool digital = false;
    bool fixed = false;        // option 2
    bool standardView = false; // IsStandardInstrumentView
    bool coloursAtDefault = false;
    bool nightDesign = false;    // option 14
    bool autoLayout = false;     // option 13
    bool trackingOption = false; // option 18
    bool topmost = false;
    bool globeItems = false; // category bit 6 and CTRL held
    bool tracking = false;   // the globe file was written less than 3000 ms ago
    int kind = 0;
};

std::vector<SMenuItem> BuildInstrumentMenu(const SInstrumentMenuFacts& f);
std::vector<SMenuItem> BuildInstrumentShortMenu(const SInstrumentMenuFacts& f);

// Whether the globe viewer file counts as live: written at most 2999 ms before now.
bool GlobeTracking(unsigned nowMs, unsigned lastWriteMs);

// The colours a reset gives: shared 5 = 0x6F6F6F, 7 = RGB(255, 160, 160), 0 and 3 = the face.
bool SharedColoursAtDefault(unsigned c0, unsigned c3, unsigned c5, unsigned c7, unsigned buttonFace);

struct SInstrumentTipFacts {
    bool fixed = false;
    bool focused = false;
    int part = 0;
    bool turnCursor = false; // the turning cursor is shown
    bool captionShown = true;
    bool overClient = true;
    int width = 0, height = 0;                                    // window size
    std::string name, location;                                   // sub-items 2 and 4
    std::string minimum, minimumTime, maximum, maximumTime, unit; // sub-items 17..20
};
std::string InstrumentTooltip(const SInstrumentTipFacts& f);

// The client area less 20 pixels on each side (width/20 from 420 pixels on).
struct SInnerRect {
    int left, top, right, bottom;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
SInnerRect InstrumentInnerRect(int width, int height);

// The view distance after a SHIFT wheel step (-24.5 .. 11.5).
float WheelViewDistance(float distance, int delta);
// The position zoom of a GPS altitude instrument after one wheel step (500 .. 6000).
double WheelPositionZoom(double zoom, int delta);

struct SStandardViewFacts {
    int width = 0, height = 0, standardSize = 0;
    bool digital = false;
    float rotX = 0, rotY = 0, rotZ = 0, viewDistance = -4;
    double positionZoom = 500; // of the instrument's receiver (500 without one)
};
bool IsStandardInstrumentView(const SStandardViewFacts& f);
