/*
 * Runs the program's main window from start-up to exit: it places the window, has the devices
 * searched, builds the menus, tool bar, status bar and tray icon, routes commands and takes
 * everything down in order. Command ids tie it together: BuildActions makes one action per id, the
 * menus and the tool bar show it, UpdateCommands sets its state, and OnCommand offers it to the
 * frame, then the view, then the application. Tray clicks arrive through the Qt backend and
 * CSystemTray, while alerts go out the same way after CAlertThrottle has agreed. Window position
 * and view type pass between gTVS and the settings. Functions given by SetAppCommands must be in
 * place before Create, because the menus are built there; OnDestroy and ShutDown each do their
 * work once, guarded by a flag.
 */
#include "ui/MainFrame.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QWhatsThis>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "core/calendar/Calendar.h"
#include "core/calendar/WeekdayName.h"

#include "core/update/UpdateCheck.h"
#include "core/codes/Categories.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/store/DayFiles.h"
#include "core/system/SysInfo.h"
#include "core/system/Utilities.h"
#include "grid/RefreshScheduler.h"
#include "grid/qt/IconTable.h"
#include "ui/CommandTable.h"
#include "ui/DayCombo.h"
#include "ui/FrameShutdown.h"
#include "ui/TabulVw.h"
#include "ui/TtyMonitor.h"
#include "widgets/qt/ProgramMessage.h"

namespace {
// The main window ProgramMainFrame answers with.
CMainFrame* s_pProgramFrame = nullptr;
} // namespace

// Null until Create has built the window's parts, and null again once ShutDown has run, so a
// caller has to test the result.
CMainFrame* ProgramMainFrame() {
    return s_pProgramFrame;
}

// Icon 155, the program's picture: a white "T" on a blue tile, drawn at the sizes asked for.
QIcon ProgramIcon() {
    // Built on the first call and shared afterwards. QPixmap needs a running QGuiApplication, so
    // the first call must not come from a static initialiser. Sizes scale with the tile: at 16 the
    // corner radius is 3.2 and the letter 12 pixels high, at 48 they are 9.6 and 36.
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 24, 32, 48}) {
            QPixmap pm(size, size);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(0x1F, 0x5F, 0xB0));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
            QFont f("DejaVu Sans");
            f.setBold(true);
            f.setPixelSize(size * 3 / 4);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, "T");
            // The painter has to let go of the pixmap before the icon takes it over; a pixmap
            // should not be copied while it is still being painted on.
            p.end();
            i.addPixmap(pm);
        }
        return i;
    }();
    return icon;
}

// The desktop's tray through QSystemTrayIcon.
class CQtTrayBackend : public ITrayBackend {
public:
    // Icon and timer are members and also children of the frame. That works because the frame's
    // unique_ptr destroys the backend before the QObject base deletes its children, and a
    // destroyed child takes itself off its parent's list. The frame must therefore keep owning the
    // backend by that pointer.
    explicit CQtTrayBackend(QObject* owner) : m_icon(owner), m_timer(owner) {}
    QSystemTrayIcon& Icon() { return m_icon; }
    QTimer& Timer() { return m_timer; }
    bool SupportsMessages() override { return QSystemTrayIcon::supportsMessages(); }
    bool HostAvailable() override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    // Without a tray host it fails before anything is changed, so the add can be tried again
    // later. Picture and tip are set before the icon becomes visible, since Qt expects an icon to
    // have a picture when it is shown.
    bool Add(int icon, const std::string& tip, bool hidden) override {
        if (!HostAvailable())
            return false;
        SetIcon(icon);
        m_icon.setToolTip(QString::fromStdString(tip));
        m_icon.setVisible(!hidden);
        return true;
    }
    bool Remove() override {
        m_icon.hide();
        return true;
    }
    bool SetHidden(bool hidden) override {
        m_icon.setVisible(!hidden);
        return true;
    }
    bool SetIcon(int icon) override {
        // Number 155 and negative numbers give the program's own tile; other numbers are looked up
        // in the grid's icon table at 16 pixels.
        m_icon.setIcon(icon == 155 || icon < 0 ? ProgramIcon() : QIcon(CIconTable::Icon(icon, 16)));
        return true;
    }
    bool ShowMessage(const std::string& title, const std::string& text, int kind, int timeoutMs) override {
        if (text.empty())
            return true; // nothing new is shown; a shown balloon times out
        // A kind that is neither warning nor error is shown as information.
        const auto icon = kind == NIIF_WARNING ? QSystemTrayIcon::Warning
                          : kind == NIIF_ERROR ? QSystemTrayIcon::Critical
                                               : QSystemTrayIcon::Information;
        m_icon.showMessage(QString::fromStdString(title), QString::fromStdString(text), icon, timeoutMs);
        return true;
    }
    bool StartTimer(int periodMs) override {
        // Starting a running QTimer restarts it with the new period, so a change of period needs
        // no stop first.
        m_timer.start(periodMs);
        return true;
    }
    bool StopTimer() override {
        m_timer.stop();
        return true;
    }

private:
    QSystemTrayIcon m_icon;
    QTimer m_timer;
};

// ---- CAlertThrottle ----

CAlertThrottle::SDecision CAlertThrottle::Decide(QPoint cursor, std::uint64_t nowMs) {
    // Alerts with the cursor at the remembered point are shown twice and then held back; elsewhere
    // one is shown once more than a minute has passed since the last beep. With the counter and
    // last tick at 0 and the cursor at rest, alerts at 61000, 62000 and 63000 ms give show with
    // beep, show without beep, and nothing. If the cursor then moves, an alert at 100000 is held
    // back (39000 ms since the beep), and one at 121001 shows and beeps.
    SDecision d;
    const bool minutePassed = nowMs - m_dwLastTick > 60000;
    if (cursor == m_ptLast) {
        if (m_nWithoutMove < 2) {
            d.bShow = true;
            ++m_nWithoutMove;
            if (minutePassed) {
                d.bBeep = true;
                m_dwLastTick = nowMs;
            }
        }
    } else if (minutePassed) {
        // The new position is taken over together with a shown alert. A move inside the minute
        // leaves the old point in place, so the next alert is still compared with that. Resetting
        // the counter allows two further alerts at the new spot.
        m_ptLast = cursor;
        d.bShow = d.bBeep = true;
        m_nWithoutMove = 0;
        m_dwLastTick = nowMs;
    }
    return d;
}

// ---- creation ----

