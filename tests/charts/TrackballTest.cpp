// The trackball's maths: radius, projection onto the ball, constraints, drags and the guard
// against input before the window has a size.

#include <gtest/gtest.h>

#include <cmath>

#include "charts/Trackball.h"

namespace {

CBallController Ball(float radius = 0.8f) {
    CBallController ball(radius, unitquaternion(1, 0, 0, 0));
    ball.m_fWinWidth = 200;
    ball.m_fWinHeight = 200;
    return ball;
}

TEST(Trackball, RadiusAndProjection) {
    struct Case {
        float given, kept;
    };
    for (const Case& c : {Case{0.05f, 0.1f}, Case{1.5f, 1.0f}, Case{0.8f, 0.8f}})
        EXPECT_EQ(CBallController(c.given, unitquaternion()).m_fRadius, c.kept);

    const CBallController ball = Ball();
    vector3 centre(0, 0, 0), outside(0.6f, 0, 0);
    ball.ProjectOnBall(centre);
    ball.ProjectOnBall(outside);
    EXPECT_FLOAT_EQ(centre.z, 0.8f);
    EXPECT_NEAR(outside.z, 0.64 / 1.2, 1e-6); // beyond r / sqrt(2): the hyperbolic sheet
}

TEST(Trackball, NormalisedPointsAndSameSpotMove) {
    CBallController ball = Ball();
    const vector3 p = ball.Normalised({150, 50});
    EXPECT_FLOAT_EQ(p.x, 0.5f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);

    // A move to the point of the press adds the identity rotation.
    ball.MouseDown({120, 80});
    ball.MouseMove({120, 80});
    EXPECT_FLOAT_EQ(ball.m_qCurrent.s, 1.0f);
    EXPECT_FLOAT_EQ(ball.m_qCurrent.v.x, 0.0f);
}

TEST(Trackball, ConstrainedDragTurnsAboutTheAxisOnly) {
    CBallController ball = Ball();
    ball.m_nConstraint = BALL_CAMERA_AXES;
    ball.m_nCurrentAxis = 2;    // z
    ball.MouseDown({150, 100}); // (0.5, 0)
    ball.m_nCurrentAxis = 2;
    ball.MouseMove({100, 50}); // (0, 0.5)
    ball.MouseUp();
    EXPECT_NEAR(ball.m_qCurrent.v.x, 0, 1e-6);
    EXPECT_NEAR(ball.m_qCurrent.v.y, 0, 1e-6);
    EXPECT_GT(std::fabs(ball.m_qCurrent.v.z), 0.1f);
    // The body axes follow the rotation at the release: z stays z.
    EXPECT_NEAR(ball.m_avBodyAxes[2].z, 1, 1e-6);
}

TEST(Trackball, ConstraintOfAZeroPerpendicularPart) {
    const CBallController ball = Ball();
    const vector3 onZ = ball.ConstrainToAxis(vector3(0, 0, 0.5f), vector3(0, 0, 1));
    EXPECT_EQ(onZ.x, 1.0f);
    const vector3 onX = ball.ConstrainToAxis(vector3(0.5f, 0, 0), vector3(1, 0, 0));
    EXPECT_EQ(onX.y, 1.0f); // (-axis.y, axis.x, 0) normalised
    // The perpendicular part is divided by the root of its length.
    const vector3 p = ball.ConstrainToAxis(vector3(0.25f, 0, 0), vector3(0, 0, 1));
    EXPECT_FLOAT_EQ(p.x, 0.5f);
}

TEST(Trackball, AxisSearchWithoutDragAndReleaseWithoutPress) {
    CBallController ball = Ball();
    ball.m_nConstraint = BALL_BODY_AXES; // unturned right after construction
    ball.MouseMove({100, 20});           // straight up: the circle of the x axis passes nearest
    EXPECT_EQ(ball.m_nCurrentAxis, 0);

    CBallController turned(0.8f, unitquaternion(static_cast<float>(3.14159265358979 / 2), vector3(0, 0, 1)));
    turned.MouseUp();                                // no press: the matrix and body axes still follow the rotation
    EXPECT_NEAR(turned.m_avBodyAxes[0].y, -1, 1e-6); // m1 = 2xy - 2sz
    EXPECT_FALSE(turned.m_bDragging);
}

TEST(Trackball, InputBeforeTheWindowHasASizeIsIgnored) {
    CBallController ball(0.8f, unitquaternion(1, 0, 0, 0));
    ball.MouseDown({10, 10});
    ball.MouseMove({40, 70});
    EXPECT_FALSE(ball.m_bDragging);
    EXPECT_FALSE(std::isnan(ball.m_qCurrent.s));
    EXPECT_EQ(ball.m_qCurrent.s, 1.0f);
    // Once sized, a drag turns the ball and stays finite.
    ball.m_fWinWidth = ball.m_fWinHeight = 100;
    ball.MouseDown({10, 10});
    ball.MouseMove({40, 70});
    EXPECT_TRUE(ball.m_bDragging);
    EXPECT_LT(ball.m_qCurrent.s, 1.0f);
    EXPECT_FALSE(std::isnan(ball.m_qCurrent.v.x));
}

} // namespace
