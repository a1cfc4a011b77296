#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AdapterRig.h"
#include "core/codes/Options.h"
#include "core/foundation/DeviceThreads.h"
#include "core/log/DebugOut.h"
#include "onewire/OwEnumeration.h"
#include "onewire/OwFile.h"
#include "onewire/OwLinkDS2490.h"
#include "onewire/OwReadCycle.h"
#include "onewire/OwReadRules.h"
#include "onewire/OwTAI8570.h"
#include "ports/IrdaPort.h"
#include "sim/SimOwSwitches.h"
#include "sim/SimOwTAI8570.h"
#include "sim/SimOwThermo.h"

namespace owtest {
namespace {

// Entries of the event log with that label, text and number.
int LogEntries(const std::string& log, const std::string& label, const std::string& text, int number) {
    const std::string entry = "\t" + label + "\t[" + text + "]\t[" + std::to_string(number) + "]\r\n";
    int n = 0;
    for (auto at = log.find(entry); at != std::string::npos; at = log.find(entry, at + entry.size()))
        ++n;
    return n;
}

// One loss of the serial adapter on COM left one entry of its loss and one of its return.
void ExpectOneLossLogged(const std::string& log) {
    EXPECT_EQ(LogEntries(log, "Adapter lost........", "Die Verbindung zum TarvelinNet-Adapter ist unterbrochen", COM),
              1)
        << log;
    EXPECT_EQ(LogEntries(log, "Adapter back........", "Die Verbindung zum TarvelinNet-Adapter besteht wieder", COM), 1)
        << log;
}

TEST(AdapterLoss, EachLossAndReturnIsAnnouncedAndLoggedOnce) {
    struct SCase {
        bool usb;
        int port;
        int code;
        const char* lost;
        const char* back;
    };
    const SCase cases[] = {
        {false, COM, OW_EVENT_SERIAL_ADAPTER, "Die Verbindung zum TarvelinNet-Adapter ist unterbrochen",
         "Die Verbindung zum TarvelinNet-Adapter besteht wieder"},
        {true, OW_USB_PORT_BASE + 3, OW_EVENT_USB_ADAPTER, "Die Verbindung zum Adapter TLN_USB ist unterbrochen",
         "Die Verbindung zum Adapter TLN_USB besteht wieder"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.usb ? "USB" : "serial");
        CThreadWaits waits;
        const int number = c.port & 0xFF;
        EXPECT_FALSE(ReportAdapterBack(c.port, c.usb)) << "nothing was lost";
        // An adapter that stays lost is tried again and again; its loss is told once.
        EXPECT_TRUE(ReportAdapterLost(c.port, c.usb));
        EXPECT_FALSE(ReportAdapterLost(c.port, c.usb));
        EXPECT_TRUE(ReportAdapterBack(c.port, c.usb));
        EXPECT_FALSE(ReportAdapterBack(c.port, c.usb));
        EXPECT_FALSE(LossReported(c.port, c.usb));
        const std::vector<SEvent> expected = {{c.code, 2, c.port}, {c.code, 0, c.port}};
        EXPECT_EQ(waits.Events(), expected);
        const std::string log = waits.EventLog();
        EXPECT_EQ(LogEntries(log, "Adapter lost........", c.lost, number), 1) << log;
        EXPECT_EQ(LogEntries(log, "Adapter back........", c.back, number), 1) << log;
        EXPECT_LT(log.find("Adapter lost"), log.find("Adapter back"));
    }
}

// --- the rules' pure parts ---

TEST(ReadRules, DS18S20ExtendedResolution) {
    struct Case {
        std::uint8_t lsb, msb, remain, perC;
        int value;
    };
    const Case cases[] = {
        {0x32, 0x00, 0x0C, 0x10, 1280}, // 25 - 0.25 + 4/16 = 25.0 degC
        {0x32, 0x00, 0x0D, 0x10, 1279}, // 24.9375 degC
        {0xFF, 0x01, 0x08, 0x10, 868},  // t = -1: -1 - 0.25 + 8/16 = -0.75 degC
        {0x32, 0x00, 23, 32, 1281},     // 25.03125 degC: 1280.5 rounds up
        {0x80, 0x01, 23, 32, -144},     // -63.96875 degC: -143.5 rounds away from zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DS18S20ExtendedValue(c.lsb, c.msb, c.remain, c.perC), c.value);
    }
    EXPECT_EQ(DS18S20ExtendedValue(0x32, 0x00, 0x0C, 0x00), -1) << "COUNT_PER_C 0 is no reading";
}

TEST(ReadRules, CounterDifference) {
    EXPECT_EQ(OwCounterDiff(1500, 1000), 500u);
    EXPECT_EQ(OwCounterDiff(1000, 1500), 501u);    // a reading below the old one
    EXPECT_EQ(OwCounterDiff(5, 0xFFFFFFF0u), 20u); // across the wrap, one less
}

TEST(ReadRules, HumidityAndDewPointFollowTheFormulas) {
    const int temperature = 2560; // 25 degC in 1/32 plus 1760
    const double t = 25.0;
    const double rh = 10.0 * (2.00 / 5.00 - 0.16) / 0.0062 / (1.0305 - 0.000044 * t - 0.0000011 * t * t);
    EXPECT_NEAR(DS2438Humidity(temperature, 500, 200), rh, 1e-9);
    EXPECT_EQ(DS2438Humidity(temperature, 500, 0), 0.0) << "limited below";
    EXPECT_EQ(DS2438Humidity(temperature, 500, 500), 1000.0) << "limited above";
    EXPECT_NEAR(DS2438Humidity(temperature, 900, 200), DS2438Humidity(temperature, 580, 200), 1e-9)
        << "the supply voltage is limited to 5.8 V";

    int dew = -1;
    ASSERT_TRUE(DS2438DewPoint(rh, temperature, dew));
    const double g = std::log(rh / 1000.0) + 17.271 * t / (237.7 + t);
    EXPECT_EQ(dew, static_cast<int>((237.7 * g / (17.271 - g) + 250.0) * 8.192));
    dew = 12345;
    EXPECT_FALSE(DS2438DewPoint(0.0, temperature, dew)) << "no dew point at 0 % humidity";
    EXPECT_EQ(dew, 12345);
}

TEST(ReadRules, DS2413OutputByteIsTheSameOnBothAdapterKinds) {
    EXPECT_EQ(DS2413OutputByte(1, 0), 0xFE); // A on: latch A 0
    EXPECT_EQ(DS2413OutputByte(0, 1), 0xFD);
    EXPECT_EQ(DS2413OutputByte(0, 0), 0xFF);
    EXPECT_EQ(DS2413OutputByte(5, 7), 0xFC);
}

TEST(ReadRules, LastMinMaxChannelPerFamily) {
    struct Case {
        std::uint8_t family;
        EOwAdapterKind kind;
        int mode, last;
    };
    const Case cases[] = {
        {0x12, OW_ADAPTER_SERIAL, 0, 2}, {0x20, OW_ADAPTER_USB, 0, 4},    {0x26, OW_ADAPTER_SERIAL, 1, 4},
        {0x26, OW_ADAPTER_USB, 1, 2},    {0x26, OW_ADAPTER_USB, 0, 4},    {0x29, OW_ADAPTER_SERIAL, 0, 4},
        {0x30, OW_ADAPTER_SERIAL, 2, 5}, {0x30, OW_ADAPTER_USB, 0, 4},    {0x28, OW_ADAPTER_USB, 0, 0},
        {0x09, OW_ADAPTER_USB, 0, 0},    {0x81, OW_ADAPTER_SERIAL, 0, 0}, {0x77, OW_ADAPTER_SERIAL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.family) << " kind " << c.kind << " mode " << c.mode);
        EXPECT_EQ(LastMinMaxChannel(c.family, c.kind, c.mode), c.last);
    }
}

TEST(ReadRules, MinMaxTailSkipsTheDS2760CurrentAndThePowerOnValue) {
    SNodeInfo node{};
    for (int k = 0; k < SNodeInfo::kChannels; ++k) {
        node.SetMin(k, 2147483647.0);
        node.SetMax(k, -2147483648.0);
    }
    node.abId[0] = 0x28;
    KeepNodeMinMax(node, false);
    EXPECT_EQ(node.Flags(0), 0u) << "the record's 0 before the device's first reading is no extreme";
    EXPECT_EQ(node.Min(0), 2147483647.0);
    node.SetHasReading(true);
    node.SetValue(0, OW_TEMP_POWER_ON);
    KeepNodeMinMax(node, false);
    EXPECT_EQ(node.Flags(0), 0u) << "85 degC is the power-on value, not a reading";
    node.SetValue(0, 1224);
    KeepNodeMinMax(node, false);
    EXPECT_EQ(node.Min(0), 1224.0);
    EXPECT_EQ(node.Max(0), 1224.0) << "the first value is both minimum and maximum";
    node.SetValue(0, 1200);
    KeepNodeMinMax(node, false);
    node.SetValue(0, 1190);
    KeepNodeMinMax(node, false);
    EXPECT_EQ(node.Min(0), 1190.0);
    EXPECT_EQ(node.Max(0), 1224.0);

    SNodeInfo battery = node;
    battery.abId[0] = 0x30;
    for (int k = 0; k < 6; ++k)
        battery.SetValue(k, -5000);
    battery.SetFlags(0, 0);
    battery.SetFlags(1, 0);
    KeepNodeMinMax(battery, false);
    EXPECT_EQ(battery.Flags(0), 0u);
    EXPECT_EQ(battery.Flags(1), 0u);
    EXPECT_TRUE(battery.HasFlags(5, CF_NEW_MIN)) << "serial adapters keep channel 5";
    EXPECT_FALSE(battery.HasFlags(6, CF_NEW_MIN));
}

} // namespace
} // namespace owtest

