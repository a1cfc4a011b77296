/*
 * Reads the file system kept on 1-Wire memory devices: its directory, the page chains of its files
 * and the map of used pages. A caller finds an entry, opens it for a handle, reads through the
 * handle and closes it. File and directory packets come through ReadPagePacketCached, which serves
 * them from a cache and follows the redirections of write-once devices. The cache, the four
 * handles, the current directory and one remembered bitmap are shared by all ports and guarded by
 * one recursive lock.
 */
#include "onewire/OwFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "onewire/OwError.h"
#include "onewire/OwMemoryBanks.h"
#include "onewire/OwNet.h"

namespace {

// Marks both the end of a bucket list and a free slot. Slot and bucket numbers are stored in
// single bytes, so no valid number may reach this value.
constexpr std::uint8_t NONE = 0xFF;
// Ends the search when redirections on a damaged device point at each other in a circle.
constexpr int kMaxRedirections = 256;
// A page number in a chain is one byte, so a chain that visits more than 256 pages must be running
// in a loop.
constexpr int kMaxChainPages = 256;

// One cached page packet, linked by slot number into the list of its bucket. lengthFlags combines
// the data length with the bits for a status page and for a redirection. The 29 data bytes are a
// 32-byte page less its length byte and two CRC bytes.
struct SCacheEntry {
    std::uint8_t rom[8];
    std::uint32_t expiry;
    std::uint8_t next, previous, bucket, page, lengthFlags;
    std::uint8_t data[29];
};

// A handle is taken when the first byte of its name is not 0. It records neither port nor ROM, so
// FileRead must be given the same device that FileOpen was.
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
    // The first slot of each bucket's list, NONE when the list is empty.
    std::uint8_t heads[OW_CACHE_SLOTS];
    // The bucket each slot is linked into, NONE when the slot is free. This decides whether an
    // entry counts; the bytes of a removed entry stay behind.
    std::uint8_t slotBucket[OW_CACHE_SLOTS];
    int roundRobin = 0;
    bool stamped = false;
    std::uint8_t stamp[8] = {};
    SHandle handles[4] = {};
    int foundFiles = 0;
    // The current directory: depth 0 is the root.
    int depth = 0;
    SDirectoryLevel path[OW_MAX_DIRECTORY_DEPTH] = {};
    // The bitmap record of a write-once device.
    struct {
        std::uint8_t rom[8] = {};
        std::uint8_t bitmap[32] = {};
        // One state byte for each page, which BitmapChange consults before it frees a page.
        std::uint8_t status[256] = {};
        int valid = 0;
    } remembered;
};

SFileLayer& Layer() {
    static SFileLayer layer;
    return layer;
}

// Cut to 32 bits, the count wraps after about 49.7 days, so times are compared by their signed
// difference.
std::uint32_t Ticks() {
    return static_cast<std::uint32_t>(ProgramClock().MonotonicMs());
}

// Wrap-safe: the expiry lies before now.
bool Stale(const SCacheEntry& e, std::uint32_t now) {
    // With expiry FFFFFFF0 and now 5 the difference is 21, so the entry is stale although now is
    // the smaller number. An entry exactly at its expiry still counts as fresh.
    return static_cast<std::int32_t>(now - e.expiry) > 0;
}

// Filling both tables with NONE empties the cache; the entries themselves need no clearing.
void PrepareCache(SFileLayer& f) {
    if (f.cacheReady)
        return;
    std::memset(f.heads, NONE, sizeof f.heads);
    std::memset(f.slotBucket, NONE, sizeof f.slotBucket);
    f.roundRobin = 0;
    f.cacheReady = true;
}

// Unlinks the slot from its list and marks it free. A slot number out of range or already free is
// ignored, so a caller may pass -1.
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

// Returns 0 so that a caller can raise the error and leave in one statement.
int Fail(int port, int code) {
    owRaiseError(port, code);
    return 0;
}

