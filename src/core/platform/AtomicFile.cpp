#include "core/platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Six characters for a temporary name: random where the system gives randomness, else from the
// process id, a counter and the clock (still unique enough, since creation is exclusive and
// retried).
std::string RandomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long long v = static_cast<unsigned long long>(getpid()) << 32 ^
                               counter.fetch_add(1) * 0x9E3779B97F4A7C15ull ^
                               static_cast<unsigned long long>(ts.tv_nsec);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v);
            v >>= 8;
        }
    }
    std::string s;
    for (unsigned char b : bytes)
        s += kChars[b % (sizeof kChars - 1)];
    return s;
}

// Creates a new temporary next to `path`; the descriptor, or -1 with errno. A target whose name
// is too long to take the suffix gets a short hidden temporary name in its folder instead.
int CreateTemporary(const std::string& path, mode_t mode, std::string& tmp) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    bool shortName = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = (shortName ? folder : path) + ".tmp-" + RandomSuffix();
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno == ENAMETOOLONG && !shortName)
            shortName = true;
        else if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = write(fd, bytes + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        if (w == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Flushes the folder that holds `path`, so a rename in it is on the disk. File systems that
// cannot flush a folder (EINVAL) count as flushed.
bool SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    const int err = errno;
    close(fd);
    errno = err;
    return ok;
}

} // namespace

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, mode_t mode, bool sync) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string tmp;
    const int fd = CreateTemporary(path, mode, tmp);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, data, size) && (!sync || fsync(fd) == 0);
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        errno = err;
        return false;
    }
    return !sync || SyncFolderOf(path);
}
