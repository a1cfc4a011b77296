/*
 * Reads pages and page packets from 1-Wire memory devices, steered by a constant table that gives
 * each bank's address, page size, flags and read kind. A public call finds the row from the ROM's
 * family byte and the bank number, and the row's kind picks the routine that selects the device,
 * sends the read command and checks whatever CRC that read carries. Packet reads build on those
 * page reads and then check the length byte and CRC stored inside the page. The running CRC lives
 * on the port, so it has to be seeded before each separate check. File page numbers are mapped to
 * a bank and page from the same table, and for some families also from protection bytes read off
 * the device.
 */
#include "onewire/OwMemoryBanks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "core/codes/Kinds.h"
#include "onewire/OwError.h"
#include "onewire/OwNet.h"
#include "ports/IrdaPort.h"

namespace {

using K = EBankKind;
constexpr std::uint8_t G = BANK_G, N = BANK_N, R = BANK_R, W = BANK_W, P = BANK_P, C = BANK_C, D = BANK_D;

// One row per bank, families in ascending order. The protected families 0x33 and 0xB3 take their
// read-only, read/write and program-pulse answers from the device (D); 0xB3 is never
// non-volatile.
constexpr SBankRow kBanks[] = {
    {0x04, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x04, 1, 0, 16, 32, 512, 0, G | N | W, K::Memory},
    {0x06, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x06, 1, 0, 16, 32, 512, 0, G | N | W, K::Memory},
    {0x08, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x08, 1, 0, 4, 32, 128, 0, G | N | W, K::Memory},
    {0x09, 0, 0, 4, 32, 128, 0, G | N | P, K::WriteOnce},
    {0x09, 1, 0, 1, 8, 8, 0, N | P, K::WriteOnce},
    {0x0A, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x0A, 1, 0, 64, 32, 2048, 0, G | N | W, K::Memory},
    {0x0B, 0, 0, 64, 32, 2048, 1, G | N | P, K::WriteOnce},
    {0x0B, 1, 0, 1, 8, 8, 0, N | P, K::WriteOnce},
    {0x0B, 2, 32, 1, 8, 8, 0, N | P, K::WriteOnce},
    {0x0B, 3, 64, 1, 8, 8, 0, N | P, K::WriteOnce},
    {0x0B, 4, 256, 8, 8, 64, 0, N | P, K::WriteOnce},
    {0x0C, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x0C, 1, 0, 256, 32, 8192, 0, G | N | W, K::Memory},
    {0x0F, 0, 0, 256, 32, 8192, 1, G | N | P, K::WriteOnce},
    {0x0F, 1, 0, 4, 8, 32, 0, N | P, K::WriteOnce},
    {0x0F, 2, 32, 4, 8, 32, 0, N | P, K::WriteOnce},
    {0x0F, 3, 64, 3, 8, 24, 0, N | P, K::WriteOnce},
    {0x0F, 4, 256, 32, 8, 256, 0, N | P, K::WriteOnce},
    {0x12, 0, 0, 4, 32, 128, 1, G | N | P, K::WriteOnce},
    {0x12, 1, 0, 1, 8, 8, 0, N | P, K::WriteOnce},
    {0x13, 0, 0, 16, 32, 512, 1, G | N | P, K::WriteOnce},
    {0x13, 1, 0, 1, 8, 8, 0, N | P, K::WriteOnce},
    {0x13, 2, 32, 1, 8, 8, 0, N | P, K::WriteOnce},
    {0x13, 3, 64, 1, 8, 8, 0, N | P, K::WriteOnce},
    {0x13, 4, 256, 2, 8, 16, 0, N | P, K::WriteOnce},
    {0x14, 0, 0, 1, 8, 8, 1, G | W, K::AppRegister},
    {0x14, 1, 0, 1, 32, 32, 0, G | N | W, K::AppEeprom},
    {0x18, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x18, 1, 0, 8, 32, 256, 8, G | N | W | C, K::MemoryCrc},
    {0x18, 2, 256, 8, 32, 256, 8, G | N | W | C, K::MemoryCrc},
    {0x18, 3, 608, 3, 32, 96, 0, N | R, K::Memory},
    {0x1A, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x1A, 1, 0, 12, 32, 384, 8, G | N | W | C, K::MemoryCrc},
    {0x1A, 2, 384, 4, 32, 128, 8, G | N | W | C, K::MemoryCrc},
    {0x1D, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x1D, 1, 0, 12, 32, 384, 0, G | N | W | C, K::MemoryCrc},
    {0x1D, 2, 384, 2, 32, 64, 8, G | N | W | C, K::MemoryCrc},
    {0x1D, 3, 448, 2, 32, 64, 8, G | N | W | C, K::MemoryCrc},
    {0x21, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x21, 1, 0, 16, 32, 512, 0, G | N | W | C, K::MemoryCrc},
    {0x21, 2, 512, 1, 32, 32, 0, N | W | C, K::MemoryCrc},
    {0x21, 3, 544, 3, 32, 96, 0, N | R | C, K::MemoryCrc},
    {0x21, 4, 2048, 4, 32, 128, 0, N | R | C, K::MemoryCrc},
    {0x21, 5, 4096, 64, 32, 2048, 0, N | R | C, K::MemoryCrc},
    {0x23, 0, 0, 1, 32, 32, 3, W, K::Scratchpad},
    {0x23, 1, 0, 16, 32, 512, 0, G | N | W, K::Memory},
    {0x33, 0, 0, 1, 32, 32, 20, G | N | D, K::Protected},
    {0x33, 1, 32, 1, 32, 32, 20, G | N | D, K::Protected},
    {0x33, 2, 64, 2, 32, 64, 20, G | N | D, K::Protected},
    {0x33, 3, 128, 1, 32, 32, 0, N, K::Protected},
    {0xB3, 0, 0, 1, 32, 32, 20, G | D, K::Protected},
    {0xB3, 1, 32, 1, 32, 32, 20, G | D, K::Protected},
    {0xB3, 2, 64, 2, 32, 64, 20, G | D, K::Protected},
    {0xB3, 3, 128, 1, 32, 32, 0, 0, K::Protected},
};

// Returns the 0 that the bank functions use for failure, so a caller can raise the error and leave
// in one statement.
int FailBank(int port, int code) {
    owRaiseError(port, code);
    return 0;
}

// A null ROM and an unknown family or bank both give null. The public functions turn that into a
// plain 0 without raising an error, so a 0 does not always come with a new error number.
const SBankRow* Row(int bank, const std::uint8_t* rom) {
    return rom ? FindBank(rom[0], bank) : nullptr;
}

// The ROM is copied because owSerialNum takes a writable pointer while callers hold a const one.
// It has to run before owAccess, which addresses the device whose number is set on the port.
void Select(int port, const std::uint8_t* rom) {
    std::uint8_t copy[8];
    std::memcpy(copy, rom, 8);
    owSerialNum(port, copy, 0);
}

// Continues from the CRC state held on the port, so setcrc16 must come first unless the bytes
// carry on an earlier run. An empty span returns 0, not the running value.
std::uint16_t Crc16Run(int port, std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes)
        crc = docrc16(port, b);
    return crc;
}

