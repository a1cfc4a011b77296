#pragma once
// The arithmetic of the painted instrument face, apart from any painter: colour blends by angle,
// the diagonal plate gradient in its two colour models, the limit zone positions, the needle
// geometry and the alarm colour rule of the digital text.

#include <vector>

#include "core/foundation/Types.h"

// Blend of a (upper left, screen angle -2.356) and b (lower right) for an angle in radians.
dword BlendByAngle(double angle, dword a, dword b);
// Linear blend of two colours, t = 0 gives a, 1 gives b (each channel rounded).
dword LerpColour(dword a, dword b, double t);

struct SDiagonalLine {
    int index; // 0 .. 2n-1
    dword colour;
};
struct SDiagonalGradient {
    int step = 1;     // lines drawn every step
    int penWidth = 2; // round(step / 1.414), at least 2, else plus 1
    std::vector<SDiagonalLine> lines;
};
// The lines that fill a square of side n from c1 to c2: linear per channel, or (lumaModel) a
// luma ramp that keeps the chroma of c1.
SDiagonalGradient DiagonalGradient(int n, dword c1, dword c2, bool lumaModel);

// Scale positions (-1..1) of the limits; -1 and 1 when start equals end or a value is not
// finite.
struct SLimitPositions {
    double lo = -1, hi = 1;
};
SLimitPositions LimitPositions(double start, double end, double low, double high);

struct SNeedle {
    int tipX, tipY, sideX, sideY, side2X, side2Y;
    double s, c; // sine and cosine of the needle angle (negated for a direction dial)
};
// Needle of a value: the angle is clamped to the sweep; a non-finite value rests at the start.
SNeedle NeedleGeometry(double value, double start, double radPerUnit, double sweepRad, bool direction, int cx, int cy,
                       int r, int hub);

// Whether the digital value text takes the alarm colour.
bool DigitalTextAlarm(double value, double low, double high, int kind, int channel, bool blackText);
