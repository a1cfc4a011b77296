// The view's commands and their menu updates, its program messages, the context menu, the
// charts and the commands that write or open files (window copies, settings export, log, pages,
// folders, the data root) and printing.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWhatsThis>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "control/InstrumentLayout.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "core/settings/RegExport.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/StartupSettings.h"
#include "core/system/ResourceMeters.h"
#include "core/update/UpdateCheck.h"
#include "devtree/NodeKinds.h"
#include "grid/ColumnSets.h"
#include "grid/GridKeyCommands.h"
#include "grid/GridMessages.h"
#include "grid/KindCatalogue.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "phone/qt/MailConfigDialog.h"
#include "ui/AdjustValueDlg.h"
#include "ui/CommandTable.h"
#include "ui/ContextMenu.h"
#include "ui/DayNavigation.h"
#include "ui/FolderDialog.h"
#include "ui/FrameGeometry.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "ui/TabulorixDoc.h"
#include "ui/ViewFiles.h"
#include "ui/options/SettingsDlg.h"
#include "values/ResetItemValues.h"
#include "values/SaveItemCell.h"
#include "web/export/ListExport.h"
#include "widgets/qt/ProgramMessage.h"

namespace fs = std::filesystem;

namespace {

// dwCategories bits that give the consumption view something to show: Tarvelin, EDL, MFC-I/O
// and S0.
constexpr std::uint32_t kConsumptionCategories = CATS_OFFLINE | CATS_EDL | CATS_MFCIO | CATS_S0;

// The address of the program's own web server on this computer, with the page.
std::string LocalWebAddress(const std::string& page) {
    return gTVS.nWebPort == 80 ? FormatText("%s/%s", "http://localhost", page.c_str())
                               : FormatText("%s:%d/%s", "http://localhost", gTVS.nWebPort, page.c_str());
}

bool WebServerRuns() {
    return gTVS.nWebPort != 0 && HasFact(0x1);
}

void OpenTarget(const std::string& target) {
    ShellExecOpen(target, "", {}, 1, 0, false);
}

} // namespace

