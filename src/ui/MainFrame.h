#pragma once
// CMainFrame: the program's main window. Its creation runs the window side of start-up (boards,
// weather station, the hardware search, the default column sets, tool bar with the day
// selector, status bar, tray icon); it hosts the view, routes the program messages of worker
// threads, turns device alerts into tray balloons, saves its position, asks before it closes
// and runs the orderly shut-down of device threads and adapters.

#include <QCursor>
#include <QMainWindow>
#include <QPoint>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/app/Language.h"
#include "core/foundation/UiBridge.h"
#include "core/help/WinHelp.h"
#include "grid/GridKeyCommands.h"
#include "ui/DayCombo.h"
#include "ui/FrameGeometry.h"
#include "ui/SystemTray.h"
#include "ui/TabulorixDoc.h"
#include "ui/UiHooks.h"
#include "widgets/qt/Splash.h"

class QAction;
class QComboBox;
class QKeyEvent;

class QLabel;
class QSystemTrayIcon;
class QToolBar;
class QMenu;
class CLog;
class CTabulVw;
class CQtTrayBackend;

// Balloon throttle of the alerts: at most two balloons while the mouse stands still, and one
// more only after it moved and a minute passed since the last beep.
class CAlertThrottle {
public:
    struct SDecision {
        bool bShow = false;
        bool bBeep = false;
    };
    SDecision Decide(QPoint cursor, std::uint64_t nowMs);
    void NoteCursor(QPoint cursor) { m_ptLast = cursor; }

private:
    QPoint m_ptLast;
    int m_nWithoutMove = 0;
    std::uint64_t m_dwLastTick = 0;
};

struct SFrameOptions {
    bool bService = false;       // built unshown; the close asks nothing
    bool bOtherInstance = false; // a second instance starts no boards
};