// --- protected families: the protection bytes at 0x88..0x8F ---

std::optional<std::array<std::uint8_t, 8>> ReadProtection(int port, const std::uint8_t* rom) {
    // Nothing is cached: each call selects the device and reads the eight bytes over the bus
    // again. On failure the error is already raised when the empty optional comes back.
    Select(port, rom);
    if (!owAccess(port)) {
        owRaiseError(port, OWERROR_DEVICE_SELECT_FAIL);
        return std::nullopt;
    }
    // Read Memory from address 0x0088, low byte first. The eight 0xFF bytes are read slots that
    // owBlock overwrites with the device's answer, hence 3 + 8 = 11 bytes.
    std::uint8_t block[11] = {0xF0, 0x88, 0x00};
    std::memset(block + 3, 0xFF, 8);
    if (!owBlock(port, 0, block, sizeof block)) {
        owRaiseError(port, OWERROR_BLOCK_FAILED);
        return std::nullopt;
    }
    std::array<std::uint8_t, 8> bytes{};
    std::copy(block + 3, block + 11, bytes.begin());
    return bytes;
}

// The address must lie in 0x88..0x8F because it is turned into an index without a check: 0x8D
// reads p[5]. Either of two values, 0xAA or 0x55, counts as set.
bool ProtectionSet(const std::array<std::uint8_t, 8>& p, int address) {
    const std::uint8_t b = p[static_cast<std::size_t>(address - 0x88)];
    return b == 0xAA || b == 0x55;
}

// --- raw page reads by kind; each fills data (page length bytes) and extra ---

struct SRead {
    // Both members are views of the caller's buffers, which must outlive the read. The fixed
    // extent of 32 leaves room for a full page and for the longest extra information, 20 bytes.
    std::span<std::uint8_t, 32> data;
    std::span<std::uint8_t, 32> extra;
};

