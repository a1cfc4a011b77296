#include "values/Thermocouple.h"

#include <array>
#include <cmath>
#include <span>

#include "core/state/NodeInfo.h"
#include "values/RowFrame.h"

namespace {

// c0..c9 per type, volts in, degrees Celsius out.
constexpr std::array<std::array<double, 10>, 7> kCurves = {{
    {0, 1000, 0, 0, 0, 0, 0, 0, 0, 0},
    {0.104967248, 17189.45282, -282639.085, 12695339.5, -448703084.6, 1.10866e10, -1.76807e11, 1.71842e12, -9.19278e12,
     2.06132e13},
    {-0.048868252, 19873.14503, -218614.5353, 11569199.78, -264917531.4, 2018441314, 0, 0, 0, 0},
    {0, 25358.34341, -487475.4577, 76254781.77, -3488984063, 0, 0, 0, 0, 0},
    {0.263632917, 179075.491, -48840341.37, 1.90002e10, -4.82704e12, 7.62091e14, -7.20026e16, 3.71496e18, -8.03104e19,
     0},
    {0.927763167, 169526.515, -31568363.94, 8990730663, -1.63565e12, 1.88027e14, -1.37241e16, 6.17501e17, -1.56105e19,
     1.69535e20},
    {0.10086091, 25727.94369, -767345.8295, 78025595.81, -9247486589, 6.97688e11, -2.66192e13, 3.94078e14, 0, 0},
}};

// The reference tables' inverse functions (millivolts in, degrees Celsius out, d0 first), used
// from a voltage on where the short fit of the type no longer holds.
struct SInverseBand {
    double fromMv;            // first voltage of the band
    std::array<double, 10> d; // d0..d9
};
constexpr double kKFromMv = 10.0;
constexpr std::array<SInverseBand, 2> kTypeK = {{
    {10.0,
     {0, 25.08355, 7.860106E-2, -2.503131E-1, 8.315270E-2, -1.228034E-2, 9.804036E-4, -4.413030E-5, 1.057734E-6,
      -1.052755E-8}},
    {20.644, {-131.8058, 48.30222, -1.646031, 5.464731E-2, -9.650715E-4, 8.802193E-6, -3.110810E-8, 0, 0, 0}},
}};
constexpr double kRFromMv = 10.5;
constexpr std::array<SInverseBand, 2> kTypeR = {{
    {10.5,
     {13.34584505, 147.2644573, -18.44024844, 4.031129726, -0.6249428360, 6.468412046E-2, -4.458750426E-3,
      1.994710149E-4, -5.313401790E-6, 6.481976217E-8}},
    {13.228, {-81.99599416, 155.3962042, -8.342197663, 0.4279433549, -1.191577910E-2, 1.492290091E-4, 0, 0, 0, 0}},
}};

double Horner(std::span<const double> c, double x) {
    double r = 0;
    for (auto it = c.rbegin(); it != c.rend(); ++it)
        r = r * x + *it;
    return r;
}

// The band of the voltage, or null below the first band.
template <std::size_t N> const SInverseBand* BandOf(const std::array<SInverseBand, N>& bands, double mv) {
    const SInverseBand* band = nullptr;
    for (const auto& b : bands)
        if (mv >= b.fromMv)
            band = &b;
    return band;
}

bool IsType(int type) {
    return type >= 0 && type < static_cast<int>(kCurves.size());
}

} // namespace

double ThermocoupleToTemperature(int type, double volts) {
    if (!IsType(type))
        return kThermocoupleBadType;
    const double mv = volts * 1000.0;
    const SInverseBand* band = nullptr;
    if (type == TC_TYPE_K && mv >= kKFromMv)
        band = BandOf(kTypeK, mv);
    else if (type == TC_TYPE_R && mv >= kRFromMv)
        band = BandOf(kTypeR, mv);
    if (band)
        return Horner(band->d, mv);
    return Horner(kCurves[static_cast<std::size_t>(type)], volts);
}

double ThermocoupleVoltageOf(int type, double celsius) {
    if (!IsType(type) || !std::isfinite(celsius))
        return 0;
    // Newton steps from 0 V with a numeric slope; the curves rise steadily near their fitted
    // range, where junction temperatures lie.
    double v = 0;
    const double h = 1e-7;
    for (int i = 0; i < 60; ++i) {
        const double f = ThermocoupleToTemperature(type, v) - celsius;
        if (std::fabs(f) < 1e-9)
            return v;
        const double slope =
            (ThermocoupleToTemperature(type, v + h) - ThermocoupleToTemperature(type, v - h)) / (2 * h);
        if (!(slope > 0))
            return 0;
        v -= f / slope;
        if (!std::isfinite(v) || std::fabs(v) > 0.1)
            return 0;
    }
    return std::fabs(ThermocoupleToTemperature(type, v) - celsius) < 1e-3 ? v : 0;
}

double CompensatedTemperature(int type, double volts, double coldJunction) {
    if (!IsType(type))
        return kThermocoupleBadType;
    return ThermocoupleToTemperature(type, volts + ThermocoupleVoltageOf(type, coldJunction));
}

std::int32_t ThermocoupleQuarterKelvin(const SNodeInfo& record) {
    const double volts = record.Value(1) * 15.625 / 1000000.0;
    const double junction = (record.Value(2) - 1024) * 0.125;
    const double offset = record.dOffset();
    // Curve numbers come from the row's key; anything not a small whole number is no curve.
    const int type = (offset >= -1.0 && offset < 100.0) ? static_cast<int>(offset) : -1;
    return RoundToInt32(4.0 * (CompensatedTemperature(type, volts, junction) + 273.15));
}
