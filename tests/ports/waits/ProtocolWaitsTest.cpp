// The protocol waits against a scripted device on a pseudo-terminal. The port runs line profile
// 12 (a read returns what is queued, or waits 20 ms for the first byte), and the waits' pauses
// are recorded instead of slept, so a silent wait ends after its budget of empty reads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "ExampleMeter.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "TcpDeviceServer.h"
#include "core/foundation/Clock.h"
#include "core/settings/Registry.h"
#include "ports/IrdaPort.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPort = 7;

class WaitTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    CPtyDevice device;
    CIrdaPort port;
    char text[4096] = {};

    void SetUp() override {
        ASSERT_TRUE(device.IsOpen());
        MapComPortPath(kPort, device.SlavePath());
        ASSERT_EQ(port.OpenCOM(kPort, 9600, 12), 1);
        env.ClearPauses();
    }
    void TearDown() override { port.CloseCOM(kPort); }

    // Empty reads the wait paid for.
    int EmptyReads() const { return env.CountPauses(g_PortTimings.nWaitEmptyReadMs); }
    std::string Text() const { return text; }
    // Drops what the port still holds and lets the device send bytes, which arrive before the
    // wait starts.
    void SendFresh(const std::string& bytes) {
        port.PurgeCOM(kPort);
        SendQueued(bytes);
    }
    // Sends bytes and waits until the port holds them.
    void SendQueued(const std::string& bytes) {
        device.Send(bytes);
        ASSERT_TRUE(CPortTestEnv::WaitQueued(kPort, static_cast<int>(bytes.size())));
    }
};

// A wait's answer to what the device sent: its result and the text it stored. code is the
// end code or the kind of the wait.
struct SWaitCase {
    int code;
    std::string sent;
    int result;
    std::string stored;
};

TEST_F(WaitTest, ComResponseEndsAtTheBangAndKeepsWhatCameOnTimeout) {
    device.Send("abc!def");
    EXPECT_EQ(port.WaitForCOMResponse(kPort, text, 3000), 3);
    EXPECT_EQ(Text(), "abc");
    // "def" is still there; without "!" the time-out gives the count.
    EXPECT_EQ(port.WaitForCOMResponse(kPort, text, 3000), 3);
    EXPECT_EQ(Text(), "def");
}

TEST_F(WaitTest, ComResponseStoresAtMost2016Characters) {
    device.Send(std::string(3000, 'x') + "!");
    EXPECT_EQ(port.WaitForCOMResponse(kPort, text, 60000), 2016);
    EXPECT_EQ(std::strlen(text), 2016u);
    // A smaller caller buffer is never overrun.
    char small[10];
    device.Send("0123456789abc!");
    EXPECT_EQ(port.WaitForCOMResponse(kPort, small, 3000), 9);
    EXPECT_STREQ(small, "012345678");
}

// The waits measure their time-outs on the program clock: a clock that moves with each pause ends
// them by time, one that stands still leaves them to their budget of empty reads.
TEST_F(WaitTest, LimitsFollowTheProgramClock) {
    CManualClock clock;
    CProgramClockScope scope(clock);
    struct SCase {
        const char* wait;
        int timeoutMs;
        int advanceMs; // the clock moves this much with each pause
        int pauseMs;   // the pause of an empty read of this wait
        int emptyReads;
    };
    const SCase cases[] = {
        {"COM", 3000, 0, 100, 30},    // the clock stands still: the budget of 30 ends it
        {"COM", 3000, 150, 100, 21},  // 21 x 150 ms passes the time-out
        {"COM", 60000, 1000, 100, 6}, // nothing came within 5200 ms
        {"GPS", 3000, 100, 100, 4},   // nothing came within a tenth of the time-out
        {"LINE", 1000, 20, 10, 51},   // 51 x 20 ms passes the time-out; the budget is 100
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.wait);
        SCOPED_TRACE(c.advanceMs);
        int empty = 0;
        env.Clock().Take(EWaiter::Port, [&](int ms) {
            if (ms == c.pauseMs) {
                ++empty;
                clock.AdvanceMs(static_cast<std::uint64_t>(c.advanceMs));
            }
        });
        const std::string_view wait = c.wait;
        if (wait == "COM")
            EXPECT_EQ(port.WaitForCOMResponse(kPort, text, c.timeoutMs), 0);
        else if (wait == "GPS")
            EXPECT_EQ(port.WaitForGPSResponse(kPort, text, c.timeoutMs), 0);
        else
            EXPECT_EQ(port.ReadLine(CIrdaPort::GetPortContext(kPort), text, c.timeoutMs), 0);
        EXPECT_EQ(empty, c.emptyReads);
    }
    env.Clock().Take(EWaiter::Port, [](int) {});
}

