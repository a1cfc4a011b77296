#include "core/store/StoreFiles.h"

#include "core/foundation/Clock.h"
#include "core/logfiles/Log.h"
#include "core/platform/AtomicFile.h"
#include "core/store/DayFiles.h"
#include "core/store/Storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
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

int OpenDayFileForRead(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool IsDigits(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

constexpr char kMarksMagic[4] = {'T', 'L', 'N', 'M'};
constexpr std::size_t kMarksHead = 16;
constexpr std::size_t kHashBytes = 8;

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutU64(std::uint8_t* p, std::uint64_t v) {
    PutU32(p, static_cast<std::uint32_t>(v));
    PutU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t GetU64(const std::uint8_t* p) {
    return GetU32(p) | static_cast<std::uint64_t>(GetU32(p + 4)) << 32;
}

// A folder name of 4 or 8 digits as a number; 0 for any other name.
std::uint32_t DateFolderNumber(const std::string& name) {
    if (name.size() != 4 && name.size() != 8)
        return 0;
    std::uint32_t n = 0;
    for (const char c : name) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n;
}

// The whole file of a regular file of exactly n bytes; nothing for anything else.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::size_t n) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::vector<std::uint8_t> bytes(n + 1);
    std::size_t done = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == n)
        done = ReadAll(fd, bytes.data(), bytes.size());
    close(fd);
    if (done != n)
        return std::nullopt;
    bytes.resize(n);
    return bytes;
}

} // namespace

