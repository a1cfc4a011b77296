#pragma once
// What another program finds of a port this process may hold: whether it can take the device's
// lock, and how many descriptors this process has open (a port's descriptor left behind shows
// there).

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

// The descriptors this process has open.
inline int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Another open of the device (another program's, as far as a lock can tell) takes its lock:
// true when it could, and gives it back.
inline bool DeviceLockFree(const std::string& path) {
    const int other = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0)
        return false;
    const bool free = ::flock(other, LOCK_EX | LOCK_NB) == 0;
    ::close(other);
    return free;
}
