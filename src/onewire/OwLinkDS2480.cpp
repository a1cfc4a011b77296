/*
 * Drives a DS2480 serial bridge: a bus operation becomes the chip's command or data bytes, goes
 * out through CIrdaPort, and its reply is read after a wait based on nLatency and checked. The
 * mode, line level, speed and ROM the code believes in are kept per port in gTVS.g_DS2480State, so
 * a mode switch is sent just when the record says it is needed. A failed exchange ends in
 * DS2480Detect, which resets chip and record together. owAcquire has to come first, and
 * owSerialNum_DS9097U sets the ROM that owAccess_DS9097U selects.
 */
#include "onewire/OwLinkDS2480.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkCore.h"
#include "ports/IrdaPort.h"

namespace {

constexpr int DS_MODE_COMMAND = 2;
constexpr int DS_SPEED_FLEXIBLE = 4;
constexpr int DS_LINE_PROFILE = 2;
constexpr int DS_BAUD = 9600;
constexpr int DS_BLUETOOTH_LATENCY_MS = 80;
constexpr std::uint32_t PORT_FLAG_BLUETOOTH = 0x20;

constexpr int DS_MODE_DATA = 0;
constexpr int DS_LEVEL_NORMAL = 0;
constexpr int DS_LEVEL_STRONG_PULLUP = 2;
constexpr int DS_LEVEL_PROGRAM = 4;

constexpr std::uint8_t DS_TIMING_BYTE = 0xC1;
constexpr std::uint8_t DS_DATA_MODE = 0xE1;
constexpr std::uint8_t DS_COMMAND_MODE = 0xE3;
constexpr std::uint8_t DS_STOP_PULSE = 0xF1;
constexpr std::uint8_t DS_RESET = 0xC1;
constexpr std::uint8_t DS_SINGLE_BIT = 0x81;
constexpr std::uint8_t DS_BIT_VALUE_ONE = 0x10;
constexpr std::uint8_t DS_BIT_PULLUP_AFTER = 0x02;
constexpr std::uint8_t DS_PULLUP_INFINITE = 0x3F;
constexpr std::uint8_t DS_PROGRAM_INFINITE = 0x2F;
constexpr std::uint8_t DS_PULSE_5V = 0xED;
constexpr std::uint8_t DS_PULSE_12V = 0xFD;
constexpr std::uint8_t DS_WRITE_SLEW = 0x11;
constexpr std::uint8_t DS_WRITE_WRITE1LOW = 0x41;
constexpr std::uint8_t DS_WRITE_SAMPLEOFFSET = 0x51;
constexpr std::uint8_t DS_READ_BAUD = 0x0F;
constexpr std::uint8_t DS_BIT_ONE = 0x91;

// Indexes the array without a check, so callers test the port with ValidCom first.
SDS2480State& State(int com) {
    return gTVS.g_DS2480State[com];
}

bool ValidCom(int com) {
    return com >= 1 && com <= COM_PORT_LAST;
}

// A command packet of at most a few bytes.
struct SPacket {
    // Add does not check the room left. The longest packet is that of owWriteBytePower_DS9097U:
    // mode switch, pulse length and eight bits, 10 bytes.
    std::uint8_t bytes[16] = {};
    int length = 0;
    void Add(std::uint8_t b) { bytes[length++] = b; }
};

// Starts a packet in command mode: the switch byte when the chip is in data mode.
void ToCommandMode(SDS2480State& s, SPacket& packet) {
    if (s.nMode != DS_MODE_COMMAND) {
        packet.Add(DS_COMMAND_MODE);
        // The record changes when the switch byte is queued, not when it is sent. If the write
        // then fails, Resync sets the mode anew, so record and chip do not drift apart.
        s.nMode = DS_MODE_COMMAND;
    }
}

// Flushes the output and writes the packet: true when all of it was written.
bool Send(int com, const SPacket& packet) {
    CIrdaPort port;
    port.FlushCOM(com);
    return port.WriteCOM(com, packet.bytes, packet.length) == packet.length;
}

// Reads count bytes, pausing before each try as listed; a try that brings anything ends the
// tries. True when exactly count bytes arrived.
bool ReadReply(int com, std::uint8_t* reply, int count, std::initializer_list<int> waits) {
    CIrdaPort port;
    int got = 0;
    for (int wait : waits) {
        if (wait > 0)
            CIrdaPort::msDelay(wait);
        got = port.ReadCOM(com, reply, count, count);
        if (got != 0)
            break;
    }
    return got == count;
}

// A failed exchange: raises the code and resynchronises the chip.
void Resync(int com, int code) {
    owRaiseError_DS9097U(com, code);
    DS2480Detect(com);
}

} // namespace