int CTabulVw::OnCommand(int id) {
    int type = -1;
    switch (id) {
    case ID_VIEW_MINIMAL:
        type = 0;
        break;
    case ID_VIEW_BASIC:
        type = 1;
        break;
    case ID_VIEW_DETAIL:
        type = 2;
        break;
    case ID_VIEW_CONFIG:
        type = 3;
        break;
    case ID_VIEW_CONSUMPTION:
        type = 4;
        break;
    case ID_OPTIONS:
        OpenSettingsDialog(this, kPageStart);
        // A missing "DAYS" gives the start-up default.
        gTVS.nStorageDays = StorageDaysFromIndex(GetRegIntValue(REG_APPLICATION, "DAYS", nullptr));
        return 1;
    case ID_OPTIONS_GPS:
        OpenSettingsDialog(this, kPageGps);
        return 1;
    case ID_OPTIONS_GSM:
        OpenSettingsDialog(this, kPageGsm);
        return 1;
    case ID_OPTIONS_CATEGORIES: {
        const std::uint32_t before = gTVS.dwCategories;
        OpenSettingsDialog(this, kPageCategories);
        if ((gTVS.dwX10HouseCodes & X10_HOUSE_CODES) == 0)
            gTVS.dwX10HouseCodes |= X10_HOUSE_CODE_A; // at least house code A
        if (gTVS.dwCategories != before)
            gTVS.dwReInitRequest.fetch_or(REINIT_CATEGORIES);
        return 1;
    }
    case ID_OPTIONS_HOLIDAYS:
        OpenSettingsDialog(this, kPageHolidays);
        return 1;
    case ID_MAIL_SETUP:
        RunMailSetupCommand(this);
        return 1;
    case ID_NIGHT_DESIGN: {
        const int on = ToggleOption(OPT_NIGHT_DESIGN);
        SetRegIntValue(REG_APPLICATION, "NIGHTDESIGN", nullptr, on);
        if (m_pVisibleList)
            SendProgramMessage(m_pVisibleList, UM_LOAD_DASHBOARD, 0, static_cast<std::uint32_t>(-2));
        return 1;
    }
    case ID_SHOW_TODAY:
        OnShowToday();
        return 1;
    case ID_PREVIOUS_DAY:
        OnPreviousDay();
        return 1;
    case ID_NEXT_DAY:
        OnNextDay();
        return 1;
    case ID_OPEN_YEAR:
        OpenStoredFolder(1);
        return 1;
    case ID_OPEN_DAY:
        OpenStoredFolder(2);
        return 1;
    case ID_OPEN_WORK_FOLDER: {
        const Qt::KeyboardModifiers mods = Modifiers();
        if (mods & Qt::ShiftModifier)
            OpenTarget(fs::path(GetExePath()).parent_path().string());
        else if (mods & Qt::ControlModifier)
            SetWorkingDirectory();
        else
            OpenTarget(DataRoot());
        return 1;
    }
    case ID_PORT_MANAGER: {
        const int viewType = gTVS.nViewType;
        ClearOption(OPT_NO_LOG_NO_WEB);
        SetOption(OPT_PORT_MANAGER_OPENED);
        SetOption(OPT_NO_LOG_NO_WEB);
        if (m_hooks.runHardwareManager)
            m_hooks.runHardwareManager(this);
        gTVS.nViewType = viewType;
        ClearOption(OPT_NO_LOG_NO_WEB);
        return 1;
    }
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
        PrintList(false);
        return 1;
    case ID_FILE_PRINT_PREVIEW:
        PrintList(true);
        return 1;
    case ID_PRINT_LINE_CHART:
        if (IChartWindow* c = LineChart())
            c->PrintChart();
        return 1;
    case ID_PRINT_CLASS_CHART:
        if (IChartWindow* c = ClassChart())
            c->PrintChart();
        return 1;
    case ID_PRINT_3D_CHART:
        if (IChartWindow* c = Chart3D())
            c->PrintChart();
        return 1;
    case ID_REINIT:
        gTVS.dwReInitRequest.fetch_or(REINIT_TREE);
        DebugOut("ReInit 24\n");
        return 1;
    case ID_LINE_CHART:
        OnToggleLineChart(0);
        return 1;
    case ID_CLASS_CHART:
        OnToggleClassChart(false, 0);
        return 1;
    case ID_3D_CHART:
        OnToggleClassChart(true, 0);
        return 1;
    case ID_INSTRUMENT:
        OnInstrument();
        return 1;
    case ID_LOAD_ARRANGEMENT:
    case ID_SAVE_ARRANGEMENT:
    case ID_CLOSE_INSTRUMENTS:
        if (m_pVisibleList)
            SendProgramMessage(m_pVisibleList,
                               id == ID_LOAD_ARRANGEMENT   ? UM_LOAD_DASHBOARD
                               : id == ID_SAVE_ARRANGEMENT ? UM_SAVE_DASHBOARD
                                                           : UM_CLOSE_CHILD_WINDOWS,
                               0, 0);
        return 1;
    case ID_REOPEN_INSTRUMENTS:
        if (m_pVisibleList) {
            PostProgramMessage(m_pVisibleList, UM_CLOSE_CHILD_WINDOWS, 0, 0);
            PostProgramMessage(m_pVisibleList, UM_LOAD_DASHBOARD, 0, 0);
        }
        return 1;
    case ID_SUPPORT:
        OpenTarget(fs::path(GetExePath()).parent_path().string() + "/Tools");
        return 1;
    case ID_EXPORT_SETTINGS:
        ExportSettings();
        return 1;
    case ID_SAVE_WINDOW_COPY:
        SaveAsPNG(nullptr);
        return 1;
    case ID_OPEN_WINDOW_COPY:
        OpenWindowCopy();
        return 1;
    case ID_WEB_TEMPLATE:
        if (m_pTodayList && ExportList(m_pTodayList->Tree(), 3, 0) == 0) {
            MessageBox(Str(22119), GetProgramName(2), MB_ICONWARNING);
            MyWinHelp(98386, 1, 0);
        } else if (WebServerRuns()) {
            OpenTarget(LocalWebAddress(Str(22054)));
        }
        return 1;
    case ID_RESET_MIN_MAX:
        if (m_pVisibleList)
            ResetItemValues(m_pVisibleList->Tree(), -2, -9, -1, 0);
        return 1;
    case ID_RESET_COUNTERS:
        if (m_pVisibleList)
            ResetItemValues(m_pVisibleList->Tree(), -2, -9, 5, 0);
        return 1;
    case ID_EXPORT_WORKBOOK:
        if (m_pVisibleList) {
            m_pVisibleList->Tree().RefreshAllCells(true, true);
            ExportList(m_pVisibleList->Tree(), 2, 0);
        }
        return 1;
    case ID_OPEN_LOG: {
        const std::tm tm = [] {
            const std::time_t now = ProgramClock().Now();
            std::tm t{};
            localtime_r(&now, &t);
            return t;
        }();
        const std::string prefix = FormatText("%04d%02d_", tm.tm_year + 1900, tm.tm_mon + 1);
        const std::string target =
            WebServerRuns() ? LocalWebAddress(prefix + Str(20219)) : GetProtocolPath() + prefix + Str(20331);
        DebugOut("%s\n", target.c_str());
        OpenTarget(target);
        return 1;
    }
    case ID_OPEN_BROWSER:
        if (WebServerRuns())
            OpenTarget(LocalWebAddress(Str(22152)));
        return 1;
    case ID_PRODUCTS:
    case ID_PROPERTIES:
    case ID_HELP_ON_HELP:
    case ID_EXAMPLES:
    case ID_WEBCAM_HELP:
        MyWinHelp(id, 1, 0);
        return 1;
    case ID_AUTO_HELP:
        SetRegIntValue(REG_APPLICATION, "HELP", nullptr, ToggleOption(OPT_AUTO_HELP));
        return 1;
    default:
        return 0;
    }
    if (!m_pVisibleList)
        return 1;
    SetViewMode(type);
    if (type == VIEW_MINIMAL) {
        m_pVisibleList->Tree().ExpandCategoryAll(2);
        m_pVisibleList->Tree().ExpandCategoryAll(0);
        m_pVisibleList->Tree().ExpandCategoryAll(1);
        m_pVisibleList->EnsureColumnVisible(3);
    } else {
        PostProgramMessage(this, UM_SELECTION_CHANGED, 0, 0);
    }
    m_pVisibleList->EnsureColumnVisible(6);
    return 1;
}

