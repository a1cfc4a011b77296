/*
 * Sends grid log entries to an installed hook or else to the grid's own log object.
 */
#include "grid/GridLog.h"

#include <mutex>

#include "core/logfiles/Log.h"

namespace {
std::mutex g_mutex;
GridLogFn g_hook;
} // namespace

void SetGridLogHook(GridLogFn fn) {
    std::lock_guard lock(g_mutex);
    g_hook = std::move(fn);
}

int GridLogMessage(const char* category, const char* label, const char* text, int number) {
    // The hook runs on a copy outside the lock, so it may log itself.
    GridLogFn hook;
    {
        std::lock_guard lock(g_mutex);
        hook = g_hook;
    }
    if (hook)
        return hook(category, label, text, number);
    static CLog log; // the grid's log object, made at the first entry
    return log.LogMessage(category, label, text, number);
}