namespace owtest {
namespace {

// Changes a device's state while the chip's thread is idle (the bus lock orders it).
template <class F> void Quiet(CSimOwBus& bus, F&& change) {
    bus.Roms();
    change();
    bus.Roms();
}

// Reads every node as a formatter does, while the adapter thread writes them.
class CReader {
public:
    explicit CReader(SAdapterInfo& a)
        : m_thread([&a](std::stop_token stop) {
              long long sum = 0;
              while (!stop.stop_requested()) {
                  const int count = std::min(OwGet(a.nNodes), SAdapterInfo::kNodes);
                  for (int n = 0; n < count; ++n) {
                      const SNodeInfo& node = a.pNodes[n];
                      for (int k = 0; k < 6; ++k)
                          sum += node.Value(k) + node.Flags(k) + static_cast<long long>(node.Min(k) + node.Max(k));
                      sum += NodeStatus(node);
                  }
                  std::this_thread::yield();
              }
              return sum;
          }) {}

private:
    std::jthread m_thread;
};

struct SFullBus {
    CSimIdChip* id;
    CSimDS18B20* b20;
    CSimDS18x20* s20;
    CSimDS2438* humidity;
    CSimDS2450* vane;
    CSimDS2760* battery;
    CSimDS2890* pot;
    CSimDS2408* pio;
    CSimDS2423* counter;
    CSimDS2413* dual;
    CSimDS2405* single;

