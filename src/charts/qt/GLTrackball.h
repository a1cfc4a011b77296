#pragma once
// The OpenGL side of the trackball: applying its rotation to the current matrix and drawing its
// constraint guides over the scene.

class CBallController;

// Multiplies the current matrix by the matrix of the current rotation.
void IssueGLRotation(const CBallController& ball);
// Draws the constraint guides (green circles and axes) in window coordinates, over the scene.
void DrawBallLimit(CBallController& ball);