TEST_F(WaitTest, SilentPortSpendsTheBudgetOfEmptyReads) {
    EXPECT_EQ(port.WaitForCOMResponse(kPort, text, 3000), 0);
    EXPECT_EQ(EmptyReads(), 30);
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(port.WaitForCOMResponse(256, text, 3000), 0); // TCP port
}

TEST_F(WaitTest, ModeCReadoutThatDoesNotFitIsNoReadout) {
    // A readout cut at the limit would hand the decoder a cut last value as if it were whole.
    const std::string line = "1.8.0(001234.5*kWh)\r\n"; // 21 characters
    struct SCase {
        std::size_t lines;
        std::size_t buffer;
        int result;
    };
    const SCase cases[] = {
        {96, sizeof text, 2016}, // 2016 characters: the most a readout may have
        {97, sizeof text, 0},    // 2037 characters
        {2, 43, 42},             // fits the caller's buffer exactly
        {2, 42, 0},              // one character too many for it
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.lines);
        SCOPED_TRACE(c.buffer);
        std::string readout;
        for (std::size_t i = 0; i < c.lines; ++i)
            readout += line;
        port.PurgeCOM(kPort);
        device.Send(readout + "!\r\n");
        EXPECT_EQ(port.WaitForEDLResponse(kPort, std::span<char>(text, c.buffer), 60000), c.result);
    }
    // The answer of a meter head keeps what fits, as a probe only looks at it.
    port.PurgeCOM(kPort);
    device.Send(std::string(97 * line.size(), 'x') + "!");
    EXPECT_EQ(port.WaitForCOMResponse(kPort, text, 60000), 2016);
}

TEST_F(WaitTest, EdlResponseGivesNothingOnTimeout) {
    device.Send("/TLN5");
    EXPECT_EQ(port.WaitForEDLResponse(kPort, text, 1000), 0);
    device.Send("1.8.0(1)!");
    EXPECT_EQ(port.WaitForEDLResponse(kPort, text, 1000), 8);
    EXPECT_EQ(Text(), "1.8.0(1)");
}

TEST_F(WaitTest, GpsResponseEndsAtTheLineEndAndConsumesTheLf) {
    device.Send("$GPRMC,123519,A,4807.038,N*6A\r\n$GPGGA\r\n");
    EXPECT_EQ(port.WaitForGPSResponse(kPort, text, 3000), 1);
    EXPECT_EQ(Text(), "$GPRMC,123519,A,4807.038,N*6A");
    EXPECT_EQ(port.WaitForGPSResponse(kPort, text, 3000), 1);
    EXPECT_EQ(Text(), "$GPGGA");
    EXPECT_EQ(port.WaitForGPSResponse(kPort, text, 3000), 0);     // silence
    EXPECT_EQ(port.WaitForGPSResponse(kPort + 1, text, 3000), 0); // not open
}

TEST_F(WaitTest, MfcResponseNeedsOneCharacterAfterOk) {
    device.Send("OK");
    EXPECT_EQ(port.WaitForMFCResponse(kPort, text, 1000), 0);
    device.Send("OK\r");
    EXPECT_EQ(port.WaitForMFCResponse(kPort, text, 1000), 1);
    EXPECT_EQ(Text(), "OK");
}

TEST_F(WaitTest, MfcReturnEndsAtCarriageReturn) {
    device.Send("abc\rzz");
    EXPECT_EQ(port.WaitForMFCReturn(kPort, text, 1000), 1);
    EXPECT_EQ(Text(), "abc");
    EXPECT_EQ(port.WaitForMFCReturn(kPort, text, 1000), 0);
    EXPECT_EQ(Text(), "zz");
}

