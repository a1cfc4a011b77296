// The options dialog and the About dialog offscreen: start pages and the view's opener, the
// arrow keys, OK committing only the page on view, a failing page keeping the dialog open, the
// countdown and the mouse, option 10 with both dialogs, the mail button, the autostart entry,
// and pictures of pages 0 and 7 and of the About dialog.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../sim/QtTestSupport.h"
#include "../sim/TestSupport.h"
#include "core/app/AboutStarter.h"
#include "core/update/UpdateCheck.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/platform/DesktopEntry.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/system/KeyState.h"
#include "ui/MainFrame.h"
#include "ui/SystemTray.h"
#include "ui/TabulVw.h"
#include "ui/options/AboutDlg.h"
#include "ui/options/OptionsPages.h"
#include "ui/options/SettingsDlg.h"
#include "widgets/qt/ProgramMessage.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the main view: records the program messages it gets.
class CRecordingView : public QWidget {
public:
    bool event(QEvent* e) override {
        // The type check is what makes the static_cast below valid. EventType() is a call, so it
        // cannot serve as a case label.
        if (e->type() == CProgramMessage::EventType()) {
            messages.push_back(static_cast<CProgramMessage*>(e)->Message());
            return true;
        }
        // Events other than program messages must still reach QWidget, or the widget would lose
        // its normal behaviour.
        return QWidget::event(e);
    }
    // Kept in order of arrival. CategoriesPageTellsTheView compares the whole list, so a message
    // sent twice fails there as well as a missing one.
    std::vector<std::uint32_t> messages;
};

// A start page host with no administrator rights, no shortcut and no service. Its changing calls
// report success without touching the system, and message ids are kept so that a refusal can be
// checked.
class CQuietStartHost : public IStartPageHost {
public:
    // Without these rights the start page refuses the service mode, which
    // StartPageShowsThePeriodKeptAndChoosesLanguages relies on.
    bool IsAdministrator() override { return false; }
    bool ShortcutExists() override { return false; }
    bool CreateShortcut() override { return true; }
    bool DeleteShortcut() override { return true; }
    bool ServiceInstalled() override { return false; }
    bool RunningAsService() override { return false; }
    bool InstallService() override { return true; }
    bool RemoveService() override { return true; }
    bool CopySettingsForService() override { return true; }
    void ShowMessage(int id, unsigned) override { messages.push_back(id); }
    void RestyleInstruments() override {}
    std::vector<int> messages;
};

// Accepts each call and keeps nothing, for tests that need a CMainFrame but do not look at its
// icon. It is handed over before Create, and the frame owns it from then on.
class CFakeTrayBackend : public ITrayBackend {
public:
    bool SupportsMessages() override { return true; }
    bool HostAvailable() override { return true; }
    bool Add(int, const std::string&, bool) override { return true; }
    bool Remove() override { return true; }
    bool SetHidden(bool) override { return true; }
    bool SetIcon(int) override { return true; }
    bool ShowMessage(const std::string&, const std::string&, int, int) override { return true; }
    bool StartTimer(int) override { return true; }
    bool StopTimer() override { return true; }
};

// Answers each question with IDNO and keeps its text, so a test can tell whether and how often the
// program asked.
class CNoAnswer : public IMessagePresenter {
public:
    int Show(const std::string& text, const std::string&, unsigned, int) override {
        questions.push_back(text);
        return IDNO;
    }
    // Notices are dropped, so the question count stays free of them.
    void Notify(const std::string&, const std::string&, unsigned, int) override {}
    std::vector<std::string> questions;
};

