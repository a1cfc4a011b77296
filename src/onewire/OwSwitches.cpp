/*
 * Talks to 1-Wire switches, a counter, an A/D converter and a potentiometer, mostly as one block
 * exchange per operation. A block holds the command followed by 0xFF bytes as read slots, and the
 * exchange replaces it with what was on the bus, so the answers are picked out by position. Where
 * the device sends a CRC-16, the port's accumulator is reset first and then fed the bytes sent and
 * received; an intact transfer ends at CRC16_GOOD. That accumulator is shared per port, so nothing
 * else may use it between reset and check. The wind-vane lookup is pure arithmetic on four
 * readings.
 */
#include "onewire/OwSwitches.h"

#include <algorithm>
#include <cstring>

#include "onewire/OwError.h"
#include "onewire/OwNet.h"
#include "ports/IrdaPort.h"

namespace {

// Feeds bytes to the port's CRC-16 accumulator; the new value.
std::uint16_t FeedCrc16(int port, std::span<const unsigned char> bytes) {
    // The accumulator continues from its present value, so callers set it first. An empty span
    // returns 0 whatever the accumulator holds.
    std::uint16_t crc = 0;
    for (unsigned char b : bytes)
        crc = docrc16(port, b);
    return crc;
}

// The levels of the wind-vane table, one row per direction index.
constexpr std::array<std::array<int, 4>, 16> kWindVaneLevels = {{
    {1, 3, 3, 3},
    {1, 3, 3, 0},
    {3, 3, 3, 0},
    {3, 3, 0, 0},
    {3, 3, 0, 3},
    {3, 0, 0, 3},
    {3, 0, 3, 3},
    {0, 0, 3, 3},
    {0, 3, 3, 3},
    {0, 3, 3, 1},
    {3, 3, 3, 1},
    {3, 3, 2, 2},
    {3, 3, 1, 3},
    {3, 2, 2, 3},
    {3, 1, 3, 3},
    {2, 2, 3, 3},
}};

int WindVaneLevel(int maximum16, int x) {
    // This also keeps a zero reading out of the division below.
    if (x <= 0)
        return 0;
    // The reading is graded against the largest of the four, so the supply level cancels out. With
    // a maximum of 1000, readings of 1000, 600, 500 and 300 give ratios 16, 26, 32 and 53, hence
    // levels 3, 2, 1 and 0.
    const int ratio = maximum16 / x;
    if (ratio > 40)
        return 0;
    if (ratio >= 30)
        return 1;
    if (ratio >= 22)
        return 2;
    return 3;
}

int DS2890Write(int port, int command, int value) {
    if (!owAccess(port))
        return 0;
    owWriteByte(port, command);
    owWriteByte(port, value & 0xFF);
    // A wrong echo ends the exchange before the release byte, so a garbled value is not applied.
    if (owReadByte(port) != (value & 0xFF))
        return 0;
    owWriteByte(port, 0x96); // Release: the device applies the value and answers 0
    return owReadByte(port) == 0 ? 1 : 0;
}

} // namespace

int WindVaneDirection(const SAdRecord& record) {
    const int values[4] = {record.a, record.b, record.c, record.d};
    const int maximum16 = 16 * *std::max_element(values, values + 4);
    std::array<int, 4> levels{};
    for (int i = 0; i < 4; ++i)
        levels[i] = WindVaneLevel(maximum16, values[i]);
    // All four levels must match a row exactly. Readings 500, 1000, 1000, 1000 give levels 1, 3,
    // 3, 3 and direction 0; four zero readings match no row and give -1.
    for (std::size_t row = 0; row < kWindVaneLevels.size(); ++row)
        if (kWindVaneLevels[row] == levels)
            return static_cast<int>(row);
    return -1;
}

// --- DS2406 ---