TEST_F(WaitTest, SerialDeviceResponseEndsAtItsEndCharacter) {
    const SWaitCase cases[] = {
        {1, "12.5\r\n", 1, "12.5"}, {2, "12.5\r\n", 1, "12.5"},           {3, "7\n", 1, "7"},     {4, "12 34", 1, "12"},
        {5, "ab\x03", 1, "ab"},     {6, std::string("ab\0", 3), 1, "ab"}, {0, "12\r\n", 0, "12"}, {9, "x\r\n", 0, "x"},
    };
    for (const SWaitCase& c : cases) {
        SCOPED_TRACE(c.code);
        SendFresh(c.sent);
        EXPECT_EQ(port.WaitForSerialDeviceResponse(kPort, text, 500, c.code), c.result);
        EXPECT_EQ(Text(), c.stored);
    }
}

TEST_F(WaitTest, ResponseOfLineKindsStartsAfterTheFirstLineEnd) {
    const SWaitCase cases[] = {
        {0, "noise\r\nHELLO\r\n", 5, "HELLO"},        // collection starts after CR LF
        {-10, "HELLO\r\n", 5, "HELLO"},               // any text from the first character
        {60, "INTRONICO OK\r\n", 12, "INTRONICO OK"}, // counter card: at once too
        {13, "\r\n\x03", 0, ""},                      // RS485: ETX right after CR LF
        {79, "xx\x03", 0, ""},                        // meter: ETX before collection
        {0, "no line end at all", 0, ""},             // time-out
    };
    for (const SWaitCase& c : cases) {
        SCOPED_TRACE(c.sent);
        SendFresh(c.sent);
        env.ClearPauses();
        EXPECT_EQ(port.WaitForResponse(kPort, text, 1000, c.code), c.result);
        EXPECT_EQ(Text(), c.stored);
    }
}

TEST_F(WaitTest, ResponseOfBlockKindsReadsOneFrame) {
    const std::pair<int, int> cases[] = {{16, 20}, {18, 9}, {76, 130}};
    for (auto [kind, size] : cases) {
        SCOPED_TRACE(kind);
        std::string frame(size, '\0');
        for (int i = 0; i < size; ++i)
            frame[i] = static_cast<char>(0xA0 + i % 16);
        SendFresh(frame + "extra");
        ASSERT_EQ(port.WaitForResponse(kPort, text, 1000, kind), size);
        EXPECT_EQ(std::string(text, size), frame);
    }
    // A block kind reads once: on a silent port the wait ends with that read, without spending
    // its budget on further reads.
    port.PurgeCOM(kPort);
    env.ClearPauses();
    EXPECT_EQ(port.WaitForResponse(kPort, text, 3000, 16), 0);
    EXPECT_EQ(EmptyReads(), 0);
    // A short frame is what the read brings.
    SendFresh(std::string(5, '\x42'));
    EXPECT_EQ(port.WaitForResponse(kPort, text, 3000, 18), 5);
}

TEST_F(WaitTest, ResponseEndsAtOnceWhenTheKindIsServedElsewhere) {
    gTVS.nGsmDevices = 1;
    SendQueued("\r\nOK\r\n");
    EXPECT_EQ(port.WaitForResponse(kPort, text, 3000, 20), 0);
    EXPECT_EQ(EmptyReads(), 0);
    gTVS.nGsmDevices = 0;
    EXPECT_EQ(port.WaitForResponse(kPort, text, 3000, 20), 2); // the answer was left for later
    gTVS.bStop = 1;
    EXPECT_EQ(port.WaitForResponse(kPort, text, 3000, 0), 0);
    gTVS.bStop = 0;
}

TEST_F(WaitTest, ResponseRespectsTheCallersBuffer) {
    char small[4];
    device.Send("HELLO\r\n");
    EXPECT_EQ(port.WaitForResponse(kPort, small, 1000, -10), 3);
    EXPECT_STREQ(small, "HEL");
}

// An SML frame: start sequence, body, end sequence with fill count and CRC.
std::string SmlFrame(const std::string& body) {
    return std::string("\x1b\x1b\x1b\x1b\x01\x01\x01\x01", 8) + body +
           std::string("\x1b\x1b\x1b\x1b\x1a\x02\xab\xcd", 8);
}

