// The start-up search machine on fake counters and ticks: when it ends, what it starts in which
// order, and the texts it shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ports/HardwareSearch.h"
#include "ports/PortDetection.h"

namespace {

// A search over fake threads: the test numbers are handed out as the detection threads take
// them, ports in `mapped` have a device.
struct CFakeSearch {
    std::set<int> mapped;
    // The last number handed out, not the next one. Taking a number increments first, so the first
    // test is number 1.
    int nextTest = 0;
    std::vector<int> tested; // ports whose detection thread was started, in order
    int usbSearches = 0;
    bool tab = false;
    SSearchCounts counts;
    // Runs only inside RunUntilEnd, before each tick. A test that calls OnTimer directly sees the
    // counters exactly as it set them.
    std::function<void(int tick, SSearchCounts&)> evolve; // counters as the threads change them

    // The lambdas hold a pointer to this object, so the fake must outlive the search and stay
    // where it is. In return a test can change the counters or the Tab key between ticks and the
    // search sees it at its next read.
    SSearchActions Actions() {
        SSearchActions a;
        a.startPortTest = [this] { tested.push_back(PortOfTest(++nextTest)); };
        // Looks at the next number without taking it. Either startPortTest or skipPortTest has to
        // consume it afterwards, otherwise the search would look at the same port forever.
        a.nextPortTestHasDevice = [this] { return mapped.count(PortOfTest(nextTest + 1)) > 0; };
        a.skipPortTest = [this] { ++nextTest; };
        a.startUsbSearch = [this] { ++usbSearches; };
        a.tabDown = [this] { return tab; };
        a.readCounts = [this] { return counts; };
        return a;
    }
};

// Runs ticks until an end rule fires or limit ticks passed; the number of ticks run.
int RunUntilEnd(CHardwareSearch& search, CFakeSearch& fake, int limit, ESearchEnd& end) {
    // Set before the loop because callers pass an uninitialised variable. After a run to the limit
    // the value None tells that no rule fired, which the returned count alone cannot show.
    end = ESearchEnd::None;
    for (int n = 1; n <= limit; ++n) {
        if (fake.evolve)
            fake.evolve(search.Tick(), fake.counts);
        end = search.OnTimer();
        // The count is of timer calls, not of the search's own tick counter, which jumps ahead
        // when ports without a device are passed over.
        if (end != ESearchEnd::None)
            return n;
    }
    return limit;
}

// The limit of 2000 calls lies well beyond the long time-out at 1356, so None means that no rule
// applies, not that the run was too short. The same serial adapter holds the desktop search open
// but lets a service end, while a USB adapter or a running thread ends at 1356 on the desktop as
// well.
TEST(HardwareSearch, EndRules) {
    const struct {
        const char* name;
        bool service;
        SSearchCounts counts;
        ESearchEnd end;
        int lastTick; // the tick counter when it ended (after the increment)
    } cases[] = {
        {"no device closes at the first tick from 271 on", false, {}, ESearchEnd::Timeout2, 271},
        {"a serial adapter counted but not started keeps the desktop search open", false,
         [] {
             SSearchCounts c;
             c.nTLNAdapters = 1;
             return c;
         }(),
         ESearchEnd::None, 0},
        {"... and a service ends at the long time-out", true,
         [] {
             SSearchCounts c;
             c.nTLNAdapters = 1;
             return c;
         }(),
         ESearchEnd::Timeout1, 1356},
        {"a USB adapter not started ends at the long time-out on the desktop too", false,
         [] {
             SSearchCounts c;
             c.nUSBAdapters = 1;
             return c;
         }(),
         ESearchEnd::Timeout1, 1356},
        {"a detection thread that never ends holds the search until the long time-out", false,
         [] {
             SSearchCounts c;
             c.nSearchThreads = 1;
             return c;
         }(),
         ESearchEnd::Timeout1, 1356},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeSearch fake;
        fake.counts = c.counts;
        CHardwareSearch search(fake.Actions(), c.service);
        ESearchEnd end;
        RunUntilEnd(search, fake, 2000, end);
        EXPECT_EQ(end, c.end);
        // An unfinished search stops at whatever tick the limit allows, so the 0 in that row is a
        // filler and is not compared.
        if (c.end != ESearchEnd::None) {
            EXPECT_EQ(search.Tick(), c.lastTick);
        }
    }
}

TEST(HardwareSearch, NoSerialHardwareEndsWithinThreeSeconds) {
    CFakeSearch fake;
    CHardwareSearch search(fake.Actions(), false);
    ESearchEnd end;
    const int ticks = RunUntilEnd(search, fake, 1000, end);
    EXPECT_EQ(end, ESearchEnd::Timeout2);
    EXPECT_LE(ticks, 30);
    EXPECT_TRUE(fake.tested.empty());
    EXPECT_EQ(fake.nextTest, 255) << "every test number was passed over";
    // One USB search per tick from 256 up to 270 makes 15; at 271 the search ends.
    EXPECT_EQ(fake.usbSearches, 15);
}

TEST(HardwareSearch, MappedPortsAreProbedInTheInterleavedOrder) {
    CFakeSearch fake;
    fake.mapped = {2, 17, 1, 240};
    // Reports a running thread until the fourth port was started, so the search cannot end before
    // all mapped ports had their turn.
    fake.evolve = [&](int, SSearchCounts& c) { c.nSearchThreads = static_cast<int>(fake.tested.size()) < 4 ? 1 : 0; };
    CHardwareSearch search(fake.Actions(), false);
    ESearchEnd end;
    const int ticks = RunUntilEnd(search, fake, 1000, end);
    // The set keeps its ports sorted as 1, 2, 17, 240. Port 17 before port 2 can therefore only
    // come from the order of the test numbers.
    EXPECT_EQ(fake.tested, (std::vector<int>{1, 17, 2, 240}));
    EXPECT_EQ(end, ESearchEnd::Timeout2);
    EXPECT_LE(ticks, 30);
}

TEST(HardwareSearch, TabSkipsToTheUsbPhaseAndTheTimerIsRearmedOnce) {
    CFakeSearch fake;
    fake.mapped = {1, 17, 33};
    fake.tab = true;
    fake.counts.nSearchThreads = 1; // keeps the search past the USB phase
    CHardwareSearch search(fake.Actions(), false);
    // With Tab down a single call goes straight to tick 256, does the first USB search and leaves
    // the counter at 257. The three mapped ports are never started.
    search.OnTimer();
    EXPECT_TRUE(fake.tested.empty());
    EXPECT_EQ(fake.usbSearches, 1);
    EXPECT_EQ(search.Tick(), 257);
    EXPECT_FALSE(search.Rearmed());
    ESearchEnd end;
    RunUntilEnd(search, fake, 100, end);
    EXPECT_TRUE(search.Rearmed());
}

// The service's status line counts the ticks of the start phases; while threads still run after
// them the count stays at its total and never passes it.
TEST(HardwareSearch, StatusLineCountNeverPassesItsTotal) {
    CFakeSearch fake;
    fake.mapped = {1};
    fake.counts.nSearchThreads = 1; // a silent port keeps its thread for a long time
    fake.counts.nDevices = 2;
    CHardwareSearch search(fake.Actions(), true);
    search.OnTimer();
    EXPECT_EQ(SearchStatusLine(search), "Hardware-Suche: 2/271, 1 Threads, 2 Geräte");
    std::string line;
    ESearchEnd end = ESearchEnd::None;
    // The thread count stays at 1, so only the long time-out ends this run. The tick counter goes
    // on to 1356 while the shown count has to stop at 271.
    for (int n = 0; n < 2000 && end == ESearchEnd::None; ++n) {
        end = search.OnTimer();
        line = SearchStatusLine(search);
        int count = 0, total = 0;
        // Both numbers must have been parsed; otherwise the zeros they start with would pass the
        // comparison below unnoticed.
        ASSERT_EQ(std::sscanf(line.c_str(), "Hardware-Suche: %d/%d", &count, &total), 2) << line;
        ASSERT_LE(count, total) << "tick " << search.Tick();
    }
    EXPECT_EQ(end, ESearchEnd::Timeout1);
    EXPECT_EQ(line, "Hardware-Suche: 271/271, 1 Threads, 2 Geräte");
}

TEST(HardwareSearch, OverallBarCountsPortsOnceAllAreStarted) {
    CFakeSearch fake;
    fake.counts.nTLNAdapters = 1; // keeps it running
    fake.counts.nPortsFailed = 3;
    fake.counts.nPortsEmpty = 5;
    fake.counts.nGpsDevices = 1;
    fake.counts.nDevices = 2;
    CHardwareSearch search(fake.Actions(), false);
    search.OnTimer();
    // The bar changes its scale: after the first call it stands at 256 of 256, later at 7 of 268.
    // The value can fall during a search, so nothing may rely on it only rising.
    EXPECT_EQ(search.Bars().nAll, 256);
    EXPECT_EQ(search.Bars().nAllMax, 256);
    ESearchEnd end;
    RunUntilEnd(search, fake, 20, end);
    EXPECT_EQ(search.Bars().nAllMax, 268);
    EXPECT_EQ(search.Bars().nAll, 7);
    EXPECT_EQ(search.Bars().nTLN, 2);
    EXPECT_EQ(search.Bars().nGps, 1);
}

TEST(HardwareSearch, Texts) {
    const auto counts = [](std::function<void(SSearchCounts&)> fill) {
        SSearchCounts c;
        fill(c);
        return c;
    };
    const struct {
        const char* name;
        SSearchCounts counts;
        const char* previous;
        const char* last;
    } cases[] = {
        {"nothing found: empty", {}, "7", ""},
        {"a meter", counts([](SSearchCounts& c) { c.nMeters = 1, c.nMeterPort = 6; }), "", "6"},
        {"a serial adapter comes after the meter",
         counts([](SSearchCounts& c) { c.nMeters = 1, c.nMeterPort = 6, c.nTLNAdapters = 1, c.nTLNPort = 3; }), "",
         "3"},
        {"a USB adapter by its number", counts([](SSearchCounts& c) {
             c.nS0Adapters = 1, c.nS0Port = 9, c.nUSBAdapters = 1, c.nUsbAdapterNumber = 2;
         }),
         "", "USB2"},
        {"a counter card",
         counts([](SSearchCounts& c) { c.nRS485Counters = 1, c.nRS485Port = 4, c.nMfcCards = 1, c.nMfcPort = 5; }), "",
         "MFC5"},
        {"Modbus bus only with meters",
         counts([](SSearchCounts& c) { c.nModbusBuses = 1, c.nModbusBusPort = 8, c.nWeatherStations = 1; }), "11",
         "11"},
        {"Modbus bus with meters",
         counts([](SSearchCounts& c) { c.nModbusBuses = 1, c.nModbusMeters = 2, c.nModbusBusPort = 8; }), "", "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateSearchTexts(c.counts, 1, c.previous).strLastDevice, c.last);
    }

    SSearchCounts c;
    c.nDevices = 4;
    c.nGsmDevices = 1, c.nGsmPort = 12;
    c.nGpsDevices = 0, c.nGpsPort = 7;
    // Port 0 with a device present is shown as "USB". With a count of 0 the port text is empty
    // whatever the port number says, as the GPS port 7 here and X10 port 4 below show.
    c.nX10Devices = 1, c.nX10Port = 0;
    c.nSearchThreads = 3, c.nPortsFailed = 2;
    const SSearchTexts t = UpdateSearchTexts(c, 6, "");
    EXPECT_EQ(t.strDevices, "4");
    EXPECT_EQ(t.strGsmCount, "1");
    EXPECT_EQ(t.strGsmPort, "12");
    EXPECT_EQ(t.strGpsCount, "0");
    EXPECT_EQ(t.strGpsPort, "");
    EXPECT_EQ(t.strX10Count, "1");
    EXPECT_EQ(t.strX10Port, "USB");
    EXPECT_EQ(t.strThreads, "3");
    EXPECT_EQ(t.strFailed, "2");
    c.nX10Port = 4;
    c.nX10Devices = 0;
    EXPECT_EQ(UpdateSearchTexts(c, 0, "").strX10Port, "");
    EXPECT_EQ(UpdateSearchTexts(c, 0, "").strX10Count, "0");
    // The sign repeats every four ticks, so tick 4 shows the same one as tick 0.
    const char* spinner[] = {"-", "\\", "|", "/", "-"};
    for (int tick = 0; tick < 5; ++tick)
        EXPECT_EQ(UpdateSearchTexts(c, tick, "").strSpinner, spinner[tick]);
}

// The wait for a program of the session, on a fake uptime that runs with the ticks.
TEST(HardwareSearch, StartupProgramWait) {
    const struct {
        const char* name;
        bool entry;
        std::uint64_t deadlineMs;
        const char* process;
        int runsAfterMs; // -1 never
        std::uint64_t waitedMs;
    } cases[] = {
        {"no autostart entry", false, 200000, "", -1, 0},
        {"deadline passed", true, 1000, "Connect.exe", -1, 0},
        {"program itself: 1 s and 10 s", true, 200000, "", -1, 11000},
        {"client runs after 5 s", true, 300000, "Connect.exe", 5000, 1000 + 5000 + 10000},
        {"client never runs: 100 checks", true, 300000, "Connect.exe", -1, 1000 + 100000 + 10000},
        {"deadline ends the checks", true, 31000, "Connect.exe", -1, 11000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t now = 20000; // the system runs for 20 s
        const std::uint64_t start = now;
        SStartupProbe probe;
        probe.entryExists = [&](const std::string& link) { return c.entry && link == "TarvelinNet"; };
        probe.uptimeMs = [&] { return now; };
        probe.isRunning = [&](const std::string& p) {
            // The test for -1 must come first: added to 1000u it would give 999, and a client that
            // never runs would count as running after a second.
            return p == c.process && c.runsAfterMs >= 0 && now - start >= 1000u + c.runsAfterMs;
        };
        CStartupProgramWait wait({{"TarvelinNet", c.process, c.deadlineMs}}, probe);
        // The second condition only stops a wait that never finishes, so that the test fails
        // instead of hanging.
        while (wait.Waiting(now) && now - start < 1000000)
            now += 100;
        // The tolerance covers the one second between two checks of the client and the 100 ms
        // steps of the loop.
        EXPECT_NEAR(static_cast<double>(now - start), static_cast<double>(c.waitedMs), 1000.0);
    }
}

TEST(HardwareSearch, StartupWaitRunsBeforeTheFirstTick) {
    CFakeSearch fake;
    fake.mapped = {1};
    CHardwareSearch search(fake.Actions(), false);
    int polls = 0;
    // Polls 1 and 2 ask to wait, poll 3 releases. The first two calls therefore leave the tick at
    // 1 and start nothing, and the third call does the first tick's work itself.
    search.SetStartupWait([&](std::uint64_t) { return ++polls < 3; });
    search.OnTimer();
    search.OnTimer();
    EXPECT_TRUE(fake.tested.empty());
    EXPECT_EQ(search.Tick(), 1);
    search.OnTimer();
    EXPECT_EQ(fake.tested, std::vector<int>{1});
}

} // namespace
