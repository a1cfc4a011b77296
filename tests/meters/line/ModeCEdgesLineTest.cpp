// The mode-C readout's edge cases over the port layer, against a meter on a pseudo-terminal whose
// answers are timed by an injected clock: sign-on answers (an echoing head, a meter that answers
// only the repeated request, short and long identifications), the acknowledgement and the speed
// it selects, the block in pieces at chosen times (the ETX alone, split reads, limits at 10 s,
// 110 s and 90 s), check characters, the overrun, the wake-up and the request-text readout.
//
// Before each read of the host the meter answers what the host has sent since and sends the next
// due piece of its block; the block comes only while the line runs at the speed the
// acknowledgement asked for (read back from the pseudo-terminal). A read that finds nothing takes
// 20 ms of the clock, as the line's read time-out lets it wait. Pauses move the clock too; no
// time is slept.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../ModeCTestBlocks.h"
#include "ModeCMeterSim.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/codes/Categories.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "meters/IEC1107Readout.h"
#include "meters/MeterAccess.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"
#include "ports/PortRecords.h"

namespace {

using modec_test::Block;
using modec_test::STX;
using modec_test::WithBcc;

constexpr int kEdgeRow = 6;
constexpr int kReadWaitMs = 20; // what an empty read takes with the meter profile's time-outs

// A piece of the block: sent at the first read this long after the previous piece (the first: after
// the host's first read at the new speed).
struct SPiece {
    int afterMs;
    std::string bytes;
};

class CClockedModeCMeter {
public:
    // answers: one per sign-on request, in order ("" leaves that request unanswered).
    CClockedModeCMeter(CPtyDevice& device, int port, CManualClock& clock, std::vector<std::string> answers,
                       std::vector<SPiece> block)
        : m_device(device), m_port(port), m_clock(clock), m_answers(std::move(answers)), m_block(std::move(block)) {
        // A second descriptor of the device side, never read: polling it moves bytes under way
        // into the host's queue, and its queue count tells whether a read will find anything.
        m_probe = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        m_device.Script().SetResponder(
            [this](std::string_view pending, std::size_t& consumed) { return Take(pending, consumed); });
        SetPortReadHook([this](int port) { BeforeRead(port); });
    }
    ~CClockedModeCMeter() {
        SetPortReadHook(nullptr);
        m_device.Script().SetResponder({});
        if (m_probe >= 0)
            ::close(m_probe);
    }
    CClockedModeCMeter(const CClockedModeCMeter&) = delete;
    CClockedModeCMeter& operator=(const CClockedModeCMeter&) = delete;

    std::vector<std::string> Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    std::string Ack() {
        std::lock_guard lock(m_lock);
        return m_ack;
    }
    int Nuls() {
        std::lock_guard lock(m_lock);
        return m_nuls;
    }
    // The line's speed when the acknowledgement was taken (0 before).
    int SpeedAtAck() const { return m_speedAtAck; }

private:
    // The meter's side of the line (its own thread): what the host sent, answered later.
    std::string Take(std::string_view pending, std::size_t& consumed) {
        std::lock_guard lock(m_lock);
        std::size_t at = 0;
        while (at < pending.size()) {
            if (pending[at] == '\0') {
                ++m_nuls;
                ++at;
            } else if (pending[at] == '\x06') {
                if (pending.size() - at < 6)
                    break;
                m_ack = std::string(pending.substr(at, 6));
                m_ackPending = true;
                at += 6;
            } else {
                const std::size_t end = pending.find("\r\n", at);
                if (end == std::string_view::npos)
                    break;
                m_requests.emplace_back(pending.substr(at, end + 2 - at));
                ++m_requestsPending;
                at = end + 2;
            }
        }
        consumed = at;
        return {};
    }

    int Queued() {
        pollfd p{m_probe, POLLIN, 0};
        ::poll(&p, 1, 0);
        int queued = 0;
        return ::ioctl(m_probe, FIONREAD, &queued) == 0 ? queued : 0;
    }

