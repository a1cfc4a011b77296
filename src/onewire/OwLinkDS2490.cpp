/*
 * Drives DS2490 USB 1-Wire adapters: vendor requests start bus actions, bulk transfers carry the
 * data, and a polled status block tells when the chip is idle and what it found. A typical bus
 * call ends a running pull-up, sends its request, pauses for the adapter's latency, waits for idle
 * and reads the reply. The record in gTVS.g_DS2490State holds the open transport, level, speed,
 * latency and current ROM; the search position sits in gTVS.aOwSearch. Failing steps normally go
 * through Recover, which reconfigures the adapter and resets the bus. owAcquire_DS9490 has to open
 * an adapter before bus calls can work.
 */
#include "onewire/OwLinkDS2490.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkCore.h"
#include "onewire/OwPort.h"
#include "onewire/OwUsbLink.h"
#include "onewire/UsbTransport.h"
#include "ports/IrdaPort.h"

namespace {

// Status block fields.
constexpr int ST_FLAGS = 8;
constexpr int ST_COMM_BUFFER = 11;
constexpr int ST_READ_BUFFER = 13;
// Result bytes start here, so a status read of 18 bytes carries 18 - 16 = 2 results.
constexpr int ST_RESULTS = 16;
constexpr std::uint8_t STF_SPU = 0x01;
constexpr std::uint8_t STF_12V = 0x04;
constexpr std::uint8_t STF_IDLE = 0x20;
constexpr std::uint8_t STF_EP0_PENDING = 0x80;
constexpr std::uint8_t RES_NO_PRESENCE = 0x01;
constexpr std::uint8_t RES_SHORT = 0x02;
// This is a whole value, not a set of flags. 0xA5 has bit 0x01 set, so it must be excluded before
// RES_NO_PRESENCE is tested, or a detected device would read as an empty bus.
constexpr std::uint8_t RES_DEVICE_DETECT = 0xA5;

// Commands (value of the request).
constexpr int CTL_RESET_DEVICE = 0x0000;
constexpr int CTL_RESUME_EXE = 0x0002;
constexpr int CTL_HALT_EXE_IDLE = 0x0003;
constexpr int COMM_SET_DURATION = 0x0013;
constexpr int COMM_SET_12V_DURATION = 0x001B;
constexpr int MODE_PULSE_EN = 0x0000;
constexpr int COMM_PULSE = 0x0031;
constexpr int COMM_BIT_IO_0 = 0x0021;
constexpr int COMM_BIT_IO_1 = 0x0029;
constexpr int COMM_BYTE_IO = 0x0053;
// The plain byte command with 0x1000 added: 0x0053 | 0x1000 = 0x1053.
constexpr int COMM_BYTE_IO_SPU = 0x1053;
constexpr int COMM_1WIRE_RESET = 0x084B;
constexpr int COMM_BLOCK_IO = 0x0875;
constexpr int COMM_SEARCH_ACCESS = 0x48FD;
constexpr int PULSE_NONE = 0;
constexpr int PULSE_PROGRAM = 1;
constexpr int PULSE_SPU = 2;
constexpr int DURATION_12V_512US = 0x40;

constexpr int LEVEL_NORMAL = 0;
constexpr int LEVEL_STRONG_PULLUP = 2;
constexpr int SPEED_OVERDRIVE = 1;

// Upper bound on status polls in DS2490WaitIdle, which returns the polls left: 301 when the first
// poll already shows idle, 1 when only the last one does.
constexpr int kIdlePolls = 301;
constexpr int kResetPauseMs = 1000;
constexpr int kLatencyLimitMs = 80;
constexpr int kHaltBudgetMs = 300;
constexpr int kRecoverBudgetMs = 800;
constexpr int kPollStepMs = 10; // pause between the status polls of the time-limited loops
constexpr int kShortPauseMs = 300;
constexpr int kResetSettleMs = 5;
constexpr int kReleasePauseMs = 10;
constexpr int kMaxResults = 16;
constexpr int kFirstUsb = 1;
constexpr int kLastUsb = 16;
// Lies outside the real positions 1 to 64, so it cannot be mistaken for a discrepancy. Next then
// sends the stored ROM unchanged as the search start.
constexpr int kNoDiscrepancy = 0xFF;

constexpr std::uint8_t OW_SEARCH_ROM = 0xF0;
constexpr std::uint8_t OW_ALARM_SEARCH = 0xEC;
constexpr int SEARCH_ACCESS_FLAGS = 0x100;

// A recovery resets the bus, and a failing reset recovers the adapter: the adapter being
// recovered must not start another recovery, or a shorted bus would recurse without end.
bool g_recovering[MAX_PORTS];
// An adapter that keeps reporting a pending request would make the idle wait and the detection
// call each other without end: the idle wait re-detects only when no detection runs.
bool g_detecting[MAX_PORTS];

// Accepts slot 0 as a valid index, although owAcquire_DS9490 only opens adapters 1 to 16.
bool ValidUsb(int usb) {
    return usb >= 0 && usb < MAX_PORTS;
}

SDS2490State& UsbState(int usb) {
    return gTVS.g_DS2490State[usb];
}

IDs2490Transport* Dev(int usb) {
    // The slot owns this transport: owAcquire_DS9490 puts it there and Release deletes it. It is
    // null while the adapter is closed.
    return static_cast<IDs2490Transport*>(UsbState(usb).ahUSB);
}

void LatencyWait(int usb) {
    // The pause is per adapter and grows in DS2490Reset, so an adapter that keeps needing resets
    // is driven more slowly.
    PortPause(UsbState(usb).nLatency);
}

bool Request(int usb, int request, int value, int index) {
    IDs2490Transport* t = Dev(usb);
    return t && t->VendorRequest(request, value, index, DS2490_USB_TIMEOUT_MS);
}

// Raises code (when not 0), recovers the adapter from the failing step and returns 0.
int Recover(int usb, int code, int source) {
    if (code)
        owRaiseError_DS9490(usb, code);
    AdapterRecover(usb, source);
    // The result is 0 even when the recovery worked, because the bus action that failed was not
    // repeated. The caller has to start it again.
    return 0;
}

// The caller must have limited results to kMaxResults first, since this loop indexes the status
// block without a check of its own.
bool HasShort(const std::uint8_t* status, int results) {
    for (int i = 0; i < results; ++i)
        if (status[ST_RESULTS + i] != RES_DEVICE_DETECT && (status[ST_RESULTS + i] & RES_SHORT))
            return true;
    return false;
}

void ToNormal(int usb) {
    if (UsbState(usb).nLevel == LEVEL_STRONG_PULLUP)
        owLevel_DS9490(usb, LEVEL_NORMAL);
}

bool GetBit(const std::uint8_t* bytes, int bit) {
    return (bytes[bit / 8] >> (bit % 8)) & 1;
}

void SetBit(std::uint8_t* bytes, int bit, bool on) {
    const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
    bytes[bit / 8] =
        on ? static_cast<std::uint8_t>(bytes[bit / 8] | mask) : static_cast<std::uint8_t>(bytes[bit / 8] & ~mask);
}

// Search state is kept per adapter, apart from the ROM itself, which Next reads from and writes to
// abRom.
SOwSearchState& SearchOf(int usb) {
    return gTVS.aOwSearch[OW_KIND_USB][usb];
}

int Level(int usb, int level) {
    if (!ValidUsb(usb))
        return 0;
    SDS2490State& s = UsbState(usb);
    std::uint8_t st[DS2490_STATUS_SIZE];
    if (level == LEVEL_NORMAL && s.nLevel != LEVEL_NORMAL) {
        // The level only changes once the halt is confirmed. If DS2490HaltPulse fails, nLevel
        // stays at 2 and that value is returned, so the caller can see the pull-up is still on.
        if (s.nLevel == LEVEL_STRONG_PULLUP && DS2490HaltPulse(usb))
            s.nLevel = LEVEL_NORMAL;
        if (DS2490WaitIdle(usb, st) < 0)
            return Recover(usb, 0, 0x112);
        return s.nLevel;
    }
    // Asking for the level already in force sends no command; it only checks that the adapter
    // still becomes idle.
    if (level == s.nLevel) {
        if (DS2490WaitIdle(usb, st) < 0)
            return Recover(usb, 0, level == LEVEL_NORMAL ? 0x112 : 0x111);
        return s.nLevel;
    }
    if (level == LEVEL_STRONG_PULLUP && s.nLevel == LEVEL_NORMAL) {
        // Strong pull-up takes two steps: enable that pulse type, then start the pulse. nLevel is
        // set only after both were accepted and the adapter was idle again.
        if (!Request(usb, DS2490_REQ_MODE, MODE_PULSE_EN, PULSE_SPU)) {
            Recover(usb, OWERROR_ADAPTER_ERROR, 0x10E);
            return s.nLevel;
        }
        LatencyWait(usb);
        if (DS2490WaitIdle(usb, st) < 0)
            return Recover(usb, 0, 0x10F);
        if (!Request(usb, DS2490_REQ_COMM, COMM_PULSE, 0)) {
            Recover(usb, OWERROR_ADAPTER_ERROR, 0x110);
            return s.nLevel;
        }
        LatencyWait(usb);
        if (DS2490WaitIdle(usb, st) < 0)
            return Recover(usb, 0, 0x111);
        s.nLevel = LEVEL_STRONG_PULLUP;
        return s.nLevel;
    }
    // Reached for a level other than 0 or 2 that is not already in force, such as the programming
    // pulse 4. Nothing is sent and the level is unchanged.
    owRaiseError_DS9490(usb, OWERROR_FUNC_NOT_SUP);
    return s.nLevel;
}

int TouchBit(int usb, int bit) {
    if (!ValidUsb(usb))
        return 0;
    if (!Dev(usb)) {
        owRaiseError_DS9490(usb, OWERROR_SYSTEM_RESOURCE_INIT_FAILED);
        return 0;
    }
    ToNormal(usb);
    std::uint8_t st[DS2490_STATUS_SIZE];
    if (!Request(usb, DS2490_REQ_COMM, bit ? COMM_BIT_IO_1 : COMM_BIT_IO_0, 0))
        return Recover(usb, OWERROR_ADAPTER_ERROR, 0x103);
    LatencyWait(usb);
    if (DS2490WaitIdle(usb, st) < 0)
        return Recover(usb, 0, 0x104);
    // st still holds the block from the last idle wait. One slot must have left exactly one byte
    // waiting; any other count means the reply does not belong to this bit.
    if (st[ST_READ_BUFFER] != 1)
        return Recover(usb, 0, 0x105);
    LatencyWait(usb);
    std::uint8_t byte = 0;
    int count = 1;
    if (!DS2490Read(usb, &byte, count) || count != 1)
        return Recover(usb, OWERROR_ADAPTER_ERROR, 0x106);
    return byte;
}

int TouchByte(int usb, int byte) {
    if (!ValidUsb(usb))
        return 0;
    if (!Dev(usb)) {
        owRaiseError_DS9490(usb, OWERROR_SYSTEM_RESOURCE_INIT_FAILED);
        return 0;
    }
    ToNormal(usb);
    std::uint8_t st[DS2490_STATUS_SIZE];
    if (!Request(usb, DS2490_REQ_COMM, COMM_BYTE_IO, byte & 0xFF))
        return Recover(usb, OWERROR_ADAPTER_ERROR, 0x107);
    LatencyWait(usb);
    if (DS2490WaitIdle(usb, st) < 0)
        return Recover(usb, 0, 0x108);
    LatencyWait(usb);
    std::uint8_t in = 0;
    int count = 1;
    // A bulk read of zero bytes counts as success in DS2490Read, so the count has to be compared
    // as well.
    if (!DS2490Read(usb, &in, count) || count != 1)
        return Recover(usb, 0, 0x10B);
    if (DS2490WaitIdle(usb, st) < 0)
        return Recover(usb, 0, 0x10A);
    return in;
}

int TouchReset(int usb) {
    if (!ValidUsb(usb) || !Dev(usb))
        return 0;
    ToNormal(usb);
    SDS2490State& s = UsbState(usb);
    std::uint8_t st[DS2490_STATUS_SIZE];
    if (!Request(usb, DS2490_REQ_COMM, COMM_1WIRE_RESET, s.nSpeed == SPEED_OVERDRIVE ? 2 : 1))
        return Recover(usb, OWERROR_RESET_FAILED, 0x100);
    LatencyWait(usb);
    // Only -2 (a request still pending) fails here. An empty bus makes the idle wait return -1,
    // and DS2490ShortCheck below must get the chance to tell it from a short.
    if (DS2490WaitIdle(usb, st) < -1)
        return Recover(usb, 0, 0x101);
    if (s.nSpeed != SPEED_OVERDRIVE)
        PortPause(kResetSettleMs);
    int present = 0;
    int volt12 = 0;
    if (DS2490ShortCheck(usb, &present, &volt12)) {
        s.b12Volt = volt12;
        // An empty bus returns 0 without a recovery; only a failed check goes on to the error and
        // Recover below.
        return present;
    }
    owRaiseError_DS9490(usb, OWERROR_OW_SHORTED);
    PortPause(kShortPauseMs);
    return Recover(usb, 0, 0x102);
}

int WriteBytePower(int usb, int byte) {
    if (!ValidUsb(usb))
        return 0;
    if (!Dev(usb)) {
        owRaiseError_DS9490(usb, OWERROR_SYSTEM_RESOURCE_INIT_FAILED);
        return 0;
    }
    ToNormal(usb);
    std::uint8_t st[DS2490_STATUS_SIZE];
    if (!Request(usb, DS2490_REQ_MODE, MODE_PULSE_EN, PULSE_SPU))
        return Recover(usb, OWERROR_ADAPTER_ERROR, 0x115);
    LatencyWait(usb);
    if (DS2490WaitIdle(usb, st) < 0)
        return Recover(usb, 0, 0x116);
    if (!Request(usb, DS2490_REQ_COMM, COMM_BYTE_IO_SPU, byte & 0xFF))
        return Recover(usb, OWERROR_ADAPTER_ERROR, 0x117);
    LatencyWait(usb);
    // Recorded before the reply is read, because the pull-up follows the byte whatever the read
    // gives. The next bus call then ends it through ToNormal, and a failed read clears it in
    // AdapterRecover.
    UsbState(usb).nLevel = LEVEL_STRONG_PULLUP;
    LatencyWait(usb);
    std::uint8_t in = 0;
    int count = 1;
    if (!DS2490Read(usb, &in, count) || count != 1)
        return Recover(usb, OWERROR_ADAPTER_ERROR, 0x11A);
    return in == (byte & 0xFF) ? 1 : 0;
}

int Block(int usb, int doReset, unsigned char* buffer, int length) {
    if (!ValidUsb(usb))
        return 0;
    if (!Dev(usb)) {
        owRaiseError_DS9490(usb, OWERROR_SYSTEM_RESOURCE_INIT_FAILED);
        return 0;
    }
    // The reset comes before the length checks, so a block that is too big or empty still resets
    // the bus before 0 is returned.
    if (doReset && !TouchReset(usb))
        return 0;
    std::uint8_t st[DS2490_STATUS_SIZE];
    if (DS2490WaitIdle(usb, st) < 0)
        return Recover(usb, 0, 0x400);
    if (length > OW_DS2490_MAX_BLOCK) {
        owRaiseError_DS9490(usb, OWERROR_BLOCK_TOO_BIG);
        return 0;
    }
    if (length <= 0 || !buffer)
        return 0;
    // Each chunk is written, clocked over the bus and read back into the same place before the
    // next one goes out. If a later chunk fails, the earlier part of the buffer already holds
    // reply bytes.
    for (int offset = 0; offset < length; offset += OW_DS2490_CHUNK) {
        const int chunk = std::min(OW_DS2490_CHUNK, length - offset);
        int written = chunk;
        if (!DS2490Write(usb, buffer + offset, written))
            return Recover(usb, OWERROR_ADAPTER_ERROR, 0x401);
        LatencyWait(usb);
        if (DS2490WaitIdle(usb, st) < 0)
            return Recover(usb, 0, 0x402);
        if (written != chunk)
            return Recover(usb, OWERROR_ADAPTER_ERROR, 0x403);
        // The block command is sent once, after the first chunk is in the adapter, and names the
        // whole length. Later chunks only feed the running command; sending it again would start a
        // second block.
        if (offset == 0 && !Request(usb, DS2490_REQ_COMM, COMM_BLOCK_IO, length))
            return Recover(usb, OWERROR_ADAPTER_ERROR, 0x404);
        LatencyWait(usb);
        if (DS2490WaitIdle(usb, st) < 0) {
            LatencyWait(usb);
            if (DS2490WaitIdle(usb, st) < 0)
                return Recover(usb, 0, 0x405);
        }
        // A reply that is not complete yet gets one more pause and status read. The result of that
        // wait is ignored, as only the byte count matters here.
        if (st[ST_READ_BUFFER] != chunk) {
            LatencyWait(usb);
            DS2490WaitIdle(usb, st);
            if (st[ST_READ_BUFFER] != chunk)
                return Recover(usb, 0, 0x406);
        }
        LatencyWait(usb);
        int read = chunk;
        if (!DS2490Read(usb, buffer + offset, read))
            return Recover(usb, 0, 0x407);
        if (DS2490WaitIdle(usb, st) < 0)
            return Recover(usb, 0, 0x408);
        if (read != chunk)
            return Recover(usb, OWERROR_ADAPTER_ERROR, 0x409);
    }
    return 1;
}

void SerialNum(int usb, unsigned char* rom, int read) {
    if (ValidUsb(usb))
        CopySerialNum(UsbState(usb).abRom, rom, read);
}

void Release(int usb) {
    if (!ValidUsb(usb))
        return;
    SDS2490State& s = UsbState(usb);
    if (!s.ahUSB)
        return;
    PortPause(kReleasePauseMs);
    delete Dev(usb);
    s.ahUSB = nullptr;
}

int Access(int usb) {
    if (!ValidUsb(usb))
        return 0;
    // A failed reset closes and reopens the adapter, but the call still returns 0 even if that
    // works. abRom is not touched on the way, so a retry addresses the same device.
    if (!TouchReset(usb)) {
        owRaiseError_DS9490(usb, OWERROR_NO_DEVICES_ON_NET);
        Release(usb);
        PortPause(kResetPauseMs);
        owAcquire_DS9490(OW_USB_PORT_BASE + usb, 0);
        return 0;
    }
    return SendMatchRom(
        UsbState(usb).abRom, [usb](unsigned char* block, int length) { return Block(usb, 0, block, length); },
        [usb](int code) { owRaiseError_DS9490(usb, code); });
}

int Next(int usb, int doReset, int alarmOnly) {
    if (!ValidUsb(usb))
        return 0;
    if (!Dev(usb)) {
        owRaiseError_DS9490(usb, OWERROR_SYSTEM_RESOURCE_INIT_FAILED);
        return 0;
    }
    SOwSearchState& search = SearchOf(usb);
    SDS2490State& s = UsbState(usb);
    // After the last device this call reports the end with 0 and clears the state, so the
    // following call begins a new search.
    if (search.LastDevice) {
        search = SOwSearchState{};
        return 0;
    }
    if (doReset) {
        // A family 0x04 part (real-time clock) needs a second reset to take part.
        if ((s.abRom[0] & 0x7F) == 0x04)
            TouchReset(usb);
        LatencyWait(usb);
        if (!TouchReset(usb)) {
            search.LastDiscrepancy = 0;
            search.LastFamilyDiscrepancy = 0;
            owRaiseError_DS9490(usb, OWERROR_NO_DEVICES_ON_NET);
            return 0;
        }
    }
    std::uint8_t st[DS2490_STATUS_SIZE];
    if (DS2490WaitIdle(usb, st) < 0)
        return Recover(usb, 0, 0x200);

    std::uint8_t start[8];
    std::memcpy(start, s.abRom, sizeof start);
    // LastDiscrepancy counts from 1. With 10, bits 0 to 8 of the last ROM are kept, bit 9 is set
    // to take the untried branch, and bits 10 to 63 are cleared. With 0 the whole start ROM is
    // cleared.
    if (search.LastDiscrepancy != kNoDiscrepancy) {
        if (search.LastDiscrepancy > 0)
            SetBit(start, search.LastDiscrepancy - 1, true);
        for (int i = std::max(search.LastDiscrepancy, 0); i < 64; ++i)
            SetBit(start, i, false);
    }
    LatencyWait(usb);
    int count = sizeof start;
    if (!DS2490Write(usb, start, count))
        return Recover(usb, 0, 0x201);
    LatencyWait(usb);
    if (DS2490WaitIdle(usb, st) < 0)
        return Recover(usb, 0, 0x202);
    // The index joins flag and search command: 0x100 | 0xF0 = 0x1F0 for a normal search, 0x1EC for
    // alarming devices only.
    if (!Request(usb, DS2490_REQ_COMM, COMM_SEARCH_ACCESS,
                 SEARCH_ACCESS_FLAGS | (alarmOnly ? OW_ALARM_SEARCH : OW_SEARCH_ROM)))
        return Recover(usb, 0, 0x203);
    LatencyWait(usb);
    if (DS2490WaitIdle(usb, st) < 0)
        return Recover(usb, 0, 0x204);

    const int waiting = st[ST_READ_BUFFER];
    if (waiting == 0)
        return 0;
    // The reply buffer holds 16 bytes, 8 of ROM and 8 of discrepancy bits, so a larger count must
    // never reach the read.
    if (waiting > 16)
        return Recover(usb, 0, 0x20A);
    LatencyWait(usb);
    std::uint8_t reply[16] = {};
    count = waiting;
    if (!DS2490Read(usb, reply, count))
        return Recover(usb, 0, 0x20B);
    if (DS2490WaitIdle(usb, st) < 0)
        return Recover(usb, 0, 0x20C);

    // The CRC runs over all eight bytes including the ROM's own CRC byte, so an intact ROM leaves
    // 0.
    setcrc8_DS9490(usb, 0);
    std::uint8_t crc = 0;
    for (int i = 0; i < 8; ++i)
        crc = docrc8_DS9490(usb, reply[i]);
    // A corrupted reply must not become a node: whatever its length, a bad CRC or a zero family
    // restarts the search on the next call.
    if (count < 8 || crc != 0 || reply[0] == 0) {
        search.LastDiscrepancy = kNoDiscrepancy;
        search.LastDevice = 0;
        std::memset(s.abRom, 0, sizeof s.abRom);
        return 0;
    }
    std::memcpy(s.abRom, reply, sizeof s.abRom);
    // Eight bytes without discrepancy data mean no branch is left, so this is the last device.
    search.LastDevice = count == 8 ? 1 : 0;
    if (count == 8)
        return 1;
    int last = 0;
    // Finds the highest bit where devices differed and the search took 0, leaving 1 untried. With
    // discrepancies at bits 3 and 9 and ROM bits 0 and 1 there, only bit 3 counts and last becomes
    // 4.
    for (int i = 0; i < 64; ++i)
        if (GetBit(reply + 8, i) && !GetBit(reply, i))
            last = i + 1;
    if (last)
        search.LastDiscrepancy = last;
    return 1;
}

int First(int usb, int doReset, int alarmOnly) {
    if (!ValidUsb(usb))
        return 0;
    SearchOf(usb) = SOwSearchState{};
    return Next(usb, doReset, alarmOnly);
}

// Adapts the functions above to IOwUsbLink and holds no state. The leading :: is essential:
// without it each method would call itself.
class CDs2490Link final : public IOwUsbLink {
public:
    int Level(int usb, int level) override { return ::Level(usb, level); }
    int TouchBit(int usb, int bit) override { return ::TouchBit(usb, bit); }
    int TouchByte(int usb, int byte) override { return ::TouchByte(usb, byte); }
    int TouchReset(int usb) override { return ::TouchReset(usb); }
    int WriteBytePower(int usb, int byte) override { return ::WriteBytePower(usb, byte); }
    int Access(int usb) override { return ::Access(usb); }
    int First(int usb, int doReset, int alarmOnly) override { return ::First(usb, doReset, alarmOnly); }
    int Next(int usb, int doReset, int alarmOnly) override { return ::Next(usb, doReset, alarmOnly); }
    void SerialNum(int usb, unsigned char* rom, int read) override { ::SerialNum(usb, rom, read); }
    void Release(int usb) override { ::Release(usb); }
    int Block(int usb, int doReset, unsigned char* buffer, int length) override {
        return ::Block(usb, doReset, buffer, length);
    }
};

CDs2490Link g_link;

int Detect(int usb);

} // namespace

