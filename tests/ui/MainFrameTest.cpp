// The main window offscreen: its furniture and first picture, the close paths, alerts as tray
// balloons, program messages from the UI thread and from workers, and a cancelled search.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolBar>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <thread>

#include "../grid/widget/SampleGrid.h"
#include "../sim/QtTestSupport.h"
#include "../sim/TestSupport.h"
#include "core/update/UpdateCheck.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/UiBridge.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/system/SysInfo.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "ui/CommandTable.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "widgets/qt/ProgramMessage.h"

namespace fs = std::filesystem;

namespace {

// Relative to the source directory. The first test writes its picture there when
// TLN_UPDATE_REFERENCE is 1, and otherwise needs the file only to exist.
constexpr const char* kReference = "/tests/ui/reference/main_frame_1024x700.png";

// A widget that stands in for the main grid and records the program messages it gets; it
// answers each with the message's lParam + 1.
class CRecordingGrid : public QWidget {
public:
    bool event(QEvent* e) override {
        if (e->type() == CProgramMessage::EventType()) {
            // The cast relies on the type check before it, as CProgramMessage has an event number
            // of its own.
            auto* m = static_cast<CProgramMessage*>(e);
            messages.push_back({m->Message(), static_cast<std::uint32_t>(m->WParam()), m->LParam()});
            // Taken at arrival, because the close test has to know whether the stop flag was
            // already up while the day files were being saved. Reading it afterwards would show
            // only the final value.
            stopAtMessage.push_back(gTVS.bStop.load());
            // An answer that depends on the message proves that the result travels back to the
            // sender: lParam 41 comes back as 42.
            m->SetResult(static_cast<std::int32_t>(m->LParam()) + 1);
            return true;
        }
        return QWidget::event(e);
    }
    struct SMsg {
        std::uint32_t message, wParam, lParam;
    };
    std::vector<SMsg> messages;
    std::vector<int> stopAtMessage; // the stop flag when each message arrived
};

class CAnswer : public IMessagePresenter {
public:
    // Records the question and answers at once, so no test waits for a real box. Notifications are
    // not recorded and do not count as questions.
    int Show(const std::string& text, const std::string&, unsigned, int) override {
        questions.push_back(text);
        return answer;
    }
    void Notify(const std::string&, const std::string&, unsigned, int) override {}
    // With No as the default an ordinary close() of a desktop frame is refused. Tests that do not
    // care about the question therefore end with CloseWithoutQuestion().
    int answer = IDNO;
    std::vector<std::string> questions;
};

class CFakeTray : public ITrayBackend {
public:
    bool SupportsMessages() override { return true; }
    bool HostAvailable() override { return hostAvailable; }
    bool Add(int, const std::string&, bool) override { return true; }
    bool Remove() override { return true; }
    bool SetHidden(bool) override { return true; }
    bool SetIcon(int) override { return true; }
    bool ShowMessage(const std::string& title, const std::string& text, int, int) override {
        // An empty text takes a balloon away instead of showing one, so it is not counted.
        if (!text.empty())
            balloons.push_back(title + "|" + text);
        return true;
    }
    bool StartTimer(int) override { return true; }
    bool StopTimer() override { return true; }
    std::vector<std::string> balloons;
    // Can be switched during a test to play a desktop whose tray has gone.
    bool hostAvailable = true;
};

// The sample tree of the grid tests as the view's grids.
SGridProvider SampleProvider(int rows) {
    SGridProvider p;
    p.create = [](QWidget* parent, int period) {
        SViewGrid g;
        // The tree comes first, since the control keeps working on it by reference. Being held by
        // pointer, it stays at the same address when the SViewGrid is moved out to the view.
        g.pTree = std::make_unique<CSampleTree>();
        g.pCtrl = new CLiveTabulorixCtrl(*g.pTree, parent, period);
        g.pCtrl->setFont(SampleFont());
        return g;
    };
    // The row count is captured by value because the hook runs long after this function has
    // returned.
    p.initializeGrid = [rows](SViewGrid& g) { BuildSampleTree(*g.pTree, rows); };
    return p;
}

class MainFrameTest : public ::testing::Test {
protected:
    MainFrameTest() {
        // The application object has to exist before any widget is made.
        TestApp();
        // Must come before the option below, which a later reset would wipe out. ClosePaths resets
        // again in its loop and has to set the option anew.
        ResetGlobalState();
        // Settings live in memory, so the tests neither read nor change those of the user.
        SetSettingsStore(CreateMemorySettingsStore());
        SetOption(OPT_NO_LOG_NO_WEB); // no event log file of the frame
        SetMessagePresenter(&m_answer);
        // The slash at the end is part of the stored path. Day folders made under this directory
        // show up in the day selector.
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_dir.Path().c_str());
    }
    ~MainFrameTest() override {
        // The presenter is a member of this fixture, so the global pointer to it must be cleared
        // before it is destroyed.
        SetMessagePresenter(nullptr);
        ResetGlobalState();
    }
    std::unique_ptr<CMainFrame> MakeFrame(SUiHooks hooks = {}, bool service = false) {
        SFrameOptions options;
        options.bService = service;
        auto frame = std::make_unique<CMainFrame>(std::move(hooks), options);
        auto tray = std::make_unique<CFakeTray>();
        // A plain pointer kept for looking at the balloons. The frame takes ownership in the next
        // line, so it must not be used once the frame is gone.
        m_pTray = tray.get();
        // Set before the caller runs Create(), which may already show a balloon: a service frame
        // does so at start-up.
        frame->SetTrayBackend(std::move(tray));
        // Reads the member at each call, so a test moves the mouse just by assigning m_cursor. The
        // fixture has to outlive the frame for this.
        frame->SetCursorSource([this] { return m_cursor; });
        return frame;
    }
    // A shown and active desktop frame over a sample list of ten rows.
    std::unique_ptr<CMainFrame> ShownFrameWithList() {
        SUiHooks hooks;
        hooks.grids = SampleProvider(10);
        auto frame = MakeFrame(std::move(hooks));
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // the frame. Callers therefore check the view themselves before they use it.
        EXPECT_EQ(frame->Create(), 0);
        EXPECT_TRUE(frame->CreateView());
        frame->resize(800, 500);
        frame->show();
        // The keyboard tests need an active window, since key focus belongs to that one.
        frame->activateWindow();
        return frame;
    }

