// The trackball math: products, conversions and the float/double steps, compared bit for bit
// where the rounding steps matter.

#include <gtest/gtest.h>

#include <cmath>

#include "charts/VectorMath.h"

namespace {

void ExpectMatrix(const matrix4& m, const float (&expected)[16], float tolerance) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], expected[i], tolerance) << "element " << i;
}

TEST(VectorMath, HamiltonProductKeepsOperandOrder) {
    const quaternion one(1, 0, 0, 0);
    const quaternion q(0.5f, -1.5f, 2.25f, 3);
    const quaternion left = one * q;
    EXPECT_EQ(left.s, q.s);
    EXPECT_EQ(left.v.x, q.v.x);
    EXPECT_EQ(left.v.y, q.v.y);
    EXPECT_EQ(left.v.z, q.v.z);

    const quaternion i(0, 1, 0, 0), j(0, 0, 1, 0);
    const quaternion ij = i * j, ji = j * i;
    EXPECT_EQ(ij.s, 0);
    EXPECT_EQ(ij.v.z, 1);
    EXPECT_EQ(ji.v.z, -1);

    quaternion inPlace = i; // q := q * b, q on the left
    inPlace *= j;
    EXPECT_EQ(inPlace.v.z, 1);
}

TEST(VectorMath, MatrixConversions) {
    const float s45 = static_cast<float>(std::sin(3.14159265358979 / 4));
    const unitquaternion quarterTurn(s45, 0, 0, s45);
    ExpectMatrix(quarterTurn.ToMatrix(), {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1e-6f);

    // The normalising form divides by the squared norm; the unit form does not.
    const quaternion twice(2, 0, 0, 0);
    ExpectMatrix(twice.ToMatrix(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0);
    const quaternion q(2, 0, 0, 2);
    const unitquaternion u(2, 0, 0, 2);
    EXPECT_EQ(q.ToMatrix().m[0], 0.0f);
    EXPECT_EQ(q.ToMatrix().m[1], -1.0f);
    EXPECT_EQ(u.ToMatrix().m[0], -7.0f);
    EXPECT_EQ(u.ToMatrix().m[1], -8.0f);
    // Through the base class the unit form is still the one used.
    const quaternion& asBase = u;
    EXPECT_EQ(asBase.ToMatrix().m[0], -7.0f);

    // The zero quaternion converts to the identity.
    ExpectMatrix(quaternion(0, 0, 0, 0).ToMatrix(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0);
}

TEST(VectorMath, RoundingStepsAreThoseOfTheLibrary) {
    // A length whose square sum, root and division each round: the root is taken in double and
    // rounded once, each component divided by the rounded float.
    vector3 v(0.1f, 0.2f, 0.3f);
    const float sum = 0.1f * 0.1f + 0.2f * 0.2f + 0.3f * 0.3f;
    const float len = static_cast<float>(std::sqrt(static_cast<double>(sum)));
    EXPECT_EQ(v.Normalize(), len);
    EXPECT_EQ(v.x, 0.1f / len);
    EXPECT_EQ(v.z, 0.3f / len);

    // The unit conversion forms each doubled product in double precision.
    const unitquaternion u(0.7f, 0.1f, 0.3f, 0.5f);
    const float m1 = static_cast<float>(2.0 * 0.1f * 0.3f) - static_cast<float>(2.0 * 0.7f * 0.5f);
    EXPECT_EQ(u.ToMatrix().m[1], m1);
    const float m0 = (1 - static_cast<float>(2.0 * 0.3f * 0.3f)) - static_cast<float>(2.0 * 0.5f * 0.5f);
    EXPECT_EQ(u.ToMatrix().m[0], m0);
}

TEST(VectorMath, ZeroLengthsAndNullReplacement) {
    vector3 zero;
    EXPECT_EQ(zero.Normalize(), 0.0f);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_FALSE(std::isnan(zero.Unit().x));
    quaternion q0(0, 0, 0, 0);
    EXPECT_EQ(q0.Normalize(), 0.0f);
    EXPECT_EQ(q0.s, 0.0f);

    struct Case {
        vector3 v;
        bool replaced;
    };
    const Case cases[] = {{{1e-8f, 0, -1e-8f}, true}, {{1e-7f, 0, 0}, false}, {{0, 0, 0}, true}};
    for (const Case& c : cases) {
        vector3 v = c.v;
        v.ReplaceWhenNull(vector3(1, 2, 3));
        EXPECT_EQ(v.y == 2.0f, c.replaced) << c.v.x;
    }
    vector3 self(0, 0, 0);
    self.ReplaceWhenNull(self);
    EXPECT_EQ(self.x, 0.0f);
}

TEST(VectorMath, AngleAxisAndLiveCounters) {
    const unitquaternion q(static_cast<float>(3.14159265358979 / 2), vector3(0, 0, 2));
    EXPECT_NEAR(q.s, std::sqrt(0.5), 1e-7);
    EXPECT_NEAR(q.v.z, std::sqrt(0.5), 1e-7);
    EXPECT_EQ(q.v.x, 0.0f);
    const unitquaternion noAxis(1.0f, vector3(0, 0, 0));
    EXPECT_FALSE(std::isnan(noAxis.v.x));

    const int vectors = LiveVectorCount(), matrices = LiveMatrixCount(), quaternions = LiveQuaternionCount();
    {
        const vector3 a, b(a);
        const matrix4 m;
        const unitquaternion u;
        EXPECT_EQ(LiveVectorCount(), vectors + 3); // a, b and the quaternion's vector part
        EXPECT_EQ(LiveMatrixCount(), matrices + 1);
        EXPECT_EQ(LiveQuaternionCount(), quaternions + 1);
    }
    EXPECT_EQ(LiveVectorCount(), vectors);
    EXPECT_EQ(LiveMatrixCount(), matrices);
    EXPECT_EQ(LiveQuaternionCount(), quaternions);
}

} // namespace