TEST_F(WaitTest, SmlFrameIsFoundAfterNoiseAndReturnsItsLastIndex) {
    const std::string body("\x76\x05\x01\x02\x03\x04\x62\x00\x62\x00", 10);
    const std::string frame = SmlFrame(body);
    device.Send(std::string("\x00\x1b\x42\x1b\x1b", 5) + frame);
    std::uint8_t buf[2100];
    EXPECT_EQ(port.WaitForSMLResponse(kPort, buf, 3000), static_cast<int>(frame.size()) - 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), frame.size()), frame);
    EXPECT_EQ(buf[frame.size()], 0);
}

TEST_F(WaitTest, SmlFrameStartsOnlyAtAnUnbrokenStartSequence) {
    // Four escape bytes, two 0x01, an escape byte, four 0x01: no start sequence, although the
    // last four escape bytes seen are followed by four 0x01 once the 0x01 in between are
    // skipped. The real frame after it is the one found.
    const std::string broken("\x1b\x1b\x1b\x1b\x01\x01\x1b\x01\x01\x01\x01\xaa", 12);
    const std::string frame = SmlFrame(std::string("\x76\x05\x01\x02", 4));
    device.Send(broken + frame);
    std::uint8_t buf[2100];
    EXPECT_EQ(port.WaitForSMLResponse(kPort, buf, 3000), static_cast<int>(frame.size()) - 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), frame.size()), frame);
}

TEST_F(WaitTest, SmlFrameSplitAcrossReadsIsJoined) {
    // Each part is sent when the wait has read everything before it and found the port empty.
    const std::string frame = SmlFrame(std::string(300, '\x55'));
    std::vector<std::string> parts = {frame.substr(5, 200), frame.substr(205)};
    env.Clock().Take(EWaiter::Port, [&](int ms) {
        if (ms == g_PortTimings.nWaitEmptyReadMs && !parts.empty()) {
            SendQueued(parts.front());
            parts.erase(parts.begin());
        }
    });
    device.Send(frame.substr(0, 5));
    std::uint8_t buf[2100];
    EXPECT_EQ(port.WaitForSMLResponse(kPort, buf, 3000), static_cast<int>(frame.size()) - 1);
    EXPECT_TRUE(parts.empty());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), frame.size()), frame);
    env.Clock().Take(EWaiter::Port, [](int) {});
}

TEST_F(WaitTest, SmlFrameKeepsEscapeBytesThatAreData) {
    // Four escape bytes inside the file are sent as eight; the file goes on after them, and the
    // CRC covers them as they came.
    const std::string frame = SmlFrame(std::string("\x76\x05\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x01\x62\x00", 13));
    device.Send(frame);
    std::uint8_t buf[2100];
    EXPECT_EQ(port.WaitForSMLResponse(kPort, buf, 3000), static_cast<int>(frame.size()) - 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), frame.size()), frame);
}

TEST_F(WaitTest, SmlFrameWithABadEndOrTooLongGivesZero) {
    std::uint8_t buf[2100];
    std::string bad = SmlFrame("\x76\x01");
    bad[bad.size() - 4] = '\x1b'; // 1B 1B 1B 1B 1B where 1A belongs
    device.Send(bad);
    EXPECT_EQ(port.WaitForSMLResponse(kPort, buf, 3000), 0);
    port.PurgeCOM(kPort);
    device.Send(SmlFrame(std::string(2100, '\x11')));
    EXPECT_EQ(port.WaitForSMLResponse(kPort, buf, 30000), 0);
    port.PurgeCOM(kPort);
    // The caller's buffer bounds the frame too.
    std::uint8_t small[32];
    device.Send(SmlFrame(std::string(40, '\x22')));
    EXPECT_EQ(port.WaitForSMLResponse(kPort, small, 3000), 0);
    EXPECT_EQ(port.WaitForSMLResponse(kPort, buf, 3000), 0); // silence
}

