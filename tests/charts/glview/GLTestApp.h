#pragma once
// The application object of the OpenGL view tests: one per process, with the views sharing one
// context group as in the program.

#include <QApplication>

#include "charts/qt/GLShared.h"

inline QApplication& GLApp() {
    static int argc = 1;
    static char name[] = "tln_gl_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:"); // the tests need no desktop services
        ResetGLSharedState();
        return new QApplication(argc, argv);
    }();
    return *app;
}
