#pragma once
// RS485 pulse counters: the sign-on, the 255-byte answer frame and its decoder, the poll, the
// probe of the hardware search and the thread that keeps the first registered counter read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "meters/DeviceThreadHost.h"

constexpr int RS485_FRAME_SIZE = 255;
// Poll results.
constexpr int RS485_FRAME_VALID = 255;
constexpr int RS485_BAD_CHECKSUM = 2;
constexpr int RS485_NO_FRAME = 0;

// The sign-on that asks a counter for its frame.
inline constexpr char kRS485SignOn[] = "/?999999999999!\r\n";

// What a valid frame delivers.
struct SRS485Reading {
    std::int32_t nEnergy = 0;   // kWh in hundredths
    std::int32_t nReactive = 0; // kvarh in hundredths
    double dPower = 0;          // W
    double dVoltage = 0;        // V
    double dCurrent = 0;        // A
    double dPowerFactor = 0;    // 2 - cos phi for a capacitive load
    std::string time;           // "hhmmss"
    std::string date;           // "ddmmyy"
    std::string meterType;      // "%x.%x" of the two type bytes
    int firmware = 0;
};

// The low 8 bits of the sum of bytes[first] up to, not including, bytes[end].
std::uint8_t CalcByteSum8(std::span<const std::uint8_t> bytes, std::size_t first, std::size_t end);

// Checks a received answer (count bytes of a zero-filled 255-byte buffer): RS485_BAD_CHECKSUM
// when byte 254 is not the byte sum of bytes 1..253 (an incomplete answer included),
// RS485_FRAME_VALID with reading filled for a complete frame, RS485_NO_FRAME otherwise.
int DecodeRS485Frame(std::span<const std::uint8_t, RS485_FRAME_SIZE> frame, int count, SRS485Reading& reading);

// One poll of counter index (0..7): sign-on, answer, and the values of a valid frame stored in the
// counter's record. The poll duration is stored either way. Returns the decoder's result.
int PollRS485Counter(int index);
int PollRS485CounterOn(IDeviceThreadHost& host, int index);

// True when a counter's answer ends here: CR LF ETX (the check byte follows).
bool IsRS485AnswerEnd(std::string_view answer);
// The probe on an already opened port: the sign-on, then up to 2800 ms for an answer ending in
// CR LF ETX. The bytes of the answer (an echo of the sign-on included), 0 when none came, when
// the program stops, or at once when a counter is registered already.
int ProbeRS485Counter(int port);

// Starts the thread of counter index: 0 when a counter thread was already started (option bit
// 36) or no counter is registered, else 1.
int StartRS485Thread(int index);
// The thread; returns the port number (0 for an index above 7).
int RS485_ThreadProc(int index, IDeviceThreadHost& host);
// Asks the counter thread to end (after bStop was set) and joins it.
void JoinRS485Thread();
