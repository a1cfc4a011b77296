#include "onewire/OwFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include "core/foundation/Clock.h"
#include "onewire/OwError.h"
#include "onewire/OwMemoryBanks.h"
#include "onewire/OwNet.h"

namespace {

constexpr std::uint8_t NONE = 0xFF;
constexpr int kMaxRedirections = 256;
constexpr int kMaxChainPages = 256;

struct SCacheEntry {
    std::uint8_t rom[8];
    std::uint32_t expiry;
    std::uint8_t next, previous, bucket, page, lengthFlags;
    std::uint8_t data[29];
};

struct SHandle {
    char name[4];
    std::uint8_t extension, startPage, pages, readOnly;
    int directoryPage, offset;
    bool open;
    int previousPage;
};

// The layer's process-wide state; every public operation holds the lock (operations call one
// another, so it is recursive).
struct SFileLayer {
    std::recursive_mutex lock;
    bool cacheReady = false;
    SCacheEntry entries[OW_CACHE_SLOTS];
    std::uint8_t heads[OW_CACHE_SLOTS];
    std::uint8_t slotBucket[OW_CACHE_SLOTS];
    int roundRobin = 0;
    bool stamped = false;
    std::uint8_t stamp[8] = {};
    SHandle handles[4] = {};
};

SFileLayer& Layer() {
    static SFileLayer layer;
    return layer;
}

std::uint32_t Ticks() {
    return static_cast<std::uint32_t>(ProgramClock().MonotonicMs());
}

// Wrap-safe: the expiry lies before now.
bool Stale(const SCacheEntry& e, std::uint32_t now) {
    return static_cast<std::int32_t>(now - e.expiry) > 0;
}

void PrepareCache(SFileLayer& f) {
    if (f.cacheReady)
        return;
    std::memset(f.heads, NONE, sizeof f.heads);
    std::memset(f.slotBucket, NONE, sizeof f.slotBucket);
    f.roundRobin = 0;
    f.cacheReady = true;
}

void RemoveSlot(SFileLayer& f, int slot) {
    if (slot < 0 || slot >= OW_CACHE_SLOTS || f.slotBucket[slot] == NONE)
        return;
    SCacheEntry& e = f.entries[slot];
    if (e.previous != NONE)
        f.entries[e.previous].next = e.next;
    else
        f.heads[e.bucket] = e.next;
    if (e.next != NONE)
        f.entries[e.next].previous = e.previous;
    f.slotBucket[slot] = NONE;
}

int Fail(int port, int code) {
    owRaiseError(port, code);
    return 0;
}

bool ProgramPulseDevice(int port, const std::uint8_t* rom) {
    return owNeedsProgramPulse(1, port, rom) != 0;
}

} // namespace

int CacheBucket(const std::uint8_t* rom, int page) {
    const unsigned v =
        ((((static_cast<unsigned>(rom[1]) << 4) | rom[2]) << 4 | rom[7]) << 4) | static_cast<unsigned>(page);
    return static_cast<int>(v % OW_CACHE_SLOTS);
}

int SelectFileDevice(int port, const std::uint8_t* rom) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (!f.stamped) {
        std::memcpy(f.stamp, rom, 8);
        f.stamped = true;
        std::uint8_t copy[8];
        std::memcpy(copy, rom, 8);
        owSerialNum(port, copy, 0);
        return 1;
    }
    std::uint8_t current[8];
    owSerialNum(port, current, 1);
    return std::memcmp(current, rom, 8) == 0 ? 1 : 0;
}

int CacheFind(int, const std::uint8_t* rom, int page, int kind, bool dropStale, std::span<std::uint8_t, 29> data,
              std::uint8_t& lengthFlags, int& slot) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    PrepareCache(f);
    const std::uint32_t now = Ticks();
    for (std::uint8_t s = f.heads[CacheBucket(rom, page)]; s != NONE; s = f.entries[s].next) {
        const SCacheEntry& e = f.entries[s];
        if (dropStale && Stale(e, now)) {
            RemoveSlot(f, s);
            return 0;
        }
        if (e.page == (page & 0xFF) && (e.lengthFlags & OW_CACHE_STATUS) == (kind & OW_CACHE_STATUS) &&
            std::memcmp(e.rom, rom, 8) == 0) {
            if ((e.lengthFlags & OW_CACHE_LENGTH) >= 30)
                return 0;
            std::copy(e.data, e.data + 29, data.begin());
            lengthFlags = e.lengthFlags;
            slot = s;
            return 1;
        }
    }
    return 0;
}

void CacheRemove(int slot) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    PrepareCache(f);
    RemoveSlot(f, slot);
}

