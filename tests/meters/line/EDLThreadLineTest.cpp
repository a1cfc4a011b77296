// The meter thread over the port layer and a simulated meter: a stop request during a block
// that never ends ends the thread; a pushed meter pulled out mid-telegram is reported lost once
// and back once when a device on its COM number answers again (not when the port merely opens);
// a pushed meter that falls silent is lost within a few of its push periods, and one silent from
// its thread's start, or silent after its first telegram, within five minutes;
// a port the user takes out of use
// ends the thread at its end pause (row 70 serving meter 63).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AlertRecorder.h"
#include "FakeSerialBackend.h"
#include "ModeCMeterSim.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "PushedMeterSim.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"
#include "core/help/WinHelp.h"
#include "core/state/StaleRule.h"
#include "meters/EDLThread.h"
#include "meters/IEC1107Pushed.h"
#include "meters/MeterAccess.h"
#include "ports/ComMap.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kEdlPort = 14;
constexpr int kRow = 2;

TEST(EDLThreadLine, StopDuringAReadoutEndsTheThread) {
    CPortTestEnv env;
    CPtyDevice device;
    const std::string block = ModeCBlock("1.8.0(001234.5*kWh)\r\n" + std::string(150, '0') + "\r\n!\r\n");
    CModeCMeterSim meter(device, {"/TLN5EXAMPLE\r\n", block, 60}); // the rest never comes
    ASSERT_EQ(MapComPortPath(kEdlPort, device.SlavePath()), 1);
    SetPortType(kEdlPort, 79);
    SetPortUsed(kEdlPort, true);
    gTVS.g_EDLMeters[kRow].nPort = kEdlPort;
    gTVS.nMeters = 1;

    ASSERT_EQ(StartEDLMeterThread(kRow), 1);
    ASSERT_TRUE(meter.WaitBlockSent(std::chrono::seconds(30)));
    SetStop();
    JoinEDLMeterThreads();

    EXPECT_EQ(gTVS.nMeters, 0);
    EXPECT_NE(GetPortFlags(kEdlPort) & 0x10u, 0u);
    EXPECT_EQ(gTVS.g_EDLMeters[kRow].adwFoundMask[0], 0u);
}

// A pushed telegram of 200 characters with the given imported energy.
std::string PushedTelegram(const std::string& energy) {
    const std::string head = "/ABC5XYZ\r\n0.0.0(12345678)\r\n1.8.0(" + energy + "*kWh)\r\n2.8.0(000001.0*kWh)\r\n";
    return head + "C.9.9(" + std::string(200 - head.size() - 12, '0') + ")\r\n!\r\n";
}

// The meter of kRow on a port of that type at the terminal, as the search leaves it (the protocol
// file written: no pause before the first read).
SEDLMeter& MeterOnPort(const std::string& terminal, int type) {
    EXPECT_EQ(MapComPortPath(kEdlPort, terminal), 1);
    SetPortType(kEdlPort, type);
    SetPortUsed(kEdlPort, true);
    SEDLMeter& record = gTVS.g_EDLMeters[kRow];
    record.nPort = kEdlPort;
    record.bProtocolWritten = 1;
    gTVS.nMeters = 1;
    return record;
}

