/*
 * Reads and rewrites the record of stop means kept beside a year file. NoteStopMeans loads the old
 * entries through ReadStopMeans, merges the new ones in and replaces the whole file, so nothing is
 * held in memory between calls. It takes no lock itself: two overlapping calls for one year file
 * could lose entries.
 */
#include "core/store/StopMeans.h"

#include "core/platform/AtomicFile.h"
#include "core/store/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace storefiles {

namespace {

constexpr char kMagic[4] = {'T', 'L', 'N', 'P'};
constexpr std::size_t kEntryBytes = 12;
// Bounds both the index and the file: 366 * 24 = 8784 entries, at most 8 + 8784 * 12 = 105416
// bytes.
constexpr std::size_t kMostEntries = 8784; // one an hour of the year

std::uint32_t GetU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

std::string StopMeansFilePath(const std::string& yearFile) {
    // The last four characters are cut off unseen as the extension; a shorter name gives an empty
    // path, which the reader takes as no record and the writer as failure.
    if (yearFile.size() < 4)
        return {};
    return yearFile.substr(0, yearFile.size() - 4) + ".TLP";
}

std::vector<SStopMean> ReadStopMeans(const std::string& yearFile) {
    std::vector<SStopMean> means;
    const std::string path = StopMeansFilePath(yearFile);
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name; S_ISREG then rejects it.
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return means;
    struct stat st {};
    std::vector<std::uint8_t> bytes;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 8 &&
        static_cast<std::size_t>(st.st_size) <= 8 + kMostEntries * kEntryBytes) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        if (ReadAll(fd, bytes.data(), bytes.size()) != bytes.size())
            bytes.clear();
    }
    close(fd);
    // The size must match the count exactly: 2 entries need 32 bytes, so a truncated record yields
    // none.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kMagic, 4) != 0 ||
        bytes.size() != 8 + std::size_t(GetU32(bytes.data() + 4)) * kEntryBytes)
        return means;
    for (std::size_t at = 8; at < bytes.size(); at += kEntryBytes)
        means.push_back({static_cast<int>(GetU32(bytes.data() + at)), GetU32(bytes.data() + at + 4),
                         GetU32(bytes.data() + at + 8)});
    return means;
}

bool NoteStopMeans(const std::string& yearFile, const std::vector<SStopMean>& means) {
    const std::string path = StopMeansFilePath(yearFile);
    if (path.empty())
        return false;
    // An unreadable record comes back empty and is thus replaced by the new entries alone.
    std::vector<SStopMean> all = ReadStopMeans(yearFile);
    for (const SStopMean& m : means) {
        // Erasing first means that the last of several entries with one index wins.
        std::erase_if(all, [&](const SStopMean& e) { return e.nIndex == m.nIndex; });
        all.push_back(m);
    }
    std::erase_if(all, [](const SStopMean& e) { return e.nIndex < 0 || e.nIndex >= int(kMostEntries); });
    std::vector<std::uint8_t> bytes(kMagic, kMagic + 4);
    PutU32(bytes, static_cast<std::uint32_t>(all.size()));
    for (const SStopMean& e : all) {
        PutU32(bytes, static_cast<std::uint32_t>(e.nIndex));
        PutU32(bytes, e.nSlot);
        PutU32(bytes, e.nSamples);
    }
    // Not flushed: every store's close writes one, and a record a power cut lost or cut short
    // (it is then unreadable) only leaves the stop's mean standing, as a mean of the year file does.
    return ReplaceFileAtomically(path, bytes.data(), bytes.size(), 0644, false);
}

std::uint32_t YearSlotBits(std::int32_t value, int nSlotWidth) {
    // For example, -5 becomes 0xFFFB in a 2-byte slot and 0xFFFFFFFB in a 4-byte one.
    const auto bits = static_cast<std::uint32_t>(value);
    return nSlotWidth == 4 ? bits : bits & 0xFFFFu;
}

std::mutex& YearFileWriteLock() {
    static std::mutex lock;
    return lock;
}

} // namespace storefiles
