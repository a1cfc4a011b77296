#include "core/store/StoreFiles.h"

#include "core/foundation/Clock.h"
#include "core/platform/AtomicFile.h"
#include "core/store/DayFiles.h"
#include "core/store/Storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>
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

std::size_t ReadAll(int fd, void* p, std::size_t n) {
    auto* bytes = static_cast<std::uint8_t*>(p);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = read(fd, bytes + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

// A whole day-file image, replaced at once so that no reader sees half of it, and flushed to the
// disk with its folder entry: a recorded day must survive a power cut that follows the write.
bool WriteDayImage(const std::string& path, const void* image, std::size_t size, const CSampleMarks* pMarks,
                   std::string* why) {
    if (ReplaceFileAtomically(path, image, size, 0644, true)) {
        // Its time stamp tells which day the file is of (CreateDayFile): on a clock other than
        // the computer's (the test clock) it is the program's time, as the computer's clock
        // stamps it with the computer's.
        if (&ProgramClock() != &SystemClock()) {
            const timespec stamp[2] = {{0, UTIME_OMIT}, {ProgramClock().Now(), 0}};
            utimensat(AT_FDCWD, path.c_str(), stamp, 0);
        }
        // An image without marks (memory of an earlier layout) holds a sample where it is not
        // 0, as the file alone shows it: a marks file of an earlier write would be stale.
        const bool bMarks = pMarks ? WriteMarksFile(path, static_cast<const std::uint8_t*>(image), size, *pMarks)
                                   : unlink(MarksFilePath(path).c_str()) == 0 || errno == ENOENT;
        if (!bMarks)
            StoreDebugTrace("--MarksFile %s %d\n", MarksFilePath(path).c_str(), errno);
        return true;
    }
    const int err = errno;
    if (why)
        NoteNotWritten(*why, path, err);
    errno = err;
    return false;
}

namespace {

constexpr char kMarksMagic[4] = {'T', 'L', 'N', 'M'};
constexpr std::size_t kMarksHead = 24;

std::uint64_t SlotsHash(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

std::string MarksFilePath(const std::string& dayFile) {
    if (dayFile.size() < 4)
        return {};
    return dayFile.substr(0, dayFile.size() - 4) + ".TLM";
}

bool IsMarksFileName(const std::string& name) {
    return (name.size() == 20 || name.size() == 21) && strcasecmp(name.c_str() + name.size() - 4, ".TLM") == 0;
}

bool WriteMarksFile(const std::string& dayFile, const std::uint8_t* pImage, std::size_t size,
                    const CSampleMarks& marks) {
    const std::string path = MarksFilePath(dayFile);
    const int width = size == STORE_DAY_FILE_SIZE_4 ? 4 : 2;
    if (path.empty() || size <= STORE_HEADER_SIZE)
        return false;
    const int slots = static_cast<int>((size - STORE_HEADER_SIZE) / width);
    const std::uint8_t* pSlots = pImage + STORE_HEADER_SIZE;
    if (!marks.MarksAnEmptySlot(pSlots, slots, width)) {
        // The values tell it all: a marks file of an earlier write would only be stale.
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    const std::size_t bytes = CSampleMarks::BytesFor(slots);
    std::vector<std::uint8_t> file(kMarksHead + bytes, 0);
    std::memcpy(file.data(), kMarksMagic, 4);
    PutU32(file.data() + 4, static_cast<std::uint32_t>(slots));
    PutU32(file.data() + 8, static_cast<std::uint32_t>(width));
    const std::uint64_t hash = SlotsHash(pSlots, size - STORE_HEADER_SIZE);
    PutU32(file.data() + 16, static_cast<std::uint32_t>(hash));
    PutU32(file.data() + 20, static_cast<std::uint32_t>(hash >> 32));
    std::memcpy(file.data() + kMarksHead, marks.Bytes(), bytes);
    return ReplaceFileAtomically(path, file.data(), file.size(), 0644, true);
}

bool ReadMarksFile(const std::string& dayFile, const std::uint8_t* pSlots, int nSlotCount, int nSlotWidth,
                   CSampleMarks& marks) {
    const std::string path = MarksFilePath(dayFile);
    if (path.empty() || nSlotCount <= 0 || nSlotCount > CSampleMarks::kSlots)
        return false;
    const std::size_t bytes = CSampleMarks::BytesFor(nSlotCount);
    std::vector<std::uint8_t> file(kMarksHead + bytes + 1, 0);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    std::size_t done = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        done = ReadAll(fd, file.data(), file.size());
    close(fd);
    const std::uint64_t hash = SlotsHash(pSlots, std::size_t(nSlotCount) * static_cast<std::size_t>(nSlotWidth));
    if (done != kMarksHead + bytes || std::memcmp(file.data(), kMarksMagic, 4) != 0 ||
        GetU32(file.data() + 4) != static_cast<std::uint32_t>(nSlotCount) ||
        GetU32(file.data() + 8) != static_cast<std::uint32_t>(nSlotWidth) ||
        GetU32(file.data() + 16) != static_cast<std::uint32_t>(hash) ||
        GetU32(file.data() + 20) != static_cast<std::uint32_t>(hash >> 32))
        return false;
    marks.Clear();
    std::memcpy(marks.Bytes(), file.data() + kMarksHead, bytes);
    return true;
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
