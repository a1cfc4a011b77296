// S0 inputs over the port layer: the ring events and modem lines come from the fake serial
// backend (scripted pulses, lines looped to DTR, an unplugged converter) on an opened
// pseudo-terminal port, the time from a manual clock. The loopback read test over a
// pseudo-terminal whose device echoes what it gets, as a plug looping TX to RX.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "AlertRecorder.h"
#include "DeviceHolders.h"
#include "FakeSerialBackend.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "meters/DeviceThreadHost.h"
#include "meters/S0Input.h"
#include "ports/ComMap.h"
#include "ports/DetectionHooks.h"
#include "ports/DeviceProbes.h"
#include "ports/FoundDevices.h"
#include "ports/HardwareSearch.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kPort = 17;
constexpr int kAdapter = 0;

struct SPassResult {
    int reading;
    int total;
    int pulses;      // since start
    int windowCount; // in the open window
};

// One negative-wiring counting pass over the scripted ring steps; once they are used up no
// adapter is registered any more, so the next ring time-out ends the pass.
SPassResult RunPass(const std::vector<CFakeSerialBackend::SRingStep>& steps, int debounceMs) {
    CPortTestEnv env;
    CPtyDevice device;
    CFakeSerialBackend backend;
    CManualClock clock(0, 7000000);
    CProgramClockScope scope(clock);
    EXPECT_EQ(MapComPortPath(kPort, device.SlavePath()), 1);
    CIrdaPort ports;
    EXPECT_GT(ports.OpenCOM(kPort, 9600, 3), 0);
    gTVS.g_S0Adapters[kAdapter].nPort = kPort;
    gTVS.g_S0Adapters[kAdapter].nDebounceMs = debounceMs;
    gTVS.aS0Nodes[kAdapter].dFactor() = 1.0;
    gTVS.nS0Adapters = 1;

    backend.ScriptRing(steps, &clock);
    std::jthread pass([] { ReadS0_NegAdapterer(kAdapter); });
    EXPECT_TRUE(backend.WaitRingScriptDone(std::chrono::seconds(10)));
    std::atomic_ref<std::int32_t>(gTVS.nS0Adapters).store(0); // the next ring time-out ends the pass
    pass.join();
    EXPECT_TRUE(backend.Dtr() == false && backend.Rts()) << "negative wiring is fed from RTS";
    ports.CloseCOM(kPort);
    return {gTVS.aS0Nodes[kAdapter].Value(0), gTVS.g_S0Adapters[kAdapter].nTotalPulses,
            gTVS.aS0Nodes[kAdapter].nSubType, gTVS.aS0Nodes[kAdapter].Value(1)};
}