    explicit SFullBus(CSimOwBus& bus) {
        id = bus.Add<CSimIdChip>(0x09, 0x4711);
        b20 = bus.Add<CSimDS18B20>(0x100);
        b20->SetTemperature(21.5);
        s20 = bus.Add<CSimDS18x20>(0x10, 0x200);
        s20->SetTemperatureBytes(0x32, 0x00);
        humidity = bus.Add<CSimDS2438>(0x300);
        humidity->SetTemperatureBytes(0x00, 0x19); // 25 degC
        humidity->SetVoltages(500, 200);
        vane = bus.Add<CSimDS2450>(0x400);
        vane->SetInputs({0xFFFF, 0xFFFF, 0, 0}); // direction 3
        battery = bus.Add<CSimDS2760>(0x500);
        battery->Memory()[0x18] = 0x19; // 25 degC
        battery->Memory()[0x0C] = 0x40; // voltage 512
        battery->Memory()[0x0E] = 0x01; // current 32
        pot = bus.Add<CSimDS2890>(0x600);
        pio = bus.Add<CSimDS2408>(0x700);
        counter = bus.Add<CSimDS2423>(0x800);
        dual = bus.Add<CSimDS2413>(0x900);
        single = bus.Add<CSimDS2405>(0xA00);
    }
    int Count() const { return 11; }
};

// 600 counts a minute on the injected clock.
std::uint32_t CounterAt(const CManualClock& clock) {
    return static_cast<std::uint32_t>(clock.MonotonicMs() / 100);
}

TEST(SerialAdapterThread, EveryFamilyHoldsItsReadingAfterTheFirstCycles) {
    SSerialRig rig;
    SFullBus devices(rig.bus);
    rig.OnPause([&](int) { Quiet(rig.bus, [&] { devices.counter->SetCounter(14, CounterAt(rig.clock)); }); });
    rig.Start();
    CReader reader(rig.adapter);
    ASSERT_TRUE(rig.WaitCycles(1));

    // Requests as the grid's edit commit stores them: the DS2408 channels 1 and 3 (bits 0
    // and 2), the DS2890 position 0x80.
    ASSERT_NE(rig.Node(devices.pio->Rom()), nullptr);
    rig.Node(devices.pio->Rom())->SetOutputRequestBits(0x05, true);
    rig.Node(devices.pot->Rom())->SetOutputRequest(0x80);
    rig.Node(devices.dual->Rom())->SetValue(1, 1); // A on, B off
    rig.Node(devices.dual->Rom())->SetValue(3, 0);
    rig.Node(devices.single->Rom())->SetValue(1, 1); // on
    ASSERT_TRUE(rig.FinishCycles(18));
    StopAllAdapters();

    EXPECT_STREQ(rig.adapter.szId, "00000000471109");
    EXPECT_EQ(rig.adapter.nNodes, devices.Count());
    EXPECT_TRUE(rig.Events().empty());
    auto node = [&](const CSimOwDevice* d) -> SNodeInfo& {
        SNodeInfo* n = rig.Node(d->Rom());
        EXPECT_NE(n, nullptr);
        return *n;
    };
    for (int n = 0; n < devices.Count(); ++n)
        EXPECT_EQ(rig.adapter.pNodes[n].nErrors, 0) << "node " << n;
    // The values are the devices' own from their first good reading on: the rows store them.
    for (const CSimOwDevice* d : std::initializer_list<const CSimOwDevice*>{
             devices.id, devices.b20, devices.s20, devices.humidity, devices.vane, devices.battery, devices.counter})
        EXPECT_TRUE(node(d).HasReading()) << std::hex << int(NodeFamily(node(d)));

    EXPECT_EQ(node(devices.b20).Value(0), 1224);
    EXPECT_EQ(node(devices.b20).Min(0), 1224.0);
    EXPECT_EQ(node(devices.b20).Max(0), 1224.0);
    EXPECT_EQ(node(devices.s20).Value(0), 1280);

    const SNodeInfo& h = node(devices.humidity);
    EXPECT_EQ(h.Value(1), 2560);
    EXPECT_EQ(h.Value(2), 500);
    EXPECT_EQ(h.Value(3), 200);
    const double t = 25.0;
    const double rh = 10.0 * (2.00 / 5.00 - 0.16) / 0.0062 / (1.0305 - 0.000044 * t - 0.0000011 * t * t);
    EXPECT_EQ(h.Value(0), static_cast<int>(std::lround(rh)));

    EXPECT_EQ(node(devices.vane).Value(0), 3);
    EXPECT_EQ(node(devices.vane).Value(1), 0xFFFF);

    const SNodeInfo& battery = node(devices.battery);
    EXPECT_EQ(battery.bPaired, 0) << "a bus with an id chip has no weather mast";
    EXPECT_EQ(battery.Value(2), 1224);
    EXPECT_EQ(battery.Value(3), 512);
    EXPECT_EQ(battery.Value(1), 32);
    EXPECT_EQ(gTVS.g_DS2480State[COM].nLatency, 20) << "the latency stays";

    EXPECT_EQ(devices.pot->Position(), 0x80);
    EXPECT_EQ(node(devices.pot).Value(0), 0x80);
    Quiet(rig.bus, [&] { EXPECT_EQ(devices.pio->Registers()[1], 0x05); });

    EXPECT_NEAR(node(devices.counter).Value(0), 600, 30) << "counts a minute at 10 pulses a second";
    EXPECT_EQ(devices.dual->LastWrite(), 0xFE);
    EXPECT_TRUE(devices.single->On());
    EXPECT_EQ(devices.single->Toggles(), 1) << "an output in the wanted state is left alone";
    EXPECT_EQ(node(devices.single).Value(0), 1);
}

// The count row shows value 32 (the counter less the offset). A counter that does not count, or
// whose first reading is a jump that only resets the history, must still show what it holds
// after its first good read, not 0 until four samples have given a rate.
TEST(SerialAdapterThread, ACounterShowsItsCountLessTheOffsetWithoutCounting) {
    struct SCase {
        std::uint32_t count;
        double offset;
        std::int32_t shown;
    };
    const SCase cases[] = {
        {1234, 0.0, 1234},
        {1234, 34.0, 1200},
        {5000000, 0.0, 5000000}, // more than 30000 above the empty history
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " offset " << c.offset);
        SSerialRig rig;
        for (int n = 0; n < SAdapterInfo::kNodes; ++n)
            rig.adapter.pNodes[n].dOffset() = c.offset;
        CSimDS2423* counter = rig.bus.Add<CSimDS2423>(0x800);
        counter->SetCounter(14, c.count);
        counter->SetCounter(15, 77);
        rig.Start();
        ASSERT_TRUE(rig.FinishCycles(4));
        StopAllAdapters();
        const SNodeInfo* node = rig.Node(counter->Rom());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->nErrors, 0);
        EXPECT_EQ(node->Shown(0), c.shown);
        EXPECT_EQ(node->Value(0), 0) << "no rate without counting";
    }
}

