#include "core/platform/OpenFileLimit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/log/DebugOut.h"

namespace {

struct SStartLimit {
    rlimit limit{};
    bool bKnown = false;
};

// The limit as the program was started with it: read before main (below), before anything
// could raise it.
const SStartLimit& StartLimit() {
    static const SStartLimit start = [] {
        SStartLimit s;
        s.bKnown = getrlimit(RLIMIT_NOFILE, &s.limit) == 0;
        return s;
    }();
    return start;
}
[[maybe_unused]] const bool g_bStartLimitRead = (StartLimit(), true);

// Moves hold it shared; a start with the start limit holds it alone, so no move looks for a
// high number while the soft limit is down.
std::shared_mutex g_csOpenFileLimit;
std::once_flag g_openFileLimitRaised;
std::atomic<bool> g_bKeptLowTraced{false};

void RaiseSoftOpenFileLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max)
        return;
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
        DebugOut("--OpenFileLimit raise %s\n", std::strerror(errno));
}

} // namespace

int MoveAboveSelectRange(int fd) {
    if (fd < 0 || fd >= kSelectRangeEnd)
        return fd;
    std::shared_lock lock(g_csOpenFileLimit);
    std::call_once(g_openFileLimitRaised, RaiseSoftOpenFileLimit);
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kSelectRangeEnd);
    if (moved < 0) {
        // EINVAL: the limit ends at 1024 or below; EMFILE: every number above is taken.
        if (!g_bKeptLowTraced.exchange(true))
            DebugOut("--OpenFileLimit descriptors kept below %d: %s\n", kSelectRangeEnd, std::strerror(errno));
        return fd;
    }
    close(fd);
    return moved;
}

int RunWithStartOpenFileLimit(const std::function<int()>& spawn) {
    std::unique_lock lock(g_csOpenFileLimit);
    const SStartLimit& start = StartLimit();
    rlimit now{};
    if (!start.bKnown || getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur == start.limit.rlim_cur)
        return spawn();
    // Only the soft limit was changed: the hard limit stays what the child would inherit anyway.
    const rlimit child{start.limit.rlim_cur, now.rlim_max};
    const bool changed = setrlimit(RLIMIT_NOFILE, &child) == 0;
    if (!changed)
        DebugOut("--OpenFileLimit start limit %s\n", std::strerror(errno));
    const int rc = spawn();
    if (changed)
        setrlimit(RLIMIT_NOFILE, &now);
    return rc;
}