// A whole day-file image, replaced at once so that no reader sees half of it, and flushed to the
// disk with its folder entry: a recorded day must survive a power cut that follows the write.
bool WriteDayImage(const std::string& path, const void* image, std::size_t size, const CSampleMarks* pMarks,
                   std::string* why) {
    const auto* bytes = static_cast<const std::uint8_t*>(image);
    if (size > STORE_HEADER_SIZE) {
        // The marks file first, for the slots the file holds now and for the new ones: an image
        // without marks (memory of an earlier layout) holds a sample where it is not 0.
        const int width = size == STORE_DAY_FILE_SIZE_4 ? 4 : 2;
        const int slots = static_cast<int>((size - STORE_HEADER_SIZE) / static_cast<std::size_t>(width));
        const auto now = ReadWholeFile(path, size);
        if (!PrepareMarksFile(path, slots, width, bytes + STORE_HEADER_SIZE, pMarks,
                              now ? now->data() + STORE_HEADER_SIZE : nullptr)) {
            const int err = errno;
            StoreDebugTrace("--MarksFile %s %d\n", MarksFilePath(path).c_str(), err);
            if (why)
                NoteNotWritten(*why, MarksFilePath(path), err);
            errno = err;
            return false;
        }
    }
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

std::uint64_t SlotsHash(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string MarksFilePath(const std::string& dataFile) {
    if (dataFile.size() < 4)
        return {};
    return dataFile.substr(0, dataFile.size() - 4) + ".TLM";
}

bool IsMarksFileName(const std::string& name) {
    return (name.size() == 20 || name.size() == 21) && strcasecmp(name.c_str() + name.size() - 4, ".TLM") == 0;
}

std::uint32_t MarksDateOf(const std::string& dataFile) {
    const fs::path folder = fs::path(dataFile).parent_path();
    const std::string name = folder.filename().string();
    // An adapter's folder (14 characters) lies between the date's folder and its files.
    return name.size() == 14 ? DateFolderNumber(folder.parent_path().filename().string()) : DateFolderNumber(name);
}

bool RemoveMarksFile(const std::string& dataFile) {
    const std::string path = MarksFilePath(dataFile);
    return !path.empty() && (unlink(path.c_str()) == 0 || errno == ENOENT);
}

namespace {

// The marks file of both generations (the old one where there is one), else none at all.
bool WriteMarksFile(const std::string& dataFile, int nSlotCount, int nSlotWidth, const std::uint8_t* pNewSlots,
                    const CSampleMarks* pNewMarks, const std::uint8_t* pOldSlots, const CSampleMarks* pOldMarks) {
    const std::string path = MarksFilePath(dataFile);
    const std::size_t slotBytes = std::size_t(nSlotCount) * static_cast<std::size_t>(nSlotWidth);
    const std::size_t bytes = CSampleMarks::BytesFor(nSlotCount);
    const std::uint64_t newHash = SlotsHash(pNewSlots, slotBytes);
    const std::uint64_t oldHash = pOldMarks ? SlotsHash(pOldSlots, slotBytes) : newHash;
    const int generations = oldHash != newHash ? 2 : 1;
    std::vector<std::uint8_t> file(kMarksHead + generations * (kHashBytes + bytes), 0);
    std::memcpy(file.data(), kMarksMagic, 4);
    PutU32(file.data() + 4, static_cast<std::uint32_t>(nSlotCount));
    PutU32(file.data() + 8, static_cast<std::uint32_t>(nSlotWidth));
    PutU32(file.data() + 12, MarksDateOf(dataFile));
    std::uint8_t* at = file.data() + kMarksHead;
    PutU64(at, newHash);
    if (pNewMarks)
        std::memcpy(at + kHashBytes, pNewMarks->Bytes(), bytes);
    if (generations == 2) {
        at += kHashBytes + bytes;
        PutU64(at, oldHash);
        std::memcpy(at + kHashBytes, pOldMarks->Bytes(), bytes);
    }
    if (ReplaceFileAtomically(path, file.data(), file.size(), 0644, true))
        return true;
    // Without a marks file the data file reads as its values show it.
    const int err = errno;
    const bool bRemoved = RemoveMarksFile(dataFile);
    errno = err;
    return bRemoved;
}

} // namespace

bool PrepareMarksFile(const std::string& dataFile, int nSlotCount, int nSlotWidth, const std::uint8_t* pNewSlots,
                      const CSampleMarks* pNewMarks, const std::uint8_t* pOldSlots) {
    const std::string path = MarksFilePath(dataFile);
    if (path.empty() || nSlotCount <= 0 || nSlotCount > CSampleMarks::kSlots)
        return false;
    CSampleMarks oldMarks;
    const bool bOld = pOldSlots && ReadMarksFile(dataFile, pOldSlots, nSlotCount, nSlotWidth, oldMarks) &&
                      oldMarks.MarksAnEmptySlot(pOldSlots, nSlotCount, nSlotWidth);
    const bool bNew = pNewMarks && pNewMarks->MarksAnEmptySlot(pNewSlots, nSlotCount, nSlotWidth);
    // The values tell it all, of the file as it is and as it is written: no marks file.
    if ((!bNew && !bOld && RemoveMarksFile(dataFile)) ||
        ((bNew || bOld) &&
         WriteMarksFile(dataFile, nSlotCount, nSlotWidth, pNewSlots, pNewMarks, pOldSlots, bOld ? &oldMarks : nullptr)))
        return true;
    // A marks file stays that could be neither replaced nor removed (a full disk leaves nothing
    // behind: without it the file reads as its values show it). The data file is not to be
    // written while that one would give it marks other than its own.
    const int err = errno;
    CSampleMarks stale;
    if (!ReadMarksFile(dataFile, pNewSlots, nSlotCount, nSlotWidth, stale))
        return true;
    for (int i = 0; i < nSlotCount; ++i) {
        const bool bWanted = pNewMarks && pNewMarks->Test(i);
        if (stale.Test(i) != bWanted &&
            !IsFilledSlot(pNewSlots + std::size_t(i) * static_cast<std::size_t>(nSlotWidth), nSlotWidth)) {
            errno = err;
            return false;
        }
    }
    return true;
}

bool ReadMarksFile(const std::string& dataFile, const std::uint8_t* pSlots, int nSlotCount, int nSlotWidth,
                   CSampleMarks& marks) {
    const std::string path = MarksFilePath(dataFile);
    if (path.empty() || nSlotCount <= 0 || nSlotCount > CSampleMarks::kSlots)
        return false;
    const std::size_t bytes = CSampleMarks::BytesFor(nSlotCount);
    const std::size_t generation = kHashBytes + bytes;
    // Room for two generations and a byte more: a longer file is no marks file.
    std::vector<std::uint8_t> file(kMarksHead + 2 * generation + 1, 0);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    std::size_t done = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        done = ReadAll(fd, file.data(), file.size());
    close(fd);
    if ((done != kMarksHead + generation && done != kMarksHead + 2 * generation) ||
        std::memcmp(file.data(), kMarksMagic, 4) != 0 ||
        GetU32(file.data() + 4) != static_cast<std::uint32_t>(nSlotCount) ||
        GetU32(file.data() + 8) != static_cast<std::uint32_t>(nSlotWidth) ||
        GetU32(file.data() + 12) != MarksDateOf(dataFile))
        return false;
    const std::uint64_t hash = SlotsHash(pSlots, std::size_t(nSlotCount) * static_cast<std::size_t>(nSlotWidth));
    for (std::size_t at = kMarksHead; at < done; at += generation) {
        if (GetU64(file.data() + at) != hash)
            continue;
        marks.Clear();
        std::memcpy(marks.Bytes(), file.data() + at + kHashBytes, bytes);
        return true;
    }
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

namespace {

bool IsHeaderFilled(const std::uint8_t* header) {
    std::uint32_t range = 0;
    std::memcpy(&range, header + offsetof(SStorageHeader, dwRange), sizeof range);
    return range != 0;
}

void PutSlot(std::uint8_t* slots, int nIndex, int nSlotWidth, std::int32_t value) {
    std::uint8_t* at = slots + std::size_t(nIndex) * static_cast<std::size_t>(nSlotWidth);
    if (nSlotWidth == 4) {
        std::memcpy(at, &value, 4);
    } else {
        const auto v16 = static_cast<std::uint16_t>(value);
        std::memcpy(at, &v16, 2);
    }
}

// A whole year file from its image. It is written under a temporary name and renamed, so that
// the year file's name never stands for a file cut short by a kill or a power cut.
bool ReplaceYearFile(const std::string& path, const std::vector<std::uint8_t>& image) {
    return ReplaceFileAtomically(path, image.data(), image.size(), 0644, true);
}

} // namespace

EStoreFileKind KindOfStoreFile(off_t size, int nSlotCount, int nSlotWidth) {
    const auto wholeOf = [&](int width) { return STORE_HEADER_SIZE + off_t(nSlotCount) * width; };
    if (size == wholeOf(nSlotWidth))
        return EStoreFileKind::Whole;
    if (size < STORE_HEADER_SIZE)
        return EStoreFileKind::Torn;
    if (size > wholeOf(nSlotWidth) || size == wholeOf(nSlotWidth == 4 ? 2 : 4))
        return EStoreFileKind::OtherLayout;
    return EStoreFileKind::Short;
}

bool ReadStoreFile(const std::string& path, int nSlotCount, int nSlotWidth, SStoreFile& file) {
    file = SStoreFile{};
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    file.bFound = true;
    file.nSize = st.st_size;
    file.tWritten = st.st_mtime;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const int fd = OpenDayFileForRead(path);
    if (fd < 0)
        return false;
    // The file as it is now: it may have been replaced since it was looked at.
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    file.nSize = st.st_size;
    file.tWritten = st.st_mtime;
    file.eKind = KindOfStoreFile(st.st_size, nSlotCount, nSlotWidth);
    if (file.eKind != EStoreFileKind::Whole && file.eKind != EStoreFileKind::Short) {
        close(fd);
        return true;
    }
    const std::size_t width = static_cast<std::size_t>(nSlotWidth);
    const std::size_t whole = STORE_HEADER_SIZE + std::size_t(nSlotCount) * width;
    const std::size_t keep =
        STORE_HEADER_SIZE + (static_cast<std::size_t>(st.st_size) - STORE_HEADER_SIZE) / width * width;
    file.image.assign(whole, 0);
    file.nKept = ReadAll(fd, file.image.data(), keep);
    const int err = errno;
    close(fd);
    if (file.nKept != keep) {
        file.image.clear();
        errno = err ? err : EIO;
        return false;
    }
    return true;
}

namespace {

// Copies a file to a name not taken yet, flushed; false (errno) on a failure, and no copy stays.
bool CopyToNewFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::none, ec)) {
        fs::remove(to, ec);
        errno = EIO;
        return false;
    }
    const int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    const int err = errno;
    if (fd >= 0)
        close(fd);
    if (!ok) {
        fs::remove(to, ec);
        errno = err;
    }
    return ok;
}

} // namespace

