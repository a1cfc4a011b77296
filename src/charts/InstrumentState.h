#pragma once
// The analog instrument without its window: the state a floating instrument shows (range,
// multiplier, limits, value, damping, angles, colours), the setters the grid calls, the timer
// step, the choice between the OpenGL and the painted face, the stored place, and the shared
// colour table. The window (charts/qt/AnalogMeter) draws from this record and forwards input.

#include <array>
#include <cstdint>
#include <string>

#include "core/foundation/Types.h"
#include "core/instruments/InstrumentMath.h"
#include "core/system/Desktop.h"

struct SGPSReceiver;

// Type codes the instrument treats specially.
enum : int {
    INSTRUMENT_KIND_GPS_ALTITUDE = 242,
    INSTRUMENT_KIND_GPS_SPEED = 244,
    INSTRUMENT_KIND_GPS_POSITION = 245,
    INSTRUMENT_KIND_GPS_TIME = 246,
    INSTRUMENT_KIND_PC_LOAD = 176,
    INSTRUMENT_KIND_TEMPERATURE_ALARM = 250,
};

// Smallest window side that keeps the caption.
constexpr int kInstrumentCaptionMinSide = 160;
// Number of entries of the shared colour table; the last one is never stored.
constexpr int kSharedColourCount = 32;
constexpr int kStoredSharedColours = 31;

// The receiver record of a group index, or null outside the five receivers.
SGPSReceiver* ReceiverOfGroup(int group);

// ---- range and unit ----

// The display multiplier of a scale range (a power of ten); a non-finite range gives 1.
double RangeMultiplier(double start, double end);
// The multiplier label ("x 10^4", "x 0.01", ...; empty for 1).
std::string MultiplierLabel(double multiplier);

// ---- creation ----

enum class EInstrumentFace { Painted, OpenGLCandidate };
// The face a new window takes from option 5, CTRL, SHIFT and the shared pixel-format state
// (0 not set up, positive set up, negative failed).
EInstrumentFace ChooseInstrumentFace(bool useOpenGL, bool ctrl, bool shift, int pixelFormatState);
// Interval of the instrument timer in ms.
int InstrumentTimerMs(int kind, bool damped);
// Whether a window of this size keeps its caption.
inline bool InstrumentKeepsCaption(int width, int height) {
    return width >= kInstrumentCaptionMinSide && height >= kInstrumentCaptionMinSide;
}

// ---- stored place ----

// The rectangle stored for a window: at least 64 x 64, kept inside the monitor.
SRect StoredInstrumentRect(const SRect& window, const SRect& monitor);
// The stored text: left, top, width, height, the three angles in whole degrees and 0.
std::string InstrumentPositionText(const SRect& rc, float rotX, float rotY, float rotZ);
// The value name of the stored place: "TLN_IS<channel>" for the arrangement (mode -1), else
// "IP<channel>".
std::string InstrumentPositionName(int mode, int channel);

// ---- shared colours ----

// Reset value of a shared colour slot (0..31), given the cached system face and text colours.
dword SharedColourDefault(int slot, dword buttonFace, dword buttonText);
// Contrast text colour: light grey on a dark system face, else black.
dword ContrastTextColour(dword buttonFace);
// Reads a shared slot; outside the table 0.
dword SharedColour(int slot);
// Writes a shared slot and stores slots 0..30 in the settings; 0 when the slot is outside the
// table.
int StoreSharedColour(int slot, dword colour);
// Resets slots 0..30 to their defaults and stores each; slot 31 is reset but not stored.
void ResetSharedColours(dword buttonFace, dword buttonText);
// The needle colour of the instrument that last had the focus, 0x0000FF before any.
dword LastInstrumentColour();
void SetLastInstrumentColour(dword colour);

// ---- the state record ----

class CInstrumentState {
public:
    CInstrumentState();

    // Angles: x -45..45, y -45..180 degrees; z untouched.
    void SetRotation(int x, int y);
    void SetOption(int option, bool on);
    bool Option(int option) const;
    // Range, multiplier and the scale calculator; a damped instrument jumps to its target.
    void SetRange(double start, double end);
    void SetUnit(const std::string& unit);
    void SetLimits(double low, double high);
    // A fed value. The painted face shows it at once; an OpenGL face repaints when the shown value
    // changes; a damped OpenGL instrument keeps it as the target and the timer moves the needle.
    // Returns true when a repaint is due.
    bool FeedValue(double value);
    // One timer step of an OpenGL instrument; true when a repaint is due.
    bool TimerStep();
    // The value the texts show: the target of a damped OpenGL instrument, else the shown value.
    double TextValue() const { return m_bDamped && m_bOpenGL ? m_dTarget : m_dValue; }
    // Sets the kind; a PC load row is damped.
    void SetKind(int kind);
    // The default needle, limit and text colours, and the spare slots (0..6).
    dword SlotColour(int slot) const { return slot >= 0 && slot < 7 ? m_crSlots[slot] : 0; }
    // Stores a colour slot as SetColor does (OpenGL: shared slots 22 and 0, the needle).
    void SetSlotColour(int slot, dword colour, dword buttonFace);
    dword NeedleColour() const { return m_crSlots[1]; }

    // Label forms for the scale ticks of a range.
    static std::string TickLabel(double value, double range);
    // The value text (no decimals above 9999.9 or for a whole value).
    std::string ValueText() const;
    std::string DigitalText() const;

    float m_fRotX = 0, m_fRotY = 0, m_fRotZ = 0;
    float m_fViewDistance = -4;
    bool m_bWireframe = false;
    bool m_bDigital = false;
    bool m_bMarked = false;
    bool m_bOpenGL = false;
    bool m_bDamped = false;
    bool m_bDirty = true;
    bool m_bTopmost = false;
    int m_nFontHeight = 0;
    int m_nFontPercent = 100;
    int m_nImage = -1;
    std::string m_strId, m_strCaption, m_strTitle, m_strGpsTime, m_strUnit, m_strMultiplier;
    int m_nValueDecimals = 1;
    int m_nScaleDecimals = 0;
    int m_nCategory = 0;
    int m_nKind = 0;
    int m_nChannel = 0;
    int m_nGroup = 0;
    int m_nAdapterKind = 0;
    int m_nPart = 0;
    unsigned m_nFrameStyle = 0;
    double m_dTarget = 1;
    double m_dValue = 0;
    double m_dScaleStart = -10, m_dScaleEnd = 10;
    double m_dMin = 1, m_dMax = 1;
    double m_dLowLimit = -10, m_dHighLimit = 20;
    double m_dMultiplier = 1;
    CPidController m_damping;
    CAxisScale m_scale;

private:
    void ResetDamping();
    std::array<dword, 7> m_crSlots{};
    std::array<bool, 9> m_abOption{};
};
