#include "core/store/StoreFiles.h"

#include "core/foundation/Clock.h"
#include "core/platform/AtomicFile.h"
#include "core/store/Storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace storefiles {

bool MakeDir(const std::string& path, bool* pCreated) {
    std::error_code ec;
    const bool created = fs::create_directories(path, ec);
    if (pCreated)
        *pCreated = created;
    return !ec && fs::is_directory(path, ec);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool PWriteAll(int fd, const void* p, std::size_t n, off_t offset) {
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = pwrite(fd, bytes + done, n - done, offset + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// A whole day-file image, replaced at once so that no reader sees half of it, and flushed to the
// disk with its folder entry: a recorded day must survive a power cut that follows the write.
bool WriteDayImage(const std::string& path, const void* image, std::size_t size, std::string* why) {
    if (ReplaceFileAtomically(path, image, size, 0644, true)) {
        // Its time stamp tells which day the file is of (CreateDayFile): on a clock other than
        // the computer's (the test clock) it is the program's time, as the computer's clock
        // stamps it with the computer's.
        if (&ProgramClock() != &SystemClock()) {
            const timespec stamp[2] = {{0, UTIME_OMIT}, {ProgramClock().Now(), 0}};
            utimensat(AT_FDCWD, path.c_str(), stamp, 0);
        }
        return true;
    }
    const int err = errno;
    if (why)
        NoteNotWritten(*why, path, err);
    errno = err;
    return false;
}

void NoteNotWritten(std::string& why, const std::string& path, int err) {
    if (!why.empty())
        why += "; ";
    why += (path.empty() ? std::string("no file name") : path) + " not written: " + std::strerror(err);
}

// The size of a whole year file of that slot width.
off_t YearFileSize(int nSlotWidth) {
    return STORE_HEADER_SIZE + off_t(STORE_YEAR_SLOTS) * nSlotWidth;
}

// A whole year file: the header, the given hourly value, every other hour empty. It is written
// under a temporary name and renamed, so that the year file's name never stands for a file cut
// short by a kill or a power cut.
bool CreateWholeYearFile(const std::string& path, const void* header, int nIndex, int nSlotWidth, std::int32_t value) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(YearFileSize(nSlotWidth)), 0);
    std::memcpy(image.data(), header, STORE_HEADER_SIZE);
    const std::size_t offset = STORE_HEADER_SIZE + std::size_t(nIndex) * nSlotWidth;
    if (nSlotWidth == 4) {
        std::memcpy(image.data() + offset, &value, 4);
    } else {
        const auto v16 = static_cast<std::uint16_t>(value);
        std::memcpy(image.data() + offset, &v16, 2);
    }
    return ReplaceFileAtomically(path, image.data(), image.size(), 0644, true);
}

// The header and one hourly value of a year file. An existing file is written in place (opened
// without O_CREAT); a missing one, or one shorter than its header (a creation cut short), is
// made whole.
bool WriteYearSlot(const std::string& path, const void* header, int nIndex, int nSlotWidth, std::int32_t value) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT && CreateWholeYearFile(path, header, nIndex, nSlotWidth, value);
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < STORE_HEADER_SIZE) {
        close(fd);
        return CreateWholeYearFile(path, header, nIndex, nSlotWidth, value);
    }
    bool ok = PWriteAll(fd, header, STORE_HEADER_SIZE, 0);
    const off_t offset = STORE_HEADER_SIZE + off_t(nIndex) * nSlotWidth;
    if (nSlotWidth == 4) {
        ok = ok && PWriteAll(fd, &value, 4, offset);
    } else {
        const auto v16 = static_cast<std::uint16_t>(value);
        ok = ok && PWriteAll(fd, &v16, 2, offset);
    }
    if (close(fd) != 0)
        ok = false;
    return ok;
}

} // namespace storefiles
