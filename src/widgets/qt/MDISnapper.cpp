/*
 * Computes snapped frame rectangles for the program's windows and corrects the width of attached
 * ones. PlaceWindow gets its rectangle from SnapWindowRect, which collects the screen and the
 * other windows as edges, snaps to them and then applies the width rule. Attached windows take a
 * separate path: eventFilter reacts to their resize events and applies only the width rule. Both
 * paths stop when CanPlaceWindows or IsSnapEnabled says no.
 */
#include "widgets/qt/MDISnapper.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <vector>

#include "core/log/DebugOut.h"

namespace {

// The right and bottom edges are exclusive here, unlike QRect::right(): left 100 and width 50 give
// 150, not 149, so touching windows share the same edge value.
SSnapRect ToSnap(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
QRect FromSnap(const SSnapRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// The other windows of the program that can be snapped to: visible, normal top-level windows.
std::vector<SSnapRect> OtherWindows(const QWidget* window) {
    std::vector<SSnapRect> rects;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w == window || !w->isVisible() || w->isMinimized())
            continue;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop)
            continue;
        rects.push_back(ToSnap(w->frameGeometry()));
    }
    return rects;
}

} // namespace

CMDISnapper::CMDISnapper(int snapDistance, QObject* parent) : QObject(parent), m_nSnapDistance(snapDistance) {}

CMDISnapper::~CMDISnapper() {
    DebugOut("-::~CMDISnapper\n");
}

bool CMDISnapper::IsSnapEnabled() const {
    // Asks for the keys held at this moment, not those of the last event handled, as a placement
    // need not come from an input event.
    return !m_bSysMoveSize && (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) == 0;
}

bool CMDISnapper::CanPlaceWindows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"), Qt::CaseInsensitive);
}

QRect CMDISnapper::SnapWindowRect(const QWidget* window, const QRect& proposedFrame) const {
    if (!window || !CanPlaceWindows() || !IsSnapEnabled())
        return proposedFrame;
    const QScreen* screen = QGuiApplication::screenAt(proposedFrame.center());
    // screenAt() finds nothing when the centre of the proposed frame lies off every screen.
    if (!screen)
        screen = window->screen();
    const SSnapRect screenRect = screen ? ToSnap(screen->geometry()) : SSnapRect{};
    const std::vector<SSnapRect> others = OtherWindows(window);
    const SSnapRect prop = ToSnap(proposedFrame);
    SSnapRect snapped = window->isVisible() ? SnapRectToEdges(ToSnap(window->frameGeometry()), prop, screenRect, others,
                                                              m_nSnapDistance)
                                            : SnapNewWindowRect(prop, screenRect, others, m_nSnapDistance);
    QRect r = FromSnap(snapped);
    // Applied last, so the rule wins over a snapped right edge; setWidth() leaves the left edge
    // where it is.
    r.setWidth(ApplyWidthRule(r.width(), r.height()));
    return r;
}

void CMDISnapper::PlaceWindow(QWidget* window, const QRect& proposedFrame) const {
    if (!window)
        return;
    const QRect r = SnapWindowRect(window, proposedFrame);
    // move() places a window's frame; resize() sizes its inside, so take the frame off.
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    window->move(r.topLeft());
    // With a frame of 816x639 around an inside of 800x600, a target of 1000x700 resizes the inside
    // to 984x661.
    window->resize(r.width() - (frame.width() - inner.width()), r.height() - (frame.height() - inner.height()));
}

void CMDISnapper::Attach(QWidget* window) {
    if (window)
        window->installEventFilter(this);
}

bool CMDISnapper::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && CanPlaceWindows() && IsSnapEnabled()) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isWindow() && w->isVisible() && !w->isMinimized() && !w->isMaximized() && !w->isFullScreen()) {
            const QSize s = static_cast<QResizeEvent*>(event)->size();
            const int width = ApplyWidthRule(s.width(), s.height());
            // resize() sends another resize event through this filter; the test ends that
            // recursion once the width already fits the rule.
            if (width != s.width())
                w->resize(width, s.height());
        }
    }
    return QObject::eventFilter(watched, event);
}