CMainFrame::CMainFrame(SUiHooks hooks, SFrameOptions options, QWidget* parent)
    : QMainWindow(parent), m_hooks(std::move(hooks)), m_options(options) {
    setObjectName("TarvelinMain");
    setWindowIcon(ProgramIcon());
    // The cursor position is read through this function by the alert throttle, the F1 help and the
    // tray menu, so replacing it changes all three together.
    m_cursor = [] { return QCursor::pos(); };
    // With this option set there is no log object, which is why the alert and shut-down code tests
    // m_pLog before writing.
    if (!IsOptionSet(OPT_NO_LOG_NO_WEB))
        m_pLog = std::make_unique<CLog>();
    // A single shot of 300 ms that moveEvent and resizeEvent restart: dragging the window leads to
    // one write of the settings after it has come to rest, not one per event.
    m_positionTimer.setSingleShot(true);
    m_positionTimer.setInterval(300);
    connect(&m_positionTimer, &QTimer::timeout, this, &CMainFrame::SavePosition);
    // Started at the end of Create, when the actions exist, and stopped in OnDestroy before the
    // view is torn down.
    m_updateTimer.setInterval(250);
    connect(&m_updateTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommands);
    // Looks once a second for a tray host. It is started when the icon could not be added, and a
    // tick does nothing unless an add is still pending.
    m_trayHostTimer.setInterval(1000);
    connect(&m_trayHostTimer, &QTimer::timeout, this, [this] {
        if (m_pTray && m_pTray->IsAddPending() && QSystemTrayIcon::isSystemTrayAvailable())
            m_pTray->OnTrayHostChanged();
    });
    // The raw pointer serves for the connections, as ownership moves to SetTrayBackend below. The
    // lambdas read m_pTray when they fire, not now, because the tray object does not exist yet at
    // this point. If the backend is replaced later, its timer and icon go and take these
    // connections with them.
    auto backend = std::make_unique<CQtTrayBackend>(this);
    CQtTrayBackend* qt = backend.get();
    connect(&qt->Timer(), &QTimer::timeout, this, [this] { m_pTray->OnTimer(); });
    // Single and double click are translated to the mouse messages CSystemTray works with. Other
    // reasons, such as the right click, are dropped here; the context menu is attached to the icon
    // in OnTaskbarCreated.
    connect(&qt->Icon(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            m_pTray->OnTrayNotify(kTrayIconId, TRAY_LBUTTONDOWN);
        else if (r == QSystemTrayIcon::DoubleClick)
            m_pTray->OnTrayNotify(kTrayIconId, TRAY_LBUTTONDBLCLK);
    });
    connect(&qt->Icon(), &QSystemTrayIcon::messageClicked, this,
            [this] { m_pTray->OnTrayNotify(kTrayIconId, TRAY_BALLOONUSERCLICK); });
    SetTrayBackend(std::move(backend));
}

// ShutDown returns at once if it has run before. It is called from the body, while the members it
// uses, such as the tray, the log and the timers, still exist.
CMainFrame::~CMainFrame() {
    ShutDown();
    SetUiMessageRouter(nullptr);
}

void CMainFrame::SetTrayBackend(std::unique_ptr<ITrayBackend> backend) {
    // The tray object is built on a reference to the backend, so it has to go before the backend
    // is replaced; the other order would leave it with a dangling reference while it is destroyed.
    m_pTray.reset();
    m_pTrayBackend = std::move(backend);
    m_pTray = std::make_unique<CSystemTray>(*m_pTrayBackend);
    m_pTray->SetMenuCommands({TrayMenu132().begin(), TrayMenu132().end()});
}

// Call this before Create: BuildMenus asks the second function once per entry and leaves out what
// is not available. Setting it later still changes how commands run and are enabled, but brings no
// menu entry back.
void CMainFrame::SetAppCommands(std::function<int(int)> run, std::function<bool(int)> available) {
    m_appCommand = std::move(run);
    m_appAvailable = std::move(available);
}

SScreenFacts CMainFrame::ScreenFacts() {
    SScreenFacts f;
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        f.screenWidth = s->geometry().width();
        f.screenHeight = s->geometry().height();
    }
    // The device count can be 0 or, after a cancelled search, -1; the rectangle is asked for with
    // at least one device.
    GetDefaultWindowRect(DWR_ABOVE_CHART, std::max(1, gTVS.nGpsDevices), f.defaultRect);
    f.onMonitor = [](const SRect& rc) { return IsRectOnMonitor(rc) != 0; };
    f.monitorOf = [](const SRect& rc) { return Desktop().WorkAreaNearest(rc); };
    return f;
}

std::string CMainFrame::WeekdayAbbreviation(int year, int month, int day) {
    return ProgramWeekdayName(WeekdayOf(year, month, day));
}

QCursor CMainFrame::SharedCursor(int slot) {
    // The pictures of the program's own cursors are taken from the desktop's cursor theme.
    static constexpr Qt::CursorShape shapes[20] = {
        Qt::IBeamCursor,    Qt::PointingHandCursor, Qt::SizeHorCursor,  Qt::SizeVerCursor,   Qt::CrossCursor,
        Qt::OpenHandCursor, Qt::ClosedHandCursor,   Qt::SizeAllCursor,  Qt::SplitHCursor,    Qt::SplitVCursor,
        Qt::DragMoveCursor, Qt::DragCopyCursor,     Qt::DragLinkCursor, Qt::ForbiddenCursor, Qt::WhatsThisCursor,
        Qt::BusyCursor,     Qt::WaitCursor,         Qt::UpArrowCursor,  Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
    };
    // A slot outside 0 to 19 gives the plain arrow. The bound has to follow the size of the table
    // above.
    return QCursor(slot >= 0 && slot < 20 ? shapes[slot] : Qt::ArrowCursor);
}

