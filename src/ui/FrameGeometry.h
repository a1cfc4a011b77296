#pragma once
// The main window's geometry and texts as pure functions of the settings, the screens and the
// device counters: the first rectangle, the rectangle of a view type, the position saved after a
// move, the view-type labels and the caption, the default column sets, the device categories the
// view switches on, and the day selector's first list. The frame and the view only apply them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/system/Desktop.h"
#include "grid/ViewCaption.h"

struct SGlobalState;

// A window rectangle as position and size.
struct SWindowRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const SWindowRect&) const = default;
};

// What the window placement asks of the desktop.
struct SScreenFacts {
    int screenWidth = 1920; // primary screen
    int screenHeight = 1080;
    SRect defaultRect{};                          // default rectangle of window family -10
    std::function<bool(const SRect&)> onMonitor;  // the rectangle meets a monitor's work area
    std::function<SRect(const SRect&)> monitorOf; // work area of the monitor nearest to it
};

// "VT" as a view type: 4 and more give 4, 1..3 stay, anything else 0.
int ViewTypeFromText(const std::string& text);

// The first placement of the frame.
struct SFirstPlacement {
    int nViewType = 0;
    SWindowRect rc;
    bool bNoStoredPosition = false; // bit 31 of dwFacts
};
// keyOpened: the Application key could be opened (else proposed is taken as it is); vt: the
// "VT" text when stored; position: reads "TLN_WP%d" of a view type (nullopt when missing);
// gpsReceivers: the NMEA receiver count.
SFirstPlacement FirstWindowPlacement(bool keyOpened, const std::optional<std::string>& vt, int currentViewType,
                                     const std::function<std::optional<std::string>(int)>& position,
                                     SWindowRect proposed, const SScreenFacts& screen);

// The rectangle a view type gives the frame (null: leave the window where it is). stored: the
// type's "TLN_WP%d" text; consumptionWidth: for type 4 the width its columns need (frames,
// scroll bar and columns); maximised: the frame is maximised now.
std::optional<SWindowRect> ViewModeRect(int viewType, const std::optional<std::string>& stored, bool maximised,
                                        int consumptionWidth, const SScreenFacts& screen);

// The position kept after a move or resize: at least 64 x 64, inside the monitor's full area.
SWindowRect ClampToMonitor(SWindowRect rc, const SRect& monitor);

// "%d %d %d %d" of a rectangle, as stored in "TLN_WP%d".
std::string PositionText(const SWindowRect& rc);

// Whether the frame's rectangle is saved when the window goes away (wider and higher than 150).
bool IsSavedAtDestroy(const SWindowRect& rc);

// Writes the default column mask and first collapsed mask of view types 0..4 into g_ViewState.
void WriteViewStateDefaults(SGlobalState& state);

// Adjusts the category masks and dwFacts from the device counters (GSM modems, NMEA receivers,
// meters, S0 adapters, the X10 interface), as the view does when it is created. House codes
// come from dwX10HouseCodes: with none set, house code A is switched on.
void ApplyDeviceCategories(SGlobalState& state);

// The first list of the day selector: "Heute", one entry per day folder except the newest
// (names sorted newest first; invalid dates left out), then "Heute" three times. weekday gives
// the abbreviated weekday of a date, or nullopt when that day cannot be represented.
std::vector<std::string> DaySelectorEntries(const std::vector<std::string>& folderNamesNewestFirst,
                                            const std::string& today,
                                            const std::function<std::optional<std::string>(int, int, int)>& weekday);

// The shown period of a stored day or year for the title.
struct SPeriodInput {
    int nShownPeriod = 1;       // 1 a stored day, 2 or more a year
    int nYear = 0;              // the shown year (year lists)
    std::int64_t tFirst = 0;    // start of the time window: a day's second, or a year's hour
    std::int64_t tLast = 0;     // its end: a day's last second, or the hour after a year's last
    std::int64_t tShownDay = 0; // midnight of the shown day (local time)
    int nClientWidth = 1000;    // width of the view's client area
};
// weekday: abbreviated weekday of a date; formats: strings 20250 and 20251.
std::string PeriodText(const SPeriodInput& in, const std::function<std::string(int, int, int)>& weekday,
                       const std::string& shortFormat, const std::string& longFormat);

// The title with the shown period: the current title up to its first "[" and the period.
std::string TitleWithPeriod(const std::string& currentTitle, const std::string& period);

// The tool-tip text's string id of a command (0: empty text); the chart options choose the
// "close" texts.
int ToolTipStringId(int command, bool lineChartOpen, bool classChartOpen, bool chart3DOpen);
