/*
 * Drives the hardware search at program start, either behind a dialog or without a window inside a
 * local event loop. Both ways own a CHardwareSearch and feed it the monotonic time on each timer
 * tick until it reports an end. In the dialog OnTimer passes the results to ShowState and finishes
 * through OnOK, which the button reaches too; m_bDone lets that happen only once. The headless way
 * sends a status line instead and also leaves when the program is stopping.
 */
#include "ports/qt/Progress.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/StringTable.h"
#include "core/logfiles/Log.h"
#include "core/service/Service.h"
#include "core/system/KeyState.h"
#include "widgets/qt/ScreenFit.h"

namespace {

constexpr int kTickMs = 100;
constexpr int kSearchHelp = 0x20068;
// The control ids of the texts, the names the widgets carry.
constexpr int kTextIds[11] = {1139, 1140, 1137, 1138, 1133, 1134, 1135, 1136, 1131, 1132, 1130};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

std::uint64_t ProgressNowMs() {
    return ProgramClock().MonotonicMs();
}

} // namespace

CProgress::CProgress(SSearchDialogServices services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)), m_search(
                                                            [this] {
                                                                // Reads m_services because the parameter has already
                                                                // been moved from. This relies on m_services being
                                                                // declared before m_search in the class, since
                                                                // members are built in that order.
                                                                SSearchActions a = m_services.actions;
                                                                // TAB is no modifier: the dialog watches its key
                                                                // itself.
                                                                a.tabDown = [this] { return m_bTabDown; };
                                                                return a;
                                                            }(),
                                                            false) {
    setObjectName("CProgress");
    setWindowTitle(Text(Str(20665)));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (m_services.startupWait)
        m_search.SetStartupWait(m_services.startupWait);

    auto* grid = new QGridLayout;
    const char* const labels[] = {nullptr, "GSM-Geräte", "X10-Interface", "NMEA-Geräte", "Status"};
    // Rows: 1-Wire adapters, GSM, X10, NMEA, status; each a label, two texts and a bar.
    const int textOf[5][2] = {{0, 1}, {2, 3}, {6, 7}, {4, 5}, {8, 9}};
    // Maximum of each bar by row. The 256 of the status row is only a start value: ShowState
    // replaces it with the total the search reports.
    const int ranges[5] = {8, 1, 1, 4, 256};
    // ShowState fills the bars as 1-Wire, GSM, NMEA, X10, total, while the grid shows X10 above
    // NMEA. Row 2 is therefore stored as bar 3 and row 3 as bar 2; textOf crosses the same two
    // rows.
    const int barOrder[5] = {0, 1, 3, 2, 4}; // the bars in the order of the rows
    for (int row = 0; row < 5; ++row) {
        QLabel* label = new QLabel(row == 0 ? Text(Str(22107)) : QString::fromUtf8(labels[row]), this);
        if (row == 4) {
            // The status row has one text more than the others, so its label and text 10 share the
            // first grid cell.
            auto* box = new QHBoxLayout;
            box->addWidget(label);
            m_pTexts[10] = new QLabel(this);
            m_pTexts[10]->setObjectName(QString::number(kTextIds[10]));
            box->addWidget(m_pTexts[10]);
            grid->addLayout(box, row, 0);
        } else {
            grid->addWidget(label, row, 0);
        }
        for (int col = 0; col < 2; ++col) {
            QLabel* text = new QLabel(this);
            // The name follows the text's index, not its place in the grid: row 2, column 0 is
            // text 6, gets the name 1135 and shows the X10 count.
            text->setObjectName(QString::number(kTextIds[textOf[row][col]]));
            text->setAlignment(Qt::AlignCenter);
            text->setMinimumWidth(48);
            m_pTexts[textOf[row][col]] = text;
            grid->addWidget(text, row, 1 + col);
        }
        auto* bar = new QProgressBar(this);
        // These names go by row, unlike m_pBars: row 2 is named 1144 but stored as bar 3.
        static const char* const kBarNames[5] = {"1141", "1142", "1144", "1143", "1145"};
        bar->setObjectName(kBarNames[row]);
        bar->setRange(0, ranges[row]);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setMinimumWidth(220);
        m_pBars[barOrder[row]] = bar;
        grid->addWidget(bar, row, 3);
    }

    auto* found = new QPushButton(QStringLiteral("Alles gefunden"), this);
    auto* cancel = new QPushButton(QStringLiteral("Start abbrechen"), this);
    auto* help = new QPushButton(QStringLiteral("Hilfe"), this);
    found->setDefault(true);
    found->setObjectName("found");
    cancel->setObjectName("cancel");
    help->setObjectName("help");
    connect(found, &QPushButton::clicked, this, &CProgress::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CProgress::CancelSearch);
    connect(help, &QPushButton::clicked, this, &CProgress::ShowSearchHelp);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(found);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    buttons->addStretch();
    auto* outer = new QHBoxLayout(this);
    outer->addLayout(grid, 1);
    outer->addLayout(buttons);

    // Needs all texts and bars in place, since it writes to each of them. Before the search has
    // started it leaves the texts empty.
    ShowState();
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kTickMs);
    connect(m_pTimer, &QTimer::timeout, this, &CProgress::OnTimer);
    m_pTimer->start();
    // Key events go to the widget with the focus, so the filter sits on the application to see
    // them first. While the dialog exists it takes TAB presses from all windows of the program;
    // the destructor removes it again.
    qApp->installEventFilter(this);
    CenterOnWindow(nullptr);
}