// Bank 1 is asked on behalf of the whole device: if it needs a program pulse, the device is
// treated as write-once.
bool ProgramPulseDevice(int port, const std::uint8_t* rom) {
    return owNeedsProgramPulse(1, port, rom) != 0;
}

// The start page of the current directory (page 0 at the root).
int DirectoryStart(const SFileLayer& f) {
    return f.depth > 0 ? f.path[f.depth - 1].startPage : 0;
}

bool RemembersDevice(const SFileLayer& f, const std::uint8_t* rom) {
    return std::memcmp(f.remembered.rom, rom, 8) == 0;
}

void SetBit(std::span<std::uint8_t, 32> bitmap, int page, bool on) {
    // Page 10 is bit 2 of byte 1, mask 04.
    const auto mask = static_cast<std::uint8_t>(1u << (page % 8));
    std::uint8_t& byte = bitmap[static_cast<std::size_t>(page / 8)];
    byte = on ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

} // namespace

// Mixes three ROM bytes and the page into one number: ROM bytes 1, 2 and 7 of 1, 2 and 3 with page
// 4 give 1234 hex before the modulo. Larger values overlap, so different pages may share a bucket;
// CacheFind therefore compares the full ROM and page.
int CacheBucket(const std::uint8_t* rom, int page) {
    const unsigned v =
        ((((static_cast<unsigned>(rom[1]) << 4) | rom[2]) << 4 | rom[7]) << 4) | static_cast<unsigned>(page);
    return static_cast<int>(v % OW_CACHE_SLOTS);
}

// The first call after a reset makes rom the port's current device. Later calls select nothing:
// they check that the port already stands on rom and return 0 when it does not, so the caller has
// to select the device first.
int SelectFileDevice(int port, const std::uint8_t* rom) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (!f.stamped) {
        std::memcpy(f.stamp, rom, 8);
        f.stamped = true;
        // owSerialNum takes a writable buffer, while rom is const.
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
        // A stale entry met on the way is removed and the search ends as a miss, even if the
        // wanted page stands further down the list. The page is then read again, and CacheAdd,
        // which searches without dropping, reuses an entry that is still there.
        if (dropStale && Stale(e, now)) {
            RemoveSlot(f, s);
            return 0;
        }
        // The status bit is part of the key, because data page 3 and status page 3 of a device are
        // different pages.
        if (e.page == (page & 0xFF) && (e.lengthFlags & OW_CACHE_STATUS) == (kind & OW_CACHE_STATUS) &&
            std::memcmp(e.rom, rom, 8) == 0) {
            // An entry holds 29 bytes at most, so a longer length is not believed and counts as a
            // miss.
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
    // An entry for the same page is refreshed in place, stale or not, so the page does not get a
    // second one.
    if (!CacheFind(port, rom, page, lengthFlags, false, scratch, oldFlags, slot)) {
        // The slot for a new entry is sought in this order: the round-robin slot if free or stale,
        // the first other slot that is free or stale, and last the one with the earliest expiry.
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
                // All entries get the same lifetime when written, so the earliest expiry marks the
                // one written longest ago.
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
        // The new entry goes to the front of its bucket list. The old head must learn its new
        // predecessor before the head is replaced.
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
    // The part common to new and refreshed entries: the key fields stay as they are, while flags,
    // data and expiry are renewed.
    SCacheEntry& e = f.entries[slot];
    e.lengthFlags = lengthFlags;
    // Longer data is cut to what an entry can hold.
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
    // Each pass handles one page: it returns the data or moves on to the page that replaces this
    // one. On return, page names the page the data really came from, so callers that need the
    // original number pass a copy.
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
            // A redirection is cached as an entry of one byte, the number of the replacing page.
            target = cached[0];
        } else {
            const int bank = owGetBank(port, rom, page, kind);
            const int inBank = owGetPage(port, rom, page, kind);
            const bool pulse = owNeedsProgramPulse(bank, port, rom) != 0;
            std::array<std::uint8_t, 32> buffer{};
            std::array<std::uint8_t, 32> extra{};
            // FF means not redirected. It is filled in beforehand, so banks that supply no extra
            // bytes count as not redirected.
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
                    // Three of the 32 bytes are the length and the CRC, so 29 is the limit. The
                    // check also keeps the CRC loop inside the buffer.
                    if (len > 29)
                        return Fail(port, OWERROR_CRC_FAILED);
                    setcrc16(port, 0);
                    std::uint16_t crc = 0;
                    // Covers the length byte, the data and the two CRC bytes; a length of 7 makes
                    // 10 bytes.
                    for (int i = 0; i < len + 3; ++i)
                        crc = docrc16(port, buffer[static_cast<std::size_t>(i)]);
                    if (crc != 0xB001)
                        return Fail(port, OWERROR_CRC_FAILED);
                    // Drops the length byte, so that data starts at index 0 as it does for file
                    // pages.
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
            // The device stores the target page inverted: FB means page 4.
            target = static_cast<std::uint8_t>(~extra[0]);
            const std::uint8_t redirect[1] = {static_cast<std::uint8_t>(target)};
            // The step itself is cached too, so a later read of the old page reaches the new one
            // without asking the device again.
            CacheAdd(port, rom, page, redirect, static_cast<std::uint8_t>(OW_CACHE_REDIRECT | 1 | kindBit));
        }
        if (++redirections > kMaxRedirections)
            return 0;
        page = target;
    }
}

