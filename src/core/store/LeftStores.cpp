// The memory of live stores beyond their owners' runs (Storage.h): stores left by an owner that
// ended without closing them are taken over at start-up, memory of the programs before the data
// root's tag is taken over, removed or left for its own data root, and the clean stop removes
// the memory whose values are in the files.

#include "core/store/DayFiles.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreNames.h"

#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/state/NodeInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {

using storefiles::WriteDayImage;

struct SLeftStore {
    std::string name;
    std::string dayFile; // the day file of the memory's date
    std::size_t imageSize = 0;
    CSharedSegment segment;
};

std::mutex g_csLeft;
std::vector<std::unique_ptr<SLeftStore>> g_left;
std::atomic<bool> g_bAnyLeft{false}; // a live store asks without the lock while none is held

// The family code of a store name (characters 12 and 13); position stores have 0xF0..0xF7.
bool IsPositionStoreName(const std::string& s) {
    const std::optional<EKind> family = FamilyCodeOfIdText(s);
    return family && *family >= KIND_GPS_LONGITUDE && *family <= KIND_GPS_SATELLITES;
}

// The day file of the store in the day folder of date (YYYYMMDD): at the top or in one of the
// adapters' folders (names of 14 characters). Empty when there is none; pAdapter gets the
// adapter's folder it lies in.
std::string FindLeftDayFile(const std::string& dataFolder, std::uint32_t date, const std::string& name,
                            std::string* pAdapter = nullptr) {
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
        if (!path.empty() && fs::is_regular_file(path, typeError)) {
            if (pAdapter)
                *pAdapter = adapter;
            return path;
        }
    }
    return {};
}

// "<what>: <the system's reason>" of the errno set now.
std::string SystemReason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Whether the day file holds no slot the memory's image does not hold: every slot of the file
// that is not 0 holds the same value in the image. The file written from that memory holds a part
// of it (the slots up to its last write); a file another program wrote holds slots of its own.
bool IsDayFileHeldByImage(const std::string& dayFile, const std::uint8_t* pImage, std::size_t nImage, int nWidth) {
    const int fd = open(dayFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::vector<std::uint8_t> file(nImage, 0);
    const std::size_t done = storefiles::ReadAll(fd, file.data(), file.size());
    close(fd);
    for (std::size_t at = STORE_HEADER_SIZE; at + static_cast<std::size_t>(nWidth) <= done; at += nWidth) {
        const std::uint8_t* slot = file.data() + at;
        if (IsFilledSlot(slot, nWidth) && std::memcmp(slot, pImage + at, static_cast<std::size_t>(nWidth)) != 0)
            return false;
    }
    return true;
}

} // namespace

bool CStorage::IsRecordedInto(const std::uint8_t* pMemory, std::size_t nSize, const SMemoryLayout& layout) {
    if (nSize < layout.Size())
        return true;
    SSampleMarks marks{};
    std::memcpy(&marks, pMemory + layout.Marks(), sizeof marks);
    return marks.dwMagic != kMarksMagic || marks.dwRecorded != 0;
}

const CStorage::SSampleMarks* CStorage::MarksOf(const void* pMemory, std::size_t nSize, const SMemoryLayout& layout) {
    if (nSize < layout.Size())
        return nullptr;
    const auto* marks =
        reinterpret_cast<const SSampleMarks*>(static_cast<const std::uint8_t*>(pMemory) + layout.Marks());
    return marks->dwMagic == kMarksMagic ? marks : nullptr;
}

