#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QThread>
#include <QToolTip>
#include <chrono>

#include "../TestRows.h"
#include "../helpers_qt/QtTestSupport.h"
#include "core/GlobalState.h"
#include "grid/RefreshScheduler.h"
#include "grid/WindowMessages.h"
#include "grid/qt/GridModel.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "grid/qt/PowerEvents.h"
#include "grid/qt/ProgramMessage.h"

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
    int passes = 0;
    RegisterRowFormatter(FMT_INFO, [&](CTabulorixTree& g, CTreeItem* root, int, int) {
        CTreeItem* row = root->m_Children.front().get();
        row->GetInfo()->SetSubItem(5, "pass " + std::to_string(++passes));
        g.UpdateCellText(row, 5, true);
        return 0;
    });
    ASSERT_TRUE(grid->IsRefreshTimerActive());
    const QModelIndex cell = grid->model()->index(cpu->m_nRow, 6);
    std::vector<std::pair<QString, qint64>> seen{{cell.data().toString(), 0}};
    QElapsedTimer t;
    t.start();
    while (seen.size() < 4 && t.elapsed() < 6000) { // three passes, about 3 s; a slow machine gets slack
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QString now = cell.data().toString();
        if (now != seen.back().first)
            seen.emplace_back(now, t.elapsed());
        QThread::msleep(5);
    }
    // Three passes, each at least a second after the previous one ended.
    ASSERT_EQ(seen.size(), 4u) << passes;
    EXPECT_EQ(seen[0].first, "-");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].first, QString("pass %1").arg(i));
        EXPECT_GE(seen[static_cast<std::size_t>(i)].second - seen[static_cast<std::size_t>(i) - 1].second, 900);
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