// Turns letters to upper case in the caller's buffer and refuses other characters outside the
// list. All four places are checked, so a short name must be padded with blanks. The test for 0 is
// needed because strchr would find the terminator of the list and accept it.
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

// Returns the number of the last page, not a count: a device with 16 usable pages gives 15. It is
// -1 when the device has no banks or none of them qualifies.
int CountFileSystemPages(int port, const std::uint8_t* rom) {
    std::lock_guard guard(Layer().lock);
    const int banks = owGetNumberBanks(rom[0]);
    if (banks == 0)
        return -1;
    const bool pulse = ProgramPulseDevice(port, rom);
    int pages = 0;
    // A write-once device counts its non-volatile general memory even where a bank does not report
    // itself as read-write.
    for (int b = 0; b < banks; ++b)
        if (owIsNonVolatile(b, rom) && owIsGeneralPurposeMemory(b, rom) && (pulse || owIsReadWrite(b, port, rom)))
            pages += owGetNumberPages(b, rom);
    return pages - 1;
}

namespace {

// Only the stored name is raised to upper case, so wanted must already have passed CheckFileName.
// The byte CC in wanted matches a blank in the entry.
bool NameMatches(const std::uint8_t* entry, const char* wanted) {
    for (int i = 0; i < 4; ++i) {
        const int e = std::toupper(entry[i]);
        const int w = static_cast<unsigned char>(wanted[i]);
        if (e != w && !(e == ' ' && w == 0xCC))
            return false;
    }
    return true;
}

// An entry is seven bytes: four of name, the extension with the read-only flag in its top bit, the
// start page and the page count. 80 gives extension 0 with readOnly 1; FF gives extension 127, a
// directory, with readOnly 2.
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

// Searches one directory for a name and extension. On entry directoryPage is the directory's first
// page, on success the page that holds the match; previous stays 0 if that is the first page.
int FindDirectoryEntry(int port, const std::uint8_t* rom, int& directoryPage, SFileEntry& entry) {
    std::lock_guard guard(Layer().lock);
    int page = directoryPage;
    int previous = 0;
    for (int visited = 0; visited < kMaxChainPages; ++visited) {
        std::array<std::uint8_t, 32> data{};
        int length = 0;
        // The cached read may move its page argument to a redirection target. The copy keeps the
        // original number for the result.
        int read = page;
        if (!ReadPagePacketCached(port, rom, data, 0, read, length))
            return 0;
        int offset = 0;
        if (visited == 0) {
            if (!ControlEntryGood(data, length))
                return Fail(port, OWERROR_FILE_READ_ERR);
            offset = 7;
        }
        // The last byte of a packet is the next page and not part of an entry. A first packet of
        // 22 bytes has entries at 7 and 14 and the next page at 21.
        for (; offset + 7 <= length - 1; offset += 7) {
            const std::uint8_t* raw = data.data() + offset;
            if (NameMatches(raw, entry.name) && (raw[4] & 0x7F) == (entry.extension & 0x7F)) {
                FillEntry(entry, raw, page, offset, previous);
                directoryPage = page;
                return 1;
            }
        }
        // The end of the chain returns 0 without raising an error; FileOpen raises its own.
        if (length == 0 || data[static_cast<std::size_t>(length - 1)] == 0)
            return 0;
        previous = page;
        page = data[static_cast<std::size_t>(length - 1)];
    }
    return 0;
}

namespace {

// Hands out a directory entry with the device's bitmap; nothing when the bitmap cannot be read.
int FoundEntry(int port, const std::uint8_t* rom, SFileEntry& entry, int& pageOut, const std::uint8_t* raw, int page,
               int offset, int previous) {
    // Built in a copy, so entry and pageOut stay unchanged when the bitmap cannot be read.
    SFileEntry found = entry;
    FillEntry(found, raw, page, offset, previous);
    if (!ReadBitmap(port, rom, found.bitmap))
        return 0;
    entry = found;
    pageOut = page;
    return 1;
}

} // namespace

// Fetches an entry of the current directory by position, counted from 1 across all its pages. If
// the first page holds two entries, index 3 is the first entry of the second page. A negative
// index fetches the last entry whose name does not start with 0.
int GetDirectoryEntry(int port, const std::uint8_t* rom, int index, SFileEntry& entry, int& pageOut) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    int page = DirectoryStart(f);
    int previous = 0;
    int counted = 0;
    // For index -1: the last entry met so far.
    std::array<std::uint8_t, 7> last{};
    int lastPage = -1, lastOffset = 0, lastPrevious = 0;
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
        const int next = length > 0 ? data[static_cast<std::size_t>(length - 1)] : 0;
        for (; offset + 7 <= length - 1; offset += 7) {
            const std::uint8_t* raw = data.data() + offset;
            if (index < 0) {
                if (raw[0] != 0) {
                    // Copied out because data belongs to this pass and is gone when the next page
                    // is read.
                    std::copy(raw, raw + 7, last.begin());
                    lastPage = page;
                    lastOffset = offset;
                    lastPrevious = previous;
                }
                continue;
            }
            if (++counted != index)
                continue;
            // An empty entry in the wanted place means that the listing is over if this is the
            // last page; with more pages to follow the directory is taken as damaged.
            if (raw[0] == 0)
                return Fail(port, next != 0 ? OWERROR_FILE_READ_ERR : OWERROR_FILE_NOT_FOUND);
            return FoundEntry(port, rom, entry, pageOut, raw, page, offset, previous);
        }
        if (next == 0) {
            // Only at the end of the chain is it certain that the entry kept is the last one.
            if (index < 0 && lastPage >= 0) {
                return FoundEntry(port, rom, entry, pageOut, last.data(), lastPage, lastOffset, lastPrevious);
            }
            return Fail(port, OWERROR_FILE_NOT_FOUND);
        }
        previous = page;
        page = next;
    }
    return Fail(port, OWERROR_FILE_READ_ERR);
}