int CStorage::TakeOverLeftStores(std::vector<std::string>* pNotTaken) {
    const std::string data = StoreDataFolder();
    if (data.empty())
        return 0;
    auto notTaken = [&](const std::string& name, const std::string& why) {
        if (pNotTaken)
            pNotTaken->push_back(name + ": " + why);
    };

    // The previous naming first: what it takes over is taken with the rest below. A folder that
    // cannot be listed is told once.
    std::vector<std::string> names;
    if (!ListSharedSegments(names, ESegmentNaming::Previous)) {
        notTaken("/dev/shm", SystemReason("not listed"));
        return 0;
    }
    for (const std::string& name : names) {
        std::string why;
        if (IsRowStoreName(name) && TakeOverPreviousStore(name, data, why) < 0)
            notTaken(name, why);
    }

    int taken = 0;
    if (!ListSharedSegments(names)) {
        notTaken("/dev/shm", SystemReason("not listed"));
        return 0;
    }
    for (const std::string& name : names) {
        if (!IsLiveStoreName(name))
            continue;
        std::string why;
        const int result = TakeOverLeftStore(name, data, why);
        if (result > 0)
            ++taken;
        else if (result < 0)
            notTaken(name, why);
    }
    return taken;
}

int CStorage::TakeOverLeftStore(const std::string& name, const std::string& dataFolder, std::string& why) {
    if (HoldsLeftStore(name))
        return 0;
    const int width = GetSlotWidthForId(name);
    const SMemoryLayout layout = DayStoreLayout(width);
    const std::size_t imageSize = layout.nImage;
    long long actualSize = -1;
    const int owned = ProbeSharedSegment(name, &actualSize);
    if (owned < 0) {
        if (errno == ENOENT)
            return 0; // removed meanwhile
        why = SystemReason("memory not looked at");
        return -1;
    }
    if (owned > 0)
        return 0; // a live store of a running program
    // A smaller segment is not a day store of this layout: it is left untouched (the reader's
    // open below must not grow it). Memory of the earlier layout ends before the marks.
    if (actualSize < static_cast<long long>(layout.Marks()))
        return 0;
    const std::size_t segmentSize =
        actualSize >= static_cast<long long>(layout.Size()) ? layout.Size() : layout.Marks();
    auto trailerOf = [&](const CSharedSegment& segment) -> STrailer& {
        return *reinterpret_cast<STrailer*>(static_cast<std::uint8_t*>(segment.Data()) + layout.Trailer());
    };
    // A day store its owner recorded into and left open; one it closed has its day file written
    // whole, and one holding only what a day file gave it is no day of its own (the file holds it).
    auto isLeftOpen = [&](const CSharedSegment& segment) {
        // A position store's memory without marks cannot tell the built-in track from a recorded
        // day: it is left as it is.
        const STrailer& t = trailerOf(segment);
        return t.IsDayStore(width) && t.dwClosed == 0 &&
               IsRecordedInto(static_cast<const std::uint8_t*>(segment.Data()), segmentSize, layout) &&
               (!IsPositionStoreName(name) || MarksOf(segment.Data(), segmentSize, layout));
    };

    // Looked at first without the ownership lock: only a store with a day file here is taken.
    std::string dayFile, adapter;
    {
        CSharedSegment look;
        if (!look.Open(name, segmentSize, false)) {
            why = SystemReason("memory not opened");
            return -1;
        }
        if (!isLeftOpen(look))
            return 0;
        dayFile = FindLeftDayFile(dataFolder, trailerOf(look).dwDate, name, &adapter);
    }
    if (dayFile.empty())
        return 0;

    auto left = std::make_unique<SLeftStore>();
    left->name = name;
    left->dayFile = dayFile;
    left->imageSize = imageSize;
    if (!left->segment.Open(name, segmentSize, true)) {
        why = SystemReason("memory not opened");
        return -1;
    }
    if (!left->segment.IsOwner())
        return 0; // taken by a program that started meanwhile
    auto* base = static_cast<std::uint8_t*>(left->segment.Data());
    STrailer& trailer = trailerOf(left->segment);
    const SSampleMarks* marks = MarksOf(base, segmentSize, layout);
    if (!isLeftOpen(left->segment) || FindLeftDayFile(dataFolder, trailer.dwDate, name) != dayFile)
        return 0;

    // A day file its owner handed over and left unwritten: one of an earlier date (handed over
    // at midnight) is written from the hand-over area, made beside the day file of the memory's
    // date where it is missing (as the owner would have made it); one of the memory's date is
    // older than the memory, which is written next. A failed write lets the memory go as it is,
    // the hand-over included, for a later try.
    const std::uint32_t pendingDate = trailer.pending.dwDayDate;
    if (pendingDate && pendingDate != trailer.dwDate) {
        std::string earlier = FindLeftDayFile(dataFolder, pendingDate, name);
        if (earlier.empty())
            earlier = ::DayFilePath(dataFolder, std::to_string(pendingDate), adapter, name);
        if (!WriteDayImage(earlier, base + layout.Outbox(), imageSize, marks ? &marks->ofOutbox : nullptr, &why)) {
            StoreDebugTrace("--LeftStore %s\n", why.c_str());
            return -1;
        }
    }
    if (!WriteDayImage(dayFile, base, imageSize, marks ? &marks->ofSlots : nullptr, &why)) {
        StoreDebugTrace("--LeftStore %s\n", why.c_str());
        return -1;
    }
    trailer.pending.dwDayDate = 0;

    std::lock_guard lock(g_csLeft);
    g_left.push_back(std::move(left));
    g_bAnyLeft = true;
    return 1;
}

