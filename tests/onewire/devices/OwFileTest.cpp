// The file layer on a simulated switch that carries the barometer module's "8570" file naming
// its partner: directory, open/read/close, handles, the page cache on an injected clock,
// redirected write-once pages and a damaged directory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceLink.h"
#include "core/foundation/Clock.h"
#include "onewire/OwFile.h"
#include "onewire/OwMemoryBanks.h"
#include "sim/SimOwMemory.h"
#include "sim/SimOwSwitches.h"

namespace {

using namespace owtest;

// A packet as stored in a page: length, payload, inverted CRC-16 seeded with the page number.
std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& payload, int page) {
    // The length byte goes in before the CRC is taken, so the CRC covers it too. A payload of 9
    // bytes gives a 12-byte packet: length, payload and two CRC bytes.
    std::vector<std::uint8_t> p{static_cast<std::uint8_t>(payload.size())};
    p.insert(p.end(), payload.begin(), payload.end());
    // Seeding with the page number ties the packet to its page: the same bytes copied to another
    // page fail the check. The outer cast is needed because ~ works on a promoted int. The CRC is
    // stored low byte first.
    const std::uint16_t crc = static_cast<std::uint16_t>(~SimCrc16(p, static_cast<std::uint16_t>(page)));
    p.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
}

// Writes straight into the simulated memory at page * 32, so page 3 starts at byte 96. Nothing
// checks the bounds, and bytes of the page behind the packet keep their old values.
void Store(CSimDS2406& d, int page, const std::vector<std::uint8_t>& packet) {
    std::copy(packet.begin(), packet.end(), d.Memory().begin() + page * 32);
}

const SimRom kPartner = MakeSimRom(0x12, 0xB0B0);

// Page 0: the directory with the control entry and the entry of "8570" (one page at page 1);
// page 1: the partner's ROM and the continuation byte 0.
void WriteFileSystem(CSimDS2406& d, std::uint8_t firstControlByte = 0xAA) {
    // Seven bytes of control entry, seven of file entry and a final continuation byte 0 make a
    // 15-byte payload. The CRC is computed over whatever firstControlByte is passed, so a wrong
    // control byte still sits in a packet with a valid CRC.
    Store(d, 0, Packet({firstControlByte, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, '8', '5', '7', '0', 0x00, 1, 1, 0}, 0));
    std::vector<std::uint8_t> file(kPartner.begin(), kPartner.end());
    // Eight ROM bytes plus this one give the file length of 9 that the reading tests expect.
    file.push_back(0);
    Store(d, 1, Packet(file, 1));
}

// The file layer keeps its handles, cache and current directory outside the rig, so it is reset on
// both sides to keep one test's state out of the next. The rig does not call Acquire(): a test can
// first rewrite the memory directly, and after Acquire() it has to go through link.Quiet().
struct SFileRig {
    SDeviceLink link;
    CSimDS2406* d = nullptr;
    SimRom rom{};
    SFileRig() {
        ResetFileLayer();
        d = link.Attach<CSimDS2406>(0x8570);
        rom = d->Rom();
        WriteFileSystem(*d);
    }
    // The destructor body runs before the members are destroyed, so the file layer is reset while
    // the link and its device still exist.
    ~SFileRig() { ResetFileLayer(); }
};

// Copies exactly four characters without a terminator, so the name must have at least four, padded
// with spaces if needed. All other fields stay zero until a call such as FileOpen fills them in.
SFileEntry Named(const char* name, int extension = 0) {
    SFileEntry e{};
    std::memcpy(e.name, name, 4);
    e.extension = static_cast<std::uint8_t>(extension);
    return e;
}

