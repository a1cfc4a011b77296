#include "core/astro/Astro.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kDeg = 180.0 / kPi;
constexpr double kRad = kPi / 180.0;
} // namespace

double GetSunPosition(std::time_t time, double longitude, double latitude, double& azimuth) {
    // Walraven's solar position algorithm. It works in universal time; the local time of the
    // caller and its zone's offset at that moment cancel out, so the UTC parts of the time are
    // taken directly (that also keeps the day and the hour consistent across local midnight).
    struct tm utc {};
    gmtime_r(&time, &utc);
    const double h = utc.tm_hour + utc.tm_min / 60.0 + utc.tm_sec / 3600.0;
    const int d = utc.tm_yday + 1;
    const int y = utc.tm_year + 1900 - 1980;
    const int l = y / 4;
    double t = 365.0 * y + l + d - 1 + h / 24.0;
    if (y == 4 * l)
        t -= 1;
    if (y < 0 && y != 4 * l)
        t -= 1;

    const double theta = 2 * kPi * t / 365.25;
    const double g = -0.031271 - 4.53963e-7 * t + theta;
    const double lambda =
        4.900968 + 3.67474e-7 * t + (0.033434 - 2.3e-9 * t) * std::sin(g) + 0.000349 * std::sin(2 * g) + theta;
    const double eps = 0.40914 - 6.2149e-9 * t;
    double ra = std::atan2(std::sin(lambda) * std::cos(eps), std::cos(lambda));
    if (ra < 0)
        ra += 2 * kPi;
    const double dec = std::asin(std::sin(lambda) * std::sin(eps));

    double st = 1.759335 + 2 * kPi * (t / 365.25 - y) + 3.694e-7 * t;
    if (st > 2 * kPi)
        st -= 2 * kPi;
    double s = (15 * h + longitude) * kRad + st;
    if (s > 2 * kPi)
        s -= 2 * kPi;
    const double hourAngle = ra - s;

    const double phi = latitude * kRad;
    const double e0 =
        std::asin(std::clamp(std::cos(phi) * std::cos(dec) * std::cos(hourAngle) + std::sin(dec) * std::sin(phi), -1.0,
                             1.0)) *
        kDeg;
    double e = e0;
    if (e0 > -0.766)
        e = e0 + 3.51823 * (0.1594 + 0.0196 * e0 + 0.00002 * e0 * e0) / (1 + 0.505 * e0 + 0.0845 * e0 * e0);

    const double a = std::asin(std::clamp(std::sin(hourAngle) * std::cos(dec) / std::cos(e0 * kRad), -1.0, 1.0)) * kDeg;
    // The sun stands on the polar side of the east-west line when sin(dec) >= sin(e0) sin(lat).
    // Written without dividing by sin(lat), the test holds in both hemispheres and on the equator.
    // It takes the geometric elevation: refraction lifts the sun only in the picture, and with
    // the lifted elevation the sun near due east or west was put on the wrong side of the line
    // for minutes after sunrise and before sunset (the azimuth mirrored, degrees off).
    double q;
    if (std::sin(dec) >= std::sin(e0 * kRad) * std::sin(phi))
        q = 180 - (a < 0 ? a + 360 : a);
    else
        q = a;
    azimuth = 180 - q;
    return e + 180;
}

double MoonAge(std::int64_t unixTime) {
    std::int64_t r = (unixTime - kMoonEpoch) % kMoonPeriodSeconds;
    if (r < 0)
        r += kMoonPeriodSeconds;
    return static_cast<double>(r) / 86400.0 / kSynodicMonthDays;
}

double MoonIllumination(double age) {
    return age <= 0.5 ? 2 * age : 2 * (1 - age);
}

int MoonPhaseIndex(double age) {
    if (age < 0.025 || age >= 0.9749)
        return 0;
    if (age >= 0.775)
        return 7;
    if (age >= 0.735)
        return 6;
    if (age >= 0.525)
        return 5;
    if (age >= 0.475)
        return 4;
    if (age >= 0.275)
        return 3;
    if (age >= 0.225)
        return 2;
    return 1;
}

double TideLevel(std::int64_t unixTime, int /*unused*/, std::int64_t offsetSeconds) {
    struct tm check {};
    check.tm_year = 2022 - 1900;
    check.tm_mon = 11;
    check.tm_mday = 27;
    check.tm_hour = 2;
    check.tm_min = 7;
    check.tm_isdst = -1;
    if (std::mktime(&check) == static_cast<std::time_t>(-1))
        throw std::invalid_argument("TideLevel: the reference date cannot be converted");
    const double x = static_cast<double>(unixTime - offsetSeconds - kTideEpoch) / kTideQuarterSeconds;
    return 100 + 100 * std::sin(x * kPi / 2);
}

int GaussKruegerToGeo(double right, double high, double& longitude, double& latitude) {
    const double x = high / 10000855.7646;
    const double s = x * x;
    const double bfSeconds =
        ((((((5.62025e-6 * s - 4.36398e-5) * s + 0.00022976983) * s - 0.00113566119) * s + 0.00424914906) * s -
          0.00831729565) *
             s +
         1) *
        325632.08677 * x;
    const double bf = bfSeconds / 3600.0 * kRad;
    const double cosBf = std::cos(bf);
    const double eta2 = 0.0067192188 * cosBf * cosBf;
    const double t = std::tan(bf);
    const double n = 6398786.849 / std::sqrt(1 + eta2);
    const double zone = std::floor(right / 1000000.0);
    const double y = (right - zone * 1000000.0 - 500000.0) / n;
    const double y2 = y * y;
    const double t2 = t * t;
    latitude = (bf - y2 * t * (1 + eta2) / 2 + y2 * y2 * t * (5 + 3 * t2 + 6 * eta2 - 6 * eta2 * t2) / 24) * kDeg;
    longitude =
        (y - y2 * y * (1 + 2 * t2 + eta2) / 6 + y2 * y2 * y * (1 + 28 * t2 + 24 * t2 * t2) / 120) * kDeg / cosBf +
        3 * zone;
    return 1;
}
