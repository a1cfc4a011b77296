#pragma once
// CSystemTray: the notification-area icon as a state machine over a backend (the desktop's
// tray, or a fake in tests): added, hidden or removed; tip and balloons; an icon animation; the
// notifications of clicks on the icon and its balloon; re-adding after a tray host appears.
// Icons are numbers: the program icon (155) or an image of the grid's icon table.

#include <cstdint>
#include <string>
#include <vector>

// Balloon kinds.
enum : int { NIIF_NONE = 0, NIIF_INFO = 1, NIIF_WARNING = 2, NIIF_ERROR = 3 };
// Notifications of the icon (the mouse messages and the balloon click).
enum : std::uint32_t {
    TRAY_LBUTTONDOWN = 0x201,
    TRAY_LBUTTONDBLCLK = 0x203,
    TRAY_RBUTTONUP = 0x205,
    TRAY_BALLOONUSERCLICK = 0x405,
};
constexpr int kTrayAnimTimer = 4567;
constexpr int kTrayIconId = 132; // icon id = id of the tray menu

// What the desktop's tray does. A false answer is a failure of the shell.
class ITrayBackend {
public:
    virtual ~ITrayBackend() = default;
    // Balloon messages can be shown.
    virtual bool SupportsMessages() = 0;
    // The desktop has a tray host that can take the icon.
    virtual bool HostAvailable() = 0;
    // Puts the icon into the notification area (visible or not); false when no tray host took it.
    virtual bool Add(int icon, const std::string& tip, bool hidden) = 0;
    virtual bool Remove() = 0;
    virtual bool SetHidden(bool hidden) = 0;
    virtual bool SetIcon(int icon) = 0;
    // Shows a balloon; an empty text hides the balloon on the screen.
    virtual bool ShowMessage(const std::string& title, const std::string& text, int kind, int timeoutMs) = 0;
    // The animation timer (one at a time).
    virtual bool StartTimer(int periodMs) = 0;
    virtual bool StopTimer() = 0;
};

// Who the tray talks to: the main frame.
class ITrayTarget {
public:
    virtual ~ITrayTarget() = default;
    virtual void ShowAndActivate() = 0;   // show normally, to the foreground, focus
    virtual void PostCommand(int id) = 0; // a menu command
    virtual void ShowTrayMenu() = 0;
    virtual void BalloonClicked() = 0;
};

// Cuts a UTF-8 text to at most n characters (code points).
std::string CutText(const std::string& text, std::size_t n);

class CSystemTray {
public:
    explicit CSystemTray(ITrayBackend& backend);
    ~CSystemTray(); // removes the icon

    void ClearTrayState();
    // Returns the add's answer (1 added, 0 failed); 1 without adding for a hidden icon when
    // balloons cannot be shown.
    int CreateTrayIcon(const std::string& tip, int icon, bool hidden, const std::string* balloonText,
                       const std::string* balloonTitle, int balloonKind, int balloonSeconds);
    int InsertTrayIcon();
    int RemoveTrayIcon();
    int HideTrayIcon();
    // 0 when it made a hidden icon visible (the frame then minimises to the tray).
    int ShowTrayIcon();
    int ShowTrayBalloon(const std::string& text, const std::string& title, int kind, int seconds);
    int SetTrayMenuDefault(int item, bool byPosition);
    int SetNotifyTarget(ITrayTarget* target);
    // The menu's command ids in order (0 for a separator), for the default by position.
    void SetMenuCommands(std::vector<int> commands) { m_MenuCommands = std::move(commands); }

    int LoadAnimationIcons(int first, int last);
    int StartIconAnimation(int msPerFrame, int seconds);
    int StopIconAnimation();
    // The animation timer fired.
    void OnTimer();

    int OnTrayNotify(std::uint32_t iconId, std::uint32_t notification);
    // A tray host appeared or the work area changed: add again unless hidden.
    void OnTrayHostChanged();

    // State, for the frame and tests.
    bool IsHidden() const { return m_bIconHidden; }
    bool IsGone() const { return m_bIconGone; }
    bool IsAddPending() const { return m_bAddPending; }
    bool IsAnimating() const { return m_bAnimTimer; }
    int CurrentIcon() const { return m_nIcon; }
    const std::string& Tip() const { return m_strTip; }
    int DefaultCommand() const;

private:
    bool BalloonsAvailable() const { return m_backend.SupportsMessages(); }
    bool AddIcon();

    ITrayBackend& m_backend;
    bool m_bTraySupported = false;
    bool m_bIconHidden = true;
    bool m_bIconGone = true;
    bool m_bAddPending = false;
    ITrayTarget* m_pTarget = nullptr;
    std::vector<int> m_AnimIcons;
    bool m_bAnimTimer = false;
    int m_nAnimFrame = 0;
    std::int64_t m_tAnimStart = 0;
    int m_nAnimSeconds = 0;
    int m_nIconBeforeAnim = -1;
    int m_nMenuDefault = 0;
    bool m_bMenuDefaultByPos = true;
    std::vector<int> m_MenuCommands;
    int m_nIcon = -1;
    std::string m_strTip;
};
