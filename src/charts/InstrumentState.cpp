/*
 * Keeps the value, range, options and colours of one instrument, along with helpers for the
 * colours that instruments share in gTVS. Readings enter through FeedValue; on the OpenGL face
 * TimerStep then moves a damped needle towards its target or takes over a GPS reading, and both
 * report whether a repaint is due. Setters that change the look raise m_bDirty. Order matters:
 * SetKind decides on damping, which SetRange looks at, and SetRange finds the multiplier that
 * SetUnit turns into a label.
 */
#include "charts/InstrumentState.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/system/Utilities.h"

namespace {

// Both marks have the high byte set, so they cannot equal a plain 24-bit colour in the table.
constexpr dword kFace = 0xFF000001; // marks "system face colour" in the table below
constexpr dword kText = 0xFF000002; // marks "system text colour"

// Reset values of the shared instrument colours, one per slot (31 is the unstored extra part).
constexpr std::array<dword, kSharedColourCount> kSharedDefaults = {
    kFace,    0x606060, 0xBFBFBF, 0xFFFFFF, 0xBFBFBF, kText,    kText,    0xFFC0C0, // 0..7
    0x808080, 0xA0A0A0, 0xBFBFBF, kText,    0x000000, 0xA0A0FF, 0xA0A0FF, 0x000000, // 8..15
    0x000000, 0x0060FF, 0x0080FF, 0x808080, kText,    kText,    kText,    0x606060, // 16..23
    0xA0A0FF, kFace,    0xC0C0C0, 0xC0C0C0, 0xBFBFBF, 0xBFBFBF, 0xBFBFBF, 0xBFBFBF, // 24..31
};

// Nearest colour of a 24-bit screen: the colour itself without its high byte.
dword Nearest(dword c) {
    return c & 0xFFFFFF;
}

} // namespace

SGPSReceiver* ReceiverOfGroup(int group) {
    // The result points into the global array, so the caller must not free it, and has to expect
    // null for a group out of range.
    if (group < 0 || group >= static_cast<int>(std::size(gTVS.aGpsInfo)))
        return nullptr;
    return &gTVS.aGpsInfo[group];
}

double RangeMultiplier(double start, double end) {
    double multiplier = 1;
    double m = std::fabs(std::max(start, end));
    // Infinity would keep the first loop below dividing forever, so such a range gets the
    // multiplier 1.
    if (!std::isfinite(m))
        return multiplier;
    // Scales from 5 up to just under 2000 keep the multiplier 1. A range of 0 to 5000 is divided
    // twice to 50 and gives 100; 0 to 2 is raised twice to 200 and gives 0.01. Zero is left out
    // because multiplying it would never reach 25.
    if (m >= 2000) {
        while (m > 250) {
            multiplier *= 10;
            m /= 10;
        }
    } else if (m != 0 && m < 5) {
        while (m < 25) {
            multiplier /= 10;
            m *= 10;
        }
    }
    return multiplier;
}

std::string MultiplierLabel(double multiplier) {
    if (multiplier == 1)
        return std::string();
    // Gives the decimals a small multiplier needs: 0.01 yields 2 and the text "x 0.01", while 100
    // yields -2, raised to 0, and "x 100". Rounding absorbs the error left by repeated division by
    // ten.
    const int precision = std::max(0, static_cast<int>(std::lround(std::log10(1 / multiplier))));
    static constexpr const char* kPowers[] = {"x 10^4", "x 10^5",  "x 10^6",  "x 10^7", "x 10^8",
                                              "x 10^9", "x 10^10", "x 10^11", "x 10^12"};
    // Counts in units of 10000, so that 1, 10, 100 and so on match the labels in turn. 10000 gives
    // "x 10^4"; a multiplier below that becomes 0 here, matches none and is printed as a number.
    const double whole = std::trunc(multiplier / 10000);
    double p = 1;
    for (const char* label : kPowers) {
        if (whole == p)
            return label;
        p *= 10;
    }
    char text[64];
    std::snprintf(text, sizeof text, "x %.*f", precision, multiplier);
    return text;
}

