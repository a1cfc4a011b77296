#pragma once
// One step of a scalar Kalman filter, used to smooth noisy meter readings (mains frequency,
// voltage) before they are shown.

#include "core/state/MeterInfo.h" // SKalman

// Feeds the measurement x into the filter; the filtered value is state.dEstimate afterwards.
// A state whose dR + dP is exactly 0 has no defined gain and is left as it is.
void KalmanUpdate(SKalman& state, double x);
