// The view's menu commands and their menu updates: view types, settings pages, stored days and
// folders, printing, charts and instruments, exports, the log and the web pages.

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
#include "devtree/NodeKinds.h"
#include "grid/ColumnSets.h"
#include "grid/GridKeyCommands.h"
#include "grid/GridMessages.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "phone/qt/MailConfigDialog.h"
#include "ui/CommandTable.h"
#include "ui/DayNavigation.h"
#include "ui/FolderDialog.h"
#include "ui/FrameGeometry.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "ui/TabulorixDoc.h"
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

// Port 0 counts as no web server, and fact 0x1 must be set as well. Callers test this before they
// build a LocalWebAddress, so port 0 never gets into an address.
bool WebServerRuns() {
    return gTVS.nWebPort != 0 && HasFact(0x1);
}

// The target may be a folder, a file or a web address; the same call serves the data folder, the
// log file and the local web pages.
void OpenTarget(const std::string& target) {
    ShellExecOpen(target, "", {}, 1, 0, false);
}

// The view type a view command shows; -1 for other commands.
int ViewTypeOfCommand(int id) {
    switch (id) {
    case ID_VIEW_MINIMAL:
        return 0;
    case ID_VIEW_BASIC:
        return 1;
    case ID_VIEW_DETAIL:
        return 2;
    case ID_VIEW_CONFIG:
        return 3;
    case ID_VIEW_CONSUMPTION:
        return 4;
    default:
        return -1;
    }
}

} // namespace

// Returns 1 for a command this view knows and 0 for others. The groups are asked in turn and the
// first that knows the id ends the search. A group returns 0 only for ids outside its switch, so a
// command that found no list or chart to work on still counts as handled. The context menu and the
// day selector call this method too, to share the steps around the settings dialogs.
int CTabulVw::OnCommand(int id) {
    if (const int type = ViewTypeOfCommand(id); type >= 0)
        return ShowViewType(type);
    if (RunSettingsCommand(id) || RunDayAndFileCommand(id) || RunWindowCommand(id) || RunWebAndHelpCommand(id))
        return 1;
    return 0;
}

// Shows the view type; the minimal view expands every category.
int CTabulVw::ShowViewType(int type) {
    // Without a list there is nothing to switch, but the command is known, so the result is still
    // 1.
    if (!m_pVisibleList)
        return 1;
    SetViewMode(type);
    if (type == VIEW_MINIMAL) {
        m_pVisibleList->Tree().ExpandCategoryAll(2);
        m_pVisibleList->Tree().ExpandCategoryAll(0);
        m_pVisibleList->Tree().ExpandCategoryAll(1);
        m_pVisibleList->EnsureColumnVisible(3);
    } else {
        // Posted, so the selection update runs after this command has returned, when the new view
        // mode is in place. The minimal view does not ask for it.
        PostProgramMessage(this, UM_SELECTION_CHANGED, 0, 0);
    }
    m_pVisibleList->EnsureColumnVisible(6);
    return 1;
}

