#pragma once
// One NMEA receiver; the positioning code completes its fields. The UI thread writes the scale
// limits and the position, the receiver thread and the formatters read them: every word through
// the accessors (atomic, relaxed).

#include <atomic>
#include <cstdint>

struct SGPSReceiver {
    std::int32_t nSatsUsed;   // satellites used, -1 before any fix data
    std::int32_t nSatsInView; // satellites in view
    // Scale start and end of the position rows: [0] speed, [1] altitude, [2] longitude,
    // [3] latitude.
    double adScaleLimits[4][2];
    // The program's current position (record 0 only): longitude, latitude, altitude (m).
    double dLongitude;
    double dLatitude;
    double dAltitude;

    static double Load(const double& d) {
        return std::atomic_ref<double>(const_cast<double&>(d)).load(std::memory_order_relaxed);
    }
    static void Store(double& d, double v) { std::atomic_ref<double>(d).store(v, std::memory_order_relaxed); }
    void SetScaleLimits(int pair, double start, double end) {
        if (pair < 0 || pair > 3)
            return;
        Store(adScaleLimits[pair][0], start);
        Store(adScaleLimits[pair][1], end);
    }
    double ScaleLimit(int pair, int which) const {
        return pair >= 0 && pair < 4 && (which == 0 || which == 1) ? Load(adScaleLimits[pair][which]) : 0.0;
    }
    void SetPosition(double longitude, double latitude, double altitude) {
        Store(dLongitude, longitude);
        Store(dLatitude, latitude);
        Store(dAltitude, altitude);
    }
    double Longitude() const { return Load(dLongitude); }
    double Latitude() const { return Load(dLatitude); }
    double Altitude() const { return Load(dAltitude); }
};