    void BeforeRead(int port) {
        if (port != m_port)
            return;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_device.Idle() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        std::string out;
        {
            std::lock_guard lock(m_lock);
            for (; m_requestsPending > 0; --m_requestsPending, ++m_answered)
                if (m_answered < m_answers.size())
                    out += m_answers[m_answered];
            if (m_ackPending) {
                m_ackPending = false;
                m_speedAtAck = ModeCLineSpeed(m_device.SlavePath());
                m_blockOn = m_speedAtAck == ModeCBaudOfLetter(m_ack[2]);
            }
        }
        const std::int64_t now = static_cast<std::int64_t>(m_clock.MonotonicMs());
        // A piece goes out once the host has read the one before: the terminal holds only a few
        // kilobytes.
        const int queued = Queued();
        if (m_blockOn && m_next < m_block.size() && queued == 0) {
            if (m_due < 0)
                m_due = now + m_block[0].afterMs;
            if (now >= m_due) {
                out += m_block[m_next++].bytes;
                if (m_next < m_block.size())
                    m_due = now + m_block[m_next].afterMs;
            }
        }
        if (!out.empty()) {
            m_device.Send(out);
            Queued(); // into the host's queue before its read
        } else if (queued == 0) {
            m_clock.AdvanceMs(kReadWaitMs);
        }
    }

    CPtyDevice& m_device;
    int m_port;
    CManualClock& m_clock;
    std::vector<std::string> m_answers;
    std::vector<SPiece> m_block;
    int m_probe = -1;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    int m_requestsPending = 0;
    std::size_t m_answered = 0;
    std::string m_ack;
    bool m_ackPending = false;
    int m_nuls = 0;
    // Host side only.
    std::atomic<int> m_speedAtAck{0};
    bool m_blockOn = false;
    std::size_t m_next = 0;
    std::int64_t m_due = -1;
};

// One readout against the meter on the given COM number.
struct SRig {
    explicit SRig(int comPort) : port(comPort), scope(clock) {
        g_PortTimings.nBlockReadCapMs = 0; // reads never wait in real time: the meter moves the clock
        g_PortTimings.nByteReadCapMs = 0;
        clock.Take(EWaiter::Port, [this](int ms) { clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0))); });
        gTVS.g_EDLMeters[kEdgeRow].bProtocolWritten = 1; // no protocol file
    }
    bool Open() {
        return MapComPortPath(port, device.SlavePath()) == 1 && com.OpenCOM(port, 300, LINE_PROFILE_IEC62056) > 0;
    }
    ~SRig() { com.CloseCOM(port); }

    CPortTestEnv env;
    int port;
    CManualClock clock{1700000000, 5000000};
    CProgramClockScope scope;
    CPtyDevice device;
    CIrdaPort com;
};

SEDLMeter& Meter() {
    return gTVS.g_EDLMeters[kEdgeRow];
}