int DS2406ReadChannelInfo(int port, int* bLow, int* aLow, bool resetLatches) {
    if (!owAccess(port))
        return -1;
    setcrc16(port, 0);
    // Channel Access of PIO-A with a CRC after every byte; the answers are the channel
    // information, one data byte and the CRC.
    unsigned char block[7] = {0xF5, static_cast<unsigned char>(resetLatches ? 0xD5 : 0x55), 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF};
    if (!owBlock(port, 0, block, sizeof block))
        return -1;
    // The check runs over all seven bytes, so it covers the command and control bytes as well as
    // the answer.
    if (FeedCrc16(port, block) != CRC16_GOOD)
        return -1;
    // Three bytes were sent, so the first answer is at index 3. A sensed bit of 0 means a low pin:
    // 0x04 gives A not low and B low.
    const int info = block[3];
    if (bLow && aLow) {
        *bLow = (info & DS2406_PIOB_SENSED) ? 0 : 1;
        *aLow = (info & DS2406_PIOA_SENSED) ? 0 : 1;
    }
    return info;
}

int DS2406SetOutputs(int port, bool aOn, bool bOn) {
    // With A on and B off the value is 0x5F: bit 5 is cleared so that A conducts, and bit 6 stays
    // set.
    return DS2406WriteStatus(port, DS2406OutputValue(aOn, bOn));
}

int DS2406WriteStatus(int port, int value) {
    setcrc16(port, 0);
    if (!owAccess(port))
        return 0;
    // Write command, address 0x0007 with the low byte first, the value, and two read slots for the
    // CRC.
    unsigned char block[6] = {0x55, 0x07, 0x00, static_cast<unsigned char>(value), 0xFF, 0xFF};
    CIrdaPort::msDelay(4);
    if (!owBlock(port, 0, block, sizeof block))
        return 0;
    return FeedCrc16(port, block) == CRC16_GOOD ? 1 : 0;
}

// --- DS2423 ---

int DS2423ReadCounter(int port, int page, std::uint32_t& counter) {
    setcrc16(port, 0);
    if (!owAccess(port))
        return 0;
    // Starting at the page's last byte, the device answers that byte, the counter, four zero
    // bytes and the CRC.
    const int address = page * 32 + 31;
    // Page 14 gives address 479 (0x01DF), sent as 0xDF then 0x01; page >> 3 is the high byte
    // because eight pages fill 256 bytes.
    unsigned char block[14] = {0xA5, static_cast<unsigned char>(address & 0xFF),
                               static_cast<unsigned char>((page >> 3) & 0xFF)};
    std::memset(block + 3, 0xFF, 11);
    if (!owBlock(port, 0, block, sizeof block))
        return 0;
    if (FeedCrc16(port, block) != CRC16_GOOD)
        return 0;
    // Index 3 is the page's last data byte, so the counter starts at index 4, low byte first. The
    // caller's counter changes only after the CRC has passed.
    counter = static_cast<std::uint32_t>(block[4]) | static_cast<std::uint32_t>(block[5]) << 8 |
              static_cast<std::uint32_t>(block[6]) << 16 | static_cast<std::uint32_t>(block[7]) << 24;
    return 1;
}

// --- DS2450 ---

int DS2450ConvertAll(int port) {
    if (!owAccess(port))
        return 0;
    setcrc16(port, 0);
    // 0x0F selects all four channels and the last two bytes receive the CRC.
    unsigned char block[5] = {0x3C, 0x0F, 0x00, 0xFF, 0xFF};
    if (!owBlock(port, 0, block, sizeof block))
        return 0;
    if (FeedCrc16(port, block) != CRC16_GOOD)
        return 0;
    // One check follows this pause, with no polling: a conversion still running then makes the
    // call return 0.
    CIrdaPort::msDelay(7);
    // The device holds the line low while it converts.
    return owTouchByte(port, 0xFF) == 0xFF ? 1 : 0;
}

