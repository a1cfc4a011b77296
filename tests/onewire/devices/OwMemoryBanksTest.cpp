// Memory banks: the bank table, page numbering, and raw and packet page reads of each bank kind
// through the serial link against simulated memory devices.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "DeviceLink.h"
#include "onewire/OwMemoryBanks.h"
#include "sim/SimOwMemory.h"

namespace {

using namespace owtest;

// Makes a ROM for calls that need only the family code. No device with it is on a bus, so a call
// that tried to reach one would find nothing.
std::array<std::uint8_t, 8> RomOf(std::uint8_t family) {
    return MakeSimRom(family, 0x4242);
}

// A packet as stored in a page: length, payload, inverted CRC-16 seeded with the page number.
std::vector<std::uint8_t> BankPacket(const std::vector<std::uint8_t>& payload, std::uint16_t seed) {
    // The seed is a parameter of its own and need not be the page the packet ends up in. The tests
    // use this to store a packet whose CRC belongs to another page.
    std::vector<std::uint8_t> p{static_cast<std::uint8_t>(payload.size())};
    p.insert(p.end(), payload.begin(), payload.end());
    const std::uint16_t crc = static_cast<std::uint16_t>(~SimCrc16(p, seed));
    p.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
}

TEST(MemoryBanks, TableCountsAndProperties) {
    EXPECT_EQ(owGetNumberBanks(0x12), 2);
    EXPECT_EQ(owGetNumberBanks(0x21), 6);
    EXPECT_EQ(owGetNumberBanks(0x28), 0);
    EXPECT_EQ(owGetNumberBanks(0x0F), 5);
    // Every row's size is its pages times its page length, and banks are numbered from 0.
    for (const SBankRow& b : BankTable()) {
        EXPECT_EQ(b.size, b.pages * b.pageLength) << std::hex << int(b.family) << " " << int(b.bank);
        // Looks each row up again by its family and bank number, which fails if a row cannot be
        // found under its own key.
        EXPECT_NE(FindBank(b.family, b.bank), nullptr);
    }
    const auto rom = RomOf(0x1D);
    // These values fit together: bank 1 has 12 pages of 32 bytes, so bank 2 starts at 384, and its
    // two pages put the start of bank 3 at 448.
    EXPECT_EQ(owGetNumberPages(2, rom.data()), 2);
    EXPECT_EQ(owGetStartingAddress(3, rom.data()), 448);
    EXPECT_EQ(owGetExtraInfoLength(2, rom.data()), 8);
    EXPECT_EQ(owIsGeneralPurposeMemory(0, rom.data()), 0);
    EXPECT_EQ(owIsNonVolatile(1, rom.data()), 1);
    EXPECT_EQ(owIsReadWrite(1, COM, rom.data()), 1);
    EXPECT_EQ(owNeedsProgramPulse(1, COM, rom.data()), 0);
    // A family without banks gives 0 pages instead of an error, in line with the bank count of 0
    // above.
    EXPECT_EQ(owGetNumberPages(0, RomOf(0x28).data()), 0);
}

TEST(MemoryBanks, FilePagesMapToBanks) {
    struct SCase {
        std::uint8_t family;
        int filePage, kind, bank, page;
    };
    // File pages are counted through the data banks in turn. For 0x1A bank 1 holds pages 0 to 11,
    // so file page 13 is page 13 - 12 = 1 of bank 2. A page beyond them falls back to bank 0, page
    // 0, with no error to tell it from a real answer.
    for (const SCase c : {SCase{0x1A, 13, 0, 2, 1}, SCase{0x1A, 0, 0, 1, 0}, SCase{0x1A, 11, 0, 1, 11},
                          SCase{0x1A, 16, 0, 0, 0},               // beyond the data banks
                          SCase{0x12, 3, 0, 0, 3},                // write-once: program pulse rule
                          SCase{0x0B, 4, OW_STATUS_PAGES, 2, 0},  // status units of 8 bytes
                          SCase{0x0B, 33, OW_STATUS_PAGES, 4, 1}, // 256 / 8 = 32
                          SCase{0x0B, 2, OW_STATUS_PAGES, 1, 2}, SCase{0x1D, 13, OW_STATUS_PAGES, 2, 1}}) {
        const auto rom = RomOf(c.family);
        // The test opens no link, so bank and page must follow from the family and the table
        // without any bus traffic.
        EXPECT_EQ(owGetBank(COM, rom.data(), c.filePage, c.kind), c.bank)
            << std::hex << int(c.family) << std::dec << " " << c.filePage;
        EXPECT_EQ(owGetPage(COM, rom.data(), c.filePage, c.kind), c.page)
            << std::hex << int(c.family) << std::dec << " " << c.filePage;
    }
}

TEST(MemoryBanks, PagesBeyondTheBankAreRefused) {
    SDeviceLink link;
    // Each byte is filled below with its address modulo 256, so the data read back shows which
    // address it came from.
    auto* d = link.Attach<CSimOwMemory>(0x1D, 0x1D1D, 512);
    for (int i = 0; i < 512; ++i)
        d->Memory()[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    link.Acquire();
    const SimRom rom = d->Rom();
    std::array<std::uint8_t, 32> data{};
    // Page 12 would start at 384, which the 512-byte device does have. It is refused because bank
    // 1 ends there, so the limit is the bank's and not the device's.
    EXPECT_EQ(owReadPage(1, COM, rom.data(), 12, false, data), 0);
    EXPECT_EQ(link.Errors(), std::vector<int>{OWERROR_READ_OUT_OF_RANGE});
    EXPECT_EQ(owReadPage(1, COM, rom.data(), 11, false, data), 1);
    // Page 11 starts at 352, stored as 352 - 256 = 96, and ends at 383, stored as 127.
    EXPECT_EQ(data[0], static_cast<std::uint8_t>(11 * 32));
    EXPECT_EQ(data[31], static_cast<std::uint8_t>(11 * 32 + 31));

    // No device with this ROM is attached, so the range check must come before the device is
    // selected. Pages 16 and 17 are both refused but with different errors, and both codes are
    // part of what callers see.
    const auto rom04 = RomOf(0x04);
    EXPECT_EQ(owReadPage(1, COM, rom04.data(), 16, false, data), 0);
    EXPECT_EQ(link.Errors(), std::vector<int>{OWERROR_READ_OUT_OF_RANGE});
    EXPECT_EQ(owReadPage(1, COM, rom04.data(), 17, false, data), 0);
    EXPECT_EQ(link.Errors(), std::vector<int>{OWERROR_INVALID_PAGE_NUMBER});
}

TEST(MemoryBanks, MemoryPagesAndPackets) {
    SDeviceLink link;
    auto* d = link.Attach<CSimOwMemory>(0x0C, 0x0C0C, 8192);
    const auto p1 = BankPacket({'h', 'i'}, 1);
    std::copy(p1.begin(), p1.end(), d->Memory().begin() + 32);
    // A length of 0 is refused here with the same error as a length that is too large. Write-once
    // memory accepts it, as the switch test below shows.
    d->Memory()[64] = 0; // length 0 on a memory bank
    const auto p3 = BankPacket({'x'}, 2);
    std::copy(p3.begin(), p3.end(), d->Memory().begin() + 96); // page 3 with the CRC of page 2
    link.Acquire();
    const SimRom rom = d->Rom();
    std::array<std::uint8_t, 32> data{};
    int length = -1;
    EXPECT_EQ(owReadPagePacket(1, COM, rom.data(), 1, false, data, length), 1);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 2), "hi");
    length = -1;
    EXPECT_EQ(owReadPagePacket(1, COM, rom.data(), 2, false, data, length), 0);
    EXPECT_EQ(link.Errors(), std::vector<int>{OWERROR_PACKET_LENGTH_EXCEEDS_PAGE});
    EXPECT_EQ(owReadPagePacket(1, COM, rom.data(), 3, false, data, length), 0);
    EXPECT_EQ(link.Errors(), std::vector<int>{OWERROR_CRC_FAILED});
    // Neither failure touched the length, which still holds the -1 set before them.
    EXPECT_EQ(length, -1);
    std::array<std::uint8_t, 32> extra{};
    EXPECT_EQ(owReadPagePacketExtra(1, COM, rom.data(), 1, false, data, length, extra), 0);
    EXPECT_EQ(link.Errors(), std::vector<int>{OWERROR_READ_PAGE_NOT_AVAILABLE});
}