// With cont set, no select and no command are sent and the device simply streams on from its
// current address. That is right only directly after a read of the preceding page, with no other
// bus traffic in between.
int ReadMemory(const SBankRow& b, int port, const std::uint8_t* rom, int page, bool cont, SRead out) {
    if (page > b.pages)
        return FailBank(port, OWERROR_INVALID_PAGE_NUMBER);
    // Bounds the read by the bank's size in bytes. In a 512-byte bank page 15 ends at 512 and
    // passes, while page 16 would end at 544 and is refused.
    if (page * 32 + 32 > b.size)
        return FailBank(port, OWERROR_READ_OUT_OF_RANGE);
    if (!cont) {
        Select(port, rom);
        if (!owAccess(port))
            return FailBank(port, OWERROR_DEVICE_SELECT_FAIL);
        // Bank-relative pages become device addresses here. Page 1 of family 0x18 bank 3 is 608 +
        // 32 = 640 = 0x0280, sent as 0xF0 0x80 0x02.
        const int address = b.start + page * 32;
        std::uint8_t cmd[3] = {0xF0, static_cast<std::uint8_t>(address & 0xFF),
                               static_cast<std::uint8_t>((address >> 8) & 0xFF)};
        if (!owBlock(port, 0, cmd, 3))
            return FailBank(port, OWERROR_BLOCK_FAILED);
    }
    std::uint8_t block[32];
    std::memset(block, 0xFF, sizeof block);
    if (!owBlock(port, 0, block, sizeof block))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    std::copy(block, block + 32, out.data.begin());
    return 1;
}

int ReadMemoryCrc(const SBankRow& b, int port, const std::uint8_t* rom, int page, bool cont, SRead out) {
    if (!(b.flags & BANK_C))
        return FailBank(port, OWERROR_CRC_NOT_SUPPORTED);
    if (page >= b.pages)
        return FailBank(port, OWERROR_READ_OUT_OF_RANGE);
    // Seeded before the command because the first page's CRC also covers the command and address.
    // A continued page sends neither, so its CRC starts from zero at the page data.
    setcrc16(port, 0);
    // For these two families cont has no effect: each page gets its own select and command.
    const bool counterFamily = b.family == KIND_SHA_MEMORY || b.family == KIND_COUNTER;
    if (!cont || counterFamily) {
        Select(port, rom);
        if (!owAccess(port))
            return FailBank(port, OWERROR_DEVICE_SELECT_FAIL);
        const int address = b.start + page * 32;
        std::uint8_t cmd[3] = {0xA5, static_cast<std::uint8_t>(address & 0xFF),
                               static_cast<std::uint8_t>((address >> 8) & 0xFF)};
        if (!owBlock(port, 0, cmd, 3))
            return FailBank(port, OWERROR_BLOCK_FAILED);
        Crc16Run(port, cmd);
    }
    // These eight bytes are clocked in behind the CRC but are neither checked nor handed out. They
    // must stay outside the checked length, or the CRC comparison would fail.
    const int tail = counterFamily && (b.bank == 1 || b.bank == 2) ? 8 : 0;
    // Page, extra information and the two CRC bytes. A bank with 8 extra bytes checks 42 bytes,
    // one with none checks 34.
    const int checked = 32 + b.extra + 2;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(checked + tail), 0xFF);
    if (!owBlock(port, 0, block.data(), static_cast<int>(block.size())))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    // The device sends its CRC-16 inverted, so running the CRC over the data and those two bytes
    // ends at one fixed value when nothing was corrupted. The output is filled only after this
    // check.
    if (Crc16Run(port, std::span(block).first(static_cast<std::size_t>(checked))) != CRC16_GOOD)
        return FailBank(port, OWERROR_CRC_FAILED);
    std::copy(block.begin(), block.begin() + 32, out.data.begin());
    std::copy(block.begin() + 32, block.begin() + 32 + b.extra, out.extra.begin());
    return 1;
}

// Reads the whole scratchpad; with a CRC on the families that send one.
int ReadScratchpad(const SBankRow& b, int port, const std::uint8_t* rom, SRead out) {
    Select(port, rom);
    if (!owAccess(port))
        return FailBank(port, OWERROR_DEVICE_SELECT_FAIL);
    // Command, three bytes of address and status, 32 data bytes and two CRC bytes make 38. Without
    // the CRC the transfer stops at 36.
    std::uint8_t block[38];
    block[0] = 0xAA;
    std::memset(block + 1, 0xFF, sizeof block - 1);
    const bool withCrc = b.family == KIND_SHA_MEMORY || b.family == KIND_THERMOCHRON;
    const int length = withCrc ? 38 : 36;
    if (!owBlock(port, 0, block, length))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    if (withCrc) {
        setcrc16(port, 0);
        // The low five bits of the first address byte are the offset inside the page. The device
        // sends data only from there to the page end and then the CRC, so an offset of 4 leaves 38
        // - 4 = 34 bytes to check.
        const int covered = 38 - (block[1] & 0x1F);
        if (Crc16Run(port, std::span(block).first(static_cast<std::size_t>(covered))) != CRC16_GOOD)
            return FailBank(port, OWERROR_CRC_FAILED);
    }
    std::copy(block + 1, block + 4, out.extra.begin());
    std::copy(block + 4, block + 36, out.data.begin());
    return 1;
}

