#pragma once
// The row formatter of a Position root (one NMEA receiver): position, altitude, speed, course,
// precision, satellites and the NMEA weather values, shown unscaled, with minimum and maximum
// and their times in the channel records. The root row shows the receiver's state and its
// clock in local time; full passes with a good fix keep the offset between the PC clock and
// the receiver's and may set the PC clock from it (when the user enabled that).

#include <functional>
#include <optional>
#include <utility>

class CTabulorixTree;
class CTreeItem;

// Always 0.
int UpdatePositionRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// The icon of a wind direction in degrees: one of the sixteen compass images 70..85.
int WindDirectionImage(double degrees);

// What sets the PC clock from a receiver (default SetGPSToSystemTime, which does nothing
// unless the user enabled it); tests install a recorder. An empty function restores the default.
void SetPositionClockSetter(std::function<int(int receiver)> setter);

// The receiver services the grid and the status SMS ask for (position, clock difference,
// altitude, position row values, the modem's cell position text).
struct SGridLiveServices;
void FillPositionServices(SGridLiveServices& services);
// The first receiver's position (longitude, latitude) while it has a fix of now; none while no
// receiver is counted, it has no fix, or it fell silent (its reads timed out).
std::optional<std::pair<double, double>> CurrentGpsPosition();
// The raw value of a position row type of receiver group, as the rows show it; none without a
// receiver.
std::optional<double> PositionRowValue(int group, int type);