// The order matters: the window is placed first, then the devices are searched, then the view type
// is read again, and the menus, tool bar and tray come last. The view is not made here but in
// CreateView. Returns 0, or does not return if the search is cancelled.
int CMainFrame::Create() {
    // The first placement, from the settings and the screens.
    std::string vt;
    // Here the return value tells only whether the setting was found, negative meaning it was not;
    // the text itself lands in vt.
    const bool hasVt = GetRegIntValue(REG_APPLICATION, "VT", nullptr, 0, 0, &vt) >= 0;
    // Each view type keeps its own window position, type 3 for instance under TLN_WP3. A missing
    // entry becomes nullopt, which differs from an empty text.
    const auto position = [](int type) -> std::optional<std::string> {
        std::string text;
        if (GetRegIntValue(REG_APPLICATION, FormatText("TLN_WP%d", type).c_str(), nullptr, 0, 0, &text) < 0)
            return std::nullopt;
        return text;
    };
    const SFirstPlacement first = FirstWindowPlacement(true, hasVt ? std::optional<std::string>(vt) : std::nullopt,
                                                       gTVS.nViewType, position, {0, 0, 1024, 700}, ScreenFacts());
    gTVS.nViewType = first.nViewType;
    if (first.bNoStoredPosition)
        gTVS.dwFacts.fetch_or(FACT_NO_STORED_POSITION);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    PlaceWindow(first.rc);

    // The window side of start-up.
    const int station = m_hooks.findWeatherStation ? m_hooks.findWeatherStation() : 0;
    // Done before the boards are started and the search runs, so that an id written by them is not
    // overwritten with this placeholder.
    for (SAdapterInfo& a : gTVS.g_TLNAdapters)
        std::snprintf(a.szId, sizeof a.szId, "NoAdapter");
    gTVS.dwStartupBits |= STARTUP_WINDOW_SIDE;
    if (!m_options.bOtherInstance && m_hooks.startBoards)
        m_hooks.startBoards();
    if (station > 0 && m_hooks.startWeatherThread)
        m_hooks.startWeatherThread(1);
    // The included ports, where the COM-port manager's check boxes store them.
    for (int i = 0; i < 8; ++i) {
        // No text buffer is passed here, so the return value itself is the number to store, unlike
        // the reads of VT and TLN_WP above, where only its sign counts.
        const int block = GetRegIntValue(CAT_COMPORTS, FormatText("UsedBlock%d", i).c_str(), nullptr);
        gTVS.UsedBlock[i].store(static_cast<dword>(block));
    }
    // Without a dialog hook the search counts as done and start-up goes on. SEARCH_NO_DIALOG is a
    // result of the hook itself and leads to the port tests without a dialog.
    const int search = m_hooks.runSearchDialog ? m_hooks.runSearchDialog(this) : SEARCH_OK;
    if (search == SEARCH_CANCEL)
        SearchCancelled(); // does not return
    if (search == SEARCH_NO_DIALOG)
        RunPurifySearch();
    // The type chosen for the first placement holds only up to here. It is reset and read afresh
    // after the search, so without a stored VT the program starts with type 0, whatever the
    // placement used.
    gTVS.nViewType = 0;
    if (GetRegIntValue(REG_APPLICATION, "VT", nullptr, 0, 0, &vt) >= 0)
        gTVS.nViewType = ViewTypeFromText(vt);
    gTVS.dwStartupBits |= STARTUP_VIEW_TYPE_READ;
    WriteViewStateDefaults(gTVS);
    std::string exeFolder = GetExePath();
    // Keeps the path up to and including the last slash: /opt/app/prog becomes /opt/app/. Without
    // a slash, rfind gives npos, npos + 1 wraps to 0 and the folder is empty.
    exeFolder = exeFolder.substr(0, exeFolder.rfind('/') + 1);
    std::snprintf(gTVS.szExeFolder, sizeof gTVS.szExeFolder, "%s", exeFolder.c_str());

    setWindowTitle(QString::fromStdString(
        CaptionText(GetProductTitle(), Str(ViewTypeLabelId(gTVS.nViewType)), GetVersionString(1), false)));
    // BuildActions comes first because the menus and the tool bar look their actions up by id.
    // FillDaySelector fills the combo box that BuildToolBar makes, and OnTaskbarCreated attaches
    // the tray menu that BuildMenus makes.
    BuildActions();
    BuildMenus();
    BuildToolBar();
    BuildStatusBar();
    FillDaySelector();
    OnTaskbarCreated();
    // The frame becomes reachable for the rest of the program only now, with its menus, bars and
    // tray in place.
    s_pProgramFrame = this;
    ApplyFrameStyle();
    SetUiMessageRouter(this);
    SetDeviceAlertSink(this);
    // A serial device plugged in or pulled out is told in a balloon.
    new CTtyMonitor([this](int textId) { ShowAlert(textId, NIIF_INFO, 30, 0); }, this);
    m_updateTimer.start();
    // Set last: until then the moves and resizes of start-up do not start the position timer, and
    // key presses do not refresh the command states.
    m_bCreated = true;
    return 0;
}

// The main window takes ownership of the view as its central widget. False means that the view's
// OnCreate reported a failure; the view then stays in place and goes with the frame.
bool CMainFrame::CreateView() {
    m_pView = new CTabulVw(*this, m_doc, m_hooks, this);
    setCentralWidget(m_pView);
    return m_pView->OnCreate() == 0;
}

