#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QThread>
#include <QToolTip>
#include <chrono>

#include "../TestRows.h"
#include "../../sim/QtTestSupport.h"
#include "core/foundation/GlobalState.h"
#include "grid/RefreshScheduler.h"
#include "core/codes/WindowMessages.h"
#include "grid/qt/GridModel.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "grid/qt/PowerEvents.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

class LiveGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ResetGlobalState();
        gTVS.tStartTime = std::time(nullptr);
        g_tLastFullPass = 0;
        grid = std::make_unique<CLiveTabulorixCtrl>();
        for (int c = 0; c < kGridColumns; ++c)
            grid->InsertColumn(c, "C" + std::to_string(c), 0, 60);
        CTreeItem* root = grid->InsertRootItem(Row("Info"));
        grid->Expand(root, root->m_nRow);
        cpu = grid->InsertItem(root, Row("1", {"000000000000B0", "0", "CPU", "", "", "-", "%"}), true);
        grid->resize(900, 300);
        grid->show();
    }
    void TearDown() override {
        RegisterRowFormatter(FMT_INFO, nullptr);
        grid.reset();
        ResetGlobalState();
    }
    std::unique_ptr<CLiveTabulorixCtrl> grid;
    CTreeItem* cpu = nullptr;
};

TEST_F(LiveGridTest, RefreshTimerChangesTheCellsEverySecond) {
    QElapsedTimer t;
    std::vector<qint64> passTimes; // when each pass ran, taken inside the pass itself
    RegisterRowFormatter(FMT_INFO, [&](CTabulorixTree& g, CTreeItem* root, int, int) {
        passTimes.push_back(t.elapsed());
        CTreeItem* row = root->m_Children.front().get();
        row->GetInfo()->SetSubItem(5, "pass " + std::to_string(passTimes.size()));
        g.UpdateCellText(row, 5, true);
        return 0;
    });
    ASSERT_TRUE(grid->IsRefreshTimerActive());
    const QModelIndex cell = grid->model()->index(cpu->m_nRow, 6);
    std::vector<QString> seen{cell.data().toString()};
    t.start();
    while (seen.size() < 4 && t.elapsed() < 6000) { // three passes, about 3 s; a slow machine gets slack
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QString now = cell.data().toString();
        if (now != seen.back())
            seen.push_back(now);
        QThread::msleep(5);
    }
    // Three passes, each started about a second after the previous one (the timer may fire a
    // little early, as coarse timers do); the cell shows each pass's text.
    ASSERT_EQ(seen.size(), 4u) << passTimes.size();
    EXPECT_EQ(seen[0], "-");
    ASSERT_GE(passTimes.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], QString("pass %1").arg(i));
        if (i >= 2) {
            EXPECT_GE(passTimes[static_cast<std::size_t>(i) - 1] - passTimes[static_cast<std::size_t>(i) - 2], 900);
        }
    }
    EXPECT_TRUE(grid->IsRefreshTimerActive()) << "re-armed after each pass";
    EXPECT_EQ(gTVS.nRefreshBusy.load(), 0);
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
    CLiveTabulorixCtrl stored(nullptr, 1);
    EXPECT_FALSE(stored.IsRefreshTimerActive());
}

} // namespace