CProgress::~CProgress() {
    qApp->removeEventFilter(this);
}

bool CProgress::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat events leave the flag alone, so a held TAB counts as down until it is really
        // released.
        if (key->key() == Qt::Key_Tab && !key->isAutoRepeat()) {
            m_bTabDown = event->type() == QEvent::KeyPress;
            return true; // TAB does not move the focus here
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CProgress::OnTimer() {
    if (m_bDone)
        return;
    // Taken before the tick, so that the comparison afterwards catches the very tick in which the
    // search starts. A dialog that is already visible is not moved.
    const bool first = !m_search.Started();
    const ESearchEnd end = m_search.OnTimer(ProgressNowMs());
    if (first && m_search.Started() && !isVisible()) {
        // The first texts may widen the layout: the dialog is placed again with them before
        // anyone has seen it.
        ShowState();
        CenterOnWindow(nullptr);
        show();
    }
    // The last counts are put on display before OnOK, which may fade the dialog out.
    ShowState();
    if (end != ESearchEnd::None)
        OnOK();
}

// The order of the texts must match kTextIds and textOf, and the order of the values must match
// barOrder; a change to one needs the same change to the others.
void CProgress::ShowState() {
    const SSearchTexts& t = m_search.Texts();
    const std::string* texts[11] = {&t.strDevices,  &t.strLastDevice, &t.strGsmCount, &t.strGsmPort,
                                    &t.strGpsCount, &t.strGpsPort,    &t.strX10Count, &t.strX10Port,
                                    &t.strFailed,   &t.strThreads,    &t.strSpinner};
    for (int i = 0; i < 11; ++i)
        m_pTexts[i]->setText(m_search.Started() ? Text(*texts[i]) : QString());
    const SSearchBars& b = m_search.Bars();
    const int values[5] = {b.nTLN, b.nGsm, b.nGps, b.nX10, b.nAll};
    // A negative maximum would pull the bar's minimum down with it. With 0 as both minimum and
    // maximum Qt shows a busy bar.
    m_pBars[4]->setMaximum(std::max(b.nAllMax, 0));
    // QProgressBar ignores a value outside its range and would keep the old one. Clamped, a fifth
    // NMEA device still shows a full bar of 4.
    for (int i = 0; i < 5; ++i)
        m_pBars[i]->setValue(std::clamp(values[i], m_pBars[i]->minimum(), m_pBars[i]->maximum()));
}

void CProgress::OnOK() {
    if (m_bDone)
        return;
    // The detection threads that still run keep their own count; the dialog only ends.
    m_bDone = true;
    // With CTRL held both the About call and the fade are skipped. The timer is still running
    // here: if startAbout runs an event loop, further ticks return at once because m_bDone is
    // already set.
    if (!IsModifierKeyDown(MODKEY_CONTROL)) {
        if (m_services.startAbout)
            m_services.startAbout();
        FadeOut();
    }
    m_pTimer->stop();
    accept();
}

void CProgress::FadeOut() {
    // Only the system classes that had layered windows faded the dialog out.
    if (gTVS.nOSClass < 10 || gTVS.nOSClass > 15)
        return;
    // n is the opacity from 255 to 0 in hundredths. Steps of 1020 give 26 rounds of at least 5 ms,
    // about 130 ms in all, during which the event loop stands still. The second round has 24480,
    // so 244 / 255, about 0.96.
    for (int n = 25500; n >= 0; n -= 1020) {
        setWindowOpacity(n / 100 / 255.0);
        QThread::msleep(5);
    }
}

void CProgress::CenterOnWindow(QWidget* window) {
    QPoint centre;
    if (window) {
        centre = window->frameGeometry().center();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // On a screen of 1920 x 1080 at the origin the centre is (959, 539), and a quarter of the
        // width moves it to (1439, 539).
        centre = area.center() + QPoint(area.width() / 4, 0);
    } else {
        return;
    }
    CenterWindowOnScreen(*this, centre);
}

void CProgress::ShowSearchHelp() {
    if (m_services.help)
        m_services.help(kSearchHelp, 1, 0);
}

// The base version is not called, so the dialog does not close here; ending is left to the cancel
// callback.
void CProgress::reject() {
    CancelSearch();
}

void CProgress::CancelSearch() {
    // Stopped first, so no further tick drives the search while the callback runs.
    m_pTimer->stop();
    if (m_services.cancel)
        m_services.cancel();
}

// The result of exec is not passed on: callers get Accepted however the dialog ended. The dialog
// is destroyed, and its event filter removed, before this returns.
int RunSearchDialog(QWidget* parent, SSearchDialogServices services) {
    CProgress dialog(std::move(services), parent);
    dialog.exec();
    return QDialog::Accepted;
}

int RunServiceSearch(SSearchDialogServices services) {
    CHardwareSearch search(services.actions, true);
    if (services.startupWait)
        search.SetStartupWait(services.startupWait);
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(kTickMs);
    ESearchEnd end = ESearchEnd::None;
    std::string shown; // the status line last sent: a line is sent only when it changes
    // The lambda holds references to the locals of this function. That works because it runs only
    // inside loop.exec() and the timer is stopped right after.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        end = search.OnTimer(ProgressNowMs());
        // As shown starts empty, an empty first line is not sent either.
        if (std::string line = SearchStatusLine(search); line != shown) {
            shown = std::move(line);
            if (CNTService* service = CNTService::s_pThis)
                service->ReportStatusText(shown);
            if (services.progress)
                services.progress(shown);
        }
        // The stop flag is looked at once per tick, so a stop request takes effect after roughly
        // 100 ms at most. In that case end is still None and nothing is logged below.
        if (end != ESearchEnd::None || IsStopping())
            loop.quit();
    });
    timer.start();
    loop.exec();
    timer.stop();
    if (services.progress)
        services.progress("");
    // The status shows the service's own state again.
    if (CNTService* service = CNTService::s_pThis)
        service->ReportCurrentState();
    const SSearchCounts& c = search.Counts();
    // Logs how many adapter threads are missing: with 3 adapters and 1 started the number is 2.
    if (end == ESearchEnd::Timeout1 && c.nTLNAdaptersStarted != c.nTLNAdapters)
        WriteLogEntry("APP", "Hardware search.....", "adapter thread not started",
                      c.nTLNAdapters - c.nTLNAdaptersStarted);
    return 1;
}
