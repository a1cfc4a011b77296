#pragma once
// The program's own window messages: numbers 0x9001..0x902D passed between the windows of the
// UI thread (as custom events, see grid/qt/ProgramMessage.h). Only the numbers listed here are
// messages; parameters are 32-bit values whose meaning is given per message.

#include <cstdint>

enum : std::uint32_t {
    // wParam: colour slot (21 series, 22 limit lines, 23 grid lines, 24 background; 0 after a
    // change of the line width), lParam: the colour as COLORREF (bit 30 marks a web colour).
    UM_COLOR_CHOSEN = 0x9001,
    // (0, 0): the colour chooser closed; the owner deletes it. May arrive more than once.
    UM_CLOSE_COLOR_CHOOSER = 0x9002,
};
