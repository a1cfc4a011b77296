// The view's program messages from the grids, charts and instruments, display changes and the
// context help of the main window's parts.

#include <QHeaderView>
#include <QHelpEvent>
#include <QStatusBar>
#include <QToolBar>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "control/InstrumentLayout.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "grid/GridMessages.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "ui/options/SettingsDlg.h"
#include "values/ResetItemValues.h"
#include "values/SaveItemCell.h"
#include "web/export/ListExport.h"
#include "widgets/qt/ProgramMessage.h"

// ---- program messages ----

bool CTabulVw::event(QEvent* e) {
    // Program messages are dispatched here and ordinary Qt events go to QWidget. Each program
    // message is reported as handled, even when a missing list or chart means that nothing was
    // done.
    if (e->type() != CProgramMessage::EventType())
        return QWidget::event(e);
    auto* m = static_cast<CProgramMessage*>(e);
    // The 32-bit form serves the handlers of this view; messages passed on to a list use
    // m->LParam() unshortened.
    const auto lParam = static_cast<std::int32_t>(m->LParam());
    switch (m->Message()) {
    case UM_UPDATE_TITLE:
        OnUpdateTitle();
        return true;
    case UM_SELECT_ROW_BY_SHORTID:
        if (m->WParam() == 0)
            return true; // no row to select
        // While a reinitialisation runs, the selection is dropped, not deferred: neither list
        // receives it and no result is set.
        if (gTVS.nReInitRunning.load() > 0) {
            DebugOut("SVOMSRBS\n");
            return true;
        }
        // The history list gets the same selection, but its answer is discarded; the sender
        // receives only the visible list's result.
        if (m_pHistoryDayList)
            SendProgramMessage(m_pHistoryDayList, m->Message(), m->WParam(), m->LParam());
        if (m_pVisibleList)
            m->SetResult(SendProgramMessage(m_pVisibleList, m->Message(), m->WParam(), m->LParam()));
        return true;
    case UM_COLOR_CHOSEN:
        if (m_pVisibleList)
            PostProgramMessage(m_pVisibleList, m->Message(), m->WParam(), m->LParam());
        return true;
    case UM_RESET_VALUES:
        if (m_pVisibleList)
            ResetItemValues(m_pVisibleList->Tree(), static_cast<std::int32_t>(m->WParam()), lParam, -1, 0);
        return true;
    case UM_SELECT_ROW_BY_ITEM:
    case UM_CLOSE_CHILD_WINDOWS:
    case UM_LOAD_DASHBOARD:
    case UM_USE_SELECTED_ROWS:
        // Sent, not posted, because the list's answer has to be in the message before control
        // returns to the sender.
        if (m_pVisibleList)
            m->SetResult(SendProgramMessage(m_pVisibleList, m->Message(), m->WParam(), m->LParam()));
        return true;
    case UM_OPEN_SETTINGS:
        OpenSettingsDialog(this, OpenSettingsPageFor(lParam));
        return true;
    case UM_REINIT:
        // This goes to today's list, even when another list is the visible one.
        if (m_pTodayList)
            PostProgramMessage(m_pTodayList, m->Message(), m->WParam(), m->LParam());
        return true;
    case UM_SAVE_WINDOW_COPY:
    case UM_SAVE_WINDOW_COPY_A:
        // With a null window, SaveAsPNG picks the active window itself, so a chart in front is
        // copied instead of the main window.
        SaveAsPNG(nullptr);
        return true;
    case UM_PREVIOUS_DAY:
        OnPreviousDay();
        return true;
    case UM_NEXT_DAY:
        OnNextDay();
        return true;
    case UM_DAY_SELECTED:
        OnComboBoxDaySelSelChange();
        return true;
    case UM_SELECTION_CHANGED:
        OnSelectionChanged();
        return true;
    case UM_GPS_SETTINGS_CHANGED:
        OnGpsSettingsChanged();
        return true;
    case UM_TOGGLE_LINE_CHART:
        OnToggleLineChart(lParam);
        return true;
    case UM_CHILD_DESTROY:
        ForgetChart(m->WParam());
        return true;
    case UM_TOGGLE_CLASS_CHART:
        // The first argument selects the chart: false for the class chart, true for the 3D chart
        // in the case below.
        OnToggleClassChart(false, lParam);
        return true;
    case UM_TOGGLE_3D_CHART:
        OnToggleClassChart(true, lParam);
        return true;
    case UM_REFRESH_CLASS_CHART:
    case UM_REFRESH_3D_CHART: {
        IChartWindow* c = m->Message() == UM_REFRESH_CLASS_CHART ? ClassChart() : Chart3D();
        // A refresh does not open a closed chart. The list is bound before update(), so the
        // repaint works with the list now shown.
        if (c && m_pVisibleList) {
            c->BindList(m_pVisibleList);
            c->Widget()->update();
        }
        return true;
    }
    case UM_LINE_CHART_ACTION:
        // Unlike a refresh, an action opens the line chart if there is none. The accessor is then
        // asked again and tested, because the pointer may still be null.
        if (!LineChart())
            OnToggleLineChart(0);
        if (IChartWindow* c = LineChart(); c && m_pVisibleList) {
            c->BindList(m_pVisibleList);
            c->OnChartAction(static_cast<std::int32_t>(m->WParam()), lParam);
        }
        return true;
    case UM_CYCLE_FOCUS:
        OnCycleFocus(lParam);
        return true;
    case UM_SAVE_CHART_POSITIONS:
        for (IChartWindow* c : {LineChart(), ClassChart(), Chart3D()})
            if (c)
                c->SavePosition(-1);
        return true;
    case UM_MINIMIZE_RESTORE:
        // Only the line chart follows these two commands; other WParam values leave it as it is.
        if (IChartWindow* c = LineChart()) {
            if (m->WParam() == 0xF020) // SC_MINIMIZE
                c->Widget()->showMinimized();
            else if (m->WParam() == 0xF120) // SC_RESTORE
                c->Widget()->showNormal();
        }
        return true;
    default:
        return true; // a number without a handler here: nothing happens
    }
}

