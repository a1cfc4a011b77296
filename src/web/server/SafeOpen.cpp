/*
 * Turns a request path into an open descriptor by walking it folder by folder below the root.
 * OpenBelowRoot splits the path, FindNoCase supplies the spelling a component has on disk, and
 * RealPath gives the absolute form that a link's target is tested against. The walk holds one
 * folder descriptor at a time and closes it before moving on or failing.
 */
#include "web/server/SafeOpen.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// The name in the folder that equals `want` without regard to case (an exact match wins).
bool FindNoCase(int dirFd, const std::string& want, std::string& found) {
    // The entry itself is examined, not what it points to, so a dangling link counts as found here
    // and fails later in the walk.
    if (faccessat(dirFd, want.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        found = want;
        return true;
    }
    // closedir also closes the descriptor it reads from, so the scan opens its own and dirFd stays
    // with the caller.
    const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool ok = false;
    while (const dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, want.c_str()) == 0) {
            found = e->d_name;
            ok = true;
            break;
        }
    }
    closedir(dir);
    return ok;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

} // namespace

int OpenBelowRoot(const std::string& root, std::string_view path) {
    const std::string realRoot = RealPath(root);
    if (realRoot.empty())
        return -1;
    std::vector<std::string> parts;
    // "/a/b.txt" gives "a" and "b.txt". A bare "/" or a trailing slash gives an empty last part,
    // which the walk refuses with ENOENT.
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    int dirFd = open(realRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return -1;
    std::string resolved = realRoot; // the real path of dirFd
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        std::string name;
        if (parts[i].empty() || !FindNoCase(dirFd, parts[i], name)) {
            close(dirFd);
            errno = ENOENT;
            return -1;
        }
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, because the file type
        // is checked only afterwards.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
        int fd = openat(dirFd, name.c_str(), flags);
        std::string next = resolved + "/" + name;
        if (fd < 0 && errno == ELOOP) {
            // A symbolic link: followed only when its target stays below the root.
            const std::string target = RealPath(next);
            // The slash belongs to the comparison: with the root "/srv/web", a target in
            // "/srv/web2" must not pass.
            if (target.empty() || target.compare(0, realRoot.size() + 1, realRoot + "/") != 0) {
                close(dirFd);
                errno = EACCES;
                return -1;
            }
            fd = open(target.c_str(), flags);
            next = target;
        }
        close(dirFd);
        if (fd < 0)
            return -1;
        if (last) {
            struct stat st {};
            // Checked on the open descriptor, so the answer holds for the very file that is
            // returned.
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                close(fd);
                errno = EISDIR;
                return -1;
            }
            // Reads should block normally from here.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // The caller owns the descriptor and must close it.
            return fd;
        }
        dirFd = fd;
        resolved = next;
    }
    close(dirFd);
    errno = ENOENT;
    return -1;
}