EInstrumentFace ChooseInstrumentFace(bool useOpenGL, bool ctrl, bool shift, int pixelFormatState) {
    // CTRL turns the preference round, and with SHIFT asks for OpenGL in either case. This path
    // does not look at the pixel format state, which has to be nonzero when OpenGL is chosen
    // without CTRL.
    if (ctrl)
        return !useOpenGL || shift ? EInstrumentFace::OpenGLCandidate : EInstrumentFace::Painted;
    if (useOpenGL && pixelFormatState != 0)
        return EInstrumentFace::OpenGLCandidate;
    return EInstrumentFace::Painted;
}

int InstrumentTimerMs(int kind, bool damped) {
    // These GPS kinds are polled quickly whether damped or not, since TimerStep reads the receiver
    // itself.
    if (kind == INSTRUMENT_KIND_GPS_ALTITUDE || kind == INSTRUMENT_KIND_GPS_SPEED)
        return 100;
    return damped ? 400 : 950;
}

SRect StoredInstrumentRect(const SRect& window, const SRect& monitor) {
    const int w = std::max(64, window.Width());
    const int h = std::max(64, window.Height());
    // The right and bottom edges are applied last and so win: on a monitor from 0 to 1920, a
    // window 200 wide at 1900 moves to 1720, and one wider than the monitor sticks out on the
    // left.
    const int left = std::min(std::max(monitor.left, window.left), monitor.right - w);
    const int top = std::min(std::max(monitor.top, window.top), monitor.bottom - h);
    return {left, top, left + w, top + h};
}

std::string InstrumentPositionText(const SRect& rc, float rotX, float rotY, float rotZ) {
    char text[128];
    // The rotations lose their fractions here, and the eighth number is a constant 0.
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d %d %d", rc.left, rc.top, rc.Width(), rc.Height(),
                  static_cast<int>(rotX), static_cast<int>(rotY), static_cast<int>(rotZ), 0);
    return text;
}

std::string InstrumentPositionName(int mode, int channel) {
    return (mode == -1 ? "TLN_IS" : "IP") + std::to_string(channel);
}

dword SharedColourDefault(int slot, dword buttonFace, dword buttonText) {
    if (slot < 0 || slot >= kSharedColourCount)
        return 0;
    const dword d = kSharedDefaults[static_cast<std::size_t>(slot)];
    // The marks are swapped for the caller's system colours before the high byte is cut off; the
    // other way round they would no longer be recognised.
    return Nearest(d == kFace ? buttonFace : d == kText ? buttonText : d);
}

dword ContrastTextColour(dword buttonFace) {
    const double r = buttonFace & 0xFF;
    const double g = (buttonFace >> 8) & 0xFF;
    const double b = (buttonFace >> 16) & 0xFF;
    // Weighs the channels by perceived brightness: a face of 0xC0C0C0 has luma 192 and gets black
    // text, 0x404040 has 64 and gets light grey.
    return std::lround(0.299 * r + 0.587 * g + 0.114 * b) <= 128 ? 0xC0C0C0 : 0x000000;
}

dword SharedColour(int slot) {
    if (slot < 0 || slot >= kSharedColourCount)
        return 0;
    return gTVS.adwColors[slot];
}

int StoreSharedColour(int slot, dword colour) {
    if (slot < 0 || slot >= kSharedColourCount)
        return 0;
    // The colour in memory changes first, so it applies at once whatever the registry write
    // returns. Slots from kStoredSharedColours on live in memory alone and report 1; a slot out of
    // range reports 0 and changes nothing.
    gTVS.adwColors[slot] = Nearest(colour);
    if (slot >= kStoredSharedColours)
        return 1;
    char name[8];
    // Value names have two digits, so slot 7 is stored as "07"; a different format would miss the
    // entries already written.
    std::snprintf(name, sizeof name, "%02d", slot);
    return SetRegHexValue(REG_3D_METER, name, nullptr, gTVS.adwColors[slot]);
}

void ResetSharedColours(dword buttonFace, dword buttonText) {
    for (int slot = 0; slot < kSharedColourCount; ++slot)
        StoreSharedColour(slot, SharedColourDefault(slot, buttonFace, buttonText));
}

dword LastInstrumentColour() {
    // The separate flag tells a stored black, which is 0, from no colour at all; while it is 0 the
    // answer is red.
    return std::atomic_ref<std::int32_t>(gTVS.bLastInstrumentSet).load(std::memory_order_relaxed)
               ? std::atomic_ref<dword>(gTVS.crLastInstrument).load(std::memory_order_relaxed)
               : 0x0000FF;
}