    tlntest::CTempDir m_dir{"tln-ui"};
    CAnswer m_answer;
    CFakeTray* m_pTray = nullptr;
    QPoint m_cursor{10, 10};
};

TEST_F(MainFrameTest, FurnitureAndFirstPicture) {
    fs::create_directories(m_dir.Path() + "/Data/20240101");
    fs::create_directories(m_dir.Path() + "/Data/20240102");
    fs::create_directories(m_dir.Path() + "/Data/20240103");
    // Stored before Create(), which takes the view type from here.
    SetRegTextValue(REG_APPLICATION, "VT", nullptr, "1");
    SetRegTextValue(REG_APPLICATION, "TLN_WP1", nullptr, "0 0 1024 700");
    SUiHooks hooks;
    hooks.grids = SampleProvider(40);
    auto frame = MakeFrame(std::move(hooks));
    ASSERT_EQ(frame->Create(), 0);
    EXPECT_FALSE(frame->isVisible()); // built hidden
    EXPECT_EQ(gTVS.nViewType, 1);
    EXPECT_EQ(gTVS.dwStartupBits & 0x108u, 0x108u);

    // Tool bar 129 in its order, with the day selector in its place.
    std::vector<int> ids;
    for (QAction* a : frame->MainToolBar()->actions()) {
        // The combo box sits in the bar as a widget and has no command number in its action. It is
        // recognised by its widget and entered under the selector's id, while separators count as
        // 0.
        if (a->isSeparator())
            ids.push_back(0);
        else if (QWidget* w = frame->MainToolBar()->widgetForAction(a); w == frame->DayCombo())
            ids.push_back(ID_DAY_SELECTOR);
        else
            ids.push_back(a->data().toInt());
    }
    EXPECT_EQ(ids, (std::vector<int>{ToolBar129().begin(), ToolBar129().end()}));
    EXPECT_EQ(frame->DayCombo()->width(), 137);

    QStringList titles;
    for (QAction* a : frame->menuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{"Datei", "Ansicht", "Extras", "Produkte", "&?"}));
    // One action per command: menu and tool bar share it, the key label follows a tab.
    EXPECT_EQ(frame->Action(ID_VIEW_MINIMAL)->text(), "&Minimal-Ansicht\tF5");
    EXPECT_EQ(frame->Action(57607)->shortcut(), QKeySequence("Ctrl+D"));

    QStringList panes;
    // Each pane is looked up by its object name, so renaming one breaks this check although the
    // window looks the same.
    for (const char* name : {"Pane61446", "CAP", "NUM", "SCRL"})
        if (frame->statusBar()->findChild<QLabel*>(name))
            panes << name;
    EXPECT_EQ(panes.size(), 4);

    QStringList days;
    for (int i = 0; i < frame->DayCombo()->count(); ++i)
        days << frame->DayCombo()->itemText(i);
    // Three folders give six entries: "Heute", the two older days and three more "Heute". The
    // newest folder, 20240103, gets no line of its own. The count is asserted first because the
    // next lines index into the list.
    ASSERT_EQ(days.size(), 6);
    EXPECT_EQ(days[0], "Heute");
    EXPECT_TRUE(days[1].endsWith(", 02.01.2024"));
    EXPECT_TRUE(days[2].endsWith(", 01.01.2024"));
    EXPECT_EQ(days.mid(3), (QStringList{"Heute", "Heute", "Heute"}));
    EXPECT_EQ(frame->DayCombo()->currentIndex(), 0);

    ASSERT_TRUE(frame->CreateView());
    // Fixes the size after the view exists, so the picture below has the same measures whatever
    // rectangle the view brought along.
    frame->resize(1024, 700);
    frame->show();
    Pump();
    // The caption ends in a space, so it must not be trimmed when the two are compared.
    const std::string caption = GetProductTitle() + " [Basis-Ansicht] " + GetVersionString(1) + "_A ";
    EXPECT_EQ(frame->windowTitle().toStdString(), caption);
    ASSERT_NE(frame->View()->TodayTree(), nullptr);
    EXPECT_GT(frame->View()->TodayTree()->GetRowCount(), 30);
    EXPECT_EQ(frame->GridWnd(), frame->View()->TodayList());

    const QImage image = frame->grab().toImage();
    EXPECT_EQ(image.size(), QSize(1024, 700));
    // Any value other than 1 leaves the reference picture as it is.
    const char* update = std::getenv("TLN_UPDATE_REFERENCE");
    if (update && std::string(update) == "1") {
        EXPECT_TRUE(image.save(QString(TLN_SOURCE_DIR) + kReference));
    }
    EXPECT_TRUE(fs::exists(std::string(TLN_SOURCE_DIR) + kReference));
    frame->CloseWithoutQuestion();
}