// Starts a listing and returns 204, not 1, when it has an entry. The device must already be
// selected on the port, apart from the first use after a reset.
int FileFindFirst(int port, const std::uint8_t* rom, SFileEntry& entry) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (!SelectFileDevice(port, rom))
        return 0;
    f.foundFiles = 0;
    if (f.depth > 0) {
        // Inside a sub-directory the first entry is the directory itself.
        SFileEntry self{};
        std::memcpy(self.name, ".   ", 4);
        self.extension = 127;
        self.readOnly = 2;
        self.startPage = f.path[f.depth - 1].startPage;
        self.pages = f.path[f.depth - 1].pages;
        if (!ReadBitmap(port, rom, self.bitmap))
            return 0;
        entry = self;
    } else {
        int page = 0;
        if (!GetDirectoryEntry(port, rom, 1, entry, page))
            return 0;
    }
    f.foundFiles = 1;
    return 204;
}

// Looks the name up in the current directory and keeps its place in a free handle, so later reads
// need no search. The name in entry is turned to upper case, and on success its start page and
// page count are filled in.
int FileOpen(int port, const std::uint8_t* rom, SFileEntry& entry, int& handle) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (!SelectFileDevice(port, rom))
        return 0;
    // The limit of 102 also keeps out directories, which have extension 127.
    if (!CheckFileName(entry.name) || entry.extension > 102)
        return Fail(port, OWERROR_BAD_FILENAME);
    // Extension 100 is accepted only on write-once devices.
    if (entry.extension == 100 && !ProgramPulseDevice(port, rom))
        return Fail(port, OWERROR_FUNCTION_NOT_SUPPORTED);
    if (entry.extension == 101 &&
        (rom[0] == KIND_MEMORY_COUNTER || rom[0] == KIND_MEMORY_PIO || rom[0] == KIND_COUNTER))
        return Fail(port, OWERROR_FUNCTION_NOT_SUPPORTED);
    int h = 0;
    // Four handles serve all devices together, so one that is not closed is missing for everyone.
    while (h < 4 && f.handles[h].name[0] != 0)
        ++h;
    if (h == 4)
        return Fail(port, OWERROR_HANDLE_NOT_AVAIL);
    SHandle& hd = f.handles[h];
    // CheckFileName has refused zero bytes, so storing the name also marks the handle as taken. A
    // failed search has to clear it again.
    std::memcpy(hd.name, entry.name, 4);
    hd.extension = entry.extension;
    int directoryPage = DirectoryStart(f);
    // The search fills a copy; of its results only the start page and page count go back to the
    // caller.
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