int DS2490GetStatus(int usb, std::uint8_t* status, int* resultCount) {
    std::memset(status, 0, DS2490_STATUS_SIZE);
    IDs2490Transport* t = ValidUsb(usb) ? Dev(usb) : nullptr;
    if (!t)
        return 0;
    int n = t->ReadStatus(status, DS2490_STATUS_SIZE, DS2490_USB_TIMEOUT_MS);
    if (n <= 0)
        return 0;
    // A pending control request is cleared by a reset and the status is read once more. The flag
    // can still be set in that second block, which DS2490WaitIdle turns into -2.
    if (status[ST_FLAGS] & STF_EP0_PENDING) {
        DS2490Reset(usb);
        std::memset(status, 0, DS2490_STATUS_SIZE);
        n = t->ReadStatus(status, DS2490_STATUS_SIZE, DS2490_USB_TIMEOUT_MS);
        if (n <= 0)
            return 0;
    }
    // Negative when fewer than 16 bytes arrived, so callers clamp it. It is left unwritten when
    // the function returns 0.
    if (resultCount)
        *resultCount = n - ST_RESULTS;
    return n;
}

int DS2490WaitIdle(int usb, std::uint8_t* status) {
    int left = kIdlePolls;
    int n = 0;
    for (; left > 0; --left) {
        n = DS2490GetStatus(usb, status, nullptr);
        if (n == 0 || (status[ST_FLAGS] & STF_IDLE))
            break;
    }
    if (status[ST_FLAGS] & STF_EP0_PENDING) {
        if (!g_detecting[usb])
            DS2490Detect(usb);
        // Returned even if the detection succeeded, so the caller still treats its own command as
        // failed.
        return -2;
    }
    const bool noPresence =
        n > ST_RESULTS && status[ST_RESULTS] != RES_DEVICE_DETECT && (status[ST_RESULTS] & RES_NO_PRESENCE);
    // A no-presence result gives -1 even when the adapter is idle. The status is read again first,
    // so the caller's block is newer than the one that caused the failure.
    if (noPresence || left == 0) {
        DS2490GetStatus(usb, status, nullptr);
        return -1;
    }
    return left;
}