bool SetStoreFileAside(const std::string& path, off_t size, off_t nWholeSize, bool bYear) {
    constexpr int kMaxAsideNames = 100;
    const std::string marks = MarksFilePath(path);
    const bool bMarks = Exists(marks);
    const std::string suffix = "_Backup_" + LocalDateText(ProgramClock().Now());
    std::string tail = suffix;
    auto taken = [&] { return Exists(path + tail) || (bMarks && Exists(marks + tail)); };
    for (int n = 2; taken() && n <= kMaxAsideNames; ++n)
        tail = suffix + "_" + std::to_string(n);
    const std::string aside = path + tail;
    if (taken() || std::rename(path.c_str(), aside.c_str()) != 0) {
        const int err = taken() ? EEXIST : errno;
        StoreDebugTrace("--FileAside %s %d\n", path.c_str(), err);
        errno = err;
        return false;
    }
    // Its marks go with it: they belong to its slots (which of its zeros are readings), and the
    // file made in its place gets its own. Marks that cannot be moved are copied; where that fails
    // too, the file goes back to its marks.
    std::string text = path + " of " + std::to_string(size) + " bytes is no " + (bYear ? "year" : "day") + " file of " +
                       std::to_string(nWholeSize) + " bytes, set aside as " + aside;
    if (bMarks && std::rename(marks.c_str(), (marks + tail).c_str()) != 0) {
        const int err = errno;
        if (!CopyToNewFile(marks, marks + tail)) {
            const int copyErr = errno;
            if (std::rename(aside.c_str(), path.c_str()) == 0) {
                StoreDebugTrace("--FileAside %s marks %d\n", path.c_str(), err);
                errno = err;
                return false;
            }
            // The file stays aside, its marks where they were: they are not removed.
            text += "; its marks file " + marks + " could neither go with it nor be copied: " + std::strerror(copyErr);
        } else {
            text +=
                ", its marks file copied as " + marks + tail + " (it could not be moved: " + std::strerror(err) + ")";
            RemoveMarksFile(path); // the copy is theirs; the file made in its place gets its own
        }
    } else if (bMarks) {
        text += ", its marks file as " + marks + tail;
    }
    WriteLogEntry("ERR", bYear ? "Year file..........." : "Day file............", text.c_str(), 0);
    return true;
}

