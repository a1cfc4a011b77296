#pragma once
// CBallController: a virtual trackball. Left-button drags in a window become a rotation held as
// a unit quaternion, optionally constrained to one of three axes (the fixed camera axes or the
// axes that turn with the object). It works in normalised window coordinates: x from -1 (left)
// to 1 (right), y from -1 (bottom) to 1 (top); the ball is a sphere of radius r around the
// centre. The OpenGL side (applying the rotation, drawing the guides) lives with the GL view.

#include "charts/VectorMath.h"

struct SPoint {
    int x = 0;
    int y = 0;
};

enum : int { BALL_FREE = 0, BALL_CAMERA_AXES = 1, BALL_BODY_AXES = 2 };

class CBallController {
public:
    CBallController(float radius, const unitquaternion& initial);
    virtual ~CBallController() = default;

    // The start state: identity rotations, unturned axes, radius 0.6, no window size.
    void Reset();

    // A drag in client pixels. Until the owner has given a window size, presses and moves are
    // ignored (a division by a zero size would make the rotation NaN for good).
    void MouseDown(const SPoint& point);
    void MouseMove(const SPoint& point);
    void MouseUp();

    // Steps of a move, exposed for the owner's drawing and for tests.
    void ProjectOnBall(vector3& v) const;
    vector3 ConstrainToAxis(const vector3& loose, const vector3& axis) const;
    unitquaternion RotationFromMove(const vector3& from, const vector3& to) const;
    // The point in normalised window coordinates (z 0).
    vector3 Normalised(const SPoint& point) const;
    bool HasWindowSize() const { return m_fWinWidth > 0 && m_fWinHeight > 0; }

    // Written by the owner directly.
    bool m_bDrawConstraints = false;
    int m_nConstraint = BALL_FREE;
    float m_fWinWidth = 0, m_fWinHeight = 0;

    // State (read by the GL side and by tests).
    bool m_bDragging = false;
    matrix4 m_mRotation;
    int m_nBallList = 0;
    int m_nCurrentAxis = 0;
    vector3 m_avCameraAxes[3];
    vector3 m_avBodyAxes[3];
    float m_fRadius = 0.6f;
    float m_vDown[2] = {0, 0};
    unitquaternion m_qCurrent;
    unitquaternion m_qPrevious;

private:
    const vector3* ActiveAxes() const;
};
