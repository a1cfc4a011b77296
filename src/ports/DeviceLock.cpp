#include "ports/DeviceLock.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

int Errno() {
    return errno ? -errno : -EIO;
}

// The kernel's list of locks; "" when it cannot be read.
std::string ReadLocksList() {
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

// True when the kernel's list of locks shows a flock lock on the device file at path.
bool LockListedFor(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false; // the open that follows reports why
    return LocksListHoldsFlock(ReadLocksList(), major(st.st_dev), minor(st.st_dev), st.st_ino);
}

// The next blank-separated word of text from at on; at moves past it.
std::string_view NextWord(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t')
        ++at;
    return text.substr(start, at - start);
}

template <typename T> bool ParseWhole(std::string_view text, T& value, int base) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

bool LocksListHoldsFlock(std::string_view locks, unsigned major, unsigned minor, unsigned long inode) {
    // A line: "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>", the
    // device numbers in hexadecimal. A waiter's line has "->" after the number: it holds nothing.
    while (!locks.empty()) {
        const std::size_t lineEnd = locks.find('\n');
        const std::string_view line = locks.substr(0, lineEnd);
        locks.remove_prefix(lineEnd == std::string_view::npos ? locks.size() : lineEnd + 1);
        std::size_t at = 0;
        NextWord(line, at); // the number
        if (NextWord(line, at) != "FLOCK")
            continue;
        NextWord(line, at); // ADVISORY
        NextWord(line, at); // READ or WRITE: either one keeps an exclusive lock out
        NextWord(line, at); // the holder's process
        const std::string_view file = NextWord(line, at);
        const std::size_t first = file.find(':');
        const std::size_t second = first == std::string_view::npos ? first : file.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        unsigned fileMajor = 0, fileMinor = 0;
        unsigned long fileInode = 0;
        if (ParseWhole(file.substr(0, first), fileMajor, 16) &&
            ParseWhole(file.substr(first + 1, second - first - 1), fileMinor, 16) &&
            ParseWhole(file.substr(second + 1), fileInode, 10) && fileMajor == major && fileMinor == minor &&
            fileInode == inode)
            return true;
    }
    return false;
}

int OpenLockedDevice(const std::string& path, int flags) {
    if (LockListedFor(path))
        return -EBUSY;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return Errno();
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int err = errno == EWOULDBLOCK ? -EBUSY : Errno();
        ::close(fd);
        return err;
    }
    return fd;
}