int CacheAdd(int port, const std::uint8_t* rom, int page, std::span<const std::uint8_t> data,
             std::uint8_t lengthFlags) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    PrepareCache(f);
    const std::uint32_t now = Ticks();
    std::array<std::uint8_t, 29> scratch{};
    std::uint8_t oldFlags = 0;
    int slot = -1;
    if (!CacheFind(port, rom, page, lengthFlags, false, scratch, oldFlags, slot)) {
        const int rr = f.roundRobin;
        if (f.slotBucket[rr] == NONE) {
            slot = rr;
        } else if (Stale(f.entries[rr], now)) {
            RemoveSlot(f, rr);
            slot = rr;
        } else {
            for (int i = 0; i < OW_CACHE_SLOTS && slot < 0; ++i) {
                if (f.slotBucket[i] == NONE) {
                    slot = i;
                } else if (Stale(f.entries[i], now)) {
                    RemoveSlot(f, i);
                    slot = i;
                }
            }
            if (slot < 0) {
                int oldest = rr;
                for (int i = 0; i < OW_CACHE_SLOTS; ++i)
                    if (static_cast<std::int32_t>(f.entries[i].expiry - f.entries[oldest].expiry) < 0)
                        oldest = i;
                RemoveSlot(f, oldest);
                slot = oldest;
            }
        }
        f.roundRobin = (rr + 1) % OW_CACHE_SLOTS;
        const auto bucket = static_cast<std::uint8_t>(CacheBucket(rom, page));
        SCacheEntry& e = f.entries[slot];
        e.next = f.heads[bucket];
        e.previous = NONE;
        if (e.next != NONE)
            f.entries[e.next].previous = static_cast<std::uint8_t>(slot);
        f.heads[bucket] = static_cast<std::uint8_t>(slot);
        f.slotBucket[slot] = bucket;
        std::memcpy(e.rom, rom, 8);
        e.bucket = bucket;
        e.page = static_cast<std::uint8_t>(page);
    }
    SCacheEntry& e = f.entries[slot];
    e.lengthFlags = lengthFlags;
    const std::size_t n = std::min<std::size_t>(29, data.size());
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n), e.data);
    e.expiry = now + OW_CACHE_LIFE_MS;
    return slot;
}

int ReadPagePacketCached(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> data, int kind, int& page,
                         int& length) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    const std::uint8_t kindBit = kind == OW_STATUS_PAGES ? OW_CACHE_STATUS : 0;
    for (int redirections = 0;;) {
        std::array<std::uint8_t, 29> cached{};
        std::uint8_t flags = 0;
        int slot = -1;
        int target = -1;
        if (CacheFind(port, rom, page, kindBit, true, cached, flags, slot)) {
            if (!(flags & OW_CACHE_REDIRECT)) {
                length = flags & OW_CACHE_LENGTH;
                std::copy(cached.begin(), cached.begin() + length, data.begin());
                return 1;
            }
            target = cached[0];
        } else {
            const int bank = owGetBank(port, rom, page, kind);
            const int inBank = owGetPage(port, rom, page, kind);
            const bool pulse = owNeedsProgramPulse(bank, port, rom) != 0;
            std::array<std::uint8_t, 32> buffer{};
            std::array<std::uint8_t, 32> extra{};
            extra.fill(0xFF);
            int len = 0;
            if (kind != OW_STATUS_PAGES) {
                const int ok = pulse ? owReadPagePacketExtra(bank, port, rom, inBank, false, buffer, len, extra)
                                     : owReadPagePacket(bank, port, rom, inBank, false, buffer, len);
                if (!ok)
                    return 0;
            } else {
                const int ok = pulse ? owReadPageExtra(bank, port, rom, inBank, false, buffer, extra)
                                     : owReadPage(bank, port, rom, inBank, false, buffer);
                if (!ok)
                    return 0;
                if (extra[0] == 0xFF) {
                    // The page holds a packet: length, data, CRC-16.
                    len = buffer[0];
                    if (len > 29)
                        return Fail(port, OWERROR_CRC_FAILED);
                    setcrc16(port, 0);
                    std::uint16_t crc = 0;
                    for (int i = 0; i < len + 3; ++i)
                        crc = docrc16(port, buffer[static_cast<std::size_t>(i)]);
                    if (crc != 0xB001)
                        return Fail(port, OWERROR_CRC_FAILED);
                    std::copy(buffer.begin() + 1, buffer.begin() + 1 + len, buffer.begin());
                }
            }
            if (!pulse || extra[0] == 0xFF) {
                CacheAdd(port, rom, page, std::span(buffer).first(static_cast<std::size_t>(len)),
                         static_cast<std::uint8_t>(len | kindBit));
                length = len;
                std::copy(buffer.begin(), buffer.begin() + len, data.begin());
                return 1;
            }
            target = static_cast<std::uint8_t>(~extra[0]);
            const std::uint8_t redirect[1] = {static_cast<std::uint8_t>(target)};
            CacheAdd(port, rom, page, redirect, static_cast<std::uint8_t>(OW_CACHE_REDIRECT | 1 | kindBit));
        }
        if (++redirections > kMaxRedirections)
            return 0;
        page = target;
    }
}