bool CTabulVw::UpdateCommand(int id, bool& enabled, bool& checked) const {
    checked = false;
    enabled = true;
    const std::uint32_t columns = gTVS.g_ViewState[std::clamp(gTVS.nViewType, 0, 8)].dwVisibleColumns;
    const bool liveShown = m_pVisibleList && m_pVisibleList == m_pTodayList;
    switch (id) {
    case ID_VIEW_MINIMAL:
    case ID_VIEW_BASIC:
    case ID_VIEW_DETAIL:
    case ID_VIEW_CONFIG:
        checked = gTVS.nViewType == id - ID_VIEW_MINIMAL;
        return true;
    case ID_VIEW_CONSUMPTION:
        enabled = (gTVS.dwCategories & kConsumptionCategories) != 0;
        checked = gTVS.nViewType == 4;
        return true;
    case ID_NIGHT_DESIGN:
        checked = IsOptionSet(OPT_NIGHT_DESIGN) != 0;
        return true;
    case ID_SHOW_TODAY:
        enabled = m_frame.DayCombo() && m_frame.DayCombo()->currentIndex() != 0;
        return true;
    case ID_PREVIOUS_DAY:
    case ID_NEXT_DAY: {
        const QComboBox* combo = m_frame.DayCombo();
        const int index = combo ? combo->currentIndex() : -1, count = combo ? combo->count() : 0;
        const bool on = id == ID_NEXT_DAY ? NextDayAvailable(StoredDayShown(), m_bNextDayAvailable, index)
                                          : PreviousDayAvailable(StoredDayShown(), m_bPrevDayAvailable, index, count);
        const int option = id == ID_NEXT_DAY ? OPT_NEXT_DAY : OPT_PREVIOUS_DAY;
        on ? SetOption(option) : ClearOption(option);
        enabled = on;
        return true;
    }
    case ID_FILE_PRINT_PREVIEW:
        enabled = gTVS.nViewType >= 0;
        return true;
    case ID_PRINT_LINE_CHART:
        enabled = IsOptionSet(OPT_LINE_CHART_OPEN) != 0;
        return true;
    case ID_PRINT_CLASS_CHART:
        enabled = IsOptionSet(OPT_CLASS_CHART_OPEN) != 0;
        return true;
    case ID_PRINT_3D_CHART:
        enabled = IsOptionSet(OPT_3D_CHART_OPEN) != 0;
        return true;
    case ID_LINE_CHART:
        checked = IsOptionSet(OPT_LINE_CHART_OPEN) != 0;
        return true;
    case ID_INSTRUMENT:
        UpdateInstrument(enabled, checked);
        return true;
    case ID_LOAD_ARRANGEMENT:
        enabled = FindValueInRegistry(-1) > 0;
        return true;
    case ID_SAVE_ARRANGEMENT:
    case ID_CLOSE_INSTRUMENTS:
        enabled = m_pVisibleList && CountInstrumentWindows(m_pVisibleList->Tree()) > 0;
        return true;
    case ID_WEB_TEMPLATE:
        enabled = FindValueInRegistryCB() > 0 && HasFact(0x1);
        return true;
    case ID_RESET_MIN_MAX:
        enabled = liveShown && (columns & (0x20000u | 0x80000u)) != 0;
        return true;
    case ID_RESET_COUNTERS:
        enabled = liveShown && (columns & 0x20u) != 0;
        return true;
    case ID_AUTO_HELP:
        checked = IsOptionSet(OPT_AUTO_HELP) != 0;
        return true;
    case ID_GSM_CHECK:
        enabled = HasFact(0x8);
        return true;
    case ID_OPTIONS:
    case ID_OPTIONS_GPS:
    case ID_OPTIONS_GSM:
    case ID_OPTIONS_CATEGORIES:
    case ID_OPTIONS_HOLIDAYS:
    case ID_MAIL_SETUP:
    case ID_OPEN_YEAR:
    case ID_OPEN_DAY:
    case ID_OPEN_WORK_FOLDER:
    case ID_PORT_MANAGER:
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
    case ID_REINIT:
    case ID_CLASS_CHART:
    case ID_3D_CHART:
    case ID_REOPEN_INSTRUMENTS:
    case ID_SUPPORT:
    case ID_EXPORT_SETTINGS:
    case ID_SAVE_WINDOW_COPY:
    case ID_OPEN_WINDOW_COPY:
    case ID_EXPORT_WORKBOOK:
    case ID_OPEN_LOG:
    case ID_OPEN_BROWSER:
    case ID_PRODUCTS:
    case ID_PROPERTIES:
    case ID_HELP_ON_HELP:
    case ID_EXAMPLES:
    case ID_WEBCAM_HELP:
        return true;
    default:
        return false;
    }
}

