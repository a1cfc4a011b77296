#include "widgets/SnapGeometry.h"

#include <cstdlib>

namespace {

constexpr int NOT_FOUND = 0x40000000;

// The working record of one snap.
struct SSnapWork {
    int dist;
    SSnapRect prop;
    int dLeft, dTop, dRight, dBottom; // cur - prop per edge; 0 = that edge does not change
    SSnapRect best;
};

// Offers one candidate coordinate a for the pair of edges (lo, hi) of one axis. The same code
// serves both axes: vertical candidates work on left/right, horizontal ones on top/bottom.
void OfferEdge(int a, int propLo, int propHi, int deltaLo, int deltaHi, int& bestLo, int& bestHi) {
    if (deltaLo == 0 && deltaHi == 0)
        return;
    int dLo = deltaLo != 0 ? propLo - a : NOT_FOUND;
    int dHi = deltaHi != 0 ? propHi - a : NOT_FOUND;
    if (deltaLo == deltaHi) {
        // A move: both edges travel together, only the closer one counts.
        if (std::abs(dLo) < std::abs(dHi))
            dHi = NOT_FOUND;
        else if (std::abs(dLo) > std::abs(dHi))
            dLo = NOT_FOUND;
        if (std::abs(dLo) < std::abs(bestLo - propLo)) {
            bestLo = a;
            bestHi = propHi - propLo + a;
        } else if (std::abs(dHi) < std::abs(propHi - bestHi)) {
            bestHi = a;
            bestLo = propLo - propHi + a;
        }
    } else {
        // A resize: each changing edge snaps on its own.
        if (std::abs(dLo) < std::abs(bestLo - propLo))
            bestLo = a;
        else if (std::abs(dHi) < std::abs(bestHi - propHi))
            bestHi = a;
    }
}

void OfferVertical(SSnapWork& w, int x) {
    OfferEdge(x, w.prop.left, w.prop.right, w.dLeft, w.dRight, w.best.left, w.best.right);
}

void OfferHorizontal(SSnapWork& w, int y) {
    OfferEdge(y, w.prop.top, w.prop.bottom, w.dTop, w.dBottom, w.best.top, w.best.bottom);
}

int KeepWithin(int best, int prop, int dist) {
    return std::abs(best - prop) > dist ? prop : best;
}

} // namespace

SSnapRect SnapRectToEdges(const SSnapRect& cur, const SSnapRect& prop, const SSnapRect& screen,
                          std::span<const SSnapRect> others, int snapDistance) {
    SSnapWork w{snapDistance,
                prop,
                cur.left - prop.left,
                cur.top - prop.top,
                cur.right - prop.right,
                cur.bottom - prop.bottom,
                {prop.left + NOT_FOUND, prop.top + NOT_FOUND, prop.right + NOT_FOUND, prop.bottom + NOT_FOUND}};

    OfferVertical(w, cur.left);
    OfferVertical(w, cur.right);
    OfferHorizontal(w, cur.top);
    OfferHorizontal(w, cur.bottom);

    OfferVertical(w, screen.left);
    OfferVertical(w, screen.right);
    OfferHorizontal(w, screen.top);
    OfferHorizontal(w, screen.bottom);

    for (const SSnapRect& o : others) {
        OfferHorizontal(w, o.top);
        OfferHorizontal(w, o.bottom);
        OfferVertical(w, o.left);
        OfferVertical(w, o.right);
    }

    return {KeepWithin(w.best.left, prop.left, w.dist), KeepWithin(w.best.top, prop.top, w.dist),
            KeepWithin(w.best.right, prop.right, w.dist), KeepWithin(w.best.bottom, prop.bottom, w.dist)};
}

SSnapRect SnapNewWindowRect(const SSnapRect& prop, const SSnapRect& screen, std::span<const SSnapRect> others,
                            int snapDistance) {
    // A stand-in for the missing current rectangle: the same size, far enough away that its
    // edges are never within reach, so every edge moves and none of them can win.
    constexpr int FAR_AWAY = 0x10000000;
    const SSnapRect far{prop.left + FAR_AWAY, prop.top + FAR_AWAY, prop.right + FAR_AWAY, prop.bottom + FAR_AWAY};
    return SnapRectToEdges(far, prop, screen, others, snapDistance);
}

SSnapRect AnchorToMouse(const SSnapRect& prop, SSnapPoint mouse, SSnapPoint startMouse, const SSnapRect& startRect) {
    if (mouse == startMouse)
        return prop;
    const int x = mouse.x + startRect.left - startMouse.x;
    const int y = mouse.y + startRect.top - startMouse.y;
    return {x, y, x + prop.Width(), y + prop.Height()};
}

int ApplyWidthRule(int width, int height) {
    return (width < height && height <= 600) ? height : width;
}

SSnapPoint CentreOn(const SSnapRect& rc, int w, int h) {
    return {(rc.left + rc.right) / 2 - w / 2, (rc.top + rc.bottom) / 2 - h / 2};
}