namespace {

// The year file as it is found: whole (bWhole, image its bytes), or the image it is made whole
// with. That is the one rule for a file of any other size, whoever writes it first (the store's
// opening, its first sample, an hour's mean, its close): a missing or torn file gives an empty
// image; a short one keeps every whole hour it holds (a part of an hour at its end is no hour);
// one of another layout is set aside. The image has the store's header unless that was never
// filled and the file's was. False on a failure (errno), and nothing is to be written then.
bool FindYearFile(const std::string& path, const std::uint8_t* pHeader, int nSlotWidth,
                  std::vector<std::uint8_t>& image, bool& bWhole) {
    bWhole = false;
    SStoreFile file;
    if (!ReadStoreFile(path, STORE_YEAR_SLOTS, nSlotWidth, file))
        return false;
    if (file.image.empty())
        image.assign(static_cast<std::size_t>(YearFileSize(nSlotWidth)), 0);
    else
        image = std::move(file.image);
    if (file.eKind == EStoreFileKind::Whole) {
        bWhole = true;
        return true;
    }
    if (file.eKind == EStoreFileKind::OtherLayout &&
        !SetStoreFileAside(path, file.nSize, YearFileSize(nSlotWidth), true))
        return false;
    // A header never filled does not take the place of one that was.
    if (IsHeaderFilled(pHeader) || !IsHeaderFilled(image.data()))
        std::memcpy(image.data(), pHeader, STORE_HEADER_SIZE);
    return true;
}

// A year file made whole from its image, its marks file written first: the marks of the hours
// that hold a sample and are 0 (pMarks; null: none), the file as it was left out (a file that was
// not whole has no marks).
bool WriteYearImage(const std::string& path, const std::vector<std::uint8_t>& image, int nSlotWidth,
                    const CSampleMarks* pMarks) {
    return PrepareMarksFile(path, STORE_YEAR_SLOTS, nSlotWidth, image.data() + STORE_HEADER_SIZE, pMarks, nullptr) &&
           ReplaceYearFile(path, image);
}

} // namespace