TEST(MemoryBanks, WriteOncePagesOfASwitch) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2406>(0x1206);
    // An empty payload still gives three bytes: the length 0 and the CRC seeded with 2. They go to
    // byte 64, the start of page 2.
    const auto packet = BankPacket({}, 2);
    std::copy(packet.begin(), packet.end(), d->Memory().begin() + 64);
    d->Redirections()[2] = 0xFD;
    link.Acquire();
    const SimRom rom = d->Rom();
    std::array<std::uint8_t, 32> data{};
    std::array<std::uint8_t, 32> extra{};
    // The bank read does not follow the redirection. It returns the data of page 2 itself and
    // hands out the redirection byte as stored, still inverted, in extra[0]. Following it is left
    // to the file layer.
    EXPECT_EQ(owReadPageExtra(0, COM, rom.data(), 2, false, data, extra), 1);
    // The command byte is followed by the address, low byte first: page 2 starts at 2 * 32 = 64,
    // which is 0x40, 0x00. LastRead() belongs to the chip's thread, hence Quiet().
    link.Quiet([&] { EXPECT_EQ(d->LastRead(), (std::vector<std::uint8_t>{0xA5, 0x40, 0x00})); });
    EXPECT_EQ(extra[0], 0xFD);
    EXPECT_EQ(data[0], 0);
    // An empty packet is valid on write-once memory.
    int length = -1;
    EXPECT_EQ(owReadPagePacketExtra(0, COM, rom.data(), 2, false, data, length, extra), 1);
    EXPECT_EQ(length, 0);
    // The status bank: no extra information.
    EXPECT_EQ(owReadPage(1, COM, rom.data(), 0, false, data), 1);
    EXPECT_EQ(data[7], 0x7F);
    EXPECT_EQ(owReadPagePacketExtra(1, COM, rom.data(), 0, false, data, length, extra), 0);
    EXPECT_EQ(link.Errors(), std::vector<int>{OWERROR_PG_PACKET_WITHOUT_EXTRA});
}