// Returns 1 once the chip has answered as expected. The mode, level, baud and speed records are
// reset before the first byte is sent, so they hold these values even when detection fails.
int DS2480Detect(int com) {
    if (!ValidCom(com))
        return 0;
    SDS2480State& s = State(com);
    // Ports without the flag keep the latency they had, including any increase made by
    // owLevel_DS9097U.
    if (gTVS.aPortInfo[com].dwFlags & PORT_FLAG_BLUETOOTH)
        s.nLatency = DS_BLUETOOTH_LATENCY_MS;
    s.nMode = DS_MODE_COMMAND;
    s.nLevel = DS_LEVEL_NORMAL; // the break ends any pulse
    s.nBaud = 0;
    s.nSpeed = DS_SPEED_FLEXIBLE;

    CIrdaPort port;
    port.ConfigureCOM(com, DS_BAUD, DS_LINE_PROFILE);
    CIrdaPort::msDelay(500);
    port.BreakCOM(com, 10); // the break resets the chip to its power-up state
    CIrdaPort::msDelay(50);
    port.FlushCOM(com);

    // The chip takes the first byte after a reset to measure the host's timing; it answers nothing.
    const std::uint8_t timing = DS_TIMING_BYTE;
    int written = 0;
    for (int attempt = 0; attempt < 3 && written != 1; ++attempt)
        written = port.WriteCOM(com, &timing, 1);
    if (written != 1) {
        owRaiseError_DS9097U(com, OWERROR_WRITECOM_FAILED);
        DebugOut("-WriteCOM %d %d %d\n", com, written, errno);
        return 0;
    }
    CIrdaPort::msDelay(s.nLatency);

    const std::uint8_t packet[5] = {
        static_cast<std::uint8_t>(s.nSlew | DS_WRITE_SLEW),
        static_cast<std::uint8_t>(s.nWrite1Low | DS_WRITE_WRITE1LOW),
        static_cast<std::uint8_t>(s.nSampleOffset | DS_WRITE_SAMPLEOFFSET),
        DS_READ_BAUD,
        static_cast<std::uint8_t>(s.nBaud | DS_BIT_ONE),
    };
    // Each pass sends the whole packet again, and repeats the write once if nothing was taken. An
    // error raised in the first pass therefore does not mean that detection failed.
    for (int pass = 0; pass < 2; ++pass) {
        port.FlushCOM(com);
        CIrdaPort::msDelay(s.nLatency);
        written = port.WriteCOM(com, packet, sizeof packet);
        if (written == 0)
            written = port.WriteCOM(com, packet, sizeof packet);
        if (written != static_cast<int>(sizeof packet)) {
            owRaiseError_DS9097U(com, OWERROR_WRITECOM_FAILED);
            continue;
        }
        // Five commands give five answers, of which the first three are not compared. With nBaud
        // 0, a fourth byte of 0x00 and a fifth of 0x93 pass: 0x93 & 0xF0 is 0x90 and 0x93 & 0x0C
        // is 0.
        std::uint8_t reply[5] = {};
        CIrdaPort::msDelay(s.nLatency);
        int got = port.ReadCOM(com, reply, 5, sizeof reply);
        if (got == 0) {
            CIrdaPort::msDelay(10 * s.nLatency);
            got = port.ReadCOM(com, reply, 5, sizeof reply);
        }
        if (got != 5) {
            owRaiseError_DS9097U(com, OWERROR_READCOM_FAILED);
            DebugOut("-ReadCOM %d %d %d\n", com, got, errno);
            continue;
        }
        // Byte 3 answers the baud-rate read, byte 4 the single bit 1.
        if ((reply[3] & 0xF1) == 0 && (reply[3] & 0x0E) == s.nBaud && (reply[4] & 0xF0) == 0x90 &&
            (reply[4] & 0x0C) == s.nBaud)
            return 1;
        owRaiseError_DS9097U(com, OWERROR_DS2480_BAD_RESPONSE);
    }
    return 0;
}

