#pragma once
// The numbers behind the analog instruments: CPidController moves a needle smoothly towards a
// new value, CAxisScale picks a readable tick step for a scale. Plain records without virtual
// operations.

#include <cstdint>

class CPidController {
public:
    CPidController();
    void SetGains(double p, double i, double d);
    // One step towards the target; returns the controller output, 0 when value equals target.
    double Update(double value, double target);

    double GetOutput() const { return m_dOutput; }
    double GetIntegral() const { return m_dIntegral; }
    double GetLastDerivative() const { return m_dLastDerivative; }
    double GetLastTarget() const { return m_dLastTarget; }

private:
    std::int32_t m_nReserved1 = 0;
    std::int32_t m_nReserved2 = 0;
    double m_dPrevious = 0;
    double m_dGainP = 1.0;
    double m_dGainD = 1.0;
    double m_dGainI = 1.0;
    double m_dIntegral = 0;
    double m_dOutput = 0;
    double m_dTermP = 1.0;
    double m_dTermD = 1.0;
    double m_dTermI = 1.0;
    double m_dCoefficient = 0.96; // kept with the record; the update does not use it
    double m_dReserved1 = 0;
    double m_dReserved2 = 0;
    double m_dLastDerivative = 0;
    double m_dLastTarget = 1.0;
};

class CAxisScale {
public:
    void SetTickCount(int n);
    void SetDisplayRange(double minimum, double maximum);
    void SetScaleRange(double minimum, double maximum);
    // Computes the step and the first tick; returns the first tick reached.
    double CalcTicks();

    double GetStep() const { return m_dStep; }
    double GetFirstTick() const { return m_dFirstTick; }
    bool NeedsRecalc() const { return m_bRecalc != 0; }

private:
    double m_dStep = 0;
    double m_dFirstTick = 0;
    double m_dDisplayMin = 0;
    double m_dDisplayMax = 0;
    double m_dValueMin = 0;
    double m_dValueMax = 0;
    std::int32_t m_bRecalc = 0;
    std::int32_t m_nTicks = 0;
};