void CTabulVw::UpdateInstrument(bool& enabled, bool& checked) const {
    enabled = checked = false;
    if (!m_pVisibleList)
        return;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    const int row = tree.GetSelectedItem();
    CTreeItem* item = tree.GetTreeItem(row);
    if (!item)
        return;
    checked = tree.RowHasChildWindow(row) != 0;
    const CATEGORYTYPE category = tree.GetCategory(item);
    if (category == CAT_OFFLINE || tree.IsRootItem(item)) {
        if (category == CAT_WMBUS) {
            m_frame.SetStatusPane(0, Str(22521));
            m_frame.SetStatusPane(
                1, FormatText("Ex:%d", m_hooks.excludedWMBusDevices ? m_hooks.excludedWMBusDevices() : 0));
        }
        return;
    }
    if (category == CAT_POWERLINE) {
        const int module = GetX10ModuleIndex(tree.GetCellText(row, 6));
        enabled = module == 1 || module == 5 || module == 7 || module == 8;
        return;
    }
    enabled = true;
}

void CTabulVw::OnInstrument() {
    if (!m_pVisibleList)
        return;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    const int row = tree.GetSelectedItem();
    if (row < 0)
        return;
    if (tree.RowHasChildWindow(row)) {
        CloseRowWindow(tree, row);
        return;
    }
    tree.m_nFocusColumn = 6;
    m_pVisibleList->InvalidateRow(row);
    m_pVisibleList->setFocus();
    m_pVisibleList->RunCommand(GRIDCMD_OPEN_CELL);
}

// ---- program messages ----