// Takes no cont flag, since every page is read with its own select, command and address. The
// transfer has two parts: a header of command, address and optional extra byte, then the page with
// its CRC.
int ReadWriteOnce(const SBankRow& b, int port, const std::uint8_t* rom, int page, SRead out) {
    if (page >= b.pages)
        return FailBank(port, OWERROR_READ_OUT_OF_RANGE);
    Select(port, rom);
    if (!owAccess(port))
        return FailBank(port, OWERROR_DEVICE_SELECT_FAIL);
    // Status memory is read with 0xAA and sends no CRC behind the address, so this choice decides
    // both the command and the length of the header.
    const bool statusBank =
        ((b.family == KIND_EPROM_16K || b.family == KIND_EPROM_64K || b.family == KIND_EPROM_4K) && b.bank >= 1) ||
        (b.family == KIND_SWITCH_2 && b.bank == 1);
    std::uint8_t command = 0xA5;
    if (b.family == KIND_ADAPTER)
        command = b.bank == 0 ? 0xC3 : 0xAA;
    else if (statusBank)
        command = 0xAA;
    const bool crc8 = b.family == KIND_ADAPTER;
    const int crcLength = crc8 ? 1 : 2;
    const int address = b.start + b.pageLength * page;
    // Six bytes is the longest header: command, two address bytes, one extra byte and a CRC-16. It
    // relies on the write-once rows having an extra of at most 1; a larger one would overrun the
    // array.
    std::uint8_t first[6] = {command, static_cast<std::uint8_t>(address & 0xFF),
                             static_cast<std::uint8_t>((address >> 8) & 0xFF)};
    int n = 3;
    const int extraAt = n;
    n += b.extra;
    const bool crcAfterAddress = !statusBank;
    if (crcAfterAddress)
        n += crcLength;
    std::memset(first + 3, 0xFF, static_cast<std::size_t>(n - 3));
    if (!owBlock(port, 0, first, n))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    setcrc16(port, 0);
    setcrc8(port, 0);
    std::uint16_t crc16 = 0;
    std::uint8_t crc8v = 0;
    for (int i = 0; i < n; ++i) {
        if (crc8)
            crc8v = docrc8(port, first[i]);
        else
            crc16 = docrc16(port, first[i]);
    }
    // A bank with neither an extra byte nor a CRC after the address has nothing to check yet. Its
    // command and address stay in the running CRC, which is compared only after the page. A CRC-8
    // run over its own check byte ends at 0, unlike the CRC-16.
    if ((b.extra > 0 || crcAfterAddress) && (crc8 ? crc8v != 0 : crc16 != CRC16_GOOD))
        return FailBank(port, OWERROR_CRC_FAILED);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(b.pageLength + crcLength), 0xFF);
    if (!owBlock(port, 0, block.data(), static_cast<int>(block.size())))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    for (std::uint8_t v : block) {
        if (crc8)
            crc8v = docrc8(port, v);
        else
            crc16 = docrc16(port, v);
    }
    if (crc8 ? crc8v != 0 : crc16 != CRC16_GOOD)
        return FailBank(port, OWERROR_CRC_FAILED);
    if (b.extra > 0)
        out.extra[0] = first[extraAt];
    // Only pageLength bytes are written. For an 8-byte page the other 24 bytes of the caller's
    // buffer keep what they held.
    std::copy(block.begin(), block.begin() + b.pageLength, out.data.begin());
    return 1;
}