// Follows one file from the directory to its contents. FileFindFirst reports success with 204,
// unlike the other calls, which return 1. The entry given to FileOpen holds only a name, and the
// open call fills in the start page and the page count.
TEST(OwFile, TheBarometerFileNamesItsPartner) {
    SFileRig rig;
    rig.link.Acquire();
    SFileEntry first{};
    ASSERT_EQ(FileFindFirst(COM, rig.rom.data(), first), 204);
    EXPECT_EQ(std::string(first.name, 4), "8570");
    EXPECT_EQ(first.startPage, 1);
    SFileEntry e = Named("8570");
    int handle = -1;
    ASSERT_EQ(FileOpen(COM, rig.rom.data(), e, handle), 1);
    EXPECT_EQ(e.startPage, 1);
    EXPECT_EQ(e.pages, 1);
    std::array<std::uint8_t, 64> buffer{};
    int length = 0;
    ASSERT_EQ(FileRead(COM, rig.rom.data(), handle, buffer, length), 1);
    ASSERT_EQ(length, 9);
    EXPECT_TRUE(std::equal(kPartner.begin(), kPartner.end(), buffer.begin()));
    EXPECT_EQ(buffer[8], 0);
    EXPECT_EQ(FileClose(COM, rig.rom.data(), handle), 1);
    // The handle is already closed, so this second close fails. Together with the read on handle
    // 4, which was never handed out, it leaves the two equal errors expected below.
    EXPECT_EQ(FileClose(COM, rig.rom.data(), handle), 0);
    EXPECT_EQ(FileRead(COM, rig.rom.data(), 4, buffer, length), 0);
    EXPECT_EQ(rig.link.Errors(), (std::vector<int>{OWERROR_HANDLE_NOT_EXIST, OWERROR_HANDLE_NOT_EXIST}));
}

TEST(OwFile, HandlesRunOutAfterFour) {
    SFileRig rig;
    rig.link.Acquire();
    std::vector<int> handles;
    for (int i = 0; i < 4; ++i) {
        SFileEntry e = Named("8570");
        int h = -1;
        ASSERT_EQ(FileOpen(COM, rig.rom.data(), e, h), 1);
        handles.push_back(h);
    }
    EXPECT_EQ(handles, (std::vector<int>{0, 1, 2, 3}));
    SFileEntry e = Named("8570");
    int h = -1;
    EXPECT_EQ(FileOpen(COM, rig.rom.data(), e, h), 0);
    EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_HANDLE_NOT_AVAIL});
    // Closing a handle in the middle shows that its number is reused: 2 is the only free one, so
    // the next open must return it.
    EXPECT_EQ(FileClose(COM, rig.rom.data(), 2), 1);
    EXPECT_EQ(FileOpen(COM, rig.rom.data(), e, h), 1);
    EXPECT_EQ(h, 2);
    // Names that are not files, or not allowed.
    SFileEntry missing = Named("ABCD");
    EXPECT_EQ(FileOpen(COM, rig.rom.data(), missing, h), 0);
    SFileEntry bad = Named("A*CD");
    EXPECT_EQ(FileOpen(COM, rig.rom.data(), bad, h), 0);
    // Errors come newest first. The open of "ABCD" fails for want of a handle, not for the missing
    // name, because reopening handle 2 filled the table again. "A*CD" is reported as a bad name
    // although no handle is free either, so the name must be checked before the handles.
    EXPECT_EQ(rig.link.Errors(), (std::vector<int>{OWERROR_BAD_FILENAME, OWERROR_HANDLE_NOT_AVAIL}));
}

TEST(OwFile, DamagedDirectoryIsReported) {
    SFileRig rig;
    // Replaces the control byte 0xAA with 0x55 but keeps the CRC valid, so the refusal has to come
    // from the content of the directory and not from the packet check.
    WriteFileSystem(*rig.d, 0x55);
    rig.link.Acquire();
    SFileEntry first{};
    EXPECT_EQ(FileFindFirst(COM, rig.rom.data(), first), 0);
    EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_FILE_READ_ERR});
    SFileEntry e = Named("8570");
    int h = -1;
    EXPECT_EQ(FileOpen(COM, rig.rom.data(), e, h), 0);
    const auto errors = rig.link.Errors();
    ASSERT_FALSE(errors.empty());
    // The list is newest first, so back() is the oldest error, the one that started the failure.
    // FileOpen may add further errors on top of it.
    EXPECT_EQ(errors.back(), OWERROR_FILE_READ_ERR);
}

