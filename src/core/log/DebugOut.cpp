/*
 * Formats each trace before taking the lock, then hands it to the sink or, without one, to
 * standard error if that is enabled.
 */
#include "core/log/DebugOut.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "core/foundation/StrFormat.h"

namespace {

std::mutex g_debugSinkLock;
std::function<void(const std::string&)> g_debugSink;

} // namespace

void SetDebugSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(g_debugSinkLock);
    g_debugSink = std::move(sink);
}

void DebugOut(const char* fmt, ...) {
    // Read once, at the first trace; a later change of the variable has no effect.
    static const bool toStderr = std::getenv("TLN_TRACE") != nullptr;
    va_list ap;
    va_start(ap, fmt);
    const std::string text = FormatTextV(fmt, ap);
    va_end(ap);
    // Held while the sink runs, so a sink must not call DebugOut or SetDebugSink itself.
    std::lock_guard lock(g_debugSinkLock);
    if (g_debugSink)
        g_debugSink(text);
    else if (toStderr) [[maybe_unused]]
        ssize_t w = write(STDERR_FILENO, text.data(), text.size());
}
