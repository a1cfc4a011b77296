#pragma once
// One step of a scalar Kalman filter, used to smooth noisy meter readings (mains frequency,
// voltage) before they are shown.

struct SKalman {
    double dQ;        // process noise, added to the error covariance in each step
    double dR;        // measurement noise
    double dEstimate; // the filtered value
    double dP;        // error covariance
    double dGain;     // gain of the last step (output only)
};

// Feeds the measurement x into the filter; the filtered value is state.dEstimate afterwards.
// A state whose dR + dP is exactly 0 has no defined gain and is left as it is.
void KalmanUpdate(SKalman& state, double x);
