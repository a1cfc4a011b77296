#pragma once
// Sun, moon and tide for the calendar rows, and Gauss-Krueger coordinates (from the phone's cell
// broadcasts) to geographic ones. Pure functions of a time and a place; angles in degrees.

#include <cstdint>
#include <ctime>

// The sun's elevation above the horizon (with refraction) at the time and place, returned as
// elevation + 180; the azimuth goes to `azimuth`. Longitude east and latitude north positive.
// The time is converted with the UTC offset the time zone has at that moment.
double GetSunPosition(std::time_t time, double longitude, double latitude, double& azimuth);

// The synodic month in days and the new moon the ages count from.
constexpr double kSynodicMonthDays = 29.53058867;
constexpr std::int64_t kMoonEpoch = 1671790620;
constexpr std::int64_t kMoonPeriodSeconds = 2551443;

// The moon's age as a fraction of the synodic month, in [0, 1), also before the epoch.
double MoonAge(std::int64_t unixTime);
// 2 x age up to half a month, then 2 x (1 - age): 0 at new moon, 1 at full moon.
double MoonIllumination(double age);
// The phase 0..7 (0 new moon, 4 full moon) of an age fraction.
int MoonPhaseIndex(double age);

// The tide reference (a high-water crossing of the mean level) and the quarter period (s).
constexpr std::int64_t kTideEpoch = 1672092042;
constexpr double kTideQuarterSeconds = 11178.0;

// A tide level 0..200 (100 = mean) with a period of 12 h 25 min 12 s; offsetSeconds shifts the
// curve to the local harbour. Throws std::invalid_argument when the system cannot convert the
// reference date.
double TideLevel(std::int64_t unixTime, int unused, std::int64_t offsetSeconds);

// Gauss-Krueger (Bessel ellipsoid, 3-degree zones, the zone in the millions digit of the right
// value, false easting 500000 m) to longitude and latitude on the same ellipsoid (no datum
// shift). Returns 1.
int GaussKruegerToGeo(double right, double high, double& longitude, double& latitude);
