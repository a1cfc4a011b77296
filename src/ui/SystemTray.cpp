/*
 * Keeps one tray icon and its balloons, menu default and frame animation in step with a backend
 * that does the actual drawing. Flags record whether the icon is hidden, gone from the tray or
 * still waiting to be added, and the show, hide and balloon calls choose their backend action from
 * them. CreateTrayIcon has to run first, because most calls do nothing until it has marked the
 * tray as supported. Backend events come back through OnTimer, OnTrayNotify and OnTrayHostChanged,
 * and clicks are passed on to the notify target.
 */
#include "ui/SystemTray.h"

#include "core/update/UpdateCheck.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/system/SysInfo.h"

// Cuts to n characters of UTF-8, not n bytes, so a multi-byte character is never split. "äbc" with
// n = 2 stops at byte 3, the start of "c", and returns the three bytes of "äb".
std::string CutText(const std::string& text, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // continuation byte of a character already counted
        if (chars == n)
            return text.substr(0, i);
        ++chars;
    }
    return text;
}

CSystemTray::CSystemTray(ITrayBackend& backend) : m_backend(backend) {}

// Both steps call the backend, so the backend must outlive this object.
CSystemTray::~CSystemTray() {
    RemoveTrayIcon();
    if (m_bAnimTimer)
        m_backend.StopTimer();
}

// Resets only the bookkeeping and the timer. The icon then counts as gone, so a later
// RemoveTrayIcon returns without calling the backend; an icon still in the tray has to be removed
// before this.
void CSystemTray::ClearTrayState() {
    m_bTraySupported = false;
    m_bIconHidden = true;
    m_bIconGone = true;
    m_bAddPending = false;
    if (m_bAnimTimer)
        m_backend.StopTimer();
    m_bAnimTimer = false;
    m_nIconBeforeAnim = -1;
    m_pTarget = nullptr;
    m_nMenuDefault = 0;
    m_bMenuDefaultByPos = true;
    m_nIcon = -1;
    m_strTip.clear();
}

bool CSystemTray::AddIcon() {
    const bool ok = m_backend.Add(m_nIcon, m_strTip, m_bIconHidden);
    return ok;
}

int CSystemTray::CreateTrayIcon(const std::string& tip, int icon, bool hidden, const std::string* balloonText,
                                const std::string* balloonTitle, int balloonKind, int balloonSeconds) {
    m_bTraySupported = true; // every desktop this runs on knows tray icons; a missing host fails the add
    m_nIcon = icon;
    m_strTip = CutText(tip, 127);
    m_bIconHidden = hidden;
    const bool balloons = BalloonsAvailable();
    if (hidden && !balloons)
        return 1; // without balloons a hidden icon is simply not added
    const bool ok = AddIcon();
    // A failed add sets all three flags and a successful one clears them; the next step then marks
    // an icon that was added hidden on purpose.
    m_bIconGone = m_bIconHidden = m_bAddPending = !ok;
    if (ok && hidden)
        m_bIconHidden = true;
    if (ok && balloons && balloonText)
        m_backend.ShowMessage(balloonTitle ? CutText(*balloonTitle, 63) : std::string(), CutText(*balloonText, 255),
                              balloonKind, balloonSeconds * 1000);
    return ok ? 1 : 0;
}

int CSystemTray::InsertTrayIcon() {
    if (!m_bTraySupported)
        return 0;
    if (!m_bIconGone)
        m_backend.Remove();
    m_bIconHidden = false;
    if (!AddIcon()) {
        m_bAddPending = true;
        // A failed add leaves the same hidden and gone flags as a removal; only m_bAddPending
        // tells OnTrayHostChanged to try again.
        m_bIconHidden = m_bIconGone = true;
        return 0;
    }
    m_bIconHidden = m_bIconGone = false;
    m_bAddPending = false;
    return 1;
}

int CSystemTray::RemoveTrayIcon() {
    // Cleared even when there is no icon to remove, so that a tray host appearing later does not
    // bring the icon back.
    m_bAddPending = false;
    if (!m_bTraySupported || m_bIconGone)
        return 1;
    if (!m_backend.Remove())
        return 0;
    m_bIconHidden = m_bIconGone = true;
    return 1;
}

int CSystemTray::HideTrayIcon() {
    if (!m_bTraySupported || m_bIconGone || m_bIconHidden)
        return 1;
    // With balloons the icon stays registered and is only hidden; without them hiding means
    // removing it, and ShowTrayIcon inserts it anew.
    if (BalloonsAvailable()) {
        m_bIconHidden = m_backend.SetHidden(true);
        return m_bIconHidden ? 1 : 0;
    }
    return RemoveTrayIcon();
}

int CSystemTray::ShowTrayIcon() {
    if (!m_bTraySupported)
        return 1;
    if (m_bIconGone)
        return InsertTrayIcon();
    if (!m_bIconHidden)
        return 1;
    if (BalloonsAvailable()) {
        m_backend.SetHidden(false);
        m_bIconHidden = false;
        return 0;
    }
    InsertTrayIcon();
    return m_bIconHidden ? 1 : 0;
}

