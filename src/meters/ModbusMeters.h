#pragma once
// Modbus energy meters of the SDM kind read through the Modbus master (ModbusMaster.h): the
// search of a bus at one speed, the poll of one meter, and the thread of a library bus. Meter
// records live in gTVS.g_ModbusMeters; a bus owns nMeters consecutive records from nFirstMeter
// on, and every record keeps its meter's own model, system type and slave address.
//
// Models: 16 (holding reference 13 reads a frequency), 7 and 6 (holding reference 11, the
// system type, is not 0; 6 at 2400 baud), 3, 4 and 5 (system type 0: told apart by input
// references 385 and 71 and the speed). Models 5, and 7 with a system type of 2 or more, are
// read as three-phase meters.

#include <memory>

#include "core/state/DeviceRecords.h"
#include "meters/ModbusMaster.h"

// Searches slave addresses 1..8 at baud on the port. meters holds on entry the first free
// meter record and on return the number of meters found, entered into consecutive records from
// that record on with their model, system type, slave address, port and id; firstAddress
// receives the lowest answering address when it was 0. Result: the model code of the last
// meter found, 0 when none answered or the master could not be made. The master is deleted
// before the function returns.
int SearchModbusMeters(std::unique_ptr<IModbusMaster>& master, int port, int baud, int& meters, int& firstAddress);

// One float of input register address (reference + 1) times factor: 0, or the master's error
// code, or 131 when address 70 (the frequency) holds a value outside 47.5..52.5 and
// 57.5..62.5.
int ReadSDMFloat(IModbusMaster& master, int slave, int address, double& value, double factor);

// One poll of the n-th meter of a bus (1..nMeters): 1 when it answered, else 0.
int ReadSDMxxx(IModbusMaster& master, int bus, int n);

// The thread of a library bus; returns the port number.
int ModbusLibAdapter_ThreadProc(int bus);
// Starts the thread of a bus when a bus is registered: 1, else 0.
int StartModbusLibAdapterThread(int bus);

// True for the meters read as three-phase meters.
bool IsThreePhaseModbusMeter(int model, int systemType);

// The filter start states the search gives a meter.
void SetModbusMeterFilterStart(SModbusMeter& meter);