// Alt pressed and released alone gives the menu bar the keyboard; a title's key then opens that
// menu. Alt with the same letter stays the command's shortcut (Alt+D the print preview).
TEST_F(MainFrameTest, MenusAreReachedFromTheKeyboard) {
    auto frame = ShownFrameWithList();
    ASSERT_NE(frame->View(), nullptr);
    Pump();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* title;
    } cases[] = {{Qt::Key_D, Qt::NoModifier, "Datei"},
                 {Qt::Key_A, Qt::NoModifier, "Ansicht"},
                 {Qt::Key_E, Qt::NoModifier, "Extras"},
                 {Qt::Key_P, Qt::NoModifier, "Produkte"},
                 {Qt::Key_Question, Qt::ShiftModifier, "&?"}};
    for (const auto& c : cases) {
        // The round before left the focus with the menu bar, so each one starts again from the
        // list.
        frame->View()->TodayList()->setFocus();
        Pump();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // Alt has to go down and up with no key between, as any other key would make it a
        // shortcut. Both events go to the focused widget, just as real typing would.
        QTest::keyPress(focus, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(focus, Qt::Key_Alt, Qt::NoModifier);
        Pump();
        EXPECT_TRUE(frame->menuBar()->hasFocus()) << c.title;
        // The focus has moved to the menu bar by now, so the bare letter goes there and not to the
        // list. The question mark is typed with Shift, as on the keyboard.
        QTest::keyClick(QApplication::focusWidget(), c.key, c.mods);
        Pump();
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(open, nullptr) << c.title;
        EXPECT_EQ(open->title(), c.title);
        // An open popup would take the keys of the next round.
        open->close();
        Pump();
    }
    EXPECT_EQ(frame->Action(ID_FILE_PRINT_PREVIEW)->shortcut(), QKeySequence("Alt+D"));
    frame->CloseWithoutQuestion();
}

// Strg+A (the row's instrument) is enabled only on a device's row. Typed right after the
// selection moved from a root row to a device's row, before the command states' timer has run,
// it must reach its command.
TEST_F(MainFrameTest, AShortcutRightAfterTheSelectionMovedIsJudgedByTheNewRow) {
    auto frame = ShownFrameWithList();
    ASSERT_NE(frame->View(), nullptr);
    CLiveTabulorixCtrl* list = frame->View()->TodayList();
    list->setFocus();
    Pump();
    CTabulorixTree& tree = list->Tree();
    int root = -1, device = -1;
    for (int row = 0; row < tree.GetRowCount(); ++row) {
        // The reference picks the variable this row may fill, and a negative value means that none
        // was found yet. One pass thus finds the first root row and the first row that is not a
        // root.
        int& first = tree.IsRootRow(row) ? root : device;
        if (first < 0)
            first = row;
    }
    ASSERT_GE(root, 0);
    ASSERT_GE(device, 0);
    tree.SetSelectedRow(root);
    frame->UpdateCommands();
    QAction* instrument = frame->Action(ID_INSTRUMENT);
    ASSERT_NE(instrument, nullptr);
    // The precondition of the whole test: if the command were enabled already, the key would reach
    // it without any fresh look at the row.
    ASSERT_FALSE(instrument->isEnabled());
    int triggered = 0;
    QObject::connect(instrument, &QAction::triggered, [&triggered] { ++triggered; });
    tree.SetSelectedRow(device); // no event loop turn: the states' timer has not run
    // No Pump() stands between the selection and the key. The count can only rise if the state is
    // brought up to date while the key itself is handled.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(triggered, 1);
    frame->CloseWithoutQuestion();
}

