/*
 * Keeps the latest error codes of each port in a small ring, holds a running CRC-8 and CRC-16 for
 * each port, and supplies the arithmetic for both. Functions that take a 1-Wire port number pick
 * the record through OwKind, while those named after an adapter fix the kind themselves; both lead
 * to the same helpers. An accumulator keeps its value between calls, so it must be set before each
 * new run of bytes.
 */
#include "onewire/OwError.h"

#include <array>

#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "onewire/OwPort.h"

namespace {

// Entry i is the CRC-8 of the single byte i: eight right shifts, with 8C mixed in when a 1 drops
// out. For i = 1 the steps are 8C, 46, 23, 9D, C2, 61, BC, 5E, and 5E is the 94 checked below.
constexpr std::array<std::uint8_t, 256> MakeCrc8Table() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t crc = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C) : static_cast<std::uint8_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kCrc8Table = MakeCrc8Table();
static_assert(kCrc8Table[0] == 0 && kCrc8Table[1] == 94 && kCrc8Table[2] == 188 && kCrc8Table[3] == 226);

// Entry n is 1 when the nibble n has an odd number of one bits: 7 gives 1, 3 gives 0.
constexpr std::uint8_t kOddParity[16] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};

constexpr int kRing = 8;

// The ring of a port: its index and its codes, in the port-state record of the port's kind.
struct SRing {
    std::int32_t& index;
    std::int32_t (&codes)[kRing];
};

SRing RingOf(EOwKind kind, int port) {
    const int i = OwPortIndex(port);
    if (kind == OW_KIND_USB)
        return {gTVS.g_DS2490State[i].nErrorIndex, gTVS.g_DS2490State[i].anErrors};
    return {gTVS.g_DS2480State[i].nErrorIndex, gTVS.g_DS2480State[i].anErrors};
}

// The index is kept in 0..7 even if the record was written by something else.
int RingSlot(std::int32_t index) {
    // The remainder of a negative number is negative in C++, so 8 is added before the second
    // modulo: -1 becomes 7.
    return ((index % kRing) + kRing) % kRing;
}

// The index moves first, so it rests on the newest code. A ninth code without a take in between
// overwrites the oldest.
void RaiseOn(EOwKind kind, int port, int code) {
    SRing ring = RingOf(kind, port);
    ring.index = RingSlot(ring.index + 1);
    ring.codes[ring.index] = code;
    DebugOut(kind == OW_KIND_USB ? "USB_OW_Error Port %d %d" : "TLN_OW_Error Port %d %d", OwPortIndex(port), code);
}

SOwCrcState& CrcOf(EOwKind kind, int port) {
    return gTVS.aOwCrc[kind][OwPortIndex(port)];
}

} // namespace

std::uint8_t Crc8Step(std::uint8_t crc, std::uint8_t byte) {
    return kCrc8Table[crc ^ byte];
}

std::uint16_t Crc16Step(std::uint16_t crc, std::uint16_t data) {
    // Only the low byte of data counts. For crc 0 and data 1 the parity is odd, which gives C001;
    // mixing in 40 and then 80 ends at C0C1.
    std::uint32_t d = (data ^ (crc & 0xFF)) & 0xFF;
    std::uint32_t c = crc >> 8;
    if (kOddParity[d & 0x0F] ^ kOddParity[d >> 4])
        c ^= 0xC001;
    d <<= 6;
    c ^= d;
    d <<= 1;
    c ^= d;
    return static_cast<std::uint16_t>(c);
}

std::uint8_t Crc8(std::span<const std::uint8_t> bytes, std::uint8_t crc) {
    for (std::uint8_t b : bytes)
        crc = Crc8Step(crc, b);
    return crc;
}

std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (std::uint8_t b : bytes)
        crc = Crc16Step(crc, b);
    return crc;
}

void owRaiseError(int port, int code) {
    RaiseOn(OwKind(port), port, code);
}

void owRaiseError_DS9097U(int com, int code) {
    RaiseOn(OW_KIND_SERIAL, com, code);
}

void owRaiseError_DS9490(int usb, int code) {
    RaiseOn(OW_KIND_USB, usb, code);
}

// Takes codes newest first and clears each one: after 2 and then 7 were raised, the calls return
// 7, 2 and then 0. On an empty ring the index still steps back, which does no harm because the
// next raise writes over a cleared slot.
int owGetErrorNum(int port) {
    SRing ring = RingOf(OwKind(port), port);
    const int slot = RingSlot(ring.index);
    const int code = ring.codes[slot];
    ring.codes[slot] = 0;
    ring.index = slot == 0 ? kRing - 1 : slot - 1;
    return code;
}

void setcrc8(int port, std::uint8_t value) {
    CrcOf(OwKind(port), port).utilcrc8 = value;
}

std::uint8_t docrc8(int port, std::uint8_t byte) {
    std::uint8_t& crc = CrcOf(OwKind(port), port).utilcrc8;
    crc = Crc8Step(crc, byte);
    return crc;
}

void setcrc16(int port, std::uint16_t value) {
    CrcOf(OwKind(port), port).utilcrc16 = value;
}

std::uint16_t docrc16(int port, std::uint16_t data) {
    std::uint16_t& crc = CrcOf(OwKind(port), port).utilcrc16;
    crc = Crc16Step(crc, data);
    return crc;
}

void setcrc8_DS9097U(int com, std::uint8_t value) {
    CrcOf(OW_KIND_SERIAL, com).utilcrc8 = value;
}

std::uint8_t docrc8_DS9097U(int com, std::uint8_t byte) {
    std::uint8_t& crc = CrcOf(OW_KIND_SERIAL, com).utilcrc8;
    crc = Crc8Step(crc, byte);
    return crc;
}

void setcrc8_DS9490(int usb, std::uint8_t value) {
    CrcOf(OW_KIND_USB, usb).utilcrc8 = value;
}

std::uint8_t docrc8_DS9490(int usb, std::uint8_t byte) {
    std::uint8_t& crc = CrcOf(OW_KIND_USB, usb).utilcrc8;
    crc = Crc8Step(crc, byte);
    return crc;
}