TEST(OwFile, PacketsComeFromTheCacheForEightSeconds) {
    // The tick count starts 4096 ms before the wrap, so the first advance of 7999 ms crosses it
    // and ends at tick 3903. The cached packet must still count as less than 8 s old there.
    CManualClock clock(0, 0xFFFFF000u); // near the 32-bit tick wrap
    // Declared before the rig, so the manual clock is still installed when the rig's destructor
    // resets the file layer.
    CProgramClockScope scope(clock);
    SFileRig rig;
    rig.link.Acquire();
    std::array<std::uint8_t, 32> data{};
    int length = 0, page = 1;
    ASSERT_EQ(ReadPagePacketCached(COM, rig.rom.data(), data, 0, page, length), 1);
    EXPECT_EQ(length, 9);
    // The new packet is valid for page 1 but only 3 bytes long. The length therefore tells the
    // source of the next answer: 9 from the cache, 3 from the device.
    rig.link.Quiet([&] { Store(*rig.d, 1, Packet({1, 2, 3}, 1)); });
    clock.AdvanceMs(7999);
    ASSERT_EQ(ReadPagePacketCached(COM, rig.rom.data(), data, 0, page, length), 1);
    EXPECT_EQ(length, 9) << "within 8 s the cached packet answers";
    // The packet is now 16000 ms old counted from the first read, and 8001 ms counted from the
    // cache hit. It has expired either way, so the test does not depend on whether a hit renews
    // the entry.
    clock.AdvanceMs(8001);
    ASSERT_EQ(ReadPagePacketCached(COM, rig.rom.data(), data, 0, page, length), 1);
    EXPECT_EQ(length, 3) << "after 8 s the device is read again";
    EXPECT_EQ(data[2], 3);
}

TEST(OwFile, RedirectedPageIsReadFromItsTargetAndRemembered) {
    SFileRig rig;
    // A redirection byte holds the inverted target page: the complement of 0xFD is 0x02.
    rig.d->Redirections()[1] = 0xFD; // page 1 now lives in page 2
    // Seeded with 2, the page where the packet is stored, and not with 1, the page that is asked
    // for. A reader following the redirection has to check the CRC with the target's number.
    Store(*rig.d, 2, Packet({'n', 'e', 'w', 0}, 2));
    rig.link.Acquire();
    std::array<std::uint8_t, 32> data{};
    int length = 0, page = 1;
    ASSERT_EQ(ReadPagePacketCached(COM, rig.rom.data(), data, 0, page, length), 1);
    // The page argument goes in as 1 and comes back as the page actually read.
    EXPECT_EQ(page, 2);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 3), "new");
    std::array<std::uint8_t, 29> cached{};
    std::uint8_t flags = 0;
    int slot = -1;
    // The redirection is remembered under the original page 1. Its cache entry has
    // OW_CACHE_REDIRECT in the flags and the target page 2 as its first byte.
    ASSERT_EQ(CacheFind(COM, rig.rom.data(), 1, 0, true, cached, flags, slot), 1);
    EXPECT_EQ(flags, OW_CACHE_REDIRECT | 1);
    EXPECT_EQ(cached[0], 2);
}

TEST(OwFile, OnlyTheStampedOrCurrentDeviceIsServed) {
    SFileRig rig;
    // Added with Add() and not Attach(), which would also have selected it. Both switches carry a
    // valid file system, so a refusal can only come from which device is current.
    auto* other = rig.link.bus.Add<CSimDS2406>(0x9999);
    WriteFileSystem(*other);
    rig.link.Acquire();
    const SimRom b = other->Rom();
    rig.link.Select(rig.rom);
    SFileEntry e{};
    EXPECT_EQ(FileFindFirst(COM, rig.rom.data(), e), 204);
    EXPECT_EQ(FileFindFirst(COM, b.data(), e), 0); // A is still current
    rig.link.Select(b);
    EXPECT_EQ(FileFindFirst(COM, b.data(), e), 204);
}

TEST(OwFile, CacheBucketAndFileNames) {
    const std::uint8_t rom[8] = {0x12, 0x01, 0x02, 0, 0, 0, 0, 0x03};
    // 0x1234 is 4660, and 4660 - 18 * 254 = 88, so the page lands in bucket 88.
    EXPECT_EQ(CacheBucket(rom, 4), static_cast<int>(0x1234u % 254));
    // CheckFileName works in place on exactly four characters without a terminator: lower case
    // becomes upper case, while digits, the underscore and spaces stay as they are.
    char ok[4] = {'a', '1', '_', ' '};
    EXPECT_EQ(CheckFileName(ok), 1);
    EXPECT_EQ(std::string(ok, 4), "A1_ ");
    char bad[4] = {'A', '/', 'B', 'C'};
    EXPECT_EQ(CheckFileName(bad), 0);
}

