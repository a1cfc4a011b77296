#pragma once
// What the parts of the floating instrument share (AnalogMeter.cpp, AnalogMeterInput.cpp,
// AnalogMeterMenu.cpp): the links the program installed and a few reads of the program's state.

#include <cstddef>
#include <string>

#include "charts/qt/AnalogMeter.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/Types.h"
#include "core/system/KeyState.h"
#include "core/system/Utilities.h"

namespace analogmeter {

constexpr int kSysColourFace = 15; // the system face colour of the cache
constexpr int kSysColourText = 18; // the system text colour

// Set by SetInstrumentLinks.
extern SInstrumentLinks g_meterLinks;

inline dword Face() {
    return GetSysColorCached(kSysColourFace) & 0xFFFFFF;
}

inline bool ShiftHeld() {
    return IsModifierKeyDown(MODKEY_SHIFT);
}

inline bool CtrlHeld() {
    return IsModifierKeyDown(MODKEY_CONTROL);
}

// The frame style option is set.
inline bool Fixed() {
    return IsOptionSet(OPT_FRAME_STYLE) != 0;
}

// The text of a string id with its "%s" replaced by name.
inline std::string FormatWithName(int id, const std::string& name) {
    std::string text = Str(id);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

} // namespace analogmeter
