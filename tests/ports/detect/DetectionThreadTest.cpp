// Detection threads on scripted devices: one thread per port, from the test counter to the
// registered device or the empty port.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "ports/DetectionHooks.h"
#include "ports/DetectionThread.h"
#include "ports/PortRecords.h"

namespace {

// Sends NMEA sentences the way a receiver does, until stopped.
class CNmeaReceiver {
public:
    explicit CNmeaReceiver(CPtyDevice& device)
        : m_thread([&device](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  device.Send("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
                              "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
                  std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the receiver's rate
              }
          }) {}

private:
    std::jthread m_thread;
};

class DetectionThreadTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    std::atomic<int> gpsStarts{0};

    void SetUp() override {
        gTVS.nMaxPort = 255;
        g_PortTimings.nReadBlockCapMs = 2;
        SDetectionHooks hooks;
        hooks.StartGPSThread = [this](int) { return ++gpsStarts, 1; };
        SetDetectionHooks(hooks);
    }
    void TearDown() override {
        JoinComPortTestThreads();
        CIrdaPort ports;
        for (int port : {1, 17})
            ports.CloseCOM(port);
        SetDetectionHooks({});
    }
};

TEST_F(DetectionThreadTest, FindsAnNmeaReceiver) {
    CPtyDevice device;
    MapComPortPath(1, device.SlavePath());
    SetPortUsed(1, true);
    CNmeaReceiver receiver(device);
    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_EQ(GetPortType(1), PORT_GPS);
    EXPECT_EQ(gTVS.nGpsDevices, 1);
    EXPECT_EQ(gTVS.aGpsInfo[0].nPort, 1);
    EXPECT_EQ(gpsStarts.load(), 1);
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 0);
}

TEST_F(DetectionThreadTest, ASilentPortEndsEmpty) {
    CPtyDevice device;
    MapComPortPath(1, device.SlavePath());
    SetPortUsed(1, true);
    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_EQ(GetPortType(1), PORT_NOTHING);
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 1);
    EXPECT_EQ(gTVS.nPortsFailed.load(), 0);
    CIrdaPort ports;
    EXPECT_EQ(ports.IsPortOpen(1), 0);
}

TEST_F(DetectionThreadTest, APortThatCannotBeOpenedFails) {
    SetPortUsed(1, true); // no device behind COM1
    EXPECT_EQ(ComPortTestThreadFunction(), 1);
    EXPECT_EQ(GetPortType(1), PORT_OPEN_FAILED);
    EXPECT_EQ(gTVS.nPortsFailed.load(), 1);
    EXPECT_EQ(gTVS.nPortsEmpty.load(), 0);
}

TEST_F(DetectionThreadTest, EarlyEndsAreNotCounted) {
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"above the highest port", [] { gTVS.nMaxPort = 0; }},
        {"kind below -14", [] { SetPortType(1, -15); }},
        {"left out", [] { SetRegIntValue(-10, "UnusedCOM1", nullptr, 1); }},
    };
    for (const auto& c : cases) {
        CPortTestEnv fresh;
        c.arrange();
        EXPECT_EQ(ComPortTestThreadFunction(), 1) << c.name;
        EXPECT_EQ(gTVS.nPortsEmpty.load() + gTVS.nPortsFailed.load(), 0) << c.name;
        EXPECT_NE(GetPortType(1), PORT_OPEN_FAILED) << c.name;
    }
}

TEST_F(DetectionThreadTest, StoppedThreadsEndAndAreJoined) {
    CPtyDevice a, b;
    MapComPortPath(1, a.SlavePath());
    MapComPortPath(17, b.SlavePath());
    SetPortUsed(1, true);
    SetPortUsed(17, true);
    gTVS.bStop = 1;
    StartComPortTestThread();
    StartComPortTestThread();
    EXPECT_EQ(JoinComPortTestThreads(), 2);
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
    EXPECT_EQ(gTVS.nGpsDevices, 0);
}

} // namespace