// A directory entry: name, extension byte, start page, page count.
std::vector<std::uint8_t> Entry(const char* name, std::uint8_t extension, std::uint8_t start, std::uint8_t pages) {
    // Seven bytes, the same size as the control entry, so entries can be joined directly behind
    // it. The name must supply four characters, because each is read without a length check.
    return {static_cast<std::uint8_t>(name[0]),
            static_cast<std::uint8_t>(name[1]),
            static_cast<std::uint8_t>(name[2]),
            static_cast<std::uint8_t>(name[3]),
            extension,
            start,
            pages};
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Bytes 3 and 4 can hold the page bitmap, and bytes 5 and 6 can give the start page and page count
// of a bitmap file, as the memory device tests below use them. Every directory page chain starts
// with this entry, a sub-directory's included.
const std::vector<std::uint8_t> kControl = {0xAA, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};

TEST(OwFile, DirectoryEntriesByIndexAcrossPages) {
    SFileRig rig;
    // Page 0: control entry and two files, continued in page 3 with a third file.
    Store(*rig.d, 0, Packet(Join({kControl, Entry("AAAA", 1, 1, 1), Entry("BBBB", 2, 2, 1), {3}}), 0));
    // The continuation page has no control entry of its own. In the extension byte 0x83 the top
    // bit marks the file read-only and the lower seven bits are the extension 3, which the checks
    // on the last entry rely on.
    Store(*rig.d, 3, Packet(Join({Entry("CCCC", 0x83, 1, 1), {0}}), 3));
    rig.link.Acquire();
    struct SCase {
        int index;
        const char* name; // null: not found
        int page;
    };
    // Indexes start at 1 behind the control entry and run on across pages, so 3 is the first entry
    // of page 3. -1 asks for the last entry, and 4 lies one past the end.
    for (const SCase c :
         {SCase{1, "AAAA", 0}, SCase{2, "BBBB", 0}, SCase{3, "CCCC", 3}, SCase{-1, "CCCC", 3}, SCase{4, nullptr, 0}}) {
        SCOPED_TRACE(c.index);
        SFileEntry e{};
        // A fill that no correct answer contains, so the check for 0x00 below proves that the call
        // wrote the bitmap.
        e.bitmap.fill(0xEE);
        int page = -1;
        if (!c.name) {
            EXPECT_EQ(GetDirectoryEntry(COM, rig.rom.data(), c.index, e, page), 0);
            // The earlier cases do not look at the error list, so an error raised by one of them
            // would also show up here.
            EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_FILE_NOT_FOUND});
            continue;
        }
        ASSERT_EQ(GetDirectoryEntry(COM, rig.rom.data(), c.index, e, page), 1);
        EXPECT_EQ(std::string(e.name, 4), c.name);
        EXPECT_EQ(page, c.page);
        // The switch's status byte 0 reads 0xFF: no page marked used.
        EXPECT_EQ(e.bitmap[0], 0x00);
    }
    SFileEntry last{};
    int page = -1;
    ASSERT_EQ(GetDirectoryEntry(COM, rig.rom.data(), -1, last, page), 1);
    EXPECT_EQ(last.extension, 3);
    EXPECT_EQ(last.readOnly, 1);
    // Page 0 is the directory page whose continuation byte leads to page 3.
    EXPECT_EQ(last.previousPage, 0);

    // An empty entry before the end of the directory means it is damaged.
    ResetFileLayer();
    // The file layer was reset just before, as the cached packet of page 0 would otherwise hide
    // this change. The seven zero bytes stand where entry 2 belongs, while the continuation byte 3
    // still promises more entries.
    rig.link.Quiet([&] {
        Store(*rig.d, 0, Packet(Join({kControl, Entry("AAAA", 1, 1, 1), {0, 0, 0, 0, 0, 0, 0}, {3}}), 0));
    });
    SFileEntry e{};
    EXPECT_EQ(GetDirectoryEntry(COM, rig.rom.data(), 2, e, page), 0);
    EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_FILE_READ_ERR});
}

