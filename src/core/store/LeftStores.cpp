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
#include <strings.h>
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

// The entry of that name in the folder, its case ignored (files copied from other systems).
std::string FindLeftNoCase(const std::string& folder, const std::string& name) {
    std::error_code ec;
    if (fs::is_regular_file(folder + name, ec))
        return folder + name;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() == name.size() && strcasecmp(n.c_str(), name.c_str()) == 0 && it->is_regular_file(ec))
            return folder + n;
    }
    return {};
}

// The day file of the store in the day folder of date (YYYYMMDD): at the top or in one of the
// adapters' folders (names of 14 characters). Empty when there is none.
std::string FindLeftDayFile(const std::string& dataFolder, std::uint32_t date, const std::string& name) {
    if (date < 19000101 || date > 99991231)
        return {};
    const std::string folder = dataFolder + std::to_string(date) + "/";
    const std::string file = name + ".TLN";
    std::string found = FindLeftNoCase(folder, file);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; found.empty() && !ec && it != end; it.increment(ec)) {
        const std::string adapter = it->path().filename().string();
        if (adapter.size() == 14 && it->is_directory(ec))
            found = FindLeftNoCase(folder + adapter + "/", file);
    }
    return found;
}

// A whole image replaces the day file, flushed to the disk.
bool WriteLeftDayImage(const std::string& path, const void* image, std::size_t size) {
    if (ReplaceFileAtomically(path, image, size, 0644, true))
        return true;
    StoreDebugTrace("--LeftStore %s %d\n", path.c_str(), errno);
    return false;
}

} // namespace

int CStorage::TakeOverLeftStores() {
    const std::string data = StoreDataFolder();
    if (data.empty())
        return 0;
    int taken = 0;
    for (const std::string& name : ListSharedSegments())
        if (IsLiveStoreName(name) && !IsPositionStoreName(name) && TakeOverLeftStore(name, data))
            ++taken;
    return taken;
}

bool CStorage::TakeOverLeftStore(const std::string& name, const std::string& dataFolder) {
    {
        std::lock_guard lock(g_csLeft);
        for (const auto& left : g_left)
            if (left->name == name)
                return false;
    }
    if (IsSharedSegmentOwned(name))
        return false; // a live store of a running program
    const int width = GetSlotWidthForId(name);
    const std::size_t imageSize = STORE_HEADER_SIZE + std::size_t(STORE_DAY_SLOTS) * width;
    const std::size_t segmentSize = imageSize + sizeof(STrailer) + imageSize;
    // A segment of another size is not a day store of this layout: it is left untouched (the
    // reader's open below must not grow it).
    if (SharedSegmentSize(name) < static_cast<long long>(segmentSize))
        return false;
    auto readTrailer = [&](const CSharedSegment& segment) {
        STrailer t{};
        std::memcpy(&t, static_cast<const std::uint8_t*>(segment.Data()) + imageSize, sizeof t);
        return t;
    };
    auto isDayStore = [&](const STrailer& t) {
        return t.dwMagic == kTrailerMagic && t.dwSlotCount == STORE_DAY_SLOTS &&
               t.dwSlotWidth == static_cast<std::uint32_t>(width);
    };

    // Looked at first without the ownership lock: only a store with a day file here is taken.
    std::string dayFile;
    {
        CSharedSegment look;
        if (!look.Open(name, segmentSize, false))
            return false;
        const STrailer t = readTrailer(look);
        if (!isDayStore(t))
            return false;
        dayFile = FindLeftDayFile(dataFolder, t.dwDate, name);
    }
    if (dayFile.empty())
        return false;

    auto left = std::make_unique<SLeftStore>();
    left->name = name;
    left->dayFile = dayFile;
    left->imageSize = imageSize;
    if (!left->segment.Open(name, segmentSize, true) || !left->segment.IsOwner())
        return false; // taken by a program that started meanwhile
    auto* base = static_cast<std::uint8_t*>(left->segment.Data());
    auto* trailer = reinterpret_cast<STrailer*>(base + imageSize);
    const std::uint8_t* outbox = base + imageSize + sizeof(STrailer);
    if (!isDayStore(*trailer) || FindLeftDayFile(dataFolder, trailer->dwDate, name) != dayFile)
        return false;

    // A day file its owner handed over and left unwritten: one of an earlier date (handed over
    // at midnight) is written from the hand-over area; one of the memory's date is older than
    // the memory, which is written next.
    const std::uint32_t pendingDate = trailer->pending.dwDayDate;
    if (pendingDate && pendingDate != trailer->dwDate) {
        const std::string earlier = FindLeftDayFile(dataFolder, pendingDate, name);
        if (!earlier.empty())
            WriteLeftDayImage(earlier, outbox, imageSize);
    }
    trailer->pending.dwDayDate = 0;
    WriteLeftDayImage(dayFile, base, imageSize);

    std::lock_guard lock(g_csLeft);
    g_left.push_back(std::move(left));
    g_bAnyLeft = true;
    return true;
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
    int written = 0;
    for (const auto& store : left)
        if (WriteLeftDayImage(store->dayFile, store->segment.Data(), store->imageSize))
            ++written;
    return written;
}
