/*
 * Holds the window rules both OpenGL charts share: placement, frame, input handling, tooltip, and
 * the time, title and slots of a drawing pass. The input class changes the caller's view record
 * directly and returns a reaction that tells the window what else to do. A press sets the mouse
 * mode, moves act on it, and the release clears it. For a drawing pass, the time is taken first
 * and then handed to the range, period and slot functions, which read the list's current window.
 */
#include "charts/GLChartRules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "charts/LineChartRules.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "grid/TabulorixTree.h"

namespace {

enum : int {
    IDS_TIP_BACKGROUND = 13102, // "Doppelklick öffnet Farbauswahl für Hintergrund"
    IDS_TIP_CAPTION = 13106,    // "Doppelklick zeigt Titelleiste"
    IDS_TIP_CONTEXT = 13104,    // "\nRechtsklick öffnet Kontextmenü"
    IDS_EMPTY_TITLE = 20257,    // "TarvelinNet - "
    IDS_TIP_ROTATE = 29745,     // "Rotieren mit gedrückter linker Maustaste"
    IDS_TIP_ZOOM = 29746,       // "Zoomen mit gedrückter mittlerer Maustaste"
};

} // namespace

SRect GLChartOpenRect(EGLChart kind, const SGLChartOpenFacts& f) {
    if (!f.bKeyUsable)
        return {30, 30, 520, 320};
    if (!f.stored) {
        // First opening: a window 200 wide, the route chart at 500 and the class chart at 300 so
        // that they stand side by side. On a screen 768 high it spans 568 to 768, flush with the
        // bottom.
        SRect rc{};
        rc.left = kind == EGLChart::Route3D ? 500 : 300;
        rc.right = rc.left + 200;
        if (f.nScreenHeight > 800) {
            rc.top = 640;
            rc.bottom = 840;
        } else {
            rc.top = std::min(640, f.nScreenHeight - 200);
            rc.bottom = f.nScreenHeight;
        }
        return rc;
    }
    int left = 0, top = 0, width = 0, height = 0;
    // The stored text is left, top, width and height, while the result holds edges: "30 40 500
    // 300" gives 30, 40, 530, 340. A text of ten characters or fewer, or without four numbers,
    // falls through to the small default.
    if (f.stored->size() > 10 && std::sscanf(f.stored->c_str(), "%d %d %d %d", &left, &top, &width, &height) == 4) {
        // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
        left = std::clamp(left, 0, std::max(0, f.nScreenWidth));
        width = std::clamp(width, 0, std::max(0, f.nScreenWidth));
        top = std::clamp(top, 0, std::max(0, f.nScreenHeight));
        height = std::clamp(height, 0, std::max(0, f.nScreenHeight));
        return {left, top, left + width, top + height};
    }
    return {10, 10, 200, 200};
}

std::optional<SRect> GLChartSaveRect(const SRect& window, int screenWidth, int screenHeight, bool shift, bool fixed,
                                     bool minimised) {
    if (shift || fixed || minimised)
        return std::nullopt;
    const int w = std::max(64, window.Width());
    const int h = std::max(64, window.Height());
    // Keeps 64 pixels reachable at either side. A window 500 wide at -600 moves to -436, so its
    // right edge is at 64; on a screen 1920 wide, 1900 becomes 1856.
    int x = std::max(window.left, 64 - w);
    if (x >= screenWidth - 64)
        x = screenWidth - 64;
    int y = std::max(window.top, 64 - h);
    if (y >= screenHeight - 64)
        y = screenHeight - 64;
    return SRect{x, y, x + w, y + h};
}

SGLFrame GLChartFrame(bool fixed, std::uint32_t frameStyle) {
    const bool hidden = frameStyle & 1u;
    return {!hidden, !fixed};
}

SRect GLChartInnerRect(int cx, int cy) {
    // The width alone sets the margin on all four sides: 800 gives 40. In a very small client area
    // the rectangle is empty, and every press then counts as one in the edge band.
    const int d = cx < 420 ? 20 : cx / 20;
    return {d, d, cx - d, cy - d};
}

SGLReaction CGLChartInput::OnLButtonDown(int x, int y, int cx, int cy) {
    // The last point feeds the step from move to move, while the press point stays put as the
    // anchor for moving the window.
    m_lastX = m_pressX = x;
    m_lastY = m_pressY = y;
    const SRect inner = GLChartInnerRect(cx, cy);
    const bool inside = x >= inner.left && x < inner.right && y >= inner.top && y < inner.bottom;
    m_nMouseMode = inside ? 1 : 2;
    return {};
}