int CheckFileName(char* name) {
    static constexpr const char* kAllowed = " !#$%&'-@^_`{}~";
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (std::isalpha(c))
            name[i] = static_cast<char>(std::toupper(c));
        else if (!std::isdigit(c) && (c == 0 || !std::strchr(kAllowed, c)))
            return 0;
    }
    return 1;
}

int CountFileSystemPages(int port, const std::uint8_t* rom) {
    std::lock_guard guard(Layer().lock);
    const int banks = owGetNumberBanks(rom[0]);
    if (banks == 0)
        return -1;
    const bool pulse = ProgramPulseDevice(port, rom);
    int pages = 0;
    for (int b = 0; b < banks; ++b)
        if (owIsNonVolatile(b, rom) && owIsGeneralPurposeMemory(b, rom) && (pulse || owIsReadWrite(b, port, rom)))
            pages += owGetNumberPages(b, rom);
    return pages - 1;
}

namespace {

bool NameMatches(const std::uint8_t* entry, const char* wanted) {
    for (int i = 0; i < 4; ++i) {
        const int e = std::toupper(entry[i]);
        const int w = static_cast<unsigned char>(wanted[i]);
        if (e != w && !(e == ' ' && w == 0xCC))
            return false;
    }
    return true;
}

void FillEntry(SFileEntry& entry, const std::uint8_t* raw, int page, int offset, int previous) {
    std::memcpy(entry.name, raw, 4);
    entry.extension = raw[4] & 0x7F;
    entry.readOnly = entry.extension == 127 ? 2 : static_cast<std::uint8_t>(raw[4] >> 7);
    entry.startPage = raw[5];
    entry.pages = raw[6];
    entry.directoryPage = page;
    entry.offset = offset;
    entry.previousPage = previous;
}

// The directory's first packet must start with the control entry.
bool ControlEntryGood(const std::array<std::uint8_t, 32>& data, int length) {
    return length >= 7 && data[0] == 0xAA && data[1] == 0x00;
}

} // namespace

int FindDirectoryEntry(int port, const std::uint8_t* rom, int& directoryPage, SFileEntry& entry) {
    std::lock_guard guard(Layer().lock);
    int page = directoryPage;
    int previous = 0;
    for (int visited = 0; visited < kMaxChainPages; ++visited) {
        std::array<std::uint8_t, 32> data{};
        int length = 0;
        int read = page;
        if (!ReadPagePacketCached(port, rom, data, 0, read, length))
            return 0;
        int offset = 0;
        if (visited == 0) {
            if (!ControlEntryGood(data, length))
                return Fail(port, OWERROR_FILE_READ_ERR);
            offset = 7;
        }
        for (; offset + 7 <= length - 1; offset += 7) {
            const std::uint8_t* raw = data.data() + offset;
            if (NameMatches(raw, entry.name) && (raw[4] & 0x7F) == (entry.extension & 0x7F)) {
                FillEntry(entry, raw, page, offset, previous);
                directoryPage = page;
                return 1;
            }
        }
        if (length == 0 || data[static_cast<std::size_t>(length - 1)] == 0)
            return 0;
        previous = page;
        page = data[static_cast<std::size_t>(length - 1)];
    }
    return 0;
}

int GetDirectoryEntry(int port, const std::uint8_t* rom, int index, SFileEntry& entry, int& pageOut) {
    std::lock_guard guard(Layer().lock);
    int page = 0;
    int previous = 0;
    int counted = 0;
    for (int visited = 0; visited < kMaxChainPages; ++visited) {
        std::array<std::uint8_t, 32> data{};
        int length = 0;
        int read = page;
        if (!ReadPagePacketCached(port, rom, data, 0, read, length))
            return 0;
        int offset = 0;
        if (visited == 0) {
            if (!ControlEntryGood(data, length))
                return Fail(port, OWERROR_FILE_READ_ERR);
            offset = 7;
        }
        for (; offset + 7 <= length - 1; offset += 7) {
            if (++counted != index)
                continue;
            const std::uint8_t* raw = data.data() + offset;
            if (raw[0] == 0)
                return Fail(port, OWERROR_FILE_NOT_FOUND);
            FillEntry(entry, raw, page, offset, previous);
            pageOut = page;
            return 1;
        }
        if (length == 0 || data[static_cast<std::size_t>(length - 1)] == 0)
            return Fail(port, OWERROR_FILE_NOT_FOUND);
        previous = page;
        page = data[static_cast<std::size_t>(length - 1)];
    }
    return Fail(port, OWERROR_FILE_READ_ERR);
}