TEST(S0Line, CountingPasses) {
    CFakeSerialBackend::SRingStep unplug;
    unplug.unplug = true;
    const struct {
        const char* name;
        std::vector<CFakeSerialBackend::SRingStep> steps;
        int debounceMs;
        SPassResult expected;
    } cases[] = {
        // The window starts with the pass: 3 x 60000 / 6000.
        {"three pulses closed after 6000 ms", {{1000, true}, {1000, true}, {4000, true}}, 0, {30, 3, 3, 0}},
        // The first pulse closes a window (one in 4100 ms: 14.6 a minute); the next comes 300 ms
        // into the new window and is not counted, the two after it are.
        {"500 ms debounce after a window closed",
         {{4100, true}, {300, true}, {400, true}, {3000, true}},
         500,
         {15, 1, 3, 2}},
        {"RI going off is no pulse", {{1000, false}, {1000, false}}, 0, {0, 0, 0, 0}},
        {"unplugged mid-count", {{1000, true}, unplug}, 0, {0, 0, 1, 1}},
        {"no adapter left: the ring time-out ends the pass", {}, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SPassResult r = RunPass(c.steps, c.debounceMs);
        EXPECT_EQ(r.reading, c.expected.reading);
        EXPECT_EQ(r.total, c.expected.total);
        EXPECT_EQ(r.pulses, c.expected.pulses);
        EXPECT_EQ(r.windowCount, c.expected.windowCount);
    }
}

// The loop tests on a port whose converter loops some of its input lines back to DTR.
TEST(S0Line, LoopTestsOnTheModemLines) {
    const struct {
        const char* name;
        dword looped; // lines that follow DTR
        dword stuck;  // lines that stay on
        int dtrDcd, dtrDsr;
    } cases[] = {
        {"DSR and RI follow DTR", MS_DSR_ON | MS_RING_ON, 0, -40, 2},
        {"only RI follows", MS_RING_ON, 0, -40, -100},
        {"DSR stuck on", 0, MS_DSR_ON, -40, -20},
        {"DSR stuck off", 0, 0, -40, -40},
        {"DCD, DSR and RI follow: a positive S0 adapter", MS_RLSD_ON | MS_DSR_ON | MS_RING_ON, 0, 2, 2},
        {"DCD follows, RI does not", MS_RLSD_ON, 0, 1, -40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        CPtyDevice device;
        CFakeSerialBackend backend;
        ASSERT_EQ(MapComPortPath(kPort, device.SlavePath()), 1);
        CIrdaPort ports;
        ASSERT_GT(ports.OpenCOM(kPort, 9600, 3), 0);
        backend.LoopDtrTo(c.looped);
        backend.SetModemStatus(c.stuck);
        EXPECT_EQ(TestDtrDcdLoop(kPort), c.dtrDcd);
        EXPECT_EQ(TestDtrDsrLoop(kPort), c.dtrDsr);
        ports.CloseCOM(kPort);
    }
}

// The adapter thread over the port layer: the loop test picks the wiring, a pass counts, the
// converter is pulled out mid-count and stays away until the thread has reported it lost; it is
// reported lost once and back once, and the thread counts on the reopened port.
TEST(S0Line, ThreadPicksTheWiringAndReopensAfterAnUnplug) {
    const struct {
        const char* name;
        dword looped;
        bool pulseRing; // the RI state of a pulse
        bool positive;
    } cases[] = {
        {"DCD follows DTR: positive wiring", MS_RLSD_ON, false, true},
        {"DCD does not follow: negative wiring", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        CPtyDevice device;
        CFakeSerialBackend backend;
        CManualClock clock(1700000000, 7000000);
        CProgramClockScope scope(clock);
        CAlertRecorder alerts;
        SetDeviceAlertSink(&alerts);
        ASSERT_EQ(MapComPortPath(kPort, device.SlavePath()), 1);
        SetPortUsed(kPort, true);
        gTVS.g_S0Adapters[kAdapter].nPort = kPort;
        gTVS.aS0Nodes[kAdapter].dFactor() = 1.0;
        gTVS.nS0Adapters = 1;
        backend.LoopDtrTo(c.looped);
        CFakeSerialBackend::SRingStep unplug;
        unplug.unplug = true;
        backend.ScriptRing({{1000, c.pulseRing}, {1000, c.pulseRing}, unplug}, &clock);

        bool dtrAtUnplug = false, rtsAtUnplug = false, seenUnplug = false;
        clock.Take(EWaiter::Port, [&](int ms) {
            clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0)));
            if (backend.Unplugged() && !seenUnplug) {
                seenUnplug = true;
                dtrAtUnplug = backend.Dtr();
                rtsAtUnplug = backend.Rts();
            }
            if (backend.Unplugged() && alerts.Has("show "))
                backend.Replug();
            if (alerts.Has("hide "))
                gTVS.bStop.store(1);
        });

        const auto host = MakePortLayerDeviceHost();
        EXPECT_EQ(S0_ThreadProc(kAdapter, *host), kPort);
        SetDeviceAlertSink(nullptr);

        EXPECT_TRUE(seenUnplug);
        EXPECT_EQ(dtrAtUnplug, c.positive);
        EXPECT_EQ(rtsAtUnplug, !c.positive);
        EXPECT_EQ(gTVS.aS0Nodes[kAdapter].nSubType, 2) << "both pulses before the unplug";
        const std::string port = std::to_string(kPort);
        EXPECT_EQ(alerts.Calls(),
                  (std::vector<std::string>{"show 20932 2 15 " + port, "sound DeviceConnect", "hide " + port}));
        EXPECT_EQ(gTVS.aS0Nodes[kAdapter].nErrors, 0) << "open failures cleared by the return";
        EXPECT_EQ(backend.OpenCount(), 2);
        EXPECT_EQ(gTVS.nS0Adapters, -1);
        gTVS.bStop.store(0);
    }
}

