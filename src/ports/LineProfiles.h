#pragma once
// The line profiles of the port layer: what each profile number (0..19) sets on a serial line,
// which events it watches, its receive queue, and its read and write time-outs; the accepted
// baud rates; and the read and write deadlines the time-outs give. All pure data and functions,
// so the serial backend and the tests share one table.

#include <cstdint>

#include "core/foundation/Types.h"

constexpr dword MAXDWORD = 0xFFFFFFFFu;

// Read and write time-outs in milliseconds, in the meaning the drivers were written for:
// interval between two bytes, total = multiplier * count + constant.
struct SCommTimeouts {
    dword ReadIntervalTimeout;
    dword ReadTotalTimeoutMultiplier;
    dword ReadTotalTimeoutConstant;
    dword WriteTotalTimeoutMultiplier;
    dword WriteTotalTimeoutConstant;
};

// Events a port watches.
enum : dword {
    EV_RXCHAR = 0x1,
    EV_TXEMPTY = 0x4,
    EV_BREAK = 0x40,
    EV_ERR = 0x80,
};

enum : int { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2, PARITY_MARK = 3, PARITY_SPACE = 4 };

// Frame format and modem-line settings of a serial line.
struct SLineSettings {
    int nBaud = 9600;
    int nDataBits = 8;
    int nParity = PARITY_NONE;
    int nStopBits = 1;         // 1 or 2
    bool bCtsFlow = false;     // output waits for CTS (hardware flow control)
    bool bXonXoff = false;     // software flow control
    bool bDtr = true;          // DTR raised while the port is open
    bool bRts = true;          // RTS raised while the port is open
    bool bParityCheck = false; // parity errors are counted (bytes are passed on as received)
    bool operator==(const SLineSettings&) const = default;
};

// How a profile builds its line settings.
enum class EDcbKind {
    Preset,          // 8N1, CTS output flow, DTR and RTS on
    PresetTextN,     // preset, then text N (8N1, no flow, DTR on, RTS off)
    TextN,           // text N alone
    TextE,           // 7E1, no flow, DTR on, RTS off
    TextER,          // 7E1, no flow, DTR on, RTS on
    Direct1Wire,     // 8N1, no flow, DTR and RTS on
    DirectRS485,     // 7E1 with parity check, DTR off, RTS on
    DirectModbus,    // 8E1 with parity check, DTR off, RTS on
    ZeroTextN,       // a zeroed block, then text N
    PresetTextNNoRts // preset, text N, RTS off
};

struct SLineProfile {
    EDcbKind dcb;
    dword eventMask; // set by OpenCOM
    int nRxQueue;
    SCommTimeouts timeouts;
    bool bRxCharOnly; // ConfigureCOM leaves the event mask at EV_RXCHAR alone
};

constexpr int LINE_PROFILE_COUNT = 20;

// The profiles by what they serve (the numbers the drivers pass to OpenCOM).
enum ELineProfile : int {
    LINE_PROFILE_GSM = 0,             // GSM modems
    LINE_PROFILE_1WIRE = 2,           // serial 1-Wire adapters, S0 probe (own Bluetooth time-outs)
    LINE_PROFILE_NMEA = 3,            // NMEA receivers, 4800-baud probes, X10, S0 inputs
    LINE_PROFILE_COUNTER_CARD = 5,    // counter card, 9600-baud probe
    LINE_PROFILE_OPEN_RETRY = 6,      // time-outs of the open's retry
    LINE_PROFILE_RS485 = 7,           // RS485 counters, 1200 baud 7E1
    LINE_PROFILE_MODBUS_RTU = 8,      // Modbus RTU on RS485
    LINE_PROFILE_PUSHED_TELEGRAM = 9, // pushed meter telegrams
    LINE_PROFILE_SML = 10,            // SML meters, probes at 9600
    LINE_PROFILE_IEC62056 = 12,       // IEC 62056-21 meters and pushed readouts
    LINE_PROFILE_FINE_DUST = 17,      // fine-dust sensor
    LINE_PROFILE_SERIAL_DEVICE = 18,  // serial devices described by INI files
};

// Row n of the profile table; any number outside 0..19 gives the default row.
const SLineProfile& GetLineProfile(int profile);

// The time-outs a profile sets; profile 2 has its own for Bluetooth ports.
SCommTimeouts GetProfileTimeouts(int profile, bool bluetooth);

// Accepted baud rates, in order.
constexpr int kBaudRates[] = {300,   1200,  1920,  2400,   4800,   9600,   14400,  19200, 28800,
                              38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800};

// Maps a requested baud rate: below 110 gives 9600, above 460800 gives 460800, a listed rate
// itself; 0 when the rate is refused.
int MapBaudRate(int baud);

// The line settings profile gives at the (already mapped) baud rate.
SLineSettings BuildLineSettings(int profile, int baud);

// The settings of SetCOMLine's mode text; false (and nothing changed) for a parity code outside
// 0..4, data bits outside 5..8 or stop bits other than 1 and 2.
bool BuildLineFromMode(int baud, int parity, int dataBits, int stopBits, SLineSettings& line);

// How long one read may wait. Milliseconds; -1 means no limit.
struct SReadPlan {
    bool bAtOnce;    // return what is queued without waiting
    bool bAnyByte;   // return as soon as at least one byte came
    int nTotalMs;    // from the start of the read
    int nIntervalMs; // between two bytes, once the first came
};
SReadPlan PlanRead(const SCommTimeouts& timeouts, int count);

// Total time a write of length bytes may take; -1 no limit.
int PlanWrite(const SCommTimeouts& timeouts, int length);
