// The own-frame RS485 buses against simulated meters on a pseudo-terminal: every frame the
// program sends is compared byte for byte with an independent reckoning, the meter record gets
// what the meter said, and the bus thread reports a vanished port once.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "SimRS485Meters.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/state/StaleRule.h"
#include "meters/RS485Bus.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kBusPort = 7;

// Builds the read of two input registers (function 04) from slave 1. The register goes high byte
// first, the CRC low byte first: register 352 is 0x0160 and is sent as 0x01, 0x60.
std::string ModbusRequest(int reg) {
    std::string r{'\x01', '\x04', static_cast<char>(reg >> 8), static_cast<char>(reg), '\x00', '\x02'};
    const std::uint16_t crc = SimModbusCrc(r);
    r += static_cast<char>(crc & 0xFF);
    r += static_cast<char>(crc >> 8);
    return r;
}

// Builds a DL/T 645 read frame addressed to six 0x99 bytes. The two identifier bytes are passed as
// they appear on the wire; no 0x33 is added here.
std::string DltRequest(std::uint8_t di0, std::uint8_t di1) {
    std::string r{'\x68',
                  '\x99',
                  '\x99',
                  '\x99',
                  '\x99',
                  '\x99',
                  '\x99',
                  '\x68',
                  '\x01',
                  '\x02',
                  static_cast<char>(di0),
                  static_cast<char>(di1)};
    // The checksum is the sum of the bytes so far, from the first 0x68 on, modulo 256. For 0x44,
    // 0xE9 the sum is 1430, which leaves 0x96.
    std::uint8_t sum = 0;
    for (unsigned char b : r)
        sum = static_cast<std::uint8_t>(sum + b);
    r += static_cast<char>(sum);
    r += '\x16';
    return r;
}

// BCD value bytes as sent: least significant pair first, each plus 0x33.
std::string Bcd(std::uint64_t value, int bytes) {
    // Bcd(231, 2) takes 31 first, giving 0x31 + 0x33 = 0x64, then 2, giving 0x02 + 0x33 = 0x35.
    // Digits beyond the given number of bytes are cut off.
    std::string out;
    for (int i = 0; i < bytes; ++i, value /= 100)
        out += static_cast<char>(((value % 100 / 10) << 4 | (value % 10)) + 0x33);
    return out;
}

// Puts a pseudo-terminal behind port 7 and registers it as bus 0, whose first meter is record 3;
// that is why the tests read bus 0 and look at Meter(). The simulated meter is attached to the
// device's script by the test itself.
class RS485BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.IsOpen());
        MapComPortPath(kBusPort, device.SlavePath());
        ASSERT_EQ(com.OpenCOM(kBusPort, 1200, LINE_PROFILE_MODBUS_RTU), 1);
        gTVS.g_ModbusBuses[0].nPort = kBusPort;
        gTVS.g_ModbusBuses[0].nFirstMeter = 3;
        gTVS.nModbusBuses = 1;
        // The sink can be called from the bus thread, so events is touched under m_lock while that
        // thread runs.
        SetModbusEventSink([this](int code, int state, int extra) {
            std::lock_guard lock(m_lock);
            events.push_back({code, state, extra});
        });
    }
    void TearDown() override {
        // The sink holds this, so it is removed before the fixture's members are destroyed.
        SetModbusEventSink(nullptr);
        if (com.IsPortOpen(kBusPort))
            com.CloseCOM(kBusPort);
    }
    SModbusMeter& Meter() { return gTVS.g_ModbusMeters[3]; }
    void DLT645MeterPoll(int wakeUp);
    struct SEvent {
        int code, state, extra;
        bool operator==(const SEvent&) const = default;
    };

    CPortTestEnv env;
    CPtyDevice device;
    CIrdaPort com;
    std::mutex m_lock;
    std::vector<SEvent> events;
};