// Ends the process from within Create. The search threads get up to 20 steps of 500 ms, so 10
// seconds, to finish. std::exit does not unwind the stack, so a frame held in a local variable is
// not destroyed and ShutDown does not run for it.
void CMainFrame::SearchCancelled() {
    TerminateAll();
    for (int i = 0; i < 20 && gTVS.SearchThreads.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    gTVS.nMfcCards = 0;
    gTVS.nGsmDevices = gTVS.nGpsDevices = gTVS.nX10Devices = -1;
    if (m_hooks.clearModemRunFlag)
        m_hooks.clearModemRunFlag();
    std::exit(-124);
}

// Starts the port tests and blocks for up to 300 steps of 100 ms, 30 seconds, while search threads
// are running. After that start-up goes on even if some have not finished.
void CMainFrame::RunPurifySearch() {
    gTVS.dwStartupBits |= STARTUP_TEST_MODE;
    DebugOut("+PURIFY_BITSET\n");
    if (m_hooks.startPortTests)
        m_hooks.startPortTests();
    for (int step = 0; step < 300 && gTVS.SearchThreads.load() > 0; ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Makes one QAction per command id and keeps it in m_Actions, where the menus, the tool bar and
// UpdateCommands find it. The menu rows go first, so a command's text comes from its first menu
// row and the key-only rows add further keys.
void CMainFrame::BuildActions() {
    auto make = [this](const SMenuEntry& e) {
        if (!e.nId)
            return;
        if (QAction* known = Action(e.nId)) {
            // A further row of a command adds its key: the command answers every key it has.
            if (e.pszKeys && *e.pszKeys)
                known->setShortcuts(known->shortcuts() << QKeySequence(QString::fromLatin1(e.pszKeys)));
            return;
        }
        QAction* a = new QAction(this);
        if (e.pszText) {
            const std::string text = e.pszText;
            // Cuts the key label off: "Drucken" stays of "Drucken\tStrg+P". BuildMenus puts the
            // full text back for the menu entry.
            a->setText(QString::fromStdString(text.substr(0, text.find('\t'))));
        }
        if (e.pszKeys && *e.pszKeys)
            a->setShortcut(QKeySequence(QString::fromLatin1(e.pszKeys)));
        a->setShortcutContext(Qt::WindowShortcut);
        a->setData(e.nId);
        // The string with the command's own id holds the status line text, ended by ", F1", and
        // after a line break the short tool tip. A text from ToolTipText replaces that tip further
        // down.
        const std::string prompt = HasStr(e.nId) ? Str(e.nId) : std::string();
        const auto nl = prompt.find('\n');
        a->setStatusTip(QString::fromStdString(prompt.substr(0, prompt.find(", F1"))));
        if (nl != std::string::npos)
            a->setToolTip(QString::fromStdString(prompt.substr(nl + 1)));
        const int id = e.nId;
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        // Adding the action to the frame itself makes its shortcut work even if it stands in no
        // menu and on no tool bar.
        addAction(a);
        m_Actions[e.nId] = a;
    };
    for (const SMenuEntry& e : MenuEntries())
        make(e);
    for (const SMenuEntry& e : KeyOnlyCommands())
        make(e);
    // Two commands added by hand. Should a table already hold one of the ids, nothing changes,
    // since these rows bring no key.
    make({0, ID_TRAY_RESTORE, "Wiederherstellen", ""});
    make({0, ID_DAY_SELECTOR, nullptr, ""});
    for (int id : std::initializer_list<int>{ID_VIEW_MINIMAL, ID_VIEW_BASIC, ID_VIEW_DETAIL, ID_VIEW_CONFIG,
                                             ID_VIEW_CONSUMPTION, ID_NIGHT_DESIGN, 59392, 59393})
        if (QAction* a = Action(id))
            a->setCheckable(true);
    for (auto& [id, a] : m_Actions) {
        // Asked after the actions exist, so a text tied to the state of the charts or receivers
        // wins over the one from the prompt string. UpdateCommands renews the tips of the three
        // chart buttons later.
        const std::string tip = ToolTipText(id);
        if (!tip.empty())
            a->setToolTip(QString::fromStdString(tip));
        // Tool-bar pictures from the grid's icon table, one per command.
        a->setIcon(QIcon(CIconTable::Icon(id % kGridIconCount, 16)));
    }
}

// Returns true when the key opened a menu, which makes eventFilter swallow it. Shift and the
// keypad flag are ignored; with another modifier, an open popup or a key that yields no single
// character the key goes its normal way.
bool CMainFrame::OpenMenuByKey(const QKeyEvent& key) {
    // The menu bar has the focus once Alt was pressed and released alone; a title's key then
    // opens that menu. Alt with the letter stays the command's shortcut.
    if (!menuBar()->hasFocus() || QApplication::activePopupWidget() ||
        (key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != Qt::NoModifier || key.text().size() != 1)
        return false;
    // The typed letter is raised to upper case, so the keys in the menu table have to be upper
    // case to match.
    const QChar typed = key.text().at(0).toUpper();
    const QList<QAction*> titles = menuBar()->actions();
    const std::span<const SMenuTitle> menus = MenuTitles();
    // Title i of the menu bar is taken to be entry i of the table. This holds because BuildMenus
    // adds the menus in table order; a menu inserted elsewhere in the bar would shift the match.
    for (std::size_t i = 0; i < menus.size() && i < static_cast<std::size_t>(titles.size()); ++i)
        if (typed == QChar::fromLatin1(menus[i].chKey)) {
            menuBar()->setActiveAction(titles[static_cast<qsizetype>(i)]);
            return true;
        }
    return false;
}

// Null for an id without an action, so callers that take ids from other lists than the menu
// entries test the result.
QAction* CMainFrame::Action(int id) const {
    const auto it = m_Actions.find(id);
    return it == m_Actions.end() ? nullptr : it->second;
}

// Walks the entries once per title and picks those with the title's letter, so the order of
// entries inside a menu is their order in the table. An entry with id 0 is a separator.
void CMainFrame::BuildMenus() {
    for (const SMenuTitle& t : MenuTitles()) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(t.pszTitle));
        for (const SMenuEntry& e : MenuEntries()) {
            if (e.chMenu != t.chMenu)
                continue;
            if (!e.nId) {
                menu->addSeparator();
                continue;
            }
            if (m_appAvailable && !m_appAvailable(e.nId))
                continue; // an online page without an address has no entry
            // No null test is needed: BuildActions has made an action for every menu entry with an
            // id.
            QAction* a = Action(e.nId);
            a->setText(QString::fromUtf8(e.pszText)); // with the key label after the tab
            menu->addAction(a);
        }
        // Refreshes the states as the menu opens, so the entries do not lag behind the selection
        // by up to one 250 ms tick.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);
        if (t.chMenu == 'H' && m_languageEntries) {
            // The installed languages, listed afresh each time the menu opens.
            QMenu* languages = menu->addMenu("&Sprache");
            languages->menuAction()->setData(ID_LANGUAGE_MENU);
            connect(languages, &QMenu::aboutToShow, this, [this, languages] {
                // Deletes the actions of the previous opening, so the check mark always follows
                // the list delivered now.
                languages->clear();
                auto* group = new QActionGroup(languages);
                for (const SLanguageMenuEntry& e : m_languageEntries()) {
                    QAction* a = languages->addAction(QString::fromStdString(e.strText));
                    a->setCheckable(true);
                    a->setChecked(e.bChecked);
                    a->setData(e.nCommand);
                    group->addAction(a);
                    const int command = e.nCommand;
                    connect(a, &QAction::triggered, this, [this, command] {
                        if (m_appCommand)
                            m_appCommand(command);
                    });
                }
            });
        }
    }
    // The tray menu has actions of its own, not those in m_Actions, so its texts and the bold
    // default can differ from the menu bar. UpdateCommands does not touch them; they stay enabled.
    m_pTrayMenu = new QMenu(this);
    for (int id : TrayMenu132()) {
        if (!id) {
            m_pTrayMenu->addSeparator();
            continue;
        }
        QAction* a = new QAction(m_pTrayMenu);
        a->setText(QString::fromStdString(id == ID_MINIMIZE_TO_TRAY ? Str(22121)
                                          : id == 57664             ? std::string("Info über TarvelinNet")
                                                                    : Str(id)));
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_pTrayMenu->addAction(a);
        if (id == ID_TRAY_RESTORE) {
            QFont f = a->font();
            f.setBold(true); // the double-click default
            a->setFont(f);
        }
    }
}

// The event filter goes on the application, not on the tool bar, so eventFilter sees the events of
// other widgets too; its menu key and shortcut handling rest on this as well. An id in the list
// that has no action adds no button.
void CMainFrame::BuildToolBar() {
    m_pToolBar = addToolBar("Symbolleiste");
    m_pToolBar->setObjectName("ToolBar129");
    m_pToolBar->setMovable(false);
    m_pToolBar->setIconSize(QSize(16, 16));
    // Every tool-tip request of the tool bar notes where the cursor stands, as the alert
    // throttle compares (the tips are asked of the tool bar's buttons).
    qApp->installEventFilter(this);
    for (int id : ToolBar129()) {
        if (!id) {
            m_pToolBar->addSeparator();
        } else if (id == ID_DAY_SELECTOR) {
            // The day selector is a widget of its own instead of a button, so it is made here and
            // not taken from m_Actions.
            m_pDayCombo = new CDayCombo(m_pToolBar);
            m_pDayCombo->setObjectName("DayCombo32830");
            m_pDayCombo->setFixedWidth(137);
            m_pDayCombo->setMaxVisibleItems(16);
            m_pDayCombo->view()->setMinimumWidth(140);
            m_pDayCombo->setToolTip(QString::fromStdString(Str(13324)));
            m_pToolBar->addWidget(m_pDayCombo);
        } else if (QAction* a = Action(id)) {
            m_pToolBar->addAction(a);
        }
    }
}

// The first pane is the one SetStatusPane and UpdateCommands write to; plain messages use the
// bar's own message area.
void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setToolTip(QString::fromStdString(Str(13418)));
    m_pPane61446 = new QLabel(bar);
    m_pPane61446->setObjectName("Pane61446");
    m_pPane61446->setMinimumWidth(40);
    bar->addPermanentWidget(m_pPane61446);
    for (const char* name : {"CAP", "NUM", "SCRL"}) {
        auto* pane = new QLabel(name, bar);
        pane->setObjectName(name);
        pane->setEnabled(false);
        bar->addPermanentWidget(pane);
    }
}

// Lists the stored days, taken from names of exactly eight characters in the Data folder. If none
// are found, DaySelectorEntries still runs with an empty list and decides what the box shows.
void CMainFrame::FillDaySelector() {
    if (!m_pDayCombo)
        return;
    std::vector<std::string> names;
    CFileNames found;
    if (CFindSortedFiles().Find(1, found, FormatText("%sData/????????", gTVS.szData_Path_buffer), 2))
        for (const SFindEntry& e : found.Entries())
            names.push_back(e.name);
    // Also weeds out days that do not exist: mktime carries them over into the next month.
    // February 31, 2023 comes back as March 3, so tm_mday is 3 instead of 31 and the result is
    // nullopt. tm_isdst -1 leaves summer time to the library.
    const auto weekday = [](int y, int m, int d) -> std::optional<std::string> {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        tm.tm_hour = 1;
        tm.tm_isdst = -1;
        if (std::mktime(&tm) == static_cast<std::time_t>(-1) || tm.tm_mday != d)
            return std::nullopt;
        return WeekdayAbbreviation(y, m, d);
    };
    m_pDayCombo->clear();
    for (const std::string& e : DaySelectorEntries(names, Str(16000), weekday))
        m_pDayCombo->addItem(QString::fromStdString(e));
    m_pDayCombo->setCurrentIndex(0);
}

// The first call creates the icon; later calls, for a tray that has been started again, only
// insert it once more.
int CMainFrame::OnTaskbarCreated() {
    if (m_bTrayLoaded)
        return m_pTray->InsertTrayIcon(), 0;
    m_bTrayLoaded = true;
    const std::string title = GetProductTitle();
    const std::string tip =
        FormatText("%s\n%s %s\n%s", title.c_str(), Str(20928).c_str(), GetVersionString(1).c_str(), Str(20906).c_str());
    const std::string balloon = FormatText("%s %s", GetExeFileName().c_str(), GetRecordingStatusText().c_str());
    m_pTray->ClearTrayState();
    m_pTray->SetMenuCommands({TrayMenu132().begin(), TrayMenu132().end()});
    // On failure the target is set all the same, so clicks reach the frame once the timer has
    // found a tray host and the add has succeeded.
    if (m_pTray->CreateTrayIcon(tip, 155, false, &balloon, &title, NIIF_INFO, 30)) {
        m_pTray->SetTrayMenuDefault(0, true);
        m_pTray->SetNotifyTarget(this);
    } else {
        m_pTray->SetNotifyTarget(this);
        m_trayHostTimer.start(); // the add waits for a tray host
    }
    // Only the Qt backend has a real icon to hang the menu on; with another backend the menu opens
    // through ShowTrayMenu.
    if (auto* qt = dynamic_cast<CQtTrayBackend*>(m_pTrayBackend.get()))
        qt->Icon().setContextMenu(m_pTrayMenu);
    return 0;
}

// setFixedSize sets minimum and maximum together, so freeing the size also needs the minimum put
// back to 0, and in that order; otherwise the window would be forced to the largest size. The
// fixed case freezes the current size, so the window has to be placed before.
void CMainFrame::ApplyFrameStyle() {
    // A fixed frame cannot be resized by dragging; the window keeps its size.
    if (IsOptionSet(OPT_FRAME_STYLE))
        setFixedSize(size());
    else
        setFixedSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), setMinimumSize(0, 0);
}

