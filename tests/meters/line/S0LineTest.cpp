// An S0 counting pass over the port layer: the ring events come from the fake serial backend's
// scripted pulses on an opened pseudo-terminal port, the time from a manual clock. The loopback
// read test over a pseudo-terminal whose device echoes what it gets, as a plug looping TX to RX.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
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

} // namespace