int DS2490Reset(int usb) {
    if (!ValidUsb(usb))
        return 0;
    PortPause(kResetPauseMs);
    SDS2490State& s = UsbState(usb);
    if (s.nLatency < kLatencyLimitMs)
        s.nLatency += std::clamp(s.nLatency / 4, 2, 20);
    return Request(usb, DS2490_REQ_CONTROL, CTL_RESET_DEVICE, 0) ? 1 : 0;
}

int DS2490HaltPulse(int usb) {
    std::uint8_t st[DS2490_STATUS_SIZE];
    // Allows 300 / 10 = 30 attempts. Only the pauses are counted, so slow requests make the total
    // time longer.
    for (int waited = 0; waited < kHaltBudgetMs; waited += kPollStepMs) {
        if (!Request(usb, DS2490_REQ_CONTROL, CTL_HALT_EXE_IDLE, 0))
            return 0;
        DS2490WaitIdle(usb, st);
        if (!Request(usb, DS2490_REQ_CONTROL, CTL_RESUME_EXE, 0))
            return 0;
        if (DS2490GetStatus(usb, st, nullptr) == 0)
            return 0;
        // Once the status shows the pull-up off, pulses are disabled too. Each attempt resumes
        // execution before this test, so the chip is not left halted.
        if (!(st[ST_FLAGS] & STF_SPU)) {
            if (!Request(usb, DS2490_REQ_MODE, MODE_PULSE_EN, PULSE_NONE))
                return 0;
            DS2490WaitIdle(usb, st);
            return 1;
        }
        PortPause(kPollStepMs);
    }
    return 0;
}

