#pragma once
// The desktop of the Qt user interface: monitors from QScreen, the program's own windows by
// their window id (QWidget::winId), other programs' windows through X11.

#include "core/system/Desktop.h"

class CQtDesktop final : public IDesktop {
public:
    SRect PrimaryWorkArea() override;
    SRect WorkAreaNearest(const SRect& rc) override;
    bool GetWindowRect(WindowId window, SRect& rc) override;
    bool BringToFront(WindowId window) override;
    WindowId FindTopLevelWindow(const std::string& className, const std::string& title) override;
    bool MoveWindowNoActivate(WindowId window, const SRect& rc) override;
};