void SetLastInstrumentColour(dword colour) {
    std::atomic_ref<dword>(gTVS.crLastInstrument).store(Nearest(colour), std::memory_order_relaxed);
    std::atomic_ref<std::int32_t>(gTVS.bLastInstrumentSet).store(1, std::memory_order_relaxed);
}

// ---- CInstrumentState ----

CInstrumentState::CInstrumentState() {
    m_strGpsTime = Str(13407);
    for (int option : {0, 2, 4, 5, 6})
        m_abOption[static_cast<std::size_t>(option)] = true;
    m_crSlots = {0x808080, 0x0000FF, 0x6F6F6F, 0xA0A0FF, 0x000000, 0x000000, 0x808080};
    m_scale.SetTickCount(20);
    m_scale.SetDisplayRange(0, 100);
    m_scale.SetScaleRange(0, 100);
    m_scale.CalcTicks();
}

void CInstrumentState::SetRotation(int x, int y) {
    m_fRotX = static_cast<float>(std::clamp(x, -45, 45));
    // The vertical turn reaches 180, which shows the back; TimerStep treats angles beyond 90
    // differently.
    m_fRotY = static_cast<float>(std::clamp(y, -45, 180));
    m_bDirty = true;
}

void CInstrumentState::SetOption(int option, bool on) {
    // Just these six options can be set from here, and other numbers are ignored without notice.
    // Option, by contrast, reads any index in the array and gives false outside it.
    switch (option) {
    case 0:
    case 2:
    case 4:
    case 5:
    case 6:
    case 8:
        m_abOption[static_cast<std::size_t>(option)] = on;
        break;
    default:
        break;
    }
}

bool CInstrumentState::Option(int option) const {
    return option >= 0 && option < static_cast<int>(m_abOption.size()) && m_abOption[static_cast<std::size_t>(option)];
}

void CInstrumentState::SetKind(int kind) {
    m_nKind = kind;
    m_bDamped = kind == INSTRUMENT_KIND_PC_LOAD;
}

void CInstrumentState::ResetDamping() {
    // The shown value jumps to the target, so a new range starts with the needle at rest instead
    // of sweeping over from the old scale.
    m_dValue = m_dTarget;
    m_damping.SetGains(-0.11, -0.008, 0);
    m_damping.Update(m_dTarget, m_dTarget);
}

void CInstrumentState::SetRange(double start, double end) {
    m_dScaleStart = start;
    m_dScaleEnd = end;
    m_dMultiplier = RangeMultiplier(start, end);
    m_bDirty = true;
    m_scale.SetTickCount(20);
    m_scale.SetDisplayRange(start, end);
    m_scale.SetScaleRange(start, end);
    // The ticks are worked out last, once the count and both ranges are in place, in the same
    // order as in the constructor.
    m_scale.CalcTicks();
    if (m_bDamped)
        ResetDamping();
}

void CInstrumentState::SetUnit(const std::string& unit) {
    m_strUnit = unit;
    // The label comes from the multiplier of the latest SetRange; after a new range, call SetUnit
    // again or the old label stays.
    m_strMultiplier = MultiplierLabel(m_dMultiplier);
    m_bDirty = true;
}

void CInstrumentState::SetLimits(double low, double high) {
    m_dLowLimit = low;
    m_dHighLimit = high;
    m_bDirty = true;
}

bool CInstrumentState::FeedValue(double value) {
    // The painted face has no damping steps, as TimerStep returns at once for it. The value is
    // therefore shown directly and a repaint is requested even if it is unchanged.
    if (!m_bOpenGL) {
        m_dValue = value;
        if (m_bDamped)
            m_dTarget = value;
        return true;
    }
    if (m_bDamped) {
        // The timer moves the needle; the texts show the target at once.
        const bool changed = m_dTarget != value;
        m_dTarget = value;
        return changed;
    }
    double shown = m_dValue;
    // For the GPS kinds the new value is compared with the receiver's reading instead of the value
    // last shown. Without a receiver the last shown value serves.
    if (SGPSReceiver* r = ReceiverOfGroup(m_nGroup)) {
        if (m_nKind == INSTRUMENT_KIND_GPS_SPEED)
            shown = r->dSpeed * r->dSpeedFactor;
        else if (m_nKind == INSTRUMENT_KIND_GPS_ALTITUDE && r->nSatsUsed > 4)
            shown = r->dAltitude;
    }
    const bool changed = shown != value;
    m_dValue = value;
    return changed;
}

