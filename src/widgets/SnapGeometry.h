#pragma once
// Window snapping as pure geometry: a proposed window rectangle is pulled to nearby edges (the
// window's own current edges, the screen, the other visible top-level windows) when they lie
// within the snap distance. No window system is touched here; widgets/qt/MDISnapper.h feeds it.

#include <optional>
#include <span>

struct SSnapRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const SSnapRect&) const = default;
};

struct SSnapPoint {
    int x = 0, y = 0;
    bool operator==(const SSnapPoint&) const = default;
};

constexpr int SNAP_DISTANCE = 8;

// Snaps prop, the rectangle proposed for a window whose current rectangle is cur. Candidate
// edges are offered in this order: cur's own vertical then horizontal edges; the screen's left
// and right, top and bottom; then every other window in z-order from the top, its top
// and bottom, then its left and right. An edge whose coordinate does not change between cur
// and prop is not moved. The screen's edges are its left, right, top and bottom (left and top
// are 0 on the usual desktop). A moved window (left and right change alike) keeps its size and snaps
// with the closer of its two edges; a resized window snaps only its changing edges. A later
// candidate wins only when strictly closer; a result more than the snap distance away from the
// proposal is dropped again.
SSnapRect SnapRectToEdges(const SSnapRect& cur, const SSnapRect& prop, const SSnapRect& screen,
                          std::span<const SSnapRect> others, int snapDistance = SNAP_DISTANCE);

// The same for a window that is not on the screen yet: it has no edges of its own, and all its
// edges count as changing.
SSnapRect SnapNewWindowRect(const SSnapRect& prop, const SSnapRect& screen, std::span<const SSnapRect> others,
                            int snapDistance = SNAP_DISTANCE);

// During a move: the proposed rectangle re-anchored to the mouse, so that its left-top corner
// keeps the offset it had to the mouse when the move started. Unchanged while the mouse has not
// left its start point.
SSnapRect AnchorToMouse(const SSnapRect& prop, SSnapPoint mouse, SSnapPoint startMouse, const SSnapRect& startRect);

// The width rule: a window at most 600 pixels high is never narrower than high. Returns the
// width to use.
int ApplyWidthRule(int width, int height);

// The left-top corner that centres a w x h window on a rectangle:
// ((left + right) / 2 - w / 2, (top + bottom) / 2 - h / 2).
SSnapPoint CentreOn(const SSnapRect& rc, int w, int h);