// Holds the process-wide state a dialog needs: the globals, a settings store in memory, the start
// page host and the message presenter. Tests add further hooks of their own, and the destructor
// takes most of them back.
class SettingsDlgTest : public CQtTest {
protected:
    SettingsDlgTest() {
        // The reset comes first because the version text set below lives in the same global state.
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        std::strcpy(gTVS.szVersionText, "1.0.0.0");
        CStartDialog::SetHostForTests(&m_host);
        // A step time of 0 keeps the fades from slowing the tests. The steps themselves still run,
        // and the fade observers count them.
        CSettingsDlg::SetFadeStepMs(0);
        CAboutDlg::SetFadeStepMs(0);
        SetMessagePresenter(&m_answer);
    }
    ~SettingsDlgTest() override {
        // The presenter and the host are members of this fixture. They are unhooked in the body
        // because members are destroyed only after it.
        SetMessagePresenter(nullptr);
        CStartDialog::SetHostForTests(nullptr);
        SetSettingsDialogRunner(nullptr);
        SetOptionsHooks({});
        SetModifierKeyQuery(nullptr);
        // Queued work, such as a dialog deleting itself, is run before the global state is reset
        // under it.
        Pump();
        ResetGlobalState();
    }
    // Sets up a dialog without running it modally. The caller owns it even when a parent is given,
    // so it must be destroyed before the parent, which would otherwise delete it a second time.
    static std::unique_ptr<CSettingsDlg> Open(int page, QWidget* parent = nullptr) {
        auto dlg = std::make_unique<CSettingsDlg>(parent);
        // The start page has to be known before OnInitDialog brings it into view.
        dlg->SetStartPage(page);
        dlg->OnInitDialog();
        return dlg;
    }
    // Returns nullopt for a value that was not written, which is how the tests see that a page was
    // not committed.
    static std::optional<std::string> Value(const char* name) {
        return Settings().GetValue(GetRegKeyName(REG_APPLICATION), name);
    }
    // Saves the picture as the reference when asked to, and checks it is there.
    static void CheckReference(const QImage& image, const char* file) {
        // ASSERT leaves only this helper. The calling test goes on with its next step.
        ASSERT_FALSE(image.isNull());
        const std::string path = std::string(TLN_SOURCE_DIR) + "/tests/ui/reference/" + file;
        const char* update = std::getenv("TLN_UPDATE_REFERENCE");
        // Only the exact text "1" overwrites the reference; an unset variable or another text
        // leaves the file alone.
        if (update && std::string(update) == "1") {
            EXPECT_TRUE(image.save(QString::fromStdString(path)));
        }
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    CQuietStartHost m_host;
    CNoAnswer m_answer;
};

TEST_F(SettingsDlgTest, StartPages) {
    // Start value 12 leads to page 8 while the strip stays on tab 0, so page and tab are compared
    // separately. 25245 leads to page 5, and 7 and 0 are page numbers already.
    const struct { int start, page, tab; } cases[] = {{25245, 5, 5}, {12, 8, 0}, {7, 7, 7}, {0, 0, 0}};
    for (const auto& c : cases) {
        auto dlg = Open(c.start);
        EXPECT_EQ(dlg->CurrentPage(), c.page) << c.start;
        EXPECT_EQ(dlg->TabBar()->currentIndex(), c.tab) << c.start;
        // There are eight tabs, 0 to 7, but page 8 exists too and has no tab of its own.
        EXPECT_EQ(dlg->TabBar()->count(), 8);
        EXPECT_EQ(dlg->TabBar()->tabText(5), " Kategorien ");
    }
}

TEST_F(SettingsDlgTest, ViewOpensTheOptionsFromItsCommandsAndMessage) {
    std::vector<int> opened;
    // The runner takes the place of the modal loop. It notes the page the view asked for and
    // returns at once, so the view carries on with its work after the dialog.
    SetSettingsDialogRunner([&](CSettingsDlg& dlg) {
        opened.push_back(dlg.CurrentPage());
        return 0;
    });
    SetOption(OPT_NO_LOG_NO_WEB);
    CMainFrame frame({}, {});
    frame.SetTrayBackend(std::make_unique<CFakeTrayBackend>());
    ASSERT_EQ(frame.Create(), 0);
    ASSERT_TRUE(frame.CreateView());
    // 9 opens page 0, while 6 in the next message opens page 6. The two commands after them open
    // pages 5 and 0, which gives the list {0, 6, 5, 0}.
    SendProgramMessage(frame.View(), UM_OPEN_SETTINGS, 0, 9);
    SendProgramMessage(frame.View(), UM_OPEN_SETTINGS, 0, 6);
    frame.View()->OnCommand(32843);
    // DAYS holds a position in the list of periods and not a number of days: the stored 2 becomes
    // 31 days below.
    SetRegIntValue(REG_APPLICATION, "DAYS", nullptr, 2);
    frame.View()->OnCommand(32860);
    EXPECT_EQ(opened, (std::vector<int>{0, 6, 5, 0}));
    // The low 16 bits hold one bit per house code, with A as bit 0. The runner chose no category,
    // yet bit 0 is set afterwards.
    EXPECT_EQ(gTVS.dwX10HouseCodes & 0xFFFF, 1u) << "at least house code A after the categories";
    EXPECT_EQ(gTVS.nStorageDays, 31) << "the period is read again after the options";
    // The presenter answers IDNO, so the frame is ended by the way that does not ask.
    frame.CloseWithoutQuestion();
}

TEST_F(SettingsDlgTest, RightOnTheLastTabShowsTheNotices) {
    auto dlg = Open(7);
    // The key goes to a control inside the page and not to the dialog, because the arrows have to
    // work wherever the focus is.
    QWidget* inPage = dlg->PageAt(7)->findChild<QLabel*>();
    ASSERT_NE(inPage, nullptr);
    Key(inPage, Qt::Key_Right);
    Pump();
    EXPECT_EQ(dlg->CurrentPage(), 8);
    EXPECT_EQ(dlg->TabBar()->currentIndex(), 7) << "the tab strip still shows tab 7";
    QWidget* inStart = dlg->PageAt(0)->findChild<QComboBox*>("1019");
    dlg->ShowPage(1);
    // A line edit would normally use Left to move its cursor. Here the key changes the page, from
    // 1 to 0.
    Key(dlg->PageAt(1)->findChild<QLineEdit*>("1315"), Qt::Key_Left);
    EXPECT_EQ(dlg->CurrentPage(), 0);
    Key(inStart, Qt::Key_Left);
    EXPECT_EQ(dlg->CurrentPage(), 0) << "left of the first tab stays";
}

TEST_F(SettingsDlgTest, OkCommitsOnlyThePageOnView) {
    auto dlg = Open(0);
    // This change is left behind when the tab changes. It must not turn up as DAYS after OK.
    dlg->PageAt(0)->findChild<QComboBox*>("1019")->setCurrentIndex(3);
    dlg->TabBar()->setCurrentIndex(6);
    EXPECT_EQ(dlg->CurrentPage(), 6);
    dlg->PageAt(6)->findChild<QCheckBox*>("1208")->setChecked(false); // Neujahr
    std::vector<int> opacities;
    CSettingsDlg::SetFadeObserver([&](int a) { opacities.push_back(a); });
    dlg->OnOK();
    // The observer refers to the local vector, so it is removed before the vector goes out of
    // scope.
    CSettingsDlg::SetFadeObserver(nullptr);
    EXPECT_TRUE(dlg->Ended());
    // 1022 is 1023 - 1: ten bits for the fixed holidays with the lowest one, New Year, cleared.
    EXPECT_EQ(Value("HOLIDAYS"), "1022") << "all fixed holidays but New Year";
    EXPECT_FALSE(Value("DAYS")) << "the start page's change is lost";
    // 51 values are 50 steps from 255 down to 0, both ends included.
    ASSERT_EQ(opacities.size(), 51u);
    EXPECT_EQ(opacities.front(), 255);
    EXPECT_EQ(opacities.back(), 0);
}

TEST_F(SettingsDlgTest, AnInvalidPageElsewhereKeepsTheDialogOpen) {
    auto dlg = Open(6);
    // The bad value is on page 1 while page 6 is on view. OK checks pages that are not on view,
    // although it commits only the one that is.
    dlg->PageAt(1)->findChild<QLineEdit*>("1315")->setText("0");
    dlg->PageAt(6)->findChild<QCheckBox*>("1208")->setChecked(false);
    dlg->OnOK();
    EXPECT_FALSE(dlg->Ended());
    EXPECT_EQ(dlg->CurrentPage(), 1);
    // The change on page 6 was valid by itself, so its absence shows that the check of the pages
    // comes before the first write.
    EXPECT_FALSE(Value("HOLIDAYS")) << "nothing is committed";
}

TEST_F(SettingsDlgTest, CountdownOnTheInfoPageStopsForAMouseMove) {
    auto dlg = Open(7);
    EXPECT_EQ(dlg->windowTitle(), "V 1.0.0.0 60 s");
    // The test calls the tick itself instead of waiting. Each tick takes one second off the title,
    // so two lead from 60 to 58.
    dlg->OnTimer();
    dlg->OnTimer();
    EXPECT_EQ(dlg->windowTitle(), "V 1.0.0.0 58 s");
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &move);
    EXPECT_EQ(dlg->windowTitle(), "V 1.0.0.0");
    EXPECT_FALSE(dlg->CountdownRunning());
    // 70 ticks are more than the 60 of a full countdown, so one that was still running would have
    // ended the dialog.
    for (int i = 0; i < 70; ++i)
        dlg->OnTimer();
    // The closing may still be queued, so the events are run before the dialog is taken to be
    // open.
    Pump();
    EXPECT_FALSE(dlg->Ended()) << "the dialog stays until the user ends it";