// A command with two keys answers both: "Tag öffnen..." opens its folder picker on F10 and on
// Strg+F10, typed in the list.
TEST_F(MainFrameTest, EveryKeyOfACommandRunsIt) {
    auto frame = ShownFrameWithList();
    ASSERT_NE(frame->View(), nullptr);
    std::vector<std::string> asked;
    // Recording the title shows that the command ran, and cancelling keeps it from opening a day.
    frame->View()->SetFolderPicker(
        [&](const std::string&, const std::string& title, int) -> std::optional<std::string> {
            asked.push_back(title);
            return std::nullopt; // cancelled
        });
    CLiveTabulorixCtrl* list = frame->View()->TodayList();
    list->setFocus();
    Pump();
    const struct {
        Qt::KeyboardModifiers mods;
        const char* name;
    } keys[] = {{Qt::NoModifier, "F10"}, {Qt::ControlModifier, "Strg+F10"}};
    for (const auto& k : keys) {
        asked.clear();
        QTest::keyClick(list, Qt::Key_F10, k.mods);
        Pump();
        // Comparing the whole list also catches a key that runs the command twice.
        EXPECT_EQ(asked, std::vector<std::string>{"Tages-Verzeichnis öffnen (JJJJMMDD)..."}) << k.name;
    }
    frame->CloseWithoutQuestion();
}

TEST_F(MainFrameTest, ClosePaths) {
    const struct {
        const char* name;
        bool service;
        bool dialogOpen;
        int answer;
        // Questions and stop flag are judged separately, because a service closes without either
        // and still has its day files saved.
        int questions;
        int stop;
        bool dayFilesSaved;
    } cases[] = {
        {"a dialog is open: nothing", false, true, IDYES, 0, 0, false},
        {"answered No: keeps running", false, false, IDNO, 1, 0, false},
        {"answered Yes: day files, then stop", false, false, IDYES, 1, 1, true},
        {"service: no question, no stop flag", true, false, IDNO, 0, 0, true},
    };
    for (const auto& c : cases) {
        // Clears the stop flag and the open dialog of the case before.
        ResetGlobalState();
        SetOption(OPT_NO_LOG_NO_WEB);
        if (c.dialogOpen)
            SetOption(OPT_ABOUT_OPEN);
        m_answer.answer = c.answer;
        m_answer.questions.clear();
        auto frame = MakeFrame({}, c.service);
        ASSERT_EQ(frame->Create(), 0);
        CRecordingGrid grid;
        // The recording grid is declared after the frame and so is destroyed first. That is why it
        // is taken out again at the end of each round.
        frame->SetGridWnd(&grid);
        frame->close();
        EXPECT_EQ(static_cast<int>(m_answer.questions.size()), c.questions) << c.name;
        EXPECT_EQ(gTVS.bStop.load(), c.stop) << c.name;
        // The order to save must be the first message the grid gets. Its lParam is kept unsigned,
        // so it is cast back before it is compared with -6.
        const bool saved = !grid.messages.empty() && grid.messages[0].message == UM_SAVE_DAY_FILES &&
                           grid.messages[0].wParam == 0 && static_cast<std::int32_t>(grid.messages[0].lParam) == -6;
        EXPECT_EQ(saved, c.dayFilesSaved) << c.name;
        // The closing picture shows once the frame went, centred, and never for a service.
        const QWidget* picture = frame->ClosingPictureWindow();
        // The stop flag alone does not tell whether the frame went, since a service closes with
        // the flag still at 0.
        const bool closed = c.stop || c.service;
        EXPECT_EQ(picture != nullptr, closed && !c.service) << c.name;
        if (picture) {
            EXPECT_TRUE(picture->isVisible()) << c.name;
            EXPECT_EQ(picture->size(), QSize(100, 100)) << c.name;
        }
        if (saved) {
            EXPECT_EQ(grid.stopAtMessage[0], 0) << c.name; // day files are written before the stop
        }
        frame->SetGridWnd(nullptr);
    }
}

