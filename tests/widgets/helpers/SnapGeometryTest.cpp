/*
 * Checks the pure arithmetic that places windows, with no window created. Rect and Moved build the
 * rectangles, and nearly every case states the whole expected rectangle, so an unwanted change of
 * size or of the other axis fails as well. Moves and resizes go through SnapRectToEdges, which
 * takes the current and the proposed rectangle, while new windows have no current one and go
 * through SnapNewWindowRect. The proposals sit just inside and just outside the snap distance of 8
 * pixels.
 */
#include "widgets/SnapGeometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const SSnapRect kScreen{0, 0, 1920, 1080};

// Takes a position and a size, while SSnapRect holds edges: Rect(300, 200, 400, 300) becomes {300,
// 200, 700, 500}. Right and bottom therefore lie one past the last pixel.
SSnapRect Rect(int x, int y, int w, int h) {
    return {x, y, x + w, y + h};
}
SSnapRect Moved(const SSnapRect& r, int x, int y) {
    return Rect(x, y, r.Width(), r.Height());
}

TEST(SnapGeometry, DraggedWindowSnapsToTheScreenEdgeWithinTheDistance) {
    const SSnapRect cur = Rect(300, 200, 400, 300);
    // The distance is inclusive and works from both sides of the edge: 8 and -8 snap to 0, while 9
    // and -9 stay as proposed.
    const struct {
        int proposedLeft;
        int expectedLeft;
    } cases[] = {{8, 0}, {9, 9}, {-8, 0}, {-9, -9}, {1, 0}};
    for (const auto& c : cases) {
        const SSnapRect got = SnapRectToEdges(cur, Moved(cur, c.proposedLeft, 200), kScreen, {});
        EXPECT_EQ(got, Moved(cur, c.expectedLeft, 200)) << "proposed left " << c.proposedLeft;
    }
    // The right edge snaps as well, keeping the size.
    EXPECT_EQ(SnapRectToEdges(cur, Moved(cur, 1920 - 400 - 8, 200), kScreen, {}), Moved(cur, 1520, 200));
    EXPECT_EQ(SnapRectToEdges(cur, Moved(cur, 1920 - 400 - 9, 200), kScreen, {}), Moved(cur, 1511, 200));
    // Both axes at once.
    EXPECT_EQ(SnapRectToEdges(cur, Moved(cur, 5, 1080 - 300 + 6), kScreen, {}), Moved(cur, 0, 780));
}

TEST(SnapGeometry, DraggedWindowStaysUntilTheMouseMovedMoreThanTheDistance) {
    const SSnapRect cur = Rect(500, 400, 200, 100);
    // The proposal is 7 pixels right and 7 up from cur, so both axes fall back to the window's own
    // old position. At 509 the window is 9 away and moves freely.
    EXPECT_EQ(SnapRectToEdges(cur, Moved(cur, 507, 393), kScreen, {}), cur);
    EXPECT_EQ(SnapRectToEdges(cur, Moved(cur, 509, 400), kScreen, {}), Moved(cur, 509, 400));
}

TEST(SnapGeometry, MovedWindowSnapsToOtherWindowsWithTheCloserEdge) {
    const SSnapRect cur = Rect(100, 100, 200, 200);
    const std::vector<SSnapRect> others = {Rect(600, 120, 300, 300)};
    // Proposed right edge 595 is 5 away from the other's left edge 600: the window moves right.
    EXPECT_EQ(SnapRectToEdges(cur, Moved(cur, 395, 150), kScreen, others), Moved(cur, 400, 150));
    // Proposed top 126 is 6 below the other's top: the top edge meets it as well.
    EXPECT_EQ(SnapRectToEdges(cur, Moved(cur, 395, 126), kScreen, others), Moved(cur, 400, 120));
    // A later candidate replaces an earlier one only when strictly closer.
    const std::vector<SSnapRect> two = {Rect(1000, 0, 10, 10), Rect(1004, 500, 10, 10)};
    // Left edge 1002 is 2 away from both 1000 and 1004, and the tie keeps the first one.
    EXPECT_EQ(SnapRectToEdges(cur, Moved(cur, 1002, 600), kScreen, two).left, 1000);
}

TEST(SnapGeometry, ResizedEdgeMeetsAnotherWindowAndTheOtherEdgeStays) {
    const SSnapRect cur = Rect(100, 100, 300, 200); // right edge 400
    const std::vector<SSnapRect> others = {Rect(500, 0, 200, 800)};
    SSnapRect prop = cur;
    prop.right = 493; // dragged to within 7 of the other's left edge
    const SSnapRect got = SnapRectToEdges(cur, prop, kScreen, others);
    EXPECT_EQ(got.right, 500);
    EXPECT_EQ(got.left, 100);
    EXPECT_EQ(got.top, 100);
    EXPECT_EQ(got.bottom, 300);

    prop.right = 491; // 9 away: follows the mouse
    EXPECT_EQ(SnapRectToEdges(cur, prop, kScreen, others).right, 491);
}

TEST(SnapGeometry, NewWindowSnapsOnlyToTheScreenAndOthers) {
    EXPECT_EQ(SnapNewWindowRect(Rect(6, 7, 300, 200), kScreen, {}), Rect(0, 0, 300, 200));
    EXPECT_EQ(SnapNewWindowRect(Rect(60, 70, 300, 200), kScreen, {}), Rect(60, 70, 300, 200));
    const std::vector<SSnapRect> others = {Rect(400, 70, 100, 100)};
    // The right edge would be 96 + 300 = 396, 4 short of the other window at 400, so the left edge
    // becomes 100.
    EXPECT_EQ(SnapNewWindowRect(Rect(96, 70, 300, 200), kScreen, others), Rect(100, 70, 300, 200));
}

TEST(SnapGeometry, MoveFollowsTheMouseFromItsStartOffset) {
    const SSnapRect start = Rect(100, 100, 200, 150);
    const SSnapRect prop = Rect(130, 90, 200, 150);
    // The mouse moved by (50, 60), which is added to the start position (100, 100). The position
    // in prop counts only while the mouse has not moved.
    EXPECT_EQ(AnchorToMouse(prop, {250, 260}, {200, 200}, start), Rect(150, 160, 200, 150));
    EXPECT_EQ(AnchorToMouse(prop, {200, 200}, {200, 200}, start), prop) << "mouse not moved yet";
}

TEST(SnapGeometry, WidthRule) {
    // A width below the height is raised to the height, but only up to a height of 600; a window
    // already wider than high keeps its width.
    const struct {
        int width, height, expected;
    } cases[] = {{300, 500, 500}, {300, 600, 600}, {300, 601, 300}, {300, 700, 300}, {800, 500, 800}, {500, 500, 500}};
    for (const auto& c : cases)
        EXPECT_EQ(ApplyWidthRule(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(SnapGeometry, CentreOn) {
    EXPECT_EQ(CentreOn(kScreen, 400, 300), (SSnapPoint{760, 390}));
    // The offset of the area counts too: 100 + (301 - 101) / 2 = 200 and 50 + (201 - 51) / 2 =
    // 125.
    EXPECT_EQ(CentreOn(Rect(100, 50, 301, 201), 101, 51), (SSnapPoint{200, 125}));
}

} // namespace