TEST(SerialAdapterThread, WithoutAnIdChipTheBatteryMonitorIsTheWeatherMast) {
    SSerialRig rig;
    CSimDS2760* mast = rig.bus.Add<CSimDS2760>(0x500);
    rig.Start();
    ASSERT_TRUE(rig.FinishCycles(1));
    StopAllAdapters();
    EXPECT_STREQ(rig.adapter.szId, "NoAdapter");
    ASSERT_NE(rig.Node(mast->Rom()), nullptr);
    EXPECT_EQ(rig.Node(mast->Rom())->bPaired, 2);
    EXPECT_EQ(gTVS.g_DS2480State[COM].nLatency, 0);
}

TEST(SerialAdapterThread, ThirtyThreeDevicesFillThirtyTwoNodesWithoutAReleaseLoop) {
    SSerialRig rig;
    for (int i = 0; i < 33; ++i)
        rig.bus.Add<CSimDS18B20>(0x1000 + static_cast<std::uint64_t>(i))->SetTemperature(20.0);
    rig.Start();
    ASSERT_TRUE(rig.FinishCycles(3));
    StopAllAdapters();
    EXPECT_EQ(rig.adapter.nNodes, 32);
    EXPECT_EQ(rig.adapter.nNodesSeen, 32);
    const std::vector<int> pauses = rig.Pauses();
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 3000), 0) << "the adapter was released";
    EXPECT_EQ(rig.adapter.pNodes[31].Value(0), 1200) << "the 32nd node is read";
}

