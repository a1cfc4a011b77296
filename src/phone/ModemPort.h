#pragma once
// The GSM modem's serial layer: opens the modem's COM port through the port layer's serial
// backend (8N1, raw, DTR and RTS driven by explicit calls), runs a reader thread that hands every
// received byte to the driver's receive callback and a keep-alive thread that calls the driver's
// keep-alive callback again and again, writes, and closes with bounded waits.
//
// The reader waits on the port's descriptor and on an event descriptor that a close signals, so
// a silent modem never keeps it from ending. Ports above 255 open without a device: nothing is
// read, writes are dropped.
//
// Every pause of the modem code goes through GsmPause and every tick is GsmTick (the program's
// one clock), so a test clock drives both.

#include <cstdint>
#include <functional>

#include "core/foundation/Clock.h"

// --- pauses and ticks ---

// Milliseconds of the program clock's monotonic count (32 bits, as the modem's tick fields).
std::uint32_t GsmTick();

// Pauses ms milliseconds on the program clock; false when the pause ended early because the
// program or the modem stops (bStop, or GSM_Exit ran). who is EWaiter::Modem, or
// EWaiter::ModemKeepAlive for the pause that paces the keep-alive loop (tests treat it apart).
bool GsmPause(int ms, EWaiter who = EWaiter::Modem);

// Has GSM_Exit asked everything to stop (cleared by the next open)?
bool IsGsmStopping();
void SetGsmStopping(bool stopping);

// Is the calling thread the serial layer's keep-alive (or reader) thread?
bool IsGsmKeepAliveThread();

// --- the port ---

using GsmReceiveCallback = void (*)(std::uint8_t byte);
using GsmKeepAliveCallback = void (*)();

// Opens the port and starts the threads (the keep-alive thread only when none runs); 1 when the
// port is open and the threads run, 0 otherwise.
int GSM_OpenPort(int port, GsmReceiveCallback onReceive, GsmKeepAliveCallback keepAlive, int baud);
// Clears the run flag, stops the reader and closes the port; 1 after closing, 0 when the port
// was closed already. Waits for each thread at most 6 + 50 base delays, never for the calling
// thread.
int GSM_ClosePort(int port);
// 1 when the bytes were written (or the port drops them), 0 when the port is closed or the
// write failed.
[[nodiscard]] int GSM_WritePort(int port, const void* bytes, int count);
// The bytes read into buffer (at most maximum), 0 when none wait or the port is closed.
int GSM_ReadPort(int port, void* buffer, int maximum);
// Drops both directions of the port's queues; 1 done, 0 not open.
int GSM_PurgePort(int port);
// Holds a break on the line for ms; 1 done.
int GSM_BreakPort(int port, int ms);
// Is the reader thread running?
bool IsGsmReaderRunning();
// Joins the keep-alive thread (bounded) once the run flag is clear; GSM_Exit calls it.
void GSM_StopKeepAlive();
