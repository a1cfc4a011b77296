#include "meters/ModbusMaster.h"

#include <modbus.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <unistd.h>

#include "core/foundation/Clock.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"

namespace {

constexpr int kRequestGapMs = 100;
constexpr int kTimeoutUs = 300000;

std::mutex g_makerMutex;
ModbusMasterMaker g_maker;

int LibraryError() {
    return errno != 0 ? errno : EIO;
}

class CLibModbusMaster final : public IModbusMaster {
public:
    // lockHolder: the port's descriptor, lent to the master: it holds the device's lock while the
    // library's own descriptor is open (-1 for none); the port keeps it again afterwards when
    // the port is kept.
    CLibModbusMaster(modbus_t* context, int port, int lockHolder)
        : m_ctx(context), m_port(port), m_lockHolder(lockHolder) {}
    ~CLibModbusMaster() override {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
        ReturnPortDescriptor(m_port, m_lockHolder);
    }
    CLibModbusMaster(const CLibModbusMaster&) = delete;
    CLibModbusMaster& operator=(const CLibModbusMaster&) = delete;

    int ReadHoldingFloat(int slave, int address, double& value) override {
        return Read(slave, address, value, false, false);
    }
    int ReadInputFloat(int slave, int address, double& value) override {
        return Read(slave, address, value, true, false);
    }
    int ReadInputInt32(int slave, int address, double& value) override {
        return Read(slave, address, value, true, true);
    }

private:
    int Read(int slave, int address, double& value, bool input, bool integer) {
        // The library tries once; the pause between two requests is ours.
        const std::uint64_t now = ProgramClock().MonotonicMs();
        if (m_bAsked && now - m_lastMs < kRequestGapMs)
            PortPause(static_cast<int>(kRequestGapMs - (now - m_lastMs)), true);
        std::uint16_t words[2] = {};
        errno = 0;
        int rc = modbus_set_slave(m_ctx, slave);
        if (rc == 0)
            rc = input ? modbus_read_input_registers(m_ctx, address, 2, words)
                       : modbus_read_registers(m_ctx, address, 2, words);
        const int error = rc == 2 ? 0 : LibraryError();
        m_lastMs = ProgramClock().MonotonicMs();
        m_bAsked = true;
        if (error != 0)
            return error;
        if (integer) {
            value = static_cast<std::int32_t>((std::uint32_t{words[0]} << 16) | words[1]);
            return 0;
        }
        const double v = modbus_get_float_abcd(words);
        if (!std::isfinite(v))
            return MODBUS_ERR_NOT_FINITE;
        value = v;
        return 0;
    }

    modbus_t* m_ctx;
    int m_port;
    int m_lockHolder;
    std::uint64_t m_lastMs = 0;
    bool m_bAsked = false;
};

int Configure(modbus_t* ctx) {
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_response_timeout(ctx, 0, kTimeoutUs);
    modbus_set_byte_timeout(ctx, 0, kTimeoutUs);
    return modbus_connect(ctx) == 0 ? 0 : LibraryError();
}

int CreateRtuMaster(std::unique_ptr<IModbusMaster>& master, int port, int baud) {
    master.reset();
    const std::string path = GetComDevicePath(port);
    if (path.empty())
        return MODBUS_ERR_NO_DEVICE;
    // The library opens the device itself and takes no lock: the port's own descriptor takes the
    // device's lock first, so a device in use elsewhere is not opened (or set up) by the library,
    // and keeps it while the library's descriptor is open. A port the program keeps (its search
    // probes it, or its bus thread runs) lends the descriptor it kept, and keeps it again after.
    const int lockHolder = TakePortDescriptor(port, true);
    if (lockHolder < 0)
        return -lockHolder;
    errno = 0;
    modbus_t* ctx = modbus_new_rtu(path.c_str(), baud, 'N', 8, 1);
    const int error = ctx ? Configure(ctx) : LibraryError();
    if (error != 0) {
        if (ctx)
            modbus_free(ctx);
        ReturnPortDescriptor(port, lockHolder);
        return error;
    }
    master = std::make_unique<CLibModbusMaster>(ctx, port, lockHolder);
    return 0;
}

} // namespace

int CreateModbusMaster(std::unique_ptr<IModbusMaster>& master, int port, int baud) {
    ModbusMasterMaker maker;
    {
        std::lock_guard lock(g_makerMutex);
        maker = g_maker;
    }
    if (maker) {
        const int error = maker(master, port, baud);
        if (error != 0)
            master.reset();
        return error;
    }
    return CreateRtuMaster(master, port, baud);
}

void DeleteModbusMaster(std::unique_ptr<IModbusMaster>& master) {
    master.reset();
}

std::unique_ptr<IModbusMaster> CreateModbusTcpMaster(const std::string& host, int tcpPort, int& error) {
    errno = 0;
    modbus_t* ctx = modbus_new_tcp(host.c_str(), tcpPort);
    if (!ctx) {
        error = LibraryError();
        return nullptr;
    }
    error = Configure(ctx);
    if (error != 0) {
        modbus_free(ctx);
        return nullptr;
    }
    return std::make_unique<CLibModbusMaster>(ctx, 0, -1);
}

void SetModbusMasterMaker(ModbusMasterMaker maker) {
    std::lock_guard lock(g_makerMutex);
    g_maker = std::move(maker);
}