// Joins the packets of a file from firstPage on. Each packet is copied whole, with the next-page
// number in its last byte, so two packets of 29 bytes give a length of 58. length is written only
// when the end of the chain is reached.
int ReadFileChain(int port, const std::uint8_t* rom, std::span<std::uint8_t> buffer, int firstPage, int& length,
                  std::span<std::uint8_t> clearBits) {
    std::lock_guard guard(Layer().lock);
    // Bits are cleared only if the caller passes a bitmap of at least 32 bytes and the device is
    // write-once.
    const bool clear = clearBits.size() >= 32 && ProgramPulseDevice(port, rom);
    int page = firstPage;
    std::size_t total = 0;
    for (int visited = 0; visited < kMaxChainPages; ++visited) {
        std::array<std::uint8_t, 32> data{};
        int len = 0;
        int read = page;
        if (!ReadPagePacketCached(port, rom, data, 0, read, len))
            return 0;
        // Checked before copying, so a chain that is too long fails with the packets before it
        // already in the buffer.
        if (total + static_cast<std::size_t>(len) > buffer.size())
            return Fail(port, OWERROR_BUFFER_TOO_SMALL);
        std::copy(data.begin(), data.begin() + len, buffer.begin() + static_cast<std::ptrdiff_t>(total));
        total += static_cast<std::size_t>(len);
        if (clear && !BitmapChange(port, rom, page, false, clearBits.first<32>()))
            return 0;
        const int next = len > 0 ? data[static_cast<std::size_t>(len - 1)] : 0;
        if (next == 0) {
            length = static_cast<int>(total);
            return 1;
        }
        page = next;
    }
    return Fail(port, OWERROR_FILE_READ_ERR);
}

