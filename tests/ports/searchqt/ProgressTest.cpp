// The search dialog offscreen over a fake search: what it shows mid-search, how it ends by
// itself, by "Alles gefunden" (with and without CTRL) and by "Start abbrechen", and TAB.
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "QtTestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/logfiles/Log.h"
#include "core/system/KeyState.h"
#include "ports/HardwareSearch.h"
#include "ports/PortDetection.h"
#include "ports/qt/Progress.h"
#include "sim/TestSupport.h"

namespace {

// Drives the dialog without threads, ports or a real timer: each test fills the fixture's fields,
// builds a dialog on callbacks bound to them and calls OnTimer by hand, so that one call stands
// for one tick. The search asks the callbacks what to test and what has been found, and the
// callbacks count what it asked for. A test then compares those counters with the labels, bars and
// result of the dialog. Dialogs must not outlive the fixture, because the callbacks capture it by
// pointer.
class ProgressTest : public CQtTest {
protected:
    ProgressTest() { ResetGlobalState(); }
    ~ProgressTest() override {
        // The query is global to the process, and the last one set by the CTRL test still reports
        // CTRL as held, so later tests would inherit it.
        SetModifierKeyQuery(nullptr);
        ResetGlobalState();
    }

    SSearchDialogServices Services() {
        SSearchDialogServices s;
        // Tests are counted from 1 and are not port numbers: PortOfTest turns test 33 into port 3.
        // Starting and skipping both advance nextTest, which keeps the fake in step with the
        // search.
        s.actions.startPortTest = [this] { tested.push_back(PortOfTest(++nextTest)); };
        // Only looks ahead and must leave nextTest alone, since the search still has to start or
        // skip that same test.
        s.actions.nextPortTestHasDevice = [this] { return mapped.count(PortOfTest(nextTest + 1)) > 0; };
        s.actions.skipPortTest = [this] { ++nextTest; };
        s.actions.startUsbSearch = [this] { ++usbSearches; };
        // Read afresh on each call, so whatever a test puts into counts before a tick is what that
        // tick sees.
        s.actions.readCounts = [this] { return counts; };
        s.startAbout = [this] { return ++abouts; };
        s.cancel = [this] { ++cancels; };
        s.help = [this](int code, int command, int) { return helpCode = code, command; };
        return s;
    }
    // Labels and bars carry their control number as object name. The result is used unchecked, so
    // the id must exist in the dialog.
    QString Text(CProgress& d, int id) { return d.findChild<QLabel*>(QString::number(id))->text(); }
    QProgressBar* Bar(CProgress& d, int id) { return d.findChild<QProgressBar*>(QString::number(id)); }

    std::set<int> mapped;
    int nextTest = 0;
    std::vector<int> tested;
    int usbSearches = 0, abouts = 0, cancels = 0, helpCode = 0;
    SSearchCounts counts;
};

TEST_F(ProgressTest, MidSearchShowsCountsSpinnerAndBars) {
    // The order here does not matter, as this is a set; the ports come up by test number, as tests
    // 1, 17 and 33.
    mapped = {1, 17, 3};
    counts.nSearchThreads = 2;
    counts.nPortsFailed = 1;
    counts.nDevices = 3;
    counts.nTLNAdapters = 1, counts.nTLNAdaptersStarted = 1, counts.nTLNPort = 17;
    counts.nMeters = 1, counts.nMeterPort = 1; // a mode-C meter found during the search
    counts.nGsmDevices = 1, counts.nGsmPort = 3;
    counts.nGpsDevices = 0;
    CProgress dialog(Services());
    // Three ticks reach test 33 only because tests without a mapped device are passed over instead
    // of taking a tick each.
    for (int i = 0; i < 3; ++i)
        dialog.OnTimer();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("TarvelinNet - Hardware-Suche (max. ca. 110s)"));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(tested, (std::vector<int>{1, 17, 3}));
    EXPECT_EQ(Text(dialog, 1139), "3");
    EXPECT_EQ(Text(dialog, 1140), "17") << "the serial adapter comes after the meter";
    EXPECT_EQ(Text(dialog, 1137), "1");
    EXPECT_EQ(Text(dialog, 1138), "3");
    EXPECT_EQ(Text(dialog, 1133), "0");
    EXPECT_EQ(Text(dialog, 1134), "");
    EXPECT_EQ(Text(dialog, 1131), "1");
    EXPECT_EQ(Text(dialog, 1132), "2");
    EXPECT_EQ(Text(dialog, 1130), "\\") << "port 3 is test 33";
    EXPECT_EQ(Bar(dialog, 1141)->value(), 3);
    EXPECT_EQ(Bar(dialog, 1142)->value(), 1);
    EXPECT_EQ(Bar(dialog, 1145)->maximum(), 256);
    // A lower bound only: the bar has to have reached the last test started, but may stand further
    // on.
    EXPECT_GE(Bar(dialog, 1145)->value(), 33);
    auto* found = dialog.findChild<QPushButton*>("found");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->isDefault());
    EXPECT_EQ(found->text(), "Alles gefunden");
    const QImage img = dialog.grab().toImage();
    EXPECT_FALSE(img.isNull());
    EXPECT_TRUE(img.save(QString(TLN_BINARY_DIR) + "/search_dialog_mid_search.png"));
    EXPECT_FALSE(dialog.Done());
}