TEST(SerialAdapterThread, AShortedBusIsLostOnceAndComesBackOnce) {
    SSerialRig rig;
    for (int i = 0; i < 3; ++i)
        rig.bus.Add<CSimDS18B20>(0x2000 + static_cast<std::uint64_t>(i))->SetTemperature(21.5);
    rig.Start();
    ASSERT_TRUE(rig.WaitCycles(5));
    ASSERT_EQ(rig.adapter.pNodes[2].Value(0), 1224);

    rig.bus.SetShorted(true);
    ASSERT_TRUE(rig.WaitFor([](const std::vector<SEvent>& e, const std::vector<int>&) { return !e.empty(); }));
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(NodeStatus(rig.adapter.pNodes[n]), NODE_REACQUIRED) << "node " << n;
    ASSERT_TRUE(rig.WaitCycles(2)); // the lost adapter is tried again
    rig.bus.SetShorted(false);
    ASSERT_TRUE(rig.WaitFor([](const std::vector<SEvent>& e, const std::vector<int>&) { return e.size() >= 2; }));
    ASSERT_TRUE(rig.FinishCycles(6));
    StopAllAdapters();

    const std::vector<SEvent> expected = {{OW_EVENT_SERIAL_ADAPTER, 2, COM}, {OW_EVENT_SERIAL_ADAPTER, 0, COM}};
    EXPECT_EQ(rig.Events(), expected);
    ExpectOneLossLogged(rig.EventLog());
    EXPECT_EQ(gTVS.g_PortFlags[COM].load() & PF_LOSS_REPORTED, 0u);
    EXPECT_EQ(rig.adapter.nNodes, 3);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(NodeStatus(rig.adapter.pNodes[n]), 0) << "read again, node " << n;
        EXPECT_EQ(rig.adapter.pNodes[n].Value(0), 1224);
    }
    const std::vector<int> pauses = rig.Pauses();
    EXPECT_GE(std::count(pauses.begin(), pauses.end(), 3000), 1) << "released and acquired";
}

TEST(SerialAdapterThread, ALossAnnouncedWhileTheCyclesReadOnIsFollowedByItsReturn) {
    // A cycle whose re-acquire failed announces the loss; when the adapter answers the next walk
    // (or a re-enumeration within the cycles), no enumeration of the outer loop follows that
    // would announce the return. The walks that read the bus do.
    SSerialRig rig;
    rig.bus.Add<CSimDS18B20>(0x6000)->SetTemperature(21.5);
    // The loss is announced on the adapter's own thread, as the cycle does, in the wait after
    // its third cycle.
    std::atomic<int> cycles{0};
    rig.OnPause([&cycles](int ms) {
        if (ms == 20 && ++cycles == 3)
            ReportAdapterLost(COM, false);
    });
    rig.Start();
    ASSERT_TRUE(rig.WaitFor([](const std::vector<SEvent>& e, const std::vector<int>&) { return e.size() >= 2; }));
    ASSERT_TRUE(rig.FinishCycles(2));
    StopAllAdapters();

    const std::vector<SEvent> expected = {{OW_EVENT_SERIAL_ADAPTER, 2, COM}, {OW_EVENT_SERIAL_ADAPTER, 0, COM}};
    EXPECT_EQ(rig.Events(), expected);
    ExpectOneLossLogged(rig.EventLog());
    EXPECT_FALSE(LossReported(COM, false));
}

