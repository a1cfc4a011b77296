// An S0 counting pass over the port layer: the ring events come from the fake serial backend's
// scripted pulses on an opened pseudo-terminal port, the time from a manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "FakeSerialBackend.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "meters/S0Input.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"

namespace {

constexpr int kPort = 17;
constexpr int kAdapter = 0;

struct SPassResult {
    int reading;
    int total;
    int pulses;
};

SPassResult RunPass(const std::vector<CFakeSerialBackend::SRingStep>& steps) {
    CPortTestEnv env;
    CPtyDevice device;
    CFakeSerialBackend backend;
    CManualClock clock(0, 7000000);
    CProgramClockScope scope(clock);
    EXPECT_EQ(MapComPortPath(kPort, device.SlavePath()), 1);
    CIrdaPort ports;
    EXPECT_GT(ports.OpenCOM(kPort, 9600, 3), 0);
    gTVS.g_S0Adapters[kAdapter].nPort = kPort;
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
            gTVS.aS0Nodes[kAdapter].nSubType};
}

TEST(S0Line, ThreePulsesInSixSecondsGiveThirty) {
    const SPassResult r = RunPass({{1000, true}, {1000, true}, {4000, true}});
    EXPECT_EQ(r.reading, 30);
    EXPECT_EQ(r.total, 3);
    EXPECT_EQ(r.pulses, 3);
}

TEST(S0Line, UnplugEndsThePass) {
    CFakeSerialBackend::SRingStep unplug;
    unplug.unplug = true;
    const SPassResult r = RunPass({{1000, true}, unplug});
    EXPECT_EQ(r.pulses, 1);
    EXPECT_EQ(r.total, 0); // no window closed
}

} // namespace
