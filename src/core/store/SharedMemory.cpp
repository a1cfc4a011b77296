#include "core/store/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/platform/OpenFileLimit.h"
#include "core/store/DayFiles.h"
#include "core/store/StoreNames.h"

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

// "tln-<uid>-<prefix>", and by the current naming the data root's tag and '-' after it: what the
// names of this user's segments under the prefix begin with (without the leading '/').
std::string SegmentNameHead(ESegmentNaming naming) {
    std::lock_guard lock(g_csPrefix);
    std::string head = "tln-" + std::to_string(getuid()) + "-" + g_szPrefix;
    if (naming == ESegmentNaming::Current)
        head += DataRootTag() + "-";
    return head;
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

// 1 when fd and the name still refer to the same object, 0 when not (the name may have been
// removed and created anew between our open and our lock), -1 when it cannot be told (errno).
int IsStillNamed(int fd, const std::string& sysName) {
    struct stat a {
    }, b{};
    if (fstat(fd, &a) != 0)
        return -1;
    const int fd2 = shm_open(sysName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd2 < 0)
        return errno == ENOENT ? 0 : -1;
    const int err = fstat(fd2, &b) == 0 ? 0 : errno;
    close(fd2);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

// Closes fd keeping errno as it was (the reason of the failure that led here).
void CloseKeepingErrno(int fd) {
    const int err = errno;
    close(fd);
    errno = err;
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

std::string SharedSegmentSystemName(const std::string& name, ESegmentNaming naming) {
    if (name.empty() || name.size() > 200 || !std::all_of(name.begin(), name.end(), IsStoreIdChar))
        return {};
    return "/" + SegmentNameHead(naming) + name;
}

std::string SharedSegmentPrefix() {
    std::lock_guard lock(g_csPrefix);
    return g_szPrefix;
}

void SetSharedSegmentPrefix(const std::string& prefix) {
    std::lock_guard lock(g_csPrefix);
    g_szPrefix.clear();
    for (char c : prefix)
        if (IsStoreIdChar(c))
            g_szPrefix += c;
}

bool CSharedSegment::Open(const std::string& name, std::size_t size, bool bTryOwner, ESegmentNaming naming) {
    Close();
    const std::string sysName = SharedSegmentSystemName(name, naming);
    if (sysName.empty() || size == 0) {
        errno = EINVAL;
        return false;
    }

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
            const int named = IsStillNamed(fd, sysName);
            if (named <= 0) {
                CloseKeepingErrno(fd);
                if (named < 0)
                    return false;
                continue;
            }
            if (!EnsureSize(fd, size)) {
                CloseKeepingErrno(fd);
                return false;
            }
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                CloseKeepingErrno(fd);
                return false;
            }
            m_pData = p;
            m_nSize = size;
            NoteMappedObject(fd, sysName);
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
        CloseKeepingErrno(fd);
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        CloseKeepingErrno(fd);
        return false;
    }
    m_pData = p;
    m_nSize = size;
    m_bOwner = false;
    NoteMappedObject(fd, sysName);
    close(fd);
    return true;
}

void CSharedSegment::NoteMappedObject(int fd, const std::string& sysName) {
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    m_strSysName = sysName;
    m_nDevice = known ? static_cast<unsigned long long>(st.st_dev) : 0;
    m_nInode = known ? static_cast<unsigned long long>(st.st_ino) : 0;
}

int CSharedSegment::FollowName() {
    if (!m_pData || m_bOwner || m_strSysName.empty())
        return 0;
    const int fd = shm_open(m_strSysName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1; // removed, and no new owner yet: the last values stay
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    if ((static_cast<unsigned long long>(st.st_dev) == m_nDevice &&
         static_cast<unsigned long long>(st.st_ino) == m_nInode) ||
        st.st_size < static_cast<off_t>(m_nSize)) {
        close(fd);
        return 0;
    }
    // Mapped first where the system chooses, then moved over the old mapping in one step: a
    // failure leaves the old mapping whole.
    void* p = mmap(nullptr, m_nSize, PROT_READ, MAP_SHARED, fd, 0);
    CloseKeepingErrno(fd);
    if (p == MAP_FAILED)
        return -1;
    if (mremap(p, m_nSize, m_nSize, MREMAP_MAYMOVE | MREMAP_FIXED, m_pData) == MAP_FAILED) {
        const int err = errno;
        munmap(p, m_nSize);
        errno = err;
        return -1;
    }
    m_nDevice = static_cast<unsigned long long>(st.st_dev);
    m_nInode = static_cast<unsigned long long>(st.st_ino);
    return 1;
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
    m_strSysName.clear();
    m_nDevice = m_nInode = 0;
}

int ProbeSharedSegment(const std::string& name, long long* pSize, ESegmentNaming naming) {
    const std::string sysName = SharedSegmentSystemName(name, naming);
    if (sysName.empty()) {
        errno = EINVAL;
        return -1;
    }
    const int fd = shm_open(sysName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct stat st {};
    struct flock fl = WholeFileLock(F_WRLCK);
    int result = -1;
    if (fstat(fd, &st) == 0 && fcntl(fd, F_OFD_GETLK, &fl) == 0) {
        result = fl.l_type != F_UNLCK ? 1 : 0;
        if (pSize)
            *pSize = static_cast<long long>(st.st_size);
    }
    CloseKeepingErrno(fd);
    return result;
}

bool IsSharedSegmentOwned(const std::string& name, ESegmentNaming naming) {
    return ProbeSharedSegment(name, nullptr, naming) == 1;
}

bool ListSharedSegments(std::vector<std::string>& names, ESegmentNaming naming) {
    // shm_open names live in /dev/shm, without their leading '/'.
    const std::string head = SegmentNameHead(naming);
    names.clear();
    DIR* dir = opendir("/dev/shm");
    if (!dir)
        return false;
    errno = 0;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > head.size() && name.compare(0, head.size(), head) == 0)
            names.push_back(name.substr(head.size()));
    }
    const int err = errno;
    closedir(dir);
    errno = err;
    return err == 0;
}

long long SharedSegmentSize(const std::string& name, ESegmentNaming naming) {
    long long size = -1;
    return ProbeSharedSegment(name, &size, naming) >= 0 ? size : -1;
}

int RemoveSharedSegment(const std::string& name, ESegmentNaming naming) {
    const std::string sysName = SharedSegmentSystemName(name, naming);
    return !sysName.empty() && shm_unlink(sysName.c_str()) == 0 ? 1 : 0;
}