TEST(EDLThreadLine, UnpluggedMeterIsLostOnceAndBackOnceOnItsPort) {
    CPortTestEnv env;
    g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
    CManualClock clock(1700000000, 9000000);
    CProgramClockScope scope(clock);
    CAlertRecorder alerts;
    SetDeviceAlertSink(&alerts);
    const SEDLReaders saved = SetEDLReaders({});
    SetEDLReaders({{}, {}, {}, {}, [](int port, int row, int) { return ReadIEC1107Pushed(port, row, 3000); }});

    auto meter = std::make_unique<CPtyDevice>();
    SEDLMeter& record = MeterOnPort(meter->SlavePath(), 84);
    // One whole telegram, then the head of the next one and the plug is pulled.
    const std::string second = PushedTelegram("000999.9");
    CPushedMeterSim sim(*meter, kEdlPort, clock,
                        {{40, PushedTelegram("000123.4")}, {4000, second.substr(0, second.find("2.8.0")), true}});

    ASSERT_EQ(StartEDLMeterThread(kRow), 1);
    ASSERT_TRUE(alerts.WaitFor("show ")) << "three bad polls close the port, the reopens fail";
    const auto& slots = record.adSlotValue;
    EXPECT_NE(std::find(std::begin(slots), std::end(slots), 123.4), std::end(slots)) << "the first telegram";
    EXPECT_EQ(std::find(std::begin(slots), std::end(slots), 999.9), std::end(slots)) << "the cut one decodes nothing";

    CPtyDevice again; // a device on the same COM number, silent at first
    ASSERT_EQ(MapComPortPath(kEdlPort, again.SlavePath()), 1);
    // The thread opens the new terminal, polls it in vain and opens the port again for its next
    // run (taking back the descriptor the port kept for it): an open port is no answer of the
    // meter. A run ends after three failed polls, so a fourth failure is one of the next run.
    const auto openedLimit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto failures = [&] { return std::atomic_ref<std::int32_t>(record.nFailures).load(); };
    while (again.HostOpens() < 1 && std::chrono::steady_clock::now() < openedLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the thread's polls
    ASSERT_GE(again.HostOpens(), 1) << "the thread did not open the new terminal";
    const int firstRun = failures();
    while (failures() < firstRun + 4 && std::chrono::steady_clock::now() < openedLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(failures(), firstRun + 4) << "the thread did not poll the new terminal in a second run";
    EXPECT_FALSE(alerts.Has("hide ")) << "back while the device on the port sent nothing";
    // It sends its telegrams: back once.
    std::jthread pushing([&again](std::stop_token stop) {
        while (!stop.stop_requested()) {
            again.Send(PushedTelegram("000456.7"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the meter's own pace
        }
    });
    ASSERT_TRUE(alerts.WaitFor("hide "));
    pushing.request_stop();
    pushing.join();
    SetStop();
    JoinEDLMeterThreads();
    SetEDLReaders(saved);
    SetDeviceAlertSink(nullptr);

    // A poll the stop cuts short after the pushing ended may report the device lost once more.
    const std::string port = std::to_string(kEdlPort);
    std::vector<std::string> calls = alerts.Calls();
    calls.resize(std::min<std::size_t>(calls.size(), 3));
    EXPECT_EQ(calls, (std::vector<std::string>{"show 20943 2 15 " + port, "sound DeviceConnect", "hide " + port}));
    EXPECT_EQ(sim.Sent(), 2);
}

// A meter pushing its telegram every three seconds falls silent with its read head on the port:
// its thread learns the rhythm from the telegrams and fails a read for each two periods without
// one, so the meter is stale and reported lost within a few of its periods (not after the reads'
// full wait of a quarter of an hour each), and back with its next telegram. The clock moves only
// with the reads of the port.
TEST(EDLThreadLine, APushingMeterThatFallsSilentIsLostWithinAFewOfItsPeriods) {
    CPortTestEnv env;
    g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
    g_PortTimings.nByteReadCapMs = 1;
    CManualClock clock(1700000000, 9000000);
    CProgramClockScope scope(clock);
    CAlertRecorder alerts;
    SetDeviceAlertSink(&alerts);

    CPtyDevice device;
    SEDLMeter& record = MeterOnPort(device.SlavePath(), 84);
    constexpr int kPeriodMs = 3000;
    constexpr int kBefore = 6;             // telegrams before the silence
    constexpr int kSilentUntilMs = 120000; // then telegrams again
    std::vector<CPushedMeterSim::SPiece> schedule;
    for (int i = 0; i < kBefore; ++i)
        schedule.push_back({40 + kPeriodMs * i, PushedTelegram("000123.4")});
    for (int i = 0; i < 10; ++i)
        schedule.push_back({kSilentUntilMs + kPeriodMs * i, PushedTelegram("000456.7")});
    CPushedMeterSim sim(device, kEdlPort, clock, schedule);

    ASSERT_EQ(StartEDLMeterThread(kRow), 1);
    std::uint64_t silentFrom = 0; // the clock when the last telegram before the silence went out
    std::uint64_t lostAt = 0;
    int failuresAtLoss = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
        const std::uint64_t now = clock.MonotonicMs();
        if (silentFrom == 0 && sim.Sent() >= kBefore)
            silentFrom = now;
        if (alerts.Has("show ")) {
            lostAt = now;
            failuresAtLoss = std::atomic_ref<std::int32_t>(record.nFailures).load();
            break;
        }
        if (silentFrom != 0 && now - silentFrom > 60000)
            break;                                                 // a minute of the meter's silence without the loss
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the thread's reads
    }
    EXPECT_NE(silentFrom, 0u) << "the telegrams before the silence were not read";
    EXPECT_NE(lostAt, 0u) << "not lost within a minute of silence";
    if (silentFrom != 0 && lostAt != 0) {
        EXPECT_LE(lostAt - silentFrom, 10u * kPeriodMs) << "lost " << lostAt - silentFrom << " ms after the silence";
        EXPECT_FALSE(FreshAt(failuresAtLoss)) << failuresAtLoss << " failed reads when it was lost";
        EXPECT_FALSE(alerts.Has("hide ")) << "back while the meter sent nothing";
        EXPECT_TRUE(alerts.WaitFor("hide ")) << "not back with the telegrams after the silence";
    }
    SetStop();
    JoinEDLMeterThreads();
    SetDeviceAlertSink(nullptr);
    const auto& slots = record.adSlotValue;
    EXPECT_NE(std::find(std::begin(slots), std::end(slots), 456.7), std::end(slots)) << "the telegram after it";
}

// A meter the search found pushing is silent from its thread's start: the thread knows no push
// period yet, and its rows hold the search's readings. A read waits for the first telegram only so
// long that the reads of a polling run span the slowest period of a meter that still counts as
// pushing: a meter silent from the start is lost within five minutes and stale one read later (not
// after four reads of the full wait, more than an hour), and back with its first telegram; a slow
// meter whose first telegram comes within that time is not reported lost. The clock moves only
// with the reads of the port.
TEST(EDLThreadLine, APushingMeterSilentFromItsStartIsLostWithinFiveMinutes) {
    constexpr int kMinuteMs = 60000;
    const struct {
        const char* name;
        int firstTelegramMs; // after the thread's first read
        bool lost;
    } cases[] = {
        {"silent from the start", 8 * kMinuteMs, true},
        {"a slow pusher", 4 * kMinuteMs + 30000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
        g_PortTimings.nByteReadCapMs = 1;
        CManualClock clock(1700000000, 9000000);
        CProgramClockScope scope(clock);
        CAlertRecorder alerts;
        SetDeviceAlertSink(&alerts);

        CPtyDevice device;
        SEDLMeter& record = MeterOnPort(device.SlavePath(), 84);
        record.adSlotValue[0] = 123.4; // the search's reading
        record.adwFoundMask[0] = 1;
        std::vector<CPushedMeterSim::SPiece> schedule;
        for (int i = 0; i < 10; ++i)
            schedule.push_back({c.firstTelegramMs + 3000 * i, PushedTelegram("000456.7")});
        CPushedMeterSim sim(device, kEdlPort, clock, schedule, 100);

        const std::uint64_t start = clock.MonotonicMs();
        ASSERT_EQ(StartEDLMeterThread(kRow), 1);
        std::uint64_t lostAt = 0, staleAt = 0;
        const auto failures = [&] { return std::atomic_ref<std::int32_t>(record.nFailures).load(); };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < limit && sim.Sent() == 0) {
            const std::uint64_t now = clock.MonotonicMs() - start;
            if (lostAt == 0 && alerts.Has("show "))
                lostAt = now;
            if (staleAt == 0 && !FreshAt(failures()))
                staleAt = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the thread's reads
        }
        ASSERT_GT(sim.Sent(), 0) << "the clock did not reach the first telegram";
        if (c.lost) {
            EXPECT_NE(lostAt, 0u) << "not lost before its first telegram";
            EXPECT_LE(lostAt, 5u * kMinuteMs + 10000) << "lost " << lostAt << " ms after the start";
            EXPECT_NE(staleAt, 0u) << "not stale before its first telegram";
            EXPECT_LE(staleAt, 7u * kMinuteMs) << "stale " << staleAt << " ms after the start";
            EXPECT_TRUE(alerts.WaitFor("hide ")) << "not back with its first telegram";
        } else {
            EXPECT_EQ(lostAt, 0u) << "lost while its first telegram was still due";
            EXPECT_EQ(staleAt, 0u) << "stale while its first telegram was still due";
        }
        const auto decoded = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (GetEDLSlotValue(record, 0) != 456.7 && std::chrono::steady_clock::now() < decoded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_DOUBLE_EQ(GetEDLSlotValue(record, 0), 456.7) << "the first telegram";
        SetStop();
        JoinEDLMeterThreads();
        SetDeviceAlertSink(nullptr);
    }
}

// A meter the search found pushing sends one telegram after its thread's start and then nothing:
// one telegram shows no push period, so the reads wait as long as for a meter that never sent, and
// the meter is lost within five minutes of its silence and stale one read later (not after reads
// of twice the slowest period, over half an hour, while its rows stored that one reading as
// current). The clock moves only with the reads of the port.
TEST(EDLThreadLine, APushingMeterSilentAfterOneTelegramIsLostWithinFiveMinutes) {
    constexpr std::uint64_t kMinuteMs = 60000;
    CPortTestEnv env;
    g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
    g_PortTimings.nByteReadCapMs = 1;
    CManualClock clock(1700000000, 9000000);
    CProgramClockScope scope(clock);
    CAlertRecorder alerts;
    SetDeviceAlertSink(&alerts);

    CPtyDevice device;
    SEDLMeter& record = MeterOnPort(device.SlavePath(), 84);
    CPushedMeterSim sim(device, kEdlPort, clock, {{40, PushedTelegram("000456.7")}}, 100);

    ASSERT_EQ(StartEDLMeterThread(kRow), 1);
    const auto failures = [&] { return std::atomic_ref<std::int32_t>(record.nFailures).load(); };
    std::uint64_t silentFrom = 0; // the clock when the telegram went out
    std::uint64_t lostAt = 0, staleAt = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
        const std::uint64_t now = clock.MonotonicMs();
        if (silentFrom == 0 && sim.Sent() == 1)
            silentFrom = now;
        if (silentFrom != 0 && lostAt == 0 && alerts.Has("show "))
            lostAt = now;
        if (silentFrom != 0 && staleAt == 0 && !FreshAt(failures()))
            staleAt = now;
        if ((lostAt != 0 && staleAt != 0) || (silentFrom != 0 && now - silentFrom > 8 * kMinuteMs))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the thread's reads
    }
    ASSERT_NE(silentFrom, 0u) << "the telegram was not sent";
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(record, 0), 456.7) << "the telegram";
    EXPECT_NE(lostAt, 0u) << "not lost within eight minutes of silence";
    if (lostAt != 0) {
        EXPECT_LE(lostAt - silentFrom, 5 * kMinuteMs + 10000) << "lost " << lostAt - silentFrom << " ms after it";
    }
    EXPECT_NE(staleAt, 0u) << "not stale within eight minutes of silence";
    if (staleAt != 0) {
        EXPECT_LE(staleAt - silentFrom, 7 * kMinuteMs) << "stale " << staleAt - silentFrom << " ms after it";
    }
    SetStop();
    JoinEDLMeterThreads();
    SetDeviceAlertSink(nullptr);
}

// How the thread paces its polls, over a meter pushing a telegram every second: the pushed reader
// (type 84) and an interval of 0 poll back to back, without the interval's one-second steps; an
// interval of 2 s waits two of them after each poll. Pauses move the injected clock, not time.
TEST(EDLThreadLine, PollsArePacedByTheInterval) {
    const struct {
        const char* name;
        int type;
        int intervalMs;
        bool waits;
    } cases[] = {
        {"type 84 never waits", 84, 5000, false},
        {"interval 0 polls back to back", 80, 0, false},
        {"interval 2 s", 80, 2000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        g_PortTimings.nBlockReadCapMs = 1; // reads wait by the injected clock only
        g_PortTimings.nByteReadCapMs = 1;
        CManualClock clock(1700000000, 9000000);
        CProgramClockScope scope(clock);
        const SEDLReaders saved = SetEDLReaders({});
        SetEDLReaders({{}, {}, {}, {}, [](int port, int row, int) { return ReadIEC1107Pushed(port, row, 3000); }});

        CPtyDevice device;
        SEDLMeter& record = MeterOnPort(device.SlavePath(), c.type);
        record.nIntervalMs = c.intervalMs;
        std::vector<CPushedMeterSim::SPiece> schedule;
        for (int i = 1; i <= 3; ++i)
            schedule.push_back({40 + 1000 * (i - 1), PushedTelegram("00000" + std::to_string(i) + ".0")});
        CPushedMeterSim sim(device, kEdlPort, clock, schedule);
        const auto read = [&](double energy) {
            const auto& slots = record.adSlotValue;
            return std::find(std::begin(slots), std::end(slots), energy) != std::end(slots);
        };
        const std::uint64_t begin = clock.MonotonicMs();
        int secondSteps = 0;
        bool taken = false;
        clock.Take(EWaiter::Port, [&](int ms) {
            clock.AdvanceMs(static_cast<std::uint64_t>(std::max(ms, 0)));
            if (taken)
                return;
            // One-second pauses between the first good poll and the last (closing the port at
            // the start pauses a second too).
            if (ms == 1000 && read(1.0))
                ++secondSteps;
            // Once the last telegram is read (or a minute has passed), the user takes the port.
            if (read(3.0) || clock.MonotonicMs() - begin > 60000) {
                SetPortUsed(kEdlPort, false);
                taken = true;
            }
        });

        int port = 0;
        std::thread thread([&] { port = EDL_ThreadProc(kRow); });
        thread.join();
        SetEDLReaders(saved);

        EXPECT_EQ(port, kEdlPort);
        EXPECT_TRUE(read(3.0)) << "the last telegram";
        EXPECT_EQ(secondSteps > 0, c.waits) << secondSteps;
    }
}

// Once meter 63 (served by the thread of row 70) has been read, the user takes its port out of
// use: the polling run ends on a good result, the port is closed, and at the end pause the thread
// ends instead of opening the port again. Nothing is reported lost.
TEST(EDLThreadLine, PortLeavingTheUsedSetEndsTheThreadAtTheEndPause) {
    CPortTestEnv env;
    CAlertRecorder alerts;
    SetDeviceAlertSink(&alerts);
    CPtyDevice device;
    CFakeSerialBackend backend; // counts the opens
    const std::string text =
        "0.0.0(12345678)\r\n1.8.0(001234.5*kWh)\r\n2.8.0(000042.0*kWh)\r\nC.9.9(" + std::string(80, '0') + ")\r\n!\r\n";
    CModeCMeterSim meter(device, {"/TLN5EXAMPLE\r\n", ModeCBlock(text)});
    ASSERT_EQ(MapComPortPath(kEdlPort, device.SlavePath()), 1);
    SetPortType(kEdlPort, 79);
    SetPortUsed(kEdlPort, true);
    SEDLMeter& record = gTVS.g_EDLMeters[63];
    record.nPort = kEdlPort;
    record.bProtocolWritten = 1;
    gTVS.nMeters = 1;
    bool taken = false;
    std::vector<int> pausesAfter; // the thread's pauses once the port was taken out of use
    env.Clock().Take(EWaiter::Port, [&](int ms) {
        if (taken)
            pausesAfter.push_back(ms);
        else if (CountMeterValues(record) > 0) {
            SetPortUsed(kEdlPort, false);
            taken = true;
        }
    });

    int port = 0;
    std::thread thread([&] { port = EDL_ThreadProc(70); }); // the thread pins itself to a processor
    thread.join();
    SetDeviceAlertSink(nullptr);

    EXPECT_EQ(port, kEdlPort);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(record, 0), 1234.5);
    EXPECT_EQ(record.nFailures, 0);
    EXPECT_EQ(backend.OpenCount(), 2) << "opened at the start and once by the open loop, never again";
    ASSERT_FALSE(pausesAfter.empty());
    EXPECT_EQ(pausesAfter.back(), 1000) << "the end pause is the last thing the thread does";
    EXPECT_TRUE(alerts.Calls().empty()) << ::testing::PrintToString(alerts.Calls());
    EXPECT_EQ(gTVS.nMeters, 0);
    EXPECT_NE(GetPortFlags(kEdlPort) & 0x10u, 0u);
    EXPECT_EQ(GetPortFlags(kEdlPort) & PF_LOSS_REPORTED, 0u);
}

} // namespace