// No page number is taken, because both application banks have a single page and the address sent
// is 0. Neither read carries a CRC, so corrupted data is not noticed here.
int ReadApplication(const SBankRow& b, int port, const std::uint8_t* rom, SRead out) {
    Select(port, rom);
    if (!owAccess(port))
        return FailBank(port, OWERROR_DEVICE_SELECT_FAIL);
    if (b.kind == K::AppEeprom) {
        std::uint8_t block[34] = {0xF0, 0x00};
        std::memset(block + 2, 0xFF, 32);
        if (!owBlock(port, 0, block, sizeof block))
            return FailBank(port, OWERROR_BLOCK_FAILED);
        std::copy(block + 2, block + 34, out.data.begin());
        return 1;
    }
    std::uint8_t block[10] = {0xC3, 0x00};
    std::memset(block + 2, 0xFF, 8);
    if (!owBlock(port, 0, block, sizeof block))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    // The register's data is copied before the status read. A failure further down therefore
    // returns 0 with the data already overwritten.
    std::copy(block + 2, block + 10, out.data.begin());
    if (!owAccess(port))
        return FailBank(port, OWERROR_DEVICE_SELECT_FAIL);
    // owWriteByte succeeds only when the byte read back equals the one sent, so a disturbed
    // command stops here before a meaningless status byte is read.
    if (!owWriteByte(port, 0x66) || !owWriteByte(port, 0x00))
        return FailBank(port, OWERROR_READ_STATUS_NOT_COMPLETE);
    out.extra[0] = static_cast<std::uint8_t>(owReadByte(port));
    return 1;
}

// The plain read of a protected page answers without a CRC, so success means only that the bus
// transfers worked. Packet reads add the packet's own CRC on top.
int ReadProtectedRaw(const SBankRow& b, int port, const std::uint8_t* rom, int page, SRead out) {
    if (page >= b.pages)
        return FailBank(port, OWERROR_READ_OUT_OF_RANGE);
    Select(port, rom);
    if (!owAccess(port))
        return FailBank(port, OWERROR_DEVICE_SELECT_FAIL);
    const int address = b.start + 32 * page;
    std::uint8_t block[35] = {0xF0, static_cast<std::uint8_t>(address & 0xFF),
                              static_cast<std::uint8_t>((address >> 8) & 0xFF)};
    std::memset(block + 3, 0xFF, 32);
    if (!owBlock(port, 0, block, sizeof block))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    std::copy(block + 3, block + 35, out.data.begin());
    return 1;
}

// The challenge written into the scratchpad before an authenticated read. Nothing here checks
// the authentication code the device answers with, so any eight bytes serve.
constexpr std::uint8_t kChallenge[8] = {0x54, 0x4C, 0x4E, 0x2D, 0x4F, 0x57, 0x31, 0x00};
constexpr int kMacWaitMs = 2;

// The authenticated read of a protected page: the challenge goes into the scratchpad with the
// page's address, then Read Authenticated Page answers the page, a filler byte and a CRC-16, and
// after the device's computing time the 20-byte authentication code with its own CRC-16.
int ReadProtectedAuthenticated(const SBankRow& b, int port, const std::uint8_t* rom, int page, SRead out) {
    // This bank's rows have an extra length of 0, and it is refused before any bus traffic.
    if (b.bank == 3)
        return FailBank(port, OWERROR_CRC_EXTRA_INFO_NOT_SUPPORTED);
    if (page >= b.pages)
        return FailBank(port, OWERROR_READ_OUT_OF_RANGE);
    const int address = b.start + 32 * page;
    const auto low = static_cast<std::uint8_t>(address & 0xFF);
    const auto high = static_cast<std::uint8_t>((address >> 8) & 0xFF);

    Select(port, rom);
    if (!owAccess(port))
        return FailBank(port, OWERROR_DEVICE_SELECT_FAIL);
    // Command, two address bytes, eight challenge bytes and two read slots for the CRC, 13 in all.
    // The device's CRC covers the command too, so a damaged challenge or address is caught before
    // the page is read.
    std::uint8_t write[13] = {0x0F, low, high};
    std::copy(std::begin(kChallenge), std::end(kChallenge), write + 3);
    write[11] = write[12] = 0xFF;
    if (!owBlock(port, 0, write, sizeof write))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    setcrc16(port, 0);
    if (Crc16Run(port, write) != CRC16_GOOD)
        return FailBank(port, OWERROR_CRC_FAILED);

    // The new access ends the scratchpad write and lets the device take another command. The ROM
    // set by Select still stands, so it is not sent to the port again.
    if (!owAccess(port))
        return FailBank(port, OWERROR_DEVICE_SELECT_FAIL);
    // 3 bytes of command and address, 32 of page, the filler byte and 2 of CRC make 38.
    std::uint8_t read[38] = {0xA5, low, high};
    std::memset(read + 3, 0xFF, sizeof read - 3);
    if (!owBlock(port, 0, read, sizeof read))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    setcrc16(port, 0);
    if (Crc16Run(port, read) != CRC16_GOOD)
        return FailBank(port, OWERROR_CRC_FAILED);

    // No owAccess may come between, as the code belongs to the same command and a bus reset would
    // end it.
    CIrdaPort::msDelay(kMacWaitMs);
    std::uint8_t mac[22];
    std::memset(mac, 0xFF, sizeof mac);
    if (!owBlock(port, 0, mac, sizeof mac))
        return FailBank(port, OWERROR_BLOCK_FAILED);
    setcrc16(port, 0);
    if (Crc16Run(port, mac) != CRC16_GOOD)
        return FailBank(port, OWERROR_CRC_FAILED);
    // Reached only after all three CRC checks, so a failed read leaves both of the caller's
    // buffers as they were.
    std::copy(read + 3, read + 35, out.data.begin());
    std::copy(mac, mac + 20, out.extra.begin());
    return 1;
}