int FileFindFirst(int port, const std::uint8_t* rom, SFileEntry& entry) {
    std::lock_guard guard(Layer().lock);
    if (!SelectFileDevice(port, rom))
        return 0;
    int page = 0;
    return GetDirectoryEntry(port, rom, 1, entry, page) ? 204 : 0;
}

int FileOpen(int port, const std::uint8_t* rom, SFileEntry& entry, int& handle) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (!SelectFileDevice(port, rom))
        return 0;
    if (!CheckFileName(entry.name) || entry.extension > 102)
        return Fail(port, OWERROR_BAD_FILENAME);
    if (entry.extension == 100 && !ProgramPulseDevice(port, rom))
        return Fail(port, OWERROR_FUNCTION_NOT_SUPPORTED);
    if (entry.extension == 101 && (rom[0] == 0x1A || rom[0] == 0x1C || rom[0] == 0x1D))
        return Fail(port, OWERROR_FUNCTION_NOT_SUPPORTED);
    int h = 0;
    while (h < 4 && f.handles[h].name[0] != 0)
        ++h;
    if (h == 4)
        return Fail(port, OWERROR_HANDLE_NOT_AVAIL);
    SHandle& hd = f.handles[h];
    std::memcpy(hd.name, entry.name, 4);
    hd.extension = entry.extension;
    int directoryPage = 0;
    SFileEntry found = entry;
    if (!FindDirectoryEntry(port, rom, directoryPage, found)) {
        hd = SHandle{};
        return Fail(port, OWERROR_FILE_NOT_FOUND);
    }
    hd.startPage = found.startPage;
    hd.pages = found.pages;
    hd.readOnly = found.readOnly;
    hd.directoryPage = found.directoryPage;
    hd.offset = found.offset;
    hd.previousPage = found.previousPage;
    hd.open = true;
    entry.startPage = found.startPage;
    entry.pages = found.pages;
    handle = h;
    return 1;
}

int ReadFileChain(int port, const std::uint8_t* rom, std::span<std::uint8_t> buffer, int firstPage, int& length) {
    std::lock_guard guard(Layer().lock);
    int page = firstPage;
    std::size_t total = 0;
    for (int visited = 0; visited < kMaxChainPages; ++visited) {
        std::array<std::uint8_t, 32> data{};
        int len = 0;
        int read = page;
        if (!ReadPagePacketCached(port, rom, data, 0, read, len))
            return 0;
        if (total + static_cast<std::size_t>(len) > buffer.size())
            return Fail(port, OWERROR_BUFFER_TOO_SMALL);
        std::copy(data.begin(), data.begin() + len, buffer.begin() + static_cast<std::ptrdiff_t>(total));
        total += static_cast<std::size_t>(len);
        const int next = len > 0 ? data[static_cast<std::size_t>(len - 1)] : 0;
        if (next == 0) {
            length = static_cast<int>(total);
            return 1;
        }
        page = next;
    }
    return Fail(port, OWERROR_FILE_READ_ERR);
}

int FileRead(int port, const std::uint8_t* rom, int handle, std::span<std::uint8_t> buffer, int& length) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (!SelectFileDevice(port, rom))
        return 0;
    if (handle < 0 || handle > 3)
        return Fail(port, OWERROR_HANDLE_NOT_EXIST);
    const SHandle& hd = f.handles[handle];
    if (hd.name[0] == 0 || !hd.open)
        return Fail(port, OWERROR_FILE_NOT_OPEN);
    if (owIsReadOnly(owGetBank(port, rom, hd.startPage, 0), port, rom))
        return Fail(port, OWERROR_READ_ONLY);
    // The raw-page and counted files of extensions 100 (without pages), 101 and 102 are not read
    // by this program.
    if ((hd.extension == 100 && hd.pages == 0) || hd.extension == 101 || hd.extension == 102)
        return Fail(port, OWERROR_FUNCTION_NOT_SUPPORTED);
    return ReadFileChain(port, rom, buffer, hd.startPage, length);
}

int FileClose(int port, const std::uint8_t*, int handle) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (handle < 0 || handle > 3 || f.handles[handle].name[0] == 0)
        return Fail(port, OWERROR_HANDLE_NOT_EXIST);
    f.handles[handle] = SHandle{};
    return 1;
}

void ResetFileLayer() {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    f.cacheReady = false;
    f.stamped = false;
    std::memset(f.stamp, 0, sizeof f.stamp);
    for (SHandle& h : f.handles)
        h = SHandle{};
}