TEST(OwFile, SubDirectoryIsSearchedFromItsStartPage) {
    SFileRig rig;
    // Extension 127 makes this the entry of a sub-directory that starts at page 2. The file's own
    // data in page 1 stays as the rig wrote it.
    Store(*rig.d, 0, Packet(Join({kControl, Entry("SUBD", 127, 2, 1), {0}}), 0));
    Store(*rig.d, 2, Packet(Join({kControl, Entry("8570", 0, 1, 1), {0}}), 2));
    rig.link.Acquire();
    SFileEntry first{};
    ASSERT_EQ(FileFindFirst(COM, rig.rom.data(), first), 204);
    EXPECT_EQ(std::string(first.name, 4), "SUBD");
    EXPECT_EQ(first.readOnly, 2) << "a sub-directory";
    SFileEntry e = Named("8570");
    int handle = -1;
    EXPECT_EQ(FileOpen(COM, rig.rom.data(), e, handle), 0) << "not in the root";
    EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_FILE_NOT_FOUND});

    // The start page and page count are those of the "SUBD" entry above.
    const SDirectoryLevel path[] = {{2, 1}};
    // The current directory belongs to the file layer and is passed without port or ROM. It
    // affects the find and open calls that follow until it is changed or the layer is reset.
    SetCurrentDirectory(path);
    ASSERT_EQ(FileFindFirst(COM, rig.rom.data(), first), 204);
    // In a sub-directory the first entry found is the directory itself, shown as "." padded to
    // four characters. GetDirectoryEntry with index 1 gives the first real file instead.
    EXPECT_EQ(std::string(first.name, 4), ".   ");
    EXPECT_EQ(first.extension, 127);
    EXPECT_EQ(first.startPage, 2);
    SFileEntry inSub{};
    int page = -1;
    ASSERT_EQ(GetDirectoryEntry(COM, rig.rom.data(), 1, inSub, page), 1);
    EXPECT_EQ(std::string(inSub.name, 4), "8570");
    EXPECT_EQ(page, 2);
    // The same entry failed to open from the root. Only the current directory has changed since
    // then.
    ASSERT_EQ(FileOpen(COM, rig.rom.data(), e, handle), 1);
    std::array<std::uint8_t, 64> buffer{};
    int length = 0;
    ASSERT_EQ(FileRead(COM, rig.rom.data(), handle, buffer, length), 1);
    EXPECT_EQ(length, 9);
    EXPECT_EQ(FileClose(COM, rig.rom.data(), handle), 1);
}

// A memory device without program pulse with a file system in its data bank.
struct SMemoryRig {
    SDeviceLink link;
    CSimOwMemory* d = nullptr;
    SimRom rom{};
    // Unlike SFileRig it writes no file system, so each test stores its own directory with Put()
    // before Acquire(). The size is in bytes and decides the number of pages.
    SMemoryRig(std::uint8_t family, int size) {
        ResetFileLayer();
        d = link.Attach<CSimOwMemory>(family, 0x0F11E, size);
        rom = d->Rom();
    }
    ~SMemoryRig() { ResetFileLayer(); }
    void Put(int page, const std::vector<std::uint8_t>& packet) {
        std::copy(packet.begin(), packet.end(), d->Memory().begin() + page * 32);
    }
};

