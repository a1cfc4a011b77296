#include "core/store/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/platform/OpenFileLimit.h"
#include "core/store/DayFiles.h"

namespace {

std::mutex g_csPrefix;
std::string g_szPrefix;
std::string g_szRootText; // the data root the tag below was made of, as set
std::string g_szRootTag;

// The data root's part of the names: 16 hex digits of a hash of its resolved path, so that the
// same folder reached by another spelling or a link gives the same names. Made again only when
// the root's text changes. Called with g_csPrefix held.
const std::string& DataRootTag() {
    const std::string root = StoreDataRoot();
    if (root == g_szRootText && !g_szRootTag.empty())
        return g_szRootTag;
    g_szRootText = root;
    std::error_code ec;
    std::string resolved = root;
    if (!root.empty()) {
        const std::filesystem::path path = std::filesystem::weakly_canonical(root, ec);
        if (!ec)
            resolved = path.lexically_normal().string();
        while (resolved.size() > 1 && resolved.back() == '/')
            resolved.pop_back();
    }
    std::uint64_t hash = 0xcbf29ce484222325ULL; // FNV-1a
    for (const char c : resolved) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    g_szRootTag = text;
    return g_szRootTag;
}

bool IsAllowedNameChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' ||
           c == '.';
}

struct flock WholeFileLock(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0; // required for OFD locks
    return fl;
}

// True when fd and the name still refer to the same object (the name may have been removed and
// created anew between our open and our lock).
bool IsStillNamed(int fd, const std::string& sysName) {
    struct stat a {
    }, b{};
    if (fstat(fd, &a) != 0)
        return false;
    const int fd2 = shm_open(sysName.c_str(), O_RDONLY, 0);
    if (fd2 < 0)
        return false;
    const bool same = fstat(fd2, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    close(fd2);
    return same;
}

bool EnsureSize(int fd, std::size_t size) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    if (static_cast<std::size_t>(st.st_size) >= size)
        return true;
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

} // namespace

std::string SharedSegmentSystemName(const std::string& name) {
    if (name.empty() || name.size() > 200)
        return {};
    for (char c : name)
        if (!IsAllowedNameChar(c))
            return {};
    std::lock_guard lock(g_csPrefix);
    return "/tln-" + std::to_string(getuid()) + "-" + g_szPrefix + DataRootTag() + "-" + name;
}

std::string SharedSegmentPrefix() {
    std::lock_guard lock(g_csPrefix);
    return g_szPrefix;
}

void SetSharedSegmentPrefix(const std::string& prefix) {
    std::lock_guard lock(g_csPrefix);
    g_szPrefix.clear();
    for (char c : prefix)
        if (IsAllowedNameChar(c))
            g_szPrefix += c;
}

bool CSharedSegment::Open(const std::string& name, std::size_t size, bool bTryOwner) {
    Close();
    const std::string sysName = SharedSegmentSystemName(name);
    if (sysName.empty() || size == 0)
        return false;

    if (bTryOwner) {
        // A few rounds only matter when the name is removed and created anew meanwhile.
        for (int round = 0; round < 3; ++round) {
            // Shared memory, not a file on the disk: the owner's lock decides who writes it, and
            // a new object reads as zeros (an empty store).
            const int fd = shm_open(sysName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                return false;
            struct flock fl = WholeFileLock(F_WRLCK);
            if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
                close(fd); // owned by someone else: become a reader
                break;
            }
            if (!IsStillNamed(fd, sysName)) {
                close(fd);
                continue;
            }
            if (!EnsureSize(fd, size)) {
                close(fd);
                return false;
            }
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                close(fd);
                return false;
            }
            m_pData = p;
            m_nSize = size;
            // Kept for as long as the store records: above the numbers select() users need.
            // The lock stays, as it belongs to the open file description, not to the number.
            m_fd = MoveAboveSelectRange(fd);
            m_bOwner = true;
            return true;
        }
    }

    // Reader: create the object when missing (shared memory, read as zeros until an owner fills
    // it), so that a later owner fills the same memory.
    const int fd = shm_open(sysName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (!EnsureSize(fd, size)) {
        close(fd);
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return false;
    m_pData = p;
    m_nSize = size;
    m_bOwner = false;
    return true;
}

void CSharedSegment::Close() {
    if (m_pData)
        munmap(m_pData, m_nSize);
    if (m_fd >= 0)
        close(m_fd); // drops the ownership lock
    m_pData = nullptr;
    m_nSize = 0;
    m_fd = -1;
    m_bOwner = false;
}

bool IsSharedSegmentOwned(const std::string& name) {
    const std::string sysName = SharedSegmentSystemName(name);
    if (sysName.empty())
        return false;
    const int fd = shm_open(sysName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct flock fl = WholeFileLock(F_WRLCK);
    const bool owned = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(fd);
    return owned;
}

std::vector<std::string> ListSharedSegments() {
    // shm_open names live in /dev/shm, without their leading '/'.
    const std::string start = SharedSegmentSystemName("x").substr(1);
    const std::string head = start.substr(0, start.size() - 1);
    std::vector<std::string> names;
    DIR* dir = opendir("/dev/shm");
    if (!dir)
        return names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > head.size() && name.compare(0, head.size(), head) == 0)
            names.push_back(name.substr(head.size()));
    }
    closedir(dir);
    return names;
}

long long SharedSegmentSize(const std::string& name) {
    const std::string sysName = SharedSegmentSystemName(name);
    if (sysName.empty())
        return -1;
    const int fd = shm_open(sysName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct stat st {};
    const long long size = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    close(fd);
    return size;
}

int RemoveSharedSegment(const std::string& name) {
    const std::string sysName = SharedSegmentSystemName(name);
    return !sysName.empty() && shm_unlink(sysName.c_str()) == 0 ? 1 : 0;
}