// ---- geometry ----

void CMainFrame::PlaceWindow(const SWindowRect& rc) {
    // move counts from the outer corner with the window border, resize sets the inner size.
    // SavePosition and OnDestroy store the same mix, frameGeometry for the corner and width and
    // height for the size, so the window does not creep by the border from run to run.
    move(rc.x, rc.y);
    resize(rc.width, rc.height);
}

void CMainFrame::RememberWindowRect() {}

void CMainFrame::ShowStatusBar(bool on) {
    statusBar()->setVisible(on);
    if (QAction* a = Action(ID_VIEW_STATUS_BAR))
        a->setChecked(on);
}

void CMainFrame::ShowToolBar(bool on) {
    if (m_pToolBar)
        m_pToolBar->setVisible(on);
    if (QAction* a = Action(ID_VIEW_TOOLBAR))
        a->setChecked(on);
}

void CMainFrame::EnableCommand(int id, bool on) {
    if (QAction* a = Action(id))
        a->setEnabled(on);
}

// Pane 0 is the message area, where the text stays until it is replaced; any other number means
// the one label on the right.
void CMainFrame::SetStatusPane(int pane, const std::string& text) const {
    if (pane == 0)
        statusBar()->showMessage(QString::fromStdString(text));
    else if (m_pPane61446)
        m_pPane61446->setText(QString::fromStdString(text));
}

