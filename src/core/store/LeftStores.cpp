// Stores left by an owner that ended without closing them, taken over at start-up (Storage.h).

#include "core/store/DayFiles.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"

#include "core/codes/Kinds.h"
#include "core/platform/AtomicFile.h"
#include "core/state/NodeInfo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SLeftStore {
    std::string name;
    std::string dayFile; // the day file of the memory's date
    std::size_t imageSize = 0;
    CSharedSegment segment;
};

std::mutex g_csLeft;
std::vector<std::unique_ptr<SLeftStore>> g_left;
std::atomic<bool> g_bAnyLeft{false}; // a live store asks without the lock while none is held

// "<id text>_<channel>": the names live stores give their memory. ID texts are letters, digits,
// '_' and '-' (meter ids keep a '-'), as the day files' names are.
bool IsLiveStoreName(const std::string& s) {
    const std::size_t sep = s.rfind('_');
    if (s.size() > 64 || sep == std::string::npos || sep < 14 || sep + 1 == s.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool digit = c >= '0' && c <= '9';
        const bool ok =
            i > sep ? digit : digit || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// The family code of a store name (characters 12 and 13); position stores have 0xF0..0xF7.
bool IsPositionStoreName(const std::string& s) {
    const std::optional<EKind> family = FamilyCodeOfIdText(s);
    return family && *family >= KIND_GPS_LONGITUDE && *family <= KIND_GPS_SATELLITES;
}

// The day file of the store in the day folder of date (YYYYMMDD): at the top or in one of the
// adapters' folders (names of 14 characters). Empty when there is none.
std::string FindLeftDayFile(const std::string& dataFolder, std::uint32_t date, const std::string& name) {
    if (date < 19000101 || date > 99991231)
        return {};
    const std::string day = std::to_string(date);
    std::error_code ec;
    const std::string top = DayFilePath(dataFolder, day, "", name);
    if (!top.empty() && fs::is_regular_file(top, ec))
        return top;
    for (fs::directory_iterator it(dataFolder + day, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string adapter = it->path().filename().string();
        std::error_code typeError;
        if (adapter.size() != 14 || !it->is_directory(typeError))
            continue;
        const std::string path = DayFilePath(dataFolder, day, adapter, name);
        if (!path.empty() && fs::is_regular_file(path, typeError))
            return path;
    }
    return {};
}

// A whole image replaces the day file, flushed to the disk. On failure why says which file and
// the system's reason.
bool WriteLeftDayImage(const std::string& path, const void* image, std::size_t size, std::string* why = nullptr) {
    if (ReplaceFileAtomically(path, image, size, 0644, true))
        return true;
    const int err = errno;
    StoreDebugTrace("--LeftStore %s %d\n", path.c_str(), err);
    if (why)
        *why = path + " not written: " + std::strerror(err);
    return false;
}

} // namespace

int CStorage::TakeOverLeftStores(std::vector<std::string>* pNotTaken) {
    const std::string data = StoreDataFolder();
    if (data.empty())
        return 0;
    int taken = 0;
    for (const std::string& name : ListSharedSegments()) {
        if (!IsLiveStoreName(name) || IsPositionStoreName(name))
            continue;
        std::string why;
        const int result = TakeOverLeftStore(name, data, why);
        if (result > 0)
            ++taken;
        else if (result < 0 && pNotTaken)
            pNotTaken->push_back(name + ": " + why);
    }
    return taken;
}

int CStorage::TakeOverLeftStore(const std::string& name, const std::string& dataFolder, std::string& why) {
    {
        std::lock_guard lock(g_csLeft);
        for (const auto& left : g_left)
            if (left->name == name)
                return 0;
    }
    if (IsSharedSegmentOwned(name))
        return 0; // a live store of a running program
    const int width = GetSlotWidthForId(name);
    const std::size_t imageSize = STORE_HEADER_SIZE + std::size_t(STORE_DAY_SLOTS) * width;
    // The image, trailer and hand-over area, then the sample marks; memory of the earlier layout
    // ends before the marks and counts as recorded into.
    const std::size_t baseSize = imageSize + sizeof(STrailer) + imageSize;
    const std::size_t markedSize = baseSize + sizeof(SSampleMarks);
    // A smaller segment is not a day store of this layout: it is left untouched (the reader's
    // open below must not grow it).
    const long long actualSize = SharedSegmentSize(name);
    if (actualSize < static_cast<long long>(baseSize))
        return 0;
    const std::size_t segmentSize = actualSize >= static_cast<long long>(markedSize) ? markedSize : baseSize;
    auto readTrailer = [&](const CSharedSegment& segment) {
        STrailer t{};
        std::memcpy(&t, static_cast<const std::uint8_t*>(segment.Data()) + imageSize, sizeof t);
        return t;
    };
    // Whether the owner recorded into the memory: memory that holds only what a day file gave
    // it is no day of its own (the file holds it).
    auto isRecordedInto = [&](const CSharedSegment& segment) {
        if (segmentSize < markedSize)
            return true;
        SSampleMarks marks{};
        std::memcpy(&marks, static_cast<const std::uint8_t*>(segment.Data()) + baseSize, sizeof marks);
        return marks.dwMagic != kMarksMagic || marks.dwRecorded != 0;
    };
    // A day store its owner recorded into and left open; one it closed has its day file written
    // whole.
    auto isLeftOpen = [&](const STrailer& t) {
        return t.dwMagic == kTrailerMagic && t.dwSlotCount == STORE_DAY_SLOTS &&
               t.dwSlotWidth == static_cast<std::uint32_t>(width) && t.dwClosed == 0;
    };

    // Looked at first without the ownership lock: only a store with a day file here is taken.
    std::string dayFile;
    {
        CSharedSegment look;
        if (!look.Open(name, segmentSize, false))
            return 0;
        const STrailer t = readTrailer(look);
        if (!isLeftOpen(t) || !isRecordedInto(look))
            return 0;
        dayFile = FindLeftDayFile(dataFolder, t.dwDate, name);
    }
    if (dayFile.empty())
        return 0;

    auto left = std::make_unique<SLeftStore>();
    left->name = name;
    left->dayFile = dayFile;
    left->imageSize = imageSize;
    if (!left->segment.Open(name, segmentSize, true) || !left->segment.IsOwner())
        return 0; // taken by a program that started meanwhile
    auto* base = static_cast<std::uint8_t*>(left->segment.Data());
    auto* trailer = reinterpret_cast<STrailer*>(base + imageSize);
    const std::uint8_t* outbox = base + imageSize + sizeof(STrailer);
    if (!isLeftOpen(*trailer) || !isRecordedInto(left->segment) ||
        FindLeftDayFile(dataFolder, trailer->dwDate, name) != dayFile)
        return 0;

    // A day file its owner handed over and left unwritten: one of an earlier date (handed over
    // at midnight) is written from the hand-over area; one of the memory's date is older than
    // the memory, which is written next. A failed write lets the memory go as it is, the
    // hand-over included, for a later try.
    const std::uint32_t pendingDate = trailer->pending.dwDayDate;
    if (pendingDate && pendingDate != trailer->dwDate) {
        const std::string earlier = FindLeftDayFile(dataFolder, pendingDate, name);
        if (!earlier.empty() && !WriteLeftDayImage(earlier, outbox, imageSize, &why))
            return -1;
    }
    if (!WriteLeftDayImage(dayFile, base, imageSize, &why))
        return -1;
    trailer->pending.dwDayDate = 0;

    std::lock_guard lock(g_csLeft);
    g_left.push_back(std::move(left));
    g_bAnyLeft = true;
    return 1;
}

void CStorage::ReleaseLeftStore(const std::string& name) {
    if (!g_bAnyLeft)
        return;
    std::lock_guard lock(g_csLeft);
    // Nothing was recorded into the memory since the take-over wrote it: it is let go as it is.
    std::erase_if(g_left, [&](const auto& left) { return left->name == name; });
    g_bAnyLeft = !g_left.empty();
}

bool CStorage::HoldsLeftStore(const std::string& name) {
    if (!g_bAnyLeft)
        return false;
    std::lock_guard lock(g_csLeft);
    return std::any_of(g_left.begin(), g_left.end(), [&](const auto& left) { return left->name == name; });
}

int CStorage::ReleaseLeftStores() {
    std::vector<std::unique_ptr<SLeftStore>> left;
    {
        std::lock_guard lock(g_csLeft);
        left.swap(g_left);
        g_bAnyLeft = false;
    }
    // Written whole, the memory is closed: the next start goes on from the day file. One whose
    // write failed stays open for the next start to take over.
    int written = 0;
    for (const auto& store : left) {
        if (!WriteLeftDayImage(store->dayFile, store->segment.Data(), store->imageSize))
            continue;
        auto* trailer =
            reinterpret_cast<STrailer*>(static_cast<std::uint8_t*>(store->segment.Data()) + store->imageSize);
        if (trailer->pending.dwYear == 0) // an hourly mean left undone stays for the channel's own store
            trailer->dwClosed = 1;
        ++written;
    }
    return written;
}
