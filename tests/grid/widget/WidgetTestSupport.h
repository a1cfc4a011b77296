#pragma once
// One QApplication for the widget tests (offscreen platform), synthetic input and an event pump.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "core/GlobalState.h"
#include "core/SettingsStore.h"

inline QApplication& WidgetTestApp() {
    static int argc = 1;
    static char name[] = "tln_grid_widget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline void PumpEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

inline void SendKey(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &press);
}

inline void TypeText(QWidget* w, const QString& text) {
    for (QChar c : text)
        SendKey(w, c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode(), Qt::NoModifier, QString(c));
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, mods);
    QCoreApplication::sendEvent(w, &ev);
}

inline void ClickAt(QWidget* w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    SendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, mods);
    SendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, mods);
}

inline void WheelAt(QWidget* w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPointF pos(10, 10);
    QWheelEvent ev(pos, QPointF(w->mapToGlobal(pos.toPoint())), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &ev);
}

// Every widget test starts from a zeroed global state and an empty settings store.
class CWidgetTest : public ::testing::Test {
protected:
    CWidgetTest() {
        WidgetTestApp();
        ResetGlobalState();
        gTVS.nSliderRow = -1;
        SetSettingsStore(CreateMemorySettingsStore());
    }
    ~CWidgetTest() override { ResetGlobalState(); }
};