// The profile matters just for opening the port, since DS2480Detect configures the line again with
// its own baud rate and profile.
int owAcquire(int com, int profile) {
    if (!ValidCom(com))
        return 0;
    CIrdaPort port;
    // A port that does not open fails the detection below, which raises the errors.
    if (!port.IsPortOpen(com) && !port.OpenCOM(com, DS_BAUD, profile))
        DebugOut("-OpenCOM DS2480 %d\n", com);
    CIrdaPort::msDelay(2000);
    if (!DS2480Detect(com)) {
        owRaiseError_DS9097U(com, OWERROR_DS2480_NOT_DETECTED);
        return 0;
    }
    return 1;
}

// The control lines are lowered while the port is still open; the port's record in gTVS stays as
// it is.
void owRelease_DS9097U(int com) {
    if (!ValidCom(com))
        return;
    CIrdaPort port;
    port.SetDTR(com, false);
    port.SetRTS(com, false);
    port.CloseCOM(com);
}

// Returns the level held afterwards. As 0 stands for the normal level and for a refused request
// alike, a caller asking for a pull-up or program pulse has to compare the result with the level
// it asked for.
int owLevel_DS9097U(int com, int level) {
    if (!ValidCom(com))
        return 0;
    SDS2480State& s = State(com);
    // This makes it cheap for the touch functions to ask for the normal level before their own
    // exchange: usually nothing is sent.
    if (level == s.nLevel)
        return s.nLevel;
    // The flag comes from the last successful reset on this port, so owTouchReset_DS9097U has to
    // run before a program pulse is requested.
    if (level == DS_LEVEL_PROGRAM && !gTVS.ProgramAvailable[com])
        return 0;
    SPacket packet;
    ToCommandMode(s, packet);
    if (level == DS_LEVEL_NORMAL) {
        packet.Add(DS_STOP_PULSE);
        packet.Add(DS_PULSE_5V);
        packet.Add(DS_STOP_PULSE);
        if (!Send(com, packet)) {
            Resync(com, OWERROR_WRITECOM_FAILED);
            return s.nLevel;
        }
        // Three bytes went out but two answers are due. Both need their top three bits set, as in
        // 0xED.
        std::uint8_t reply[2] = {};
        if (ReadReply(com, reply, 2, {s.nLatency})) {
            if ((reply[0] & 0xE0) == 0xE0 && (reply[1] & 0xE0) == 0xE0)
                s.nLevel = DS_LEVEL_NORMAL;
            else
                DS2480Detect(com);
        } else {
            // A missing or short answer is taken as a sign of a slow link, so later waits grow. On
            // a port without the Bluetooth flag 30 becomes 40 and 95 becomes 105, after which it
            // stays.
            if (s.nLatency < 100)
                s.nLatency += 10;
            owRaiseError_DS9097U(com, OWERROR_READCOM_FAILED);
            if (DS2480Detect(com) != 1)
                DS2480Detect(com);
        }
        return s.nLevel;
    }
    const bool program = level == DS_LEVEL_PROGRAM;
    // The pulse length is set before the pulse starts. With no time limit, the pulse lasts until a
    // later call for the normal level or a detection ends it.
    packet.Add(program ? DS_PROGRAM_INFINITE : DS_PULLUP_INFINITE);
    packet.Add(program ? DS_PULSE_12V : DS_PULSE_5V);
    if (!Send(com, packet)) {
        Resync(com, OWERROR_WRITECOM_FAILED);
        return s.nLevel;
    }
    std::uint8_t reply = 0;
    // One answer is read for the two bytes, and it passes with bits 7 and 0 clear: 0x3E & 0x81 is
    // 0, so the new level is recorded.
    if (!ReadReply(com, &reply, 1, {s.nLatency, s.nLatency, 10 * s.nLatency}))
        Resync(com, OWERROR_READCOM_FAILED);
    else if ((reply & 0x81) == 0)
        s.nLevel = level;
    else
        DS2480Detect(com);
    return s.nLevel;
}