// A whole file gets the hourly value in place, its marks file written first (the hour holds a
// sample or not, the other hours keep the marks written with the file as it is). Any other is
// made whole by the rule of FindYearFile, with this hour.
bool WriteYearSlot(const std::string& path, const void* header, int nIndex, int nSlotWidth, std::int32_t value,
                   bool bSample) {
    const auto* pHeader = static_cast<const std::uint8_t*>(header);
    std::vector<std::uint8_t> now;
    bool bWhole = false;
    if (!FindYearFile(path, pHeader, nSlotWidth, now, bWhole))
        return false;
    CSampleMarks marks;
    marks.Clear();
    if (!bWhole) {
        PutSlot(now.data() + STORE_HEADER_SIZE, nIndex, nSlotWidth, value);
        if (bSample)
            marks.Set(nIndex);
        return WriteYearImage(path, now, nSlotWidth, &marks);
    }
    std::vector<std::uint8_t> next(now.begin() + STORE_HEADER_SIZE, now.end());
    PutSlot(next.data(), nIndex, nSlotWidth, value);
    ReadMarksFile(path, now.data() + STORE_HEADER_SIZE, STORE_YEAR_SLOTS, nSlotWidth, marks);
    if (bSample)
        marks.Set(nIndex);
    else
        marks.Reset(nIndex);
    if (!PrepareMarksFile(path, STORE_YEAR_SLOTS, nSlotWidth, next.data(), &marks, now.data() + STORE_HEADER_SIZE))
        return false;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A header never filled does not take the place of one that was.
    bool ok = true;
    if (IsHeaderFilled(pHeader) || !IsHeaderFilled(now.data()))
        ok = PWriteAll(fd, pHeader, STORE_HEADER_SIZE, 0);
    std::uint8_t slot[4] = {};
    PutSlot(slot, 0, nSlotWidth, value);
    ok =
        ok && PWriteAll(fd, slot, static_cast<std::size_t>(nSlotWidth), STORE_HEADER_SIZE + off_t(nIndex) * nSlotWidth);
    if (close(fd) != 0)
        ok = false;
    return ok;
}

bool MakeYearFileWhole(const std::string& path, const void* header, int nSlotWidth) {
    const auto* pHeader = static_cast<const std::uint8_t*>(header);
    std::vector<std::uint8_t> now;
    bool bWhole = false;
    if (!FindYearFile(path, pHeader, nSlotWidth, now, bWhole))
        return false;
    if (!bWhole)
        return WriteYearImage(path, now, nSlotWidth, nullptr);
    // The header written in place, as every hourly value writes it; the slots stay.
    if (!IsHeaderFilled(pHeader) || IsHeaderFilled(now.data()))
        return true;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool ok = PWriteAll(fd, pHeader, STORE_HEADER_SIZE, 0);
    if (close(fd) != 0)
        ok = false;
    return ok;
}

bool WriteLackingYearHours(const std::string& path, const void* header, int nSlotWidth,
                           const std::vector<SYearHour>& hours) {
    const auto* pHeader = static_cast<const std::uint8_t*>(header);
    std::vector<std::uint8_t> now;
    bool bWhole = false;
    if (!FindYearFile(path, pHeader, nSlotWidth, now, bWhole))
        return false;
    const std::uint8_t* oldSlots = now.data() + STORE_HEADER_SIZE;
    CSampleMarks marks;
    marks.Clear();
    if (bWhole)
        ReadMarksFile(path, oldSlots, STORE_YEAR_SLOTS, nSlotWidth, marks);
    std::vector<std::uint8_t> next = now;
    std::uint8_t* slots = next.data() + STORE_HEADER_SIZE;
    bool bChanged = !bWhole;
    for (const SYearHour& h : hours) {
        if (h.nIndex < 0 || h.nIndex >= STORE_YEAR_SLOTS)
            continue;
        // An hour that holds a mean keeps it: that of the hour change or the stop counted every
        // sample of the hour its store held, the day file's only those written by then. A
        // stop's mean that a later run of its hour outgrew is the exception.
        std::uint8_t* slot = slots + std::size_t(h.nIndex) * static_cast<std::size_t>(nSlotWidth);
        std::uint32_t standing = 0;
        std::memcpy(&standing, slot, static_cast<std::size_t>(nSlotWidth));
        if ((marks.Test(h.nIndex) || IsFilledSlot(slot, nSlotWidth)) && !(h.bReplaces && standing == h.nStanding))
            continue;
        PutSlot(slots, h.nIndex, nSlotWidth, h.nValue);
        marks.Set(h.nIndex);
        bChanged = true;
    }
    if (!bChanged)
        return true;
    if (bWhole && (IsHeaderFilled(pHeader) || !IsHeaderFilled(now.data())))
        std::memcpy(next.data(), pHeader, STORE_HEADER_SIZE);
    return PrepareMarksFile(path, STORE_YEAR_SLOTS, nSlotWidth, slots, &marks, bWhole ? oldSlots : nullptr) &&
           ReplaceYearFile(path, next);
}

} // namespace storefiles
