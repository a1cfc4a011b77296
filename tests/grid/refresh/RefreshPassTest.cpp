/*
 * Checks the grid's refresh pass: which roots get formatted, when a pass counts as full and
 * exports, when it posts a rebuild and when it stands aside. Row formatters, the export hook and
 * the sleeper are replaced by lambdas that record into the fixture, so a test sets the state, runs
 * the pass at a chosen second and compares the records. Wall time and monotonic tick are moved
 * separately, because the full passes follow the first and the rebuild delays the second. Part of
 * the state is global, such as the start time and the time of the last full pass, and must be set
 * before the pass runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "GridFakes.h"
#include "core/codes/Options.h"
#include "core/codes/StateFlags.h"
#include "core/foundation/Clock.h"
#include "core/foundation/SteppedClock.h"
#include "grid/ChannelRecord.h"
#include "grid/RefreshScheduler.h"

namespace {

constexpr std::time_t kStart = 1'780'000'000; // a Sunday in 2026, 20:26:40 UTC

class RefreshPassTest : public CGridFixture {
protected:
    void SetUp() override {
        CGridFixture::SetUp();
        // The pass takes the second of the day from local time, so the zone is fixed to keep
        // expected values independent of the machine; tzset makes the C library read the changed
        // variable.
        setenv("TZ", "UTC", 1);
        tzset();
        gTVS.tStartTime = kStart;
        clock.Set(kStart + 1);
        // With no full pass on record, the first pass of a test is a full one.
        g_tLastFullPass = 0;
        nNewVersionNotices = 0;
        // The result 100 + id shows which formatter produced it, and stays distinct from the 0 of
        // a root that resets the result.
        for (int id = 0; id < FMT_COUNT; ++id)
            RegisterRowFormatter(id, [this, id](CTabulorixTree&, CTreeItem* root, int full, int second) {
                calls.push_back({id, root, full, second});
                return 100 + id;
            });
        // Runs on the export worker, so the export fields may be read only after WaitForExport.
        SetListExportHook([this](int kind, const GridSnapshot& rows) {
            exportKind = kind;
            exportRows = static_cast<int>(rows.size());
            exportThread = std::this_thread::get_id();
        });
        pass = std::make_unique<CRefreshPass>(tree, view);
        pass->SetSleeper([this](int ms) { slept += ms; });
    }
    // The pass goes first, while the callbacks it uses are still registered. The formatters and
    // the hook capture this fixture and are registered outside it, so they must be removed before
    // it is destroyed.
    void TearDown() override {
        pass.reset();
        for (int id = 0; id < FMT_COUNT; ++id)
            RegisterRowFormatter(id, nullptr);
        SetListExportHook(nullptr);
        CGridFixture::TearDown();
    }
    // Runs one pass at runTime seconds after kStart. Only the wall time moves; a test that needs
    // the monotonic tick to advance sets it itself. Waiting for the export lets the caller read
    // the export fields without racing the worker.
    int RunAt(std::time_t runTime) {
        clock.Set(kStart + runTime);
        const int r = pass->Run();
        pass->WaitForExport();
        return r;
    }
    struct SCall {
        int id;
        CTreeItem* root;
        int full;
        int second;
    };
    // The program clock: the wall time of each pass and the monotonic tick of the rebuild rules.
    CManualClock clock{kStart, 1'000'000};
    // Declared after the clock it installs and before the pass: members are destroyed in reverse
    // order, so the pass goes before the scope, and the scope before the clock.
    CProgramClockScope clockScope{clock};
    std::unique_ptr<CRefreshPass> pass;
    std::vector<SCall> calls;
    int exportKind = 0;
    int exportRows = 0;
    std::thread::id exportThread;
    int slept = 0;
};

// A full pass is due once 20 s have gone by since the last full one: after second 1, second 20 is
// 19 s later and not full, second 21 is. The next is due at 41, counted from 21 and not from the
// partial pass at 22.
TEST_F(RefreshPassTest, EveryTwentySecondsAFullPassWithTheOverlayExportOnAWorker) {
    tree.InsertRootItem(Row("Info"));
    struct {
        std::time_t runTime;
        int full;
    } steps[] = {{1, 1}, {2, 0}, {20, 0}, {21, 1}, {22, 0}, {41, 1}};
    int exports = 0;
    for (const auto& s : steps) {
        calls.clear();
        EXPECT_EQ(RunAt(s.runTime), 0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].full, s.full) << s.runTime;
        exports += s.full;
        EXPECT_EQ(pass->GetExportCount(), exports) << s.runTime;
        EXPECT_EQ(gTVS.tRunTime, s.runTime);
    }
    EXPECT_EQ(exportKind, 1);
    EXPECT_EQ(exportRows, 1);
    EXPECT_NE(exportThread, std::this_thread::get_id());
    EXPECT_EQ(gTVS.nRefreshBusy.load(), 0);
    // Partial passes repaint too: six passes, six repaints, but three exports.
    EXPECT_EQ(view.repaints, 6);
}

TEST_F(RefreshPassTest, SecondOfTheDayFromLocalTimeAndCappedAtTheLastSecond) {
    tree.InsertRootItem(Row("Info"));
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 5;
    tm.tm_mday = 1;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    // timegm reads the fields as UTC, which is also the local zone here. 23 * 3600 + 59 * 60 + 59
    // gives 86399.
    const std::time_t t = timegm(&tm);
    gTVS.tStartTime = t - 500;
    clock.Set(t);
    pass->Run();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, 86399);
}

// With a stored period shown, Run returns 1 instead of 0 and calls the statistics callback in
// place of the formatters. It must still release the busy counter, or later passes would be
// skipped.
TEST_F(RefreshPassTest, StoredDayOnlyRunsTheRangeStatistics) {
    tree.InsertRootItem(Row("Info"));
    tree.m_nShownPeriod = 1;
    int statistics = 0;
    pass->SetRangeStatistics([&](CTabulorixTree&) { ++statistics; });
    EXPECT_EQ(RunAt(5), 1);
    EXPECT_EQ(statistics, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(gTVS.nRefreshBusy.load(), 0);
    EXPECT_EQ(pass->GetExportCount(), 0);
}

// A skipped pass returns 0 just like a completed one, so the skip shows only in the missing
// formatter calls and the trace.
TEST_F(RefreshPassTest, BusyCounterHeldByAWebExportSkipsEveryPass) {
    tree.InsertRootItem(Row("Info"));
    gTVS.nRefreshBusy = 1;
    EXPECT_EQ(RunAt(1), 0);
    EXPECT_EQ(RunAt(2), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(recorder.Traced("NRF5"));
    // The counter still belongs to its holder: a skipped pass must not lower it.
    EXPECT_EQ(gTVS.nRefreshBusy.load(), 1);
    gTVS.nRefreshBusy = 0;
    RunAt(3);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].full, 1) << "the skipped passes did not count as full";
}

TEST_F(RefreshPassTest, FormatterByCategoryAdapterKindAndChildCount) {
    CTreeItem* serial = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM3"}));
    CTreeItem* usb = tree.InsertRootItem(Row("Tarvelin 2", {"", "", "", "", "USB1"}));
    CTreeItem* io31 = tree.InsertRootItem(Row("USB-I/O 0"));
    CTreeItem* io32 = tree.InsertRootItem(Row("USB-I/O 1"));
    // The two I/O roots sit on either side of the limit: 31 children still take the normal
    // formatter, 32 the wide one.
    for (int i = 0; i < 31; ++i)
        tree.InsertItem(io31, Row(std::to_string(i + 1)));
    for (int i = 0; i < 32; ++i)
        tree.InsertItem(io32, Row(std::to_string(i + 1)));
    CTreeItem* wmbus = tree.InsertRootItem(Row("wM-Bus-I/O 1"));
    CTreeItem* s0 = tree.InsertRootItem(Row("S0-1"));
    RunAt(1);
    std::map<CTreeItem*, int> byRoot;
    for (const auto& c : calls)
        byRoot[c.root] = c.id;
    EXPECT_EQ(byRoot[serial], FMT_TARVELIN);
    EXPECT_EQ(byRoot[usb], FMT_TARVELIN_USB);
    EXPECT_EQ(byRoot[io31], FMT_USBIO);
    EXPECT_EQ(byRoot[io32], FMT_USBIO_WIDE);
    EXPECT_EQ(byRoot[s0], FMT_S0);
    EXPECT_EQ(byRoot.count(wmbus), 0u) << "wM-Bus roots have no formatter";
    // Six roots, one without a formatter. The count also catches a root formatted twice, which the
    // map would hide.
    EXPECT_EQ(calls.size(), 5u);
}

// Roots are handled in tree order. The wM-Bus root has no formatter, so when it is selected it
// reports what Info returned just before it; the Offline root reports 0 instead.
TEST_F(RefreshPassTest, SelectedRootResultKeepsThePreviousRootsResultForRootsWithoutFormatter) {
    tree.InsertRootItem(Row("Info"));
    CTreeItem* wmbus = tree.InsertRootItem(Row("wM-Bus-I/O 1"));
    CTreeItem* offline = tree.InsertRootItem(Row("Offline"));
    tree.SetSelectedRow(wmbus->m_nRow);
    RunAt(1);
    EXPECT_EQ(nSelectedRootResult.load(), 100 + FMT_INFO);
    tree.SetSelectedRow(offline->m_nRow);
    RunAt(2);
    EXPECT_EQ(nSelectedRootResult.load(), 0);
}

TEST_F(RefreshPassTest, RebuildStartingMidPassStopsAtTheNextRoot) {
    tree.InsertRootItem(Row("Info"));
    tree.InsertRootItem(Row("Phone"));
    // Replaces the recording formatter of Info, so calls stays empty unless the pass goes on to
    // the Phone root.
    RegisterRowFormatter(FMT_INFO, [&](CTabulorixTree&, CTreeItem*, int, int) {
        gTVS.nReInitRunning = 1;
        return 0;
    });
    gTVS.dwReInitRequest = 1;
    EXPECT_EQ(RunAt(1), 0);
    EXPECT_TRUE(calls.empty()) << "the phone root is not formatted";
    EXPECT_TRUE(recorder.Traced("---NU"));
    EXPECT_EQ(view.repaints, 0);
    EXPECT_EQ(view.Count("rebuild", 0), 0);
    EXPECT_EQ(pass->GetExportCount(), 0);
    EXPECT_EQ(gTVS.nRefreshBusy.load(), 0);
}

TEST_F(RefreshPassTest, RebuildRequestDelays) {
    constexpr std::uint32_t kMeter = REINIT_METER_ROWS;
    constexpr std::uint32_t kReceiver = REINIT_RECEIVER_ROWS;
    constexpr std::uint32_t kLateDevice = REINIT_DEVICE_ROWS;
    // A meter's and a receiver's rows, and those of a device found after the tree was built, are
    // served at any time of the run; other requests only in
    // the first three minutes or with the late sensor check; always 20 s after the last build (5 s
    // in the include mode).
    struct {
        // A set of bits: kMeter | REINIT_TREE is served at 5000 s because one bit that may come
        // late is enough, while REINIT_TREE alone is already refused at 180 s.
        std::uint32_t request;
        // The include mode also lifts the three-minute limit: a REINIT_RESUME request is served at
        // 1000 s with option43 and refused at 181 s without either option.
        bool option43, option17;
        std::time_t runTime;
        // The delays are exclusive: 20000 ms is still too early and 20001 ms is enough, likewise
        // 5000 and 5001 in the include mode.
        std::uint32_t msSinceBuild;
        bool f9;
        const char* trace;
    } cases[] = {
        {REINIT_RESUME, true, false, 1000, 5001, true, "ReInit 7"},
        {REINIT_RESUME, true, false, 1000, 5000, false, ""},
        {REINIT_RESUME, false, false, 100, 20001, true, "ReInit 8"},
        {REINIT_RESUME, false, false, 100, 10000, false, ""},
        {REINIT_RESUME, false, false, 181, 20001, false, ""},
        {REINIT_TREE, false, false, 180, 20001, false, ""},
        {REINIT_RESUME, false, true, 5000, 20001, true, "ReInit 8"},
        {REINIT_RESUME, false, true, 5000, 6000, false, ""},
        {REINIT_RESUME, true, true, 5000, 6000, true, "ReInit 7"},
        {kMeter, false, false, 100, 20001, true, "ReInit 8"},
        {kMeter, false, false, 180, 20001, true, "ReInit 8"},
        {kMeter, false, false, 86'400 * 30, 20001, true, "ReInit 8"},
        {kMeter, false, false, 5000, 20000, false, ""},
        {kMeter, false, true, 5000, 20001, true, "ReInit 8"},
        {kMeter | REINIT_TREE, false, false, 5000, 20001, true, "ReInit 8"},
        {kMeter, true, false, 5000, 5001, true, "ReInit 7"},
        {kReceiver, false, false, 86'400 * 30, 20001, true, "ReInit 8"},
        {kReceiver, false, false, 5000, 20000, false, ""},
        {kLateDevice, false, false, 5000, 20001, true, "ReInit 8"},
        {kLateDevice, false, false, 5000, 20000, false, ""},
    };
    tree.InsertRootItem(Row("Info"));
    for (const auto& c : cases) {
        view.calls.clear();
        recorder.traces.clear();
        // Drops the options of the previous case, so the start time, options and request have to
        // be set after it.
        ResetGlobalState();
        gTVS.tStartTime = kStart;
        if (c.option43)
            SetOption(OPT_WMBUS_INCLUDE_MODE);
        if (c.option17)
            SetOption(OPT_LATE_SENSOR_CHECK);
        gTVS.dwReInitRequest = c.request;
        gTVS.dwLastInitTick = 50'000;
        clock.SetMonotonicMs(50'000 + c.msSinceBuild);
        // Makes a full pass due in each case, so a missing export can only come from the posted
        // rebuild.
        g_tLastFullPass = 0;
        const int exportsBefore = pass->GetExportCount();
        RunAt(c.runTime);
        EXPECT_EQ(view.Count("rebuild", 0), c.f9 ? 1 : 0)
            << std::hex << c.request << std::dec << " " << c.runTime << " " << c.msSinceBuild;
        if (c.f9) {
            EXPECT_TRUE(recorder.Traced(c.trace));
            EXPECT_EQ(pass->GetExportCount(), exportsBefore) << "a pass posting F9 is not full";
            EXPECT_EQ(g_tLastFullPass.load(), 0);
        } else {
            EXPECT_EQ(pass->GetExportCount(), exportsBefore + 1);
        }
        EXPECT_EQ(gTVS.nRefreshBusy.load(), 0);
    }
}

TEST_F(RefreshPassTest, PassAfterAnF9PassIsFullAndExports) {
    tree.InsertRootItem(Row("Info"));
    gTVS.dwReInitRequest = 1;
    gTVS.dwLastInitTick = 0;
    // 30 s after the last build, beyond the 20 s delay, so the request is served at once.
    clock.SetMonotonicMs(30'000);
    RunAt(10);
    EXPECT_EQ(view.Count("rebuild", 0), 1);
    EXPECT_EQ(pass->GetExportCount(), 0);
    // No rebuild runs in this test, so the request is cleared by hand; left set, it would meet the
    // same conditions again at second 11.
    gTVS.dwReInitRequest = 0; // the rebuild served it
    calls.clear();
    RunAt(11);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].full, 1);
    EXPECT_EQ(pass->GetExportCount(), 1);
}

TEST_F(RefreshPassTest, UpdateBalloonOnThreePassesInTheFirstThreeMinutesAndPortLostBalloon) {
    tree.InsertRootItem(Row("Info"));
    nNewVersionNotices = 1;
    for (int t = 1; t <= 5; ++t)
        RunAt(t);
    int balloons = 0;
    for (auto& [code, cmd, extra] : recorder.help)
        balloons += code == EVT_NEW_VERSION && cmd == 2;
    EXPECT_EQ(balloons, 3);
    // Run time 180 is already outside the first three minutes, so the pass must leave the count as
    // it is.
    nNewVersionNotices = 1;
    RunAt(180);
    EXPECT_EQ(nNewVersionNotices.load(), 1);

    gTVS.nPortsClosing = 1;
    RunAt(181);
    EXPECT_EQ(slept, 100);
    EXPECT_EQ(std::get<0>(recorder.help.back()), EVT_ADAPTER_LOST);
}

TEST_F(RefreshPassTest, SetValueSourcesClearedOnlyInTheirTables) {
    static SNodeInfo buffer[kAdapterNodeRecords];
    static SNodeInfo x10[kX10NodeRecords];
    // Static arrays keep their contents if the test is repeated in one process. Starting from 0
    // makes the written -1 entries stand out.
    std::memset(buffer, 0, sizeof buffer);
    std::memset(x10, 0, sizeof x10);
    gTVS.nTLNAdapters = 1;
    gTVS.g_TLNAdapters[0].pNodes = buffer;
    gTVS.apX10Nodes[2] = x10;
    // Bit 2 belongs to table 2, the one filled above.
    gTVS.dwX10HouseCodes = 1u << 2;
    gTVS.nX10Port = -2;
    RunAt(1);
    for (int e = 0; e < 5; ++e) {
        EXPECT_EQ(buffer[31].SetValueSource(e), -1);
        EXPECT_EQ(gTVS.aInfoNodes[7].SetValueSource(e), -1);
        EXPECT_EQ(gTVS.aS0Nodes[31].SetValueSource(e), -1);
    }
    // The word after the five sources is looked at in the record's layout on purpose: the pass
    // must not write past them.
    EXPECT_EQ(gTVS.aInfoNodes[7].anSetValue()[5], 0) << "entries 5.. stay";
    EXPECT_EQ(gTVS.aModbusNodes[0].SetValueSource(0), 0) << "other tables stay";
    // In this table only source 0 is cleared, not all five.
    EXPECT_EQ(x10[15].SetValueSource(0), -1);
    EXPECT_EQ(x10[15].SetValueSource(1), 0);
    // The globals must not go on pointing at this test's own arrays.
    gTVS.g_TLNAdapters[0].pNodes = nullptr;
    gTVS.apX10Nodes[2] = nullptr;
}

TEST_F(RefreshPassTest, WallClockJumpBetweenPassesCountsAsResume) {
    tree.InsertRootItem(Row("Info"));
    int resumes = 0;
    pass->SetClockJumpHandler([&] { ++resumes; });
    RunAt(1);
    // RunAt leaves the tick alone, so it is advanced by hand to match the one second of wall time.
    clock.SetMonotonicMs(clock.MonotonicMs() + 1000);
    RunAt(2);
    clock.SetMonotonicMs(clock.MonotonicMs() + 1000);
    RunAt(63); // the wall clock moved 61 s, the tick 1 s: 60 s is not more than 60
    EXPECT_EQ(resumes, 0);
    clock.SetMonotonicMs(clock.MonotonicMs() + 1000);
    RunAt(125); // 62 s against 1 s
    EXPECT_EQ(resumes, 1);
    clock.SetMonotonicMs(clock.MonotonicMs() + 61'000);
    RunAt(186);
    EXPECT_EQ(resumes, 1) << "both clocks moved alike";
}

// On the test clock the wall time runs rate times as fast as the monotonic count: its steps
// are no resume, a step beyond them is.
TEST_F(RefreshPassTest, TheTestClocksFasterWallTimeIsNoResume) {
    tree.InsertRootItem(Row("Info"));
    // The manual clock's times, with the test clock's rate.
    struct CFastClock final : IClock {
        explicit CFastClock(const CManualClock& base) : m_base(base) {}
        std::time_t Now() const override { return m_base.Now(); }
        std::uint64_t MonotonicMs() const override { return m_base.MonotonicMs(); }
        std::uint32_t WallRate() const override { return 600; }
        const CManualClock& m_base;
    } fast(clock);
    // Time still comes from the manual clock, so RunAt and SetMonotonicMs keep working; only the
    // rate of 600 is new.
    SetProgramClock(&fast);
    int resumes = 0;
    pass->SetClockJumpHandler([&] { ++resumes; });
    RunAt(1);
    clock.SetMonotonicMs(clock.MonotonicMs() + 1000);
    RunAt(601); // 600 s of wall time in one second
    // Two seconds of tick allow 2 * 600 = 1200 s of wall time, exactly the step from 601 to 1801.
    clock.SetMonotonicMs(clock.MonotonicMs() + 2000);
    RunAt(1801);
    EXPECT_EQ(resumes, 0);
    clock.SetMonotonicMs(clock.MonotonicMs() + 1000);
    // 61 s more than the rate explains, just over the tolerance of 60.
    RunAt(2462); // 661 s against 600
    EXPECT_EQ(resumes, 1);
    // The fast clock lives on this function's stack, so it must not stay installed after the
    // return.
    SetProgramClock(&clock);
}

// On the stepped test clock a pass runs only for a step, at the step's time, and the step is
// answered once a pass has run the formatters: not by one that a rebuild cut short. A step of an
// hour is no resume.
TEST_F(RefreshPassTest, TheSteppedClockRunsOnePassForEachStep) {
    tree.InsertRootItem(Row("Info"));
    CSteppedClock stepped(kStart + 10, clock);
    SetProgramClock(&stepped);
    // Removes the gate on every way out, including a failed ASSERT, before the stepped clock it
    // points to is destroyed.
    struct SGateScope {
        explicit SGateScope(IRefreshGate& gate) { SetRefreshGate(&gate); }
        ~SGateScope() { SetRefreshGate(nullptr); }
    } gate(stepped);
    int resumes = 0;
    pass->SetClockJumpHandler([&] { ++resumes; });
    EXPECT_EQ(pass->Run(), 0);
    EXPECT_TRUE(calls.empty()) << "a pass without a step";

    std::atomic<std::time_t> answer{0};
    // Step is answered only after a pass, and the passes run on this thread, so the call needs a
    // thread of its own.
    std::jthread step([&] { answer = stepped.Step(3600, {}, std::chrono::seconds(60)); });
    // Running the pass before the step is pending would do nothing, as the pass above showed.
    while (!stepped.PassWanted())
        std::this_thread::yield();
    gTVS.nReInitRunning = 1; // a rebuild began: the formatters do not run
    pass->Run();
    gTVS.nReInitRunning = 0;
    EXPECT_EQ(stepped.StepsTaken(), 0u) << "a pass cut short took the step";
    // The same step is still waiting, so this pass takes it without a new request.
    pass->Run();
    // After the join the answer is stored for certain.
    step.join();
    EXPECT_EQ(answer.load(), kStart + 3610);
    ASSERT_EQ(calls.size(), 1u);
    // kStart is second 73600 of its day; 3610 s later gives 77210.
    EXPECT_EQ(calls[0].second, static_cast<int>((kStart + 3610) % 86400)) << "the pass ran at the step's time";
    pass->Run();
    EXPECT_EQ(calls.size(), 1u) << "one pass a step";
    EXPECT_EQ(resumes, 0);
    SetProgramClock(&clock);
}

} // namespace
