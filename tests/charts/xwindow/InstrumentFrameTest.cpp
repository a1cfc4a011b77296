// The instrument window on an X server with a window manager (Debian's openbox on Xvfb): its
// stored place and size stay the same over rounds of loading and saving the instrument layout,
// although the manager frames each window only some time after it was shown.

#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include "../ChartFixture.h"
#include "charts/qt/AnalogMeter.h"
#include "control/InstrumentLayout.h"
#include "core/system/Desktop.h"
#include "core/system/Utilities.h"
#include "grid/InstrumentWindow.h"
#include "sim/QtTestSupport.h"

extern char** environ;

using namespace charttest;

namespace {

// The window manager of the test's X server, ended with the process.
struct SWindowManager {
    pid_t pid = -1;
    ~SWindowManager() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    static bool Running() {
        QProcess p;
        p.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return p.waitForFinished(10000) && p.readAllStandardOutput().contains("window id");
    }
    bool Start() {
        char name[] = "openbox";
        char* argv[] = {name, nullptr};
        if (access("/usr/bin/openbox", X_OK) != 0 ||
            posix_spawn(&pid, "/usr/bin/openbox", nullptr, nullptr, argv, environ) != 0)
            return false;
        // A start beside the rest of the suite can take a while.
        for (int i = 0; i < 60; ++i) {
            if (Running())
                return true;
            QThread::msleep(500);
        }
        return false;
    }
};

QApplication& XApp() {
    static int argc = 1;
    static char name[] = "tln_chart_xwindow_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        return new QApplication(argc, argv);
    }();
    return *app;
}

bool WindowManagerRuns() {
    static SWindowManager manager;
    static const bool started = manager.Start();
    return started;
}

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) + " " +
           std::to_string(r.height());
}

std::string Text(const QSize& s) {
    return std::to_string(s.width()) + " x " + std::to_string(s.height());
}

class CScreenDesktop : public IDesktop {
public:
    SRect PrimaryWorkArea() override { return {0, 0, 1280, 1024}; }
    SRect WorkAreaNearest(const SRect&) override { return {0, 0, 1280, 1024}; }
    bool GetWindowRect(WindowId, SRect&) override { return false; }
    bool BringToFront(WindowId) override { return false; }
    WindowId FindTopLevelWindow(const std::string&, const std::string&) override { return 0; }
    bool MoveWindowNoActivate(WindowId, const SRect&) override { return false; }
};

class InstrumentFrameTest : public ChartTest {
protected:
    void SetUp() override {
        XApp();
        if (!WindowManagerRuns())
            GTEST_SKIP() << "a window manager (Debian's openbox) is needed";
        ChartTest::SetUp();
        SetDesktop(&m_desktop);
    }
    void TearDown() override {
        SetInstrumentFactory(nullptr);
        SetDesktop(nullptr);
        ChartTest::TearDown();
    }
    CScreenDesktop m_desktop;
};

// Alt+I, Ctrl+I, Alt+X, three times: the stored layout and the window's frame keep the place
// and size the layout had. Before, the placement right after show() saw no frame yet, the window
// took the whole rectangle, and each round grew it by the frame and moved it.
TEST_F(InstrumentFrameTest, ThreeRoundsOfLoadingAndSavingKeepPlaceAndSize) {
    std::strcpy(gTVS.g_TLNAdapters[0].szId, "A1000000123456");
    NewTree(0, "Tarvelin 1");
    m_root->GetInfo()->SetSubItem(4, "COM1");
    CTreeItem* row = AddRow(m_root, TemperatureCells("0000000ABC1228", "Vorlauf"), nullptr, 0x28, 0, false);
    const std::string key = RowSettingsKey(*m_tree, row);
    ASSERT_FALSE(key.empty());
    const std::string layout = "120 130 320 196 0 0 0 0";
    const QRect place(120, 130, 320, 196);
    ASSERT_TRUE(Settings().SetValue(key, "TLN_IS0", layout));
    CAnalogMeterFactory factory;
    SetInstrumentFactory(&factory);

    for (int round = 1; round <= 3; ++round) {
        auto* meter = dynamic_cast<CAnalogMeter*>(OpenInstrument(*m_tree, row, -1, -1, 0));
        ASSERT_NE(meter, nullptr) << round;
        QPointer<CAnalogMeter> alive(meter);
        ASSERT_TRUE(PumpUntil([&] { return meter->frameGeometry().size() != meter->size(); }))
            << "the window manager framed no window";
        EXPECT_TRUE(PumpUntil([&] { return meter->frameGeometry() == place; }))
            << "round " << round << ": once framed, the window is fitted into its place before any save, at "
            << Text(meter->frameGeometry());

        meter->SaveArrangement(0, 0);
        EXPECT_EQ(Settings().GetValue(key, "TLN_IS0").value_or(""), layout) << "round " << round;
        EXPECT_EQ(Text(meter->frameGeometry()), Text(place)) << "round " << round;

        meter->CloseWindow();
        row->GetInfo()->m_pChildWnd = nullptr;
        PumpUntil([&] { return alive.isNull(); });
        ASSERT_TRUE(alive.isNull());
    }
}

