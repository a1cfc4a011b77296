// Modbus meters through our master against libmodbus's own servers: the search tells the models
// apart at both speeds, found meters take consecutive records with their own addresses and are
// polled there, the frequency check, the voltage filter, and the library bus thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "ModbusServers.h"
#include "PortTestEnv.h"
#include "core/foundation/GlobalState.h"
#include "core/state/StaleRule.h"
#include "meters/ModbusMeters.h"
#include "meters/RS485Bus.h"
#include "ports/PortRecords.h"

namespace {

// Checks the meter search, the polling and the bus thread by serving prepared registers from a
// libmodbus server, over TCP or over a serial line's slave path. The search fills consecutive
// meter records in gTVS and leaves no master open, so a test that polls afterwards enters the bus
// record by hand and creates a new master. Registers may be changed while the server runs, and the
// next poll sees them. Results are read from the meter records, and lost and returned buses from
// the events the fixture collects.
constexpr int kPort = 9;

// A meter map of the SDM kind: system type, frequency, and the poll's input registers.
void FillMeter(CModbusSlaves& slaves, int address, float power, float voltage = 230.0f) {
    // Adding an address that exists already replaces its registers; the bus thread test silences a
    // meter and revives it this way. The holding registers are left alone, so the meter counts as
    // single-phase until a caller sets holding 10.
    slaves.AddSlave(address);
    // Registers 342 and 344 are energies, which the records keep times 100 as whole numbers:
    // 12.345 becomes 1234 and 1.5 becomes 150.
    const std::pair<int, float> inputs[] = {{52, power}, {0, voltage}, {2, 231.0f},  {4, 232.0f},    {6, 1.5f},
                                            {8, 1.6f},   {10, 1.7f},   {12, 300.0f}, {14, 310.0f},   {16, 320.0f},
                                            {224, 0.2f}, {62, 0.95f},  {70, 50.0f},  {342, 12.345f}, {344, 1.5f}};
    for (const auto& [reg, value] : inputs)
        slaves.SetInputFloat(address, reg, value);
}

class ModbusMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink writes under m_lock because the pause callback of the bus thread test reads the
        // same vector.
        SetModbusEventSink([this](int code, int state, int extra) {
            std::lock_guard lock(m_lock);
            events.push_back({code, state, extra});
        });
    }
    void TearDown() override {
        // Maker and sink are global. Left in place, they would send a later test to a closed
        // server or write into a destroyed fixture.
        SetModbusMasterMaker(nullptr);
        SetModbusEventSink(nullptr);
    }
    // Our masters go to the TCP server for every port and speed.
    void UseTcp(const CModbusTcpServer& server) {
        // The port is copied, so the maker does not refer to the server object. It ignores the
        // speed it is given: over TCP, 2400 and 9600 differ only in the number passed to the
        // search.
        const int port = server.Port();
        SetModbusMasterMaker([port](std::unique_ptr<IModbusMaster>& master, int, int) {
            int error = 0;
            master = CreateModbusTcpMaster("127.0.0.1", port, error);
            return error;
        });
    }
    struct SEvent {
        int code, state, extra;
        bool operator==(const SEvent&) const = default;
    };

    CPortTestEnv env;
    std::mutex m_lock;
    std::vector<SEvent> events;
};

