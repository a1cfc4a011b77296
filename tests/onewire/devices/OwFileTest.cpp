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
#include "sim/SimOwSwitches.h"

namespace {

using namespace owtest;

// A packet as stored in a page: length, payload, inverted CRC-16 seeded with the page number.
std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& payload, int page) {
    std::vector<std::uint8_t> p{static_cast<std::uint8_t>(payload.size())};
    p.insert(p.end(), payload.begin(), payload.end());
    const std::uint16_t crc = static_cast<std::uint16_t>(~SimCrc16(p, static_cast<std::uint16_t>(page)));
    p.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
}

void Store(CSimDS2406& d, int page, const std::vector<std::uint8_t>& packet) {
    std::copy(packet.begin(), packet.end(), d.Memory().begin() + page * 32);
}

const SimRom kPartner = MakeSimRom(0x12, 0xB0B0);

// Page 0: the directory with the control entry and the entry of "8570" (one page at page 1);
// page 1: the partner's ROM and the continuation byte 0.
void WriteFileSystem(CSimDS2406& d, std::uint8_t firstControlByte = 0xAA) {
    Store(d, 0, Packet({firstControlByte, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, '8', '5', '7', '0', 0x00, 1, 1, 0}, 0));
    std::vector<std::uint8_t> file(kPartner.begin(), kPartner.end());
    file.push_back(0);
    Store(d, 1, Packet(file, 1));
}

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
    ~SFileRig() { ResetFileLayer(); }
};

SFileEntry Named(const char* name, int extension = 0) {
    SFileEntry e{};
    std::memcpy(e.name, name, 4);
    e.extension = static_cast<std::uint8_t>(extension);
    return e;
}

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
    EXPECT_EQ(FileClose(COM, rig.rom.data(), 2), 1);
    EXPECT_EQ(FileOpen(COM, rig.rom.data(), e, h), 1);
    EXPECT_EQ(h, 2);
    // Names that are not files, or not allowed.
    SFileEntry missing = Named("ABCD");
    EXPECT_EQ(FileOpen(COM, rig.rom.data(), missing, h), 0);
    SFileEntry bad = Named("A*CD");
    EXPECT_EQ(FileOpen(COM, rig.rom.data(), bad, h), 0);
    EXPECT_EQ(rig.link.Errors(), (std::vector<int>{OWERROR_BAD_FILENAME, OWERROR_HANDLE_NOT_AVAIL}));
}

TEST(OwFile, DamagedDirectoryIsReported) {
    SFileRig rig;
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
    EXPECT_EQ(errors.back(), OWERROR_FILE_READ_ERR);
}

TEST(OwFile, PacketsComeFromTheCacheForEightSeconds) {
    CManualClock clock(0, 0xFFFFF000u); // near the 32-bit tick wrap
    CProgramClockScope scope(clock);
    SFileRig rig;
    rig.link.Acquire();
    std::array<std::uint8_t, 32> data{};
    int length = 0, page = 1;
    ASSERT_EQ(ReadPagePacketCached(COM, rig.rom.data(), data, 0, page, length), 1);
    EXPECT_EQ(length, 9);
    rig.link.Quiet([&] { Store(*rig.d, 1, Packet({1, 2, 3}, 1)); });
    clock.AdvanceMs(7999);
    ASSERT_EQ(ReadPagePacketCached(COM, rig.rom.data(), data, 0, page, length), 1);
    EXPECT_EQ(length, 9) << "within 8 s the cached packet answers";
    clock.AdvanceMs(8001);
    ASSERT_EQ(ReadPagePacketCached(COM, rig.rom.data(), data, 0, page, length), 1);
    EXPECT_EQ(length, 3) << "after 8 s the device is read again";
    EXPECT_EQ(data[2], 3);
}

TEST(OwFile, RedirectedPageIsReadFromItsTargetAndRemembered) {
    SFileRig rig;
    rig.d->Redirections()[1] = 0xFD; // page 1 now lives in page 2
    Store(*rig.d, 2, Packet({'n', 'e', 'w', 0}, 2));
    rig.link.Acquire();
    std::array<std::uint8_t, 32> data{};
    int length = 0, page = 1;
    ASSERT_EQ(ReadPagePacketCached(COM, rig.rom.data(), data, 0, page, length), 1);
    EXPECT_EQ(page, 2);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 3), "new");
    std::array<std::uint8_t, 29> cached{};
    std::uint8_t flags = 0;
    int slot = -1;
    ASSERT_EQ(CacheFind(COM, rig.rom.data(), 1, 0, true, cached, flags, slot), 1);
    EXPECT_EQ(flags, OW_CACHE_REDIRECT | 1);
    EXPECT_EQ(cached[0], 2);
}

TEST(OwFile, OnlyTheStampedOrCurrentDeviceIsServed) {
    SFileRig rig;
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
    EXPECT_EQ(CacheBucket(rom, 4), static_cast<int>(0x1234u % 254));
    char ok[4] = {'a', '1', '_', ' '};
    EXPECT_EQ(CheckFileName(ok), 1);
    EXPECT_EQ(std::string(ok, 4), "A1_ ");
    char bad[4] = {'A', '/', 'B', 'C'};
    EXPECT_EQ(CheckFileName(bad), 0);
}

} // namespace
