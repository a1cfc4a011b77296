/*
 * Predicts and corrects in one call, moving the estimate towards x by the computed gain.
 */
#include "meters/Kalman.h"

void KalmanUpdate(SKalman& state, double x) {
    if (state.dR + state.dP == 0.0)
        return;
    const double p = state.dP + state.dQ;
    const double gain = p / (p + state.dR);
    state.dGain = gain;
    state.dEstimate += gain * (x - state.dEstimate);
    state.dP = (1.0 - gain) * p;
}
