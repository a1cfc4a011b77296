#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "../../sim/QtTestSupport.h"
#include "../TestRows.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RefreshGate.h"
#include "core/foundation/SteppedClock.h"
#include "grid/InstrumentWindow.h"
#include "grid/RefreshScheduler.h"
#include "grid/qt/GridModel.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "grid/qt/PowerEvents.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

// A live grid that counts its rebuilds and notes whether a refresh pass was still running then.
class CRebuildCountingGrid : public CLiveTabulorixCtrl {
public:
    using CLiveTabulorixCtrl::CLiveTabulorixCtrl;
    int OnReInitKey() override {
        ++rebuilds;
        busyAtRebuild = gTVS.nRefreshBusy.load();
        return 0;
    }
    int rebuilds = 0;
    int busyAtRebuild = -1;
};

class LiveGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ResetGlobalState();
        gTVS.tStartTime = clock.Now();
        g_tLastFullPass = 0;
        grid = std::make_unique<CRebuildCountingGrid>(tree);
        for (int c = 0; c < kGridColumns; ++c)
            tree.InsertColumn(c, "C" + std::to_string(c), 0, 60);
        CTreeItem* root = tree.InsertRootItem(Row("Info"));
        tree.Expand(root, root->m_nRow);
        cpu = tree.InsertItem(root, Row("1", {"000000000000B0", "0", "CPU", "", "", "-", "%"}), true);
        grid->resize(900, 300);
        grid->show();
    }
    void TearDown() override {
        RegisterRowFormatter(FMT_INFO, nullptr);
        grid.reset();
        ResetGlobalState();
    }
    // The program clock the grid and its pass read; the test moves it.
    CManualClock clock{1'700'000'000, 5'000'000};
    CProgramClockScope clockScope{clock};
    CTabulorixTree tree;
    std::unique_ptr<CRebuildCountingGrid> grid;
    CTreeItem* cpu = nullptr;
};

TEST_F(LiveGridTest, RefreshTimerRunsAPassASecondAfterThePreviousOneEnded) {
    std::vector<std::uint64_t> passStarts;
    RegisterRowFormatter(FMT_INFO, [&](CTabulorixTree& g, CTreeItem* root, int, int) {
        passStarts.push_back(ProgramClock().MonotonicMs());
        CTreeItem* row = root->m_Children.front().get();
        row->GetInfo()->SetSubItem(5, "pass " + std::to_string(passStarts.size()));
        g.UpdateCellText(row, 5, true);
        clock.AdvanceMs(300); // the pass takes 300 ms
        return 0;
    });
    ASSERT_TRUE(grid->IsRefreshTimerActive());
    const QModelIndex cell = grid->model()->index(cpu->m_nRow, 6);
    EXPECT_EQ(cell.data().toString(), "-");

    // A coarse timer may fire a little early: no pass yet, the timer waits for the rest.
    clock.AdvanceMs(950);
    grid->OnRefreshTimer();
    EXPECT_TRUE(passStarts.empty());
    EXPECT_TRUE(grid->IsRefreshTimerActive());
    EXPECT_EQ(grid->RefreshTimerIntervalMs(), 50);

    clock.AdvanceMs(50);
    grid->OnRefreshTimer();
    ASSERT_EQ(passStarts.size(), 1u);
    EXPECT_EQ(cell.data().toString(), "pass 1");
    EXPECT_EQ(grid->RefreshTimerIntervalMs(), CLiveTabulorixCtrl::kRefreshMs);

    // The next pass is due a second after the first one ended, not after it started.
    clock.AdvanceMs(700);
    grid->OnRefreshTimer();
    EXPECT_EQ(passStarts.size(), 1u);
    EXPECT_EQ(grid->RefreshTimerIntervalMs(), 300);
    clock.AdvanceMs(300);
    grid->OnRefreshTimer();
    ASSERT_EQ(passStarts.size(), 2u);
    EXPECT_EQ(passStarts[1] - passStarts[0], 1300u);
    EXPECT_EQ(cell.data().toString(), "pass 2");
    EXPECT_TRUE(grid->IsRefreshTimerActive()) << "re-armed after each pass";
    EXPECT_EQ(gTVS.nRefreshBusy.load(), 0);
}

