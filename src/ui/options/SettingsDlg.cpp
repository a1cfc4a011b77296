/*
 * Builds the options dialog, switches its pages and carries it through to its result.
 * OpenSettingsDialog creates the dialog, sets the start page, then calls OnInitDialog, which must
 * run before the dialog is shown because it creates the pages and tabs. From then on two timers
 * drive it: one ticks the closing countdown, the other plays the fade that OnOK starts, and the
 * last fade step leads to the commit in FinishOK. m_bEnding is set while the dialog is on its way
 * out and blocks a second OK and page changes from the tab strip; m_bEnded is set once a result
 * was given.
 */
#include "ui/options/SettingsDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstring>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/system/SysInfo.h"
#include "phone/qt/GsmConfigDialog.h"
#include "ui/options/OptionsPages.h"
#include "widgets/qt/ScreenFit.h"
#include "widgets/qt/Splash.h"

namespace {

// Shared by all instances of the dialog; zero or less makes OnOK run the whole fade in a loop
// without the timer.
int g_nSettingsFadeStepMs = 10;
std::function<void(int)> g_settingsFadeObserver;
std::function<int(CSettingsDlg&)> g_runner;

QString SettingsText(int id) {
    return QString::fromStdString(Str(id));
}

// The program's version text for the captions; a text too short is replaced by the build date
// (in gTVS too, as the other windows show it).
std::string NoteVersionText() {
    // The length is bounded by the array, so a text that fills it without a terminating zero is
    // not read past its end.
    const std::string current(gTVS.szVersionText, strnlen(gTVS.szVersionText, sizeof gTVS.szVersionText));
    const std::string text = CaptionVersionText(current, __DATE__);
    if (text != current) {
        // Only the copy in gTVS is cut to leave room for the terminating zero; the returned text
        // keeps its full length.
        const std::size_t n = std::min(text.size(), sizeof gTVS.szVersionText - 1);
        std::memcpy(gTVS.szVersionText, text.data(), n);
        gTVS.szVersionText[n] = '\0';
    }
    return text;
}

} // namespace

// ---- COptionsPage ----

COptionsPage::COptionsPage(int page, QWidget* parent) : QWidget(parent), m_nPage(ClampOptionsPage(page)) {}

void COptionsPage::OnHelp() {
    MyWinHelp(kOptionsPageRows[m_nPage].nHelpTopic, 1, 0);
}

// ---- CSettingsDlg ----