    auto left = Open(7);
    for (int i = 0; i < 60; ++i)
        left->OnTimer();
    Pump();
    EXPECT_TRUE(left->Ended()) << "closed after 60 ticks";
    // Running out of time counts as a cancel and not as OK.
    EXPECT_EQ(left->result(), QDialog::Rejected);

    auto elsewhere = Open(0);
    for (int i = 0; i < 70; ++i)
        elsewhere->OnTimer();
    Pump();
    EXPECT_FALSE(elsewhere->Ended()) << "no countdown away from the information page";
    EXPECT_EQ(elsewhere->windowTitle(), "V 1.0.0.0");
}

TEST_F(SettingsDlgTest, CloseGuardHoldsWhileEitherInformationDialogIsOpen) {
    SetOption(OPT_NO_LOG_NO_WEB);
    CMainFrame frame({}, {});
    frame.SetTrayBackend(std::make_unique<CFakeTrayBackend>());
    ASSERT_EQ(frame.Create(), 0);
    // The dialog deletes itself, and the QPointer then turns null, so the test can ask for it
    // without touching a dead object.
    QPointer<CAboutDlg> about = ShowAboutDialog();
    auto options = Open(7);
    // One flag stands for both dialogs. It may fall only when the second of them is gone,
    // whichever closes first.
    EXPECT_EQ(IsOptionSet(OPT_ABOUT_OPEN), 1);
    about->OnOK();
    Pump();
    EXPECT_TRUE(about.isNull()) << "the About dialog deleted itself";
    EXPECT_EQ(IsOptionSet(OPT_ABOUT_OPEN), 1) << "the options dialog is still open";
    frame.close();
    EXPECT_TRUE(m_answer.questions.empty()) << "the close request was ignored";
    // Destroying the dialog is enough to give up its hold on the flag, with no OK or Cancel before
    // it.
    options.reset();
    EXPECT_EQ(IsOptionSet(OPT_ABOUT_OPEN), 0);
    frame.close();
    EXPECT_EQ(m_answer.questions.size(), 1u) << "now the frame asks";
    frame.CloseWithoutQuestion();
}

