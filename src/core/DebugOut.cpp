/*
 * Formats a trace message and hands it to the installed sink, or to standard error when TLN_TRACE
 * is set.
 */
#include "core/DebugOut.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_sinkLock;
std::function<void(const std::string&)> g_sink;

} // namespace

void SetDebugSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}

void DebugOut(const char* fmt, ...) {
    static const bool toStderr = std::getenv("TLN_TRACE") != nullptr;
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, ap2);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    // Held during the sink call too, so a sink must not call DebugOut itself.
    std::lock_guard lock(g_sinkLock);
    if (g_sink)
        g_sink(text);
    else if (toStderr) [[maybe_unused]]
        ssize_t w = write(STDERR_FILENO, text.data(), text.size());
}