TEST(OwFile, BitmapOfAMemoryDevice) {
    {
        SCOPED_TRACE("held in the control entry");
        SMemoryRig rig(0x08, 128); // 4 pages
        rig.Put(0, Packet({0xAA, 0x00, 0x00, 0x85, 0x00, 0x00, 0x00, 0}, 0));
        rig.link.Acquire();
        std::array<std::uint8_t, 32> bitmap{};
        bitmap.fill(0xEE);
        ASSERT_EQ(ReadBitmap(COM, rig.rom.data(), bitmap), 1);
        EXPECT_EQ(bitmap[0], 0x85);
        EXPECT_EQ(bitmap[1], 0x00);
        // Marking pages changes the bitmap alone; a page beyond the file system is refused.
        EXPECT_EQ(BitmapChange(COM, rig.rom.data(), 1, true, bitmap), 1);
        EXPECT_EQ(BitmapChange(COM, rig.rom.data(), 0, false, bitmap), 1);
        // From 0x85, setting bit 1 gives 0x87 and clearing bit 0 gives 0x86. The device has 128 /
        // 32 = 4 pages, so page 4 in the next call is the first one out of range.
        EXPECT_EQ(bitmap[0], 0x86);
        EXPECT_EQ(BitmapChange(COM, rig.rom.data(), 4, true, bitmap), 0);
        EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_OUT_OF_SPACE});
    }
    {
        SCOPED_TRACE("in a bitmap file");
        SMemoryRig rig(0x0A, 2048); // 64 pages: 8 bitmap bytes
        // The bitmap bytes of the control entry are zero, and the last two name a file of one page
        // at page 10 that holds the bitmap.
        rig.Put(0, Packet({0xAA, 0x00, 0x00, 0x00, 0x00, 10, 1, 0}, 0));
        rig.Put(10, Packet({0x03, 0x04, 0, 0, 0, 0, 0, 0x80, 0}, 10));
        // Eight payload bytes, seven of bitmap and the continuation byte, where 64 pages need
        // eight of bitmap alone. The CRC is valid, so only the length gives the damage away.
        rig.Put(11, Packet({0x03, 0x04, 0, 0, 0, 0, 0x80, 0}, 11)); // a byte short
        rig.link.Acquire();
        std::array<std::uint8_t, 32> bitmap{};
        ASSERT_EQ(ReadBitmap(COM, rig.rom.data(), bitmap), 1);
        EXPECT_EQ(bitmap[0], 0x03);
        EXPECT_EQ(bitmap[1], 0x04);
        EXPECT_EQ(bitmap[7], 0x80);
        // Drops the cached page 0, which would still point to the good bitmap in page 10.
        ResetFileLayer();
        rig.link.Quiet([&] { rig.Put(0, Packet({0xAA, 0x00, 0x00, 0x00, 0x00, 11, 1, 0}, 0)); });
        bitmap.fill(0xEE);
        EXPECT_EQ(ReadBitmap(COM, rig.rom.data(), bitmap), 0);
        EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_FILE_READ_ERR});
        EXPECT_EQ(bitmap[0], 0xEE) << "a damaged bitmap is not handed out";
    }
}

TEST(OwFile, WriteOnceBitmapAndTheRememberedRecord) {
    SFileRig rig;
    rig.link.Acquire();
    const std::uint8_t* rom = rig.rom.data();
    std::array<std::uint8_t, 32> bitmap{};
    EXPECT_EQ(GetStampBitmap(COM, rom, bitmap), 0);
    std::uint8_t status = 0;
    EXPECT_EQ(GetPageStatus(COM, rom, 1, status), 0);
    EXPECT_EQ(IsStampBitmapValid(COM, rom), 0);
    // Three calls were refused but only two errors are listed, so one of them answers 0 without
    // raising an error.
    EXPECT_EQ(rig.link.Errors(), (std::vector<int>{OWERROR_NONMATCHING_MAC, OWERROR_NONMATCHING_MAC}));

    // Read from the status memory: byte 0 is 0xFF, so no page is used.
    ASSERT_EQ(ReadBitmap(COM, rom, bitmap), 1);
    EXPECT_EQ(bitmap[0], 0x00);

    // With the device's record remembered its copy is used; a clear takes effect only for a
    // page whose status is 1.
    std::array<std::uint8_t, 32> remembered{};
    remembered[0] = 0x07;
    std::array<std::uint8_t, 256> statuses{};
    statuses[1] = 1;
    RememberStampBitmap(rom, remembered, statuses);
    EXPECT_EQ(IsStampBitmapValid(COM, rom), 1);
    ASSERT_EQ(ReadBitmap(COM, rom, bitmap), 1);
    EXPECT_EQ(bitmap[0], 0x07);
    EXPECT_EQ(BitmapChange(COM, rom, 1, false, bitmap), 1);
    EXPECT_EQ(BitmapChange(COM, rom, 2, false, bitmap), 1);
    EXPECT_EQ(BitmapChange(COM, rom, 3, true, bitmap), 1);
    // Traced from 0x07: page 1 has status 1, so its bit is cleared and leaves 0x05. Page 2 has
    // status 0, so its bit stays although the call returns 1. Setting page 3 then gives 0x0D.
    EXPECT_EQ(bitmap[0], 0x0D);
    // Clearing page 1 used up its status, which has gone from 1 to 0.
    ASSERT_EQ(GetPageStatus(COM, rom, 1, status), 1);
    EXPECT_EQ(status, 0);
    // With its status raised to 1, page 2 can now be cleared: 0x0D without bit 2 is 0x09.
    EXPECT_EQ(SetPageStatus(COM, rom, 2, 1), 1);
    EXPECT_EQ(BitmapChange(COM, rom, 2, false, bitmap), 1);
    EXPECT_EQ(bitmap[0], 0x09);
    EXPECT_EQ(BitmapChange(COM, rom, 4, true, bitmap), 0) << "the switch has pages 0..3";
    EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_OUT_OF_SPACE});
}