CSettingsDlg::CSettingsDlg(QWidget* parent) : QDialog(parent), m_pParentWnd(parent) {
    setObjectName("SettingsDlg500");
    // Without tracking, Qt reports mouse moves only while a button is held, and merely passing
    // over the dialog would not stop the countdown.
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    m_pTabs = new QTabBar(this);
    m_pTabs->setObjectName("445");
    m_pTabs->setExpanding(false);
    layout->addWidget(m_pTabs);
    m_pStack = new QStackedWidget(this);
    layout->addWidget(m_pStack, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_pOK = new QPushButton(QStringLiteral("&OK"), this);
    m_pOK->setObjectName("444");
    m_pOK->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_pCancel->setObjectName("2");
    m_pHelp = new QPushButton(SettingsText(20125), this);
    m_pHelp->setObjectName("9");
    for (QPushButton* b : {m_pOK, m_pCancel, m_pHelp})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(m_pOK, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_pHelp, &QPushButton::clicked, this, [this] {
        if (COptionsPage* p = PageAt(FocusedTab()))
            p->OnHelp();
    });
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(1000);
    connect(m_pTimer, &QTimer::timeout, this, [this] { OnTimer(); });
    // No interval is set here; OnOK passes the current step time when it starts the fade.
    m_pFade = new QTimer(this);
    connect(m_pFade, &QTimer::timeout, this, [this] { FadeStep(); });
}

CSettingsDlg::~CSettingsDlg() = default;

void CSettingsDlg::SetFadeStepMs(int ms) {
    g_nSettingsFadeStepMs = ms;
}

void CSettingsDlg::SetFadeObserver(std::function<void(int)> fn) {
    g_settingsFadeObserver = std::move(fn);
}

// Gives null for a number out of range, and for each page until OnInitDialog has filled the array.
COptionsPage* CSettingsDlg::PageAt(int page) const {
    return page >= 0 && page < kOptionsPages ? m_apPages[page] : nullptr;
}

// A tab bar without tabs reports -1, which becomes page 0. The result can differ from
// m_nCurrentPage: a page without a tab leaves the earlier tab selected.
int CSettingsDlg::FocusedTab() const {
    return m_pTabs->currentIndex() < 0 ? 0 : m_pTabs->currentIndex();
}

void CSettingsDlg::OnInitDialog() {
    // A second call would create another set of pages and connect the tab bar twice.
    if (m_bInitDone)
        return;
    m_bInitDone = true;
    m_nCurrentPage = ClampOptionsPage(m_nCurrentPage);
    m_strVersion = NoteVersionText();
    // The information page starts with 60 seconds in its caption; -1 asks for the caption without
    // seconds.
    setWindowTitle(QString::fromStdString(VersionCaption(m_strVersion, m_nCurrentPage == kPageInfo ? 60 : -1)));
    m_pTimer->start();

    auto* info = new CInfoDlg(this);
    info->Panel()->SetVersionText(QStringLiteral("Version %1_A").arg(QString::fromStdString(GetVersionString(2))));
    m_apPages[kPageInfo] = info;
    m_apPages[kPageStart] = new CStartDialog(this);
    m_apPages[kPageGps] = new CGPS_ConfigDialog(this);
    const SOptionsPageEntry gsm = GsmConfigPageEntry();
    m_apPages[kPageGsm] = new CFactoryPage(kPageGsm, gsm.make, this);
    m_apPages[kPageMail] = new CMail_ConfigDialog(this);
    m_apPages[kPageWebcam] = new CWebcam_ConfigDialog(this);
    m_apPages[kPageCategories] = new CCategoriesDialog(this);
    m_apPages[kPageHolidays] = new CHolidaysDialog(this);
    m_apPages[kPageNotices] = new CCopyrightDialog(this);
    // Every page gets its dialog and notify target before the next loop initialises the first one,
    // so a page's OnInitDialog can already use both and reach the other pages.
    for (int i = 0; i < kOptionsPages; ++i) {
        COptionsPage* p = m_apPages[i];
        p->SetDialog(this);
        if (i == kPageStart || i == kPageGps || i == kPageCategories)
            p->SetNotifyTarget(m_pParentWnd);
        m_pStack->addWidget(p);
    }
    for (int i = 0; i < kOptionsPages; ++i) {
        m_apPages[i]->OnInitDialog();
        // The keys are watched after the page's OnInitDialog, so that controls created there are
        // found as well.
        WatchKeys(m_apPages[i]);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{m_pTabs, m_pOK, m_pCancel, m_pHelp}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
    for (int i = 0; i < kOptionsTabs; ++i)
        m_pTabs->addTab(SettingsText(kOptionsPageRows[i].nTabTextId));
    // Connected after the tabs are added: the first addTab moves the current index from -1 to 0,
    // and the resulting signal would replace the start page with page 0.
    connect(m_pTabs, &QTabBar::currentChanged, this, [this](int tab) {
        if (tab >= 0 && !m_bEnding)
            ShowPage(tab);
    });
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The size must be settled before centring, which depends on it.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        CenterWindowOnScreen(*this, screen->availableGeometry().center());
    ShowPage(m_nCurrentPage);
}

// Key events go to the focused control, not to its page, so the filter is put on every descendant.
// Controls a page creates later are not covered.
void CSettingsDlg::WatchKeys(QWidget* page) {
    page->setMouseTracking(true);
    page->installEventFilter(this);
    for (QWidget* w : page->findChildren<QWidget*>())
        w->installEventFilter(this);
}

void CSettingsDlg::ShowPage(int page) {
    page = ClampOptionsPage(page);
    m_nCurrentPage = page;
    if (COptionsPage* p = PageAt(page))
        m_pStack->setCurrentWidget(p);
    // The blocker keeps setCurrentIndex from emitting currentChanged and entering ShowPage again.
    // A page without a tab leaves the selection as it was.
    if (page < kOptionsTabs && m_pTabs->currentIndex() != page) {
        const QSignalBlocker block(m_pTabs);
        m_pTabs->setCurrentIndex(page);
    }
    m_pTabs->setFocus();
}

// Steps from the selected tab, not from the page shown; on the notices page this means from the
// tab that was selected before.
void CSettingsDlg::StepPage(int step) {
    ShowPage(SteppedOptionsPage(FocusedTab(), step));
}

bool CSettingsDlg::eventFilter(QObject* watched, QEvent* e) {
    // The pages, the tab strip and the buttons take their own mouse moves: only the dialog's
    // own surface stops the countdown.
    if (e->type() == QEvent::MouseMove && watched != this)
        return true;
    // Left and Right are consumed before the watched control sees them, so they change the page
    // even when a page's control has the focus, and the tab bar does not add a step of its own.
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            const int step = key == Qt::Key_Left ? -1 : 1;
            auto* w = qobject_cast<QWidget*>(watched);
            const bool info = w && (w == m_apPages[kPageInfo] || m_apPages[kPageInfo]->isAncestorOf(w));
            if (info) {
                // The information page hands the key on later and keeps its focus.
                QMetaObject::invokeMethod(
                    this, [this, step] { StepPage(step); }, Qt::QueuedConnection);
            } else {
                setFocus();
                StepPage(step);
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

// Receives arrows when the dialog itself has the focus, as it is not watched by its own filter.
// Other keys go to QDialog, where Escape ends in reject().
void CSettingsDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) {
        StepPage(e->key() == Qt::Key_Left ? -1 : 1);
        return;
    }
    QDialog::keyPressEvent(e);
}

void CSettingsDlg::OnTimer() {
    const CCloseCountdown::STick t = m_countdown.Tick(m_nCurrentPage);
    if (t.bCaption)
        setWindowTitle(QString::fromStdString(VersionCaption(m_strVersion, t.nSeconds)));
    if (t.bClose) {
        m_pTimer->stop();
        // Queued, so that the rest of this tick finishes before the dialog closes. An expired
        // countdown goes through reject() and commits nothing.
        QMetaObject::invokeMethod(
            this, [this] { reject(); }, Qt::QueuedConnection);
    }
    if (!m_countdown.Running())
        m_pTimer->stop();
    if (t.bFirst) {
        update();
        raise();
        activateWindow();
        if (COptionsPage* start = PageAt(kPageStart)) {
            start->setFocus();
            start->update();
        }
    }
}

void CSettingsDlg::OnSurfaceMouseMove() {
    m_pTimer->stop();
    // The caption is also tested because it can still show seconds when Stop() returns false.
    if (m_countdown.Stop() || windowTitle().endsWith(QStringLiteral(" s")))
        setWindowTitle(QString::fromStdString(VersionCaption(m_strVersion, -1)));
}

void CSettingsDlg::mouseMoveEvent(QMouseEvent* e) {
    OnSurfaceMouseMove();
    QDialog::mouseMoveEvent(e);
}

void CSettingsDlg::wheelEvent(QWheelEvent* e) {
    if (m_nCurrentPage == kPageNotices) {
        // The cast relies on OnInitDialog having put a CCopyrightDialog in this slot.
        auto* notices = static_cast<CCopyrightDialog*>(m_apPages[kPageNotices]);
        const int delta = e->angleDelta().y();
        // One event scrolls one line whatever its size: a delta of 120 and one of 360 both make a
        // single call. A purely horizontal turn has a delta of 0 and scrolls nothing.
        if (delta != 0)
            notices->OnVScroll(delta > 0 ? SCROLL_LINE_UP : SCROLL_LINE_DOWN);
    }
    QDialog::wheelEvent(e);
}

void CSettingsDlg::OnOK() {
    if (m_bEnding)
        return;
    // The first page that refuses is brought up and ends the attempt before anything is committed
    // or m_bEnding is set, so the dialog and its countdown go on. Only pages with a tab are
    // checked.
    for (int i = 0; i < kOptionsTabs; ++i) {
        COptionsPage* p = m_apPages[i];
        if (p && !p->Validate()) {
            ShowPage(i);
            return;
        }
    }
    m_bEnding = true;
    m_pTimer->stop();
    m_countdown.Stop();
    m_nFadeIndex = 0;
    if (g_nSettingsFadeStepMs <= 0) {
        // The last FadeStep calls FinishOK inside this loop. If the page refuses there, the index
        // stays at the end and the loop still stops.
        while (m_nFadeIndex < kOptionsFadeSteps)
            FadeStep();
        return;
    }
    m_pFade->start(g_nSettingsFadeStepMs);
}

void CSettingsDlg::SetOpacity(int alpha) {
    // The observer gets the same value as the window and is told even where fading is not
    // possible.
    const int sent = LayeredOpacity(alpha);
    if (CSplash::CanFade())
        setWindowOpacity(sent / 255.0);
    if (g_settingsFadeObserver)
        g_settingsFadeObserver(sent);
}

void CSettingsDlg::FadeStep() {
    // The index stays at the end after a fade until OnOK sets it back to 0, so a stray call cannot
    // commit twice.
    if (m_nFadeIndex >= kOptionsFadeSteps)
        return;
    SetOpacity(OptionsFadeOpacity(OptionsFadeStep(m_nFadeIndex)));
    if (m_nFadeIndex == 1)
        repaint();
    if (++m_nFadeIndex >= kOptionsFadeSteps) {
        // Stopped before the commit, so no further tick arrives while the page's OnOK runs.
        m_pFade->stop();
        FinishOK();
    }
}

void CSettingsDlg::FinishOK() {
    const int tab = FocusedTab();
    COptionsPage* p = PageAt(tab);
    if (p && !p->OnOK()) {
        // The page refused its values: the dialog stays, visible again.
        m_bEnding = false;
        // The fade has lowered the opacity, so it is put back to full. With m_bEnding cleared OK
        // works again; the countdown stays stopped.
        SetOpacity(255);
        ShowPage(tab);
        return;
    }
    if (!m_bEnded) // a page may have ended the dialog already
        accept();
}

// accept() and reject() both end here, so m_bEnded covers every result.
void CSettingsDlg::done(int r) {
    m_bEnded = true;
    QDialog::done(r);
}

// The result is Accepted, the same as after a commit. Stopping the fade keeps a pending FinishOK
// from running.
void CSettingsDlg::EndWithoutCommit() {
    m_bEnding = true;
    m_pTimer->stop();
    m_pFade->stop();
    accept();
}

// Escape, closing the window and the countdown come through here too. Stopping the fade means that
// a cancel during it prevents the commit.
void CSettingsDlg::reject() {
    m_bEnding = true;
    m_pTimer->stop();
    m_pFade->stop();
    QDialog::reject();
}

// ---- opening ----

void SetSettingsDialogRunner(std::function<int(CSettingsDlg&)> runner) {
    g_runner = std::move(runner);
}

int OpenSettingsDialog(QWidget* parent, int page) {
    // The dialog lives on the stack and owns its pages through the widget tree, so they are gone
    // when this returns; a runner must not keep the reference.
    CSettingsDlg dlg(parent);
    dlg.SetStartPage(page);
    dlg.OnInitDialog();
    return g_runner ? g_runner(dlg) : dlg.exec();
}