// On the stepped test clock a step waits for its pass: the timer runs it as soon as the step asks
// for it, not on the second's pace (a scenario of many steps would wait a second for each).
TEST_F(LiveGridTest, UnderTheSteppedClockAStepsPassRunsAtTheNextLookNotASecondLater) {
    int passes = 0;
    RegisterRowFormatter(FMT_INFO, [&](CTabulorixTree&, CTreeItem*, int, int) {
        ++passes;
        return 0;
    });
    CSteppedClock stepped(1'700'000'000, clock);
    CProgramClockScope steppedScope(stepped);
    SetRefreshGate(&stepped);
    struct SUngate {
        ~SUngate() { SetRefreshGate(nullptr); }
    } ungate;

    // The first tick: no step asked for, no pass; the timer looks again soon.
    clock.AdvanceMs(CLiveTabulorixCtrl::kRefreshMs);
    grid->OnRefreshTimer();
    EXPECT_EQ(passes, 0);
    EXPECT_TRUE(grid->IsRefreshTimerActive());
    EXPECT_EQ(grid->RefreshTimerIntervalMs(), CLiveTabulorixCtrl::kGatedPollMs);

    for (int step = 1; step <= 2; ++step) {
        std::time_t answered = 0;
        std::jthread test([&] { answered = stepped.Step(10, {}, std::chrono::seconds(20)); });
        while (!stepped.PassWanted())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.AdvanceMs(CLiveTabulorixCtrl::kGatedPollMs); // a short look later, not a second
        grid->OnRefreshTimer();
        test.join();
        EXPECT_EQ(passes, step);
        EXPECT_EQ(answered, 1'700'000'000 + 10 * step);
        EXPECT_EQ(grid->RefreshTimerIntervalMs(), CLiveTabulorixCtrl::kGatedPollMs);
    }
    EXPECT_EQ(gTVS.nRefreshBusy.load(), 0);
}

TEST_F(LiveGridTest, ARebuildAskedForByThePassRunsAfterThePass) {
    // A rebuild replaces the rows the pass walks: it must wait until the pass is over.
    gTVS.dwReInitRequest = 1;
    gTVS.dwLastInitTick = GridTickCount() - 30'000;
    clock.AdvanceMs(CLiveTabulorixCtrl::kRefreshMs);
    grid->OnRefreshTimer();
    EXPECT_EQ(grid->rebuilds, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(grid->rebuilds, 1);
    EXPECT_EQ(grid->busyAtRebuild, 0);
}

TEST_F(LiveGridTest, ProgramMessagesReachTheHandlersAndTooltipsShowTheCellText) {
    PostProgramMessage(grid.get(), UM_REINIT, 0, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(gTVS.dwReInitRequest.load(), 1u);

    const QRect rc = grid->CellRect(cpu->m_nRow, 3);
    QHelpEvent help(QEvent::ToolTip, rc.center(), grid->viewport()->mapToGlobal(rc.center()));
    QCoreApplication::sendEvent(grid->viewport(), &help);
    EXPECT_TRUE(QToolTip::text().contains("CPU")) << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::text().contains("width=\"300\""));
    QToolTip::hideText();
}

// A window whose address lies above 4 GiB, as every heap address of a 64-bit process can.
class CFarInstrument : public IInstrumentWindow {
public:
    std::uintptr_t GetHandle() const override { return 0x7F12'3456'789AULL; }
    bool IsWindow() const override { return true; }
    void BringToTop() override {}
    void MoveTo(const SRect&) override {}
    void SetRotation(const std::array<int, 4>&) override {}
    void SetItemIdentity(const std::string&, int, int, int) override {}
    void SetCaption(const std::string&) override {}
    void SetTitle(const std::string&) override {}
    void SetColor(int, std::uint32_t) override {}
    void SetValue(double) override {}
    void SetOption(int, bool) override {}
    void SetRange(double, double) override {}
    void SetUnit(const std::string&) override {}
    void SetLimits(double, double) override {}
    void SetScaleDecimals(int) override {}
    void SetValueDecimals(int) override {}
    void Redraw() override {}
    void ApplyFrameStyle(int) override {}
    void Restyle(bool) override {}
    void SaveArrangement(std::int64_t, std::int64_t) override {}
    void CloseWindow() override {}
};

// A closing instrument names itself by its whole address: a row must not keep a pointer to a
// window that is gone because the address was cut to 32 bits on the way.
TEST_F(LiveGridTest, AClosingInstrumentIsForgottenByItsWholeAddress) {
    CFarInstrument window;
    cpu->GetInfo()->m_pChildWnd = &window;
    SendProgramMessage(grid.get(), UM_CHILD_DESTROY, window.GetHandle() & 0xFFFFFFFFu, 0);
    EXPECT_EQ(cpu->GetInfo()->m_pChildWnd, &window) << "another window with the same low half";
    SendProgramMessage(grid.get(), UM_CHILD_DESTROY, window.GetHandle(), 0);
    EXPECT_EQ(cpu->GetInfo()->m_pChildWnd, nullptr);
}

TEST(PowerEvents, SleepAndPowerSourceBecomeTheGridsPowerEvents) {
    TestApp();
    std::vector<std::pair<int, int>> events;
    CPowerEventSource source([&](int event, const SPowerStatus& s) { events.emplace_back(event, s.nACLineStatus); });
    source.OnPrepareForSleep(true);
    source.OnPrepareForSleep(false);
    source.OnPowerPropertiesChanged("org.freedesktop.UPower", {{"OnBattery", true}}, {});
    source.OnPowerPropertiesChanged("org.freedesktop.UPower", {{"LidIsClosed", true}}, {});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, PBT_APMSUSPEND);
    EXPECT_EQ(events[1].first, PBT_APMRESUMESUSPEND);
    EXPECT_EQ(events[2], std::make_pair(static_cast<int>(PBT_APMPOWERSTATUSCHANGE), 0));
}

TEST(LiveGridStoredDay, NoRefreshTimerForAStoredDay) {
    TestApp();
    CTabulorixTree tree;
    CLiveTabulorixCtrl stored(tree, nullptr, 1);
    EXPECT_FALSE(stored.IsRefreshTimerActive());
}

} // namespace