int DS2490Detect(int usb) {
    if (!ValidUsb(usb))
        return 0;
    // Set around the whole detection so that the idle wait inside Detect cannot start another one.
    g_detecting[usb] = true;
    const int result = Detect(usb);
    g_detecting[usb] = false;
    return result;
}

namespace {

int Detect(int usb) {
    LatencyWait(usb);
    DS2490Reset(usb);
    const int commands[][3] = {
        {DS2490_REQ_COMM, COMM_SET_DURATION, 0},
        {DS2490_REQ_COMM, COMM_SET_12V_DURATION, DURATION_12V_512US},
        {DS2490_REQ_MODE, MODE_PULSE_EN, PULSE_PROGRAM},
    };
    for (const auto& c : commands) {
        LatencyWait(usb);
        if (!Request(usb, c[0], c[1], c[2]))
            return 0;
    }
    std::uint8_t st[DS2490_STATUS_SIZE];
    int results = 0;
    if (DS2490GetStatus(usb, st, &results) == 0)
        return 0;
    // The order matters: the result count is limited before HasShort walks the results, and a
    // negative count becomes 0.
    if (st[ST_COMM_BUFFER] != 0 || results > kMaxResults || HasShort(st, std::max(results, 0)))
        return 0;
    return DS2490WaitIdle(usb, st) >= 0 ? 1 : 0;
}

} // namespace

