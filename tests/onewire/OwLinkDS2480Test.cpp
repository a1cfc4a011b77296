// The serial 1-Wire link layer against the simulated DS2480B on a pseudo-terminal. Pauses go
// through the port layer's hook and are checked as recorded, never timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"
#include "ports/SerialBackend.h"
#include "sim/PortTestEnv.h"
#include "sim/PtyDevice.h"
#include "sim/SimDS2480B.h"

namespace {

constexpr int COM = 7;

// The termios backend, except that a break (which a pseudo-terminal cannot carry) resets the
// simulated chip, and the modem lines the layer sets are remembered.
class CBreakingBackend final : public ISerialBackend {
public:
    explicit CBreakingBackend(CSimDS2480B& chip) : m_chip(chip) { m_previous = SetSerialBackend(this); }
    ~CBreakingBackend() override { SetSerialBackend(m_previous); }
    CBreakingBackend(const CBreakingBackend&) = delete;
    CBreakingBackend& operator=(const CBreakingBackend&) = delete;

    int breaks = 0;
    std::vector<int> lineCalls; // +1/-1 DTR on/off, +2/-2 RTS on/off

    int Open(const std::string& path, bool exclusive) override { return T().Open(path, exclusive); }
    int Close(int fd) override { return T().Close(fd); }
    int SetLine(int fd, const SLineSettings& line) override { return T().SetLine(fd, line); }
    int SetDtr(int fd, bool on) override {
        lineCalls.push_back(on ? 1 : -1);
        return T().SetDtr(fd, on);
    }
    int SetRts(int fd, bool on) override {
        lineCalls.push_back(on ? 2 : -2);
        return T().SetRts(fd, on);
    }
    int GetModemStatus(int fd, dword& status) override { return T().GetModemStatus(fd, status); }
    int SetBreak(int, bool on) override {
        if (on) {
            ++breaks;
            m_chip.Break();
        }
        return 0;
    }
    int Purge(int fd) override { return T().Purge(fd); }
    int Drain(int fd, int timeoutMs) override { return T().Drain(fd, timeoutMs); }
    int QueuedBytes(int fd) override { return T().QueuedBytes(fd); }
    int GetCounters(int fd, SLineCounters& counters) override { return T().GetCounters(fd, counters); }

private:
    static ISerialBackend& T() { return TermiosBackend(); }
    CSimDS2480B& m_chip;
    ISerialBackend* m_previous = nullptr;
};

// A simulated chip on a pseudo-terminal mapped to COM 7, with the latency and timing codes a
// started program would have.
struct SLink {
    CPortTestEnv env;
    CSimOwBus bus;
    CPtyDevice device;
    CSimDS2480B chip{bus};
    CBreakingBackend backend{chip};

    SLink() {
        chip.Attach(device);
        MapComPortPath(COM, device.SlavePath());
        SDS2480State& s = gTVS.g_DS2480State[COM];
        s.nLatency = 20;
        s.nSlew = 6;
        s.nWrite1Low = 4;
        s.nSampleOffset = 10;
    }
    ~SLink() { owRelease_DS9097U(COM); }

    std::vector<int> Errors() {
        std::vector<int> codes;
        while (int code = owGetErrorNum(COM))
            codes.push_back(code);
        return codes;
    }
};

TEST(OwLinkDS2480, AcquireDetectsAndConfiguresTheChip) {
    SLink link;
    ASSERT_EQ(owAcquire(COM, 2), 1);
    EXPECT_EQ(link.backend.breaks, 1);
    EXPECT_EQ(link.chip.Parameter(1), 3); // slew code 6
    EXPECT_EQ(link.chip.Parameter(4), 2); // write-1 low time code 4
    EXPECT_EQ(link.chip.Parameter(5), 5); // sample offset code 10
    const SDS2480State& s = gTVS.g_DS2480State[COM];
    EXPECT_EQ(s.nMode, 2);
    EXPECT_EQ(s.nBaud, 0);
    EXPECT_EQ(s.nSpeed, 4);
    EXPECT_TRUE(link.Errors().empty());
    // Open settles 2 s, the chip is reset by a 10 ms break between 500 ms and 50 ms, then every
    // exchange waits the latency.
    const std::vector<int> pauses = link.env.Pauses();
    auto at = [&](int ms) { return std::find(pauses.begin(), pauses.end(), ms); };
    ASSERT_NE(at(2000), pauses.end());
    ASSERT_NE(at(500), pauses.end());
    EXPECT_LT(at(2000), at(500));
    EXPECT_EQ(std::vector<int>(at(500), at(500) + 6), (std::vector<int>{500, 10, 50, 20, 20, 20}));
}

TEST(OwLinkDS2480, DetectAgainResetsAChipThatRanOn) {
    SLink link;
    ASSERT_EQ(owAcquire(COM, 2), 1);
    link.chip.ForceDataMode();
    EXPECT_EQ(DS2480Detect(COM), 1);
    EXPECT_EQ(DS2480Detect(COM), 1);
    EXPECT_EQ(link.backend.breaks, 3);
    EXPECT_TRUE(link.chip.InCommandMode());
    EXPECT_TRUE(link.Errors().empty());
}

TEST(OwLinkDS2480, AChipThatDoesNotAnswerRightIsNotDetected) {
    struct SCase {
        const char* what;
        std::function<void(CSimDS2480B&)> fault;
        std::vector<int> errors; // newest first
    };
    const SCase cases[] = {
        {"silent chip: both passes read nothing, then not detected",
         [](CSimDS2480B& c) { c.SetSilent(true); },
         {OWERROR_DS2480_NOT_DETECTED, OWERROR_READCOM_FAILED, OWERROR_READCOM_FAILED}},
        {"garbage: both passes answer wrongly",
         [](CSimDS2480B& c) { c.SetGarbage(true); },
         {OWERROR_DS2480_NOT_DETECTED, OWERROR_DS2480_BAD_RESPONSE, OWERROR_DS2480_BAD_RESPONSE}},
    };
    for (const SCase& c : cases) {
        SLink link;
        c.fault(link.chip);
        EXPECT_EQ(owAcquire(COM, 2), 0) << c.what;
        EXPECT_EQ(link.Errors(), c.errors) << c.what;
        if (c.errors[1] == OWERROR_READCOM_FAILED) { // the second read of a pass waits ten latencies
            EXPECT_EQ(link.env.CountPauses(200), 2) << c.what;
        }
    }
}

TEST(OwLinkDS2480, ABluetoothPortWaitsEightyMilliseconds) {
    SLink link;
    gTVS.aPortInfo[COM].dwFlags |= 0x20;
    ASSERT_EQ(owAcquire(COM, 2), 1);
    EXPECT_EQ(gTVS.g_DS2480State[COM].nLatency, 80);
    EXPECT_GE(link.env.CountPauses(80), 3);
}

TEST(OwLinkDS2480, ReleaseDropsDtrAndRtsAndCloses) {
    SLink link;
    ASSERT_EQ(owAcquire(COM, 2), 1);
    link.backend.lineCalls.clear();
    owRelease_DS9097U(COM);
    ASSERT_GE(link.backend.lineCalls.size(), 2u);
    EXPECT_EQ(link.backend.lineCalls[0], -1);
    EXPECT_EQ(link.backend.lineCalls[1], -2);
    EXPECT_EQ(CIrdaPort().IsPortOpen(COM), 0);
}

} // namespace