// The dialog stands right of the screen's centre, but whole on the screen with its buttons,
// at the size it is shown with.
TEST_F(ProgressTest, DialogIsWholeOnTheScreen) {
    mapped = {1};
    counts.nDevices = 1;
    CProgress dialog(Services());
    // The test never calls show(); the ticks bring the dialog up, and its place is only worth
    // checking after that.
    for (int i = 0; i < 3; ++i)
        dialog.OnTimer();
    ASSERT_TRUE(dialog.isVisible());
    Pump();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = dialog.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                                      << " on " << area.width() << "x" << area.height();
    EXPECT_GE(frame.center().x(), area.center().x()) << "right of the centre where there is room";
    auto* cancel = dialog.findChild<QPushButton*>("cancel");
    ASSERT_TRUE(cancel);
    // The button's rectangle is relative to the dialog, so its corner is mapped to screen
    // coordinates before the comparison.
    EXPECT_TRUE(area.contains(QRect(cancel->mapToGlobal(QPoint(0, 0)), cancel->size())));
}

TEST_F(ProgressTest, NoHardwareEndsByItselfWithTheAboutDialog) {
    CProgress dialog(Services());
    int ticks = 0;
    // The limit turns a search that never ends into a failed expectation instead of a hanging
    // test. With no device mapped and all counts zero it must end within 30 ticks, about 3 s.
    while (!dialog.Done() && ticks < 100) {
        dialog.OnTimer();
        ++ticks;
    }
    EXPECT_TRUE(dialog.Done());
    EXPECT_LE(ticks, 30);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(abouts, 1);
}

// A detection thread that never ends keeps the search open until its long time-out: the title
// names that time (the dialog's timer ticks every 100 ms).
TEST_F(ProgressTest, TheTitleNamesTheLongTimeOut) {
    // Nothing lowers this count during the test, so only the time-out can end the search.
    counts.nSearchThreads = 1;
    CProgress dialog(Services());
    int ticks = 0;
    while (!dialog.Done() && ticks < 10000) {
        dialog.OnTimer();
        ++ticks;
    }
    ASSERT_TRUE(dialog.Done());
    int titleSeconds = 0;
    ASSERT_EQ(std::sscanf(dialog.windowTitle().toStdString().c_str(), "TarvelinNet - Hardware-Suche (max. ca. %ds)",
                          &titleSeconds),
              1)
        << dialog.windowTitle().toStdString();
    // Ten ticks make a second and the division drops the rest, so a title of 110 s fits 1100 to
    // 1109 ticks.
    EXPECT_EQ(titleSeconds, ticks / 10) << ticks << " ticks";
}