// Returns 1 when the bus is usable or merely empty, 0 on a short or a failed status read. present
// is written only after the short test passes, so the caller must preset it.
int DS2490ShortCheck(int usb, int* present, int* volt12) {
    std::uint8_t st[DS2490_STATUS_SIZE];
    int results = 0;
    if (DS2490GetStatus(usb, st, &results) == 0)
        return 0;
    *volt12 = (st[ST_FLAGS] & STF_12V) ? 1 : 0;
    if (st[ST_COMM_BUFFER] != 0 || results > kMaxResults || HasShort(st, std::max(results, 0)))
        return 0;
    *present = 1;
    for (int i = 0; i < results; ++i)
        if (st[ST_RESULTS + i] != RES_DEVICE_DETECT && (st[ST_RESULTS + i] & RES_NO_PRESENCE))
            *present = 0;
    // The no-presence result also fails the idle wait; an idle adapter whose bus had no
    // presence pulse is an empty bus, not a shorted one.
    if (!*present && (st[ST_FLAGS] & STF_IDLE))
        return 1;
    return DS2490WaitIdle(usb, st) < 0 ? 0 : 1;
}

// count goes in as the room in the buffer and comes back as the bytes received, which may be fewer
// or none. It is unchanged on failure.
int DS2490Read(int usb, std::uint8_t* buffer, int& count) {
    IDs2490Transport* t = ValidUsb(usb) ? Dev(usb) : nullptr;
    if (!t || count <= 0)
        return 0;
    const int n = t->BulkIn(buffer, count, DS2490_USB_TIMEOUT_MS);
    if (n < 0)
        return 0;
    count = n;
    return 1;
}

