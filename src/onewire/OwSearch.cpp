/*
 * Walks the 1-Wire bus behind a serial adapter one device per call, and checks that a known device
 * still answers. A search step sends the path to follow as accelerator data, decodes the reply
 * into a ROM and stores that ROM as the port's current one, which steers the next step. The
 * discrepancy positions kept between calls mark the last fork where the 0 branch was taken, so
 * owFirst must start a walk and owNext continues it. Failures in the exchange or the decoded ROM
 * clear that state, and the next call starts over. Verify shares the bit helpers but leaves the
 * search state alone.
 */
#include "onewire/OwSearch.h"

#include <ctime>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"
#include "onewire/OwPort.h"
#include "onewire/OwUsbLink.h"
#include "ports/IrdaPort.h"

namespace {

constexpr std::uint8_t OW_SEARCH_ROM = 0xF0;
constexpr std::uint8_t OW_ALARM_SEARCH = 0xEC;
constexpr std::uint8_t DS_DATA_MODE = 0xE1;
constexpr std::uint8_t DS_COMMAND_MODE = 0xE3;
constexpr std::uint8_t DS_ACCELERATOR_ON = 0xB1;
constexpr std::uint8_t DS_ACCELERATOR_OFF = 0xA1;
constexpr int DS_MODE_DATA = 0;
constexpr int DS_MODE_COMMAND = 2;
constexpr int kReplyBytes = 17; // the search command's echo and 16 search bytes
constexpr int kMinGoodBits = 8;

// Bits count from the least significant end of byte 0: bit 10 is bit 2 of byte 1. Neither helper
// checks the range, so the caller keeps bit below 8 times the span's size.
bool GetBit(std::span<const std::uint8_t> bytes, int bit) {
    return (bytes[bit / 8] >> (bit % 8)) & 1;
}

void SetBit(std::span<std::uint8_t> bytes, int bit, bool on) {
    const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
    if (on)
        bytes[bit / 8] |= mask;
    else
        bytes[bit / 8] &= static_cast<std::uint8_t>(~mask);
}

bool ValidCom(int com) {
    return com >= 1 && com <= COM_PORT_LAST;
}

SOwSearchState& SearchOf(int com) {
    return gTVS.aOwSearch[OW_KIND_SERIAL][com];
}

void ClearSearch(SOwSearchState& s) {
    s.LastDiscrepancy = 0;
    s.LastFamilyDiscrepancy = 0;
    s.LastDevice = 0;
}

// A failed search reply, traced with the local time and the bytes decoded (last byte first).
void TraceBadSearch(const std::array<std::uint8_t, 8>& rom) {
    const std::time_t now = ProgramClock().Now();
    std::tm tm{};
    localtime_r(&now, &tm);
    DebugOut("%02d:%02d:%02d %02X%02X%02X%02X%02X%02X%02X lastcrc8 ", tm.tm_hour, tm.tm_min, tm.tm_sec, rom[6], rom[5],
             rom[4], rom[3], rom[2], rom[1], rom[0]);
}

// Verify over a link's block exchange.
template <class FBlock> int Verify(std::span<const std::uint8_t, 8> rom, bool alarmOnly, FBlock block) {
    // The exchange overwrites the buffer in place with the reply. Only a failed exchange gives -1;
    // a reply in which no device answered counts as 0, so callers raise an error just for the
    // former.
    std::array<std::uint8_t, OW_VERIFY_BLOCK> buffer = VerifyBlock(rom, alarmOnly);
    if (!block(buffer.data(), static_cast<int>(buffer.size())))
        return -1;
    return VerifyGoodBits(buffer, rom) >= kMinGoodBits ? 1 : 0;
}

} // namespace

std::array<std::uint8_t, 16> SearchAcceleratorData(int lastDiscrepancy, std::span<const std::uint8_t, 8> rom) {
    std::array<std::uint8_t, 16> data{};
    // 0 is the start of a new search: with all data bits 0, the 0 branch is taken at every fork.
    if (lastDiscrepancy < 1 || lastDiscrepancy > 64)
        return data;
    // Each ROM bit has two data bits, of which the odd one carries the direction. With
    // lastDiscrepancy 3, ROM bits 0 and 1 go to data bits 1 and 3, and data bit 5 is set to take
    // the 1 branch at position 3.
    for (int i = 0; i < lastDiscrepancy - 1; ++i)
        SetBit(data, 2 * i + 1, GetBit(rom, i));
    SetBit(data, 2 * (lastDiscrepancy - 1) + 1, true);
    return data;
}