TEST_F(MainFrameTest, AlertsBecomeBalloonsAtMostTwiceWhileTheMouseStandsStill) {
    // The frame's minute between alerts runs on this clock, so the test can let it pass without
    // waiting.
    CManualClock clock(1000000, 1000000);
    CProgramClockScope scope(clock);
    m_cursor = {0, 0}; // where the last alert left it
    auto frame = MakeFrame({}, true);
    ASSERT_EQ(frame->Create(), 0);
    ASSERT_EQ(m_pTray->balloons.size(), 1u); // the start-up balloon
    EXPECT_NE(m_pTray->balloons[0].find(GetRecordingStatusText()), std::string::npos);
    m_pTray->balloons.clear();
    const std::string name = GetExeFileName();
    // The result is 1 for a balloon shown and 0 for one held back. The last argument chooses the
    // ending of the text: 3 gives "Port 3", -5 gives "Device 5" and 0 gives none.
    EXPECT_EQ(frame->ShowAlertResult(20958, 1, 30, 3), 1);
    EXPECT_EQ(frame->ShowAlertResult(20959, 2, 30, -5), 1);
    EXPECT_EQ(frame->ShowAlertResult(20958, 1, 30, 0), 0); // a third waits for the mouse
    ASSERT_EQ(m_pTray->balloons.size(), 2u);
    EXPECT_EQ(m_pTray->balloons[0], name + "-" + Str(20649) + "|" + Str(20958) + ": Port 3");
    EXPECT_EQ(m_pTray->balloons[1], name + "-" + Str(20907) + "|" + Str(20959) + ": Device 5");
    m_cursor = {50, 50};
    clock.AdvanceMs(30000);
    EXPECT_EQ(frame->ShowAlertResult(20958, 1, 30, 0), 0); // moved, but no minute since the beep
    // 30000 + 31000 ms make 61 seconds. Both conditions have to hold, a moved mouse and a full
    // minute, and the call after 30 seconds met just the first.
    clock.AdvanceMs(31000);
    EXPECT_EQ(frame->ShowAlertResult(20958, 3, 30, 0), 1);
    EXPECT_EQ(m_pTray->balloons.back(), name + "|" + Str(20958));
    // Text id 0 hides a balloon.
    EXPECT_EQ(frame->ShowAlertResult(0, 0, 15, 0), 1);
    // Two balloons before the pause and one after it. Hiding reports success but adds none.
    EXPECT_EQ(m_pTray->balloons.size(), 3u);
}

TEST_F(MainFrameTest, ProgramMessagesAndTheirResults) {
    auto frame = MakeFrame();
    ASSERT_EQ(frame->Create(), 0);
    CRecordingGrid grid;
    frame->SetGridWnd(&grid);
    // Sent to the grid, the handler's result comes back; a number without a handler is ignored.
    EXPECT_EQ(SendProgramMessage(&grid, UM_SELECT_ROW_BY_SHORTID, 7, 41), 42);
    EXPECT_EQ(SendProgramMessage(frame.get(), 0x9006, 1, 2), 0);
    // A missing receiver gives 0, the same result as a message without a handler, so the caller
    // cannot tell the two apart.
    EXPECT_EQ(SendProgramMessage(nullptr, UM_REINIT, 0, 0), 0);
    // The frame hands an error report on to the grid.
    grid.messages.clear();
    // Sent to the frame and looked for at the grid. The list was cleared before, so exactly one
    // message shows that the report is passed on once.
    SendProgramMessage(frame.get(), UM_LOG_ERROR, 'F', 5);
    ASSERT_EQ(grid.messages.size(), 1u);
    EXPECT_EQ(grid.messages[0].message, UM_LOG_ERROR);
    EXPECT_EQ(grid.messages[0].wParam, static_cast<std::uint32_t>('F'));
    // The grid is destroyed before the frame, which must not keep a pointer to it.
    frame->SetGridWnd(nullptr);
}

