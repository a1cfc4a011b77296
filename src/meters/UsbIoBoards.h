#pragma once
// What the K8055 and K8061 board threads share: the wrap-safe difference of 32-bit readings, their
// pauses and millisecond tick, the host through which a thread reports a board lost and back, the
// board's age in its records, and the clamps of the output values that the grid, the web and SMS
// "Set" hand to a board.

#include <cstdint>
#include <functional>

#include "core/state/NodeInfo.h"

// a - b when a >= b (unsigned); otherwise the magnitude of (a - b - 1) as a signed 32-bit
// number. A real wrap so gives the elapsed amount minus one, a reading that went back the size
// of the step back plus one.
std::uint32_t BoardDiff(std::uint32_t a, std::uint32_t b);

// A pause of a board thread: the port layer's pause, that is a wait of the program clock; it ends
// early when the program stops.
void BoardPause(int ms);
// The board threads' millisecond tick: the program clock's monotonic count, cut to 32 bits (the
// differences are taken with BoardDiff).
std::uint32_t BoardTickMs();

// The board threads' view of the program. The default reports device events through MyWinHelp;
// tests record them instead.
struct SBoardHost {
    std::function<void(int code, int state, int extra)> report;
};
SBoardHost DefaultBoardHost();

// A board's age (its failed sweeps in a row) in every record of its block: the rows read it from
// the record of their channel. Nothing for a board without a block.
void AgeBoardRecords(SNodeInfo* block, int records, int age);

// Device event of the USB I/O boards (text 20939).
constexpr int kUsbIoBoardEvent = 0xF190;

// Output values as a board takes them: analog outputs 0..255, the PWM output 0..1023, and a
// digital output is on only for the value 1.
int ClampAnalogOutput(std::int64_t value);
int ClampPwmOutput(std::int64_t value);
bool DigitalOutputOn(std::int64_t value);
