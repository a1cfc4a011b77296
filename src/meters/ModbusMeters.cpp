/*
 * Finds SDM energy meters behind a Modbus master and polls them from one thread per bus. The
 * search probes slave addresses and enters what it finds into consecutive records of
 * gTVS.g_ModbusMeters; the bus thread reaches its records through the bus's nFirstMeter and
 * nMeters. One cycle of that thread opens a master, polls until no meter answers, reports the
 * bus's health and deletes the master. The records are shared global state, written field by field
 * with relaxed stores, and a value is stored before it is marked as read.
 */
#include "meters/ModbusMeters.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/help/DeviceHealth.h"
#include "core/log/DebugOut.h"
#include "core/system/ResourceMeters.h"
#include "meters/Kalman.h"
#include "meters/RS485Bus.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kHoldingFrequency = 12;  // holding reference 13
constexpr int kHoldingSystemType = 10; // holding reference 11
constexpr int kInputProbe = 384;       // input reference 385
constexpr int kInputFrequency = 70;    // input reference 71
constexpr int kMaxAddress = 8;
constexpr dword kPortReserved = 0x08;
constexpr dword kPortThreadEnded = 0x10;

// Mains of 50 Hz or 60 Hz, each with 2.5 Hz of play; 55.0 lies between the two windows and fails,
// and so does NaN.
bool InFrequencyWindow(double f) {
    return (f >= 47.5 && f <= 52.5) || (f >= 57.5 && f <= 62.5);
}

// One range without a gap, so 55.0 passes here. A frequency read through ReadSDMFloat has to pass
// both tests, which leaves 49.1..52.5 and 57.5..60.9.
bool InSearchWindow(double f) {
    return f >= 49.1 && f <= 60.9;
}

// The model and system type of the meter at address, or nothing when it did not answer.
struct SFoundModel {
    int nModel;
    int nSystemType;
};
// Tells the models apart by which registers answer and with what. Only the read of the system type
// decides that no meter is there; a failed read before or after it merely helps to choose the
// model.
std::optional<SFoundModel> ProbeMeter(IModbusMaster& master, int address, int baud) {
    const bool slow = baud == 2400;
    double v = 0;
    if (master.ReadHoldingFloat(address, kHoldingFrequency, v) == 0 && InSearchWindow(v))
        return SFoundModel{16, 0};
    if (master.ReadHoldingFloat(address, kHoldingSystemType, v) != 0 || std::fabs(v) >= 2147483647.0)
        return std::nullopt;
    // The fraction is dropped: 0.9 becomes 0 and goes on to the tests for system type 0.
    const int systemType = static_cast<int>(v);
    if (systemType != 0)
        return SFoundModel{slow ? 6 : 7, systemType};
    // The read goes out at 2400 baud too, but there its outcome changes nothing: the model is 4
    // either way.
    if (master.ReadInputFloat(address, kInputProbe, v) != 0 || slow)
        return SFoundModel{slow ? 4 : 3, 0};
    double f = 0;
    // Register 384 answered, so the frequency decides: 50.0 gives model 3, while a failed read,
    // 55.0 or 48.0 gives model 5.
    const bool plausible = ReadSDMFloat(master, address, kInputFrequency, f, 1.0) == 0 && InSearchWindow(f);
    return SFoundModel{plausible ? 3 : 5, 0};
}

// Builds the id in a zeroed local of the field's size, so that a short serial leaves nothing of a
// former id behind and a long one is cut.
void CopyMeterId(SModbusMeter& meter, int port) {
    const std::string serial = GetPortSerial(port);
    char id[sizeof meter.szMeterId] = {};
    std::memcpy(id, serial.data(), std::min(serial.size(), sizeof id));
    std::memcpy(meter.szMeterId, id, sizeof id);
}

// Turns the bus's own count, which starts at 1, into a table index: with nFirstMeter 4, n = 2 is
// record 5. The sum is formed in 64 bits so that it cannot overflow, then clamped to the table;
// bus itself is not checked here.
SModbusMeter& MeterOf(int bus, int n) {
    const long long index = static_cast<long long>(LoadRelaxed(gTVS.g_ModbusBuses[bus].nFirstMeter)) + n - 1;
    return gTVS.g_ModbusMeters[std::clamp<long long>(index, 0, kModbusTableSize - 1)];
}