int DS2490Write(int usb, const std::uint8_t* buffer, int& count) {
    IDs2490Transport* t = ValidUsb(usb) ? Dev(usb) : nullptr;
    if (!t || count <= 0)
        return 0;
    const int n = t->BulkOut(buffer, count, DS2490_USB_TIMEOUT_MS);
    if (n < 0)
        return 0;
    count = n;
    return 1;
}

int owAcquire_DS9490(int port, int) {
    const int usb = port - OW_USB_PORT_BASE;
    if (usb < kFirstUsb || usb > kLastUsb)
        return 0;
    // Any slot value is accepted: the slots of unused adapters start at the "not in use" mark,
    // and refusing them would keep those adapters closed for good.
    Release(usb);
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\DS2490-%d", usb);
    std::string error;
    std::unique_ptr<IDs2490Transport> t = Ds2490Backend().Open(usb, error);
    if (!t) {
        owRaiseError_DS9490(usb, OWERROR_SYSTEM_RESOURCE_NOT_AVAILABLE);
        DebugOut("--IH %s Error %s", name, error.c_str());
        return 0;
    }
    SDS2490State& s = UsbState(usb);
    // Ownership passes to the slot here, so each later failure has to delete the transport and
    // clear the pointer.
    s.ahUSB = t.release();
    LatencyWait(usb);
    // AdapterRecover ends with a bus reset, so a bus without a device also makes the acquire fail
    // and closes the adapter again.
    if (!AdapterRecover(usb, 0x300)) {
        delete Dev(usb);
        s.ahUSB = nullptr;
        DebugOut("--AR %d", usb);
        return 0;
    }
    return TouchReset(usb);
}