// Queues bridge calls until the test runs them on its own (the UI) thread.
class CQueueBridge : public IUiBridge {
public:
    void Post(std::function<void()> fn) override {
        // Workers post from their own threads while the test's thread empties the queue.
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
    }
    void RunAll() {
        std::vector<std::function<void()>> queue;
        {
            std::lock_guard lock(m_mutex);
            // The calls are taken out under the lock and run without it. One that posts again
            // would otherwise wait for a mutex its own thread holds. Whatever it posts stays for
            // the next RunAll().
            queue.swap(m_queue);
        }
        for (auto& fn : queue)
            fn();
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_queue;
};

// A live grid that notes its status SMS instead of sending one.
class CStatusSmsGrid : public CLiveTabulorixCtrl {
public:
    using CLiveTabulorixCtrl::CLiveTabulorixCtrl;
    // Keeps the extra text of each request, so the tests can count the calls and see what was
    // passed.
    void SendStatusSMS(const std::string& extra) override { sent.push_back(extra); }
    std::vector<std::string> sent;
};

TEST_F(MainFrameTest, StatusSmsRequestRunsTheGridsCommandOnceDelivered) {
    auto frame = MakeFrame();
    ASSERT_EQ(frame->Create(), 0);
    CTabulorixTree tree;
    CStatusSmsGrid grid(tree);
    frame->SetGridWnd(&grid, &grid);
    // The key command travels in place of a message number.
    const auto request = static_cast<std::uint32_t>(EKeyCommand::F11);
    frame->Deliver(EUiReceiver::MainGrid, request, 0, 0);
    EXPECT_TRUE(grid.sent.empty()) << "the grid runs it once the delivery is done";
    Pump();
    EXPECT_EQ(grid.sent, std::vector<std::string>{""});
    // A grid dragging a row drops it, as it drops a key pressed meanwhile.
    grid.m_bDragging = 1;
    frame->Deliver(EUiReceiver::MainGrid, request, 0, 0);
    Pump();
    // Dragging stays on until the events have run, because the request is carried out only there.
    // The count of 1 below is the one from the first delivery.
    grid.m_bDragging = 0;
    EXPECT_EQ(grid.sent.size(), 1u);
    frame->SetGridWnd(nullptr);
}

TEST_F(MainFrameTest, WorkerMessagesFindTheirReceiverAtDelivery) {
    CQueueBridge bridge;
    // Installed before the worker posts, so that its message waits in the queue and the test
    // decides when it arrives.
    SetUiBridge(&bridge);
    auto frame = MakeFrame();
    ASSERT_EQ(frame->Create(), 0);
    CRecordingGrid first, second;
    frame->SetGridWnd(&first);
    // The message names its receiver by role and not by pointer. Joining the worker makes sure it
    // is queued before the grids are exchanged.
    std::thread worker([] { PostUiMessage(EUiReceiver::MainFrame, UM_LOG_ERROR, '2', -3); });
    worker.join();
    frame->SetGridWnd(&second); // the grid was rebuilt before the message arrived
    bridge.RunAll();
    EXPECT_TRUE(first.messages.empty());
    ASSERT_EQ(second.messages.size(), 1u);
    EXPECT_EQ(second.messages[0].message, UM_LOG_ERROR);
    EXPECT_EQ(static_cast<std::int32_t>(second.messages[0].lParam), -3);
    // Without a receiver the message is dropped.
    frame->SetGridWnd(nullptr);
    // Nothing may happen when this runs: the role is known, but no grid stands behind it.
    PostUiMessage(EUiReceiver::MainGrid, UM_REINIT, 0, 0);
    bridge.RunAll();
    frame.reset();
    PostUiMessage(EUiReceiver::MainFrame, UM_LOG_ERROR, 0, 0);
    bridge.RunAll(); // the frame is gone: no router, nothing happens
    // The bridge is a local object, so the global pointer must be cleared before it goes out of
    // scope.
    SetUiBridge(nullptr);
}

TEST_F(MainFrameTest, ViewCommandsAndTheirUpdates) {
    SUiHooks hooks;
    hooks.grids = SampleProvider(20);
    auto frame = MakeFrame(std::move(hooks));
    ASSERT_EQ(frame->Create(), 0);
    ASSERT_TRUE(frame->CreateView());
    const struct {
        int command;
        int viewType;
    } cases[] = {{ID_VIEW_DETAIL, 2}, {ID_VIEW_MINIMAL, 0}, {ID_VIEW_CONFIG, 3}, {ID_VIEW_BASIC, 1}};
    for (const auto& c : cases) {
        frame->OnCommand(c.command);
        EXPECT_EQ(gTVS.nViewType, c.viewType) << c.command;
        // Called directly instead of waiting for the timer that normally refreshes the command
        // states.
        frame->UpdateCommands();
        EXPECT_TRUE(frame->Action(c.command)->isChecked()) << c.command;
    }
    // The consumption view needs a category with counters; MFC-I/O is bit 27.
    const struct {
        // Bits 26 and 27 are neighbours with opposite results, which would show up a mask that is
        // off by one.
        dword categories;
        bool enabled;
    } consumption[] = {{0, false}, {1u << 26, false}, {1u << 27, true},
                       {1u, true}, {0x800000, true},  {0x80000000, true}};
    for (const auto& c : consumption) {
        gTVS.dwCategories = c.categories;
        frame->UpdateCommands();
        EXPECT_EQ(frame->Action(ID_VIEW_CONSUMPTION)->isEnabled(), c.enabled) << std::hex << c.categories;
    }
    // The chart buttons' tips follow the open charts.
    SetOption(OPT_LINE_CHART_OPEN);
    frame->UpdateCommands();
    EXPECT_EQ(frame->Action(32804)->toolTip().toStdString(), Str(13328));
    ClearOption(OPT_LINE_CHART_OPEN);
    frame->UpdateCommands();
    EXPECT_EQ(frame->Action(32804)->toolTip().toStdString(), Str(13317));
    // A command that no handler claims yet is disabled; the application's follow their pages.
    frame->SetAppCommands([](int) { return 1; }, [](int id) { return id != 32816; });
    frame->UpdateCommands();
    EXPECT_FALSE(frame->Action(32833)->isEnabled());
    EXPECT_TRUE(frame->Action(57664)->isEnabled());
    EXPECT_FALSE(frame->Action(32816)->isEnabled());
    EXPECT_FALSE(frame->Action(32815)->isEnabled()); // no modem found
    // The fact that a device search sets for a modem. Setting it by hand changes nothing visible
    // until the states are refreshed.
    SetFact(0x8);
    frame->UpdateCommands();
    EXPECT_TRUE(frame->Action(32815)->isEnabled());
    EXPECT_TRUE(frame->Action(ID_APP_EXIT)->isEnabled());
    frame->CloseWithoutQuestion();
}

// "Verkleinern in den System-Tray" is offered only where a tray host can take the icon: the
// offscreen platform has none, as a desktop without a tray.
TEST_F(MainFrameTest, MinimizeToTrayOnlyWithATray) {
    SUiHooks hooks;
    hooks.grids = SampleProvider(5);
    auto frame = MakeFrame(std::move(hooks));
    ASSERT_EQ(frame->Create(), 0);
    ASSERT_TRUE(frame->CreateView());
    frame->UpdateCommands();
    EXPECT_TRUE(frame->Action(ID_MINIMIZE_TO_TRAY)->isEnabled());
    // Changed after the frame was built, so the host must be asked again at each refresh and not
    // once at the start.
    m_pTray->hostAvailable = false;
    frame->UpdateCommands();
    EXPECT_FALSE(frame->Action(ID_MINIMIZE_TO_TRAY)->isEnabled());
    frame->CloseWithoutQuestion();

    // The second half means something only where the platform has no tray; elsewhere the test
    // should stop here.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    SFrameOptions options;
    // Made without MakeFrame(), so no fake backend is set and the frame falls back on its own.
    CMainFrame desktop(SUiHooks{}, options); // the desktop's own tray
    ASSERT_EQ(desktop.Create(), 0);
    desktop.UpdateCommands();
    EXPECT_FALSE(desktop.Action(ID_MINIMIZE_TO_TRAY)->isEnabled());
    desktop.CloseWithoutQuestion();
}

TEST_F(MainFrameTest, ViewModeTakesTheStoredRectangleOfItsType) {
    SUiHooks hooks;
    hooks.grids = SampleProvider(10);
    auto frame = MakeFrame(std::move(hooks));
    ASSERT_EQ(frame->Create(), 0);
    ASSERT_TRUE(frame->CreateView());
    // Stored after the view was created, so the rectangle must be read when the mode is switched.
    // The last two numbers, 700 and 500, are the size checked below.
    SetRegTextValue(REG_APPLICATION, "TLN_WP2", nullptr, "30 40 700 500");
    frame->View()->SetViewMode(2);
    EXPECT_EQ(frame->size(), QSize(700, 500));
    EXPECT_EQ(frame->View()->TodayTree()->GetColumnCount(), 26);
    // The compact form has its own fixed size of 240 x 320 and switches the print preview off.
    frame->View()->SetViewMode(-1); // compact
    EXPECT_EQ(frame->size(), QSize(240, 320));
    EXPECT_FALSE(frame->Action(ID_FILE_PRINT_PREVIEW)->isEnabled());
    frame->CloseWithoutQuestion();
}

// Records the program messages that reach a widget.
class CMessageSpy : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == CProgramMessage::EventType())
            messages.push_back(static_cast<CProgramMessage*>(e)->Message());
        // Returning false lets the message go on to the widget, so watching does not change what
        // happens.
        return false;
    }
    std::vector<std::uint32_t> messages;
};