TEST(SerialAdapterThread, ARemovedDeviceFailsItsReadsAndKeepsItsValue) {
    for (bool lateCheck : {false, true}) {
        SCOPED_TRACE(lateCheck ? "option 17 on" : "option 17 off");
        SSerialRig rig;
        if (lateCheck)
            SetOption(OPT_LATE_SENSOR_CHECK);
        std::vector<CSimDS18B20*> sensors;
        for (int i = 0; i < 3; ++i) {
            sensors.push_back(rig.bus.Add<CSimDS18B20>(0x3000 + static_cast<std::uint64_t>(i)));
            sensors.back()->SetTemperature(10.0 + i);
        }
        rig.Start();
        ASSERT_TRUE(rig.WaitCycles(5));
        // The device of node 1 goes: the search then finds the third device in its place.
        SNodeInfo* middle = &rig.adapter.pNodes[1];
        SNodeInfo* last = &rig.adapter.pNodes[2];
        SimRom gone{};
        for (int b = 0; b < 8; ++b)
            gone[static_cast<std::size_t>(b)] = OwGet(middle->abId[b]);
        const int kept = middle->Value(0);
        EXPECT_GE(kept, static_cast<int>((10.0 + 55.0) * 16.0));
        EXPECT_LE(kept, static_cast<int>((12.0 + 55.0) * 16.0));
        rig.bus.Remove(gone);
        ASSERT_TRUE(rig.FinishCycles(3));
        StopAllAdapters();
        EXPECT_EQ(middle->Value(0), kept);
        EXPECT_GE(NodeStatus(*middle), 1);
        EXPECT_EQ(NodeStatus(*last), NODE_NOT_FOUND) << "the walk ends a node early";
        EXPECT_EQ(gTVS.dwReInitRequest.load() & 1u, lateCheck ? 1u : 0u);
    }
}

TEST(SerialAdapterThread, ACrcErrorOrAMissingConfirmationFailsTheReadAndKeepsTheValues) {
    SSerialRig rig;
    constexpr int kSentinel = 7777;
    for (int n = 0; n < SAdapterInfo::kNodes; ++n)
        for (int k = 0; k < 6; ++k)
            rig.adapter.pNodes[n].SetValue(k, kSentinel);
    std::vector<CSimOwFaultyDevice*> faulty = {
        rig.bus.Add<CSimDS18x20>(0x28, 0x6001), // DS18B20
        rig.bus.Add<CSimDS18x20>(0x10, 0x6002), // DS18S20
        rig.bus.Add<CSimDS2438>(0x6003),        rig.bus.Add<CSimDS2423>(0x6004), rig.bus.Add<CSimDS2450>(0x6006),
        rig.bus.Add<CSimDS2406>(0x6008), // an output switch: its status write is CRC-checked
    };
    for (CSimOwFaultyDevice* d : faulty)
        d->SetWrongCrc(true);
    // The DS2413's write carries no CRC: its fault is a write the device does not confirm. (A
    // DS2408 that does not confirm raises an error on the ring, which makes the next cycles
    // walk the bus without reading; its routine's tests show that.)
    CSimDS2413* dual = rig.bus.Add<CSimDS2413>(0x6009);
    dual->SetNoConfirmation(true);
    faulty.push_back(dual);
    // A DS18S20 whose scratchpad is whole but says COUNT_PER_C 0 gives no reading either.
    CSimDS18x20* noCounts = rig.bus.Add<CSimDS18x20>(0x10, 0x600A);
    noCounts->SetTemperatureBytes(0x32, 0x00);
    noCounts->SetCounts(0x0C, 0x00);
    faulty.push_back(noCounts);
    CSimDS18B20* good = rig.bus.Add<CSimDS18B20>(0x6005);
    good->SetTemperature(21.5);
    rig.Start();
    ASSERT_TRUE(rig.FinishCycles(12));
    StopAllAdapters();
    ASSERT_EQ(rig.adapter.nNodes, 9);
    for (CSimOwFaultyDevice* d : faulty) {
        const SNodeInfo* node = rig.Node(d->Rom());
        ASSERT_NE(node, nullptr);
        SCOPED_TRACE(testing::Message() << "family " << std::hex << int(d->Rom()[0]));
        EXPECT_GE(node->nErrors, 1);
        EXPECT_LT(node->nErrors, NODE_NOT_FOUND);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(node->Value(k), kSentinel) << "channel " << k;
    }
    EXPECT_EQ(rig.Node(good->Rom())->Value(0), 1224) << "the other nodes are read";
}

// A packet as a page stores it: length, payload, inverted CRC-16 seeded with the page number.
std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& payload, int page) {
    std::vector<std::uint8_t> p{static_cast<std::uint8_t>(payload.size())};
    p.insert(p.end(), payload.begin(), payload.end());
    const std::uint16_t crc = static_cast<std::uint16_t>(~SimCrc16(p, static_cast<std::uint16_t>(page)));
    p.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
}