SSearchReply DecodeSearchReply(std::span<const std::uint8_t, 16> reply) {
    SSearchReply r;
    for (int i = 0; i < 64; ++i) {
        const bool discrepancy = GetBit(reply, 2 * i);
        const bool taken = GetBit(reply, 2 * i + 1);
        SetBit(r.rom, i, taken);
        // A fork where 1 was taken is finished, since its 0 branch came earlier; only a 0 leaves
        // work behind. Forks at bit 2 (0 taken) and bit 9 (1 taken) give lastDiscrepancy 3 and
        // lastFamilyDiscrepancy 3.
        if (discrepancy && !taken) {
            r.lastDiscrepancy = i + 1;
            if (i < 8)
                r.lastFamilyDiscrepancy = i + 1;
        }
    }
    return r;
}

std::array<std::uint8_t, OW_VERIFY_BLOCK> VerifyBlock(std::span<const std::uint8_t, 8> rom, bool alarmOnly) {
    std::array<std::uint8_t, OW_VERIFY_BLOCK> block;
    // A ROM bit takes three time slots: two 1s in which devices answer the bit and its complement,
    // then the direction to follow. Filling with 0xFF sets up the answer slots, so only each third
    // bit needs writing; 64 x 3 bits are the 24 bytes after the command.
    block.fill(0xFF);
    block[0] = alarmOnly ? OW_ALARM_SEARCH : OW_SEARCH_ROM;
    const std::span<std::uint8_t> slots(block.data() + 1, OW_VERIFY_BLOCK - 1);
    for (int i = 0; i < 64; ++i)
        SetBit(slots, 3 * i + 2, GetBit(rom, i));
    return block;
}

int VerifyGoodBits(std::span<const std::uint8_t, OW_VERIFY_BLOCK> reply, std::span<const std::uint8_t, 8> rom) {
    const std::span<const std::uint8_t> slots = reply.subspan(1);
    int good = 0;
    for (int i = 0; i < 64; ++i) {
        // A device with a 1 bit answers 1 then 0 (t = 2), one with a 0 bit answers 0 then 1 (t =
        // 1). t = 0 means devices with both values answered, which does not count as good.
        const int t = 2 * GetBit(slots, 3 * i) + GetBit(slots, 3 * i + 1);
        if (t == 3) // nobody drove the id bit or its complement: no device
            return -1;
        if ((GetBit(rom, i) && t == 2) || (!GetBit(rom, i) && t == 1))
            ++good;
    }
    return good;
}

int owFirst_DS9097U(int com, int doReset, int alarmOnly) {
    if (!ValidCom(com))
        return 0;
    ClearSearch(SearchOf(com));
    return owNext_DS9097U(com, doReset, alarmOnly);
}