// Skipped for a fixed frame and for a minimised or hidden window, whose geometry is not worth
// keeping. OnDestroy does its own saving, since it stops the timer that leads here.
void CMainFrame::SavePosition() {
    if (IsOptionSet(OPT_FRAME_STYLE) || isMinimized() || !isVisible())
        return;
    const QRect g = frameGeometry();
    SRect monitor{0, 0, 1920, 1080};
    // QRect's right() and bottom() name the last pixel, while this rectangle ends one past it: a
    // screen 1920 wide at 0 has right() 1919 and gives 1920.
    if (const QScreen* s = screen())
        monitor = {s->geometry().left(), s->geometry().top(), s->geometry().right() + 1, s->geometry().bottom() + 1};
    const SWindowRect rc = ClampToMonitor({g.x(), g.y(), width(), height()}, monitor);
    // The move sends a moveEvent, which starts the timer again; the next run finds the window
    // inside the monitor and moves nothing.
    if (rc.x != g.x() || rc.y != g.y())
        move(rc.x, rc.y);
    const std::string text = PositionText(rc);
    // The position is kept per view type, and VT remembers which type to restore at the next
    // start.
    SetRegTextValue(REG_APPLICATION, FormatText("TLN_WP%d", gTVS.nViewType).c_str(), nullptr, text);
    SetRegIntValue(REG_APPLICATION, "VT", nullptr, gTVS.nViewType);
    if (gTVS.nLogLevel > 3)
        DebugOut("WindowPosition %s\n", text.c_str());
}

void CMainFrame::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    if (m_bCreated && !IsOptionSet(OPT_FRAME_STYLE))
        m_positionTimer.start();
}

void CMainFrame::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (m_bCreated && !IsOptionSet(OPT_FRAME_STYLE))
        m_positionTimer.start();
}

void CMainFrame::showEvent(QShowEvent* e) {
    m_bVisible.store(true);
    QMainWindow::showEvent(e);
}

void CMainFrame::hideEvent(QHideEvent* e) {
    m_bVisible.store(false);
    QMainWindow::hideEvent(e);
}

void CMainFrame::changeEvent(QEvent* e) {
    // Qt sends this event both when the window becomes active and when it stops being so; the
    // second test picks the first case. The focus then goes to the grid, so that keys work there
    // at once.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        // Once the frame has the focus, the tray icon is not needed any more.
        m_pTray->HideTrayIcon();
        if (m_pGridWnd)
            m_pGridWnd->setFocus();
    }
    QMainWindow::changeEvent(e);
}

// ---- commands ----

std::string CMainFrame::ToolTipText(int id) const {
    if (id == 32826 && gTVS.nGpsDevices <= 0)
        return Str(13417); // the 3-D chart shows the receiver's track
    const int sid = ToolTipStringId(id, IsOptionSet(OPT_LINE_CHART_OPEN), IsOptionSet(OPT_CLASS_CHART_OPEN),
                                    IsOptionSet(OPT_3D_CHART_OPEN));
    return sid ? Str(sid) : std::string();
}

// The frame's own commands are handled in the switch. Others go to the view first and reach the
// application only if the view returns false.
void CMainFrame::OnCommand(int id) {
    switch (id) {
    case ID_TRAY_RESTORE:
        ShowAndActivate();
        // The pictures 60 to 67 are loaded first; without a grid or without the pictures the icon
        // stays still.
        if (m_pGridWnd && m_pTray->LoadAnimationIcons(60, 67))
            m_pTray->StartIconAnimation(50, 20);
        return;
    case ID_APP_EXIT:
        // Goes through closeEvent, so the question before ending is asked here too.
        close();
        return;
    case ID_VIEW_TOOLBAR:
        ShowToolBar(!m_pToolBar->isVisible());
        return;
    case ID_VIEW_STATUS_BAR:
        ShowStatusBar(!statusBar()->isVisible());
        return;
    case ID_MINIMIZE_TO_TRAY:
        MinimizeToTray();
        return;
    case 57670: // F1: help for the window under the cursor
    {
        // No widget of the program under the cursor means no help call. The frame itself has its
        // own topic number, other widgets pass 0.
        QWidget* w = QApplication::widgetAt(m_cursor());
        if (w)
            MyWinHelp(w == this ? 135296 : 0, HELP_CONTEXT, 0);
        return;
    }
    case ID_HELP_TOPICS:
        MyWinHelp(0xB0000, HELP_CONTEXT, 0);
        return;
    case 57669:
        QWhatsThis::enterWhatsThisMode();
        return;
    // Taken here and answered with nothing, so it reaches neither the view nor the application.
    case 57671:
        return;
    default:
        break;
    }
    if (m_pView && m_pView->OnCommand(id))
        return;
    if (m_appCommand)
        m_appCommand(id);
}

// Runs every 250 ms, when a menu opens and before a key is matched, so it has to stay quick. Each
// action is judged by the first that claims it: frame, view, then application.
void CMainFrame::UpdateCommands() {
    static const std::set<int> frameCommands = {ID_TRAY_RESTORE,     ID_APP_EXIT, ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR,
                                                ID_MINIMIZE_TO_TRAY, 57670,       ID_HELP_TOPICS,  57669};
    // The application object's commands: about and the online services.
    static const std::set<int> appCommands = {57664, 32816, 32838, 32840, 32815, 32817};
    for (auto& [id, a] : m_Actions) {
        // Both start as false and are filled in by the branch that claims the command. The view's
        // UpdateCommand writes them itself, hence the empty body of its branch.
        bool enabled = false, checked = false;
        if (frameCommands.count(id)) {
            // Without a tray host the window would have nowhere to go.
            enabled = id != ID_MINIMIZE_TO_TRAY || m_pTrayBackend->HostAvailable();
            checked = id == ID_VIEW_TOOLBAR      ? (m_pToolBar && m_pToolBar->isVisible())
                      : id == ID_VIEW_STATUS_BAR ? statusBar()->isVisible()
                                                 : false;
        } else if (m_pView && m_pView->UpdateCommand(id, enabled, checked)) {
        } else if (appCommands.count(id)) {
            enabled = m_appAvailable && m_appAvailable(id) && (id != 32815 || HasFact(0x8)); // 32815 needs a modem
        } else {
            enabled = false; // a command that nobody claims is disabled until its handler exists
        }
        a->setEnabled(enabled);
        // setChecked has no effect on an action that is not checkable; BuildActions decides which
        // ones are.
        if (a->isCheckable())
            a->setChecked(checked);
    }
    // The chart buttons say "close" while their chart is open.
    for (int id : {32804, 32825, 32826})
        if (QAction* a = Action(id))
            a->setToolTip(QString::fromStdString(ToolTipText(id)));
    // The number appears while Ctrl is held down and is cleared at the next run after it is
    // released.
    if (m_pPane61446)
        m_pPane61446->setText(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier
                                  ? QString::number(nSelectedRootResult.load())
                                  : QString());
}