// Copies limits and units of the first receiver, index 0, into the GPS rows of group 0 in the
// shown list. Without a visible list nothing is written.
void CTabulVw::OnGpsSettingsChanged() {
    if (!m_pVisibleList)
        return;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    // In ScaleLimit the first index is the record and the second the end of the scale: 0 goes to
    // column 7, 1 to column 9. Coordinates get four decimals, the others two, so 11.5 reads
    // "11.5000" or "11.50".
    const SGPSReceiver& gps = gTVS.aGpsInfo[0];
    // A row that the tree does not contain is skipped, so the settings may cover more values than
    // the list shows.
    const auto set = [&](EKind type, int subItem, const std::string& text) {
        if (CTreeItem* item = tree.FindItemByGroupAndType(0, type))
            SaveItemCell(tree, item, subItem, text);
    };
    // Scale limits in record order: speed, altitude, longitude, latitude.
    set(KIND_GPS_SPEED, 9, FormatText("%0.2f", gps.ScaleLimit(0, 1)));
    set(KIND_GPS_ALTITUDE, 7, FormatText("%0.2f", gps.ScaleLimit(1, 0)));
    set(KIND_GPS_ALTITUDE, 9, FormatText("%0.2f", gps.ScaleLimit(1, 1)));
    set(KIND_GPS_LONGITUDE, 7, FormatText("%0.4f", gps.ScaleLimit(2, 0)));
    set(KIND_GPS_LONGITUDE, 9, FormatText("%0.4f", gps.ScaleLimit(2, 1)));
    set(KIND_GPS_LATITUDE, 7, FormatText("%0.4f", gps.ScaleLimit(3, 0)));
    set(KIND_GPS_LATITUDE, 9, FormatText("%0.4f", gps.ScaleLimit(3, 1)));
    set(KIND_GPS_SPEED, 6, gps.szSpeedUnit);
    set(KIND_GPS_ALTITUDE, 6, gps.szAltitudeUnit);
    set(KIND_GPS_GEOID_HEIGHT, 6, gps.szAltitudeUnit);
}

// ---- display changes and context help ----

void CTabulVw::OnDisplayChange() {
    // A running reinitialisation wins: the display change is only logged and no message reaches
    // the list.
    if (gTVS.nReInitRunning.load() > 0) {
        DebugOut("NReInit OMDC\n");
        return;
    }
    if (m_pVisibleList) {
        // The order matters: child windows are told to close before the dashboard is loaded, not
        // after it.
        PostProgramMessage(m_pVisibleList, UM_CLOSE_CHILD_WINDOWS, 0, 0);
        PostProgramMessage(m_pVisibleList, UM_LOAD_DASHBOARD, 0, 0);
    }
    DebugOut("ReInit OMDC\n");
}

// Turns the widget and position into a help number, with 0 for no help. The tests run from the
// surrounding parts inward, ending with the row under the pointer.
int CTabulVw::HelpIdAt(QWidget* w, QPoint globalPos) const {
    if (!w || !m_pVisibleList || !m_pVisibleList->header())
        return 0;
    if (w == this)
        return 0x21080;
    // isAncestorOf() is false for the widget itself, so the bar and its children need separate
    // tests. The tool bar may be null and is tested first.
    if (m_frame.MainToolBar() && (w == m_frame.MainToolBar() || m_frame.MainToolBar()->isAncestorOf(w)))
        return 0x22080;
    if (w == m_frame.statusBar() || m_frame.statusBar()->isAncestorOf(w))
        return 0x23080;
    QHeaderView* header = m_pVisibleList->header();
    // The header is a child of the list, so it must be tested before the list. The logical index
    // keeps a column's number when the user moves it: column 7 gives 0x26007 at any position.
    if (w == header || header->isAncestorOf(w))
        return 0x26000 + header->logicalIndexAt(header->mapFromGlobal(globalPos));
    if (w != m_pVisibleList && !m_pVisibleList->isAncestorOf(w))
        return 0;
    const CTabulorixTree& tree = m_pVisibleList->Tree();
    int column = -1;
    // Rows are looked up in viewport coordinates, which start below the header; column is filled
    // in by the same call.
    const int row = m_pVisibleList->HitTest(m_pVisibleList->viewport()->mapFromGlobal(globalPos), &column);
    if (row < 0)
        return 0x24000;
    // Cells right of column 6 share the help of their column header, so column 9 gives 0x26009.
    // Columns up to 6 are explained by their row instead.
    if (column > 6)
        return 0x26000 + column;
    // Rows in an offline group use numbers shifted by 0x1000: an id of 0x24010 would become
    // 0x25010.
    return tree.GetRowHelpId(row) + (tree.IsInOfflineGroup(tree.GetTreeItem(row)) ? 0x1000 : 0);
}

bool CTabulVw::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::WhatsThis) {
        auto* w = qobject_cast<QWidget*>(watched);
        const QPoint global = static_cast<QHelpEvent*>(e)->globalPos();
        // Widgets of other top-level windows, such as dialogs, are left to their own handling.
        if (w && w->window() == &m_frame) {
            // An id of 0 falls through to the base class. Otherwise the event is accepted and true
            // returned, so the widget does not also process it.
            if (const int id = HelpIdAt(w, global)) {
                MyWinHelp(id, 1, 0);
                e->accept();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}