TEST_F(MainFrameTest, ViewPassesRowSelectionOnOnlyOutsideARebuild) {
    SUiHooks hooks;
    hooks.grids = SampleProvider(10);
    auto frame = MakeFrame(std::move(hooks));
    ASSERT_EQ(frame->Create(), 0);
    ASSERT_TRUE(frame->CreateView());
    CMessageSpy spy;
    // The messages are sent to the view while the spy sits on the list, so whatever it records has
    // been passed on.
    frame->View()->TodayList()->installEventFilter(&spy);
    const struct {
        const char* name;
        std::uint32_t shortId;
        int rebuilding;
        bool forwarded;
    } cases[] = {
        {"short id 0", 0, 0, false},
        {"while the tree is rebuilt", 0x1234, 1, false},
        {"a short id", 0x1234, 0, true},
    };
    for (const auto& c : cases) {
        spy.messages.clear();
        gTVS.nReInitRunning = c.rebuilding;
        SendProgramMessage(frame->View(), UM_SELECT_ROW_BY_SHORTID, c.shortId, 3);
        EXPECT_EQ(!spy.messages.empty(), c.forwarded) << c.name;
    }
    // Left at 1, the flag would make the checks that follow look like part of a rebuild.
    gTVS.nReInitRunning = 0;
    // A number the view has no handler for does nothing.
    spy.messages.clear();
    EXPECT_EQ(SendProgramMessage(frame->View(), 0x9007, 1, 1), 0);
    EXPECT_TRUE(spy.messages.empty());
    frame->CloseWithoutQuestion();
}

