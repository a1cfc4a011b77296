#pragma once
// What the core needs to know about the desktop: work areas of the monitors, window rectangles,
// bringing a window forward, and the windows of other programs. The UI installs the real
// implementation at start-up (Qt screens; X11 for other programs' windows where it runs on
// X11). Without one (service mode, tests, tools) a single 1920 x 1080 monitor is assumed and no
// window exists.

#include <cstdint>
#include <string>

struct SRect {
    std::int32_t left, top, right, bottom;
    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
    bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Intersects(const SRect& o) const {
        return !IsEmpty() && !o.IsEmpty() && left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
    bool operator==(const SRect&) const = default;
};

// An opaque window handle as the UI hands it out (0 = none).
using WindowId = std::uintptr_t;

class IDesktop {
public:
    virtual ~IDesktop() = default;
    virtual SRect PrimaryWorkArea() = 0;
    // The work area of the monitor nearest to the rectangle.
    virtual SRect WorkAreaNearest(const SRect& rc) = 0;
    virtual bool GetWindowRect(WindowId window, SRect& rc) = 0;
    // Raises, activates and shows the window (restoring it when minimised).
    virtual bool BringToFront(WindowId window) = 0;
    // A top-level window of another program by class and exact title; 0 when none (or when the
    // desktop cannot tell, as on Wayland).
    virtual WindowId FindTopLevelWindow(const std::string& className, const std::string& title) = 0;
    // Moves and sizes a window of another program without activating it.
    virtual bool MoveWindowNoActivate(WindowId window, const SRect& rc) = 0;
};

// Installs the desktop (null removes it); it must outlive every use.
void SetDesktop(IDesktop* desktop);
// The installed desktop, or the headless stand-in.
IDesktop& Desktop();
