/*
 * Places real Qt windows through CMDISnapper and compares the frames they end up with. PlaceWindow
 * snaps a proposed rectangle to the screen and to other visible windows, and applies the width
 * rule. After Attach, the width rule also acts on later resizes of the window.
 */
#include "widgets/qt/MDISnapper.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "../../sim/QtTestSupport.h"

namespace {

TEST(MDISnapper, PlacesTheProgramsWindowsSnapped) {
    TestApp();
    ASSERT_TRUE(CMDISnapper::CanPlaceWindows()) << "the offscreen platform lets clients place windows";
    CMDISnapper snapper;
    EXPECT_EQ(snapper.SnapDistance(), 8);

    // Frameless, so the window rectangles are the widgets' own on every platform.
    QWidget other(nullptr, Qt::FramelessWindowHint);
    other.setGeometry(400, 100, 200, 200);
    other.show();

    QWidget w(nullptr, Qt::FramelessWindowHint);
    snapper.PlaceWindow(&w, QRect(6, 7, 300, 200));
    EXPECT_EQ(w.frameGeometry(), QRect(0, 0, 300, 200)) << "the screen's corner";
    w.show();
    snapper.PlaceWindow(&w, QRect(96, 250, 300, 200));
    EXPECT_EQ(w.frameGeometry(), QRect(100, 250, 300, 200)) << "right edge meets the other window";
    // The right edge would be 91 + 300 = 391, which is 9 from the other window at 400 and so
    // beyond the distance of 8.
    snapper.PlaceWindow(&w, QRect(91, 250, 300, 200));
    EXPECT_EQ(w.frameGeometry(), QRect(91, 250, 300, 200)) << "nine pixels away: as proposed";

    snapper.SetSysMoveSize(true);
    // Left 3 would otherwise snap to 0.
    snapper.PlaceWindow(&w, QRect(3, 250, 300, 200));
    EXPECT_EQ(w.frameGeometry().left(), 3) << "snapping is off during a window-menu move";
    snapper.SetSysMoveSize(false);
}

TEST(MDISnapper, WidthRule) {
    TestApp();
    CMDISnapper snapper;
    QWidget w(nullptr, Qt::FramelessWindowHint);
    // 300 is less than the height of 500, so the width is raised to 500.
    snapper.PlaceWindow(&w, QRect(50, 40, 300, 500));
    EXPECT_EQ(w.size(), QSize(500, 500));

    snapper.Attach(&w);
    w.show();
    w.resize(200, 400);
    EXPECT_EQ(w.size(), QSize(400, 400));
    w.resize(200, 700);
    EXPECT_EQ(w.size(), QSize(200, 700)) << "higher than 600: the width stays";
}

} // namespace
