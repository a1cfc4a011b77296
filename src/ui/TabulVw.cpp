#include "ui/TabulVw.h"

#include <QApplication>
#include <QFileDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <chrono>
#include <thread>

#include "core/update/UpdateCheck.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/StartupSettings.h"
#include "core/system/SysInfo.h"
#include "grid/ColumnSets.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "phone/SoundIn.h"
#include "phone/qt/MailConfigDialog.h"
#include "ui/CommandTable.h"
#include "ui/FrameGeometry.h"
#include "ui/MainFrame.h"
#include "ui/TabulorixDoc.h"
#include "ui/options/SettingsDlg.h"
#include "web/workbook/ListWorkbookExport.h"
#include "widgets/qt/ProgramMessage.h"

CTabulVw::CTabulVw(CMainFrame& frame, CTabulorixDoc& doc, const SUiHooks& hooks, QWidget* parent)
    : QWidget(parent), m_frame(frame), m_doc(doc), m_hooks(hooks), m_pSoundIn(std::make_unique<CPipe>()) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    m_listPrint.SetView(this);
    m_pStack = new QStackedLayout(this);
    m_pStack->setContentsMargins(0, 0, 0, 0);
    for (SDayRange& r : gTVS.g_DayRanges)
        r = {0, 86399}; // the whole day
    if (m_hooks.grids.create)
        m_today = m_hooks.grids.create(this, 0);
    m_pTodayList = m_today.pCtrl;
    gTVS.bMainGridShown = m_pTodayList != nullptr;
    SetMainGrid(m_pTodayList);
    if (m_today.pTree)
        m_today.pTree->SelectDay(-1, "");
    if (m_pTodayList)
        m_pStack->addWidget(m_pTodayList);
    m_pVisibleList = m_pTodayList;
    if (MayStartSoundMeter())
        m_pSoundIn->Start();
    // The workbook export's save dialog, a child of the grid; it asks before overwriting. It is
    // made on the heap and watched: the grid owns it, and should the grid go while the dialog is
    // open, the grid deletes it, never a stack that still holds it.
    SetWorkbookSaveDialog([this](const SWorkbookSaveRequest& r) -> std::optional<std::string> {
        QPointer<QFileDialog> dialog = new QFileDialog(
            m_pVisibleList ? static_cast<QWidget*>(m_pVisibleList) : this, QString::fromStdString(r.strTitle));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(QString::fromStdString(r.strFilter));
        dialog->setDefaultSuffix(QString::fromStdString(r.strSuffix));
        dialog->selectFile(QString::fromStdString(r.strProposedPath + "." + r.strSuffix));
        const int answer = dialog->exec();
        if (!dialog)
            return std::nullopt; // its grid went while it was open
        std::optional<std::string> chosen;
        if (answer == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            chosen = dialog->selectedFiles().constFirst().toStdString();
        delete dialog.data();
        return chosen;
    });
}

CTabulVw::~CTabulVw() {
    Teardown();
}