// The raw page of any bank kind, for the packet reads (which need no extra information from
// the protected families).
int ReadRawPage(const SBankRow& b, int port, const std::uint8_t* rom, int page, bool cont, SRead out) {
    // cont reaches only the two memory kinds, and page is dropped for the scratchpad and
    // application kinds. There is no default case, so a new kind needs its own case or it falls
    // through to the silent 0 below.
    switch (b.kind) {
    case K::Scratchpad:
        return ReadScratchpad(b, port, rom, out);
    case K::Memory:
        return ReadMemory(b, port, rom, page, cont, out);
    case K::MemoryCrc:
        return ReadMemoryCrc(b, port, rom, page, cont, out);
    case K::WriteOnce:
        return ReadWriteOnce(b, port, rom, page, out);
    case K::AppRegister:
    case K::AppEeprom:
        return ReadApplication(b, port, rom, out);
    case K::Protected:
        return ReadProtectedRaw(b, port, rom, page, out);
    }
    return 0;
}

// The usable banks of data numbering, in bank order.
std::vector<const SBankRow*> DataBanks(int port, const std::uint8_t* rom) {
    std::vector<const SBankRow*> banks;
    // Asked once, of bank 1, and applied to the whole family: a program-pulse family is not
    // read/write, yet its general-purpose banks still count. For family 0x0B this leaves bank 0
    // alone; for 0x18, which needs no pulse, banks 1 and 2.
    const bool pulse = owNeedsProgramPulse(1, port, rom) != 0;
    for (const SBankRow& b : BankTable())
        if (b.family == rom[0] && owIsNonVolatile(b.bank, rom) && owIsGeneralPurposeMemory(b.bank, rom) &&
            (pulse || owIsReadWrite(b.bank, port, rom)))
            banks.push_back(&b);
    return banks;
}

// Returns bank and page. {0, 0} is both a real position and the answer for an unknown family or a
// page past the last data bank, so callers cannot tell these apart.
std::pair<int, int> Locate(int port, const std::uint8_t* rom, int filePage, int kind) {
    if (!rom || !FindBank(rom[0], 0))
        return {0, 0};
    if (kind == OW_STATUS_PAGES) {
        const SBankRow* bank1 = FindBank(rom[0], 1);
        if (!bank1)
            return {0, 0};
        // Status pages are counted in bank 1's page length across the whole status address space.
        // In family 0x0B the unit is 8 and banks 1 to 4 start at pages 0, 4, 8 and 32, so file
        // page 9 is bank 3, page 1. The last matching row wins, which needs rows in ascending
        // start order. Gaps are not checked: page 5 gives bank 2, page 1, which the page read then
        // refuses.
        const int unit = bank1->pageLength;
        const SBankRow* chosen = bank1;
        for (const SBankRow& b : BankTable())
            if (b.family == rom[0] && b.bank >= 1 && b.start / unit <= filePage)
                chosen = &b;
        return {chosen->bank, filePage - chosen->start / unit};
    }
    // Data pages run on from one usable bank to the next. Family 0x1D has banks of 12, 2 and 2
    // pages, so file page 13 leaves 1 after bank 1 and lands on bank 2, page 1.
    int left = filePage;
    for (const SBankRow* b : DataBanks(port, rom)) {
        if (b->pages > left)
            return {b->bank, left};
        left -= b->pages;
    }
    return {0, 0};
}

} // namespace

std::span<const SBankRow> BankTable() {
    return kBanks;
}

// The pointer refers to the constant table, so it stays valid for the whole run and nobody frees
// it.
const SBankRow* FindBank(int family, int bank) {
    for (const SBankRow& b : kBanks)
        if (b.family == family && b.bank == bank)
            return &b;
    return nullptr;
}