// Drops the fraction: a register value of 123.456 arrives as about 12345.6 and becomes 12345. NaN,
// infinity and magnitudes beyond int32 give nothing, because casting them would be undefined.
std::optional<std::int32_t> EnergyOf(double hundredths) {
    if (!std::isfinite(hundredths) || std::fabs(hundredths) > 2147483647.0)
        return std::nullopt;
    return static_cast<std::int32_t>(hundredths);
}

// Port and speed are taken once, at construction, whereas the number of meters is read anew for
// each round. An empty m_master means that no master is open.
class CLibBusThread {
public:
    explicit CLibBusThread(int bus)
        : m_bus(bus), m_port(LoadRelaxed(gTVS.g_ModbusBuses[bus].nPort)),
          m_baud(LoadRelaxed(gTVS.g_ModbusBuses[bus].nBaud)),
          m_health([port = m_port](int state) { ReportModbusEvent(state, port); }, PortLossMark(m_port),
                   &gTVS.aModbusNodes[bus].nAge()) {}
    int Run();

private:
    // A good poll of a bus reported lost reports it back at once; the cycle goes on as long as
    // the meters answer.
    int PollAll() {
        int r = 0;
        const int meters = std::clamp(LoadRelaxed(gTVS.g_ModbusBuses[m_bus].nMeters), 0, kModbusTableSize);
        for (int n = 1; n <= meters && m_master; ++n)
            r += ReadSDMxxx(*m_master, m_bus, n);
        // r counts the meters that answered, so one of several is enough for the bus to count as
        // alive. A round without an answer reports nothing here; Run does that at the end of its
        // cycle.
        if (r > 0 && m_port > 0 && m_port < MAX_PORT_FLAGS)
            m_health.Answered();
        return r;
    }

    int m_bus;
    // Must stay declared before m_health, whose initialiser uses it: members are initialised in
    // the order of declaration.
    int m_port;
    int m_baud;
    // The bus's age is its poll cycles in a row without an answer: lost at its stale point, back
    // with its next good poll.
    CDeviceHealth m_health;
    std::unique_ptr<IModbusMaster> m_master;
};

int CLibBusThread::Run() {
    PinThreadToCpu0();
    const bool flagged = m_port > 0 && m_port < MAX_PORT_FLAGS;
    SetPortFlags(m_port, kPortReserved);
    // The library opens the port itself: the port layer lets go of it.
    CIrdaPort com;
    if (IsComPortNumber(m_port) && !com.IsPortUnused(m_port))
        com.CloseCOM(m_port);
    // Cleared so that the opening loop below repeats only for a closed mark set from here on.
    if (flagged)
        gTVS.g_PortFlags[m_port].fetch_and(~dword{PF_CLOSED});
    while (true) {
        // Opens at least once, then repeats while the port is marked closed. TCP ports leave after
        // the first pass. A master that could not be made stays empty and is tried again in the
        // next pass or in the poll loop.
        do {
            if (!m_master)
                CreateModbusMaster(m_master, m_port, m_baud);
            // A bus reported lost is reported back by its first good poll, not by a master that
            // opens: the port opens whether or not a meter answers.
            StoreRelaxed(gTVS.g_ModbusBuses[m_bus].tLastOpen, static_cast<std::int64_t>(ProgramClock().Now()));
            PortPause(200, true);
        } while (m_port < TCP_PORT_FIRST && !ProgramStopping() && flagged &&
                 (gTVS.g_PortFlags[m_port].load() & PF_CLOSED) != 0);
        int r = 0;
        // A cycle ends with an empty round only after a second try: when no meter answers, the
        // loop pauses a second and polls once more, and an answer then keeps the cycle going.
        do {
            int sentences = 1;
            if (m_master) {
                r = PollAll();
            } else {
                // r stays 0, so a master made here gets its first poll after the pause below.
                CreateModbusMaster(m_master, m_port, m_baud);
                r = 0;
            }
            while (!ProgramStopping() && m_master && r > 0) {
                r = PollAll();
                ++sentences;
            }
            if (!ProgramStopping())
                PortPause(1000, true);
            if (r <= 0 && m_master) {
                r = PollAll();
                ++sentences;
            }
            DebugOut("ModbusLibAdapter %d ComPort %d Sentences %d\n", m_bus, m_port, sentences);
        } while (!ProgramStopping() && r > 0 && m_master);
        // A positive r here means that the loop was left because the program is stopping, which
        // must not count as a failure of the bus.
        if (flagged) {
            if (r <= 0)
                m_health.Failed();
            else
                m_health.Answered();
        }
        if (!ProgramStopping())
            PortPause(1000, true);
        DeleteModbusMaster(m_master);
        if (ProgramStopping() || !IsPortUsed(m_port))
            break;
    }
    DeleteModbusMaster(m_master);
    // The records stay, and so does the count: it is also the next free meter index.
    SetPortFlags(m_port, kPortThreadEnded);
    DebugOut("-MODBUS %d ThreadProc nComPort %d\n", m_bus, m_port);
    return m_port;
}

} // namespace