TEST(OwFile, RawPagesAndTheRawPageFile) {
    SFileRig rig;
    // "RAWF", extension 100 without a page count: raw pages 2 and 3.
    Store(*rig.d, 0, Packet(Join({kControl, Entry("RAWF", 100, 2, 0), {0}}), 0));
    // Raw pages have neither a length byte nor a CRC. The 0xFF fill matters, because the trailing
    // fill in page 3 marks where the data ends.
    std::vector<std::uint8_t> page2(32, 0xFF), page3(32, 0xFF);
    for (int i = 1; i <= 28; ++i)
        page2[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + i % 26);
    // Data fills bytes 1 to 28, and byte 29 names the next page. In page 3 it stays 0xFF, so the
    // file ends there. Byte 0 is not part of the data: the buffer starts with byte 1, which is 'a'
    // + 1 = 'b'.
    page2[29] = 3;
    page3[1] = 'x';
    page3[2] = 'y';
    Store(*rig.d, 2, page2);
    Store(*rig.d, 3, page3);
    rig.link.Acquire();
    std::array<std::uint8_t, 32> raw{};
    ASSERT_EQ(ReadUnredirectedPage(COM, rig.rom.data(), raw, 2), 1);
    EXPECT_EQ(raw[29], 3);

    SFileEntry e = Named("RAWF", 100);
    int handle = -1;
    ASSERT_EQ(FileOpen(COM, rig.rom.data(), e, handle), 1);
    std::array<std::uint8_t, 64> buffer{};
    int length = 0;
    ASSERT_EQ(FileRead(COM, rig.rom.data(), handle, buffer, length), 1);
    EXPECT_EQ(length, 30) << "28 bytes of page 2 and the two of page 3 before its 0xFF fill";
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_EQ(buffer[28], 'x');
    EXPECT_EQ(buffer[29], 'y');
    // Forty bytes would hold the 30 just read, yet the call is refused. The buffer is not measured
    // against the length returned, so a caller has to offer more room than the data takes.
    std::array<std::uint8_t, 40> small{};
    EXPECT_EQ(FileRead(COM, rig.rom.data(), handle, small, length), 0);
    EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_BUFFER_TOO_SMALL});

    // A redirected page is not raw; memory without program pulse has no raw file pages.
    rig.link.Quiet([&] { rig.d->Redirections()[3] = 0xFE; });
    EXPECT_EQ(ReadUnredirectedPage(COM, rig.rom.data(), raw, 3), 0);
    // Page 2 is still raw, but the file runs on into the redirected page 3, so the whole read
    // fails and no shortened result is reported as a success.
    EXPECT_EQ(FileRead(COM, rig.rom.data(), handle, buffer, length), 0);
    EXPECT_EQ(rig.link.Errors(), (std::vector<int>{OWERROR_PAGE_REDIRECTED, OWERROR_PAGE_REDIRECTED}));
    // Only a ROM is made here, and no such device is attached. The refusal therefore rests on the
    // ROM alone and comes before any attempt to select the device.
    const auto memory = MakeSimRom(0x0C, 1);
    EXPECT_EQ(ReadUnredirectedPage(COM, memory.data(), raw, 0), 0);
    EXPECT_EQ(rig.link.Errors(), std::vector<int>{OWERROR_NOT_WRITE_ONCE});
}

} // namespace
