/*
 * Shows the hardware summary in a window that counts down in its caption and fades out before it
 * closes. One timer drives the countdown, a second one the fade. Whether OK, the window frame or
 * the countdown asks for it, a close goes through closeEvent, which refuses the first request and
 * starts the fade; the last fade step asks again and is let through.
 */
#include "ui/options/AboutDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/UiBridge.h"
#include "core/help/WinHelp.h"
#include "core/system/SysInfo.h"
#include "ui/options/OptionsPages.h"
#include "widgets/qt/Splash.h"

namespace {
// Shared by all dialogs and read when a fade starts, so a change does not alter the pace of one
// already running.
int g_nFadeStepMs = 10;
std::function<void(int)> g_fadeObserver;
} // namespace

CAboutDlg::CAboutDlg() : QDialog(nullptr) {
    setObjectName("AboutDlg102");
    // The object is deleted once a close is accepted, so it must be created with new, and a
    // pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    m_pPanel = new CHardwareInfoPanel(this);
    m_pPanel->setMouseTracking(true);
    for (QWidget* w : m_pPanel->findChildren<QWidget*>())
        if (!qobject_cast<QPushButton*>(w))
            w->setMouseTracking(false); // static texts pass the mouse on to the dialog
    layout->addWidget(m_pPanel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_pOK = new QPushButton(QStringLiteral("OK"), this);
    m_pOK->setObjectName("1");
    m_pOK->setDefault(true);
    m_pHelp = new QPushButton(QString::fromStdString(Str(20125)), this);
    m_pHelp->setObjectName("1022");
    buttons->addWidget(m_pOK);
    buttons->addWidget(m_pHelp);
    layout->addLayout(buttons);
    connect(m_pOK, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pHelp, &QPushButton::clicked, this, [] { MyWinHelp(98385, 1, 0); });

    m_pPanel->Fill(SnapshotHardware(), true);
    // The length is bounded by the array, so a text that fills it without a terminator is not read
    // past its end.
    const std::string current(gTVS.szVersionText, strnlen(gTVS.szVersionText, sizeof gTVS.szVersionText));
    m_strVersion = CaptionVersionText(current, __DATE__);
    setWindowTitle(QString::fromStdString(VersionCaption(m_strVersion, m_countdown.Left())));
    m_pPanel->SetVersionText(QStringLiteral("Version %1_A").arg(QString::fromStdString(GetVersionString(1))));

    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(1000);
    connect(m_pTimer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_pTimer->start();
    m_pFade = new QTimer(this);
    connect(m_pFade, &QTimer::timeout, this, [this] { FadeStep(); });
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::SetFadeStepMs(int ms) {
    g_nFadeStepMs = ms;
}

void CAboutDlg::SetFadeObserver(std::function<void(int)> fn) {
    g_fadeObserver = std::move(fn);
}

void CAboutDlg::OnTimer() {
    const CCloseCountdown::STick t = m_countdown.Tick(kPageInfo);
    if (t.bCaption)
        setWindowTitle(QString::fromStdString(VersionCaption(m_strVersion, t.nSeconds)));
    if (t.bClose) {
        m_pTimer->stop();
        // Queued, so the rest of this tick is done before the close begins.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
    if (t.bFirst) {
        update();
        raise();
    }
}

void CAboutDlg::OnSurfaceMouseMove() {
    // Only the countdown ends here. A fade that has begun runs on m_pFade and still goes through
    // to the close.
    m_pTimer->stop();
    if (m_countdown.Stop())
        setWindowTitle(QString::fromStdString(VersionCaption(m_strVersion, -1)));
}

void CAboutDlg::mouseMoveEvent(QMouseEvent* e) {
    OnSurfaceMouseMove();
    QDialog::mouseMoveEvent(e);
}

void CAboutDlg::OnOK() {
    close();
}

void CAboutDlg::closeEvent(QCloseEvent* e) {
    if (m_bFaded) {
        QDialog::closeEvent(e);
        return;
    }
    // Ignoring the event keeps the window, and with it the object, alive while the fade runs.
    e->ignore();
    StartFade();
}

void CAboutDlg::StartFade() {
    // A further close request during the fade arrives here too; without this check it would set
    // the fade back to step 0.
    if (m_nFadeStep >= 0)
        return; // already fading
    m_pTimer->stop();
    m_countdown.Stop();
    m_nFadeStep = 0;
    if (g_nFadeStepMs <= 0) {
        // Without a pause all steps run here, inside closeEvent, and no timer is started.
        while (!m_bFaded)
            FadeStep();
        return;
    }
    m_pFade->start(g_nFadeStepMs);
}

void CAboutDlg::FadeStep() {
    if (m_bFaded)
        return;
    const int alpha = LayeredOpacity(SplashFadeAlpha(m_nFadeStep));
    // Qt takes the opacity as 0.0 to 1.0, hence the division. The observer below gets the 0 to 255
    // value even where windows cannot fade.
    if (CSplash::CanFade())
        setWindowOpacity(alpha / 255.0);
    if (g_fadeObserver)
        g_fadeObserver(alpha);
    if (++m_nFadeStep >= SPLASH_FADE_STEPS) {
        m_pFade->stop();
        m_bFaded = true;
        // The flag is set first so that closeEvent accepts this second close. It is queued because
        // with a pause of 0 this code still runs inside the first closeEvent.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
}

CAboutDlg* ShowAboutDialog() {
    auto* dlg = new CAboutDlg();
    dlg->show();
    dlg->raise();
    return dlg;
}

int StartAboutDlgThread() {
    // Widgets may only be created on the UI thread, so the dialog is built inside the posted
    // function; the 1 does not say that it is already visible.
    PostToUi([] { ShowAboutDialog(); });
    return 1;
}