// Five registers are read and one stays unanswered, so the poll returns 4. The wire must show the
// reads in the program's order, with register 88 twice in a row.
TEST_F(RS485BusTest, OwnModbusMeterPoll) {
    CSimModbusOwnMeter meter;
    meter.Attach(device.Script());
    meter.SetRegister(352, 1234.5f);
    meter.SetRegister(16, 230.25f);
    meter.SetRegister(78, 50.0f);
    // 0.125 is exact in binary, so 0.125 x 100 is a true tie at 12.5; rounding to even would give
    // 12 instead of 13.
    meter.SetRegister(2034, 0.125f);
    Meter().adCurrent[0] = 9.0; // register 88 does not answer: the value stays

    EXPECT_EQ(ReadModbusOwnMeter(0), 4);
    EXPECT_EQ(device.Script().Received(), ModbusRequest(352) + ModbusRequest(16) + ModbusRequest(88) +
                                              ModbusRequest(88) + ModbusRequest(78) + ModbusRequest(2034))
        << "the unanswered read is sent a second time";
    EXPECT_DOUBLE_EQ(Meter().dPower, 1234.5);
    EXPECT_DOUBLE_EQ(Meter().adVoltage[0], 230.25);
    EXPECT_DOUBLE_EQ(Meter().adCurrent[0], 9.0);
    EXPECT_DOUBLE_EQ(Meter().dFrequency, 50.0);
    EXPECT_EQ(Meter().nEnergy, 13) << "0.125 kWh, rounded half away from zero";
}

TEST_F(RS485BusTest, OwnModbusMeterEnergyThatDoesNotFit) {
    CSimModbusOwnMeter meter;
    meter.Attach(device.Script());
    meter.SetRegister(352, 1.0f);
    meter.SetRegister(16, 1.0f);
    meter.SetRegister(88, 1.0f);
    meter.SetRegister(78, 50.0f);
    // The reading itself would fit in 32 bits, but 3.0e8 x 100 = 3.0e10 exceeds 2147483647. The
    // read then counts as failed, so the poll returns 4 of 5 and the earlier energy of 77 stays.
    meter.SetRegister(2034, 3.0e8f); // x 100 is beyond a 32-bit count
    Meter().nEnergy = 77;
    EXPECT_EQ(ReadModbusOwnMeter(0), 4);
    EXPECT_EQ(Meter().nEnergy, 77);
}

// A meter that answers at once and one that sends the usual wake-up bytes before each answer.
TEST_F(RS485BusTest, DLT645MeterPoll) {
    for (const int wakeUp : {0, 4}) {
        SCOPED_TRACE(wakeUp);
        DLT645MeterPoll(wakeUp);
    }
}

void RS485BusTest::DLT645MeterPoll(int wakeUp) {
    device.Script().ClearReceived();
    Meter() = SModbusMeter{}; // nothing left from the meter before
    CSimDLT645Meter meter;
    meter.Attach(device.Script());
    meter.SetWakeUpBytes(wakeUp);
    struct SRow {
        std::uint8_t di0, di1;
        std::string value;
    };
    // The rows stand in the order the program must ask for them, because expected is built from
    // them in turn. The raw digits carry no decimal point: 12345 becomes a power of 1234.5, 1250 a
    // current of 12.5, 987 a power factor of 0.987, while the energy 1234567 is taken unscaled.
    const std::vector<SRow> rows{
        {0x63, 0xE9, Bcd(12345, 3)},   {0x44, 0xE9, Bcd(231, 2)}, {0x45, 0xE9, Bcd(232, 2)}, {0x46, 0xE9, Bcd(233, 2)},
        {0x54, 0xE9, Bcd(1250, 3)},    {0x55, 0xE9, Bcd(1, 3)},   {0x56, 0xE9, Bcd(0, 3)},   {0x64, 0xE9, Bcd(40, 3)},
        {0x65, 0xE9, Bcd(50, 3)},      {0x66, 0xE9, Bcd(60, 3)},  {0x83, 0xE9, Bcd(987, 2)}, {0x97, 0xE9, Bcd(5500, 2)},
        {0x43, 0xC3, Bcd(1234567, 4)},
    };
    std::string expected;
    for (const SRow& r : rows) {
        meter.SetValue(r.di0, r.di1, r.value);
        expected += DltRequest(r.di0, r.di1);
    }
    // This is the fourteenth read, after the thirteen rows. With the frequency of 55 also
    // rejected, 14 - 2 gives the 12 expected below.
    meter.Refuse(0x43, 0xC7);
    expected += DltRequest(0x43, 0xC7);
    // These two values are set beforehand to show that a failed read leaves the record as it was
    // instead of clearing it.
    Meter().dFrequency = 49.9;
    Meter().nEnergy2 = 555;

    EXPECT_EQ(ReadDRT_301M(0), 12) << "55 Hz and the abnormal answer are failed reads";
    EXPECT_EQ(device.Script().Received(), expected);
    EXPECT_DOUBLE_EQ(Meter().dPower, 1234.5);
    EXPECT_DOUBLE_EQ(Meter().adVoltage[2], 233);
    EXPECT_DOUBLE_EQ(Meter().adCurrent[0], 12.5);
    EXPECT_DOUBLE_EQ(Meter().adPower[1], 5.0);
    EXPECT_DOUBLE_EQ(Meter().dPowerFactor, 0.987);
    EXPECT_DOUBLE_EQ(Meter().dFrequency, 49.9);
    EXPECT_EQ(Meter().nEnergy, 1234567);
    EXPECT_EQ(Meter().nEnergy2, 555) << "an abnormal answer is no value of 0";
    EXPECT_EQ(env.CountPauses(50), 0) << "every read ends with its answer, without an idle pause";
}