// Model 6 is read as single-phase whatever its system type, although the search tells it from
// model 7 by speed alone.
bool IsThreePhaseModbusMeter(int model, int systemType) {
    return model == 5 || (model == 7 && systemType > 1);
}

void SetModbusMeterFilterStart(SModbusMeter& meter) {
    meter.kfVoltage = SKalman{1.0, 0.8, 230.0, 1.0, 0.0};
    meter.kfFrequency = SKalman{1.0, 0.8, 50.0, 1.0, 0.0};
}

// On an error value keeps what it held, so a caller may pass a variable that is already in use.
int ReadSDMFloat(IModbusMaster& master, int slave, int address, double& value, double factor) {
    double v = 0;
    const int error = master.ReadInputFloat(slave, address, v);
    if (error != 0)
        return error;
    // The window is tested on the raw number, before the factor is applied.
    if (address == kInputFrequency && !InFrequencyWindow(v))
        return MODBUS_ERR_FREQUENCY;
    value = v * factor;
    return 0;
}

// meters is overwritten only when something was found; after a result of 0 it still holds the
// entry value, so test the result first. With meters 3 on entry and two meters answering, records
// 3 and 4 are filled and meters becomes 2.
int SearchModbusMeters(std::unique_ptr<IModbusMaster>& master, int port, int baud, int& meters, int& firstAddress) {
    CIrdaPort com;
    if (com.IsPortOpen(port))
        com.CloseCOM(port);
    if (CreateModbusMaster(master, port, baud) != 0 || !master)
        return 0;
    const int first = std::clamp(meters, 0, kModbusTableSize);
    int found = 0;
    int lastModel = 0;
    // The search also ends when the table is full, leaving higher addresses unprobed.
    for (int address = 1; address <= kMaxAddress && first + found < kModbusTableSize; ++address) {
        const auto model = ProbeMeter(*master, address, baud);
        if (!model)
            continue;
        // Found meters take consecutive records, each with its own address and model.
        SModbusMeter& meter = gTVS.g_ModbusMeters[first + found];
        StoreRelaxed(meter.nModel, model->nModel);
        StoreRelaxed(meter.nSystemType, model->nSystemType);
        StoreRelaxed(meter.nAddress, address);
        StoreRelaxed(meter.nPort, port);
        CopyMeterId(meter, port);
        ++found;
        lastModel = model->nModel;
        if (firstAddress == 0)
            firstAddress = address;
        if (model->nModel != 16)
            PortPause(300, true);
    }
    if (found == 0) {
        DeleteModbusMaster(master);
        return 0;
    }
    // Covers every record from first to the end of the table, not just those found; records of
    // earlier searches lie before first and keep their filter state.
    for (int m = first; m < kModbusTableSize; ++m)
        SetModbusMeterFilterStart(gTVS.g_ModbusMeters[m]);
    meters = found;
    DeleteModbusMaster(master);
    return lastModel;
}

