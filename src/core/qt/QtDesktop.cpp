/*
 * Answers questions about monitors and windows in screen coordinates, and moves or raises windows.
 * Calls that take a window id first look it up among this process's own widgets; reading and
 * moving fall back to X11 for other ids, while raising returns false for them. Searching by class
 * and title goes straight to X11.
 */
#include "core/qt/QtDesktop.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <climits>

#include "core/qt/X11Windows.h"

namespace {

// SRect's right and bottom lie one past the last pixel: left 0 and width 1920 give 1920, where
// QRect::right() would say 1919.
SRect ToRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

QRect ToQRect(const SRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

QWidget* OwnWindow(WindowId window) {
    return window ? QWidget::find(static_cast<WId>(window)) : nullptr;
}

// The square of the distance between two rectangles (0 when they meet).
long long Distance2(const QRect& a, const QRect& b) {
    const long long dx = std::max({0, a.left() - b.right(), b.left() - a.right()});
    const long long dy = std::max({0, a.top() - b.bottom(), b.top() - a.bottom()});
    return dx * dx + dy * dy;
}

} // namespace

SRect CQtDesktop::PrimaryWorkArea() {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return ToRect(screen->availableGeometry());
    return {0, 0, 1920, 1080};
}

SRect CQtDesktop::WorkAreaNearest(const SRect& rc) {
    const QRect target = ToQRect(rc);
    QScreen* best = nullptr;
    long long bestArea = -1;
    long long bestDistance = LLONG_MAX;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const QRect common = g.intersected(target);
        const long long area = common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
        const long long distance = Distance2(g, target);
        // The larger overlap wins; distance decides only between equal overlaps, such as 0 for a
        // rectangle off every screen. On a full tie the earlier screen stays. Starting bestArea at
        // -1 makes sure the first screen is taken.
        if (area > bestArea || (area == bestArea && distance < bestDistance)) {
            best = screen;
            bestArea = area;
            bestDistance = distance;
        }
    }
    return best ? ToRect(best->availableGeometry()) : PrimaryWorkArea();
}

bool CQtDesktop::GetWindowRect(WindowId window, SRect& rc) {
    if (QWidget* w = OwnWindow(window)) {
        rc = ToRect(w->frameGeometry());
        return true;
    }
    return GetX11WindowRect(window, rc);
}

bool CQtDesktop::BringToFront(WindowId window) {
    QWidget* w = OwnWindow(window);
    if (!w)
        return false;
    // show() alone would leave a minimized window minimized.
    if (w->isMinimized())
        w->showNormal();
    else
        w->show();
    w->raise();
    w->activateWindow();
    return true;
}

WindowId CQtDesktop::FindTopLevelWindow(const std::string& className, const std::string& title) {
    return FindX11Window(className, title);
}

bool CQtDesktop::MoveWindowNoActivate(WindowId window, const SRect& rc) {
    if (QWidget* w = OwnWindow(window)) {
        w->setGeometry(ToQRect(rc));
        return true;
    }
    return MoveX11Window(window, rc);
}
