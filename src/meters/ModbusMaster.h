#pragma once
// The Modbus master the library buses and the INI-described Modbus devices use: reads of one
// float from two registers (the first register the more significant half). The program's
// master is libmodbus in RTU mode on the tty of a COM number; a TCP master serves tests.
// Addresses are 0-based (the register reference minus 1).

#include <functional>
#include <memory>
#include <string>

class IModbusMaster {
public:
    virtual ~IModbusMaster() = default;
    // 0 and the float on success, else a non-zero error code.
    virtual int ReadHoldingFloat(int slave, int address, double& value) = 0;
    virtual int ReadInputFloat(int slave, int address, double& value) = 0;
    // A 32-bit integer from two input registers (first register high): 0 or an error code.
    virtual int ReadInputInt32(int slave, int address, double& value) = 0;
};

// Error codes of our own beside the library's.
enum : int {
    MODBUS_ERR_NO_DEVICE = 129,  // the COM number has no device
    MODBUS_ERR_NOT_FINITE = 130, // the registers held no finite number
    MODBUS_ERR_FREQUENCY = 131,  // an implausible mains frequency
};

// A master in RTU mode on the tty of the port's COM-map entry at baud, 8N1, one try per
// request, 100 ms between requests, 300 ms response and byte time-outs. 0: master holds it;
// else master is empty and the library's error code is returned.
int CreateModbusMaster(std::unique_ptr<IModbusMaster>& master, int port, int baud);
// Deletes the master (the library closes the port) and clears it.
void DeleteModbusMaster(std::unique_ptr<IModbusMaster>& master);

// A master over Modbus TCP (tests): the same reads, to a server on host:tcpPort.
std::unique_ptr<IModbusMaster> CreateModbusTcpMaster(const std::string& host, int tcpPort, int& error);

// Tests put another maker in place of the RTU master (null restores it). Only while no master
// is made.
using ModbusMasterMaker = std::function<int(std::unique_ptr<IModbusMaster>& master, int port, int baud)>;
void SetModbusMasterMaker(ModbusMasterMaker maker);