int CStorage::TakeOverPreviousStore(const std::string& name, const std::string& dataFolder, std::string& why) {
    constexpr auto kPrevious = ESegmentNaming::Previous;
    long long size = -1;
    const int owned = ProbeSharedSegment(name, &size, kPrevious);
    if (owned < 0) {
        if (errno == ENOENT)
            return 0;
        why = SystemReason("memory of the previous naming not looked at");
        return -1;
    }
    if (owned > 0)
        return 0; // a program of that naming still runs with it
    // Opened with its lock and at its size (an empty one mapped as a byte: it is removed anyway).
    CSharedSegment previous;
    if (!previous.Open(name, static_cast<std::size_t>(std::max(size, 1LL)), true, kPrevious)) {
        why = SystemReason("memory of the previous naming not opened");
        return -1;
    }
    if (!previous.IsOwner())
        return 0;

    // Its layouts: the image and the first 16 bytes of the trailer (the date, nothing handed
    // over), or the image, a trailer of 32 bytes (with the writes pending) and the hand-over area.
    // The trailer had no mark of a close: memory its owner closed reads as left open, and its
    // day file holds what it holds.
    const int width = GetSlotWidthForId(name);
    const SMemoryLayout layout = DayStoreLayout(width);
    constexpr std::size_t kDateTrailer = offsetof(STrailer, pending);
    constexpr std::size_t kPendingTrailer = offsetof(STrailer, dwClosed);
    const std::size_t image = layout.nImage;
    const auto* memory = static_cast<const std::uint8_t*>(previous.Data());
    const bool bWithHandOver = previous.Size() == 2 * image + kPendingTrailer;
    STrailer trailer{};
    if (bWithHandOver || previous.Size() == image + kDateTrailer)
        std::memcpy(&trailer, memory + image, bWithHandOver ? kPendingTrailer : kDateTrailer);
    trailer.dwClosed = 0;

    // This data root's memory when the day file of its date is here and was written from it.
    // Any other memory of a day store may be another root's, left by a program killed before it
    // wrote its last slots: the naming cannot tell the roots apart, so it stays for that root's
    // next start to take over.
    const bool bDayStore = trailer.IsDayStore(width);
    const std::string dayFile = bDayStore ? FindLeftDayFile(dataFolder, trailer.dwDate, name) : std::string();
    if (bDayStore && (dayFile.empty() || !IsDayFileHeldByImage(dayFile, memory, image, width))) {
        why = "memory of the previous naming left for its own data root (" +
              (dayFile.empty() ? "no day file of " + std::to_string(trailer.dwDate) + " here"
                               : "the day file here holds slots of its own") +
              ")";
        return -1;
    }
    // A position store's memory cannot tell the built-in track from a recorded day (as memory of
    // the earlier layout), so it is not taken over.
    int result = 0;
    if (bDayStore && !IsPositionStoreName(name)) {
        // Into memory of this naming, unless a store of this root's naming has used the name (its
        // memory is newer). Without marks it counts as recorded into, as memory of the earlier
        // layout does.
        CSharedSegment current;
        if (!current.Open(name, layout.Size(), true)) {
            why = SystemReason("memory not made");
            return -1; // the previous memory stays for a later try
        }
        auto* into = static_cast<std::uint8_t*>(current.Data());
        if (current.IsOwner() && reinterpret_cast<const STrailer*>(into + layout.Trailer())->dwMagic != kTrailerMagic) {
            std::memcpy(into, memory, image);
            std::memcpy(into + layout.Outbox(), bWithHandOver ? memory + image + kPendingTrailer : memory, image);
            std::memcpy(into + layout.Trailer(), &trailer, sizeof trailer);
            result = 1;
        }
    }
    // This root's memory, taken over or not, and memory no owner filled with a day are let go
    // for good.
    RemoveSharedSegment(name, kPrevious);
    return result;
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
    // Written whole, the memory is closed (unless an hourly mean is left for the channel's own
    // store): the next start goes on from the day file. One whose write failed stays open for the
    // next start to take over.
    int written = 0;
    for (const auto& store : left) {
        const SSampleMarks* marks =
            MarksOf(store->segment.Data(), store->segment.Size(), DayStoreLayout(GetSlotWidthForId(store->name)));
        if (!WriteDayImage(store->dayFile, store->segment.Data(), store->imageSize, marks ? &marks->ofSlots : nullptr))
            continue;
        auto* trailer =
            reinterpret_cast<STrailer*>(static_cast<std::uint8_t*>(store->segment.Data()) + store->imageSize);
        trailer->CloseWhenNothingPending();
        ++written;
    }
    return written;
}