SGLReaction CGLChartInput::OnMouseMove(int x, int y, const SGLInput& in, bool fixed) {
    SGLReaction r;
    const int dx = m_lastX - x;
    const int dy = m_lastY - y;
    // Updated on every move, even one too small to turn the scene, so the remainders of the
    // division by 3 are not carried over.
    m_lastX = x;
    m_lastY = y;
    const bool route = m_kind == EGLChart::Route3D;
    if (route)
        m_view.bFastDraw = false;
    // A fixed arrangement sends a press in the edge band here too, so it turns the scene instead
    // of moving the window.
    if (fixed || m_nMouseMode < 2) {
        // Turning, or the distance with the middle button or SHIFT. Integer thirds: a 2-pixel
        // move turns nothing.
        if (in.left) {
            if (route && m_nPoints > kGLFastDrawPoints && m_nOSClass < 9)
                m_view.bFastDraw = true;
            // The differences are old minus new, so dragging 30 pixels to the right adds 10 to the
            // rotation.
            m_view.fRotZ -= static_cast<float>(dx / 3);
            m_view.fRotX -= static_cast<float>(dy / 3);
            r.invalidate = true;
        } else if (in.middle || in.shift) {
            if (route && m_nPoints > kGLFastDrawPoints && m_nOSClass < 9)
                m_view.bFastDraw = true;
            // Moving down 50 pixels adds 0.5 to the distance.
            m_view.fDistance -= static_cast<float>(dy / 100.0);
            r.invalidate = true;
        }
        return r;
    }
    // Measured from the press point, not the last move. The coordinates are relative to the client
    // area, so once the window has followed the pointer, the pointer is back at the press point.
    const int mx = x - m_pressX;
    const int my = y - m_pressY;
    if (std::abs(mx) > 1 || std::abs(my) > 1) {
        r.moveWindow = true;
        r.dx = mx;
        r.dy = my;
        m_nMouseMode = 3;
    }
    return r;
}

SGLReaction CGLChartInput::OnLButtonUp() {
    SGLReaction r;
    if (m_kind == EGLChart::Route3D) {
        // The repaint replaces a last picture that may have been drawn fast.
        m_view.bFastDraw = false;
        r.invalidate = true;
    } else {
        m_lastX = m_lastY = 0;
    }
    // Only mode 3, a window that really moved, is saved; a plain click in the edge band is not.
    r.savePosition = m_nMouseMode > 2;
    m_nMouseMode = 0;
    return r;
}

SGLReaction CGLChartInput::OnLButtonDblClk(bool captionShown, bool shift) {
    SGLReaction r;
    if (captionShown)
        r.openColourChooser = true;
    else if (shift)
        r.closeChildWindows = true;
    else
        r.showCaption = r.savePosition = true;
    return r;
}

SGLReaction CGLChartInput::OnMButtonUp() {
    m_view.bFastDraw = false;
    SGLReaction r;
    r.invalidate = true;
    return r;
}

SGLReaction CGLChartInput::OnWheel(int delta, bool shift) {
    SGLReaction r;
    const bool route = m_kind == EGLChart::Route3D;
    if (route)
        m_view.bFastDraw = false;
    if (!shift) {
        r.forwardWheel = true;
        return r;
    }
    const float stepSize = route ? 0.5f : 0.1f;
    if (route && m_nPoints > kGLFastDrawPoints)
        m_view.bFastDraw = true;
    // Only the sign of delta counts, not its size: one turn forward brings the route chart 0.5
    // nearer and the class chart 0.1.
    m_view.fDistance += delta > 0 ? -stepSize : stepSize;
    r.invalidate = true;
    return r;
}

SGLReaction CGLChartInput::OnKeyDown(int key, bool ctrl) {
    SGLReaction r;
    switch (key) {
    case GLK_F1:
        r.help = m_kind == EGLChart::Route3D ? GLCHART_HELP_3D : GLCHART_HELP_CLASSES;
        return r;
    case GLK_TAB:
        r.cycleFocus = ctrl;
        return r;
    // Swallowed, because the default branch would move the focus to the list as soon as SHIFT is
    // pressed for a wheel zoom.
    case GLK_SHIFT:
    case GLK_CONTROL:
        return r;
    case GLK_PRIOR:
        m_view.fDistance -= 0.5f;
        break;
    case GLK_NEXT:
        m_view.fDistance += 0.5f;
        break;
    case GLK_LEFT:
        m_view.fRotZ -= 10.0f;
        break;
    case GLK_RIGHT:
        m_view.fRotZ += 10.0f;
        break;
    case GLK_UP:
        m_view.fRotX -= 10.0f;
        break;
    case GLK_DOWN:
        m_view.fRotX += 10.0f;
        break;
    default:
        r.focusToList = true;
        return r;
    }
    r.invalidate = true;
    return r;
}

void CGLChartInput::OnSize() {
    // Fast drawing stays on while the window is being sized; OnExitSizeMove ends it and asks for a
    // full repaint.
    if (m_kind == EGLChart::Route3D && m_nPoints > kGLFastDrawPoints)
        m_view.bFastDraw = true;
}

SGLReaction CGLChartInput::OnExitSizeMove() {
    SGLReaction r;
    r.savePosition = true;
    if (m_kind == EGLChart::Route3D && m_view.bFastDraw) {
        m_view.bFastDraw = false;
        r.invalidate = true;
    }
    return r;
}