bool CInstrumentState::TimerStep() {
    if (!m_bOpenGL)
        return false;
    bool repaint = false;
    if (SGPSReceiver* r = ReceiverOfGroup(m_nGroup)) {
        double v = m_dValue;
        bool have = false;
        if (m_nKind == INSTRUMENT_KIND_GPS_SPEED) {
            v = r->dSpeed * r->dSpeedFactor;
            have = true;
        } else if (m_nKind == INSTRUMENT_KIND_GPS_ALTITUDE && r->nSatsUsed >= 4) {
            v = r->dAltitude;
            have = true;
        }
        // Receiver readings are taken over at full size, without damping, and an unchanged one
        // causes no repaint.
        if (have && v != m_dValue) {
            m_dValue = v;
            repaint = true;
        }
    }
    // Past 90 degrees each tick repaints, and the damping step below is skipped, so a damped
    // needle stands still meanwhile.
    if (m_fRotY > 90)
        return true;
    if (m_bDamped) {
        const double step = m_damping.Update(m_dValue, m_dTarget);
        if (std::isfinite(step)) {
            m_dValue += step;
            // Steps under a thousandth still add up in m_dValue but cause no repaint: 0.0004
            // truncates to 0, 0.0025 to 2. A step that is not finite is dropped above, so it
            // cannot spoil the value.
            if (std::fabs(std::trunc(step * 1000)) >= 1)
                repaint = true;
        }
    }
    return repaint;
}

void CInstrumentState::SetSlotColour(int slot, dword colour, dword buttonFace) {
    colour = Nearest(colour);
    // On the OpenGL face most slots lead to shared colours, so the change reaches other
    // instruments too. These are direct writes that bypass StoreSharedColour and its registry
    // entry. Slot 7 ignores the given colour and puts back the button face.
    if (m_bOpenGL) {
        if (slot == 0 || slot == 6)
            gTVS.adwColors[22] = colour;
        else if (slot == 1)
            m_crSlots[1] = colour;
        else if (slot == 7)
            gTVS.adwColors[0] = Nearest(buttonFace);
    } else if (slot >= 0 && slot < 7) {
        m_crSlots[static_cast<std::size_t>(slot)] = colour;
    }
    // Runs for both faces and even when the slot matched nothing, so the shared text colour keeps
    // its contrast with the current button face.
    gTVS.adwColors[20] = ContrastTextColour(buttonFace);
}

std::string CInstrumentState::TickLabel(double value, double range) {
    char text[64];
    // The narrower the range, the more decimals, so that neighbouring ticks stay distinct: 0.25
    // prints as "0.25" for a range of 0.3 but is cut to one decimal from 0.5 on.
    if (range < 0.05)
        std::snprintf(text, sizeof text, "%0.3f", value);
    else if (range < 0.5)
        std::snprintf(text, sizeof text, "%0.2f", value);
    else
        std::snprintf(text, sizeof text, "%0.1f", value);
    // Keeps at most 31 characters, which matters for huge values printed in full.
    std::string s(text, std::min<std::size_t>(31, std::char_traits<char>::length(text)));
    StripTrailingZeros(s, '.', ':');
    return s;
}

std::string CInstrumentState::ValueText() const {
    const double v = TextValue();
    // Whole numbers and values above 9999.9 lose their decimals: 12.5 with one decimal stays
    // "12.5", 12 becomes "12" and 12345.6 becomes "12346". The clamp bounds the precision handed
    // to snprintf.
    const int precision = v > 9999.9 || v == std::trunc(v) ? 0 : std::clamp(m_nValueDecimals, 0, 12);
    // Large enough for the biggest double, which prints with over 300 digits in this format.
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", precision, v);
    return text;
}

std::string CInstrumentState::DigitalText() const {
    // The blank is added even when the unit is empty.
    return ValueText() + " " + m_strUnit;
}
