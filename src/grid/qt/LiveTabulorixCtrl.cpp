#include "grid/qt/LiveTabulorixCtrl.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <algorithm>
#include <atomic>
#include <thread>

#include "core/codes/WindowMessages.h"
#include "core/foundation/RefreshGate.h"
#include "core/log/DebugOut.h"
#include "grid/CellTooltips.h"
#include "grid/GridUiThread.h"
#include "grid/InstrumentWindow.h"
#include "grid/qt/GridModel.h"
#include "grid/qt/PowerEvents.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

bool IsGridMessage(std::uint32_t m) {
    switch (m) {
    case UM_CHILD_DESTROY:
    case UM_CLOSE_CHILD_WINDOWS:
    case UM_COLOR_CHOSEN:
    case UM_LINE_CHART_ACTION:
    case UM_OPEN_SETTINGS:
    case UM_RESET_VALUES:
    case UM_REINIT:
    case UM_LOG_ERROR:
    case UM_LOAD_DASHBOARD:
    case UM_SAVE_DASHBOARD:
    case UM_SAVE_DAY_FILES:
    case UM_MINIMIZE_RESTORE:
    case UM_SELECT_ROW_BY_SHORTID:
    case UM_SELECT_ROW_BY_ITEM:
    case UM_SELECT_ROW_BY_HWND:
    case UM_SELECT_ROW_BY_COLOR:
    case UM_USE_SELECTED_ROWS:
        return true;
    default:
        return false;
    }
}

// Multi-line tooltip text as rich text that wraps at the tooltip width.
QString TooltipHtml(const std::string& text) {
    QString html = QString::fromStdString(text).toHtmlEscaped();
    html.replace('\n', "<br>");
    return QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>").arg(kTooltipWidth).arg(html);
}

} // namespace

namespace {
std::atomic<CLiveTabulorixCtrl*> s_pMainGrid{nullptr};
} // namespace

CLiveTabulorixCtrl* MainGrid() {
    return s_pMainGrid.load();
}

void SetMainGrid(CLiveTabulorixCtrl* grid) {
    s_pMainGrid.store(grid);
}

CLiveTabulorixCtrl::CLiveTabulorixCtrl(CTabulorixTree& tree, QWidget* parent, int shownPeriod)
    : CTabulorixCtrl(tree, parent), m_pass(tree, *this), m_commit(tree, *this), m_messages(tree, *this) {
    tree.m_nShownPeriod = shownPeriod;
    SetGridUiThread(std::this_thread::get_id());
    SetEditSink(&m_commit);
    // A jump of the wall clock is a resume the system bus did not report (or reported already:
    // the same event with the same status is then ignored as a repeat).
    m_pass.SetClockJumpHandler(
        [this] { m_messages.OnPowerBroadcast(PBT_APMRESUMESUSPEND, 0, m_lastPowerStatus, IsKeyHeld(VK_SHIFT)); });
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CLiveTabulorixCtrl::OnRefreshTimer);
    if (shownPeriod == 0) {
        m_nNextPassMs = ProgramClock().MonotonicMs() + kRefreshMs;
        m_refreshTimer.start(kRefreshMs);
        m_pPowerEvents = new CPowerEventSource(
            [this](int event, const SPowerStatus& status) {
                m_lastPowerStatus = status;
                m_messages.OnPowerBroadcast(event, 0, status, IsKeyHeld(VK_SHIFT));
            },
            this);
    }
}

CLiveTabulorixCtrl::~CLiveTabulorixCtrl() {
    m_refreshTimer.stop();
    SetEditSink(nullptr);
}

void CLiveTabulorixCtrl::OnRefreshTimer() {
    // The stepped test clock holds every pass back until its test steps it, and waits for that
    // pass: the test sets the pace, so the pass runs at once instead of up to a second later.
    if (RefreshPassesGated()) {
        if (RefreshPassWanted() && !IsDragging())
            RunCommand(GRIDCMD_REFRESH);
        m_refreshTimer.start(kGatedPollMs);
        return;
    }
    const std::uint64_t now = ProgramClock().MonotonicMs();
    if (now < m_nNextPassMs) {
        m_refreshTimer.start(static_cast<int>(std::min<std::uint64_t>(m_nNextPassMs - now, kRefreshMs)));
        return;
    }
    // The pass is the F5 command, which waits while a row is dragged; the next pass starts a
    // second after this one ended.
    if (!IsDragging())
        RunCommand(GRIDCMD_REFRESH);
    m_nNextPassMs = ProgramClock().MonotonicMs() + kRefreshMs;
    m_refreshTimer.start(kRefreshMs);
}

