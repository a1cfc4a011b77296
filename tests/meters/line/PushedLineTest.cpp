// The pushed-telegram readout over the port layer and a meter on a pseudo-terminal that sends by
// itself: where the telegram is cut from what arrives, on an injected clock that each read moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "FakeSerialBackend.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "PushedMeterSim.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "meters/IEC1107Pushed.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kPushedPort = 23;
constexpr int kPushedRow = 5;

// A telegram of exactly `length` characters from its '/' through "!\r\n".
std::string Telegram(std::size_t length) {
    const std::string head = "/ABC5XYZ\r\n0.0.0(12345678)\r\n1.8.0(000123.4*kWh)\r\n2.8.0(000001.0*kWh)\r\n";
    return head + "C.9.9(" + std::string(length - head.size() - 12, '0') + ")\r\n!\r\n";
}

TEST(PushedLine, TelegramIsCutFromWhatTheMeterSends) {
    const struct {
        const char* name;
        std::vector<CPushedMeterSim::SPiece> schedule;
        int received; // 0: nothing decoded
    } cases[] = {
        // The first read catches the end of a telegram; the gap after it ends that read, and the
        // second read brings the next telegram whole.
        {"started mid-telegram", {{0, "(000001.0*kWh)\r\nC.9.9(0000)\r\n!\r\n"}, {900, Telegram(200)}}, 200},
        {"161 characters", {{40, Telegram(161)}}, 161},
        {"160 characters", {{40, Telegram(160)}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nBlockReadCapMs = 1; // a read of the line waits by the injected clock only
        CManualClock clock(1700000000, 5000000);
        CProgramClockScope scope(clock);
        CPtyDevice device;
        CFakeSerialBackend backend;
        ASSERT_EQ(MapComPortPath(kPushedPort, device.SlavePath()), 1);
        CIrdaPort ports;
        ASSERT_GT(ports.OpenCOM(kPushedPort, 9600, 3), 0);
        SetPortField(kPushedPort, &SPortInfo::PortType, PORT_EDL);
        gTVS.g_EDLMeters[kPushedRow].bProtocolWritten = 1;
        CPushedMeterSim meter(device, kPushedPort, clock, c.schedule);

        const int values = ReadIEC1107Pushed(kPushedPort, kPushedRow, 3000);
        EXPECT_EQ(values > 0, c.received > 0) << values;
        EXPECT_EQ(meter.Sent(), static_cast<int>(c.schedule.size()));
        if (c.received > 0) {
            EXPECT_EQ(GetPortField(kPushedPort, &SPortInfo::nRecvLen), c.received);
            const auto& slots = gTVS.g_EDLMeters[kPushedRow].adSlotValue;
            EXPECT_NE(std::find(std::begin(slots), std::end(slots), 123.4), std::end(slots)) << "1.8.0 decoded";
        }
        const SLineSettings line = backend.LastLine();
        EXPECT_EQ(line.nBaud, 9600);
        EXPECT_EQ(line.nDataBits, 7);
        EXPECT_EQ(line.nParity, PARITY_EVEN);
        EXPECT_EQ(backend.Breaks().size(), 1u) << "one break before a meter on a plain port";
        ports.CloseCOM(kPushedPort);
    }
}

} // namespace