int AdapterRecover(int usb, int source) {
    if (!ValidUsb(usb))
        return 0;
    SDS2490State& s = UsbState(usb);
    DebugOut("+++AdapterRecover Port %d nSource %03X: Latency %d ms", usb, source, s.nLatency);
    if (!Dev(usb)) {
        owRaiseError_DS9490(usb, OWERROR_SYSTEM_RESOURCE_INIT_FAILED);
        return 0;
    }
    if (g_recovering[usb])
        return 0;
    g_recovering[usb] = true;
    // After the guard is set, every exit must go through done; a plain return would block all
    // later recoveries of this adapter.
    const auto done = [usb](int result) {
        g_recovering[usb] = false;
        return result;
    };
    s.nSlew = 10;
    s.nWrite1Low = 8;
    s.nSampleOffset = 14;
    if (!DS2490Detect(usb)) {
        owRaiseError_DS9490(usb, OWERROR_SYSTEM_RESOURCE_INIT_FAILED);
        return done(0);
    }
    // Must come before the closing TouchReset, which would otherwise try to halt a pull-up that
    // the chip reset has already ended.
    s.nLevel = LEVEL_NORMAL;
    s.nSpeed = 0;
    std::uint8_t st[DS2490_STATUS_SIZE];
    bool idle = false;
    for (int waited = 0; waited < kRecoverBudgetMs && !idle; waited += kPollStepMs) {
        int results = 0;
        if (DS2490GetStatus(usb, st, &results) == 0)
            break;
        if (results > kMaxResults)
            return done(0);
        idle = (st[ST_FLAGS] & STF_IDLE) != 0;
        if (!idle)
            PortPause(kPollStepMs);
    }
    if (!idle)
        return done(0);
    return done(TouchReset(usb) ? 1 : 0);
}

IOwUsbLink& Ds2490Link() {
    return g_link;
}