// Bank numbers in the table run from 0 without gaps, so the valid banks of a family are 0 to this
// count minus 1. An unknown family gives 0.
int owGetNumberBanks(int family) {
    return static_cast<int>(
        std::count_if(std::begin(kBanks), std::end(kBanks), [&](const SBankRow& b) { return b.family == family; }));
}

int owGetNumberPages(int bank, const std::uint8_t* rom) {
    const SBankRow* b = Row(bank, rom);
    return b ? b->pages : 0;
}

// 0 is also the true start of many banks, so it does not show that a bank is missing;
// owGetNumberPages does.
int owGetStartingAddress(int bank, const std::uint8_t* rom) {
    const SBankRow* b = Row(bank, rom);
    return b ? b->start : 0;
}

int owGetExtraInfoLength(int bank, const std::uint8_t* rom) {
    const SBankRow* b = Row(bank, rom);
    return b ? b->extra : 0;
}

int owIsGeneralPurposeMemory(int bank, const std::uint8_t* rom) {
    const SBankRow* b = Row(bank, rom);
    return b && (b->flags & BANK_G) ? 1 : 0;
}

int owIsNonVolatile(int bank, const std::uint8_t* rom) {
    const SBankRow* b = Row(bank, rom);
    return b && (b->flags & BANK_N) ? 1 : 0;
}

// Rows marked BANK_D cost a bus read on each call. If that read fails the answer is 0 with an
// error raised, which must not be taken to mean that the bank is writable.
int owIsReadOnly(int bank, int port, const std::uint8_t* rom) {
    const SBankRow* b = Row(bank, rom);
    if (!b)
        return 0;
    if (!(b->flags & BANK_D))
        return (b->flags & BANK_R) ? 1 : 0;
    const auto p = ReadProtection(port, rom);
    if (!p)
        return 0;
    if (bank == 0)
        return ProtectionSet(*p, 0x89) || ProtectionSet(*p, 0x8D) ? 1 : 0;
    return ProtectionSet(*p, 0x89) ? 1 : 0;
}

// A failed protection read answers 0 here as well, so both this and owIsReadOnly can be 0 for the
// same bank.
int owIsReadWrite(int bank, int port, const std::uint8_t* rom) {
    const SBankRow* b = Row(bank, rom);
    if (!b)
        return 0;
    if (!(b->flags & BANK_D))
        return (b->flags & BANK_W) ? 1 : 0;
    const auto p = ReadProtection(port, rom);
    if (!p || bank >= 2)
        return 0;
    if (bank == 0 && ProtectionSet(*p, 0x89))
        return 0;
    return ProtectionSet(*p, 0x8D) ? 0 : 1;
}

int owNeedsProgramPulse(int bank, int port, const std::uint8_t* rom) {
    const SBankRow* b = Row(bank, rom);
    if (!b)
        return 0;
    if (!(b->flags & BANK_D))
        return (b->flags & BANK_P) ? 1 : 0;
    // Only bank 1 can need the pulse in the protected families, so the others are answered without
    // touching the bus.
    if (bank != 1)
        return 0;
    const auto p = ReadProtection(port, rom);
    return p && ProtectionSet(*p, 0x8C) ? 1 : 0;
}

int owReadPage(int bank, int port, const std::uint8_t* rom, int page, bool cont, std::span<std::uint8_t, 32> data) {
    const SBankRow* b = Row(bank, rom);
    if (!b)
        return 0;
    // Refused before any bus traffic, since these scratchpads send no CRC to check the page
    // against. The packet read does accept them, because a packet brings its own CRC.
    if (b->kind == K::Scratchpad && b->family != KIND_SHA_MEMORY && b->family != KIND_THERMOCHRON)
        return FailBank(port, OWERROR_CRC_NOT_SUPPORTED);
    // The readers write their extra information in any case, so they get a local buffer that is
    // then dropped.
    std::array<std::uint8_t, 32> extra{};
    return ReadRawPage(*b, port, rom, page, cont, {data, extra});
}

// A bank without extra information is not always refused: family 0x21 bank 1 reads normally and
// leaves extra untouched. owGetExtraInfoLength tells how many bytes to expect.
int owReadPageExtra(int bank, int port, const std::uint8_t* rom, int page, bool cont, std::span<std::uint8_t, 32> data,
                    std::span<std::uint8_t, 32> extra) {
    const SBankRow* b = Row(bank, rom);
    if (!b)
        return 0;
    // Plain memory has no extra information; the protected families hand out the code of an
    // authenticated read.
    if ((b->kind == K::Scratchpad && b->family != KIND_SHA_MEMORY && b->family != KIND_THERMOCHRON) ||
        b->kind == K::Memory)
        return FailBank(port, OWERROR_CRC_EXTRA_INFO_NOT_SUPPORTED);
    // Has to branch off before ReadRawPage, which reads these banks unauthenticated and would
    // leave extra unfilled.
    if (b->kind == K::Protected)
        return ReadProtectedAuthenticated(*b, port, rom, page, {data, extra});
    return ReadRawPage(*b, port, rom, page, cont, {data, extra});
}