int CStorage::RemoveClosedStores() {
    // A viewer never owns a store, so it removes none either.
    if (gTVS.bOtherInstance || StoreDataFolder().empty())
        return 0;
    std::vector<std::string> names;
    if (!ListSharedSegments(names)) {
        StoreDebugTrace("--RemoveClosedStores %s\n", std::strerror(errno));
        return 0;
    }
    int removed = 0;
    for (const std::string& name : names)
        if (IsLiveStoreName(name) && RemoveClosedStore(name))
            ++removed;
    return removed;
}

bool CStorage::RemoveClosedStore(const std::string& name) {
    if (HoldsLeftStore(name))
        return false;
    const int width = GetSlotWidthForId(name);
    const SMemoryLayout layout = DayStoreLayout(width);
    long long size = -1;
    if (ProbeSharedSegment(name, &size) != 0 || size < static_cast<long long>(layout.Outbox()))
        return false; // owned, gone, or no store's memory this program can read
    // Looked at under the ownership lock and removed while it is held: no process takes the
    // memory over in between (one that opened the name before finds it gone and opens anew).
    const std::size_t mapped = std::min(static_cast<std::size_t>(size), layout.Size());
    CSharedSegment segment;
    if (!segment.Open(name, mapped, true) || !segment.IsOwner())
        return false;
    const auto* memory = static_cast<const std::uint8_t*>(segment.Data());
    STrailer t{};
    std::memcpy(&t, memory + layout.Trailer(), sizeof t);
    bool bRemovable;
    if (t.dwMagic != kTrailerMagic)
        bRemovable = true; // made by a reader, never filled by an owner
    else if (!t.IsDayStore(width) || t.pending.Any())
        bRemovable = false;
    else
        bRemovable = t.dwClosed != 0 || !IsRecordedInto(memory, mapped, layout);
    return bRemovable && RemoveSharedSegment(name) == 1;
}