// A row opened as an instrument for the first time: no stored place, the default rectangle
// (s x s/3 at the pointer, s a fifth of the work area's height, too low for a caption) is the
// frame's. The window keeps its caption and that frame through Ctrl+I and through the rounds of
// loading and saving after it. Before, fitting the frame into the rectangle shrank the window
// below the caption's minimum, which took the caption away, and the save then stored the bare
// window grown to 64 pixels high.
TEST_F(InstrumentFrameTest, FreshInstrumentKeepsItsSizeThroughItsFirstSave) {
    std::strcpy(gTVS.g_TLNAdapters[0].szId, "A1000000123456");
    NewTree(0, "Tarvelin 1");
    m_root->GetInfo()->SetSubItem(4, "COM1");
    CTreeItem* row = AddRow(m_root, TemperatureCells("0000000ABC1228", "Arbeitsspeicher"), nullptr, 0x28, 0, false);
    const std::string key = RowSettingsKey(*m_tree, row);
    ASSERT_FALSE(key.empty());
    SRect strip;
    GetDefaultWindowRect(DWR_CHART_STRIP, 0, strip); // the view's start-up sets the slice height
    const int s = GetDefaultSliceHeight();
    ASSERT_EQ(s, 204);
    const QRect place(200, 300, s, s / 3);
    CAnalogMeterFactory factory;
    SetInstrumentFactory(&factory);

    for (int round = 1; round <= 3; ++round) {
        // the first round opens the row at a point, the later ones restore the stored layout
        auto* meter = dynamic_cast<CAnalogMeter*>(round == 1 ? OpenInstrument(*m_tree, row, 200, 300, 0)
                                                             : OpenInstrument(*m_tree, row, -1, -1, 0));
        ASSERT_NE(meter, nullptr) << round;
        QPointer<CAnalogMeter> alive(meter);
        ASSERT_TRUE(PumpUntil([&] { return meter->frameGeometry().size() != meter->size(); }))
            << "round " << round << ": the window manager framed no window, at " << Text(meter->frameGeometry())
            << ", caption " << meter->CaptionShown();
        EXPECT_TRUE(PumpUntil([&] { return meter->frameGeometry() == place; }))
            << "round " << round << ": framed at " << Text(meter->frameGeometry());
        Pump();
        const QSize opened = meter->size();
        EXPECT_TRUE(meter->CaptionShown()) << "round " << round;

        meter->SaveArrangement(0, 0); // Ctrl+I
        Pump();
        EXPECT_EQ(Settings().GetValue(key, "TLN_IS0").value_or(""), Text(place) + " 0 0 0 0") << "round " << round;
        EXPECT_EQ(Text(meter->frameGeometry()), Text(place)) << "round " << round;
        EXPECT_EQ(Text(meter->size()), Text(opened)) << "round " << round;
        EXPECT_TRUE(meter->CaptionShown()) << "round " << round << ": the caption shows the row's name";

        meter->CloseWindow();
        row->GetInfo()->m_pChildWnd = nullptr;
        PumpUntil([&] { return alive.isNull(); });
        ASSERT_TRUE(alive.isNull());
    }
}

} // namespace