// The settings pages and the switches kept in the settings; 0 for other commands.
int CTabulVw::RunSettingsCommand(int id) {
    switch (id) {
    case ID_OPTIONS:
        // The setting "DAYS" holds an index and not a number of days, so StorageDaysFromIndex has
        // to translate it. It is read after the dialog call to pick up what was stored there.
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
        // Remembered before the dialog, so that the tree is rebuilt only when the categories
        // really differ afterwards.
        const std::uint32_t before = gTVS.dwCategories;
        OpenSettingsDialog(this, kPageCategories);
        // With none of the house code bits set, code A is added to the mask; the other bits of the
        // value stay as they are.
        if ((gTVS.dwX10HouseCodes & X10_HOUSE_CODES) == 0)
            gTVS.dwX10HouseCodes |= X10_HOUSE_CODE_A; // at least house code A
        // fetch_or adds this request to the ones already pending instead of replacing them.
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
        // The result of ToggleOption is the value that goes into the settings, so the running
        // option and the stored one stay in step.
        const int on = ToggleOption(OPT_NIGHT_DESIGN);
        SetRegIntValue(REG_APPLICATION, "NIGHTDESIGN", nullptr, on);
        if (m_pVisibleList)
            SendProgramMessage(m_pVisibleList, UM_LOAD_DASHBOARD, 0, static_cast<std::uint32_t>(-2));
        return 1;
    }
    case ID_PORT_MANAGER: {
        // The view type is saved here and put back after the hardware manager, so whatever that
        // does to nViewType does not outlast the command.
        const int viewType = gTVS.nViewType;
        // OPT_NO_LOG_NO_WEB is set while the hardware manager runs and is cleared at the end,
        // whatever its state was before the command. Any early return added between the two would
        // leave it set.
        ClearOption(OPT_NO_LOG_NO_WEB);
        SetOption(OPT_PORT_MANAGER_OPENED);
        SetOption(OPT_NO_LOG_NO_WEB);
        // The hook is optional. Without it no window opens, but the options around the call are
        // still set and cleared.
        if (m_hooks.runHardwareManager)
            m_hooks.runHardwareManager(this);
        gTVS.nViewType = viewType;
        ClearOption(OPT_NO_LOG_NO_WEB);
        return 1;
    }
    case ID_AUTO_HELP:
        SetRegIntValue(REG_APPLICATION, "HELP", nullptr, ToggleOption(OPT_AUTO_HELP));
        return 1;
    default:
        return 0;
    }
}

// Stored days, folders, printing of the list, exports, resets and the rebuild of the tree; 0 for
// other commands.
int CTabulVw::RunDayAndFileCommand(int id) {
    switch (id) {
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
        // Shift is tested first and wins when Control is held too. Shift opens the folder of the
        // program file, Control sets the working directory, and no key opens the data root.
        const Qt::KeyboardModifiers mods = Modifiers();
        if (mods & Qt::ShiftModifier)
            OpenTarget(fs::path(GetExePath()).parent_path().string());
        else if (mods & Qt::ControlModifier)
            SetWorkingDirectory();
        else
            OpenTarget(DataRoot());
        return 1;
    }
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
        // Both print commands take the same way; the argument only tells printing (false) from the
        // preview (true).
        PrintList(false);
        return 1;
    case ID_FILE_PRINT_PREVIEW:
        PrintList(true);
        return 1;
    case ID_SUPPORT:
        // The folder stands beside the program file: for /opt/app/prog this opens /opt/app/Tools.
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
    case ID_RESET_MIN_MAX:
        // The arguments after the tree are category, row, column and new value, as the context
        // menu's reset shows. Here -2 and -9 stand in place of one category and one row, and -1 in
        // place of one column. The counter reset below names column 5 instead.
        if (m_pVisibleList)
            ResetItemValues(m_pVisibleList->Tree(), -2, -9, -1, 0);
        return 1;
    case ID_RESET_COUNTERS:
        if (m_pVisibleList)
            ResetItemValues(m_pVisibleList->Tree(), -2, -9, 5, 0);
        return 1;
    case ID_EXPORT_WORKBOOK:
        if (m_pVisibleList) {
            // The cells are refreshed before the export, because ExportList takes its contents
            // from the tree.
            m_pVisibleList->Tree().RefreshAllCells(true, true);
            ExportList(m_pVisibleList->Tree(), 2, 0);
        }
        return 1;
    case ID_REINIT:
        // This only leaves a request; the tree is not rebuilt inside the command. Requests already
        // pending are kept by fetch_or.
        gTVS.dwReInitRequest.fetch_or(REINIT_TREE);
        DebugOut("ReInit 24\n");
        return 1;
    default:
        return 0;
    }
}