TEST_F(SettingsDlgTest, MailButtonEndsWithoutCommittingAndRoutesItsCommand) {
    std::vector<int> routed;
    SOptionsHooks hooks;
    hooks.routeCommand = [&](int id) { routed.push_back(id); };
    SetOptionsHooks(hooks);
    auto dlg = Open(0);
    // An unsaved change on page 0 that would appear as DAYS if the mail button committed anything.
    dlg->PageAt(0)->findChild<QComboBox*>("1019")->setCurrentIndex(4);
    dlg->ShowPage(3);
    dlg->PageAt(3)->findChild<QPushButton*>("1057")->click();
    EXPECT_TRUE(dlg->Ended());
    EXPECT_EQ(routed, std::vector<int>{32844});
    EXPECT_FALSE(Value("DAYS"));

    auto viaOk = Open(3);
    viaOk->OnOK();
    EXPECT_TRUE(viaOk->Ended());
    EXPECT_EQ(routed.size(), 2u) << "OK on the mail page starts the set-up too";
}

TEST_F(SettingsDlgTest, StartPageShowsThePeriodKeptAndChoosesLanguages) {
    std::vector<int> chosen;
    SOptionsHooks hooks;
    hooks.languages = [] {
        return std::vector<SLanguageMenuEntry>{{0x6F00, 1031, "Deutsch", true}, {0x6F01, 2057, "English", false}};
    };
    hooks.selectLanguage = [&](int command) { chosen.push_back(command); };
    SetOptionsHooks(hooks);
    // Matches the first entry of the list above, so the language box starts at index 0.
    gTVS.wLanguage = 1031;
    // With ten live stores the page shows 200 KB for 24 hours further down. The 1600 KB for the
    // seven days kept are eight times that.
    gTVS.nLiveStores.store(10);
    auto dlg = Open(0);
    auto* storage = dlg->PageAt(0)->findChild<QComboBox*>("1019");
    EXPECT_EQ(storage->currentIndex(), 0) << "no DAYS: the program keeps 7 days";
    EXPECT_EQ(dlg->PageAt(0)->findChild<QLabel*>("1020")->text(), "1600 KB");
    storage->setCurrentIndex(6);
    EXPECT_EQ(dlg->PageAt(0)->findChild<QLabel*>("1020")->text(), "200 KB / 24 h");
    auto* language = dlg->PageAt(0)->findChild<QComboBox*>("1021");
    EXPECT_EQ(language->currentIndex(), 0);
    // Filling a combo box changes its index and sends signals. Those must not reach
    // selectLanguage, or opening the page would switch the language.
    EXPECT_TRUE(chosen.empty()) << "filling the list chooses nothing";
    language->setCurrentIndex(1);
    // The hook gets the entry's command and not its index 1.
    EXPECT_EQ(chosen, std::vector<int>{0x6F01});

    // Choosing the service without rights is refused and the mode stays.
    auto* mode = dlg->PageAt(0)->findChild<QComboBox*>("1103");
    mode->setCurrentIndex(2);
    EXPECT_EQ(mode->currentIndex(), 0);
    EXPECT_EQ(m_host.messages, std::vector<int>{25229});
}