bool CTabulVw::event(QEvent* e) {
    if (e->type() != CProgramMessage::EventType())
        return QWidget::event(e);
    auto* m = static_cast<CProgramMessage*>(e);
    const auto lParam = static_cast<std::int32_t>(m->LParam());
    switch (m->Message()) {
    case UM_UPDATE_TITLE:
        OnUpdateTitle();
        return true;
    case UM_SELECT_ROW_BY_SHORTID:
        if (m->WParam() == 0)
            return true; // no row to select
        if (gTVS.nReInitRunning.load() > 0) {
            DebugOut("SVOMSRBS\n");
            return true;
        }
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
        if (m_pVisibleList)
            m->SetResult(SendProgramMessage(m_pVisibleList, m->Message(), m->WParam(), m->LParam()));
        return true;
    case UM_OPEN_SETTINGS:
        OpenSettingsDialog(this, OpenSettingsPageFor(lParam));
        return true;
    case UM_REINIT:
        if (m_pTodayList)
            PostProgramMessage(m_pTodayList, m->Message(), m->WParam(), m->LParam());
        return true;
    case UM_SAVE_WINDOW_COPY:
    case UM_SAVE_WINDOW_COPY_A:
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
        OnToggleLineChart(0);
        return true;
    case UM_TOGGLE_CLASS_CHART:
        OnToggleClassChart(false, lParam);
        return true;
    case UM_TOGGLE_3D_CHART:
        OnToggleClassChart(true, lParam);
        return true;
    case UM_REFRESH_CLASS_CHART:
    case UM_REFRESH_3D_CHART: {
        IChartWindow* c = m->Message() == UM_REFRESH_CLASS_CHART ? ClassChart() : Chart3D();
        if (c && m_pVisibleList) {
            c->BindList(m_pVisibleList);
            c->Widget()->update();
        }
        return true;
    }
    case UM_LINE_CHART_ACTION:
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

void CTabulVw::OnGpsSettingsChanged() {
    if (!m_pVisibleList)
        return;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    const SGPSReceiver& gps = gTVS.aGpsInfo[0];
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

// ---- charts ----

void CTabulVw::CreateChart(int kind) {
    if (!m_pVisibleList)
        return;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    const int row = tree.GetSelectedItem();
    CTreeItem* item = tree.GetTreeItem(row);
    if (!item)
        return;
    if (tree.GetCategory(item) < CAT_OFFLINE)
        tree.SetSelectedRow(0);
    const auto& maker = kind == 0   ? m_hooks.charts.createLineChart
                        : kind == 1 ? m_hooks.charts.createClassChart
                                    : m_hooks.charts.create3DChart;
    if (!maker)
        return;
    const int section = kind == 0 ? REG_GRAPH : kind == 1 ? REG_GL_GRAPH : REG_3D_GRAPH;
    const int style = GetRegIntValue(section, "GT", nullptr);
    IChartWindow* chart = maker(this, m_pVisibleList, style < 0 ? 0 : style);
    if (!chart)
        return;
    (kind == 0 ? m_pLineChart : kind == 1 ? m_pClassChart : m_p3DChart) = chart;
    (kind == 0 ? m_lineWidget : kind == 1 ? m_classWidget : m_3dWidget) = chart->Widget();
}

void CTabulVw::OnToggleLineChart(std::int64_t lParam) {
    IChartWindow* chart = LineChart();
    if (!chart) {
        m_pLineChart = nullptr;
        CreateChart(0);
        return;
    }
    if (lParam == 0) {
        delete chart->Widget();
        m_pLineChart = nullptr;
    } else if (lParam == -2) {
        chart->Restyle(IsOptionSet(OPT_FRAME_STYLE) != 0);
        chart->Redraw();
        chart->Widget()->update();
    } else if (lParam == -1) {
        if (m_lineWidget)
            delete chart->Widget();
        m_pLineChart = nullptr;
        CreateChart(0);
    }
}

void CTabulVw::OnToggleClassChart(bool threeD, std::int64_t lParam) {
    if (IsOptionSet(OPT_OPENGL) && m_hooks.glFontsMissing && m_hooks.glFontsMissing())
        return; // OpenGL drawing without its font lists
    IChartWindow* chart = threeD ? Chart3D() : ClassChart();
    const bool open = IsOptionSet(threeD ? OPT_3D_CHART_OPEN : OPT_CLASS_CHART_OPEN) || chart;
    if (open && lParam == 0) {
        if (chart)
            delete chart->Widget();
        (threeD ? m_p3DChart : m_pClassChart) = nullptr;
    } else if (!open) {
        CreateChart(threeD ? 2 : 1);
    }
}

void CTabulVw::OnCycleFocus(std::int64_t lParam) {
    if (!m_pVisibleList)
        return;
    if (lParam == 3) {
        setFocus();
        return;
    }
    if (lParam != 0)
        return;
    const auto has = [](IChartWindow* c) { return c && c->Widget()->isActiveWindow(); };
    QWidget* focus = QApplication::focusWidget();
    int position =
        (focus == this || focus == m_pVisibleList || (focus && m_pVisibleList->isAncestorOf(focus))) ? 0 : -1;
    if (has(LineChart()))
        position = 1;
    else if (has(ClassChart()))
        position = 2;
    else if (has(Chart3D())) {
        activateWindow();
        setFocus();
        return;
    }
    const auto focusChart = [this](IChartWindow* c) {
        c->Widget()->activateWindow();
        c->Widget()->setFocus();
    };
    const std::vector<IChartWindow*> order = position == 0   ? std::vector{LineChart(), ClassChart(), Chart3D()}
                                             : position == 1 ? std::vector{ClassChart(), Chart3D()}
                                             : position == 2 ? std::vector{Chart3D()}
                                                             : std::vector<IChartWindow*>{};
    if (position < 0)
        return;
    for (IChartWindow* c : order)
        if (c) {
            focusChart(c);
            return;
        }
    activateWindow();
    setFocus();
}

// ---- context menu ----

void CTabulVw::contextMenuEvent(QContextMenuEvent* e) {
    if (!m_pVisibleList || !m_pVisibleList->header())
        return;
    const QPoint inList = m_pVisibleList->viewport()->mapFromGlobal(e->globalPos());
    if (m_pVisibleList->header()->isVisible() &&
        m_pVisibleList->header()->rect().contains(m_pVisibleList->header()->mapFromGlobal(e->globalPos())))
        return;
    SContextFacts f = ContextFactsAt(inList);
    const std::vector<SContextItem> items = BuildContextMenu(f);
    QMenu menu(this);
    for (const SContextItem& it : items) {
        if (!it.nId) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(QString::fromStdString(it.strText));
        a->setData(it.nId);
        a->setEnabled(it.bEnabled);
        if (it.bChecked) {
            a->setCheckable(true);
            a->setChecked(true);
        }
    }
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen)
        RunContextCommand(chosen->data().toInt(), f, e->globalPos());
}

SContextFacts CTabulVw::ContextFactsAt(QPoint point) {
    SContextFacts f;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    int column = -1;
    f.nRow = m_pVisibleList->HitTest(point, &column);
    f.nColumn = column - 1; // the tree column is -1
    f.nViewType = gTVS.nViewType;
    f.bLiveList = m_pVisibleList == m_pTodayList;
    f.bLineChartOpen = IsOptionSet(OPT_LINE_CHART_OPEN) != 0;
    f.bOption17 = IsOptionSet(OPT_LATE_SENSOR_CHECK) != 0;
    f.bOption38 = IsOptionSet(OPT_X10_UNIT_ROWS) != 0;
    f.bGsmFound = HasFact(0x8);
    f.nX10Devices = gTVS.nX10Devices;
    f.nNmeaReceivers = gTVS.nGpsDevices;
    f.nS0Adapters = gTVS.nS0Adapters;
    f.strWebSite = GetSupportURL();
    f.heading = [&tree](int c) {
        const SGridColumn* col = tree.GetColumn(c);
        return col ? col->strHeading.substr(0, 32) : std::string();
    };
    CTreeItem* item = tree.GetTreeItem(f.nRow);
    if (!item) {
        f.nRow = -1;
        return f;
    }
    f.bEditable = m_pVisibleList->IsCellEditable(f.nRow, f.nColumn);
    f.nType = tree.GetItemType(item);
    f.nVariant = tree.GetItemVariant(item);
    f.nCategory = tree.GetCategory(item);
    f.bRoot = tree.IsRootItem(item);
    CTreeItem* root = f.nCategory == CAT_EDL ? item : tree.GetRootOf(item);
    f.nGroup = tree.GetGroupIndex(root);
    f.nChannel = tree.GetChannelIndex(item);
    f.nSetValueSource = tree.GetChannelSetValue(f.nRow);
    f.bHasChildren = CTabulorixTree::ItemHasChildren(item);
    f.bCollapsed = CTabulorixTree::IsCollapsed(item);
    f.bCounter = KindIsCounter(f.nType, f.nVariant, f.nChannel) != 0;
    f.nX10Module = GetX10ModuleIndex(tree.GetCellText(f.nRow, 6));
    f.nListPosition = f.nRow;
    f.strName = tree.GetRowAsText(f.nRow, 2);
    // List column 3 (the name) is sub-item 2; group and location follow it.
    f.strColumn3 = tree.GetCellText(f.nRow, 2);
    f.strGroup = tree.GetCellText(f.nRow, 3);
    f.strLocation = tree.GetCellText(f.nRow, 4);
    f.bCellHasText = f.nColumn >= 0 && !tree.GetCellText(f.nRow, f.nColumn).empty();
    f.bCellMarked = tree.IsColumnFlagSet(f.nRow, f.nColumn) != 0;
    if (f.nGroup >= 0 && f.nGroup < 64) {
        const SEDLMeter& meter = gTVS.g_EDLMeters[f.nGroup];
        f.bMeterIec = meter.nPortType == 79;
        f.nBillingRegisters = meter.nBillingRegisters;
    }
    if (f.nGroup >= 0 && f.nGroup < 5)
        f.bSubtractGeoid = GetRegIntValue(5, "SG", nullptr, 0, f.nGroup) == 1;
    const int node = tree.GetNodeIndex(item);
    if (node >= 0 && node < 32)
        f.bS0Beep = gTVS.g_S0Adapters[node].bBeep == 1;
    // The selection moves to the clicked row, as a left click would.
    tree.SetSelectedRow(f.nRow);
    m_pVisibleList->InvalidateRow(f.nRow);
    return f;
}

void CTabulVw::RunContextCommand(int id, const SContextFacts& f, QPoint globalPos) {
    if (!m_pVisibleList)
        return;
    CLiveTabulorixCtrl& list = *m_pVisibleList;
    CTabulorixTree& tree = list.Tree();
    const int row = f.nRow;
    const auto openCell = [&](int focusColumn) {
        tree.m_nFocusColumn = focusColumn;
        list.InvalidateRow(row);
        list.setFocus();
        list.RunCommand(GRIDCMD_OPEN_CELL);
    };
    const auto lineChart = [&] {
        list.InvalidateRow(row);
        if (!LineChart())
            OnToggleLineChart(0);
        if (IChartWindow* c = LineChart()) {
            c->Redraw();
            c->Widget()->update();
        }
    };
    switch (id) {
    case 20126:
    case 22128:
        QGuiApplication::clipboard()->setText(
            QString::fromStdString(tree.GetRowAsText(tree.GetSelectedItem(), f.nColumn < -1 ? -99 : f.nColumn)));
        return;
    case 20127:
        list.setFocus();
        list.RunCommand(GRIDCMD_OPEN_CELL);
        return;
    case 20128:
    case 20165:
        openCell(6);
        return;
    case 20355:
        openCell(9);
        return;
    case 20158:
    case 20402:
        list.RunCommand(id == 20158 ? GRIDCMD_EXPAND : GRIDCMD_EXPAND_ALL);
        list.ApplyViewColumns(gTVS.nViewType);
        list.AdjustColumnLayout(gTVS.nViewType);
        return;
    case 20159:
        list.RunCommand(GRIDCMD_COLLAPSE);
        return;
    case 20160:
        list.setFocus();
        tree.m_nFocusColumn = 0;
        list.InvalidateRow(row);
        if (!tree.IsRowChecked(row))
            tree.SetRowChecked(row, true);
        lineChart();
        return;
    case 20220:
    case 20230:
    case 20233:
        tree.m_nFocusColumn = id == 20220 ? 4 : id == 20230 ? 5 : 6;
        lineChart();
        return;
    case 20161:
        tree.m_nFocusColumn = 9;
        list.InvalidateRow(row);
        list.ShowColorChooser(row, list.viewport()->mapFromGlobal(globalPos));
        return;
    case 20162:
        if (f.bRoot)
            ResetItemValues(tree, f.nCategory, row, f.nColumn <= 18 ? 17 : 19, 0);
        else
            ResetItemValues(tree, -2, row, f.nColumn == 5 ? 5 : f.nColumn <= 18 ? 17 : 19, 0);
        return;
    case 20211:
        if (const std::string address = GetSupportURL(); !address.empty())
            OpenTarget(address);
        return;
    case 20216:
        if (const std::string address = GsmCheckAddress(); !address.empty())
            OpenTarget(address);
        return;
    case 20242: {
        tree.ExpandCategory(0);
        tree.ExpandCategory(1);
        // The rows appear after the expansion is painted; the source row is selected then.
        const int source = f.nSetValueSource;
        QTimer::singleShot(500, this, [this, source] {
            if (!m_pVisibleList || source < 0)
                return;
            m_pVisibleList->Tree().SetSelectedRow(source);
            m_pVisibleList->EnsureRowVisible(source);
        });
        return;
    }
    case 20253: {
        const std::string id0 = tree.GetCellText(row, 0);
        QGuiApplication::clipboard()->setText(QString::fromStdString(id0));
        MessageBox(id0, GetProgramName(1), MB_ICONINFORMATION);
        return;
    }
    case 20290: {
        const int help = ContextHelpId(f, tree.GetRowHelpId(row) + (f.nCategory == CAT_OFFLINE ? 0x1000 : 0));
        DebugOut("OnMessageContextMenu %0X\n", help);
        MyWinHelp(help, 1, 0);
        return;
    }
    case 20317:
        list.setFocus();
        list.RunCommand(GRIDCMD_DELETE);
        return;
    case 20329:
        OnCommand(ID_OPTIONS_CATEGORIES);
        return;
    case 20332: {
        tree.SetColumnFlag(row, f.nColumn, !tree.IsColumnFlagSet(row, f.nColumn));
        SaveItemCell(tree, tree.GetTreeItem(row), -1, "");
        ExportList(tree, 3, 0);
        return;
    }
    case 20354:
        ToggleOption(OPT_X10_UNIT_ROWS);
        SetRegHexValue(REG_APPLICATION, "TLN_AC", nullptr, gTVS.dwCategories);
        SetRegHexValue(REG_APPLICATION, "TLN_AC2", nullptr, gTVS.dwCategories2);
        gTVS.dwReInitRequest.fetch_or(REINIT_CATEGORIES);
        return;
    case 20487: {
        const int viewType = gTVS.nViewType;
        SetOption(OPT_NO_LOG_NO_WEB);
        if (m_hooks.runMeterRegisterDialog)
            m_hooks.runMeterRegisterDialog(this, f.nGroup);
        gTVS.nViewType = viewType;
        ClearOption(OPT_NO_LOG_NO_WEB);
        return;
    }
    case 22022:
        update();
        m_frame.raise();
        m_frame.activateWindow();
        // The menu is gone from the screen when the copy is taken.
        QTimer::singleShot(1000, this, [this] { PostProgramMessage(this, UM_SAVE_WINDOW_COPY, 0, 0); });
        return;
    case 22032: {
        const int on = GetRegIntValue(5, "SG", nullptr, 0, f.nGroup) == 1 ? 0 : 1;
        SetRegIntValue(5, "SG", nullptr, on, f.nGroup);
        if (f.nGroup >= 0 && f.nGroup < 5)
            gTVS.aGpsInfo[f.nGroup].bSubtractGeoid = on;
        return;
    }
    case 22034:
        if (MessageBox(Str(22035), GetProgramName(1), MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
            tree.AlignCheckedDS18B20();
        return;
    case 22044:
        tree.RefreshAllCells(true, true);
        ExportList(tree, 2, 0);
        return;
    case 22129: {
        const int node = tree.GetNodeIndex(tree.GetTreeItem(row));
        const int on = f.bS0Beep ? 0 : 1;
        SetRegIntValue(30, "BEEP", nullptr, on, node);
        if (node >= 0 && node < 32)
            gTVS.g_S0Adapters[node].bBeep = on;
        return;
    }
    case 25130:
        OnCommand(ID_OPTIONS_HOLIDAYS);
        return;
    case 25199:
        if (SetGPSToSystemTime(f.nGroup, true) != 1)
            MessageBox("Die Systemzeit konnte nicht gesetzt werden: dazu sind Administratorrechte "
                       "(root oder CAP_SYS_TIME) nötig.",
                       GetProgramName(2), MB_ICONWARNING);
        return;
    case 25233:
        AdjustValue(f);
        return;
    default:
        return; // nothing chosen, 20356, 20358
    }
}

void CTabulVw::AdjustValue(const SContextFacts& f) {
    const int viewType = gTVS.nViewType;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    const auto start = ParseAdjustValue(tree.GetCellText(f.nRow, 5));
    double value = start.value_or(0.0);
    CAdjustValueDlg dialog(this, value);
    if (dialog.RunAdjust(value) == IDOK)
        ResetItemValues(tree, -2, f.nRow, 5, value);
    gTVS.nViewType = viewType;
}

// ---- display changes and context help ----

void CTabulVw::OnDisplayChange() {
    if (gTVS.nReInitRunning.load() > 0) {
        DebugOut("NReInit OMDC\n");
        return;
    }
    if (m_pVisibleList) {
        PostProgramMessage(m_pVisibleList, UM_CLOSE_CHILD_WINDOWS, 0, 0);
        PostProgramMessage(m_pVisibleList, UM_LOAD_DASHBOARD, 0, 0);
    }
    DebugOut("ReInit OMDC\n");
}

int CTabulVw::HelpIdAt(QWidget* w, QPoint globalPos) const {
    if (!w || !m_pVisibleList || !m_pVisibleList->header())
        return 0;
    if (w == this)
        return 0x21080;
    if (m_frame.MainToolBar() && (w == m_frame.MainToolBar() || m_frame.MainToolBar()->isAncestorOf(w)))
        return 0x22080;
    if (w == m_frame.statusBar() || m_frame.statusBar()->isAncestorOf(w))
        return 0x23080;
    QHeaderView* header = m_pVisibleList->header();
    if (w == header || header->isAncestorOf(w))
        return 0x26000 + header->logicalIndexAt(header->mapFromGlobal(globalPos));
    if (w != m_pVisibleList && !m_pVisibleList->isAncestorOf(w))
        return 0;
    const CTabulorixTree& tree = m_pVisibleList->Tree();
    int column = -1;
    const int row = m_pVisibleList->HitTest(m_pVisibleList->viewport()->mapFromGlobal(globalPos), &column);
    if (row < 0)
        return 0x24000;
    if (column > 6)
        return 0x26000 + column;
    return tree.GetRowHelpId(row) + (tree.IsInOfflineGroup(tree.GetTreeItem(row)) ? 0x1000 : 0);
}

bool CTabulVw::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::WhatsThis) {
        auto* w = qobject_cast<QWidget*>(watched);
        const QPoint global = static_cast<QHelpEvent*>(e)->globalPos();
        if (w && w->window() == &m_frame) {
            if (const int id = HelpIdAt(w, global)) {
                MyWinHelp(id, 1, 0);
                e->accept();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}