// The chart and instrument windows; 0 for other commands.
int CTabulVw::RunWindowCommand(int id) {
    switch (id) {
    case ID_PRINT_LINE_CHART:
        // The chart pointer is null while no such window exists, and the command then does
        // nothing. The test is needed besides the menu state, which goes by an option and not by
        // this pointer.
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
    case ID_LINE_CHART:
        OnToggleLineChart(0);
        return 1;
    case ID_CLASS_CHART:
        // One method serves both chart kinds: false stands for the class chart and true for the 3D
        // chart.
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
        // The three commands differ only in the message for the list. It is sent and not posted,
        // so the list has dealt with it before the command returns.
        if (m_pVisibleList)
            SendProgramMessage(m_pVisibleList,
                               id == ID_LOAD_ARRANGEMENT   ? UM_LOAD_DASHBOARD
                               : id == ID_SAVE_ARRANGEMENT ? UM_SAVE_DASHBOARD
                                                           : UM_CLOSE_CHILD_WINDOWS,
                               0, 0);
        return 1;
    case ID_REOPEN_INSTRUMENTS:
        if (m_pVisibleList) {
            // The order matters: both messages are posted and handled in turn, so the open windows
            // close before the stored arrangement is loaded. The other way round, the freshly
            // loaded windows would be closed.
            PostProgramMessage(m_pVisibleList, UM_CLOSE_CHILD_WINDOWS, 0, 0);
            PostProgramMessage(m_pVisibleList, UM_LOAD_DASHBOARD, 0, 0);
        }
        return 1;
    default:
        return 0;
    }
}