TEST_F(SettingsDlgTest, AutostartEntryInTheUsersFolder) {
    tlntest::CTempDir home("tln-autostart");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because setenv may invalidate what getenv returned. After that the old
    // pointer is only compared with null, to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    // Points the autostart folder into the temporary one, so the user's own entries stay
    // untouched.
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    // The real host is used here instead of m_host, since the desktop file itself is under test.
    CSystemStartHost host(nullptr, CSIDL_STARTUP);
    EXPECT_FALSE(host.ShortcutExists());
    SStartPageValues v;
    v.nStartMode = START_AUTOSTART;
    CommitStartPage(v, host);
    const std::string file = home.Path() + "/autostart/" + DesktopFileName(GetProductTitle());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    SDesktopEntry entry;
    ASSERT_TRUE(ParseDesktopEntry(text.str(), entry)) << file;
    EXPECT_EQ(entry.sName, GetProductTitle());
    ASSERT_EQ(entry.asExec.size(), 1u) << "the program itself, without arguments";
    EXPECT_EQ(entry.asExec[0], GetExePath());
    EXPECT_TRUE(host.ShortcutExists());
    v.nStartMode = START_NONE;
    // The same commit works both ways: START_AUTOSTART wrote the entry, and START_NONE deletes it.
    CommitStartPage(v, host);
    EXPECT_FALSE(fs::exists(file));
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsDlgTest, CategoriesPageTellsTheView) {
    // Declared before the dialog so that it outlives it. The other order would let the parent
    // delete a dialog that the unique_ptr also owns.
    CRecordingView view;
    auto dlg = Open(5, &view);
    // All boxes are cleared first, so the result depends on the two set below and not on the
    // defaults.
    for (QCheckBox* b : dlg->PageAt(5)->findChildren<QCheckBox*>())
        b->setChecked(false);
    dlg->PageAt(5)->findChild<QCheckBox*>("1153")->setChecked(true); // A
    dlg->PageAt(5)->findChild<QCheckBox*>("1155")->setChecked(true); // C
    dlg->OnOK();
    Pump();
    // The value is 8 + 256 = 264, stored as decimal text.
    EXPECT_EQ(Value("TLN_AC"), std::to_string(8 | (1 << 8)));
    // A is bit 0 and C is bit 2, so 1 + 4 = 5. The same 5 must reach the running state in
    // dwX10HouseCodes.
    EXPECT_EQ(Value("TLN_HC"), "5");
    EXPECT_EQ(gTVS.dwX10HouseCodes & 0xFFFF, 5u);
    EXPECT_EQ(view.messages, std::vector<std::uint32_t>{UM_REINIT});
}

