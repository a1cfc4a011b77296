#pragma once
// What the OpenGL instrument scene draws and the rules it follows that need no OpenGL: the
// state record its host window fills, the answer of a selection pass, the sizes of the view
// font and the labels, the zoom steps of the mouse, and the classes of OpenGL renderers.

#include <cstdint>
#include <string>

#include "core/codes/Kinds.h"
#include "core/foundation/Types.h"

// The instrument as the scene draws it. The host window (the analog instrument window) fills it
// from its own state; the scene only reads it, under the scene lock.
struct SInstrumentState {
    COLORREF adwColors[32] = {}; // colours by colour slot (red in the low byte)
    COLORREF crNeedle = 0x0000FF;
    double dPi = 3.14159265358979323846;
    bool bFullCircle = false; // a 360-degree dial instead of 270 degrees
    bool bPublished = false;  // the item's published flag: the lamp takes the needle colour
    bool bDamped = false;     // the texts show dTargetValue
    bool bFlatShading = false;
    std::string strTitle;
    std::string strUnit;
    std::string strMultiplier; // "x 10^4" and the like, empty for the multiplier 1
    std::string strWebAddress; // drawn on the night-design face; empty: the support host
    int nValueDecimals = 1;
    EKind nNodeKind = KIND_NONE;
    double dValue = 0;
    double dTargetValue = 0;
    double dScaleStart = -10, dScaleEnd = 10;
    double dRecordedMin = 1, dRecordedMax = 1;
    double dLowLimit = -10, dHighLimit = 20;
    double dMultiplier = 1;
};

// The colour slots of the instrument.
enum : int {
    SLOT_BACKGROUND = 0,
    SLOT_RIM = 1,
    SLOT_CASE = 3,
    SLOT_AFTER_CASE = 4,
    SLOT_SCALE_LABELS = 6,
    SLOT_LOW_ZONE = 7,
    SLOT_MAJOR_TICKS = 8,
    SLOT_WEB_ADDRESS = 11,
    SLOT_NEEDLE = 12,
    SLOT_LOW_MARK = 13,
    SLOT_HIGH_MARK = 14,
    SLOT_MIN_MARK = 15,
    SLOT_MAX_MARK = 16,
    SLOT_START_MARK = 17,
    SLOT_END_MARK = 18,
    SLOT_MINOR_TICKS = 19,
    SLOT_VALUE_TEXT = 20,
    SLOT_MULTIPLIER = 21,
    SLOT_TITLE = 22,
    SLOT_HUB = 23,
    SLOT_HIGH_ZONE = 24,
    SLOT_LAMP = 25,
    SLOT_MAJOR_TICKS_NIGHT = 26,
    SLOT_MINOR_TICKS_NIGHT = 27,
    SLOT_LAST = 31,
};

// Pick names of the elements (the colour slot where an element has one).
enum : int {
    PICK_NONE = -1,
    PICK_ICON = 0,
    PICK_RIM = 1,
    PICK_FACE = 2,
    PICK_CASE = 3,
    PICK_AFTER_CASE = 4,
};

// The answer of a selection pass: hit records of OpenGL (name count, depth min, depth max, the
// names), hits of them, in a buffer of bufferWords words. One hit: its name; two or more: the
// other one of the first two when one of them is the case, else -1; none: -1.
int PickNameFromHits(const std::uint32_t* buffer, int bufferWords, int hits);

// The view's aspect: the longer client side over the shorter.
double ViewAspect(int cx, int cy);
// The view font's height for a client height: cy / 13.9, at least 6.
int ViewFontHeight(int cy);
// The full instrument needs a window less than twice as wide as high (outer rectangle).
inline bool IsCompactLayout(int windowWidth, int windowHeight) {
    return 2 * windowHeight <= windowWidth;
}

// Whether a label is drawn with the bitmap label font instead of the outline font.
bool UseBitmapLabel(bool outlineFontsBuilt, int sceneWidth, int sceneHeight, float rotX, float rotY, bool night);
// The scale of an outline label of width w (outline units) in that colour slot.
double OutlineLabelScale(double scale, double width, int slot);
// The pixel height of the bitmap label font for a text of length characters.
int BitmapLabelHeight(int sceneWidth, int sceneHeight, double scale, std::size_t length);

// Zoom: the whole step or nothing, within 0.5..3.
float WheelZoom(float zoom, int delta);
float DragZoom(float zoom, int pressY, int y);
// The character code of the test scene's outline text at a zoom.
int TestSceneCode(float zoom);

// Renderer classes of the OpenGL implementation: 2 hardware, 1 a Mesa software rasteriser.
enum : int { GL_RENDERER_SOFTWARE = 1, GL_RENDERER_HARDWARE = 2 };
int ClassifyRenderer(const std::string& renderer);
const char* AccelerationText(int rendererClass);
// An extension list with every blank a line break (CR LF).
std::string ExtensionLines(const std::string& extensions);