// The web pages, the log and the help pages; 0 for other commands.
int CTabulVw::RunWebAndHelpCommand(int id) {
    switch (id) {
    case ID_WEB_TEMPLATE:
        // A result of 0 from ExportList is a failure and leads to the warning and the help page.
        // Without a today list the export is skipped, and the page is still opened if the web
        // server runs.
        if (m_pTodayList && ExportList(m_pTodayList->Tree(), 3, 0) == 0) {
            MessageBox(Str(22119), GetProgramName(2), MB_ICONWARNING);
            MyWinHelp(98386, 1, 0);
        } else if (WebServerRuns()) {
            OpenTarget(LocalWebAddress(Str(22054)));
        }
        return 1;
    case ID_OPEN_LOG: {
        // localtime_r writes into the lambda's own structure, so no shared static buffer is
        // involved. The time comes from the program's clock.
        const std::tm tm = [] {
            const std::time_t now = ProgramClock().Now();
            std::tm t{};
            localtime_r(&now, &t);
            return t;
        }();
        // tm_year counts from 1900 and tm_mon from 0, so March 2024 is 124 and 2 and gives
        // "202403_". The log is therefore opened for the current month.
        const std::string prefix = FormatText("%04d%02d_", tm.tm_year + 1900, tm.tm_mon + 1);
        // With the web server running the log opens as a web page, otherwise straight from the
        // protocol folder. The two names come from different string table entries.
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
        // The command id itself is the help page number, so these ids cannot be renumbered without
        // the help pages.
        MyWinHelp(id, 1, 0);
        return 1;
    default:
        return 0;
    }
}

// Returns true for a known command and fills both flags; the starting state is enabled and
// unchecked, and a case changes only what differs. Although const, the method has effects outside:
// the day steps write options, and the instrument case may write the status bar.
bool CTabulVw::UpdateCommand(int id, bool& enabled, bool& checked) const {
    checked = false;
    enabled = true;
    // The view type can be negative, as the preview case below allows for, so the index is kept
    // within 0 to 8 before the table is read.
    const std::uint32_t columns = gTVS.g_ViewState[std::clamp(gTVS.nViewType, 0, 8)].dwVisibleColumns;
    // Resets are offered only while today's list is shown, not for a stored day or year.
    const bool liveShown = m_pVisibleList && m_pVisibleList == m_pTodayList;
    switch (id) {
    case ID_VIEW_MINIMAL:
    case ID_VIEW_BASIC:
    case ID_VIEW_DETAIL:
    case ID_VIEW_CONFIG:
        // This relies on the four ids being consecutive in this order: the third one minus
        // ID_VIEW_MINIMAL gives 2, the detail view. The consumption view is compared with its
        // number directly.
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
        // Entry 0 of the selector is today. An index of -1, with no entry chosen, leaves the
        // command enabled; a missing selector disables it.
        enabled = m_frame.DayCombo() && m_frame.DayCombo()->currentIndex() != 0;
        return true;
    case ID_PREVIOUS_DAY:
    case ID_NEXT_DAY: {
        const QComboBox* combo = m_frame.DayCombo();
        // Without a selector the index is -1 and the count 0, and the availability functions have
        // to cope with these values.
        const int index = combo ? combo->currentIndex() : -1, count = combo ? combo->count() : 0;
        const bool on = id == ID_NEXT_DAY ? NextDayAvailable(StoredDayShown(), m_bNextDayAvailable, index)
                                          : PreviousDayAvailable(StoredDayShown(), m_bPrevDayAvailable, index, count);
        const int option = id == ID_NEXT_DAY ? OPT_NEXT_DAY : OPT_PREVIOUS_DAY;
        // The result is also kept as an option, because OnNextDay and OnPreviousDay test that
        // option and not the menu. Without this update a plain day step would act on an outdated
        // state.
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
        // The two bits are 17 and 19, the same numbers as the columns that the context menu
        // resets. One of them being visible is enough. The counter reset below tests bit 5,
        // matching column 5.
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
        // These commands keep the starting state, enabled and unchecked. A new command needs a
        // case in this method as well as in one of the groups behind OnCommand, or it is reported
        // as unknown here.
        return true;
    default:
        return false;
    }
}

// Works out whether the selected row can open an instrument and whether it has one open. Both
// flags start as false, so every early return leaves the command disabled.
void CTabulVw::UpdateInstrument(bool& enabled, bool& checked) const {
    enabled = checked = false;
    int row = -1;
    CTreeItem* item = SelectedTreeItem(row);
    if (!item)
        return;
    // The list needs no test of its own: SelectedTreeItem returns an item only when a list is
    // shown.
    CTabulorixTree& tree = m_pVisibleList->Tree();
    checked = tree.RowHasChildWindow(row) != 0;
    const CATEGORYTYPE category = tree.GetCategory(item);
    if (category == CAT_OFFLINE || tree.IsRootItem(item)) {
        // Only root rows get to this point with this category. Selecting one shows the number of
        // excluded devices in the status bar as a side effect of the menu update; without the hook
        // the text is "Ex:0".
        if (category == CAT_WMBUS) {
            m_frame.SetStatusPane(0, Str(22521));
            m_frame.SetStatusPane(
                1, FormatText("Ex:%d", m_hooks.excludedWMBusDevices ? m_hooks.excludedWMBusDevices() : 0));
        }
        return;
    }
    if (category == CAT_POWERLINE) {
        // For powerline rows the module kind, read from the text in column 6, decides: 1, 5, 7 and
        // 8 can have an instrument and other results cannot.
        const int module = GetX10ModuleIndex(tree.GetCellText(row, 6));
        enabled = module == 1 || module == 5 || module == 7 || module == 8;
        return;
    }
    enabled = true;
}

// Works as a switch for the selected row: an open window is closed, otherwise one is opened
// through the grid's own command.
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
    // GRIDCMD_OPEN_CELL takes no column, so the focus column has to be set to 6 before it runs.
    // The context menu's openCell goes through the same steps.
    tree.m_nFocusColumn = 6;
    m_pVisibleList->InvalidateRow(row);
    m_pVisibleList->setFocus();
    m_pVisibleList->RunCommand(GRIDCMD_OPEN_CELL);
}
