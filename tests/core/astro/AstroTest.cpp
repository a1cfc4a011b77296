#include "core/astro/Astro.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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