TEST(MemoryBanks, FaultsRaiseTheirErrors) {
    struct SCase {
        const char* name;
        int fault; // 0 wrong CRC, 1 short answer, 2 gone
        int error;
    };
    for (const SCase c : {SCase{"wrong CRC", 0, OWERROR_CRC_FAILED}, SCase{"short answer", 1, OWERROR_CRC_FAILED},
                          SCase{"gone", 2, OWERROR_DEVICE_SELECT_FAIL}}) {
        // A new link and device for each case, so that a fault set in one cannot carry over into
        // the next.
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2406>(0x1207);
        link.Acquire();
        const SimRom rom = d->Rom();
        // The fault is put in only after Acquire(), so the link comes up normally and the read is
        // what fails.
        link.Quiet([&] {
            if (c.fault == 0)
                d->SetWrongCrc(true);
            else if (c.fault == 1)
                d->SetShortAnswer(10);
            else
                link.bus.Remove(rom);
        });
        // Throws away anything raised so far, so the list below holds only errors of the read.
        link.Errors();
        std::array<std::uint8_t, 32> data{};
        data.fill(0xEE);
        EXPECT_EQ(owReadPage(0, COM, rom.data(), 0, false, data), 0) << c.name;
        const auto errors = link.Errors();
        ASSERT_FALSE(errors.empty()) << c.name;
        // The newest error is at the front, so this is the one a caller sees last. Older ones
        // behind it are allowed.
        EXPECT_EQ(errors.front(), c.error) << c.name;
        // A failed read must leave the caller's buffer alone, even when part of the answer had
        // already arrived.
        EXPECT_EQ(data[0], 0xEE) << c.name;
    }
}

