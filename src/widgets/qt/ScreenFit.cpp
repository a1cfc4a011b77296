#include "widgets/qt/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

constexpr const char* kKeepInsideName = "tln-keep-inside-on-show";

// The frame a window manager puts around a window is known only once the window is shown: the
// first show moves the window back inside once more if its frame sticks out.
class CKeepInsideOnShow : public QObject {
public:
    explicit CKeepInsideOnShow(QWidget& window) : QObject(&window) {
        setObjectName(kKeepInsideName);
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            const QRect frame = window->frameGeometry();
            const QRect inside = KeepInsideArea(frame, AvailableAreaAt(frame.center()));
            if (inside != frame)
                window->move(inside.topLeft());
            window->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

QRect KeepInsideArea(QRect frame, const QRect& area) {
    if (area.isEmpty())
        return frame;
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    frame.moveTopLeft(QPoint(x, y));
    return frame;
}

QRect AvailableAreaAt(const QPoint& point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void CenterWindowOnScreen(QWidget& window, const QPoint& centre) {
    // A window not shown yet gets the size showing it would give: its layout's size when it was
    // never resized, else at least what its layout needs now.
    if (!window.isVisible()) {
        window.ensurePolished(); // the style's sizes, as showing would set them
        if (QLayout* layout = window.layout())
            layout->activate();
        if (!window.testAttribute(Qt::WA_Resized))
            window.adjustSize();
        else
            window.resize(window.size().expandedTo(window.minimumSizeHint()));
        if (!window.findChild<QObject*>(kKeepInsideName, Qt::FindDirectChildrenOnly))
            new CKeepInsideOnShow(window);
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(centre);
    // move() places the frame's top-left corner of a top-level window.
    window.move(KeepInsideArea(frame, AvailableAreaAt(centre)).topLeft());
}