namespace {

// A file of raw pages (extension 100 without a page count): bytes 1..28 of each page are data,
// byte 29 the next page, 0xFF after the last one, whose trailing 0xFF bytes are not data.
int ReadRawPageFile(int port, const std::uint8_t* rom, std::span<std::uint8_t> buffer, int firstPage, int& length) {
    constexpr std::size_t kData = 28;
    std::size_t total = 0;
    int page = firstPage;
    for (int visited = 0; visited < kMaxChainPages; ++visited) {
        std::array<std::uint8_t, 32> raw{};
        if (!ReadUnredirectedPage(port, rom, raw, page))
            return 0;
        // Room for a full 28 bytes is required even on the last page, where fewer may count.
        if (total + kData > buffer.size())
            return Fail(port, OWERROR_BUFFER_TOO_SMALL);
        std::copy(raw.begin() + 1, raw.begin() + 1 + kData, buffer.begin() + static_cast<std::ptrdiff_t>(total));
        const int next = raw[29];
        if (next == 0xFF) {
            // The data lies in raw[1] to raw[28], so used is both the count and the index of the
            // last byte kept. If bytes 11 to 28 are FF, used ends at 10.
            std::size_t used = kData;
            while (used > 0 && raw[used] == 0xFF)
                --used;
            length = static_cast<int>(total + used);
            return 1;
        }
        total += kData;
        page = next;
    }
    return Fail(port, OWERROR_FILE_READ_ERR);
}

} // namespace

// Reads the whole file behind a handle; there is no read position, so another call starts from the
// beginning again. The extension and page count choose between raw pages and the ordinary packet
// chain.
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
    const int bank = owGetBank(port, rom, hd.startPage, 0);
    if (owIsReadOnly(bank, port, rom))
        return Fail(port, OWERROR_READ_ONLY);
    if (hd.extension == 100 && hd.pages == 0)
        return ReadRawPageFile(port, rom, buffer, hd.startPage, length);
    if (hd.extension == 101 || hd.extension == 102) {
        // The start page, read raw, begins with the length of the file's record.
        std::array<std::uint8_t, 32> raw{};
        if (!owReadPage(bank, port, rom, owGetPage(port, rom, hd.startPage, 0), false, raw))
            return 0;
        // The record needs its own length and 7 bytes more: a record of 20 bytes asks for a buffer
        // of 27.
        if (raw[0] > 29 || static_cast<std::size_t>(raw[0]) + 7 > buffer.size())
            return Fail(port, OWERROR_BUFFER_TOO_SMALL);
    }
    return ReadFileChain(port, rom, buffer, hd.startPage, length);
}

// Resetting the handle clears its name, which frees it for the next FileOpen.
int FileClose(int port, const std::uint8_t*, int handle) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (handle < 0 || handle > 3 || f.handles[handle].name[0] == 0)
        return Fail(port, OWERROR_HANDLE_NOT_EXIST);
    f.handles[handle] = SHandle{};
    return 1;
}

// Reads a page of a write-once bank as it stands. A redirected page is an error here and is not
// followed, unlike in ReadPagePacketCached.
int ReadUnredirectedPage(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> buffer, int page) {
    std::lock_guard guard(Layer().lock);
    // The page is a file page of the data memory: only its banks carry the redirection byte.
    const int bank = owGetBank(port, rom, page, 0);
    if (!owNeedsProgramPulse(bank, port, rom))
        return Fail(port, OWERROR_NOT_WRITE_ONCE);
    std::array<std::uint8_t, 32> extra{};
    extra.fill(0xFF);
    if (!owReadPageExtra(bank, port, rom, owGetPage(port, rom, page, 0), false, buffer, extra))
        return 0;
    if (extra[0] != 0xFF)
        return Fail(port, OWERROR_PAGE_REDIRECTED);
    return 1;
}