namespace {

// withExtra: the packet read that hands out the extra information (the protected families read
// the page authenticated for it).
int ReadPacket(const SBankRow& b, int port, const std::uint8_t* rom, int page, bool cont,
               std::span<std::uint8_t, 32> data, int& length, std::span<std::uint8_t, 32> extra, bool withExtra) {
    std::array<std::uint8_t, 32> raw{};
    const int read = withExtra && b.kind == K::Protected ? ReadProtectedAuthenticated(b, port, rom, page, {raw, extra})
                                                         : ReadRawPage(b, port, rom, page, cont, {raw, extra});
    if (!read)
        return 0;
    const int l = raw[0];
    // A packet is a length byte, the payload and two CRC bytes, so a 32-byte page carries at most
    // 29. Checking the range first also keeps the length + 3 bytes used below inside raw.
    int low = 1, high = 29;
    switch (b.kind) {
    case K::MemoryCrc:
    case K::Protected:
        low = 0;
        break;
    case K::WriteOnce:
        // Write-once pages may be shorter: 8 bytes leave room for 5 of payload. Length 0 is
        // accepted as an empty packet, but its CRC is still checked.
        low = 0;
        high = b.pageLength - 3;
        break;
    case K::AppRegister:
        high = 6;
        break;
    default:
        break;
    }
    if (l < low || l > high)
        return FailBank(port, OWERROR_PACKET_LENGTH_EXCEEDS_PAGE);
    // An empty packet in a protected bank is accepted without a CRC check, and data is left as it
    // was.
    if (b.kind == K::Protected && l == 0) {
        length = 0;
        return 1;
    }
    // Seeding with the page number makes a packet stored for another page fail its CRC. Most banks
    // count from the start of the device: page 1 of family 0x18 bank 2, at 256, is seeded with 1 +
    // 8 = 9.
    const bool pageSeed = b.kind == K::Scratchpad || b.kind == K::AppRegister || b.kind == K::AppEeprom;
    setcrc16(port, static_cast<std::uint16_t>(pageSeed ? page : page + b.start / 32));
    if (Crc16Run(port, std::span(raw).first(static_cast<std::size_t>(l + 3))) != CRC16_GOOD)
        return FailBank(port, OWERROR_CRC_FAILED);
    // Hands out the payload without the length byte. length is set only on success, so the return
    // value must be tested first.
    std::copy(raw.begin() + 1, raw.begin() + 1 + l, data.begin());
    length = l;
    return 1;
}

} // namespace

int owReadPagePacket(int bank, int port, const std::uint8_t* rom, int page, bool cont, std::span<std::uint8_t, 32> data,
                     int& length) {
    const SBankRow* b = Row(bank, rom);
    if (!b)
        return 0;
    std::array<std::uint8_t, 32> extra{};
    return ReadPacket(*b, port, rom, page, cont, data, length, extra, false);
}

int owReadPagePacketExtra(int bank, int port, const std::uint8_t* rom, int page, bool cont,
                          std::span<std::uint8_t, 32> data, int& length, std::span<std::uint8_t, 32> extra) {
    const SBankRow* b = Row(bank, rom);
    if (!b)
        return 0;
    if (b->kind == K::Memory)
        return FailBank(port, OWERROR_READ_PAGE_NOT_AVAILABLE);
    // Refused up front, because these banks could deliver the packet but nothing for extra.
    if ((b->kind == K::WriteOnce && b->extra == 0) || (b->kind == K::Protected && b->bank == 3))
        return FailBank(port, OWERROR_PG_PACKET_WITHOUT_EXTRA);
    return ReadPacket(*b, port, rom, page, cont, data, length, extra, true);
}

// Bank and page are looked up separately, so both calls need the same arguments. Data numbering on
// a protected family reads the device in each of them.
int owGetBank(int port, const std::uint8_t* rom, int filePage, int kind) {
    return Locate(port, rom, filePage, kind).first;
}

int owGetPage(int port, const std::uint8_t* rom, int filePage, int kind) {
    return Locate(port, rom, filePage, kind).second;
}