TEST_F(ModbusMeterTest, SearchTellsTheModels) {
    struct SCase {
        const char* name;
        int baud;
        int holding; // holding registers the meter has (0: none)
        int inputs;  // input registers the meter has
        float holding12, holding10, input70;
        int model, systemType;
    };
    // Holding 12 with a frequency gives 16 at either speed. System type 3, cut from 3.7 as well,
    // gives 7 at 9600 and 6 at 2400. Otherwise it is 3 or 4 by speed, and at 9600 a frequency
    // outside the search's window gives 5, provided input 385 reads. Without a readable holding
    // register there is no meter, even though the inputs answer.
    const SCase cases[] = {
        {"frequency in holding 13", 9600, 400, 400, 50.0f, 0, 50.0f, 16, 0},
        {"same at 2400", 2400, 400, 400, 60.5f, 0, 50.0f, 16, 0},
        {"system type 3", 9600, 400, 400, 0, 3.0f, 50.0f, 7, 3},
        {"system type 3 at 2400", 2400, 400, 400, 0, 3.7f, 50.0f, 6, 3},
        {"no input 385", 9600, 400, 300, 0, 0, 50.0f, 3, 0},
        {"no input 385 at 2400", 2400, 400, 300, 0, 0, 50.0f, 4, 0},
        {"input 385 at 2400", 2400, 400, 400, 0, 0, 50.0f, 4, 0},
        {"plausible frequency", 9600, 400, 400, 0, 0, 50.0f, 3, 0},
        {"55 Hz", 9600, 400, 400, 0, 0, 55.0f, 5, 0},
        {"48.5 Hz: plausible, but below the search's window", 9600, 400, 400, 0, 0, 48.5f, 5, 0},
        {"holding 11 does not read", 9600, 0, 400, 0, 0, 50.0f, 0, 0},
    };
    for (const SCase& c : cases) {
        // Records of the previous case would otherwise still be there and spoil the check that
        // record 4 is untouched.
        ResetGlobalState();
        CModbusSlaves slaves;
        slaves.AddSlave(2, c.holding, c.inputs);
        if (c.holding) {
            slaves.SetHoldingFloat(2, 12, c.holding12);
            slaves.SetHoldingFloat(2, 10, c.holding10);
        }
        slaves.SetInputFloat(2, 70, c.input70);
        CModbusTcpServer server(slaves);
        UseTcp(server);
        std::unique_ptr<IModbusMaster> master;
        // On entry meters is the index of the first record to fill, on return the number of meters
        // found: 5 goes in, record 5 is filled, 1 comes out.
        int meters = 5, firstAddress = 0;
        const int model = SearchModbusMeters(master, kPort, c.baud, meters, firstAddress);
        // The search must give its master back, or the port would still be held when the bus opens
        // it.
        EXPECT_EQ(master, nullptr) << c.name;
        EXPECT_EQ(model, c.model) << c.name;
        if (c.model == 0) {
            EXPECT_EQ(firstAddress, 0) << c.name;
            continue;
        }
        EXPECT_EQ(meters, 1) << c.name;
        EXPECT_EQ(firstAddress, 2) << c.name;
        const SModbusMeter& m = gTVS.g_ModbusMeters[5];
        EXPECT_EQ(m.nModel, c.model) << c.name;
        EXPECT_EQ(m.nSystemType, c.systemType) << c.name;
        EXPECT_EQ(m.nAddress, 2) << c.name;
        // The filter starts at 230 by itself; this slave was given no voltage.
        EXPECT_EQ(m.kfVoltage.dEstimate, 230.0) << c.name;
        EXPECT_EQ(gTVS.g_ModbusMeters[4].kfVoltage.dEstimate, 0.0) << c.name << ": records before stay";
    }
}

TEST_F(ModbusMeterTest, MetersAtOneAndThreeOnAnRtuLineAreBothPolled) {
    CModbusSlaves slaves;
    FillMeter(slaves, 1, 1000.0f);
    // Address 2 stays empty, so the search must go on past a gap, and the record index no longer
    // follows from the address.
    FillMeter(slaves, 3, 3000.0f);
    slaves.SetHoldingFloat(3, 10, 3.0f); // three-phase, 7 at 9600
    CModbusRtuServer server(slaves);
    ASSERT_FALSE(server.SlavePath().empty());
    MapComPortPath(kPort, server.SlavePath());
    SetPortSerial(kPort, "FT1234567890");

    std::unique_ptr<IModbusMaster> master;
    int meters = 2, firstAddress = 0;
    // One model is returned for the whole line, 7 here, while each record keeps the model of its
    // own meter.
    EXPECT_EQ(SearchModbusMeters(master, kPort, 9600, meters, firstAddress), 7);
    EXPECT_EQ(meters, 2);
    EXPECT_EQ(firstAddress, 1);
    EXPECT_EQ(gTVS.g_ModbusMeters[2].nAddress, 1);
    EXPECT_EQ(gTVS.g_ModbusMeters[2].nModel, 3);
    EXPECT_EQ(gTVS.g_ModbusMeters[3].nAddress, 3);
    EXPECT_EQ(gTVS.g_ModbusMeters[3].nModel, 7);
    // The serial number is cut to its first eight characters for the meter id.
    EXPECT_EQ(std::string(gTVS.g_ModbusMeters[3].szMeterId, 8), "FT123456");

    // The fourth and fifth values are the bus's first record and its number of meters. Meters are
    // counted from 1 when polled, so meter 2 of this bus is record 2 + 2 - 1 = 3.
    gTVS.g_ModbusBuses[1] = SModbusBus{kPort, 7, 9600, 2, 2, 0, 0, {}};
    ASSERT_EQ(CreateModbusMaster(master, kPort, 9600), 0);
    EXPECT_EQ(ReadSDMxxx(*master, 1, 1), 1);
    EXPECT_EQ(ReadSDMxxx(*master, 1, 2), 1);
    EXPECT_EQ(ReadSDMxxx(*master, 1, 3), 0) << "no third meter on the bus (a record of the next bus)";
    DeleteModbusMaster(master);
    const SModbusMeter& single = gTVS.g_ModbusMeters[2];
    const SModbusMeter& three = gTVS.g_ModbusMeters[3];
    EXPECT_EQ(single.dPower, 1000.0);
    EXPECT_EQ(three.dPower, 3000.0) << "the meter at address 3 is polled at 3";
    // The slave does serve 231 in register 2, so a 0 here means that the poll did not take it.
    EXPECT_EQ(single.adVoltage[1], 0.0) << "a single-phase meter keeps its own model on a mixed bus";
    EXPECT_EQ(three.adVoltage[1], 231.0);
    // The value was read as a float and then widened, so it equals 0.2f but not the double 0.2.
    EXPECT_EQ(three.dNeutralCurrent, 0.2f);
    EXPECT_EQ(three.nEnergy, 1234);
    EXPECT_EQ(three.nEnergy2, 150);
    EXPECT_EQ(three.dPowerFactor, 0.95f);
}

