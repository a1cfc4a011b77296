// The RS485 counter thread over the port layer and a counter on a pseudo-terminal: valid frames
// fill the counter's record, damaged ones keep the run going but leave the values and raise the
// age, and the thread ends when its port leaves the used set. Pauses are recorded, not slept.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "RS485CounterSim.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "meters/DeviceThreadHost.h"
#include "meters/RS485Counter.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"
#include "ports/LineProfiles.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kRS485Port = 31;

TEST(RS485Line, DamagedFramesRaiseTheAgeAndKeepTheValues) {
    CPortTestEnv env;
    g_PortTimings.nBlockReadCapMs = 500; // a counter that stays silent costs no more per read
    CPtyDevice device;
    ASSERT_TRUE(device.IsOpen());
    SRS485SimFields later;
    later.energy = "00045700";
    later.voltage = "2298";
    SRS485SimFields damaged;
    damaged.energy = "99999999";
    CRS485CounterSim counter(
        device, {RS485SimFrame(), RS485SimFrame(damaged, 1), RS485SimFrame(damaged, 1), RS485SimFrame(later)});
    // What the record held when each sign-on arrived, that is after the poll before it.
    std::mutex lock;
    std::array<int, 6> ages{};
    std::array<int, 6> energies{};
    counter.OnPoll([&](int n) {
        std::lock_guard guard(lock);
        if (n < static_cast<int>(ages.size())) {
            ages[static_cast<std::size_t>(n)] = std::atomic_ref<std::int32_t>(gTVS.aRS485Nodes[0].nAge()).load();
            energies[static_cast<std::size_t>(n)] =
                std::atomic_ref<std::int32_t>(gTVS.g_RS485Counters[0].nEnergy).load();
        }
        if (n == 4)
            SetPortUsed(kRS485Port, false);
    });
    ASSERT_EQ(MapComPortPath(kRS485Port, device.SlavePath()), 1);
    SetPortUsed(kRS485Port, true);
    SRS485Counter& record = gTVS.g_RS485Counters[0];
    record.nPort = kRS485Port;
    record.bInUse = 1;
    record.nBaud = 1200;
    gTVS.nRS485Adapters = 1;

    const auto host = MakePortLayerDeviceHost();
    EXPECT_EQ(RS485_ThreadProc(0, *host), kRS485Port);

    EXPECT_EQ(counter.Polls(), 4) << "the damaged frames did not end the run";
    std::lock_guard guard(lock);
    EXPECT_EQ(energies[2], 45678) << "the first frame";
    EXPECT_EQ(ages[2], 0);
    EXPECT_EQ(energies[3], 45678) << "a damaged frame leaves the values";
    EXPECT_EQ(ages[3], 1);
    EXPECT_EQ(ages[4], 2);
    EXPECT_EQ(record.nEnergy, 45700);
    EXPECT_DOUBLE_EQ(record.dVoltage, 229.8);
    EXPECT_EQ(gTVS.aRS485Nodes[0].nAge(), 0) << "a valid frame clears the age";
    EXPECT_EQ(gTVS.nRS485Adapters, 0);
    EXPECT_NE(GetPortFlags(kRS485Port) & 0x10u, 0u) << "the thread's end is marked";
}

// The search's probe: a counter that answers with its frame is found, also behind an adapter that
// echoes the sign-on; a silent port gives nothing within the probe's 2800 ms; once one counter is
// registered the probe finds no other.
TEST(RS485Line, ProbeFindsAnAnsweringCounter) {
    const struct {
        const char* name;
        std::vector<std::string> answers;
        int registered;
        bool found;
    } cases[] = {
        {"frame", {RS485SimFrame()}, 0, true},
        {"echo, then frame", {std::string(kRS485SignOn) + RS485SimFrame()}, 0, true},
        {"silent", {""}, 0, false},
        {"a counter registered already", {RS485SimFrame()}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nByteReadCapMs = 1;
        CManualClock clock(1700000000, 4000000);
        CProgramClockScope scope(clock);
        clock.Take(EWaiter::Port, [&](int ms) { clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0))); });
        CPtyDevice device;
        CRS485CounterSim counter(device, c.answers);
        ASSERT_EQ(MapComPortPath(kRS485Port, device.SlavePath()), 1);
        CIrdaPort ports;
        ASSERT_GT(ports.OpenCOM(kRS485Port, 1200, LINE_PROFILE_RS485), 0);
        gTVS.nRS485Adapters = c.registered;
        const std::uint64_t start = clock.MonotonicMs();
        const int found = ProbeRS485Counter(kRS485Port);
        EXPECT_EQ(found > 0, c.found) << found;
        EXPECT_LE(clock.MonotonicMs() - start, 2800u + 20u);
        if (c.registered == 0) {
            EXPECT_EQ(counter.Polls(), 1) << "the sign-on went out once";
        }
        ports.CloseCOM(kRS485Port);
    }
}

} // namespace
