#pragma once
// libmodbus's own server as the peer of our Modbus master: slaves with register maps, served
// over Modbus RTU on a pseudo-terminal pair (the server writes through libmodbus on the master
// descriptor) or over Modbus TCP on the loopback interface. A request to an address without a
// map is answered with the gateway exception, so a search over eight addresses stays fast.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct _modbus;
struct _modbus_mapping_t;

// The register maps of the slaves. Floats are stored as two words, the more significant first.
class CModbusSlaves {
public:
    ~CModbusSlaves();
    // A slave with holding and input register tables of the given sizes (0: the function fails
    // with an exception for every address).
    void AddSlave(int address, int holdingCount = 400, int inputCount = 400);
    void SetHoldingFloat(int address, int reg, float value);
    void SetInputFloat(int address, int reg, float value);
    // Answers one request (RTU or TCP frame as libmodbus received it) on ctx.
    void Reply(_modbus* ctx, const std::uint8_t* request, int length, int slave);

private:
    std::mutex m_lock;
    std::map<int, _modbus_mapping_t*> m_maps;
};

class CModbusRtuServer {
public:
    explicit CModbusRtuServer(CModbusSlaves& slaves);
    ~CModbusRtuServer();
    const std::string& SlavePath() const { return m_slavePath; }

private:
    void Run(std::stop_token stop);
    CModbusSlaves& m_slaves;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    _modbus* m_ctx = nullptr;
    std::jthread m_thread;
};

class CModbusTcpServer {
public:
    explicit CModbusTcpServer(CModbusSlaves& slaves);
    ~CModbusTcpServer();
    int Port() const { return m_port; }

private:
    void Run(std::stop_token stop);
    CModbusSlaves& m_slaves;
    int m_listen = -1;
    int m_port = 0;
    _modbus* m_ctx = nullptr;
    std::jthread m_thread;
};
