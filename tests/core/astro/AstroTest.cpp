#include "core/astro/Astro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<double>> ReadFixture(const std::string& name, std::size_t columns) {
    std::ifstream in(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/astro/" + name);
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::vector<double> row(columns);
        for (double& v : row)
            fields >> v;
        if (fields)
            rows.push_back(row);
    }
    return rows;
}

double AngleDistance(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

TEST(Sun, ElevationAndAzimuthMatchTheNoaaEquations) {
    const auto rows = ReadFixture("sun_noaa.txt", 5);
    ASSERT_GE(rows.size(), 10u);
    // The result must not depend on the computer's zone: the time is an instant.
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        SetZone(zone);
        for (const auto& r : rows) {
            double azimuth = -1;
            const double elevation = GetSunPosition(static_cast<std::time_t>(r[0]), r[1], r[2], azimuth) - 180;
            EXPECT_NEAR(elevation, r[3], 0.3) << zone << " t=" << r[0] << " lat=" << r[2];
            if (r[3] < 88) { // the azimuth is ill-defined at the zenith
                EXPECT_LT(AngleDistance(azimuth, r[4]), 0.5) << zone << " t=" << r[0] << " az=" << azimuth;
            }
        }
    }
    unsetenv("TZ");
    tzset();
}

// The sun's geometric elevation and azimuth after the low-precision solar coordinates of Meeus
// (the equations of the NOAA solar calculator), written apart from the program's own algorithm.
// The azimuth comes from atan2, so it needs no choice of side of the east-west line.
struct SSunReference {
    double elevation; // degrees, without refraction
    double azimuth;   // degrees clockwise from north
};

SSunReference ReferenceSun(std::time_t t, double longitude, double latitude) {
    constexpr double kToRad = M_PI / 180.0;
    const double jd = static_cast<double>(t) / 86400.0 + 2440587.5;
    const double jc = (jd - 2451545.0) / 36525.0;
    const double l0 = std::fmod(280.46646 + jc * (36000.76983 + jc * 0.0003032), 360.0);
    const double m = 357.52911 + jc * (35999.05029 - 0.0001537 * jc);
    const double e = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc);
    const double mr = m * kToRad;
    const double center = std::sin(mr) * (1.914602 - jc * (0.004817 + 0.000014 * jc)) +
                          std::sin(2 * mr) * (0.019993 - 0.000101 * jc) + std::sin(3 * mr) * 0.000289;
    const double omega = (125.04 - 1934.136 * jc) * kToRad;
    const double lambda = (l0 + center - 0.00569 - 0.00478 * std::sin(omega)) * kToRad;
    const double eps0 = 23 + (26 + (21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813))) / 60) / 60;
    const double eps = (eps0 + 0.00256 * std::cos(omega)) * kToRad;
    const double decl = std::asin(std::sin(eps) * std::sin(lambda));
    const double y = std::tan(eps / 2) * std::tan(eps / 2);
    const double l0r = l0 * kToRad;
    const double eqTimeMinutes =
        4 / kToRad *
        (y * std::sin(2 * l0r) - 2 * e * std::sin(mr) + 4 * e * y * std::sin(mr) * std::cos(2 * l0r) -
         0.5 * y * y * std::sin(4 * l0r) - 1.25 * e * e * std::sin(2 * mr));
    const double minutesOfDay = static_cast<double>(((t % 86400) + 86400) % 86400) / 60.0;
    const double trueSolarMinutes = std::fmod(minutesOfDay + eqTimeMinutes + 4 * longitude + 2880, 1440.0);
    const double hourAngle = (trueSolarMinutes / 4 - 180) * kToRad;
    const double lat = latitude * kToRad;
    const double sinElevation = std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(hourAngle);
    const double azimuth =
        std::atan2(std::sin(hourAngle), std::cos(hourAngle) * std::sin(lat) - std::tan(decl) * std::cos(lat)) / kToRad +
        180;
    return {std::asin(std::clamp(sinElevation, -1.0, 1.0)) / kToRad, std::fmod(azimuth, 360.0)};
}

