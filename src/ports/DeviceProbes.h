#pragma once
// The device probes of the hardware detection. Each decides whether one kind of device sits on a
// port and, with the start flag, registers it: takes a slot of its device table under the
// detection lock, records the port there, remembers the kind under the port's serial text and
// starts the device's driver through the detection hooks (ports/DetectionHooks.h).
//
// Results: nonzero means recognised (and, with start, registered): the detection of the port
// ends. 0 means not recognised. With the start flag clear a probe only classifies: it sets the
// port's kind, closes the port and returns 1.

#include <initializer_list>
#include <string_view>

#include "core/foundation/Types.h"

// --- meters, receivers and modems (a serial device named by a description file is started by
// StartDescribedSerialDevice, ports/DetectionThread.h) ---
// probeRow: the meter row the caller read the meter into (ports/MeterProbeRows.h), moved into the
// slot taken; -1: nothing was read, the slot starts empty.
int FindAndStartEDL(int port, int kind, int start, int step, int useFlag, int probeRow = -1);
int RegisterEDLMeter(int port, int start, int step, int useFlag);
// sentenceKinds: the NMEA sentence kinds the port showed (GPS_KIND_... bits), added to the record
// the receiver gets.
int FindAndStartGPS(int port, int start, int step, dword sentenceKinds = 0);
int FindAndStartGSM(int port, int start, int step);
// answer: what the card sent, for the trace.
int FindAndStartMFC(int port, int start, int step, std::string_view answer = {});
int FindAndStartSDS011(int port, int start, int step);
int FindAndStartX10(int port, int start, int step); // always 0

// --- bus and adapter probes ---
int FindAndStartTLNAdapter(int port, int start, int step);
int FindAndStartRS485(int port, int start, int step);
int FindAndStartS0(int port, int start, int step);
// The threads of the S0 adapters a search finds start together, in port order, when that search
// ends: the start-up search (held from the program's start until FinishHardwareSearch releases
// it) and a search from the COM-port manager (held while it is open; its close starts them). An
// adapter registered while no search holds the starts back (found by a detection thread that
// outlived the start-up search's time-out) gets its thread as it is registered, through the
// detection hook StartS0Thread; when that thread cannot be started the port is given up with the
// search's keep. So no adapter's port stays kept without a thread.
void HoldS0Starts();
void ReleaseS0Starts();
int FindAndStartUniModbus(int port, int start, int step);
// A Modbus device described by an INI file: registers it and returns 0 (the detection goes on).
int FindAndStartModbusDevice(int port, int start, int step);

// The register number of a description's row 7 as an offset: 40001 reads at 1, 30010 at 10.
int ReduceModbusRegister(int registerNumber);

// The converter filters of the bus probes: vendor 0x0403, one of the product ids (none: any)
// and a serial text of 5 or more characters.
bool PassesConverterFilter(int port, std::initializer_list<int> productIds);