TEST(ModeCEdgesLine, Readouts) {
    const std::string id5 = "/ABC5XYZ\r\n";
    const std::string good = Block(150);
    const std::string bad = WithBcc(good, static_cast<std::uint8_t>(good.back() ^ 0x55));
    std::string bangOnly = good;
    bangOnly.back() = static_cast<char>(bangOnly.back() ^ '!'); // right only without the '!'
    const std::string ack5 = std::string("\x06") + "050\r\n";
    const std::string ack0 = std::string("\x06") + "000\r\n";
    // A long identification carries its data on its one line.
    const std::string longText =
        "1-0:0.0.0(12345678)1-0:1.8.0(000123.4*kWh)1-0:2.8.0(000001.0*kWh)1-0:C.9.9(" + std::string(40, '0') + ")!\r\n";
    std::vector<SPiece> overrun; // STX and 20600 letters, 2048 bytes a piece
    const std::string flood = std::string(1, STX) + std::string(20600, 'A');
    for (std::size_t at = 0; at < flood.size(); at += 2048)
        overrun.push_back({0, flood.substr(at, 2048)});
    const struct {
        const char* name;
        std::vector<std::string> answers;
        std::vector<SPiece> block;
        bool ok;
        std::string ack = {}; // "" when none is expected
        int baud = 300;       // the meter's speed after the readout
        int fixedBaud = 0;
        int useCRC = 1;
        int runTime = 1000;
    } cases[] = {
        {"letter 5", {id5}, {{0, good}}, true, ack5, 9600},
        {"letter C", {"/ABCCXYZ\r\n"}, {{0, good}}, true, std::string("\x06") + "0C0\r\n", 2400},
        {"letter E answered with 0", {"/ABCEXYZ\r\n"}, {{0, good}}, true, ack0, 300},
        {"letter Z answered with 0", {"/ABCZXYZ\r\n"}, {{0, good}}, true, ack0, 300},
        {"fixed baud rate", {id5}, {{0, good}}, true, ack0, 300, 1},
        {"echoing head", {"/?!\r\n" + id5}, {{0, good}}, true, ack5, 9600},
        {"no answer then one repeat", {"", id5}, {{0, good}}, true, ack5, 9600},
        {"repeat answered with 9 characters", {"", "/ABC5XY\r\n"}, {{0, good}}, false},
        {"repeat answered with 6 characters", {"", "/ABC\r\n"}, {{0, good}}, false},
        {"block of 100", {id5}, {{0, Block(100)}}, false, ack5, 9600},
        {"block of 101", {id5}, {{0, Block(101)}}, true, ack5, 9600},
        {"bad BCC after the grace", {id5}, {{0, bad}}, false, ack5, 9600},
        {"bad BCC in the grace", {id5}, {{0, bad}}, true, ack5, 9600, 0, 1, 100},
        {"bad BCC with the check off", {id5}, {{0, bad}}, true, ack5, 9600, 0, 0},
        {"BCC of 0x00", {id5}, {{0, Block(150, true)}}, true, ack5, 9600},
        {"BCC right only without '!'", {id5}, {{0, bangOnly}}, true, ack5, 9600},
        {"ETX alone, then the BCC",
         {id5},
         {{0, good.substr(0, good.size() - 2)},
          {0, good.substr(good.size() - 2, 1)},
          {5, good.substr(good.size() - 1)}},
         true,
         ack5,
         9600},
        {"ETX at the end of a read",
         {id5},
         {{0, good.substr(0, good.size() - 1)}, {5, good.substr(good.size() - 1)}},
         true,
         ack5,
         9600},
        {"split across reads", {id5}, {{0, good.substr(0, 40)}, {50, good.substr(40)}}, true, ack5, 9600},
        {"no BCC after the ETX", {id5}, {{0, good.substr(0, good.size() - 1)}}, false, ack5, 9600},
        {"no byte in 10 s", {id5}, {}, false, ack5, 9600},
        {"first byte after 10 s", {id5}, {{10100, good}}, false, ack5, 9600},
        {"block still coming at 110 s",
         {id5},
         {{0, good.substr(0, 40)}, {109000, good.substr(40, 20)}, {2000, good.substr(60)}},
         false,
         ack5,
         9600},
        {"block done just before 110 s",
         {id5},
         {{0, good.substr(0, 40)}, {108000, good.substr(40, 20)}, {1000, good.substr(60)}},
         true,
         ack5,
         9600},
        {"overrun", {id5}, overrun, false, ack5, 9600},
        {"long identification carrying the data", {"/ABC5XYZ" + longText}, {}, true, {}, 0, 0, 0},
        {"/LOG", {"/LOG5XYZ" + longText}, {}, true, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SRig rig(12);
        Meter().nUseCRC = c.useCRC;
        Meter().nFixedBaudRate = c.fixedBaud;
        gTVS.tRunTime = c.runTime;
        CClockedModeCMeter meter(rig.device, rig.port, rig.clock, c.answers, c.block);
        ASSERT_TRUE(rig.Open());

        const int result = ReadIEC1107ModeC(rig.port, kEdgeRow);

        EXPECT_EQ(result > 0, c.ok) << result;
        EXPECT_EQ(meter.Ack(), c.ack);
        if (!c.ack.empty()) {
            EXPECT_EQ(meter.SpeedAtAck(), c.baud) << "the line runs at the acknowledged speed";
            EXPECT_EQ(Meter().nBaud, c.baud);
        }
        if (c.ok) {
            EXPECT_DOUBLE_EQ(GetEDLSlotValue(Meter(), 0), 123.4);
            EXPECT_EQ(Meter().nFailures, 0);
        } else {
            EXPECT_EQ(Meter().adwFoundMask[0] | Meter().adwFoundMask[1], 0u) << "no values written";
        }
        // A request is repeated only when the first went unanswered.
        const std::size_t requests = c.answers.size() > 1 ? 2 : 1;
        EXPECT_EQ(meter.Requests(), std::vector<std::string>(requests, "/?!\r\n"));
    }
}

// COM7 and meters with "WakeUp" get 40 NUL bytes before the sign-on, also before its repeat only
// once.
TEST(ModeCEdgesLine, WakeUp) {
    const struct {
        const char* name;
        int port;
        int wakeUp; // -1: not set
        std::vector<std::string> answers;
        int nuls;
    } cases[] = {
        {"plain", 12, -1, {"/ABC5XYZ\r\n"}, 0},
        {"COM7 always wakes", 7, -1, {"/ABC5XYZ\r\n"}, 40},
        {"WakeUp set", 12, 1, {"/ABC5XYZ\r\n"}, 40},
        {"WakeUp 0", 12, 0, {"/ABC5XYZ\r\n"}, 0},
        {"repeat without wake-up", 7, -1, {"", "/ABC5XYZ\r\n"}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SRig rig(c.port);
        CopyEDLText(Meter().szMeterId, "M1");
        if (c.wakeUp >= 0) {
            ASSERT_EQ(SetRegIntValue(CAT_EDL, "WakeUp", "M1", c.wakeUp), 1);
        }
        CClockedModeCMeter meter(rig.device, rig.port, rig.clock, c.answers, {{0, Block(150)}});
        ASSERT_TRUE(rig.Open());
        EXPECT_GT(ReadIEC1107ModeC(rig.port, kEdgeRow), 0);
        EXPECT_EQ(meter.Nuls(), c.nuls);
    }
}

// A meter whose identification holds "LZQJ" is read with the request text "/4!" afterwards: at
// 300 Bd, acknowledged with "0", and with 90 s for its block.
TEST(ModeCEdgesLine, LZQJThenRequestText) {
    const std::string good = Block(150);
    const std::string ack0 = std::string("\x06") + "000\r\n";
    {
        SRig rig(12);
        CopyEDLText(Meter().szIdent, "LZQJXC1234");
        CClockedModeCMeter meter(rig.device, rig.port, rig.clock, {"/LZQ5XYZ\r\n"}, {{0, good}});
        ASSERT_TRUE(rig.Open());
        EXPECT_GT(ReadIEC1107ModeC(rig.port, kEdgeRow), 0);
        EXPECT_STREQ(Meter().szRequestStr, "/4!");
        EXPECT_EQ(meter.SpeedAtAck(), 9600);
    }
    const struct {
        const char* name;
        std::vector<SPiece> block;
        bool ok;
    } cases[] = {
        {"block at once", {{0, good}}, true},
        {"block done just before 90 s",
         {{0, good.substr(0, 40)}, {88000, good.substr(40, 20)}, {1000, good.substr(60)}},
         true},
        {"block still coming at 90 s",
         {{0, good.substr(0, 40)}, {89000, good.substr(40, 20)}, {2000, good.substr(60)}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SRig rig(12);
        CopyEDLText(Meter().szIdent, "LZQJXC1234");
        CopyEDLText(Meter().szRequestStr, "/4!");
        CClockedModeCMeter meter(rig.device, rig.port, rig.clock, {"/LZQ5XYZ\r\n"}, c.block);
        ASSERT_TRUE(rig.Open());
        EXPECT_EQ(ReadIEC1107RequestStr(rig.port, kEdgeRow) > 0, c.ok);
        EXPECT_EQ(meter.Requests(), std::vector<std::string>{"/4!\r\n"});
        EXPECT_EQ(meter.Ack(), ack0);
        EXPECT_EQ(meter.SpeedAtAck(), 300) << "the request text is read at the start speed";
    }
}

} // namespace
