#pragma once
// The values of the NMEA receiver page apart from its widgets: what the page shows for the first
// receiver record and the settings, the checks of the typed numbers, and the commit into the
// five receiver records, option 19 and the settings, with the messages the main view gets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr int kGpsBauds[10] = {4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200, 230400, 460800};
// The list entry of a baud rate; any other rate selects "4800".
int GpsBaudIndex(int baud);
// The port the page shows for a stored one: above 255 gives 256, 1 or less gives 1.
int GpsPagePort(int port);

// A number typed by the user: ',' or '.' as decimal separator, blanks around it allowed.
[[nodiscard]] std::optional<double> ParseUserNumber(std::string_view text);

// The numeric edits of the page, each with its accepted range.
enum EGpsEdit : int {
    GPS_EDIT_PORT,          // 1315
    GPS_EDIT_ALTITUDE,      // 1326: fixed altitude, or the altitude scale start
    GPS_EDIT_LONGITUDE,     // 1084: fixed longitude, or the longitude scale start
    GPS_EDIT_LATITUDE,      // 1086: fixed latitude, or the latitude scale start
    GPS_EDIT_SPEED_END,     // 1324
    GPS_EDIT_ALTITUDE_END,  // 1327
    GPS_EDIT_LONGITUDE_END, // 1085
    GPS_EDIT_LATITUDE_END,  // 1087
    GPS_EDITS
};
struct SGpsEditRange {
    int nControl;
    double dMin, dMax;
};
constexpr SGpsEditRange kGpsEditRanges[GPS_EDITS] = {
    {1315, 1, 256}, {1326, -500, 5000}, {1084, -180, 180}, {1086, -90, 90},
    {1324, 0, 400}, {1327, -400, 6000}, {1085, -180, 180}, {1087, -90, 90},
};

struct SGpsPageValues {
    bool bScaleLayout = false; // opened with SHIFT held
    bool bSubtractGeoid = false;
    bool bFixedPort = false;
    bool bFixedPosition = false;
    bool bReduceToSeaLevel = false;
    bool bSetClock = false; // "GPS_SET_CLOCK": the receiver sets the PC clock
    int nBaudIndex = 0;
    int nSpeedUnit = 0;    // 0 km/h, 1 mph, 2 kn
    int nAltitudeUnit = 0; // 0 m, 1 ft
    double dSpeedStart = 0;
    double adEdits[GPS_EDITS] = {}; // EGpsEdit order
};

// What the page shows when it opens (from the first receiver record, option 19 and the settings).
SGpsPageValues LoadGpsPageValues(bool scaleLayout);

// The first edit whose text is no number in its range (its EGpsEdit), or nothing when all are.
// In the normal layout the scale ends are not checked: they are hidden and hold their values.
std::optional<int> CheckGpsEdits(const std::string (&texts)[GPS_EDITS], bool scaleLayout, double (&out)[GPS_EDITS]);

// A program message the page sends (bPost false) or posts to the main view.
struct SPageMessage {
    std::uint32_t nMessage;
    std::uint32_t wParam;
    std::uint32_t lParam;
    bool bPost;
};
// Writes the page's values into the records and the settings; returns the messages for the
// main view (in order).
std::vector<SPageMessage> CommitGpsPage(const SGpsPageValues& v);