TEST_F(ProgressTest, AllFoundEndsAtOnceAndCtrlSkipsTheAboutDialog) {
    for (bool ctrl : {false, true}) {
        SCOPED_TRACE(ctrl);
        abouts = 0;
        // Captures ctrl by value, as the query stays installed after this pass of the loop has
        // ended.
        SetModifierKeyQuery([ctrl](int vk) { return ctrl && vk == MODKEY_CONTROL; });
        counts.nSearchThreads = 4; // threads still run: they keep their own count
        // Set apart from counts, which only feeds the dialog: this is the global counter that
        // ending the search must not reset.
        gTVS.SearchThreads.store(4);
        CProgress dialog(Services());
        dialog.OnTimer();
        const int tick = dialog.Search().Tick();
        // click() runs the handler before it returns, so the outcome can be checked without
        // pumping events.
        dialog.findChild<QPushButton*>("found")->click();
        EXPECT_TRUE(dialog.Done());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(abouts, ctrl ? 0 : 1);
        EXPECT_EQ(gTVS.SearchThreads.load(), 4) << "the running threads are still counted";
        dialog.OnTimer(); // a tick queued before the end does nothing
        EXPECT_EQ(dialog.Search().Tick(), tick);
    }
}

TEST_F(ProgressTest, CancelHelpAndTab) {
    mapped = {1, 17, 33};
    CProgress dialog(Services());
    dialog.findChild<QPushButton*>("help")->click();
    EXPECT_EQ(helpCode, 0x20068);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    // Sent before the first tick, while no port test has started; the next tick then goes straight
    // to the USB search although three ports are mapped.
    QCoreApplication::sendEvent(&dialog, &tab);
    dialog.OnTimer();
    EXPECT_TRUE(tested.empty()) << "TAB skips the ports not started yet";
    EXPECT_EQ(usbSearches, 1);
    dialog.findChild<QPushButton*>("cancel")->click();
    EXPECT_EQ(cancels, 1);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &esc);
    EXPECT_EQ(cancels, 2) << "Esc cancels the search too";
    // The fake cancel only counts. The dialog leaves the ending to that service and does not mark
    // itself done.
    EXPECT_FALSE(dialog.Done());
}

// "Start abbrechen" pressed in a child process whose cancel is the program's: it ends with the
// search's code -301 (seen as 211) after the log's end entry, whatever the search was doing.
TEST_F(ProgressTest, StartAbbrechenEndsTheProcessWithItsCode) {
    tlntest::CTempDir root{"tln-progress-cancel"};
    std::filesystem::create_directories(root.Path());
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", root.Path().c_str());
    counts.nSearchThreads = 3;
    SSearchDialogServices services = Services();
    // Replaces the counting fake before the services are moved into the dialog. An exit status
    // keeps only the low 8 bits: -301 + 512 = 211.
    services.cancel = [] { EndSearchCancelled(-301, _exit); };
    CProgress dialog(std::move(services));
    dialog.OnTimer();
    auto* cancel = dialog.findChild<QPushButton*>("cancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Start abbrechen");
    // The child works on a copy of the memory, so its cancel cannot change the parent's state;
    // only the exit status and the files under root come back.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cancel->click();
        // _exit skips destructors, so the child does not remove the directory that the parent
        // still has to read. Status 1 cannot be mistaken for 211.
        _exit(1); // not reached when the cancel ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The status holds an exit code only if the child ended by itself; death by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 211);
    bool ended = false;
    // Searches the whole tree, so the test does not depend on the log's name or folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path()))
        if (entry.is_regular_file() && tlntest::ReadFile(entry.path()).find("Program terminated") != std::string::npos)
            ended = true;
    EXPECT_TRUE(ended) << "the log's end entry was written before the end";
    EXPECT_EQ(gTVS.bStop.load(), 0) << "nothing was cancelled in this process";
    // The path points into root, which is removed when the test returns, so it is cleared along
    // with the log's state before other tests run.
    gTVS.szData_Path_buffer[0] = '\0';
    CLog::ResetProcessState();
}

} // namespace