// The icon is shown before the window goes, so there is a way back to it. With Ctrl held the
// window is not minimised first, and it is hidden only if the icon can really be seen.
void CMainFrame::MinimizeToTray() {
    if (m_pTray->ShowTrayIcon() != 0)
        return; // the icon could not be made visible: the window stays
    if (!(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier))
        showMinimized();
    if (!m_pTray->IsHidden())
        hide();
}

// ---- tray target ----

void CMainFrame::ShowAndActivate() {
    // showNormal also brings back a minimised or hidden window. Once it becomes active,
    // changeEvent hides the tray icon again.
    showNormal();
    raise();
    activateWindow();
}

void CMainFrame::PostCommand(int id) {
    // Queued, so the command runs after the current tray handler has returned. A command that
    // opens a dialog or closes the window thus does not run inside the tray's own code.
    QMetaObject::invokeMethod(
        this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
}

void CMainFrame::ShowTrayMenu() {
    if (m_pTrayMenu)
        m_pTrayMenu->popup(m_cursor());
}

void CMainFrame::BalloonClicked() {
    if (gTVS.bUpdateAvailable == 1) {
        // Moved from 1 to 2 before the check starts, so another click on the balloon does not
        // start it a second time.
        gTVS.bUpdateAvailable = 2;
        std::uint32_t hi = 0, lo = 0;
        GetVersionString(1, &hi, &lo);
        CheckOnlineUpdate(hi, lo, 2);
    }
}

// ---- alerts ----

void CMainFrame::ShowAlert(int stringId, int icon, int seconds, int extra) {
    ShowAlertResult(stringId, icon, seconds, extra);
}

// Builds title and text, logs the alert and shows the balloon if the throttle allows it. 0 is also
// returned when the throttle holds the alert back or no tray exists yet.
int CMainFrame::ShowAlertResult(int textId, int kind, int seconds, int number) {
    if (!m_pTray)
        return 0;
    // A request without text or kind goes straight to the tray with empty strings, past the log,
    // the waking of the window and the throttle. The Qt backend shows nothing for an empty text.
    if (textId == 0 || kind == 0)
        return m_pTray->ShowTrayBalloon("", "", kind, seconds);
    std::string title = GetExeFileName();
    if (kind == 1)
        title += "-" + Str(20649);
    else if (kind == 2)
        title += "-" + Str(20907);
    std::string text = Str(textId);
    // The sign picks the wording and the number is given without it: 5 uses string 20964 with 5,
    // -5 uses 20967 with 5, and 0 adds nothing.
    if (number > 0)
        text += FormatStrId(20964, "d", number);
    else if (number < 0)
        text += FormatStrId(20967, "d", -number);
    // Logged before the throttle decides, so alerts that are not shown are on record too.
    if (m_pLog)
        m_pLog->LogMessage("ALR", FormatText("Alert %d", textId).c_str(), "Device", number);
    if (!isVisible() && !m_options.bService)
        ShowAndActivate(); // the screen is woken: a window in the tray comes back
    // Asked after the window has been woken, so a hidden window comes back even when the balloon
    // is held back. The call changes the throttle's state and must happen once per alert.
    const CAlertThrottle::SDecision d = m_throttle.Decide(m_cursor(), ProgramClock().MonotonicMs());
    if (!d.bShow)
        return 0;
    const int result = m_pTray->ShowTrayBalloon(text, title, kind, seconds);
    if (d.bBeep)
        QApplication::beep();
    return result;
}

void CMainFrame::PlaySound(const std::string&) {
    QApplication::beep();
}

// ---- messages ----

std::int64_t CMainFrame::OnProgramMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    // Messages reach this through event, both from SendProgramMessage and from Deliver. Errors to
    // be logged are passed on to the grid, and dropped if there is none.
    switch (message) {
    case UM_LOG_ERROR:
        if (m_pGridWnd)
            SendProgramMessage(m_pGridWnd, message, wParam, lParam);
        return 0;
    case UM_LOAD_DASHBOARD:
        ApplyFrameStyle();
        return 0;
    case UM_TRAYICON_NOTIFY:
        if (lParam == TRAY_LBUTTONDOWN)
            ShowAndActivate();
        return 0;
    default:
        return 0; // a number without a handler here: nothing happens
    }
}

void CMainFrame::Deliver(EUiReceiver receiver, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) {
    // The conversion keeps the bits, so a negative parameter arrives as its two's complement: -6
    // becomes 0xFFFFFFFA.
    const auto w = static_cast<std::uint32_t>(wParam), l = static_cast<std::uint32_t>(lParam);
    if (receiver == EUiReceiver::MainFrame) {
        SendProgramMessage(this, message, w, l);
    } else if (m_pGridWnd) {
        // F11 is posted to the grid as a command instead of being sent as a message. Without a
        // grid both kinds are dropped.
        if (message == static_cast<std::uint32_t>(EKeyCommand::F11)) {
            if (m_pGridCommands)
                m_pGridCommands->PostCommand(GRIDCMD_STATUS_SMS);
        } else
            SendProgramMessage(m_pGridWnd, message, w, l);
    }
}

// Sees the events of the whole application, so each test begins with the event type and then
// narrows down the widget. The shortcut test takes only the focused widget, because the same key
// can be offered to its parents as well and one refresh per key is enough.
bool CMainFrame::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && watched == menuBar() && OpenMenuByKey(*static_cast<QKeyEvent*>(e)))
        return true;
    // A key is matched against the commands' shortcuts only while their command is enabled; the
    // states follow the selection on a timer, so a shortcut typed right after the selection moved
    // (Down, then Strg+A) was judged by the row selected before. They are brought up to date
    // before each key of this window is matched.
    if (e->type() == QEvent::ShortcutOverride && m_bCreated)
        if (auto* w = qobject_cast<QWidget*>(watched);
            w && w->window() == this && (w == QApplication::focusWidget() || !QApplication::focusWidget()))
            UpdateCommands();
    if (e->type() == QEvent::ToolTip && m_pToolBar)
        if (auto* w = qobject_cast<QWidget*>(watched); w && (w == m_pToolBar || m_pToolBar->isAncestorOf(w))) {
            // Noting the position ties a tip on the tool bar to the alert throttle. The event is
            // not swallowed, so the tip still appears.
            m_throttle.NoteCursor(m_cursor());
            // A button whose command has no tool-tip text gives none, and the trace says so.
            if (auto* button = qobject_cast<QToolButton*>(w); button && button->defaultAction()) {
                // The command id that BuildActions stored in the action; 0 means the action
                // carries none.
                const int id = button->defaultAction()->data().toInt();
                if (id && ToolTipText(id).empty())
                    DebugOut("Unknown ID %08X\n", static_cast<unsigned>(id));
            }
        }
    return QMainWindow::eventFilter(watched, e);
}

