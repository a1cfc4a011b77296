#pragma once
// Small helpers used all over the program: text splitting and patching, number texts, bit
// counting and hashing, tick arithmetic, waiting while the UI keeps running, cached system
// colours, default window rectangles, the globe viewer's window, and stopping all threads.
// The self-closing message box is TimedMessageBox in core/foundation/MessageBox.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/system/Desktop.h"

#include "core/foundation/Types.h"

// --- text ---

// Replaces every `from` in a zero-terminated text by `to`, in place; returns the text's end
// (its terminating zero). Null stays null.
char* ReplaceChar(char* text, char from, char to);

// Returns the text at *cursor up to the first delimiter, ends it there and moves *cursor behind
// it (null after the last piece); null when the cursor or *cursor is null.
char* StrSep(char** cursor, const char* delimiters);

// Re-entrant tokenizer: skips leading delimiters (from *cursor when text is null), returns the
// next token ended at the following delimiter and sets *cursor behind it; null at the end.
char* StrTokR(char* text, const char* delimiters, char** cursor);

// Removes trailing '0's after the decimal separator, then the separator itself when it became
// last. A text with a time separator before any decimal separator, or with no decimal
// separator, stays unchanged. The first form uses the program's decimal separator
// (gTVS.szDecimalSep, ',' when unset) and ':' as time separator.
void StripTrailingZeros(std::string& text);
void StripTrailingZeros(std::string& text, char decimalSep, char timeSep);

// --- numbers ---

// The djb2 hash: 5381, then hash * 33 + character (signed char), in 32-bit arithmetic.
dword HashString(std::string_view text);

int CountBits(dword word);

// Milliseconds between two readings of the 32-bit millisecond tick. A start that lies up to
// 2^31 ms after now (a reading taken later than now) gives |now - start - 1|; otherwise the
// elapsed time, also across the counter's wrap.
dword TickDiff(dword now, dword start);

// --- waiting ---

// Waits up to ms milliseconds while the UI thread's events are served (on the UI thread, through
// the UI bridge; elsewhere it just waits). Only one such wait runs in the process at a time: a
// second caller returns 0 at once. Returns early when the program is stopping. Always 0 (no one
// ends the wait early on purpose).
int SleepWithMessages(int ms);

// --- colours and windows ---

// The cached system colour (COLORREF 0x00BBGGRR) for the indexes 2, 3, 4, 5, 8, 13..22; 255 for
// any other index. The UI fills the cache from its palette at start-up; until then the classic
// desktop colours answer.
dword GetSysColorCached(int index);
// Stores a colour in the cache; false for an index that is not cached.
bool SetSysColorCached(int index, dword colour);

// Default window kinds of GetDefaultWindowRect.
enum : int {
    DWR_GPS_SQUARE = 0xF0,
    DWR_GPS_SQUARE_LOW = 0xF1,
    DWR_RIGHT_2 = 0xF2,
    DWR_RIGHT_1 = 0xF4,
    DWR_RIGHT_3 = 0xF5,
    DWR_RIGHT_5 = 0xF6,
    DWR_RIGHT_4 = 0xF7,
    DWR_CHART_STRIP = -8,
    DWR_ABOVE_CHART = -10,
    DWR_ABOVE_CHART2 = -80,
};

// A default rectangle in the primary work area (see the kinds above); returns 1 or 0 as the
// kind's rule says (the rectangle is set for every known kind).
int GetDefaultWindowRect(int kind, int index, SRect& rc);

// The remembered chart strip (kind -8; null rectangle until then) and slice height.
SRect GetDefaultChartRect();
int GetDefaultSliceHeight();

// Switching the screen on has no meaning here: the desktop's screen saver decides. Returns 1.
int WakeUpScreen();

// Finds the globe viewer's main window ("Google Earth", "Google Earth Plus", "Google Earth Pro",
// class "QWidget"); 0 when none. With place set, moves it (without activating it) into the area
// above the chart strip when that is larger than 300 x 300. rc receives the window's rectangle
// as it was. Returns 1 when found.
int FindGoogleEarthWindow(bool place, SRect& rc);

// --- stopping ---

// Sets the global stop flag; every thread sees it at its next check or wakes from its wait.
void TerminateAll();
