// The meter sign-on probe on a scripted optical head: a meter that pushes its telegrams and a
// mode-C meter that answers only when asked must both be found within the search, and a silent
// port must not hold the probe for the pushed read's long wait.
//
// Time here is the program clock, moved only by the pauses the port layer asks for: the waits
// are recorded, not slept, and a pushing meter sends whenever another 2 s have passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/Clock.h"
#include "core/settings/Registry.h"
#include "ports/DetectionHooks.h"
#include "ports/DeviceProbes.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kPort = 6;
constexpr std::uint64_t kStartMs = 1000000;
constexpr char kTelegram[] = "/XYZ5MT681\r\n\r\n1.8.0(001234.5*kWh)\r\n!\r\n";

class MeterSignOnTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    CManualClock clock{0, kStartMs};
    CProgramClockScope clockScope{clock};
    CPtyDevice meter;
    CIrdaPort ports;

    bool pushing = false; // the meter sends a telegram every 2 s
    int stopAfterMs = -1; // the program stops once this much time has passed
    std::atomic<int> pushedCalls{0}, modeCCalls{0}, starts{0};
    int pushedWaitMs = 0;         // the longest wait the probe allowed the pushed read
    std::uint64_t signOnAtMs = 0; // time passed when the mode-C sign-on went out

    std::uint64_t Passed() const { return clock.MonotonicMs() - kStartMs; }

    void SetUp() override {
        g_PortTimings.nByteReadCapMs = 2;
        g_PortTimings.nBlockReadCapMs = 200;
        clock.Take(EWaiter::Port, [this](int ms) {
            const std::uint64_t before = Passed();
            clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0)));
            if (pushing && before / 2000 != Passed() / 2000)
                meter.Send(kTelegram);
            if (stopAfterMs >= 0 && Passed() >= static_cast<std::uint64_t>(stopAfterMs))
                gTVS.bStop = 1;
        });

        SDetectionHooks hooks;
        hooks.StartEDLMeterThread = [this](int) { return ++starts, 1; };
        // A pushed reader: collects bytes up to the telegram's '!' for at most the wait given.
        hooks.ReadIEC1107Pushed = [this](int port, int, int maxWaitMs) {
            ++pushedCalls;
            pushedWaitMs = maxWaitMs;
            std::string text;
            const std::uint64_t end = Passed() + static_cast<std::uint64_t>(maxWaitMs);
            while (Passed() < end && !gTVS.bStop.load()) {
                char c;
                if (ports.ReadCOM(port, &c, 1, 1) == 1) {
                    text += c;
                    if (c == '!')
                        return text.find("1.8.0(") != std::string::npos ? 1 : 0;
                } else {
                    PortPause(100, true);
                }
            }
            return 0;
        };
        // A mode-C readout: the sign-on, then the meter's identification line.
        hooks.ReadIEC1107ModeC = [this](int port, int) {
            ++modeCCalls;
            signOnAtMs = Passed();
            if (ports.WriteCOM(port, "/?!\r\n", 5) != 5)
                return 0;
            std::array<char, 256> line{};
            const int n = ports.ReadLine(CIrdaPort::GetPortContext(port), line, 2000);
            return n > 0 && line[0] == '/' ? 1 : 0;
        };
        SetDetectionHooks(hooks);

        MapComPortPath(kPort, meter.SlavePath());
        SetPortUsed(kPort, true);
        SetPortField(kPort, &SPortInfo::nVendorId, 0x0403);
        SetPortSerial(kPort, "FTHEAD01");
        ASSERT_EQ(ports.OpenCOM(kPort, 9600, 12), 1);
    }
    void TearDown() override {
        SetDetectionHooks({});
        ports.CloseCOM(kPort);
    }
};

TEST_F(MeterSignOnTest, ModeCMeterIsSignedOnWithoutWaitingForAPushedTelegram) {
    meter.Script().OnRequest("/?!\r\n", "/XYZ5MT174\r\n");
    EXPECT_EQ(RegisterEDLMeter(kPort, 1, 8, 1), 1);
    EXPECT_EQ(GetPortType(kPort), 79);
    EXPECT_EQ(gTVS.nMeters, 1);
    EXPECT_EQ(gTVS.g_EDLMeters[0].nPortType, 79);
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(pushedCalls.load(), 0) << "nothing pushes on a port that stayed silent";
    EXPECT_LE(signOnAtMs, 20000u) << "waited before the sign-on";
}

TEST_F(MeterSignOnTest, PushingMeterIsStillReadAsPushed) {
    pushing = true;
    EXPECT_EQ(RegisterEDLMeter(kPort, 1, 8, 1), 1);
    EXPECT_EQ(GetPortType(kPort), 84);
    EXPECT_EQ(gTVS.nMeters, 1);
    EXPECT_EQ(pushedCalls.load(), 1);
    EXPECT_EQ(pushedWaitMs, 30000) << "twice the line read";
    EXPECT_EQ(modeCCalls.load(), 0);
}

TEST_F(MeterSignOnTest, SilentPortEndsWithinTheSameBound) {
    EXPECT_EQ(RegisterEDLMeter(kPort, 1, 8, 1), 0);
    EXPECT_EQ(gTVS.nMeters, 0);
    EXPECT_EQ(pushedCalls.load(), 0);
    EXPECT_EQ(modeCCalls.load(), 1);
    EXPECT_LE(Passed(), 20000u);
}

// The kind a search remembers for the meter's read head is taken at the next start, and the meter
// is registered as the same kind again.
TEST_F(MeterSignOnTest, TheNextStartFindsTheMeterAgain) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        int kind;
    } cases[] = {
        {"pushing", [this] { pushing = true; }, PORT_EDL_BLOCK_PUSH},
        {"mode C", [this] { meter.Script().OnRequest("/?!\r\n", "/XYZ5MT174\r\n"); }, PORT_EDL},
    };
    for (const auto& c : cases) {
        c.arrange();
        for (const char* start : {"first start", "next start"}) {
            gTVS.nMeters = 0;
            SetPortType(kPort, PORT_NOTHING);
            ASSERT_EQ(ports.OpenCOM(kPort, 9600, 12), 1);
            EXPECT_EQ(RegisterEDLMeter(kPort, 1, 8, 1), 1) << c.name << ", " << start;
            EXPECT_EQ(GetPortType(kPort), c.kind) << c.name << ", " << start;
            EXPECT_EQ(GetRegPortType(kPort, -202, PORT_EDL), c.kind) << c.name << ", " << start;
        }
        pushing = false;
        ports.CloseCOM(kPort);
        SetRegIntValue(-202, "FTHEAD01", nullptr, -1); // nothing remembered for the next case
    }
}

TEST_F(MeterSignOnTest, StoppingEndsTheProbeInItsLineRead) {
    stopAfterMs = 5000; // the port's reopening takes about 3 s, then the line read runs
    EXPECT_EQ(RegisterEDLMeter(kPort, 1, 8, 1), 0);
    EXPECT_EQ(pushedCalls.load() + modeCCalls.load(), 0);
    EXPECT_LT(Passed(), 5100u) << "the read ends within one empty read";
    EXPECT_EQ(gTVS.nMeters, 0);
}

} // namespace