// The total power is read first and serves as the test of presence: if it fails, the poll ends
// without trying the other registers. Those in between may fail singly, but both energy registers
// must succeed. A result of 0 can therefore still leave new values in the record.
int ReadSDMxxx(IModbusMaster& master, int bus, int n) {
    if (bus < 0 || bus >= kModbusTableSize || n < 1 ||
        n > std::min(LoadRelaxed(gTVS.g_ModbusBuses[bus].nMeters), kModbusTableSize))
        return 0;
    SModbusMeter& m = MeterOf(bus, n);
    const int address = LoadRelaxed(m.nAddress);
    // A record without an address falls back on its position: the third meter of the bus is asked
    // as slave 3.
    const int slave = address > 0 ? address : n;
    const bool threePhase = IsThreePhaseModbusMeter(LoadRelaxed(m.nModel), LoadRelaxed(m.nSystemType));
    const std::uint64_t start = ProgramClock().MonotonicMs();
    try {
        double v = 0;
        // Each value is marked read once it is stored: a register that failed keeps its row empty.
        const auto read = [&](int reg, double& field, std::uint32_t mark) {
            if (ReadSDMFloat(master, slave, reg, v, 1.0) == 0) {
                StoreRelaxed(field, v);
                m.MarkRead(mark);
            }
        };
        if (ReadSDMFloat(master, slave, 52, v, 1.0) != 0)
            return 0;
        StoreRelaxed(m.dPower, v);
        m.MarkRead(MODBUS_READ_POWER);
        // The raw voltage goes into the filter and its estimate into the record; voltages of
        // phases 2 and 3 are stored unfiltered.
        if (ReadSDMFloat(master, slave, 0, v, 1.0) == 0) {
            KalmanUpdate(m.kfVoltage, v);
            StoreRelaxed(m.adVoltage[0], m.kfVoltage.dEstimate);
            m.MarkRead(kModbusReadVoltage[0]);
        }
        read(6, m.adCurrent[0], kModbusReadCurrent[0]);
        read(12, m.adPower[0], kModbusReadPhasePower[0]);
        if (threePhase) {
            read(14, m.adPower[1], kModbusReadPhasePower[1]);
            read(16, m.adPower[2], kModbusReadPhasePower[2]);
            read(2, m.adVoltage[1], kModbusReadVoltage[1]);
            read(4, m.adVoltage[2], kModbusReadVoltage[2]);
            read(8, m.adCurrent[1], kModbusReadCurrent[1]);
            read(10, m.adCurrent[2], kModbusReadCurrent[2]);
            read(224, m.dNeutralCurrent, MODBUS_READ_NEUTRAL_CURRENT);
        }
        read(62, m.dPowerFactor, MODBUS_READ_POWER_FACTOR);
        // A frequency outside the windows comes back as an error, so an outlier such as 0 never
        // disturbs the filter.
        if (ReadSDMFloat(master, slave, kInputFrequency, v, 1.0) == 0) {
            KalmanUpdate(m.kfFrequency, v);
            StoreRelaxed(m.dFrequency, m.kfFrequency.dEstimate);
            m.MarkRead(MODBUS_READ_FREQUENCY);
        }
        std::optional<std::int32_t> energy;
        if (ReadSDMFloat(master, slave, 342, v, 100.0) != 0 || !(energy = EnergyOf(v)))
            return 0;
        StoreRelaxed(m.nEnergy, *energy);
        m.MarkRead(MODBUS_READ_ENERGY);
        if (ReadSDMFloat(master, slave, 344, v, 100.0) != 0 || !(energy = EnergyOf(v)))
            return 0;
        StoreRelaxed(m.nEnergy2, *energy);
        m.MarkRead(MODBUS_READ_ENERGY2);
    } catch (const std::exception&) {
        DebugOut("Error %ld in ReadSDMxxx(%d)\n", static_cast<long>(errno), bus);
        return 0;
    }
    // Set only by a complete poll; one that was broken off leaves the last duration standing.
    StoreRelaxed(gTVS.g_ModbusBuses[bus].nReadMs, static_cast<std::int32_t>(ProgramClock().MonotonicMs() - start));
    return 1;
}

int ModbusLibAdapter_ThreadProc(int bus) {
    // A negative bus becomes 0, while one beyond the table becomes kModbusTableSize and is turned
    // away below.
    bus = std::clamp(bus, 0, kModbusTableSize);
    if (bus > kModbusTableSize - 1)
        return 0;
    return CLibBusThread(bus).Run();
}

int StartModbusLibAdapterThread(int bus) {
    if (LoadRelaxed(gTVS.nModbusBuses) <= 0)
        return 0;
    return StartModbusBusThread(bus, [bus] { ModbusLibAdapter_ThreadProc(bus); }) ? 1 : 0;
}