namespace {

// A write-once device's bitmap from its status memory.
int ReadStatusBitmap(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> bitmap, int bytes) {
    auto readStatusPage = [&](int statusPage, std::array<std::uint8_t, 32>& raw) {
        const int bank = owGetBank(port, rom, statusPage, OW_STATUS_PAGES);
        return owReadPage(bank, port, rom, owGetPage(port, rom, statusPage, OW_STATUS_PAGES), false, raw);
    };
    std::array<std::uint8_t, 32> raw{};
    if (rom[0] == KIND_EPROM_16K || rom[0] == KIND_EPROM_64K) {
        // Status pages 8, 9, ... hold the complement of the bitmap, 8 bytes each.
        for (int i = 0, statusPage = 8; i < bytes; ++statusPage) {
            if (!readStatusPage(statusPage, raw))
                return 0;
            for (int j = 0; j < 8 && i < bytes; ++j, ++i)
                bitmap[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(~raw[static_cast<std::size_t>(j)]);
        }
        return 1;
    }
    if (!readStatusPage(0, raw))
        return 0;
    // Here the four upper bits of the first status byte are the inverted bitmap: CF gives 3, so
    // pages 0 and 1 are used.
    bitmap[0] = static_cast<std::uint8_t>((raw[0] >> 4) ^ 0x0F);
    return 1;
}

// The bitmap of other devices: in the directory's control entry, or in the bitmap file it names.
int ReadDirectoryBitmap(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> bitmap, int pages, int bytes) {
    std::array<std::uint8_t, 32> data{};
    int length = 0;
    int page = 0;
    if (!ReadPagePacketCached(port, rom, data, 0, page, length))
        return 0;
    if (!ControlEntryGood(data, length))
        return Fail(port, OWERROR_FILE_READ_ERR);
    // The top bit of byte 3 says that the bitmap sits in the control entry itself. Bytes 3 to 6
    // are all it has there, enough for 32 pages and no more.
    if (data[3] & 0x80) {
        if (pages > 32)
            return Fail(port, OWERROR_FILE_READ_ERR);
        std::copy(data.begin() + 3, data.begin() + 3 + bytes, bitmap.begin());
        return 1;
    }
    // The bitmap file: one packet ending in 0 up to 224 pages, else a packet of 29 bytes and
    // its continuation.
    page = data[5];
    int got = 0;
    for (int visited = 0; visited < kMaxChainPages; ++visited) {
        int read = page;
        if (!ReadPagePacketCached(port, rom, data, 0, read, length))
            return 0;
        // Up to 224 pages need 28 bytes at most, which fit one packet with its next-page byte. Any
        // other length means that the file is not a proper bitmap.
        if (pages <= 224 && visited == 0 && length != bytes + 1)
            return Fail(port, OWERROR_FILE_READ_ERR);
        if (length < 1)
            return Fail(port, OWERROR_FILE_READ_ERR);
        // The last byte of the packet is the next page and stays out of the bitmap. With 256 pages
        // the first packet gives 28 bytes and the second the remaining 4.
        const int take = std::min(length - 1, bytes - got);
        std::copy(data.begin(), data.begin() + take, bitmap.begin() + got);
        got += take;
        const int next = data[static_cast<std::size_t>(length - 1)];
        if (got == bytes)
            return next == 0 || pages > 224 ? 1 : Fail(port, OWERROR_FILE_READ_ERR);
        if (next == 0)
            return Fail(port, OWERROR_FILE_READ_ERR);
        page = next;
    }
    return Fail(port, OWERROR_FILE_READ_ERR);
}

} // namespace

// Gives the map of used pages, one bit for each. A write-once device that is remembered is
// answered from the record without bus traffic, others from their status memory or their
// directory. The caller's bitmap changes only on success.
int ReadBitmap(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> bitmap) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    const int last = CountFileSystemPages(port, rom);
    if (last < 0)
        return 0;
    // The bitmap has 32 bytes, so 256 pages are the most it can describe.
    const int pages = std::min(last + 1, 256);
    // Rounded up to whole bytes: 10 pages take 2.
    const int bytes = (pages + 7) / 8;
    std::array<std::uint8_t, 32> result{};
    int ok = 0;
    if (ProgramPulseDevice(port, rom)) {
        if (RemembersDevice(f, rom) && f.remembered.valid) {
            std::copy(std::begin(f.remembered.bitmap), std::end(f.remembered.bitmap), result.begin());
            ok = 1;
        } else {
            ok = ReadStatusBitmap(port, rom, result, bytes);
        }
    } else {
        ok = ReadDirectoryBitmap(port, rom, result, pages, bytes);
    }
    if (ok)
        std::copy(result.begin(), result.end(), bitmap.begin());
    return ok;
}