void CLiveTabulorixCtrl::OnRefreshKey() {
    BeginRefreshBatch();
    m_pass.Run();
    EndRefreshBatch();
}

void CLiveTabulorixCtrl::SendStatusSMS(const std::string& extra) {
    Actions().SendStatusSms(*this, extra);
}

void CLiveTabulorixCtrl::OpenInstrument(int row, int /*column*/, QPoint screenPoint) {
    const QPoint p = mapFromGlobal(screenPoint);
    if (const auto& open = InstrumentServices().OpenInstrument)
        open(Tree(), Tree().GetTreeItem(row), p.x(), p.y(), row);
}

void CLiveTabulorixCtrl::RepaintNow() {
    viewport()->repaint();
}

void CLiveTabulorixCtrl::EnsureRowVisible(int row) {
    if (row >= 0 && model())
        scrollTo(model()->index(row, 0));
}

void CLiveTabulorixCtrl::ApplyViewColumns(int viewType) {
    CTabulorixCtrl::ApplyViewColumns(viewType);
    AdjustColumnLayout(viewType);
}

void CLiveTabulorixCtrl::PostToParent(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    PostProgramMessage(MessageTarget(), message, static_cast<std::uint32_t>(wParam),
                       static_cast<std::uint32_t>(lParam));
}

void CLiveTabulorixCtrl::PostToMainWindow(std::uint32_t message, std::int64_t wParam, std::int64_t /*lParam*/) {
    if (message == WM_SYSCOMMAND && wParam == SC_MINIMIZE)
        if (QWidget* main = window())
            QMetaObject::invokeMethod(main, "showMinimized", Qt::QueuedConnection);
}

bool CLiveTabulorixCtrl::IsKeyHeld(int vk) {
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return (vk == VK_SHIFT && (held & Qt::ShiftModifier)) || (vk == VK_CONTROL && (held & Qt::ControlModifier));
}

bool CLiveTabulorixCtrl::event(QEvent* e) {
    if (e->type() == CProgramMessage::EventType()) {
        auto* m = static_cast<CProgramMessage*>(e);
        if (IsGridMessage(m->Message())) {
            // Parameters travel as 32-bit words; negative values (-1, -2, -6) come back signed.
            // The first parameter is a 32-bit number, except the window address of
            // UM_CHILD_DESTROY and UM_SELECT_ROW_BY_HWND.
            const bool address = m->Message() == UM_CHILD_DESTROY || m->Message() == UM_SELECT_ROW_BY_HWND;
            const std::int64_t wParam = address ? static_cast<std::int64_t>(m->WParam())
                                                : static_cast<std::int32_t>(m->WParam());
            m->SetResult(m_messages.Handle(m->Message(), wParam, static_cast<std::int32_t>(m->LParam())));
            if (m->Message() == UM_COLOR_CHOSEN)
                SendProgramMessage(this, UM_CLOSE_COLOR_CHOOSER, 0, 0);
            return true;
        }
    }
    return CTabulorixCtrl::event(e);
}

bool CLiveTabulorixCtrl::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ToolTip)
        return CTabulorixCtrl::viewportEvent(e);
    auto* help = static_cast<QHelpEvent*>(e);
    int column = -1;
    const int hit = HitTest(help->pos(), &column);
    int row = 0, subItem = 0;
    if (hit < 0 || !DecodeTooltipToolId(TooltipToolId(hit, column - 1), Tree().m_nShownPeriod, row, subItem)) {
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    const std::string text =
        CellTooltipText(Tree(), row, subItem, [this](int r, int s) { return IsCellEditable(r, s) != 0; });
    QToolTip::showText(help->globalPos(), TooltipHtml(text), viewport(), CellRect(hit, column), kTooltipShowMs);
    return true;
}
