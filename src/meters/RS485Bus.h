#pragma once
// RS485 meter buses served with the program's own frames: a DL/T 645 meter (bus kind 1) and a
// Modbus meter read with function-04 frames (bus kind 2), one meter per bus, 1200 baud 8E1.
// The hardware search probes a port with DetectRS485Protocol and starts the bus thread
// MODBUS_ThreadProc for a bus it entered into gTVS.g_ModbusBuses; the thread polls the meter
// of the bus into its record of gTVS.g_ModbusMeters, ages the bus in gTVS.aModbusNodes and
// reports it lost or back (event 0xF182). The bus and meter tables never shrink.

#include <functional>

constexpr int kModbusTableSize = 32;
constexpr int kRS485BusEvent = 0xF182;

// One own Modbus read of input registers (byteCount 4: one float): 1 and value set, else 0.
int ReadModbusInputRegs(int port, int slave, int registerNumber, int byteCount, double& value);
// One DL/T 645 read of an identifier given by its two wire bytes: 1 and value set, else 0.
int ReadDLT645Value(int port, int wireDI0, int wireDI1, double& value, int divisor);

// One poll of the meter of a kind-2 bus: registers read (0..5).
int ReadModbusOwnMeter(int bus);
// One poll of the meter of a kind-1 bus: identifiers read (0..14).
int ReadDRT_301M(int bus);

// 2 an own-frame Modbus meter answers, 1 a DL/T 645 meter, 0 nothing (or the port is not
// open). Leaves the port at 1200 baud 8E1.
int DetectRS485Protocol(int port);

// The bus thread; returns the port number.
int MODBUS_ThreadProc(int bus);
// Starts the thread of a bus when a bus is registered: 1, else 0.
int StartModbusThread(int bus);
// After the stop flag was set: joins every bus thread of this file and of the library buses.
void JoinModbusThreads();

// Device events of the buses go through MyWinHelp unless a test installs its own sink (null
// restores MyWinHelp). Only while no bus thread runs.
using ModbusEventSink = std::function<void(int code, int state, int extra)>;
void SetModbusEventSink(ModbusEventSink sink);
void ReportModbusEvent(int state, int port);

// Threads of the bus modules: started through here so that one join ends them all. The thread
// keeps the port of bus (its record's) while it runs. False when the thread could not be created.
bool StartModbusBusThread(int bus, std::function<void()> body);