// How long a read waits for its answer. A silent meter gets the whole wait: 900 ms for a Modbus
// read, and as much again but 650 ms after a second request; 550 ms for a DL/T 645 read. A meter
// that answers ends the wait with its frame. The program clock moves only with the pauses, so the
// time a read waited is what its pauses add up to.
TEST_F(RS485BusTest, AReadWaitsForItsFrameAtMostAsLongAsBefore) {
    // An unanswered Modbus read is sent twice, hence 2 requests and 900 + 650 = 1550 ms; a DL/T
    // 645 read is sent once. A meter that answers must cost no pause at all.
    const struct {
        const char* name;
        bool modbus;
        bool silent;
        int requests; // requests on the wire
        int waitedMs;
        int result;
    } cases[] = {
        {"Modbus, silent", true, true, 2, 900 + 650, 0},
        {"Modbus, answering", true, false, 1, 0, 1},
        {"DL/T 645, silent", false, true, 1, 450 + 100, 0},
        {"DL/T 645, answering", false, false, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimModbusOwnMeter modbus;
        CSimDLT645Meter dlt;
        std::string request;
        if (c.modbus) {
            modbus.Attach(device.Script());
            modbus.SetRegister(78, 50.0f);
            modbus.SetSilent(c.silent);
            request = ModbusRequest(78);
        } else {
            dlt.Attach(device.Script());
            // The DL/T 645 meter is made silent by giving it no value for the identifier, the
            // Modbus one by SetSilent.
            if (!c.silent)
                dlt.SetValue(0x97, 0xE9, Bcd(5000, 2));
            request = DltRequest(0x97, 0xE9);
        }
        device.Script().ClearReceived();
        CManualClock clock;
        CProgramClockScope clockScope(clock);
        std::atomic<int> waited{0};
        // The hook stands in for the real pause: it adds up the time and moves the clock on by the
        // same amount. Without the advance, a wait measured on this clock would not reach its end.
        clock.Take(EWaiter::Port, [&](int ms) {
            waited += ms;
            clock.AdvanceMs(static_cast<std::uint64_t>(ms));
        });
        // A read of a silent port returns at once; a meter that answers gets the port's time-outs.
        g_PortTimings.nByteReadCapMs = c.silent ? 1 : -1;
        g_PortTimings.nBlockReadCapMs = c.silent ? 1 : -1;
        double value = 0;
        const int result = c.modbus ? ReadModbusInputRegs(kBusPort, 1, 78, 4, value)
                                    : ReadDLT645Value(kBusPort, 0x97, 0xE9, value, 100);
        // The timings are global and the hook refers to locals of this pass, so both are put back
        // before the next case.
        g_PortTimings = SPortTimings{};
        clock.Take(EWaiter::Port, nullptr);
        EXPECT_EQ(result, c.result);
        if (result == 1) {
            EXPECT_DOUBLE_EQ(value, 50.0);
        }
        EXPECT_EQ(waited.load(), c.waitedMs);
        std::string expected;
        for (int i = 0; i < c.requests; ++i)
            expected += request;
        // The script gets up to 5 s to take in the request; the exact comparison after it also
        // catches surplus bytes.
        EXPECT_TRUE(device.Script().WaitReceived(expected, std::chrono::seconds(5)));
        EXPECT_EQ(device.Script().Received(), expected);
    }
}

// The accepted range includes 49 and excludes 52: 51.99 still gives 2, the result for a Modbus
// meter, while 52.0 gives 0.
TEST_F(RS485BusTest, ProbeAcceptsAModbusFrequencyFrom49To52) {
    CSimModbusOwnMeter modbus;
    modbus.Attach(device.Script());
    for (const auto& [frequency, expected] :
         {std::pair{49.0f, 2}, std::pair{51.99f, 2}, std::pair{48.99f, 0}, std::pair{52.0f, 0}}) {
        modbus.SetRegister(78, frequency);
        EXPECT_EQ(DetectRS485Protocol(kBusPort), expected) << frequency;
    }
    com.CloseCOM(kBusPort);
    EXPECT_EQ(DetectRS485Protocol(kBusPort), 0) << "a closed port";
}

// The probe tries Modbus first, and its unanswered frequency read goes out twice. Then it asks for
// the DL/T 645 time twice, and the result is 1. The wake-up bytes must not change what is sent.
TEST_F(RS485BusTest, ProbeFindsADLT645MeterByTwoTimeAnswers) {
    for (const int wakeUp : {0, 4}) {
        SCOPED_TRACE(wakeUp);
        device.Script().ClearReceived();
        CSimDLT645Meter dlt;
        dlt.Attach(device.Script());
        dlt.SetWakeUpBytes(wakeUp);
        EXPECT_EQ(DetectRS485Protocol(kBusPort), 1);
        EXPECT_EQ(device.Script().Received(),
                  ModbusRequest(78) + ModbusRequest(78) + DltRequest(0x44, 0xF3) + DltRequest(0x44, 0xF3));
        EXPECT_EQ(GetPortField(kBusPort, &SPortInfo::nBaud), 1200);
    }
}

// Runs the real bus thread through one good poll, then hangs up the device. The pause hook decides
// when the thread stops, so the test can look for a second report of the same loss.
TEST_F(RS485BusTest, VanishedPortIsReportedLostOnce) {
    CSimModbusOwnMeter meter;
    meter.Attach(device.Script());
    for (int reg : {352, 16, 88, 78, 2034})
        meter.SetRegister(reg, 50.0f);
    gTVS.g_ModbusBuses[0].nKind = 2;
    SetPortField(kBusPort, &SPortInfo::nBaud, 1200);
    SetPortUsed(kBusPort, true);
    // Both counters are written in the pause hook and so are atomic; -1 means that no loss has
    // been seen yet.
    std::atomic<int> pausesAfterLoss{0};
    std::atomic<int> ageAtLoss{-1};
    env.Clock().Take(EWaiter::Port, [&](int) {
        bool lost = false;
        {
            std::lock_guard lock(m_lock);
            lost = !events.empty();
        }
        // The age is taken at the first pause after the event, before further failed polls can
        // raise it.
        if (lost && ageAtLoss < 0)
            ageAtLoss = gTVS.aModbusNodes[0].nAge();
        // The thread runs on for 60 pauses after the loss and is stopped at the 61st; a repeated
        // report in that time would add a second event and fail the comparison below.
        if (lost && ++pausesAfterLoss > 60)
            gTVS.bStop.store(1);
    });
    std::jthread bus([] { MODBUS_ThreadProc(0); });
    // One good poll first, then the adapter is pulled out.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The bus thread writes this field while the test reads it, hence the atomic access. The
    // register value 50.0 x 100 gives the 5000 awaited below.
    const auto energy = [&] { return std::atomic_ref<std::int32_t>(Meter().nEnergy).load(); };
    while (energy() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    // A failed ASSERT leaves the function, and the jthread's destructor would then join a loop
    // that watches bStop, not the stop token.
    if (energy() != 5000)
        gTVS.bStop.store(1); // the thread ends before the test reports the failure
    ASSERT_EQ(energy(), 5000);
    device.Hangup();
    // The join comes before the checks, so the events and the node's age no longer change.
    bus.join();
    std::lock_guard lock(m_lock);
    EXPECT_EQ(events, (std::vector<SEvent>{{0xF182, 2, kBusPort}}));
    EXPECT_GT(gTVS.aModbusNodes[0].nAge(), 0);
    EXPECT_EQ(ageAtLoss, kStaleReads) << "lost at its stale point";
    EXPECT_EQ(gTVS.nModbusBuses, 1) << "the table keeps its count";
    EXPECT_NE(GetPortFlags(kBusPort) & 0x10, 0u);
}

} // namespace
