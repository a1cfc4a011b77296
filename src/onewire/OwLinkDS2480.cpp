#include "onewire/OwLinkDS2480.h"

#include <cerrno>
#include <cstdint>

#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "onewire/OwError.h"
#include "ports/IrdaPort.h"

namespace {

constexpr int DS_MODE_COMMAND = 2;
constexpr int DS_SPEED_FLEXIBLE = 4;
constexpr int DS_LINE_PROFILE = 2;
constexpr int DS_BAUD = 9600;
constexpr int DS_BLUETOOTH_LATENCY_MS = 80;
constexpr std::uint32_t PORT_FLAG_BLUETOOTH = 0x20;

constexpr std::uint8_t DS_TIMING_BYTE = 0xC1;
constexpr std::uint8_t DS_WRITE_SLEW = 0x11;
constexpr std::uint8_t DS_WRITE_WRITE1LOW = 0x41;
constexpr std::uint8_t DS_WRITE_SAMPLEOFFSET = 0x51;
constexpr std::uint8_t DS_READ_BAUD = 0x0F;
constexpr std::uint8_t DS_BIT_ONE = 0x91;

SDS2480State& State(int com) {
    return gTVS.g_DS2480State[com];
}

// The port number errors are raised on: the COM number as a serial 1-Wire port.
int ErrorPort(int com) {
    return com & 0xFF;
}

bool ValidCom(int com) {
    return com >= 1 && com <= COM_PORT_LAST;
}

} // namespace

int DS2480Detect(int com) {
    if (!ValidCom(com))
        return 0;
    SDS2480State& s = State(com);
    if (gTVS.aPortInfo[com].dwFlags & PORT_FLAG_BLUETOOTH)
        s.nLatency = DS_BLUETOOTH_LATENCY_MS;
    s.nMode = DS_MODE_COMMAND;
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
        owRaiseError(ErrorPort(com), OWERROR_WRITECOM_FAILED);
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
    for (int pass = 0; pass < 2; ++pass) {
        port.FlushCOM(com);
        CIrdaPort::msDelay(s.nLatency);
        written = port.WriteCOM(com, packet, sizeof packet);
        if (written == 0)
            written = port.WriteCOM(com, packet, sizeof packet);
        if (written != static_cast<int>(sizeof packet)) {
            owRaiseError(ErrorPort(com), OWERROR_WRITECOM_FAILED);
            continue;
        }
        std::uint8_t reply[5] = {};
        CIrdaPort::msDelay(s.nLatency);
        int got = port.ReadCOM(com, reply, 5, sizeof reply);
        if (got == 0) {
            CIrdaPort::msDelay(10 * s.nLatency);
            got = port.ReadCOM(com, reply, 5, sizeof reply);
        }
        if (got != 5) {
            owRaiseError(ErrorPort(com), OWERROR_READCOM_FAILED);
            DebugOut("-ReadCOM %d %d %d\n", com, got, errno);
            continue;
        }
        // Byte 3 answers the baud-rate read, byte 4 the single bit 1.
        if ((reply[3] & 0xF1) == 0 && (reply[3] & 0x0E) == s.nBaud && (reply[4] & 0xF0) == 0x90 &&
            (reply[4] & 0x0C) == s.nBaud)
            return 1;
        owRaiseError(ErrorPort(com), OWERROR_DS2480_BAD_RESPONSE);
    }
    return 0;
}

int owAcquire(int com, int profile) {
    if (!ValidCom(com))
        return 0;
    CIrdaPort port;
    if (!port.IsPortOpen(com))
        port.OpenCOM(com, DS_BAUD, profile);
    CIrdaPort::msDelay(2000);
    if (!DS2480Detect(com)) {
        owRaiseError(ErrorPort(com), OWERROR_DS2480_NOT_DETECTED);
        return 0;
    }
    return 1;
}

void owRelease_DS9097U(int com) {
    if (!ValidCom(com))
        return;
    CIrdaPort port;
    port.SetDTR(com, false);
    port.SetRTS(com, false);
    port.CloseCOM(com);
}