int CSystemTray::ShowTrayBalloon(const std::string& text, const std::string& title, int kind, int seconds) {
    if (!m_bTraySupported || !BalloonsAvailable())
        return 0;
    // Only a real text brings a missing or hidden icon back; an empty one goes to the backend with
    // the icon left as it is.
    if (!text.empty()) {
        if (m_bIconGone)
            InsertTrayIcon();
        else if (m_bIconHidden) {
            m_backend.SetHidden(false);
            m_bIconHidden = false;
        }
    }
    return m_backend.ShowMessage(CutText(title, 63), CutText(text, 255), kind, seconds * 1000) ? 1 : 0;
}

int CSystemTray::SetTrayMenuDefault(int item, bool byPosition) {
    m_nMenuDefault = item;
    m_bMenuDefaultByPos = byPosition;
    return 1;
}

int CSystemTray::SetNotifyTarget(ITrayTarget* target) {
    m_pTarget = target;
    return 1;
}

// By position, the stored number indexes m_MenuCommands; out of range gives 0, which the double
// click treats as no command.
int CSystemTray::DefaultCommand() const {
    if (!m_bMenuDefaultByPos)
        return m_nMenuDefault;
    if (m_nMenuDefault < 0 || m_nMenuDefault >= static_cast<int>(m_MenuCommands.size()))
        return 0;
    return m_MenuCommands[static_cast<std::size_t>(m_nMenuDefault)];
}

int CSystemTray::LoadAnimationIcons(int first, int last) {
    if (last < first)
        return 0;
    if (m_AnimIcons.empty())
        DebugOut("---RA31\n");
    m_AnimIcons.clear();
    // Both ends are included: 3 to 5 gives the frames 3, 4 and 5.
    for (int i = first; i <= last; ++i)
        m_AnimIcons.push_back(i);
    return 1;
}

int CSystemTray::StartIconAnimation(int msPerFrame, int seconds) {
    if (m_AnimIcons.empty())
        return 0;
    // Stopping first puts the normal icon back into m_nIcon; otherwise a restart in mid-animation
    // would save a frame as the icon to restore.
    StopIconAnimation();
    m_nAnimFrame = 0;
    m_tAnimStart = ProgramClock().Now();
    m_nAnimSeconds = seconds;
    if (m_bTraySupported)
        m_nIconBeforeAnim = m_nIcon;
    m_bAnimTimer = m_backend.StartTimer(msPerFrame);
    return m_bAnimTimer ? 1 : 0;
}

int CSystemTray::StopIconAnimation() {
    int result = 0;
    if (m_bAnimTimer) {
        result = m_backend.StopTimer() ? 1 : 0;
        m_bAnimTimer = false;
    }
    if (m_nIconBeforeAnim >= 0) {
        m_nIcon = m_nIconBeforeAnim;
        // A hidden icon is not redrawn; only m_nIcon goes back to the saved number.
        if (m_bTraySupported && !m_bIconHidden)
            m_backend.SetIcon(m_nIcon);
    }
    m_nIconBeforeAnim = -1;
    return result;
}

void CSystemTray::OnTimer() {
    if (!m_bAnimTimer)
        return;
    // A limit of 0 runs until stopped. With a limit of 5, a difference of exactly 5 still advances
    // the frame.
    if (m_nAnimSeconds != 0 && ProgramClock().Now() - m_tAnimStart > m_nAnimSeconds) {
        StopIconAnimation();
        return;
    }
    if (m_AnimIcons.empty())
        return;
    // Advances before drawing, so three frames appear in the order 1, 2, 0.
    m_nAnimFrame = (m_nAnimFrame + 1) % static_cast<int>(m_AnimIcons.size());
    if (m_bTraySupported) {
        m_nIcon = m_AnimIcons[static_cast<std::size_t>(m_nAnimFrame)];
        if (!m_bIconHidden)
            m_backend.SetIcon(m_nIcon);
    }
}

int CSystemTray::OnTrayNotify(std::uint32_t iconId, std::uint32_t notification) {
    if (iconId != static_cast<std::uint32_t>(kTrayIconId))
        return 0;
    if (!m_pTarget)
        return 0;
    switch (notification) {
    case TRAY_BALLOONUSERCLICK:
        m_pTarget->BalloonClicked();
        return 1;
    case TRAY_LBUTTONDOWN:
        m_pTarget->ShowAndActivate();
        return 1;
    case TRAY_RBUTTONUP:
        m_pTarget->ShowTrayMenu();
        return 1;
    case TRAY_LBUTTONDBLCLK:
        m_pTarget->ShowAndActivate();
        if (const int command = DefaultCommand())
            m_pTarget->PostCommand(command);
        return 1;
    default:
        return 1;
    }
}

void CSystemTray::OnTrayHostChanged() {
    if (!m_bTraySupported)
        return;
    // An icon whose add failed counts as hidden, yet it is the one waiting for a host: it is
    // added now. An icon the user hid stays hidden.
    if (m_bIconHidden && !m_bAddPending)
        return;
    m_bAddPending = true;
    // AddIcon hands this flag to the backend, so it must be cleared first or the waiting icon
    // would be added hidden.
    m_bIconHidden = false;
    const bool ok = AddIcon();
    m_bIconHidden = m_bAddPending = !ok;
    m_bIconGone = !ok;
}
