/*
 * KalmanUpdate changes the passed state in place, checked here for one worked step, a constant
 * input and a state it must leave alone.
 */
#include "meters/Kalman.h"

#include <gtest/gtest.h>

TEST(KalmanUpdate, FirstStepFromVoltageStartState) {
    SKalman state{1.0, 0.8, 230.0, 1.0, 0.0};
    KalmanUpdate(state, 240.0);
    // dP 1.0 plus dQ 1.0 predicts 2.0; with dR 0.8 the gain is 2.0 / 2.8.
    EXPECT_NEAR(state.dGain, 2.0 / 2.8, 1e-12);
    EXPECT_NEAR(state.dEstimate, 230.0 + 10.0 * 2.0 / 2.8, 1e-9);
    EXPECT_NEAR(state.dP, (1.0 - 2.0 / 2.8) * 2.0, 1e-12);
    EXPECT_DOUBLE_EQ(state.dQ, 1.0);
    EXPECT_DOUBLE_EQ(state.dR, 0.8);
}

TEST(KalmanUpdate, SteadyInputConverges) {
    SKalman state{1.0, 0.8, 50.0, 1.0, 0.0};
    for (int i = 0; i < 50; ++i)
        KalmanUpdate(state, 49.9);
    EXPECT_NEAR(state.dEstimate, 49.9, 1e-9);
}

TEST(KalmanUpdate, StateWithoutNoiseOrCovarianceStaysUnchanged) {
    // dP and dR are both 0, so even the preset gain 0.25 must survive, although dQ is 1.
    SKalman state{1.0, 0.0, 50.0, 0.0, 0.25};
    KalmanUpdate(state, 60.0);
    EXPECT_DOUBLE_EQ(state.dEstimate, 50.0);
    EXPECT_DOUBLE_EQ(state.dP, 0.0);
    EXPECT_DOUBLE_EQ(state.dGain, 0.25);
}