// The S0 probe's last resort when only one line loop answers: the text must come back whole.
TEST(S0Line, LoopbackReadWantsTheTextBackExactly) {
    const struct {
        const char* name;
        int copies; // how often the device sends back each piece it gets (0: silent)
        int expected;
    } cases[] = {
        {"a plug looping TX to RX", 1, 1},
        {"no plug", 0, 0},
        {"a device answering every byte twice", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nBlockReadCapMs = 100; // a read of what came back ends 100 ms after the last byte
        CPtyDevice device;
        const int copies = c.copies;
        device.Script().SetResponder([copies](std::string_view pending, std::size_t& consumed) {
            consumed = pending.size();
            std::string answer;
            for (int i = 0; i < copies; ++i)
                answer += pending;
            return answer;
        });
        CFakeSerialBackend backend;
        ASSERT_EQ(MapComPortPath(kPort, device.SlavePath()), 1);
        CIrdaPort ports;
        ASSERT_GT(ports.OpenCOM(kPort, 4800, 3), 0);

        EXPECT_EQ(TestLoopbackRead(kPort), c.expected);
        const std::string sent = device.Script().Received();
        EXPECT_EQ(sent, std::string("test_LoopbackRead\0", 18) + std::string("test_LoopbackRead\0", 18) +
                            std::string("test_LoopbackRead\0", 18))
            << "three rounds of the text with its closing zero";
        const SLineSettings line = backend.LastLine();
        EXPECT_EQ(line.nBaud, 9600);
        EXPECT_EQ(line.nDataBits, 8);
        EXPECT_EQ(line.nParity, PARITY_NONE);
        EXPECT_EQ(line.nStopBits, 1);
        EXPECT_TRUE(backend.Dtr() && backend.Rts());
        ports.CloseCOM(kPort);
    }
}

// The start-up search of the service ended by its time-out while a detection thread still
// probed a port; that thread registers an S0 adapter afterwards. The search's end has started the
// threads of the adapters it knew: the late one gets its thread as it is registered and counts
// its pulses; when the system cannot create that thread, the port is given up with the probe's
// keep. Either way no port stays locked without a thread.
TEST(S0Line, AnAdapterRegisteredAfterTheSearchsEndGetsItsThreadOrGivesItsPortUp) {
    const struct {
        const char* name;
        bool threadRefused;
    } cases[] = {{"its thread starts and counts", false}, {"its thread cannot be created", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        CPtyDevice device;
        CFakeSerialBackend backend;
        CManualClock clock(1700000000, 7000000);
        CProgramClockScope scope(clock);
        clock.Take(EWaiter::Port, [&](int ms) { clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0))); });
        ASSERT_EQ(MapComPortPath(kPort, device.SlavePath()), 1);
        SetPortUsed(kPort, true);
        // An FTDI converter with both modem-line loops, as the detection thread's loop tests found.
        SetPortField(kPort, &SPortInfo::nVendorId, 0x0403);
        SetPortField(kPort, &SPortInfo::nProductId, 0x6001);
        SetPortSerial(kPort, "FTS0LATE");
        SetPortType(kPort, PORT_S0);
        SDetectionHooks hooks;
        hooks.StartS0Thread = [](int slot) { return StartS0Thread(slot); };
        SetDetectionHooks(hooks);
        struct SRestore {
            ~SRestore() {
                gTVS.bStop.store(1);
                JoinS0Threads();
                DeviceThreads().SetStartRefusal(nullptr);
                SetDetectionHooks({});
                HoldS0Starts(); // the next start-up search holds the starts again
                gTVS.bStop.store(0);
            }
        } restore;
        if (c.threadRefused)
            DeviceThreads().SetStartRefusal([](const std::string& group) { return group == "S0 input"; });
        backend.ScriptRing({{1000, true}, {1000, true}}, &clock);

        FinishHardwareSearch(nullptr, StartS0Thread); // the search timed out: no adapter known yet
        {
            const CSearchPortKeep keep(kPort); // the detection thread still probing the port
            ASSERT_TRUE(keep.Searchable());
            CIrdaPort ports;
            ASSERT_GT(ports.OpenCOM(kPort, 9600, 2), 0);
            ASSERT_EQ(FindAndStartS0(kPort, 1, 15), 1);
        }
        ASSERT_EQ(gTVS.nS0Adapters, 1);
        if (c.threadRefused) {
            EXPECT_FALSE(IsPortServed(kPort));
            EXPECT_TRUE(DeviceLockFree(device.SlavePath())) << "the port stays locked without a thread";
            continue;
        }
        EXPECT_EQ(DeviceThreads().Count("S0 input"), 1) << "no thread serves the adapter registered late";
        EXPECT_TRUE(backend.WaitRingScriptDone(std::chrono::seconds(10))) << "no thread reads the adapter's pulses";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::atomic_ref<std::int32_t>(gTVS.aS0Nodes[kAdapter].nSubType).load() < 2 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(std::atomic_ref<std::int32_t>(gTVS.aS0Nodes[kAdapter].nSubType).load(), 2) << "pulses counted";
    }
}