TEST_F(WaitTest, ReadLineKeepsCrAndAppendsLf) {
    const SPortContext ctx = CIrdaPort::GetPortContext(kPort);
    EXPECT_GT(ctx.hPort, 0);
    device.Send("abc\r\nnext");
    EXPECT_EQ(port.ReadLine(ctx, text, 1000), 5);
    EXPECT_EQ(Text(), "abc\r\n");
    EXPECT_EQ(port.ReadLine(ctx, text, 1000), 4); // time-out: what came
    EXPECT_EQ(Text(), "next");
    EXPECT_GT(env.CountPauses(g_PortTimings.nReadLineEmptyMs), 0);
    EXPECT_EQ(port.ReadLine({0, 256}, text, 1000), 0);
}

TEST_F(WaitTest, Iec1107ReadsCheckTheirArguments) {
    const SPortContext ctx = CIrdaPort::GetPortContext(kPort);
    std::uint8_t buf[16];
    EXPECT_EQ(port.ReadIEC1107COM(ctx, buf, 0, sizeof buf), PORT_READ_BAD_COUNT);
    EXPECT_EQ(port.ReadIEC1107COM(ctx, buf, 17, sizeof buf), PORT_READ_BAD_COUNT);
    SendQueued("0123456789");
    EXPECT_EQ(port.ReadIEC1107COM(ctx, buf, 10, sizeof buf), 10);
    int got = -1;
    SendQueued("xy");
    EXPECT_EQ(port.ReadIEC1107Response(ctx, buf, 16, sizeof buf, &got), 1);
    EXPECT_EQ(got, 2);
    gTVS.g_PortFlags[kPort].fetch_or(PF_CLOSED);
    EXPECT_EQ(port.ReadIEC1107COM(ctx, buf, 1, sizeof buf), PORT_READ_CLOSED);
    gTVS.g_PortFlags[kPort].fetch_and(~dword{PF_CLOSED});
}

TEST_F(WaitTest, ExampleMeterReadout) {
    MakeExampleMeter(device.Script());
    const SPortContext ctx = CIrdaPort::GetPortContext(kPort);
    ASSERT_EQ(port.WriteCOM(kPort, "/?!\r\n", 5), 5);
    EXPECT_EQ(port.ReadLine(ctx, text, 2000), static_cast<int>(kExampleMeterId.size()));
    EXPECT_EQ(Text(), kExampleMeterId);
    ASSERT_EQ(port.WriteCOM(kPort,
                            "\x06"
                            "050\r\n",
                            6),
              6);
    const int n = port.WaitForEDLResponse(kPort, text, 3000);
    const std::string data(kExampleMeterData);
    EXPECT_EQ(Text(), "\x02" + data.substr(0, data.find('!')));
    EXPECT_EQ(n, static_cast<int>(data.find('!')) + 1);
}

TEST(TcpWait, GpsKindWorksOnTcpAndOthersAreRefused) {
    CPortTestEnv env;
    CTcpDeviceServer server;
    ASSERT_TRUE(server.IsListening());
    g_PortTimings.nTcpRemotePort = server.Port();
    g_PortTimings.nTcpReceiveMs = 50;
    SetRegTextValue(-10, "TcpPortHost", nullptr, "127.0.0.1");
    CIrdaPort port;
    ASSERT_EQ(port.OpenCOM(258, 4800, 3), 1);
    ASSERT_TRUE(server.WaitConnected(2s));
    char text[64];
    EXPECT_EQ(port.WaitForResponse(258, text, 3000, 20), 0);
    server.Send("junk\r\n$GPGGA,1\r\n");
    EXPECT_EQ(port.WaitForResponse(258, text, 3000, 10), 8);
    EXPECT_STREQ(text, "$GPGGA,1");
    port.CloseCOM(258);
}

TEST_F(WaitTest, ResponderDeviceKeepsStateAcrossCommands) {
    device.Script().SetResponder([n = 0](std::string_view pending, std::size_t& consumed) mutable {
        const auto end = pending.find('\r');
        if (end == std::string_view::npos)
            return std::string(); // wait for the rest of the command
        consumed = end + 1;
        return "OK " + std::to_string(++n) + "\r\n";
    });
    for (const char* expected : {"OK 1", "OK 2"}) {
        ASSERT_EQ(port.WriteCOM(kPort, "AT", 2), 2);
        ASSERT_EQ(port.WriteCOM(kPort, "\r", 1), 1);
        EXPECT_EQ(port.WaitForGPSResponse(kPort, text, 2000), 1);
        EXPECT_EQ(Text(), expected);
    }
}

} // namespace
