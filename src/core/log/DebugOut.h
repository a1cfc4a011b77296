#pragma once
// Short diagnostic traces ("--CD 13", "WinHelp 42070 ...") for developers: the Linux stand-in
// for the debugger output. They go nowhere by default; with the environment variable
// TLN_TRACE set they go to standard error, and tests can install a sink to read them.

#include <functional>
#include <string>

// printf-style; the text is passed on as it stands (no line end is added).
void DebugOut(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Installs a receiver for every trace (null restores the default). Meant for tests and start-up;
// the sink may be called from any thread, one call at a time.
void SetDebugSink(std::function<void(const std::string&)> sink);