TEST(SerialAdapterThread, TheBarometerModuleIsPairedAndShownInItsSwitch) {
    const std::array<int, 6> c = {18556, 2218, 700, 530, 1290, 23};
    std::unique_ptr<CSimMS5534> sensor; // outlives the bus that calls it
    SSerialRig rig;
    ResetFileLayer(); // no page of an earlier test in the cache
    CSimDS2406* a = rig.bus.Add<CSimDS2406>(0x8570A);
    CSimDS2406* b = rig.bus.Add<CSimDS2406>(0x8570B);
    sensor = std::make_unique<CSimMS5534>(*a, *b);
    sensor->SetCoefficients(c);
    sensor->SetConversions(20188, 27939);
    // Switch B (powered: its supply bit makes it the written switch) carries the "8570" file
    // naming switch A.
    const std::vector<std::uint8_t> directory =
        Packet({0xAA, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, '8', '5', '7', '0', 0x00, 1, 1, 0}, 0);
    std::vector<std::uint8_t> file(a->Rom().begin(), a->Rom().end());
    file.push_back(0);
    const std::vector<std::uint8_t> data = Packet(file, 1);
    std::copy(directory.begin(), directory.end(), b->Memory().begin());
    std::copy(data.begin(), data.end(), b->Memory().begin() + 32);
    rig.Start();
    ASSERT_TRUE(rig.FinishCycles(4));
    StopAllAdapters();

    EXPECT_EQ(rig.adapter.nBarometers.load(), 1);
    const SBarometerPair& pair = rig.adapter.aBarometers[0];
    EXPECT_TRUE(std::equal(a->Rom().begin(), a->Rom().end(), pair.abRomA));
    EXPECT_TRUE(std::equal(b->Rom().begin(), b->Rom().end(), pair.abRomB));
    EXPECT_EQ(pair.nSerialIndex, 0);
    std::array<std::int32_t, 6> coefficients{};
    std::copy(c.begin(), c.end(), coefficients.begin());
    const STAIReading r = TAICompute(coefficients, 20188, 27939);
    const SNodeInfo* node = rig.Node(b->Rom());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->bPaired, 1);
    EXPECT_EQ(node->Value(0), TAIScalePressure(r.pressure));
    EXPECT_EQ(node->Value(1), TAIScaleTemperature(r.temperature));
    EXPECT_EQ(node->nErrors, 0);
}

TEST(StopAllAdapters, WaitsForBusyAdaptersWithinTheBudgets) {
    SSerialRig rig; // its waits take the hook; no thread runs
    std::vector<std::string> traces;
    std::mutex traceLock;
    SetDebugSink([&](const std::string& text) {
        std::lock_guard lock(traceLock);
        traces.push_back(text);
    });
    // Two serial adapters and a USB adapter that stay busy: the first serial one spends the
    // serial budget of 20 waits, the second is then waited for once; the USB one spends 30.
    gTVS.g_TLNAdapters[0].nBusy = 1;
    gTVS.g_TLNAdapters[1].nBusy = 1;
    gTVS.g_USBAdapters[0].nBusy = 1;
    EXPECT_EQ(StopAllAdapters(), 1);
    SetDebugSink(nullptr);
    gTVS.g_TLNAdapters[0].nBusy = 0;
    gTVS.g_TLNAdapters[1].nBusy = 0;
    gTVS.g_USBAdapters[0].nBusy = 0;
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "o"), 21);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "u"), 30);
    EXPECT_EQ(gTVS.nTLNAdapters, 0);
    EXPECT_EQ(gTVS.nUSBAdapters, 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(gTVS.g_TLNAdapters[i].dwFlags & ADAPTER_STOP_REQUEST);
}

TEST(StopAllAdapters, EndsAndJoinsARunningAdapterThread) {
    SSerialRig rig;
    rig.bus.Add<CSimDS18B20>(0x4000)->SetTemperature(21.5);
    std::atomic<bool> ended{false};
    SetDebugSink([&](const std::string& text) {
        if (text == "-TLN_ThreadProc nAdapter 0\n")
            ended = true;
    });
    rig.Start();
    ASSERT_TRUE(rig.WaitCycles(2));
    EXPECT_EQ(StopAllAdapters(), 1);
    EXPECT_TRUE(ended.load()) << "the thread ended before StopAllAdapters returned";
    SetDebugSink(nullptr);
    EXPECT_EQ(rig.adapter.nBusy.load(), 0);
    EXPECT_EQ(StartTLNThread(0), 0) << "no serial adapter any more";
}