// Changes one bit in the caller's bitmap; nothing is written to the device.
int BitmapChange(int port, const std::uint8_t* rom, int page, bool set, std::span<std::uint8_t, 32> bitmap) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    // CountFileSystemPages returns the last page number, so page may be equal to it.
    if (page < 0 || page > CountFileSystemPages(port, rom))
        return Fail(port, OWERROR_OUT_OF_SPACE);
    if (!ProgramPulseDevice(port, rom) || set) {
        SetBit(bitmap, page, set);
        return 1;
    }
    // A written page of a write-once device stays used unless the bitmap record knows it was
    // only marked, not written.
    std::uint8_t& status = f.remembered.status[page];
    // Status 1 on the remembered device is the one case in which the page is freed, and its record
    // goes back to 0 with it. Otherwise the bitmap stays as it is and the call still returns 1.
    if (RemembersDevice(f, rom) && status == 1 && !(status & 0x80)) {
        status = 0;
        SetBit(bitmap, page, false);
    }
    return 1;
}

int GetStampBitmap(int port, const std::uint8_t* rom, std::span<std::uint8_t, 32> bitmap) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (!RemembersDevice(f, rom))
        return Fail(port, OWERROR_NONMATCHING_MAC);
    std::copy(std::begin(f.remembered.bitmap), std::end(f.remembered.bitmap), bitmap.begin());
    return 1;
}

// Answers 0 for any device other than the remembered one, without raising an error.
int IsStampBitmapValid(int, const std::uint8_t* rom) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    return RemembersDevice(f, rom) ? f.remembered.valid : 0;
}

int GetPageStatus(int port, const std::uint8_t* rom, int page, std::uint8_t& status) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (!RemembersDevice(f, rom))
        return Fail(port, OWERROR_NONMATCHING_MAC);
    if (page < 0 || page > 255)
        return Fail(port, OWERROR_OUT_OF_SPACE);
    status = f.remembered.status[page];
    return 1;
}

int SetPageStatus(int port, const std::uint8_t* rom, int page, std::uint8_t status) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    if (!RemembersDevice(f, rom))
        return Fail(port, OWERROR_NONMATCHING_MAC);
    if (page < 0 || page > 255)
        return Fail(port, OWERROR_OUT_OF_SPACE);
    f.remembered.status[page] = status;
    return 1;
}

// There is room for one device, so a new one replaces the last. The calls for page states and for
// the stored bitmap refuse other ROMs, which makes this the step that has to come before them.
void RememberStampBitmap(const std::uint8_t* rom, std::span<const std::uint8_t, 32> bitmap,
                         std::span<const std::uint8_t, 256> statuses) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    std::memcpy(f.remembered.rom, rom, 8);
    std::copy(bitmap.begin(), bitmap.end(), f.remembered.bitmap);
    std::copy(statuses.begin(), statuses.end(), f.remembered.status);
    f.remembered.valid = 1;
}

// The outermost level comes first and the last one is the current directory; levels beyond
// OW_MAX_DIRECTORY_DEPTH are cut off. An empty path returns to the root. The setting holds for all
// devices.
void SetCurrentDirectory(std::span<const SDirectoryLevel> path) {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    f.depth = static_cast<int>(std::min<std::size_t>(path.size(), OW_MAX_DIRECTORY_DEPTH));
    std::copy(path.begin(), path.begin() + f.depth, f.path);
}

// Puts the layer back to its first state and frees all handles, so handle numbers still held by
// callers become invalid. The next SelectFileDevice selects its device again.
void ResetFileLayer() {
    SFileLayer& f = Layer();
    std::lock_guard guard(f.lock);
    // Enough to drop the whole cache, because the next access rebuilds the tables in PrepareCache.
    f.cacheReady = false;
    f.stamped = false;
    std::memset(f.stamp, 0, sizeof f.stamp);
    for (SHandle& h : f.handles)
        h = SHandle{};
    f.foundFiles = 0;
    f.depth = 0;
    f.remembered = {};
}
