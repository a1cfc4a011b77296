/*
 * Answers Modbus requests from a shared table of register maps, over a pseudo-terminal pair or a
 * loopback TCP socket. A server's constructor opens its descriptors, builds a libmodbus context
 * and then starts a thread; the thread polls for a frame and passes it to CModbusSlaves::Reply,
 * which finds the map by slave address and sends the answer through that context. A mutex lets a
 * test change registers while a server is answering. The servers keep a reference to the slaves,
 * so the CModbusSlaves object must outlive them.
 */
#include "ModbusServers.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

CModbusSlaves::~CModbusSlaves() {
    for (auto& [address, map] : m_maps)
        modbus_mapping_free(map);
}

void CModbusSlaves::AddSlave(int address, int holdingCount, int inputCount) {
    std::lock_guard lock(m_lock);
    // Adding an address again frees its old map and starts with zeroed tables; the lock keeps
    // Reply from using the old one meanwhile.
    if (m_maps.count(address))
        modbus_mapping_free(m_maps[address]);
    m_maps[address] = modbus_mapping_new(0, 0, holdingCount, inputCount);
}

namespace {
void PutFloat(std::uint16_t* table, int count, int reg, float value) {
    // A float takes two registers, so with 400 of them the last usable reg is 398; a write outside
    // the table is dropped silently.
    if (reg < 0 || reg + 1 >= count)
        return;
    const auto bits = std::bit_cast<std::uint32_t>(value);
    table[reg] = static_cast<std::uint16_t>(bits >> 16);
    table[reg + 1] = static_cast<std::uint16_t>(bits);
}
} // namespace

void CModbusSlaves::SetHoldingFloat(int address, int reg, float value) {
    std::lock_guard lock(m_lock);
    // at() throws std::out_of_range for an address that AddSlave has not been given.
    modbus_mapping_t* map = m_maps.at(address);
    PutFloat(map->tab_registers, map->nb_registers, reg, value);
}

void CModbusSlaves::SetInputFloat(int address, int reg, float value) {
    std::lock_guard lock(m_lock);
    modbus_mapping_t* map = m_maps.at(address);
    PutFloat(map->tab_input_registers, map->nb_input_registers, reg, value);
}

void CModbusSlaves::Reply(modbus_t* ctx, const std::uint8_t* request, int length, int slave) {
    std::lock_guard lock(m_lock);
    modbus_set_slave(ctx, slave);
    const auto it = m_maps.find(slave);
    if (it == m_maps.end()) {
        modbus_reply_exception(ctx, request, MODBUS_EXCEPTION_GATEWAY_TARGET);
        return;
    }
    modbus_reply(ctx, request, length, it->second);
}

CModbusRtuServer::CModbusRtuServer(CModbusSlaves& slaves) : m_slaves(slaves) {
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        return;
    termios raw{};
    tcgetattr(m_master, &raw);
    // Raw mode turns off echo and character translation, which would alter binary frames, such as
    // a 0x0D byte turned into 0x0A.
    cfmakeraw(&raw);
    tcsetattr(m_master, TCSANOW, &raw);
    m_slavePath = name;
    m_ctx = modbus_new_rtu(name, 9600, 'N', 8, 1);
    modbus_set_socket(m_ctx, m_master);
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

CModbusRtuServer::~CModbusRtuServer() {
    // The thread uses the context and the descriptors, so it must end before they are released;
    // its 20 ms poll lets it notice the stop.
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
    if (m_ctx)
        modbus_free(m_ctx); // the descriptors are ours
    if (m_master >= 0)
        close(m_master);
    if (m_slave >= 0)
        close(m_slave);
}

// Requests of function 03 and 04 are 8 bytes: slave, function, address, count, CRC.
void CModbusRtuServer::Run(std::stop_token stop) {
    std::vector<std::uint8_t> pending;
    while (!stop.stop_requested()) {
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        std::uint8_t buffer[256];
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pending.insert(pending.end(), buffer, buffer + n);
        // A read may bring part of a frame or several: 20 pending bytes give two replies and leave
        // 4 for later.
        while (pending.size() >= 8) {
            m_slaves.Reply(m_ctx, pending.data(), 8, pending[0]);
            pending.erase(pending.begin(), pending.begin() + 8);
        }
    }
}

CModbusTcpServer::CModbusTcpServer(CModbusSlaves& slaves) : m_slaves(slaves) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so the system picks a free port and getsockname reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 4) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_ctx = modbus_new_tcp("127.0.0.1", m_port);
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

CModbusTcpServer::~CModbusTcpServer() {
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
    if (m_ctx)
        modbus_free(m_ctx);
    if (m_listen >= 0)
        close(m_listen);
}

// One client at a time; each master the test makes connects anew.
void CModbusTcpServer::Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        const int client = accept(m_listen, nullptr, nullptr);
        if (client < 0)
            continue;
        modbus_set_socket(m_ctx, client);
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop.stop_requested()) {
            pollfd c{client, POLLIN, 0};
            if (poll(&c, 1, 20) <= 0)
                continue;
            const int length = modbus_receive(m_ctx, query);
            if (length <= 0)
                break; // the master hung up
            // Byte 6 of a TCP frame is the unit identifier, after two bytes each of transaction,
            // protocol and length.
            m_slaves.Reply(m_ctx, query, length, query[6]);
        }
        close(client);
    }
}