std::string GLChartToolTipText(EGLChart kind, bool captionShown, const std::string& caption) {
    std::string text;
    if (captionShown) {
        text = Str(IDS_TIP_BACKGROUND);
    } else {
        text = Str(IDS_TIP_CAPTION) + "\n";
        if (kind == EGLChart::Route3D || caption != Str(IDS_EMPTY_TITLE))
            text += caption;
    }
    // The context hint brings its own leading line break, so none is added before it.
    text += "\n" + Str(IDS_TIP_ROTATE) + "\n" + Str(IDS_TIP_ZOOM) + Str(IDS_TIP_CONTEXT);
    return text;
}

// ---- time and title ----

namespace {

enum : int {
    IDS_PERIOD_LONG = 20251,  // "[%s, KW%02d  %02d.%02d.%04d %02d:%02d - %02d:%02d]"
    IDS_PERIOD_SHORT = 20250, // "[%02d:%02d - %02d:%02d]"
    IDS_CAPTION_LONG = 20163, // "TarvelinNet - %s %s %s"
    IDS_CAPTION_SHORT = 20164,
};

GLDayNameFn g_dayName = nullptr;

std::string CDayName(int weekday) {
    std::tm tm{};
    tm.tm_wday = weekday;
    char buf[32];
    // %a reads only the weekday, so the rest of the record can stay zero. The name follows the C
    // locale's time category.
    const std::size_t n = std::strftime(buf, sizeof buf, "%a", &tm);
    return std::string(buf, n);
}

const STimeWindow& CurrentWindow(const CTabulorixTree& tree) {
    return tree.m_aRanges[static_cast<std::size_t>(std::clamp<int>(tree.m_nRange, 0, 3))];
}

int RoundedSlot(int second) {
    // Slots are 10 seconds long. The end of the day, 86400, would give 8640 and is held at 8639,
    // the last slot.
    const long long slot = RoundHalfAway(second / 10.0);
    return static_cast<int>(std::clamp<long long>(slot, 0, 8639));
}

} // namespace

void SetGLChartDayNames(GLDayNameFn fn) {
    g_dayName = fn;
}

SGLChartTime GLChartTimeOf(const CTabulorixTree& tree) {
    SGLChartTime t;
    t.bLive = tree.m_nShownPeriod == 0;
    if (!t.bLive) {
        t.tRef = tree.m_tShownDay;
        // The full day makes the stop slot equal the window's last slot and keeps
        // GLChartFollowRange from moving a stored day's window.
        t.nNow = 86400;
        return t;
    }
    const std::time_t now = ProgramClock().Now();
    std::tm tm{};
    localtime_r(&now, &tm);
    t.tRef = now;
    t.nNow = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return t;
}

bool GLChartFollowRange(CTabulorixTree& tree, int cx, const SGLChartTime& t) {
    STimeWindow& w = tree.m_aRanges[static_cast<std::size_t>(std::clamp<int>(tree.m_nRange, 0, 3))];
    if (cx <= 50 || t.nNow >= 60 || w.nFirst <= 0 || w.nLast - w.nFirst >= 86400)
        return false;
    // The length has to be taken before the start is cleared: 82800 to 86400 becomes 0 to 3600.
    // With the start at 0 the test above fails, so the move happens once.
    w.nLast -= w.nFirst;
    w.nFirst = 0;
    return true;
}

std::string GLChartPeriodText(const CTabulorixTree& tree, int cx, const SGLChartTime& t) {
    const STimeWindow& w = CurrentWindow(tree);
    const int end = DayWindowEnd(w.nLast);
    // Seconds of the day split into hours and minutes: 5400 gives 1 and 90 % 60 = 30.
    const int sh = w.nFirst / 3600, sm = w.nFirst / 60 % 60, eh = end / 3600, em = end / 60 % 60;
    if (cx <= 400)
        return FormatStrId(IDS_PERIOD_SHORT, "dddd", sh, sm, eh, em);
    std::tm tm{};
    const std::time_t ref = static_cast<std::time_t>(t.tRef);
    std::string day;
    if (localtime_r(&ref, &tm))
        day = g_dayName ? g_dayName(tm.tm_wday) : CDayName(tm.tm_wday);
    else
        day = g_dayName ? g_dayName(6) : CDayName(6);
    if (day.size() > 7)
        day.resize(7);
    // The letters must match the arguments in number and order: one string, then eight integers.
    return FormatStrId(IDS_PERIOD_LONG, "sdddddddd", day.c_str(), tree.m_nShownWeek, tm.tm_mday, tm.tm_mon + 1,
                       tm.tm_year + 1900, sh, sm, eh, em);
}

std::string GLChartCaption(int cx, const std::string& a, const std::string& b, const std::string& c) {
    const int id = gTVS.nViewType >= 1 && cx > 300 ? IDS_CAPTION_LONG : IDS_CAPTION_SHORT;
    return FormatStrId(id, "sss", a.c_str(), b.c_str(), c.c_str());
}

SGLSlots GLChartSlots(const CTabulorixTree& tree, const SGLChartTime& t) {
    const STimeWindow& w = CurrentWindow(tree);
    SGLSlots s;
    s.first = RoundedSlot(w.nFirst);
    s.last = RoundedSlot(w.nLast);
    // The current slot is cut off, not rounded: second 36009 is in slot 3600. For a live window
    // that starts later than now, stop lies before first.
    s.stop = std::min(t.nNow / 10, s.last);
    return s;
}