int DS2450ReadChannels(int port, SAdRecord& record) {
    setcrc16(port, 0);
    if (!owAccess(port))
        return 0;
    unsigned char block[13] = {0xAA, 0x00, 0x00};
    std::memset(block + 3, 0xFF, 10);
    if (!owBlock(port, 0, block, sizeof block))
        return 0;
    if (FeedCrc16(port, block) != CRC16_GOOD)
        return 0;
    // The ten bytes read are four words, low byte first, and the CRC; channel B, for example, is
    // block[5] and block[6].
    const auto word = [&](int i) { return static_cast<std::uint16_t>(block[3 + 2 * i] | block[4 + 2 * i] << 8); };
    record = SAdRecord{word(0), word(1), word(2), word(3)};
    return 1;
}

int DS2450WriteMemory(int port, std::span<const std::uint8_t> data, int first, int last) {
    // The size is tested before anything goes out on the bus, so a span that is too short writes
    // nothing.
    if (last >= first && data.size() < static_cast<std::size_t>(last - first + 1))
        return 0;
    setcrc16(port, 0);
    const unsigned char head[3] = {0x55, static_cast<unsigned char>(first & 0xFF),
                                   static_cast<unsigned char>((first >> 8) & 0xFF)};
    FeedCrc16(port, head);
    if (!owAccess(port))
        return 0;
    // An empty range succeeds once the device has answered its selection, without writing.
    if (last < first)
        return 1;
    // The device is selected once and steps its address itself, so no other traffic may come
    // between bytes. For addresses 8 to 9 the first block is 7 bytes (command, address, value,
    // CRC, echo) and the second 4. A failure stops the loop, and bytes written before it stay
    // written.
    for (int address = first; address <= last; ++address) {
        const unsigned char value = data[static_cast<std::size_t>(address - first)];
        unsigned char block[7];
        int n = 0;
        if (address == first) {
            std::memcpy(block, head, 3);
            n = 3;
        } else {
            // Each following byte's CRC starts from its address.
            setcrc16(port, static_cast<std::uint16_t>(address));
        }
        block[n++] = value;
        const int valueAt = n - 1;
        block[n++] = 0xFF;
        block[n++] = 0xFF;
        block[n++] = 0xFF;
        if (!owBlock(port, 0, block, n))
            return 0;
        // For the first byte the accumulator already holds the command and address from head. The
        // echo lies outside the CRC and is compared by itself.
        docrc16(port, value);
        docrc16(port, block[valueAt + 1]);
        if (docrc16(port, block[valueAt + 2]) != CRC16_GOOD || block[valueAt + 3] != value)
            return 0;
    }
    return 1;
}

// --- DS2890 ---

int DS2890WriteControl(int port, int value) {
    return DS2890Write(port, 0x55, value);
}

int DS2890WritePosition(int port, int value) {
    return DS2890Write(port, 0x0F, value);
}

// --- DS2408 ---

int ReadPIORegisters(int port, std::array<std::uint8_t, 3>& registers) {
    // A device that does not answer is a failed read, so the caller keeps no stale values as new.
    if (!owAccess(port))
        return 0;
    unsigned char block[6] = {0xF0, 0x88, 0x00, 0xFF, 0xFF, 0xFF};
    if (!owBlock(port, 0, block, sizeof block)) {
        owRaiseError(port, OWERROR_BLOCK_FAILED);
        return 0;
    }
    // The three registers come from consecutive addresses starting at 0x0088. The caller's array
    // is left alone on failure.
    std::copy(block + 3, block + 6, registers.begin());
    return 1;
}

int WritePIO(int port, std::span<const std::uint8_t, 3> buffer) {
    if (!owAccess(port))
        return 0;
    // Index 1 is where ReadPIORegisters puts the output latch, so a caller can read the registers,
    // change that byte and pass the array back. The byte is followed by its complement, which lets
    // the device detect a garbled one.
    const unsigned char out = buffer[1];
    unsigned char block[5] = {0x5A, out, static_cast<unsigned char>(~out), 0xFF, 0xFF};
    if (!owBlock(port, 0, block, sizeof block)) {
        owRaiseError(port, OWERROR_BLOCK_FAILED);
        return 0;
    }
    if (block[3] != 0xAA) {
        owRaiseError(port, OWERROR_NO_PIO_CONFIRMATION);
        return 0;
    }
    return 1;
}
