/*
 * Turns left-button drags into increments on the quaternion m_qCurrent. A press stores the cursor
 * position; a move lays the last and the new position on the ball, pulls both towards the circle
 * of one axis if a constraint is set, and multiplies in the rotation between them. The release
 * refreshes m_mRotation and the body axes, which therefore lag behind m_qCurrent during a drag.
 */
#include "charts/Trackball.h"

#include <algorithm>
#include <cmath>

CBallController::CBallController(float radius, const unitquaternion& initial) {
    // Reset comes first because it also sets the radius and m_qCurrent.
    Reset();
    m_fRadius = std::clamp(radius, 0.1f, 1.0f);
    m_qCurrent = initial;
}

void CBallController::Reset() {
    m_bDrawConstraints = false;
    m_bDragging = false;
    m_mRotation.LoadIdentity();
    m_nBallList = 0;
    m_nCurrentAxis = 0;
    for (int i = 0; i < 3; ++i) {
        m_avCameraAxes[i] = vector3(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f);
        m_avBodyAxes[i] = m_avCameraAxes[i];
    }
    m_fRadius = 0.6f;
    m_fWinWidth = m_fWinHeight = 0;
    m_vDown[0] = m_vDown[1] = 0;
    m_nConstraint = BALL_FREE;
    m_qCurrent = unitquaternion(1, 0, 0, 0);
    m_qPrevious = unitquaternion(1, 0, 0, 0);
}

vector3 CBallController::Normalised(const SPoint& p) const {
    const float x = static_cast<float>(2 * p.x) - m_fWinWidth;
    const float y = m_fWinHeight - static_cast<float>(2 * p.y);
    return {x / m_fWinWidth, y / m_fWinHeight, 0};
}

void CBallController::ProjectOnBall(vector3& v) const {
    const float d2 = v.x * v.x + v.y * v.y;
    const float r2 = m_fRadius * m_fRadius;
    // With r = 0.6 the cursor at (0.3, 0) lies on the sphere at z = 0.52, and at (0.6, 0) on the
    // sheet at z = 0.3. Both formulas give r / sqrt(2) where they meet, so z does not jump there.
    if (r2 * 0.5f > d2)
        v.z = std::sqrt(r2 - d2); // on the sphere
    else
        v.z = r2 / (2 * std::sqrt(d2)); // on the hyperbolic sheet that continues it
}

vector3 CBallController::ConstrainToAxis(const vector3& loose, const vector3& axis) const {
    vector3 p = loose - axis * axis.Dot(loose);
    const float n = std::sqrt(p.Dot(p));
    if (n > 0) {
        if (p.z < 0)
            p = -p;
        const float root = std::sqrt(n);
        return {p.x / root, p.y / root, p.z / root};
    }
    // Nothing is left across the axis, so a fixed direction perpendicular to it is returned.
    if (axis.z == 1)
        return {1, 0, 0};
    return vector3(-axis.y, axis.x, 0).Unit();
}

unitquaternion CBallController::RotationFromMove(const vector3& from, const vector3& to) const {
    // The axis belongs to the turn that carries to back onto from. Read as columns, the way
    // glMultMatrixf does, the matrix turns the opposite way, so the object follows the cursor.
    vector3 axis = to.Cross(from);
    axis.ReplaceWhenNull(vector3(1, 0, 0));
    float s = (from - to).Length() / (2 * m_fRadius);
    // Points 0.6 apart on radius 0.6 give s = 0.5, a turn of 60 degrees. Points on the sheet can
    // lie further apart than the diameter, where asin would return NaN.
    s = std::clamp(s, -1.0f, 1.0f);
    const float angle = static_cast<float>(2.0 * std::asin(static_cast<double>(s)));
    return unitquaternion(angle, axis);
}

const vector3* CBallController::ActiveAxes() const {
    if (m_nConstraint == BALL_CAMERA_AXES)
        return m_avCameraAxes;
    if (m_nConstraint == BALL_BODY_AXES)
        return m_avBodyAxes;
    return nullptr;
}

void CBallController::MouseDown(const SPoint& point) {
    if (!HasWindowSize())
        return;
    const vector3 p = Normalised(point);
    m_vDown[0] = p.x;
    m_vDown[1] = p.y;
    m_qPrevious = m_qCurrent;
    m_bDragging = true;
}

void CBallController::MouseMove(const SPoint& point) {
    if (!HasWindowSize())
        return;
    vector3 cur = Normalised(point);
    const float curX = cur.x, curY = cur.y;
    vector3 down(m_vDown[0], m_vDown[1], 0);
    const vector3* axes = ActiveAxes();
    if (m_bDragging) {
        ProjectOnBall(down);
        ProjectOnBall(cur);
        if (axes) {
            const vector3 axis = axes[std::clamp(m_nCurrentAxis, 0, 2)];
            down = ConstrainToAxis(down, axis);
            cur = ConstrainToAxis(cur, axis);
        }
        // The stored position then moves on to the cursor, so the next move adds just its own
        // increment.
        m_qCurrent *= RotationFromMove(down, cur);
        m_vDown[0] = curX;
        m_vDown[1] = curY;
    } else if (axes) {
        // Pick the axis whose constraint circle passes nearest the cursor.
        ProjectOnBall(cur);
        // Without a drag the pointer picks the axis that the next drag uses; during the drag it
        // stays fixed. On a tie the lower index wins.
        float best = -1;
        for (int i = 0; i < 3; ++i) {
            const float d = ConstrainToAxis(cur, axes[i]).Dot(cur);
            if (d > best) {
                best = d;
                m_nCurrentAxis = i;
            }
        }
    }
}

void CBallController::MouseUp() {
    m_bDragging = false;
    m_vDown[0] = m_vDown[1] = 0;
    m_mRotation = m_qCurrent.ToMatrix();
    const float* m = m_mRotation.m;
    m_avBodyAxes[0] = vector3(m[0], m[1], m[2]);
    m_avBodyAxes[1] = vector3(m[4], m[5], m[6]);
    m_avBodyAxes[2] = vector3(m[8], m[9], m[10]);
}