// The COM-port manager finds a second S0 adapter, on a lower port, while the thread the start-up
// search started for the first one counts its pulses. The manager's search puts the adapters in
// port order as it ends and starts the new one as it closes: the running adapter keeps its record
// (its thread finds it by its place, its rows take their ids from it), the new one gets a thread
// of its own, and each adapter's pulses reach its own record.
TEST(S0Line, AnAdapterFoundWhileAnotherCountsLeavesItsRecordAlone) {
    constexpr int kRunningPort = 17;
    constexpr int kNewPort = 12;
    CPortTestEnv env;
    CPtyDevice running;
    CPtyDevice added;
    CFakeSerialBackend backend;
    CManualClock clock(1700000000, 7000000);
    CProgramClockScope scope(clock);
    clock.Take(EWaiter::Port, [&](int ms) { clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0))); });
    const struct {
        int port;
        const CPtyDevice& device;
        const char* serial;
    } adapters[] = {{kRunningPort, running, "FTS0RUNS"}, {kNewPort, added, "FTS0ADDS"}};
    for (const auto& a : adapters) {
        ASSERT_EQ(MapComPortPath(a.port, a.device.SlavePath()), 1);
        SetPortUsed(a.port, true);
        SetPortField(a.port, &SPortInfo::nVendorId, 0x0403);
        SetPortField(a.port, &SPortInfo::nProductId, 0x6001);
        SetPortSerial(a.port, a.serial);
        SetPortType(a.port, PORT_S0);
    }
    SDetectionHooks hooks;
    hooks.StartS0Thread = [](int slot) { return StartS0Thread(slot); };
    SetDetectionHooks(hooks);
    struct SRestore {
        ~SRestore() {
            gTVS.bStop.store(1);
            JoinS0Threads();
            SetDetectionHooks({});
            gTVS.bStop.store(0);
        }
    } restore;
    // A detection thread registers the adapter on port, keeping the port while it probes.
    const auto registerAdapter = [](int port) {
        const CSearchPortKeep keep(port);
        ASSERT_TRUE(keep.Searchable());
        CIrdaPort ports;
        ASSERT_GT(ports.OpenCOM(port, 9600, 2), 0);
        ASSERT_EQ(FindAndStartS0(port, 1, 15), 1);
    };
    const auto pulsesOf = [](int port) {
        for (int i = 0; i < std::clamp(gTVS.nS0Adapters, 0, S0_ADAPTERS); ++i)
            if (gTVS.g_S0Adapters[i].nPort == port)
                return std::atomic_ref<std::int32_t>(gTVS.aS0Nodes[i].nSubType).load();
        return -1;
    };
    const auto waitForPulses = [&](int total) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto counted = [] {
            return std::atomic_ref<std::int32_t>(gTVS.aS0Nodes[0].nSubType).load() +
                   std::atomic_ref<std::int32_t>(gTVS.aS0Nodes[1].nSubType).load();
        };
        while (counted() < total && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };

    // The start-up search: the first adapter is registered and its thread starts as the search
    // ends; it counts a pulse.
    backend.ScriptRingOn(running.SlavePath(), {{1000, true}}, &clock);
    backend.ScriptRingOn(added.SlavePath(), {}, &clock);
    registerAdapter(kRunningPort);
    FinishHardwareSearch(nullptr, StartS0Thread);
    ASSERT_TRUE(backend.WaitRingScriptDone(std::chrono::seconds(10)));
    waitForPulses(1);
    ASSERT_EQ(pulsesOf(kRunningPort), 1);

    // The manager's search: the starts are held while it runs; the adapters are sorted as it
    // ends and started as the manager closes.
    HoldS0Starts();
    registerAdapter(kNewPort);
    SortFoundDevices();
    ReleaseS0Starts();
    for (int i = 0; i < gTVS.nS0Adapters; ++i)
        StartS0Thread(i);
    EXPECT_EQ(gTVS.g_S0Adapters[0].nPort, kRunningPort) << "the running adapter's record moved";
    EXPECT_STREQ(gTVS.g_S0Adapters[0].szId, "FTS0RUNS");
    EXPECT_EQ(DeviceThreads().Count("S0 input"), 2);

    backend.ScriptRingOn(running.SlavePath(), {{1000, true}, {1000, true}}, &clock);
    backend.ScriptRingOn(added.SlavePath(), {{1000, true}, {1000, true}, {1000, true}}, &clock);
    EXPECT_TRUE(backend.WaitRingScriptDone(std::chrono::seconds(10))) << "an adapter's pulses are read by no thread";
    waitForPulses(6);
    EXPECT_EQ(pulsesOf(kRunningPort), 3) << "the running adapter's pulses";
    EXPECT_EQ(pulsesOf(kNewPort), 3) << "the new adapter's pulses";
}

} // namespace