TEST(MemoryBanks, CrcMemoryAndScratchpadReads) {
    SDeviceLink link;
    // Bytes 64 to 95 are page 2 of bank 1. They are filled with 0x80 to 0x9F and the scratchpad
    // with 0x00 to 0x1F, so data from the wrong source is recognised at once.
    auto* d = link.Attach<CSimOwMemory>(0x21, 0x2121, 512 + 32);
    for (int i = 0; i < 32; ++i) {
        d->Memory()[static_cast<std::size_t>(64 + i)] = static_cast<std::uint8_t>(0x80 + i);
        d->Scratchpad()[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    // The three bytes come back in front of the scratchpad data as extra information; the check on
    // extra[2] looks for the last one.
    d->SetScratchpadAddress(0x00, 0x00, 0x1F);
    link.Acquire();
    const SimRom rom = d->Rom();
    std::array<std::uint8_t, 32> data{};
    std::array<std::uint8_t, 32> extra{};
    EXPECT_EQ(owReadPage(1, COM, rom.data(), 2, false, data), 1);
    EXPECT_EQ(data[0], 0x80);
    EXPECT_EQ(data[31], 0x9F);
    EXPECT_EQ(owReadPageExtra(0, COM, rom.data(), 0, false, data, extra), 1);
    EXPECT_EQ(data[5], 5);
    EXPECT_EQ(extra[2], 0x1F);
    link.Quiet([&] { d->SetWrongCrc(true); });
    // Both banks check the CRC sent by the device, so the same fault must raise one error in each.
    EXPECT_EQ(owReadPage(1, COM, rom.data(), 2, false, data), 0);
    EXPECT_EQ(owReadPage(0, COM, rom.data(), 0, false, data), 0);
    EXPECT_EQ(link.Errors(), (std::vector<int>{OWERROR_CRC_FAILED, OWERROR_CRC_FAILED}));
}

// A protected device with a packet in page 1, and the protection bytes given.
CSimOwProtected* ProtectedDevice(SDeviceLink& link, std::array<std::uint8_t, 8> protection) {
    // Must be called before the link is acquired, because it writes the memory directly. The
    // pattern i ^ 0x5A differs in every byte of the first 128, page 1 then gets the packet, and
    // the protection bytes lie behind all of this.
    auto* d = link.Attach<CSimOwProtected>(0x3333);
    for (int i = 0; i < 128; ++i)
        d->Memory()[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i ^ 0x5A);
    const auto packet = BankPacket({'k', 'e', 'y'}, 1);
    std::copy(packet.begin(), packet.end(), d->Memory().begin() + 32);
    std::copy(protection.begin(), protection.end(), d->Memory().begin() + 0x88);
    return d;
}

TEST(MemoryBanks, ProtectedPagesAreReadAuthenticated) {
    SDeviceLink link;
    auto* d = ProtectedDevice(link, {});
    link.Acquire();
    const SimRom rom = d->Rom();
    std::array<std::uint8_t, 32> data{};
    std::array<std::uint8_t, 32> extra{};
    // Page 1 of bank 2 is at address 64 + 32 = 96, so the first byte expected is 96 ^ 0x5A = 0x3A.
    ASSERT_EQ(owReadPageExtra(2, COM, rom.data(), 1, false, data, extra), 1);
    EXPECT_EQ(data[0], static_cast<std::uint8_t>(96 ^ 0x5A));
    EXPECT_EQ(data[31], static_cast<std::uint8_t>(127 ^ 0x5A));
    std::array<std::uint8_t, 20> code{};
    std::vector<std::uint8_t> written;
    link.Quiet([&] {
        code = d->Code(96);
        written = d->LastWrite();
    });
    EXPECT_TRUE(std::equal(code.begin(), code.end(), extra.begin())) << "the code is handed out as extra";
    // One command byte, two address bytes and, by subtraction, eight bytes of challenge.
    ASSERT_EQ(written.size(), 11u);
    EXPECT_EQ(written[0], 0x0F);
    EXPECT_EQ(written[1], 96) << "the challenge goes to the page's address";
    EXPECT_EQ(written[2], 0);

    int length = -1;
    // Bank 1 begins at address 32, so its page 0 is page 1 of the device. The packet's CRC is
    // seeded with that device page 1, not with the page number within the bank.
    ASSERT_EQ(owReadPagePacketExtra(1, COM, rom.data(), 0, false, data, length, extra), 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 3), "key");
    link.Quiet([&] { code = d->Code(32); });
    EXPECT_TRUE(std::equal(code.begin(), code.end(), extra.begin()));
    // The plain packet read needs no authentication; bank 3 has no code.
    ASSERT_EQ(owReadPagePacket(1, COM, rom.data(), 0, false, data, length), 1);
    EXPECT_EQ(length, 3);
    // Bank 3 refuses both calls but for different reasons: the plain page read reports that extra
    // information is not supported, the packet read that the packet has none.
    EXPECT_EQ(owReadPageExtra(3, COM, rom.data(), 0, false, data, extra), 0);
    EXPECT_EQ(owReadPagePacketExtra(3, COM, rom.data(), 0, false, data, length, extra), 0);
    EXPECT_EQ(link.Errors(), (std::vector<int>{OWERROR_PG_PACKET_WITHOUT_EXTRA, OWERROR_CRC_EXTRA_INFO_NOT_SUPPORTED}))
        << "newest first";
}

TEST(MemoryBanks, ProtectedAuthenticatedReadFaults) {
    struct SCase {
        const char* name;
        int fault; // 0 wrong CRC, 1 short answer, 2 gone
        int error;
    };
    for (const SCase c : {SCase{"wrong CRC", 0, OWERROR_CRC_FAILED}, SCase{"short answer", 1, OWERROR_CRC_FAILED},
                          SCase{"gone", 2, OWERROR_DEVICE_SELECT_FAIL}}) {
        SDeviceLink link;
        auto* d = ProtectedDevice(link, {});
        link.Acquire();
        const SimRom rom = d->Rom();
        link.Quiet([&] {
            if (c.fault == 0)
                d->SetWrongCrc(true);
            else if (c.fault == 1)
                d->SetShortAnswer(20);
            else
                link.bus.Remove(rom);
        });
        std::array<std::uint8_t, 32> data{};
        std::array<std::uint8_t, 32> extra{};
        data.fill(0xEE);
        extra.fill(0xEE);
        // The authenticated read has two outputs, and a failure must leave both as they were. That
        // is why both are filled with 0xEE first.
        EXPECT_EQ(owReadPageExtra(0, COM, rom.data(), 0, false, data, extra), 0) << c.name;
        const auto errors = link.Errors();
        ASSERT_FALSE(errors.empty()) << c.name;
        EXPECT_EQ(errors.front(), c.error) << c.name;
        EXPECT_EQ(data[0], 0xEE) << c.name;
        EXPECT_EQ(extra[0], 0xEE) << c.name;
    }
}

TEST(MemoryBanks, ProtectionBytesDecideReadOnlyReadWriteAndPulse) {
    // Protection bytes at 0x88..0x8F; 0xAA or 0x55 counts as set.
    struct SCase {
        const char* name;
        std::array<std::uint8_t, 8> protection;
        // Indexed by bank. The two answers are not opposites: with 0x8D set, bank 1 is neither
        // read-only nor read-write.
        std::array<int, 4> readOnly, readWrite;
        int pulse; // bank 1
    };
    const SCase cases[] = {
        {"none", {}, {0, 0, 0, 0}, {1, 1, 0, 0}, 0},
        {"0x89 set", {0, 0xAA, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0}, {0, 1, 0, 0}, 0},
        {"0x8D set", {0, 0, 0, 0, 0, 0x55, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {"0x8C set", {0, 0, 0, 0, 0xAA, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 0, 0}, 1},
        {"other values", {0, 0x12, 0, 0, 0xFF, 0x54, 0, 0}, {0, 0, 0, 0}, {1, 1, 0, 0}, 0},
    };
    // The protection bytes are in memory before the link is acquired, and a new device for each
    // case keeps a byte set in one from showing in the next.
    for (const SCase& c : cases) {
        SDeviceLink link;
        auto* d = ProtectedDevice(link, c.protection);
        link.Acquire();
        const SimRom rom = d->Rom();
        for (int bank = 0; bank < 4; ++bank) {
            EXPECT_EQ(owIsReadOnly(bank, COM, rom.data()), c.readOnly[static_cast<std::size_t>(bank)])
                << c.name << " bank " << bank;
            EXPECT_EQ(owIsReadWrite(bank, COM, rom.data()), c.readWrite[static_cast<std::size_t>(bank)])
                << c.name << " bank " << bank;
        }
        // Bank 1 needs the pulse only in the case with 0xAA at 0x8C; the value 0xFF at the same
        // address does not count as set. Bank 0 never needs it in these cases.
        EXPECT_EQ(owNeedsProgramPulse(1, COM, rom.data()), c.pulse) << c.name;
        EXPECT_EQ(owNeedsProgramPulse(0, COM, rom.data()), 0) << c.name;
    }
}

} // namespace