class CMainFrame : public QMainWindow, public IDeviceAlertSink, public ITrayTarget, public IUiMessageRouter {
    Q_OBJECT
public:
    CMainFrame(SUiHooks hooks, SFrameOptions options, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The application's own commands (about, online services) and which of them exist.
    void SetAppCommands(std::function<int(int)> run, std::function<bool(int)> available);
    // The entries of the language menu, built each time it opens.
    void SetLanguageMenu(std::function<std::vector<SLanguageMenuEntry>()> entries) {
        m_languageEntries = std::move(entries);
    }
    // Where the cursor is (tests inject one).
    void SetCursorSource(std::function<QPoint()> cursor) { m_cursor = std::move(cursor); }

    // Places the hidden frame and runs its creation; 0 on success, -1 on failure. A cancelled
    // search ends the process with -124.
    int Create();
    // Creates the view; then the frame may be shown.
    bool CreateView();
    CTabulVw* View() const { return m_pView; }
    CTabulorixDoc& Document() { return m_doc; }

    // The live grid: the receiver of the grid's program messages, and the commands the frame
    // runs on it (a status SMS asked for by a caller).
    void SetGridWnd(QWidget* grid, IGridCommands* commands = nullptr) {
        m_pGridWnd = grid;
        m_pGridCommands = commands;
    }
    QWidget* GridWnd() const { return m_pGridWnd; }

    // Closing without a question inside the event loop: the end below, then the loop left.
    void CloseWithoutQuestion();
    // The window side's end without a question (a stop signal, a service's stop), after the event
    // loop: the day files written whole, then the view torn down; once.
    void EndWithoutQuestion();
    // What the frame object releases at the end, after the window is gone; once.
    void ShutDown();

    // ---- used by the view ----
    void ShowStatusBar(bool on);
    void ShowToolBar(bool on);
    void EnableCommand(int id, bool on);
    // Text of status-bar pane 0 (the message pane) or 1 (the first pane after it).
    void SetStatusPane(int pane, const std::string& text) const;
    void PlaceWindow(const SWindowRect& rc);
    void RememberWindowRect();
    void LogShutdown(const char* label, const char* text, int number);
    static SScreenFacts ScreenFacts();
    static std::string WeekdayAbbreviation(int year, int month, int day);
    // The shared cursor of a slot (0..19, see kCursorResources); the arrow outside.
    static QCursor SharedCursor(int slot);

    // ---- program messages ----
    std::int64_t OnProgramMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
    void Deliver(EUiReceiver receiver, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) override;

    // ---- IDeviceAlertSink ----
    bool IsMainWindowVisible() override { return m_bVisible.load(); }
    void ShowAlert(int stringId, int icon, int seconds, int extra) override;
    void HideAlert(int extra) override { ShowAlert(0, 0, 15, extra); }
    void PlaySound(const std::string& alias) override;
    // The alert with its result (the balloon's answer, 0 when none was shown).
    int ShowAlertResult(int stringId, int kind, int seconds, int number);

    // ---- ITrayTarget ----
    void ShowAndActivate() override;
    void PostCommand(int id) override;
    void ShowTrayMenu() override;
    void BalloonClicked() override;

    // ---- commands ----
    void OnCommand(int id);
    void UpdateCommands();
    QAction* Action(int id) const;
    CDayCombo* DayCombo() const { return m_pDayCombo; }
    QToolBar* MainToolBar() const { return m_pToolBar; }
    CSystemTray& Tray() { return *m_pTray; }
    void FillDaySelector();
    void MinimizeToTray();
    void SavePosition();
    // The tray's backend (tests replace it before Create).
    void SetTrayBackend(std::unique_ptr<ITrayBackend> backend);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // A title's key typed while the menu bar has the keyboard opens that menu; true when it did.
    bool OpenMenuByKey(const QKeyEvent& key);
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    int OnTaskbarCreated();
    void ApplyFrameStyle();
    void OnDestroy();
    void SearchCancelled();
    void RunPurifySearch();
    std::string ToolTipText(int id) const;
    void ShowClosingPicture();

    SUiHooks m_hooks;
    SFrameOptions m_options;
    CTabulorixDoc m_doc;
    CTabulVw* m_pView = nullptr;
    QWidget* m_pGridWnd = nullptr;
    IGridCommands* m_pGridCommands = nullptr; // the commands of m_pGridWnd
    QToolBar* m_pToolBar = nullptr;
    CDayCombo* m_pDayCombo = nullptr;
    QLabel* m_pPane61446 = nullptr;
    QMenu* m_pTrayMenu = nullptr;
    std::map<int, QAction*> m_Actions;
    std::unique_ptr<ITrayBackend> m_pTrayBackend;
    std::unique_ptr<CSystemTray> m_pTray;
    std::unique_ptr<CLog> m_pLog;
    // The closing picture shown at destruction; it stays on the screen while the program ends.
    std::unique_ptr<CSplash> m_pClosingSplash;
    std::function<int(int)> m_appCommand;
    std::function<bool(int)> m_appAvailable;
    std::function<QPoint()> m_cursor;
    std::function<std::vector<SLanguageMenuEntry>()> m_languageEntries;
    CAlertThrottle m_throttle;
    QTimer m_positionTimer; // debounce of the position save
    QTimer m_updateTimer;   // the command update pass
    QTimer m_trayHostTimer; // looks for a tray host while an add is pending
    std::atomic<bool> m_bVisible{false};
    bool m_bCreated = false;
    bool m_bDestroyed = false;
    bool m_bShutDown = false;
    bool m_bTrayLoaded = false;

public:
    // For tests: the closing picture's window, or null before destruction (and in service mode).
    QWidget* ClosingPictureWindow() const { return m_pClosingSplash ? m_pClosingSplash->Window() : nullptr; }
};

// The program's main window from its creation to its shutdown, else null (UI thread only). A
// command raised where no window routes it (the options pages' buttons) goes its way.
CMainFrame* ProgramMainFrame();