TEST_F(SettingsDlgTest, AboutDialogListsTheCo2SensorsAndStartsAfterTheSearch) {
    gTVS.nAirSensors = 1;
    gTVS.g_SDS011Sensors[0].nPort = 4;
    gTVS.aMhz19Sensors[0] = {1, 6};
    // StartAboutAfterSearch reaches the dialog only through this hook, so without it there would
    // be nothing to start.
    SetAboutStarter([] { return StartAboutDlgThread(); });
    bool ctrl = true;
    // Reads ctrl by reference, so changing the variable is enough to release the key for the
    // second call.
    SetModifierKeyQuery([&](int vk) { return vk == MODKEY_CONTROL && ctrl; });
    EXPECT_EQ(StartAboutAfterSearch(), 0) << "CTRL held: no About dialog";
    ctrl = false;
    EXPECT_EQ(StartAboutAfterSearch(), 1);
    Pump();
    CAboutDlg* about = nullptr;
    // The starter returns only a number, so the dialog is looked up among the top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<CAboutDlg*>(w))
            about = a;
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->findChild<QLabel*>("1024")->text(), "4, 6");
    EXPECT_EQ(about->findChild<QLabel*>("1028")->text(), "2");
    EXPECT_EQ(about->windowTitle(), "V 1.0.0.0 60 s");
    about->OnTimer();
    EXPECT_EQ(about->windowTitle(), "V 1.0.0.0 59 s");

    auto options = Open(7);
    EXPECT_EQ(options->PageAt(7)->findChild<QLabel*>("1024")->text(), "4") << "the page leaves the MH-Z19 out";
    // The count is 2 in both dialogs, although the page lists only port 4.
    EXPECT_EQ(options->PageAt(7)->findChild<QLabel*>("1028")->text(), "2");
    std::vector<int> opacities;
    CAboutDlg::SetFadeObserver([&](int a) { opacities.push_back(a); });
    QPointer<CAboutDlg> guard(about);
    about->close();
    Pump();
    CAboutDlg::SetFadeObserver(nullptr);
    SetAboutStarter(nullptr);
    EXPECT_TRUE(guard.isNull());
    // 26 values are 25 steps, half as many as in the options dialog. The first step gives 255 * 24
    // / 25 = 244.8, cut to 244.
    ASSERT_EQ(opacities.size(), 26u);
    EXPECT_EQ(opacities[0], 255);
    EXPECT_EQ(opacities[1], 244);
    EXPECT_EQ(opacities.back(), 0);
}

TEST_F(SettingsDlgTest, Pictures) {
    // Fixed devices and counts keep the pictures independent of the hardware on the machine that
    // draws them.
    gTVS.nTLNAdapters = 1;
    gTVS.g_TLNAdapters[0].nPort = 3;
    gTVS.nGpsDevices = 1;
    gTVS.aGpsInfo[0].nPort = 4;
    gTVS.nX10Devices = 0;
    gTVS.nLiveStores.store(4);
    for (const auto& [page, file] : {std::pair{0, "options_page0.png"}, std::pair{7, "options_page7.png"}}) {
        auto dlg = Open(page);
        dlg->resize(520, 460);
        dlg->show();
        // Lets the layout settle at the new size before the picture is taken.
        Pump();
        CheckReference(dlg->grab().toImage(), file);
    }
    QPointer<CAboutDlg> about = ShowAboutDialog();
    about->resize(480, 320);
    Pump();
    CheckReference(about->grab().toImage(), "about_dialog.png");
    about->OnOK();
    Pump();
}

} // namespace