bool CMainFrame::event(QEvent* e) {
    if (e->type() == CProgramMessage::EventType()) {
        auto* m = static_cast<CProgramMessage*>(e);
        // The result is stored in the event itself, where a sender that waits for the message can
        // pick it up after delivery.
        m->SetResult(OnProgramMessage(m->Message(), m->WParam(), m->LParam()));
        return true;
    }
    return QMainWindow::event(e);
}

// ---- close and shut-down ----

void CMainFrame::CloseWithoutQuestion() {
    EndWithoutQuestion();
    QCoreApplication::quit();
}

// The day files are saved first, because OnDestroy tears down the view and its grids, after which
// nobody could answer the message.
void CMainFrame::EndWithoutQuestion() {
    if (m_pGridWnd)
        SendProgramMessage(m_pGridWnd, UM_SAVE_DAY_FILES, 0, static_cast<std::uint32_t>(-6));
    OnDestroy();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // Qt is told not to close the window in any case. When the program does end, OnDestroy hides
    // the window and quit leaves the event loop.
    e->ignore();
    if (IsOptionSet(OPT_ABOUT_OPEN))
        return; // the About or an options dialog is open
    if (m_options.bService) {
        CloseWithoutQuestion();
        return;
    }
    // Brought back before the question is asked; this also lets OnDestroy store the position,
    // which it skips for a minimised window.
    if (isMinimized())
        showNormal();
    if (MessageBox(Str(20322), GetProductTitle(), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (m_pGridWnd)
        SendProgramMessage(m_pGridWnd, UM_SAVE_DAY_FILES, 0, static_cast<std::uint32_t>(-6));
    // Raised after the saving and before the teardown, so the day files are written before
    // anything is told to stop.
    gTVS.bStop.store(1);
    OnDestroy();
    QCoreApplication::quit();
}

// Reached from closeEvent, EndWithoutQuestion and ShutDown; the flag makes the second call return
// at once.
void CMainFrame::OnDestroy() {
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    // Stopped first, so that neither a late save nor an update of the commands runs into a view
    // that is being torn down.
    m_positionTimer.stop();
    m_updateTimer.stop();
    if (m_hooks.clearModemRunFlag)
        m_hooks.clearModemRunFlag();
    // A move within the last 300 ms may not have been saved yet, so the position is written
    // directly here, if IsSavedAtDestroy accepts it.
    if (!isMinimized()) {
        const QRect g = frameGeometry();
        const SWindowRect rc{g.x(), g.y(), width(), height()};
        if (IsSavedAtDestroy(rc)) {
            SetRegTextValue(REG_APPLICATION, FormatText("TLN_WP%d", gTVS.nViewType).c_str(), nullptr, PositionText(rc));
            SetRegTextValue(REG_APPLICATION, "VT", nullptr, FormatText("%d", gTVS.nViewType));
        }
    }
    // The view stops the adapters before its grids go.
    if (m_pView)
        m_pView->Teardown();
    if (!m_options.bService)
        ShowClosingPicture(); // a service has no desktop to show it on
    if (gTVS.GSM_Info.nPort > 0 && m_hooks.gsmExit)
        m_hooks.gsmExit();
    // Taken away after the view has stopped the adapters, so alerts raised during that stop still
    // arrive, while later ones no longer reach the frame.
    SetDeviceAlertSink(nullptr);
    hide();
}

// Picture 162, shown while the program ends: the program's tile at 100 x 100 on the grey that
// the colour key makes transparent. The splash is kept with the frame, so its window stays until
// the frame itself goes at the very end of the process.
void CMainFrame::ShowClosingPicture() {
    constexpr int kSize = 100;
    // Has to be the same colour as the fill below. With equal parts of red, green and blue the
    // byte order of a COLORREF makes no difference.
    constexpr COLORREF kKey = 0x808080;
    QPixmap pm(kSize, kSize);
    pm.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1F, 0x5F, 0xB0));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 4, kSize - 8, kSize - 8), 18, 18);
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(kSize * 2 / 3);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, "T");
    p.end();
    m_pClosingSplash = std::make_unique<CSplash>();
    m_pClosingSplash->SetBitmap(pm);
    m_pClosingSplash->SetTransparentColor(kKey);
    m_pClosingSplash->ShowSplash(nullptr);
}

// Writes to the debug output in any case, and to the log if there is one.
void CMainFrame::LogShutdown(const char* label, const char* text, int number) {
    DebugOut("%s: %s (%d)\n", label, text, number);
    if (m_pLog)
        m_pLog->LogMessage("ERR", label, text, number);
}

// Ends what is still running, in a fixed order: the view with its adapters, the S0 and NMEA
// threads, the adapter buffers, the RS485 threads, then tray, router and log. A missing hook is
// skipped, and a thread that does not end is logged without stopping the rest.
void CMainFrame::ShutDown() {
    if (m_bShutDown)
        return;
    m_bShutDown = true;
    OnDestroy();
    if (m_hooks.stopS0Threads && !m_hooks.stopS0Threads())
        LogShutdown("S0", "an S0 input thread did not end", 0);
    if (m_hooks.stopNmeaThreads && !m_hooks.stopNmeaThreads())
        LogShutdown("NMEA", "an NMEA receiver thread did not end", 0);
    SAdapterRelease release;
    // One waiting step lasts a second; how many are made is up to ReleaseAllAdapters.
    release.waitStep = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    release.freeBuffers = m_hooks.freeAdapterBuffers;
    release.log = [this](const std::string& text) { LogShutdown("ReleaseAllAdapters", text.c_str(), 0); };
    // Looks through the eight USB and the eight TLN adapters. If none is busy and no hook frees
    // buffers, the release is skipped and with it any waiting.
    const bool anyBusy = [] {
        for (int i = 0; i < 8; ++i)
            if (gTVS.g_USBAdapters[i].nBusy.load() > 0 || gTVS.g_TLNAdapters[i].nBusy.load() > 0)
                return true;
        return false;
    }();
    if (anyBusy || m_hooks.freeAdapterBuffers)
        ReleaseAllAdapters(release);
    if (m_hooks.stopRs485Threads && !m_hooks.stopRs485Threads())
        LogShutdown("RS485", "an RS485 thread did not end", 0);
    if (m_pTray)
        m_pTray->RemoveTrayIcon();
    SetUiMessageRouter(nullptr);
    // Cleared only if it still points here, so a frame made later is not lost when an older one
    // goes.
    if (s_pProgramFrame == this)
        s_pProgramFrame = nullptr;
    // Comes last because LogShutdown above still writes to it.
    m_pLog.reset(); // the frame's log writes the end entries
}
