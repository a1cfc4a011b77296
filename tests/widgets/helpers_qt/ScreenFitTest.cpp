// Windows the program places itself stay whole inside the screen's available area.

#include "widgets/qt/ScreenFit.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>

#include "../../sim/QtTestSupport.h"

namespace {

TEST(ScreenFit, FramesAreMovedWholeIntoTheArea) {
    const QRect area(0, 0, 1600, 960); // a 1600x1000 screen with a panel of 40 pixels
    const struct {
        const char* name;
        QRect frame, placed;
    } cases[] = {
        {"inside", {100, 100, 500, 300}, {100, 100, 500, 300}},
        {"beyond the right edge", {1300, 200, 500, 300}, {1100, 200, 500, 300}},
        {"beyond the bottom", {100, 800, 500, 300}, {100, 660, 500, 300}},
        {"left of and above the area", {-50, -20, 500, 300}, {0, 0, 500, 300}},
        {"wider than the area", {300, 100, 1800, 300}, {0, 100, 1800, 300}},
        {"higher than the area", {100, 300, 500, 1200}, {100, 0, 500, 1200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeepInsideArea(c.frame, area), c.placed) << c.name;
    const QRect secondScreen(1600, 0, 1280, 1024);
    EXPECT_EQ(KeepInsideArea({2700, 100, 400, 200}, secondScreen), QRect(2480, 100, 400, 200));
    EXPECT_EQ(KeepInsideArea({2700, 100, 400, 200}, QRect()), QRect(2700, 100, 400, 200)) << "no screen";
}

// A dialog centred near the screen's right edge before it was ever shown: it takes its layout's
// size first and stays whole on the screen when it is shown.
TEST(ScreenFit, DialogIsPlacedWithItsLayoutsSize) {
    TestApp();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QDialog dialog;
    auto* layout = new QHBoxLayout(&dialog);
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(QStringLiteral("Alles gefunden"), &dialog);
        button->setMinimumWidth(area.width() / 5);
        layout->addWidget(button);
    }
    CenterWindowOnScreen(dialog, QPoint(area.right() - 10, area.center().y()));
    dialog.show();
    Pump();
    EXPECT_GE(dialog.width(), 3 * area.width() / 5);
    EXPECT_TRUE(area.contains(dialog.frameGeometry())) << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y() << " " << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height() << " geo " << dialog.geometry().x() << "," << dialog.geometry().y() << " in " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
}

} // namespace
