// The window rules of the two OpenGL charts: where they open, what they store, their frames,
// the mouse, wheel and keys, the tooltip and the two context menus.

#include <gtest/gtest.h>

#include <algorithm>

#include "charts/GLChartMenus.h"
#include "charts/GLChartRules.h"

namespace {

// With nothing stored both charts open 200 x 200, the class chart directly left of the route chart
// (300 to 500 against 500 to 700), so the two do not overlap. A stored text holds left, top, width
// and height, not right and bottom: "100 200 300 400" opens at {100, 200, 400, 600}. The fallbacks
// differ: no usable key, a missing value and a malformed value each give a rectangle of their own,
// and an unusable key wins even over a well-formed text.
TEST(GLChartPlacement, OpenRectangleFollowsTheStoredPosition) {
    struct Case {
        EGLChart kind;
        bool keyUsable;
        const char* stored; // null: missing
        int screenHeight;
        SRect expected;
    } cases[] = {
        {EGLChart::Route3D, true, nullptr, 768, {500, 568, 700, 768}},
        {EGLChart::Classes, true, nullptr, 768, {300, 568, 500, 768}},
        {EGLChart::Route3D, true, nullptr, 1080, {500, 640, 700, 840}},
        {EGLChart::Classes, true, "1 2 3 4", 1080, {10, 10, 200, 200}},            // too short
        {EGLChart::Route3D, true, "left top wide high", 1080, {10, 10, 200, 200}}, // no numbers
        {EGLChart::Route3D, true, "100 200 300 400", 1080, {100, 200, 400, 600}},
        {EGLChart::Classes, true, "-50 200 5000 400", 1080, {0, 200, 1920, 600}}, // clamped to the screen
        {EGLChart::Route3D, false, "100 200 300 400", 1080, {30, 30, 520, 320}},  // no section
    };
    for (const Case& c : cases) {
        SGLChartOpenFacts f;
        f.bKeyUsable = c.keyUsable;
        // Null marks the missing value and must not be assigned; f.stored then keeps its default
        // state. The screen width is not set either, so the 1920 in the clamped case rests on the
        // default of SGLChartOpenFacts.
        if (c.stored)
            f.stored = c.stored;
        f.nScreenHeight = c.screenHeight;
        EXPECT_EQ(GLChartOpenRect(c.kind, f), c.expected) << (c.stored ? c.stored : "missing");
    }
}

// A window off the screen is moved, not cut. The first case is 300 wide and keeps that width: its
// right edge comes to 64, so its left goes to -236. At the far corner the left is held at 1920 -
// 64 = 1856 and the top at 1080 - 64 = 1016. Only a window that is too small changes size, with
// its top left corner staying put.
TEST(GLChartPlacement, SavedRectangleKeepsThe64PixelRules) {
    struct Case {
        SRect window;
        bool shift, fixed, minimised;
        std::optional<SRect> expected;
    } cases[] = {
        {{-1000, 100, -700, 300}, false, false, false, SRect{-236, 100, 64, 300}}, // 64 pixels stay visible
        {{100, 100, 130, 120}, false, false, false, SRect{100, 100, 164, 164}},    // at least 64 x 64
        {{3000, 2000, 3200, 2200}, false, false, false, SRect{1856, 1016, 2056, 1216}},
        {{100, 100, 300, 300}, true, false, false, std::nullopt}, // SHIFT held
        {{100, 100, 300, 300}, false, true, false, std::nullopt}, // fixed arrangement
        {{100, 100, 300, 300}, false, false, true, std::nullopt}, // minimised
    };
    // The three nullopt cases share a rectangle that needs no correction, so the one flag set in
    // each is what stops the saving.
    for (const Case& c : cases)
        EXPECT_EQ(GLChartSaveRect(c.window, 1920, 1080, c.shift, c.fixed, c.minimised), c.expected)
            << c.window.left << "," << c.window.top;
}

// One frame member follows the style number and the other the leading flag, independently, so all
// four combinations are checked. The inner rectangle has the same margin on all four sides, and it
// grows with the window: 20 at 300 x 200, 30 at 600 x 400.
TEST(GLChartPlacement, FrameOfEachStyleAndInnerRectangle) {
    EXPECT_EQ(GLChartFrame(false, 0), (SGLFrame{true, true}));
    EXPECT_EQ(GLChartFrame(false, 1), (SGLFrame{false, true}));
    EXPECT_EQ(GLChartFrame(true, 0), (SGLFrame{true, false}));
    EXPECT_EQ(GLChartFrame(true, 1), (SGLFrame{false, false}));
    EXPECT_EQ(GLChartFrameStyle(true), 0u);
    EXPECT_EQ(GLChartFrameStyle(false), 1u);
    EXPECT_EQ(GLChartInnerRect(300, 200), (SRect{20, 20, 280, 180}));
    EXPECT_EQ(GLChartInnerRect(600, 400), (SRect{30, 30, 570, 370}));
}

TEST(GLChartInput, EdgeBandMovesAndTheMiddleTurns) {
    for (EGLChart kind : {EGLChart::Route3D, EGLChart::Classes}) {
        // The view is fresh for each chart kind, but within one pass it carries over: later
        // expectations build on the angles left by earlier drags, so the order of the steps
        // matters.
        SGLView view;
        CGLChartInput in(kind, view);
        SGLInput left;
        left.left = true;
        // 10 pixels inside the client edge of a 300-wide window: the window moves
        in.OnLButtonDown(10, 100, 300, 200);
        EXPECT_EQ(in.MouseMode(), 2);
        SGLReaction r = in.OnMouseMove(11, 100, left, false);
        EXPECT_FALSE(r.moveWindow); // one pixel is no move yet
        // The offsets count from the press at (10, 100), not from the previous move: 25 - 10 = 15,
        // where counting from 11 would give 14. The mode goes from 2, pressed in the edge band, to
        // 3 once the window really moves.
        r = in.OnMouseMove(25, 110, left, false);
        EXPECT_TRUE(r.moveWindow);
        EXPECT_EQ(r.dx, 15);
        EXPECT_EQ(r.dy, 10);
        EXPECT_EQ(in.MouseMode(), 3);
        EXPECT_TRUE(in.OnLButtonUp().savePosition);
        EXPECT_EQ(view.fRotZ, 0.0f);
        // in the middle it turns: thirds truncated toward zero
        in.OnLButtonDown(150, 100, 300, 200);
        EXPECT_EQ(in.MouseMode(), 1);
        in.OnMouseMove(148, 100, left, false); // 2 pixels: no turn
        EXPECT_EQ(view.fRotZ, 0.0f);
        // From the press x has dropped by 5, from the previous move by 3; a third of either
        // truncates to -1. Six pixels up give -6 / 3 = -2, which takes the starting tilt of -70 to
        // -72.
        r = in.OnMouseMove(145, 94, left, false); // 3 right, 6 up
        EXPECT_TRUE(r.invalidate);
        EXPECT_EQ(view.fRotZ, -1.0f);
        EXPECT_EQ(view.fRotX, -72.0f);
        // Turning leaves the window where it was, so unlike the release after a move there is no
        // position to save.
        EXPECT_FALSE(in.OnLButtonUp().savePosition);
        // with the arrangement fixed the edge band turns too
        in.OnLButtonDown(10, 100, 300, 200);
        // The angle continues from the last drag: (40 - 10) / 3 = 10 added to -1 gives 9.
        r = in.OnMouseMove(40, 100, left, true);
        EXPECT_FALSE(r.moveWindow);
        EXPECT_EQ(view.fRotZ, 9.0f);
        in.OnLButtonUp();
        // the middle button (or SHIFT) moves nearer
        SGLInput middle;
        middle.middle = true;
        in.OnMouseMove(40, 100, {}, false);
        // Only y changes, so the 50 pixels upward alone count: 0.01 of distance per pixel.
        in.OnMouseMove(40, 50, middle, false);
        EXPECT_FLOAT_EQ(view.fDistance, -0.5f);
    }
}

TEST(GLChartInput, FastDrawOnlyForLargeSceneSizingAndShiftWheel) {
    SGLView view;
    CGLChartInput in(EGLChart::Route3D, view);
    // 865 and 864 points lie on either side of the limit above which a scene counts as large.
    in.m_nPoints = 865;
    SGLInput left;
    left.left = true;
    in.OnLButtonDown(150, 100, 300, 200);
    in.OnMouseMove(120, 100, left, false);
    EXPECT_FALSE(view.bFastDraw); // turning never draws fast on this system class
    in.OnSize();
    // Fast drawing is a temporary state: sizing switches it on until OnExitSizeMove, the SHIFT
    // wheel until OnMButtonUp. Both ends are checked, because a flag left set would keep the scene
    // coarse.
    EXPECT_TRUE(view.bFastDraw);
    SGLReaction r = in.OnExitSizeMove();
    EXPECT_TRUE(r.savePosition);
    EXPECT_TRUE(r.invalidate);
    EXPECT_FALSE(view.bFastDraw);
    r = in.OnWheel(120, true);
    EXPECT_TRUE(view.bFastDraw);
    EXPECT_FLOAT_EQ(view.fDistance, -0.5f);
    in.OnMButtonUp();
    EXPECT_FALSE(view.bFastDraw);
    in.m_nPoints = 864;
    in.OnSize();
    // The opposite wheel step brings the distance from -0.5 back to 0, with fast drawing staying
    // off at 864 points.
    in.OnWheel(-120, true);
    EXPECT_FALSE(view.bFastDraw);
    EXPECT_FLOAT_EQ(view.fDistance, 0.0f);
    EXPECT_TRUE(in.OnWheel(120, false).forwardWheel);
    // the class chart's wheel step is 0.1 and it never draws fast
    SGLView classes;
    CGLChartInput cin(EGLChart::Classes, classes);
    cin.m_nPoints = 5000;
    cin.OnWheel(120, true);
    cin.OnWheel(0, true);
    cin.OnWheel(0, true);
    // This is the total of three calls. A step of -0.1 for 120, the sign of the route chart's
    // wheel, and +0.1 for each zero delta add up to it.
    EXPECT_FLOAT_EQ(classes.fDistance, 0.1f);
    EXPECT_FALSE(classes.bFastDraw);
}

// An unbound key such as 'A' hands the focus to the list. SHIFT and CONTROL must not, or pressing
// them would lose the focus before the SHIFT wheel or CTRL+TAB could reach the chart. A help value
// of 0 means that no help is asked for.
TEST(GLChartInput, KeysAndDoubleClicks) {
    struct Case {
        int key;
        bool ctrl;
        float rotX, rotZ, distance;
        bool invalidate, focusToList, cycle;
        int help;
    } cases[] = {
        {GLK_PRIOR, false, -70, 0, -0.5f, true, false, false, 0},
        {GLK_NEXT, false, -70, 0, 0.5f, true, false, false, 0},
        {GLK_LEFT, false, -70, -10, 0, true, false, false, 0},
        {GLK_RIGHT, false, -70, 10, 0, true, false, false, 0},
        {GLK_UP, false, -80, 0, 0, true, false, false, 0},
        {GLK_DOWN, false, -60, 0, 0, true, false, false, 0},
        {GLK_TAB, true, -70, 0, 0, false, false, true, 0},
        {GLK_TAB, false, -70, 0, 0, false, false, false, 0},
        {GLK_SHIFT, false, -70, 0, 0, false, false, false, 0},
        {GLK_CONTROL, false, -70, 0, 0, false, false, false, 0},
        {'A', false, -70, 0, 0, false, true, false, 0},
        {GLK_F1, false, -70, 0, 0, false, false, false, GLCHART_HELP_3D},
    };
    for (const Case& c : cases) {
        // Each key starts from a new view, so the table holds absolute results: a tilt of -80 is
        // one step of -10 from -70.
        SGLView view;
        CGLChartInput in(EGLChart::Route3D, view);
        const SGLReaction r = in.OnKeyDown(c.key, c.ctrl);
        EXPECT_EQ(view.fRotX, c.rotX) << c.key;
        EXPECT_EQ(view.fRotZ, c.rotZ) << c.key;
        EXPECT_FLOAT_EQ(view.fDistance, c.distance) << c.key;
        EXPECT_EQ(r.invalidate, c.invalidate) << c.key;
        EXPECT_EQ(r.focusToList, c.focusToList) << c.key;
        EXPECT_EQ(r.cycleFocus, c.cycle) << c.key;
        EXPECT_EQ(r.help, c.help) << c.key;
    }
    SGLView view;
    CGLChartInput in(EGLChart::Classes, view);
    EXPECT_EQ(in.OnKeyDown(GLK_F1, false).help, GLCHART_HELP_CLASSES);
    // The first argument decides before the second: with it set, the colour chooser opens even
    // though the second is set too. Only with both clear is the caption shown, and the position is
    // then saved as well.
    EXPECT_TRUE(in.OnLButtonDblClk(true, true).openColourChooser);
    EXPECT_TRUE(in.OnLButtonDblClk(false, true).closeChildWindows);
    const SGLReaction r = in.OnLButtonDblClk(false, false);
    EXPECT_TRUE(r.showCaption);
    EXPECT_TRUE(r.savePosition);
}

// The caption line appears only while the title bar is hidden, so the "x" of the first case is
// dropped. In the last case the caption is a bare prefix with nothing after it, and no line is
// added for it.
TEST(GLChartToolTip, CaptionOrItsHintThenTheMouseBindings) {
    const std::string tail = "\nRotieren mit gedrückter linker Maustaste\nZoomen mit gedrückter mittlerer "
                             "Maustaste\nRechtsklick öffnet Kontextmenü";
    EXPECT_EQ(GLChartToolTipText(EGLChart::Route3D, true, "x"),
              "Doppelklick öffnet Farbauswahl für Hintergrund" + tail);
    EXPECT_EQ(GLChartToolTipText(EGLChart::Route3D, false, "Keller Vorlauf [..]"),
              "Doppelklick zeigt Titelleiste\nKeller Vorlauf [..]" + tail);
    EXPECT_EQ(GLChartToolTipText(EGLChart::Classes, false, "TarvelinNet - "), "Doppelklick zeigt Titelleiste\n" + tail);
}

// Keeps the order and the 0 entries between the groups, so a comparison also catches an item that
// moved or a divider that is missing or doubled.
std::vector<int> Ids(const std::vector<SMenuItem>& items) {
    std::vector<int> ids;
    for (const SMenuItem& i : items)
        ids.push_back(i.id);
    return ids;
}

// Returns the first match or null, which lets the tests check presence and absence by pointer
// alone. The pointer refers into the given vector and ends with it, so it must not be kept across
// a rebuild of the menu.
const SMenuItem* Find(const std::vector<SMenuItem>& items, int id) {
    auto it = std::find_if(items.begin(), items.end(), [id](const SMenuItem& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}

TEST(GLChartMenus, RouteChartMenuFollowsTheFacts) {
    SGLMenuFacts f;
    f.rowName = "Vorlauf";
    f.positionCategory = true;
    std::vector<SMenuItem> m = Build3DGraphMenu(f);
    EXPECT_EQ(Ids(m), (std::vector<int>{13226, 0,     20125, 20211, 0, 20161, 20201, 20200, 20202, 0, 13403, 0,
                                        13309, 22022, 22029, 22014, 0, 20128, 20199, 20673, 20641, 0, 20194}));
    EXPECT_TRUE(Find(m, GLM_CAPTION)->checked);
    EXPECT_TRUE(Find(m, GLM_AUTO_SCALE)->checked);
    EXPECT_EQ(Find(m, GLM_INSTRUMENT)->text, "Instrument Vorlauf");
    // a changed limit colour offers the reset; a root row has no instrument; a saved
    // arrangement can be loaded; without the position category the route export is offered
    f.crLimit = 0x0000FF;
    // Several facts change at once, but each is checked on a different item. The row name stays
    // set, so the instrument item goes because of the root selection and not for want of a name.
    f.selectedIsRoot = true;
    f.layoutStored = true;
    f.positionCategory = false;
    f.fixedLayout = true;
    m = Build3DGraphMenu(f);
    EXPECT_TRUE(Find(m, GLM_RESET_COLOURS));
    EXPECT_FALSE(Find(m, GLM_INSTRUMENT));
    EXPECT_TRUE(Find(m, GLM_LOAD_LAYOUT));
    EXPECT_TRUE(Find(m, GLM_ROUTE_EXPORT));
    EXPECT_FALSE(Find(m, GLM_EXCEL));
    EXPECT_TRUE(Find(m, GLM_FIX_LAYOUT)->checked);
}

TEST(GLChartMenus, ClassChartMenuOfOneRowAndOfManyRows) {
    SGLMenuFacts f;
    f.rowName = "Vorlauf";
    f.rowGroup = "Heizung";
    f.rowLocation = "Keller";
    f.hasRowRecord = true;
    f.focusSubItem = 5;
    std::vector<SMenuItem> m = BuildClassChartMenu(f);
    EXPECT_EQ(Ids(m),
              (std::vector<int>{13226, 0,     20125, 20211, 0, 20161, 20201, 20200, 20202, 0, 22013, 22012, 22009, 0,
                                13308, 22022, 22029, 22014, 0, 20128, 20199, 20673, 20641, 0, 20194}));
    EXPECT_EQ(Find(m, GLM_CLASS_GROUP)->text, "Klassen-Diagramm Gruppe Heizung");
    EXPECT_EQ(Find(m, GLM_CLASS_LOCATION)->text, "Klassen-Diagramm Ort Keller");
    // many rows: no series or limit colour, the single-row item, and a limit colour that
    // differs does not count
    f.multiRow = true;
    // The facts carry over from the first menu; sub-item 3 is the group column here, which is why
    // the group item disappears.
    f.focusSubItem = 3;
    f.crLimit = 0x0000FF;
    m = BuildClassChartMenu(f);
    EXPECT_FALSE(Find(m, GLM_LINE_COLOUR));
    EXPECT_FALSE(Find(m, GLM_LIMIT_COLOUR));
    EXPECT_FALSE(Find(m, GLM_RESET_COLOURS));
    EXPECT_EQ(Find(m, GLM_CLASS_ROW)->text, "Klassen-Diagramm Vorlauf");
    EXPECT_FALSE(Find(m, GLM_CLASS_GROUP)); // the focus is on the group already
    // With many rows the background colour still counts as a change, although the limit colour set
    // above does not.
    f.crBackground = 0x000000;
    EXPECT_TRUE(Find(BuildClassChartMenu(f), GLM_RESET_COLOURS));
    // multiRow is still set and the names are still filled in, so the single-row item offered
    // above now goes because of the root selection or the missing record.
    f.selectedIsRoot = true;
    f.hasRowRecord = false;
    m = BuildClassChartMenu(f);
    EXPECT_FALSE(Find(m, GLM_CLASS_ROW));
    EXPECT_FALSE(Find(m, GLM_CLASS_LOCATION));
    EXPECT_FALSE(Find(m, GLM_INSTRUMENT));
}

} // namespace
