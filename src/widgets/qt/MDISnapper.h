#pragma once
// Snapping of the program's own top-level windows. Where the program places a window itself
// (restoring a chart or instrument position, opening a window beside another), the rectangle is
// pulled to the screen's edges and to the edges of the other visible windows of the program
// within the snap distance (widgets/SnapGeometry.h). Attached windows also keep the width rule: a
// window at most 600 pixels high is never narrower than high.
//
// Moves and resizes that the user makes with the mouse belong to the window manager, which
// snaps them itself. Under Wayland clients cannot place their windows at all, so there the
// snapper does nothing.

#include <QObject>
#include <QRect>

#include "widgets/SnapGeometry.h"

class QWidget;

class CMDISnapper : public QObject {
    Q_OBJECT
public:
    explicit CMDISnapper(int snapDistance = SNAP_DISTANCE, QObject* parent = nullptr);
    ~CMDISnapper() override;

    // True when snapping is on: no move or resize from the window menu is in progress and the
    // Shift key is not held down.
    virtual bool IsSnapEnabled() const;
    // A move or resize the keyboard or window menu started is not snapped until it ends.
    void SetSysMoveSize(bool on) { m_bSysMoveSize = on; }

    // False where clients cannot place windows (Wayland).
    static bool CanPlaceWindows();

    // The frame rectangle a window should get for the proposed one: snapped, with the width rule.
    // Unchanged when snapping is off or the window system does not let clients place windows.
    QRect SnapWindowRect(const QWidget* window, const QRect& proposedFrame) const;
    // Moves and sizes the window to the snapped rectangle (frame coordinates).
    void PlaceWindow(QWidget* window, const QRect& proposedFrame) const;

    // Keeps the width rule for the window while it lives.
    void Attach(QWidget* window);

    int SnapDistance() const { return m_nSnapDistance; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_nSnapDistance;
    bool m_bSysMoveSize = false;
};