// The library master opens the port itself: it takes the device's lock like every other open of
// a port. A port another program has locked is busy for it; the lock it takes goes with it.
TEST_F(ModbusMeterTest, TheLibraryMasterTakesThePortsLockAndMeetsAnotherOne) {
    CModbusSlaves slaves;
    FillMeter(slaves, 1, 1000.0f);
    CModbusRtuServer server(slaves);
    ASSERT_FALSE(server.SlavePath().empty());
    MapComPortPath(kPort, server.SlavePath());
    // Another program's descriptor of the device (a lock belongs to one open of it, so one in
    // this process meets it as another process's would).
    const int other = ::open(server.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // LOCK_NB makes a lock held elsewhere fail at once instead of hanging the test.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::unique_ptr<IModbusMaster> master;
    EXPECT_EQ(CreateModbusMaster(master, kPort, 9600), EBUSY);
    EXPECT_EQ(master, nullptr);

    // Only the lock is dropped. The descriptor stays open and serves below to probe whether the
    // master holds the lock.
    ASSERT_EQ(::flock(other, LOCK_UN), 0);
    ASSERT_EQ(CreateModbusMaster(master, kPort, 9600), 0);
    double value = 0;
    EXPECT_EQ(master->ReadInputFloat(1, 52, value), 0);
    EXPECT_EQ(value, 1000.0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1) << "the master holds no lock";
    DeleteModbusMaster(master);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the deleted master left its lock behind";
    ::close(other);
}

TEST_F(ModbusMeterTest, FrequencyAndVoltageThroughTheFilter) {
    CModbusSlaves slaves;
    FillMeter(slaves, 1, 500.0f, 240.0f);
    // 55 Hz lies outside the search's window and makes this meter a model 5.
    slaves.SetInputFloat(1, 70, 55.0f);
    CModbusTcpServer server(slaves);
    UseTcp(server);
    std::unique_ptr<IModbusMaster> master;
    int meters = 0, firstAddress = 0;
    ASSERT_EQ(SearchModbusMeters(master, kPort, 9600, meters, firstAddress), 5);
    gTVS.g_ModbusBuses[0] = SModbusBus{kPort, 5, 9600, 0, 1, 0, 0, {}};
    // A recognisable earlier value, so that any change by the rejected 55 Hz would show.
    gTVS.g_ModbusMeters[0].dFrequency = 50.02;

    ASSERT_EQ(CreateModbusMaster(master, kPort, 9600), 0);
    double v = 0;
    EXPECT_EQ(ReadSDMFloat(*master, 1, 70, v, 1.0), 131);
    // The poll still counts as good: a rejected frequency is left out, and the voltage is taken
    // all the same.
    EXPECT_EQ(ReadSDMxxx(*master, 0, 1), 1);
    const SModbusMeter& m = gTVS.g_ModbusMeters[0];
    EXPECT_EQ(m.dFrequency, 50.02) << "an implausible frequency is not filtered in";
    EXPECT_NEAR(m.adVoltage[0], 237.142857, 1e-5) << "230 + (2 / 2.8) x (240 - 230)";
    // The filter's variance shrinks with the same gain: 2 x (1 - 2 / 2.8) = 0.5714.
    EXPECT_NEAR(m.kfVoltage.dP, 0.571428, 1e-5);

    slaves.SetInputFloat(1, 342, std::nanf(""));
    // A marker value: a failed poll must leave the last good energy in the record.
    gTVS.g_ModbusMeters[0].nEnergy = 42;
    EXPECT_EQ(ReadSDMxxx(*master, 0, 1), 0) << "an energy that is no number fails the poll";
    EXPECT_EQ(m.nEnergy, 42);
    // 3.0e8 x 100 is 3.0e10, beyond the range of a 32-bit integer.
    slaves.SetInputFloat(1, 342, 3.0e8f);
    EXPECT_EQ(ReadSDMxxx(*master, 0, 1), 0) << "x 100 it does not fit the record";
    EXPECT_EQ(m.nEnergy, 42);
    DeleteModbusMaster(master);
}

TEST_F(ModbusMeterTest, LibraryBusThreadReportsALostBusOnceAndBackOnce) {
    CModbusSlaves slaves;
    FillMeter(slaves, 1, 700.0f);
    CModbusTcpServer server(slaves);
    UseTcp(server);
    gTVS.g_ModbusBuses[0] = SModbusBus{kPort, 3, 9600, 0, 1, 0, 0, {}};
    // No search runs here, so the address, the model and the filter start it would have set are
    // entered by hand.
    gTVS.g_ModbusMeters[0].nAddress = 1;
    gTVS.g_ModbusMeters[0].nModel = 3;
    SetModbusMeterFilterStart(gTVS.g_ModbusMeters[0]);
    gTVS.nModbusBuses = 1;
    gTVS.nModbusMeters = 1;
    SetPortUsed(kPort, true);

    std::atomic<int> pausesAfterLoss{0};
    std::atomic<bool> dropped{false};
    std::atomic<int> ageAtLoss{-1};
    // Called at the thread's port waits, this steers the whole run: a good poll, the loss, the
    // return, the stop.
    env.Clock().Take(EWaiter::Port, [&](int) {
        // The meter is dropped only after a poll has delivered 700, so the loss follows a working
        // bus.
        if (!dropped && gTVS.g_ModbusMeters[0].dPower == 700.0) {
            slaves.AddSlave(1, 0, 0); // the meter stops answering
            dropped = true;
        }
        std::size_t seen = 0;
        {
            // Only the count is taken under the lock, which is released before the callback goes
            // on.
            std::lock_guard lock(m_lock);
            seen = events.size();
        }
        // Lost: a few more failed cycles, then the meter answers again; back: stop.
        if (seen == 1 && ageAtLoss < 0)
            ageAtLoss = gTVS.aModbusNodes[0].nAge();
        // The counter moves only while the loss is the sole event, and it equals 20 just once, so
        // the meter is revived a single time. The failed cycles until then would show a repeated
        // report.
        if (seen == 1 && ++pausesAfterLoss == 20)
            FillMeter(slaves, 1, 800.0f);
        if (seen == 2)
            gTVS.bStop.store(1);
    });
    EXPECT_EQ(ModbusLibAdapter_ThreadProc(0), kPort);
    std::lock_guard lock(m_lock);
    EXPECT_EQ(events, (std::vector<SEvent>{{0xF182, 2, kPort}, {0xF182, 0, kPort}}))
        << "a master that opens is no meter that answers: lost once, back with the first good poll";
    EXPECT_EQ(ageAtLoss, kStaleReads) << "lost at its stale point";
    // The first good poll after the return sets the age back to 0.
    EXPECT_EQ(gTVS.aModbusNodes[0].nAge(), 0);
    EXPECT_EQ(gTVS.g_ModbusMeters[0].dPower, 800.0);
    EXPECT_EQ(gTVS.nModbusMeters, 1) << "the table keeps its count";
    EXPECT_EQ(GetPortFlags(kPort) & 0x1, 0u) << "the library holds the port, not the port layer";
}

} // namespace
