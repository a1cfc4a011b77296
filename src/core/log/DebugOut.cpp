#include "core/log/DebugOut.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "core/foundation/StrFormat.h"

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
    va_list ap;
    va_start(ap, fmt);
    const std::string text = FormatTextV(fmt, ap);
    va_end(ap);
    std::lock_guard lock(g_sinkLock);
    if (g_sink)
        g_sink(text);
    else if (toStderr) [[maybe_unused]]
        ssize_t w = write(STDERR_FILENO, text.data(), text.size());
}