TEST(SerialReadCycle, ANodeTakingFourSecondsOnAverageFailsTheCycle) {
    // The id chip's pause is the only wait inside the walk, so it sets the cycle's time on the
    // injected clock exactly: two nodes in 7999 ms still average below 4000 ms, in 8000 ms not.
    struct SCase {
        int idPauseMs;
        int result;
    };
    for (const SCase c : {SCase{7999, 2}, SCase{8000, 0}}) {
        SCOPED_TRACE(c.idPauseMs);
        SSerialRig rig;
        rig.bus.Add<CSimIdChip>(0x09, 0x4711);
        rig.bus.Add<CSimDS18B20>(0x100)->SetTemperature(21.5);
        rig.Acquire();
        ASSERT_EQ(InitNodesOnTLNAdapter(rig.adapter), 2);
        // Walk the bus past its nodes once, so the next cycle reads every node.
        rig.adapter.nIdPauseMs = 100;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(ReadTLNAdapterNodes(rig.adapter), 2);
        rig.adapter.nIdPauseMs = c.idPauseMs;
        EXPECT_EQ(ReadTLNAdapterNodes(rig.adapter), c.result);
        EXPECT_EQ(rig.adapter.nCycleMs, c.idPauseMs);
        EXPECT_EQ(rig.adapter.nNodesSeen, 2);
    }
}

// A thread that does not end within the stop's limit is logged and still joined: the stop
// returns only after it ended, with its adapter no longer marked busy.
TEST(SerialAdapterThread, AThreadThatDoesNotEndAtTheStopIsLoggedAndJoined) {
    SSerialRig rig;
    rig.bus.Add<CSimDS18B20>(0x6000)->SetTemperature(21.5);
    std::mutex lock;
    std::condition_variable changed;
    bool block = false, blocked = false, released = false;
    const auto tester = std::this_thread::get_id();
    rig.OnPause([&](int) {
        if (std::this_thread::get_id() == tester)
            return; // the stop's own pause
        std::unique_lock hold(lock);
        if (!block || released)
            return;
        blocked = true;
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
    });
    rig.Start();
    ASSERT_TRUE(rig.WaitCycles(2));
    std::unique_lock hold(lock);
    block = true;
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return blocked; }));
    hold.unlock();

    // The report comes once the stop gave up waiting; it lets the held thread go on.
    std::vector<std::string> late;
    int markedAtReport = -1;
    DeviceThreads().SetLateReport(
        [&](const std::string& line) {
            late.push_back(line);
            markedAtReport = rig.adapter.nBusy.load();
            std::lock_guard release(lock);
            released = true;
            changed.notify_all();
        },
        std::chrono::milliseconds(1));
    StopAllAdapters();
    DeviceThreads().SetLateReport(nullptr);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_NE(late[0].find("serial adapter"), std::string::npos) << late[0];
    EXPECT_GE(markedAtReport, 1) << "a thread still running keeps its adapter busy";
    EXPECT_EQ(rig.adapter.nBusy.load(), 0) << "the stop returned before the held thread ended";
}

TEST(SerialAdapterThread, APtyHungUpAndBackIsLostOnceAndBackOnce) {
    SSerialRig rig;
    for (int i = 0; i < 2; ++i)
        rig.bus.Add<CSimDS18B20>(0x5000 + static_cast<std::uint64_t>(i))->SetTemperature(21.5);
    rig.Start();
    ASSERT_TRUE(rig.WaitCycles(5));
    ASSERT_EQ(rig.adapter.pNodes[1].Value(0), 1224);

    // The converter is pulled out: its pseudo-terminal goes away.
    rig.device.Hangup();
    ASSERT_TRUE(rig.WaitFor([](const std::vector<SEvent>& e, const std::vector<int>&) { return !e.empty(); }));
    ASSERT_TRUE(rig.WaitCycles(2)); // the lost adapter is tried again, and again
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(NodeStatus(rig.adapter.pNodes[n]), NODE_REACQUIRED) << "node " << n;
    const int lostValue = rig.adapter.pNodes[1].Value(0);

    // It is plugged in again and gets the same COM number: the same chip on a new terminal.
    CPtyDevice back;
    back.Script().SetResponder([&rig](std::string_view pending, std::size_t& consumed) {
        consumed = pending.size();
        return rig.chip.Feed(pending);
    });
    MapComPortPath(COM, back.SlavePath());
    ASSERT_TRUE(rig.WaitFor([](const std::vector<SEvent>& e, const std::vector<int>&) { return e.size() >= 2; }));
    ASSERT_TRUE(rig.FinishCycles(6));
    StopAllAdapters();

    const std::vector<SEvent> expected = {{OW_EVENT_SERIAL_ADAPTER, 2, COM}, {OW_EVENT_SERIAL_ADAPTER, 0, COM}};
    EXPECT_EQ(rig.Events(), expected);
    ExpectOneLossLogged(rig.EventLog());
    EXPECT_EQ(gTVS.g_PortFlags[COM].load() & PF_LOSS_REPORTED, 0u);
    EXPECT_EQ(lostValue, 1224) << "the value stays while the adapter is gone";
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(NodeStatus(rig.adapter.pNodes[n]), 0) << "read again, node " << n;
        EXPECT_EQ(rig.adapter.pNodes[n].Value(0), 1224);
    }
}

} // namespace
} // namespace owtest
