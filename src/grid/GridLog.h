#pragma once
// The grid's event log: entries of the grid logic (remote set commands, status SMS, command
// errors, power events) go to the program's event log (core/logfiles/Log.h) through one log object of
// the grid. Tests install a recorder instead.

#include <functional>

using GridLogFn = std::function<int(const char* category, const char* label, const char* text, int number)>;

// Replaces the log (null restores the event log).
void SetGridLogHook(GridLogFn fn);

// Writes one entry; 1 when it was written. A null text gives an entry without a text field.
int GridLogMessage(const char* category, const char* label, const char* text, int number);