// Returns the bit read from the bus; a failed exchange also gives 0, so the result alone cannot
// tell the two apart.
int owTouchBit_DS9097U(int com, int bit) {
    if (!ValidCom(com))
        return 0;
    owLevel_DS9097U(com, DS_LEVEL_NORMAL);
    SDS2480State& s = State(com);
    SPacket packet;
    ToCommandMode(s, packet);
    // At flexible speed a 1 is sent as 0x81 | 0x04 | 0x10 = 0x95 and a 0 as 0x85.
    packet.Add(static_cast<std::uint8_t>(DS_SINGLE_BIT | s.nSpeed | (bit ? DS_BIT_VALUE_ONE : 0)));
    if (!Send(com, packet)) {
        Resync(com, OWERROR_WRITECOM_FAILED);
        return 0;
    }
    std::uint8_t reply = 0;
    if (!ReadReply(com, &reply, 1, {s.nLatency, s.nLatency, s.nLatency, 10 * s.nLatency})) {
        Resync(com, OWERROR_READCOM_FAILED);
        return 0;
    }
    // Both low bits must be set for a 1: 0x97 gives 1, 0x94 gives 0.
    return (reply & 0xE0) == 0x80 && (reply & 0x03) == 0x03 ? 1 : 0;
}

// Returns the byte read back, or 0 on failure, which looks the same as a real 0x00. The chip is
// left in data mode, so a following byte needs no switch.
int owTouchByte_DS9097U(int com, int byte) {
    if (!ValidCom(com))
        return 0;
    owLevel_DS9097U(com, DS_LEVEL_NORMAL);
    SDS2480State& s = State(com);
    SPacket packet;
    if (s.nMode != DS_MODE_DATA) {
        packet.Add(DS_DATA_MODE);
        s.nMode = DS_MODE_DATA;
    }
    const auto b = static_cast<std::uint8_t>(byte);
    packet.Add(b);
    if (b == DS_COMMAND_MODE) // in data mode the chip takes a doubled 0xE3 as one data byte
        packet.Add(b);
    if (!Send(com, packet)) {
        Resync(com, OWERROR_WRITECOM_FAILED);
        return 0;
    }
    std::uint8_t reply = 0;
    if (!ReadReply(com, &reply, 1, {s.nLatency, s.nLatency, 10 * s.nLatency})) {
        Resync(com, OWERROR_READCOM_FAILED);
        return 0;
    }
    return reply;
}

int owTouchReset_DS9097U(int com) {
    if (!ValidCom(com))
        return 0;
    owLevel_DS9097U(com, DS_LEVEL_NORMAL);
    SDS2480State& s = State(com);
    SPacket packet;
    ToCommandMode(s, packet);
    packet.Add(static_cast<std::uint8_t>(DS_RESET | s.nSpeed));
    if (!Send(com, packet)) {
        Resync(com, OWERROR_WRITECOM_FAILED);
        return 0;
    }
    std::uint8_t reply = 0;
    if (!ReadReply(com, &reply, 1, {s.nLatency, s.nLatency, 10 * s.nLatency})) {
        Resync(com, OWERROR_READCOM_FAILED);
        return 0;
    }
    // Example: 0xCD has low bits 01, so a device is present; nChipBits becomes 3 and programming
    // is unavailable. 0xED differs in bit 5 and makes it available.
    const int result = reply & 0x03;
    if (result == 0x01 || result == 0x02) { // presence, alarming presence
        s.nChipBits = (reply >> 2) & 0x07;
        gTVS.ProgramAvailable[com] = (reply >> 5) & 0x01;
        return 1;
    }
    // Even an empty bus leads to a full detection with its fixed delays, so polling for a device
    // this way is slow.
    Resync(com, OWERROR_RESET_FAILED); // a short (00) or no presence (11)
    return 0;
}