int CTabulVw::OnCreate() {
    ApplyDeviceCategories(gTVS);
    if (m_pTodayList && m_hooks.grids.initializeGrid)
        m_hooks.grids.initializeGrid(m_today);
    m_pVisibleList = m_pTodayList;
    ShowList(m_pVisibleList);
    m_listPrint.SetListCtrl(m_pVisibleList);
    if (CDayCombo* combo = m_frame.DayCombo()) {
        // The list is rebuilt each time it drops down; a choice counts once it is made.
        combo->SetDropDownHandler([this] { FillDayCombo(); });
        connect(combo, qOverload<int>(&QComboBox::activated), this, [this](int) { OnComboBoxDaySelSelChange(); });
    }
    SetViewMode(gTVS.nViewType);
    m_frame.SetGridWnd(m_pTodayList, m_pTodayList);
    // Screens added, removed or resized count as a display change.
    const auto watchScreen = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, [this] { OnDisplayChange(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* screen) {
        watchScreen(screen);
        OnDisplayChange();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { OnDisplayChange(); });
    // "What's this" clicks on the view and its lists open the help of what was clicked.
    qApp->installEventFilter(this);
    DebugOut("StartFacts 0x%08X\n", gTVS.dwFacts.load());
    return 0;
}

void CTabulVw::Teardown() {
    if (m_bTornDown)
        return;
    m_bTornDown = true;
    SetWorkbookSaveDialog(nullptr);
    // The remote commands and the web server reach the live grid: they end before the grid does.
    if (m_hooks.stopRemoteCommands)
        m_hooks.stopRemoteCommands();
    if (m_hooks.stopWebServer)
        m_hooks.stopWebServer();
    // The adapter threads stop before the grids that show their records go away.
    if ((gTVS.nTLNAdapters > 0 || gTVS.nUSBAdapters > 0) && m_hooks.stopAllAdapters)
        m_hooks.stopAllAdapters();
    m_pVisibleList = m_pTodayList = m_pHistoryDayList = m_pYearList = nullptr;
    gTVS.bMainGridShown = false;
    SetMainGrid(nullptr);
    m_frame.SetGridWnd(nullptr);
    for (SViewGrid* g : {&m_today, &m_historyDay, &m_year}) {
        delete g->pCtrl; // the widget first: it shows the tree
        g->pCtrl = nullptr;
        g->pTree.reset();
    }
    m_pSoundIn->Stop();
    // Port tests still running are awaited, at most 30 s.
    for (int step = 0; step < 300 && gTVS.SearchThreads.load() > 0; ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (gTVS.SearchThreads.load() > 0)
        m_frame.LogShutdown("SearchThreads", "port tests still running at the end", gTVS.SearchThreads.load());
    if (m_hooks.glCleanup)
        m_hooks.glCleanup();
}

void CTabulVw::ShowList(CLiveTabulorixCtrl* list) {
    if (!list)
        return;
    if (m_pStack->indexOf(list) < 0)
        m_pStack->addWidget(list);
    m_pStack->setCurrentWidget(list);
}

void CTabulVw::SetViewMode(int type) {
    if (!hasFocus() && isVisible())
        setFocus();
    const std::string label = Str(ViewTypeLabelId(type));
    m_doc.SetTitle(label);
    if (!gTVS.bStop.load() && gTVS.nReInitRunning.load() == 0)
        m_frame.setWindowTitle(QString::fromStdString(ViewModeCaption(type)));
    if (!m_pVisibleList)
        return;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    tree.LockRedraw(false);
    // Every adapter's node records are marked for a fresh look at their first channel.
    for (SAdapterInfo* table : {gTVS.g_TLNAdapters, gTVS.g_USBAdapters})
        for (int a = 0; a < 8; ++a)
            for (SNodeInfo* buffer : {table[a].pNodes, table[a].pNodes2})
                if (buffer)
                    for (int n = 0; n < SAdapterInfo::kNodes; ++n)
                        buffer[n].AddFlags(0, 0x20);
    if (type < 0) {
        m_frame.ShowStatusBar(false);
        m_frame.resize(240, 320);
        m_frame.EnableCommand(ID_FILE_PRINT_PREVIEW, false);
    } else {
        std::string text;
        const bool stored =
            GetRegIntValue(REG_APPLICATION, FormatText("TLN_WP%d", type).c_str(), nullptr, 0, 0, &text) >= 0;
        int consumptionWidth = 0;
        if (type == VIEW_CONSUMPTION) {
            m_pVisibleList->ApplyViewColumns(VIEW_CONSUMPTION);
            const int frameWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
            const QScrollBar* bar = m_pVisibleList->verticalScrollBar();
            consumptionWidth = 2 * frameWidth + (bar && bar->maximum() > 0 ? bar->sizeHint().width() : 0) +
                               m_pVisibleList->GetColumnsWidth(4, false) + 4;
        }
        if (gTVS.nLogLevel > 3)
            DebugOut("WindowPosition %s\n", text.c_str());
        const auto rc = ViewModeRect(type, stored ? std::optional<std::string>(text) : std::nullopt,
                                     m_frame.isMaximized(), consumptionWidth, CMainFrame::ScreenFacts());
        if (rc) {
            m_frame.ShowToolBar(true);
            m_frame.EnableCommand(ID_FILE_PRINT_PREVIEW, true);
            m_frame.PlaceWindow(*rc);
        }
    }
    m_frame.RememberWindowRect();
    m_pVisibleList->ApplyViewColumns(type);
    tree.LockRedraw(true);
    gTVS.nViewType = type;
    m_pVisibleList->viewport()->update();
    // The caption above names the view mode, as for the live list; while a stored day or year is
    // shown, its part from "[" on names that period instead, also when the list was built before.
    OnUpdateTitle();
}

void CTabulVw::OnUpdateTitle() {
    if (!m_pVisibleList || m_pVisibleList == m_pTodayList)
        return;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    const auto& range = tree.m_aRanges[static_cast<std::size_t>(std::clamp(tree.m_nRange, 0, 3))];
    SPeriodInput in;
    in.nShownPeriod = tree.m_nShownPeriod;
    in.nYear = tree.m_nShownPeriod >= 2 ? tree.m_nShownPeriod : 0;
    in.tFirst = range.nFirst;
    in.tLast = range.nLast;
    in.tShownDay = tree.m_tShownDay;
    in.nClientWidth = width();
    const std::string period = PeriodText(in, CMainFrame::WeekdayAbbreviation, Str(20250), Str(20251));
    const std::string title = TitleWithPeriod(m_frame.windowTitle().toStdString(), period);
    if (title != m_frame.windowTitle().toStdString() && !gTVS.bStop.load() && gTVS.nReInitRunning.load() == 0)
        m_frame.setWindowTitle(QString::fromStdString(title));
}

void CTabulVw::keyPressEvent(QKeyEvent* e) {
    if (m_pVisibleList)
        m_pVisibleList->setFocus();
    e->accept();
}

void CTabulVw::focusInEvent(QFocusEvent* e) {
    gTVS.nSliderRow = -1;
    if (m_pVisibleList)
        m_pVisibleList->setFocus();
    QWidget::focusInEvent(e);
}
