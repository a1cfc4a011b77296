#pragma once
// The window rules the two OpenGL charts (the 3-D route chart and the class chart) share: where
// a chart opens, what SavePosition stores, the frame of each style word, the inner rectangle,
// and the answers to the mouse, the wheel and the keys. Pure functions and one small state
// record, so that the rules can be checked without a window; the windows carry the reactions
// out.

#include <cstdint>
#include <optional>
#include <string>

#include "core/system/Desktop.h"

enum class EGLChart { Route3D, Classes };

// What the chart's settings section answers when the window is made.
struct SGLChartOpenFacts {
    bool bKeyUsable = true;            // the section can be opened or created
    std::optional<std::string> stored; // "GP", when present
    int nScreenWidth = 1920;
    int nScreenHeight = 1080;
};

// The rectangle (left, top, right, bottom) the chart opens with.
SRect GLChartOpenRect(EGLChart kind, const SGLChartOpenFacts& f);

// The rectangle SavePosition moves the window to and stores; nothing while SHIFT is held, the
// arrangement is fixed (option 2) or the window is minimised. At least 64 x 64 and at least
// 64 pixels of it on the screen.
std::optional<SRect> GLChartSaveRect(const SRect& window, int screenWidth, int screenHeight, bool shift, bool fixed,
                                     bool minimised);

// The frame a style word gives (bit 0 set: caption hidden) with or without the fixed
// arrangement (option 2).
struct SGLFrame {
    bool caption = true;
    bool thickFrame = true; // sizing frame; otherwise a thin border
    bool operator==(const SGLFrame&) const = default;
};
SGLFrame GLChartFrame(bool fixed, std::uint32_t frameStyle);
// The style word stored as "GT" for a window with or without its caption.
inline std::uint32_t GLChartFrameStyle(bool captionShown) {
    return captionShown ? 0u : 1u;
}

// The client rectangle less 20 pixels on every side below a width of 420, else less width / 20.
SRect GLChartInnerRect(int cx, int cy);

// The scene's view as the mouse and the keys change it.
struct SGLView {
    float fRotX = -70.0f;
    float fRotY = 0.0f;
    float fRotZ = 0.0f;
    float fDistance = 0.0f;
    bool bFastDraw = false;
};

// What the window does after an input.
struct SGLReaction {
    bool invalidate = false; // repaint without erasing
    bool moveWindow = false; // move the window by (dx, dy) from where the press found it
    int dx = 0, dy = 0;
    bool savePosition = false;      // SavePosition (0)
    bool forwardWheel = false;      // the same wheel turn to the list, then the refresh messages
    bool focusToList = false;       // focus back to the list, then selection and refresh messages
    bool cycleFocus = false;        // UM_CYCLE_FOCUS (0, 3) to the view
    bool openColourChooser = false; // background colour at the double-click point
    bool closeChildWindows = false; // UM_CLOSE_CHILD_WINDOWS to the list
    bool showCaption = false;       // put the caption back, then SavePosition (0)
    int help = 0;                   // help topic to open
};

// Mouse buttons and modifiers of an input.
struct SGLInput {
    bool left = false, middle = false, shift = false, ctrl = false;
};

// Keys (the program's key numbers).
enum : int {
    GLK_TAB = 0x09,
    GLK_SHIFT = 0x10,
    GLK_CONTROL = 0x11,
    GLK_PRIOR = 0x21,
    GLK_NEXT = 0x22,
    GLK_LEFT = 0x25,
    GLK_UP = 0x26,
    GLK_RIGHT = 0x27,
    GLK_DOWN = 0x28,
    GLK_F1 = 0x70,
};

// Help topics of the F1 key.
enum : int { GLCHART_HELP_3D = 20326, GLCHART_HELP_CLASSES = 20325 };

// The points above which the 3-D chart draws fast while its size or distance changes.
constexpr int kGLFastDrawPoints = 864;

// The mouse and key state of one chart window and its rules.
class CGLChartInput {
public:
    CGLChartInput(EGLChart kind, SGLView& view) : m_kind(kind), m_view(view) {}

    // Points of the drawn scene (3-D chart: drawn slots); decides fast drawing.
    int m_nPoints = 0;
    // The Windows version class of the system: turning draws fast only below 9. This program
    // runs with the class of the modern systems, so turning never draws fast.
    int m_nOSClass = 10;

    int MouseMode() const { return m_nMouseMode; }

    SGLReaction OnLButtonDown(int x, int y, int cx, int cy);
    SGLReaction OnMouseMove(int x, int y, const SGLInput& in, bool fixed);
    SGLReaction OnLButtonUp();
    SGLReaction OnLButtonDblClk(bool captionShown, bool shift);
    SGLReaction OnMButtonUp();
    SGLReaction OnWheel(int delta, bool shift);
    SGLReaction OnKeyDown(int key, bool ctrl);
    // The window was sized (only with positive sizes): fast drawing for large 3-D scenes.
    void OnSize();
    // The end of a system move or size.
    SGLReaction OnExitSizeMove();

private:
    EGLChart m_kind;
    SGLView& m_view;
    int m_nMouseMode = 0; // 0 idle, 1 pressed inside, 2 pressed in the edge band, 3 moving
    int m_lastX = 0, m_lastY = 0;
    int m_pressX = 0, m_pressY = 0;
};

// The tooltip of both charts: the double-click hint (or the caption), then the mouse bindings.
// The class chart leaves the caption out when it is exactly the empty-title text.
std::string GLChartToolTipText(EGLChart kind, bool captionShown, const std::string& caption);

// ---- time and title of a drawing pass (both charts) ----

class CTabulorixTree;

// The day names of the user's locale, weekday 0 = Sunday, abbreviated. Without one, the C
// library's names of the current locale are used.
using GLDayNameFn = std::string (*)(int weekday);
void SetGLChartDayNames(GLDayNameFn fn);

struct SGLChartTime {
    std::int64_t tRef = 0; // the shown day (stored days) or now
    int nNow = 0;          // second of the day; 86400 for a stored day
    bool bLive = true;
};
// The time of a pass over the list's shown period.
SGLChartTime GLChartTimeOf(const CTabulorixTree& tree);

// In the first minute of the live day a window that starts after midnight moves to start at 0
// with its length (the list's record changes). True when it moved.
bool GLChartFollowRange(CTabulorixTree& tree, int cx, const SGLChartTime& t);

// The period text of the list's current window: long form above 400 pixels.
std::string GLChartPeriodText(const CTabulorixTree& tree, int cx, const SGLChartTime& t);
// The caption pattern: with the product prefix when the view type is at least 1 and the
// client is wider than 300 pixels.
std::string GLChartCaption(int cx, const std::string& a, const std::string& b, const std::string& c);

// The slots of the list's current window: first and last (rounded, 0..8639) and the stop slot
// (the current slot of the live day, limited to last).
struct SGLSlots {
    int first = 0, last = 0, stop = 0;
};
SGLSlots GLChartSlots(const CTabulorixTree& tree, const SGLChartTime& t);