// Every minute while the sun is within a few degrees of the horizon, the side of the east-west
// line included: there the sun crosses due east after sunrise and due west before sunset when
// its declination and the latitude have the same sign, and near the equinoxes at the horizon.
TEST(Sun, AzimuthAroundSunriseAndSunsetMatchesAnIndependentFormula) {
    struct {
        const char* name;
        double longitude, latitude;
    } places[] = {
        {"equator", 0.0, 0.0},      {"Quito", -78.5, -0.2},   {"Berlin", 13.4, 52.5},
        {"New York", -74.0, 40.7},  {"Sydney", 151.2, -33.9}, {"Cape Town", 18.4, -33.9},
        {"Singapore", 103.8, 1.35}, {"Tromso", 18.9, 69.6},   {"Reykjavik", -21.9, 64.1},
    };
    struct {
        int year, month, day;
    } dates[] = {
        {2024, 3, 20}, {2024, 9, 22},  {2025, 3, 20}, {2023, 9, 23}, // equinoxes
        {2024, 6, 21}, {2024, 12, 21}, {2024, 5, 1},  {2024, 8, 10}, {2025, 2, 5}, {2025, 10, 28},
    };
    int checked = 0;
    for (const auto& place : places) {
        for (const auto& date : dates) {
            // The whole UTC day of the date and the next, so that every local sunrise and sunset
            // of the date is inside.
            std::tm fields{};
            fields.tm_year = date.year - 1900;
            fields.tm_mon = date.month - 1;
            fields.tm_mday = date.day;
            const std::time_t start = timegm(&fields);
            for (std::time_t t = start; t < start + 2 * 86400; t += 60) {
                const SSunReference ref = ReferenceSun(t, place.longitude, place.latitude);
                if (ref.elevation < -1.0 || ref.elevation > 6.0)
                    continue;
                double azimuth = -1;
                GetSunPosition(t, place.longitude, place.latitude, azimuth);
                ++checked;
                ASSERT_LT(AngleDistance(azimuth, ref.azimuth), 0.05)
                    << place.name << " " << date.year << "-" << date.month << "-" << date.day << " t=" << t
                    << " elevation " << ref.elevation << ": azimuth " << azimuth << ", expected " << ref.azimuth;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(Moon, AgeIlluminationAndPhase) {
    EXPECT_DOUBLE_EQ(MoonAge(kMoonEpoch), 0.0);
    EXPECT_EQ(MoonPhaseIndex(MoonAge(kMoonEpoch)), 0);
    const std::int64_t half = kMoonEpoch + kMoonPeriodSeconds / 2;
    EXPECT_NEAR(MoonIllumination(MoonAge(half)), 1.0, 1e-5);
    EXPECT_EQ(MoonPhaseIndex(MoonAge(half)), 4);
    // Before the epoch the age is the same as one period later, never negative.
    for (std::int64_t back : {1LL, 86400LL, 1000000LL, 40LL * kMoonPeriodSeconds + 12345}) {
        const double age = MoonAge(kMoonEpoch - back);
        EXPECT_GE(age, 0.0) << back;
        EXPECT_LT(age, 1.0) << back;
        EXPECT_DOUBLE_EQ(age, MoonAge(kMoonEpoch - back + 50 * kMoonPeriodSeconds)) << back;
    }
    // A published new moon (2000-01-06 18:14 UTC) is near age 0 by this count.
    const double age2000 = MoonAge(947182440);
    EXPECT_LT(std::min(age2000, 1 - age2000), 0.02);
}

TEST(Moon, PhaseBoundaries) {
    struct {
        double age;
        int phase;
    } cases[] = {
        {0.0, 0},   {0.0249, 0}, {0.025, 1}, {0.2249, 1}, {0.225, 2},  {0.275, 3},  {0.475, 4},
        {0.525, 5}, {0.7349, 5}, {0.735, 6}, {0.775, 7},  {0.9748, 7}, {0.9749, 0}, {0.999, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MoonPhaseIndex(c.age), c.phase) << c.age;
    EXPECT_DOUBLE_EQ(MoonIllumination(0.25), 0.5);
    EXPECT_DOUBLE_EQ(MoonIllumination(0.75), 0.5);
}

TEST(Tide, LevelOverOnePeriod) {
    const std::int64_t offset = 3600;
    const std::int64_t t0 = kTideEpoch + offset;
    const std::int64_t q = static_cast<std::int64_t>(kTideQuarterSeconds);
    EXPECT_NEAR(TideLevel(t0, 0, offset), 100, 1e-9);
    EXPECT_NEAR(TideLevel(t0 + q, 0, offset), 200, 1e-9);
    EXPECT_NEAR(TideLevel(t0 + 2 * q, 0, offset), 100, 1e-6);
    EXPECT_NEAR(TideLevel(t0 + 3 * q, 0, offset), 0, 1e-6);
    EXPECT_NEAR(TideLevel(t0 + 4 * q + 77, 0, offset), TideLevel(t0 + 77, 0, offset), 1e-6);
}

TEST(GaussKrueger, CentralMeridianExactly) {
    double lon = 0, lat = 0;
    EXPECT_EQ(GaussKruegerToGeo(3500000, 5400000, lon, lat), 1);
    EXPECT_DOUBLE_EQ(lon, 9.0);
    EXPECT_NEAR(lat, 48.738541984, 1e-6);
}

TEST(GaussKrueger, MatchesProjOverFourZones) {
    const auto rows = ReadFixture("gauss_krueger_proj.txt", 4);
    ASSERT_EQ(rows.size(), 40u);
    for (const auto& r : rows) {
        double lon = 0, lat = 0;
        GaussKruegerToGeo(r[0], r[1], lon, lat);
        // 1e-5 degrees is about a metre; the cell positions come in steps of 10 m.
        EXPECT_NEAR(lon, r[2], 1e-5) << r[0] << " " << r[1];
        EXPECT_NEAR(lat, r[3], 1e-5) << r[0] << " " << r[1];
    }
}

} // namespace