int owNext_DS9097U(int com, int doReset, int alarmOnly) {
    if (!ValidCom(com))
        return 0;
    SOwSearchState& search = SearchOf(com);
    // The previous call returned the last device, so this one reports the end and clears the
    // state; the call after it begins a new walk.
    if (search.LastDevice) {
        ClearSearch(search);
        return 0;
    }
    if (doReset && !owTouchReset_DS9097U(com)) {
        search.LastDiscrepancy = 0;
        search.LastFamilyDiscrepancy = 0;
        owRaiseError_DS9097U(com, OWERROR_NO_DEVICES_ON_NET);
        return 0;
    }

    SDS2480State& s = gTVS.g_DS2480State[com];
    // The longest packet is 23 bytes: 5 bytes up to the second data mode switch when the first is
    // needed, 16 search bytes and the 2 closing ones.
    std::uint8_t packet[24];
    int n = 0;
    if (s.nMode != DS_MODE_DATA)
        packet[n++] = DS_DATA_MODE;
    packet[n++] = alarmOnly ? OW_ALARM_SEARCH : OW_SEARCH_ROM;
    packet[n++] = DS_COMMAND_MODE;
    packet[n++] = static_cast<std::uint8_t>(DS_ACCELERATOR_ON | s.nSpeed);
    packet[n++] = DS_DATA_MODE;
    // Only odd bits are ever set, so no data byte is 0xE3 and none needs doubling.
    for (std::uint8_t b : SearchAcceleratorData(search.LastDiscrepancy, s.abRom))
        packet[n++] = b;
    packet[n++] = DS_COMMAND_MODE;
    packet[n++] = static_cast<std::uint8_t>(DS_ACCELERATOR_OFF | s.nSpeed);
    // The packet ends in command mode, so the recorded mode has to follow, or the next caller
    // would leave out a mode switch it needs.
    s.nMode = DS_MODE_COMMAND;

    CIrdaPort port;
    port.FlushCOM(com);
    if (port.WriteCOM(com, packet, n) != n) {
        owRaiseError_DS9097U(com, OWERROR_WRITECOM_FAILED);
        DS2480Detect(com);
        ClearSearch(search);
        return 0;
    }
    std::uint8_t reply[20] = {};
    int got = 0;
    // The last wait is ten times longer for a slow adapter. The loop stops at the first result
    // other than 0, so a short reply is not completed but fails the count check below.
    for (int wait : {s.nLatency, s.nLatency, 10 * s.nLatency}) {
        if (wait > 0)
            CIrdaPort::msDelay(wait);
        got = port.ReadCOM(com, reply, kReplyBytes, sizeof reply);
        if (got != 0)
            break;
    }
    if (got != kReplyBytes) {
        owRaiseError_DS9097U(com, OWERROR_READCOM_FAILED);
        DS2480Detect(com);
        ClearSearch(search);
        return 0;
    }

    // Byte 0 is the echo of the search command and carries no search bits.
    SSearchReply found = DecodeSearchReply(std::span<const std::uint8_t, 16>(reply + 1, 16));
    if (found.lastFamilyDiscrepancy != 0)
        search.LastFamilyDiscrepancy = found.lastFamilyDiscrepancy;
    // The CRC over all eight ROM bytes, the stored CRC included, comes to 0 for an intact ROM.
    // Eight zero bytes also give 0, which is why family code 0 is rejected separately.
    setcrc8_DS9097U(com, 0);
    std::uint8_t crc = 0;
    for (std::uint8_t b : found.rom)
        crc = docrc8_DS9097U(com, b);
    if (crc != 0 || search.LastDiscrepancy == 63 || found.rom[0] == 0) {
        ClearSearch(search);
        TraceBadSearch(found.rom);
        owRaiseError_DS9097U(com, OWERROR_SEARCH_ERROR);
        return 0;
    }
    // No fork left open means this is the last device. It is still returned as found; only the
    // following call returns 0.
    search.LastDiscrepancy = found.lastDiscrepancy;
    search.LastDevice = found.lastDiscrepancy == 0 ? 1 : 0;
    for (int i = 0; i < 8; ++i)
        s.abRom[i] = found.rom[i];
    return 1;
}

int owVerify_DS9097U(int com, int alarmOnly) {
    if (!ValidCom(com))
        return 0;
    const int result = Verify(gTVS.g_DS2480State[com].abRom, alarmOnly != 0,
                              [com](std::uint8_t* b, int length) { return owBlock_DS9097U(com, 1, b, length); });
    if (result < 0) {
        owRaiseError_DS9097U(com, OWERROR_BLOCK_FAILED);
        return 0;
    }
    return result;
}

int owVerify_DS9490(int usb, int alarmOnly) {
    if (usb < 0 || usb >= MAX_PORTS)
        return 0;
    std::uint8_t rom[8];
    // The ROM is read from the network layer here, while the serial variant takes it straight from
    // the port's state.
    owSerialNum_DS9490(usb, rom, 1);
    const int result =
        Verify(rom, alarmOnly != 0, [usb](std::uint8_t* b, int length) { return owBlock_DS9490(usb, 1, b, length); });
    if (result < 0) {
        owRaiseError_DS9490(usb, OWERROR_BLOCK_FAILED);
        return 0;
    }
    return result;
}
