#include "core/instruments/InstrumentMath.h"

#include <cmath>

static_assert(sizeof(CPidController) == 8 + 14 * 8);
static_assert(sizeof(CAxisScale) == 6 * 8 + 8);

CPidController::CPidController() = default;

void CPidController::SetGains(double p, double i, double d) {
    m_dGainP = p;
    m_dGainI = i;
    m_dGainD = d;
}

double CPidController::Update(double value, double target) {
    m_dIntegral += value - target;
    const double previous = m_dPrevious;
    m_dLastDerivative = previous - value;
    if (value == target) {
        // On target: preset the integral so the I term cancels the P term. Without an I gain
        // there is nothing to preset (the division would poison the integral for good).
        m_dIntegral = m_dGainI != 0 ? -m_dGainP * value / m_dGainI : 0;
    }
    m_dPrevious = value;
    m_dTermP = m_dGainP * value;
    m_dTermD = m_dGainD * (previous - value);
    m_dTermI = m_dGainI * m_dIntegral;
    m_dOutput = m_dTermP + m_dTermD + m_dTermI;
    m_dLastTarget = target;
    return value == target ? 0 : m_dOutput;
}

void CAxisScale::SetTickCount(int n) {
    m_nTicks = n;
    m_bRecalc = 1;
}

void CAxisScale::SetDisplayRange(double minimum, double maximum) {
    m_dDisplayMin = minimum;
    m_dDisplayMax = maximum;
    m_bRecalc = 1;
}

void CAxisScale::SetScaleRange(double minimum, double maximum) {
    m_dValueMin = minimum;
    m_dValueMax = maximum;
    m_bRecalc = 1;
}

double CAxisScale::CalcTicks() {
    m_bRecalc = 0;
    const double raw = m_nTicks != 0 ? (m_dValueMax - m_dValueMin) / m_nTicks : 0.0;
    const double magnitude = std::fabs(raw);
    if (!(magnitude > 0) || !std::isfinite(magnitude)) {
        // An empty value range (or no ticks) has no step; walking ticks of 0 would never end.
        m_dStep = 0;
        m_dFirstTick = m_dDisplayMin;
        return m_dFirstTick;
    }

    // Scientific notation of the magnitude: mantissa 1..10, exponent p.
    int p = static_cast<int>(std::floor(std::log10(magnitude)));
    const double power = p >= 0 ? std::pow(10.0, p) : 1.0 / std::pow(10.0, -p);
    const double mantissa = magnitude / power;
    const long k = std::lround(10 * mantissa);
    double factor;
    if (k > 50)
        factor = 10;
    else if (k >= 26)
        factor = 5;
    else if (k >= 21)
        factor = 2.5;
    else if (k >= 11)
        factor = 2;
    else
        factor = 1;
    double step = p >= 0 ? factor * std::pow(10.0, p) : factor / std::pow(10.0, -p);
    if (raw < 0)
        step = -step;
    m_dStep = step;

    double first = std::trunc(m_dDisplayMin / step) * step;
    if (step > 0) {
        if (m_dDisplayMax >= first) {
            // A step below the precision of the display values would never move the tick.
            while (first < m_dDisplayMin && first <= m_dDisplayMax && first + step != first)
                first += step;
            if (first <= m_dDisplayMax)
                m_dFirstTick = first;
        }
    } else {
        if (m_dDisplayMin <= first) {
            while (first > m_dDisplayMax && first >= m_dDisplayMin && first + step != first)
                first += step;
            if (first >= m_dDisplayMin)
                m_dFirstTick = first;
        }
    }
    return first;
}