TEST_F(MainFrameTest, CloseStopsTheAdaptersBeforeTheGridsGo) {
    std::vector<std::string> steps;
    // The hooks are built before the frame exists. They hold this variable by reference, and it is
    // filled in before anything can call them.
    CMainFrame* framePtr = nullptr;
    SUiHooks hooks;
    hooks.grids = SampleProvider(10);
    hooks.stopAllAdapters = [&] {
        // Asks for the grid at the very moment the adapters stop, as its state after the close
        // would not show the order.
        steps.push_back(framePtr->View()->TodayList() ? "adapters stopped, grid alive" : "adapters stopped, grid gone");
    };
    hooks.glCleanup = [&] { steps.push_back("charts released"); };
    hooks.clearModemRunFlag = [&] { steps.push_back("modem stopped"); };
    hooks.stopS0Threads = [&] {
        steps.push_back("S0 joined");
        return true;
    };
    hooks.stopWebServer = [&] {
        steps.push_back(framePtr->View()->TodayTree() ? "web server stopped, grid alive"
                                                      : "web server stopped, grid gone");
    };
    hooks.gsmExit = [&] { steps.push_back("modem released"); };
    hooks.stopNmeaThreads = [&] {
        steps.push_back("receivers joined");
        return true;
    };
    // Created as a service, so close() goes through without a question.
    auto frame = MakeFrame(std::move(hooks), true);
    framePtr = frame.get();
    ASSERT_EQ(frame->Create(), 0);
    ASSERT_TRUE(frame->CreateView());
    gTVS.nTLNAdapters = 1;
    gTVS.GSM_Info.nPort = 3;
    frame->close();
    // The view itself outlives the close and only its list is gone, which is why it can still be
    // asked here.
    EXPECT_EQ(frame->View()->TodayList(), nullptr);
    EXPECT_EQ(frame->GridWnd(), nullptr);
    EXPECT_FALSE(gTVS.bMainGridShown);
    EXPECT_EQ(MainGrid(), nullptr);
    frame->ShutDown();
    // The sequence covers close() and ShutDown() together. Whatever may still reach the grids, the
    // web server and the adapters, stops while they exist, and the threads are joined at the end.
    EXPECT_EQ(steps, (std::vector<std::string>{"modem stopped", "web server stopped, grid alive",
                                               "adapters stopped, grid alive", "charts released", "modem released",
                                               "S0 joined", "receivers joined"}));
}

TEST_F(MainFrameTest, PositionIsSavedAfterAMoveUnlessTheFrameIsFixed) {
    auto frame = MakeFrame();
    ASSERT_EQ(frame->Create(), 0);
    // A fixed frame saves nothing: neither the move's delayed save nor a direct one.
    gTVS.nViewType = 0;
    SetOption(OPT_FRAME_STYLE);
    frame->show();
    frame->move(20, 30);
    frame->resize(140, 900);
    // Gives the delayed save its chance to run, so that an empty store proves it was held back and
    // not just late.
    Pump();
    auto stored = [] {
        std::string text;
        // A negative result means that the value does not exist, which the dash keeps apart from
        // an empty text. The name ends in 0 because the view type is 0.
        return GetRegIntValue(REG_APPLICATION, "TLN_WP0", nullptr, 0, 0, &text) >= 0 ? text : std::string("-");
    };
    frame->SavePosition();
    EXPECT_EQ(stored(), "-");
    ClearOption(OPT_FRAME_STYLE);
    frame->SavePosition();
    int x = 0, y = 0, w = 0, h = 0;
    // Four numbers must be read before the size is compared. The position is parsed but not
    // checked.
    ASSERT_EQ(std::sscanf(stored().c_str(), "%d %d %d %d", &x, &y, &w, &h), 4) << stored();
    // The same 140 x 900 is refused by IsSavedAtDestroy, so the two ways of saving must not share
    // one size check.
    EXPECT_EQ(w, 140); // a narrow window is saved after a move, not at the end
    EXPECT_EQ(h, 900);
}

using MainFrameDeathTest = MainFrameTest;

TEST_F(MainFrameDeathTest, CancelledSearchEndsTheProcessWithoutAView) {
    // Runs the child as a fresh start of the test program instead of a bare fork, which would be
    // risky with threads already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process and must end inside Create() with exit code 132. If it
    // gets past the search, it leaves with 0 and the check fails, with the printed line telling
    // whether a view had been made.
    EXPECT_EXIT(
        {
            SUiHooks hooks;
            hooks.runSearchDialog = [](QWidget*) { return SEARCH_CANCEL; };
            bool viewCreated = false;
            hooks.grids.create = [&](QWidget*, int) {
                // Would be set if the grids were created in spite of the cancelled search.
                viewCreated = true;
                return SViewGrid{};
            };
            auto frame = MakeFrame(std::move(hooks));
            frame->Create();
            std::fprintf(stderr, "went on after the search, view %d\n", viewCreated ? 1 : 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(132), "");
}

} // namespace