// Sends the byte as eight single-bit commands instead of in data mode, because the last one can
// then ask for the strong pull-up right after its bit, leaving no gap in the supply.
int owWriteBytePower_DS9097U(int com, int byte) {
    if (!ValidCom(com))
        return 0;
    SDS2480State& s = State(com);
    SPacket packet;
    ToCommandMode(s, packet);
    packet.Add(DS_PULLUP_INFINITE);
    // Lowest bit first. At flexible speed 0x44 goes out as 85 85 95 85 85 85 95 87, the final 87
    // being a 0 bit with the pull-up flag.
    for (int i = 0; i < 8; ++i) {
        const bool one = (byte >> i) & 1;
        packet.Add(static_cast<std::uint8_t>(DS_SINGLE_BIT | s.nSpeed | (one ? DS_BIT_VALUE_ONE : 0) |
                                             (i == 7 ? DS_BIT_PULLUP_AFTER : 0)));
    }
    if (!Send(com, packet)) {
        Resync(com, OWERROR_WRITECOM_FAILED);
        return 0;
    }
    std::uint8_t reply[9] = {};
    if (!ReadReply(com, reply, 9, {s.nLatency})) {
        Resync(com, OWERROR_READCOM_FAILED);
        return 0;
    }
    if ((reply[0] & 0x81) != 0) {
        DS2480Detect(com);
        return 0;
    }
    // Recorded before the echo is compared: the pull-up is on even if the byte came back changed,
    // and the next touch call must know to end it.
    s.nLevel = DS_LEVEL_STRONG_PULLUP;
    int echo = 0;
    for (int i = 0; i < 8; ++i)
        echo |= (reply[1 + i] & 0x01) << i;
    return echo == (byte & 0xFF) ? 1 : 0;
}

// On success the bytes read from the bus have replaced those in buffer. With reset set, a bus
// reset comes first and its failure ends the call before anything of the block is sent.
int owBlock_DS9097U(int com, int reset, unsigned char* buffer, int length) {
    if (!ValidCom(com) || !buffer || length < 1)
        return 0;
    if (length > OW_DS2480_MAX_BLOCK) {
        owRaiseError_DS9097U(com, OWERROR_BLOCK_TOO_BIG);
        return 0;
    }
    if (reset && !owTouchReset_DS9097U(com)) {
        owRaiseError_DS9097U(com, OWERROR_NO_DEVICES_ON_NET);
        return 0;
    }
    SDS2480State& s = State(com);
    // Sized for the worst case: a mode switch and a block made up entirely of 0xE3, each byte
    // doubled.
    std::uint8_t packet[1 + 2 * OW_DS2480_MAX_BLOCK];
    int n = 0;
    if (s.nMode != DS_MODE_DATA) {
        packet[n++] = DS_DATA_MODE;
        s.nMode = DS_MODE_DATA;
    }
    for (int i = 0; i < length; ++i) {
        packet[n++] = buffer[i];
        if (buffer[i] == DS_COMMAND_MODE) // in data mode the chip takes a doubled 0xE3 as one data byte
            packet[n++] = buffer[i];
    }
    CIrdaPort port;
    port.FlushCOM(com);
    if (port.WriteCOM(com, packet, n) != n) {
        Resync(com, OWERROR_WRITECOM_FAILED);
        return 0;
    }
    // Waits for length bytes, not n, as neither the mode switch nor the doubling is answered. From
    // command mode, FF E3 00 goes out as E1 FF E3 E3 00 (n is 5) and three bytes return.
    if (!ReadReply(com, buffer, length, {s.nLatency, 10 * s.nLatency})) {
        Resync(com, OWERROR_READCOM_FAILED);
        return 0;
    }
    return 1;
}

// Selects the device whose ROM is kept for the port, so owSerialNum_DS9097U must have set it with
// read = 0 or a search must have stored it.
int owAccess_DS9097U(int com) {
    if (!ValidCom(com))
        return 0;
    if (!owTouchReset_DS9097U(com)) {
        owRaiseError_DS9097U(com, OWERROR_NO_DEVICES_ON_NET);
        return 0;
    }
    // The block is sent with reset 0 because the reset has just been done; another one would only
    // repeat it.
    return SendMatchRom(
        State(com).abRom, [com](unsigned char* block, int length) { return owBlock_DS9097U(com, 0, block, length); },
        [com](int code) { owRaiseError_DS9097U(com, code); });
}

// For a port out of range nothing is copied and rom keeps its old contents, with no sign to the
// caller.
void owSerialNum_DS9097U(int com, unsigned char* rom, int read) {
    if (ValidCom(com))
        CopySerialNum(State(com).abRom, rom, read);
}
