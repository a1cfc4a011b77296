// The context menu of the shown list: the facts of the clicked cell, the menu and its commands.

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "control/InstrumentLayout.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/update/UpdateCheck.h"
#include "devtree/NodeKinds.h"
#include "grid/GridKeyCommands.h"
#include "grid/GridMessages.h"
#include "grid/KindCatalogue.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "ui/AdjustValueDlg.h"
#include "ui/CommandTable.h"
#include "ui/ContextMenu.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "ui/ViewFiles.h"
#include "ui/options/SettingsDlg.h"
#include "values/ResetItemValues.h"
#include "values/SaveItemCell.h"
#include "web/export/ListExport.h"
#include "widgets/qt/ProgramMessage.h"

// ---- context menu ----

void CTabulVw::contextMenuEvent(QContextMenuEvent* e) {
    if (!m_pVisibleList || !m_pVisibleList->header())
        return;
    // The event belongs to the view, while the hit test needs a point in the list's viewport, so
    // the position goes through screen coordinates.
    const QPoint inList = m_pVisibleList->viewport()->mapFromGlobal(e->globalPos());
    // A click on the visible column header opens no menu here; a hidden header is ignored.
    if (m_pVisibleList->header()->isVisible() &&
        m_pVisibleList->header()->rect().contains(m_pVisibleList->header()->mapFromGlobal(e->globalPos())))
        return;
    // The facts are taken once and serve both the menu and the chosen command, so the command acts
    // on the row the menu was built for. Taking them also moves the selection to that row.
    SContextFacts f = ContextFactsAt(inList);
    const std::vector<SContextItem> items = BuildContextMenu(f);
    QMenu menu(this);
    for (const SContextItem& it : items) {
        // An entry with id 0 is a separator, so no command can have the id 0.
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
    // exec waits in its own event loop until the menu closes and returns null when nothing was
    // chosen. Timers and messages may run meanwhile.
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen)
        RunContextCommand(chosen->data().toInt(), f, e->globalPos());
}

// Collects what the menu needs to know about the clicked cell. The general facts come first and
// are filled even when no row is hit; those of the row follow only with an item. The caller makes
// sure that a list is shown.
SContextFacts CTabulVw::ContextFactsAt(QPoint point) {
    SContextFacts f;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    int column = -1;
    f.nRow = m_pVisibleList->HitTest(point, &column);
    // The hit test counts the tree column as 0, the facts start one lower: list column 3 becomes
    // 2. If no column is hit, -1 becomes -2, which the copy command tells apart from the tree
    // column.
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
    // The function holds a reference to the tree, so the facts must not outlive the list. A
    // missing column gives an empty heading, and long headings are cut after 32 bytes.
    f.heading = [&tree](int c) {
        const SGridColumn* col = tree.GetColumn(c);
        return col ? col->strHeading.substr(0, 32) : std::string();
    };
    CTreeItem* item = tree.GetTreeItem(f.nRow);
    // A click that hits no row leaves the selection alone and returns only the general facts, with
    // row -1.
    if (!item) {
        f.nRow = -1;
        return f;
    }
    f.bEditable = m_pVisibleList->IsCellEditable(f.nRow, f.nColumn);
    f.nType = tree.GetItemType(item);
    f.nVariant = tree.GetItemVariant(item);
    f.nCategory = tree.GetCategory(item);
    f.bRoot = tree.IsRootItem(item);
    // For EDL rows the item itself gives the group number, for others the root above it.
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
    // The tree column, -1, never counts as having text.
    f.bCellHasText = f.nColumn >= 0 && !tree.GetCellText(f.nRow, f.nColumn).empty();
    f.bCellMarked = tree.IsColumnFlagSet(f.nRow, f.nColumn) != 0;
    // The range protects the table of 64 meters. The category is not tested, so any row whose
    // group number lies in the range fills these facts.
    if (f.nGroup >= 0 && f.nGroup < 64) {
        const SEDLMeter& meter = gTVS.g_EDLMeters[f.nGroup];
        f.bMeterIec = meter.nPortType == 79;
        f.nBillingRegisters = meter.nBillingRegisters;
    }
    // Stored once for each of five receivers; command 22032 switches the same setting.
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

// Asks the three groups in turn. The first two report whether they knew the id, so the last one
// runs only for what is left.
void CTabulVw::RunContextCommand(int id, const SContextFacts& f, QPoint globalPos) {
    // Tested again, since time has passed in the menu's event loop. The three methods below use
    // the list without a test of their own.
    if (!m_pVisibleList)
        return;
    // Ids no step knows (nothing chosen, 20356, 20358) do nothing.
    if (!RunContextListCommand(id, f, globalPos) && !RunContextSettingCommand(id, f))
        RunContextLinkCommand(id, f);
}

// Commands on the list and the clicked row: copies, editing, expanding, charts, colours, resets,
// marks and exports. False when id is no such command.
bool CTabulVw::RunContextListCommand(int id, const SContextFacts& f, QPoint globalPos) {
    CLiveTabulorixCtrl& list = *m_pVisibleList;
    CTabulorixTree& tree = list.Tree();
    const int row = f.nRow;
    // The grid command opens the cell in the focus column, so that column is set first; keyboard
    // focus goes to the list before the command runs.
    const auto openCell = [&](int focusColumn) {
        tree.m_nFocusColumn = focusColumn;
        list.InvalidateRow(row);
        list.setFocus();
        list.RunCommand(GRIDCMD_OPEN_CELL);
    };
    const auto lineChart = [&] {
        list.InvalidateRow(row);
        // OnToggleLineChart is a switch, so it is called only when no chart is open; otherwise it
        // would close the chart. The pointer is fetched again afterwards because opening may have
        // failed.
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
        // The selected row is the clicked one, as ContextFactsAt moved the selection there. A
        // click beside the columns has column -2 and passes -99; -1 and higher are passed on
        // unchanged.
        QGuiApplication::clipboard()->setText(
            QString::fromStdString(tree.GetRowAsText(tree.GetSelectedItem(), f.nColumn < -1 ? -99 : f.nColumn)));
        return true;
    case 20127:
        // Opens the cell in whatever column has the focus already, unlike the commands below that
        // set one.
        list.setFocus();
        list.RunCommand(GRIDCMD_OPEN_CELL);
        return true;
    case 20128:
    case 20165:
        openCell(6);
        return true;
    case 20355:
        openCell(9);
        return true;
    case 20158:
    case 20402:
        // Both ways of expanding apply the columns and their layout for the current view type
        // again; collapsing does not.
        list.RunCommand(id == 20158 ? GRIDCMD_EXPAND : GRIDCMD_EXPAND_ALL);
        list.ApplyViewColumns(gTVS.nViewType);
        list.AdjustColumnLayout(gTVS.nViewType);
        return true;
    case 20159:
        list.RunCommand(GRIDCMD_COLLAPSE);
        return true;
    case 20160:
        list.setFocus();
        tree.m_nFocusColumn = 0;
        list.InvalidateRow(row);
        // A row that is already checked stays checked. The check comes before lineChart, so the
        // chart is redrawn with it in place.
        if (!tree.IsRowChecked(row))
            tree.SetRowChecked(row, true);
        lineChart();
        return true;
    case 20220:
    case 20230:
    case 20233:
        // The id picks the column to draw: 20220 gives 4, 20230 gives 5 and 20233 gives 6. It has
        // to be set before the chart is redrawn.
        tree.m_nFocusColumn = id == 20220 ? 4 : id == 20230 ? 5 : 6;
        lineChart();
        return true;
    case 20161:
        tree.m_nFocusColumn = 9;
        list.InvalidateRow(row);
        list.ShowColorChooser(row, list.viewport()->mapFromGlobal(globalPos));
        return true;
    case 20162:
        // On a root row the reset goes by its category, on others by the row alone with -2 as
        // category. For a row below a root, column 5 resets 5, column 12 resets 17 and column 20
        // resets 19. On a root row, column 5 falls under the first range and resets 17.
        if (f.bRoot)
            ResetItemValues(tree, f.nCategory, row, f.nColumn <= 18 ? 17 : 19, 0);
        else
            ResetItemValues(tree, -2, row, f.nColumn == 5 ? 5 : f.nColumn <= 18 ? 17 : 19, 0);
        return true;
    case 20317:
        list.setFocus();
        list.RunCommand(GRIDCMD_DELETE);
        return true;
    case 20332: {
        // The mark is flipped in the tree first, because both the saving and the export that
        // follow work from the tree.
        tree.SetColumnFlag(row, f.nColumn, !tree.IsColumnFlagSet(row, f.nColumn));
        SaveItemCell(tree, tree.GetTreeItem(row), -1, "");
        ExportList(tree, 3, 0);
        return true;
    }
    case 22044:
        tree.RefreshAllCells(true, true);
        ExportList(tree, 2, 0);
        return true;
    case 20242: {
        tree.ExpandCategory(0);
        tree.ExpandCategory(1);
        // The rows appear after the expansion is painted; the source row is selected then.
        const int source = f.nSetValueSource;
        // The timer is tied to this view, so Qt drops it if the view is destroyed first. The shown
        // list is looked up again after the half second, and a source of -1 selects nothing.
        QTimer::singleShot(500, this, [this, source] {
            if (!m_pVisibleList || source < 0)
                return;
            m_pVisibleList->Tree().SetSelectedRow(source);
            m_pVisibleList->EnsureRowVisible(source);
        });
        return true;
    }
    case 25233:
        AdjustValue(f);
        return true;
    default:
        return false;
    }
}

// Commands that change settings (categories, holidays, switches of the row's device) or the
// system. False when id is no such command.
bool CTabulVw::RunContextSettingCommand(int id, const SContextFacts& f) {
    CTabulorixTree& tree = m_pVisibleList->Tree();
    const int row = f.nRow;
    switch (id) {
    case 20329:
        // Goes through OnCommand and not straight to the dialog, so that the house code rule and
        // the rebuild after changed categories apply here too.
        OnCommand(ID_OPTIONS_CATEGORIES);
        return true;
    case 20354:
        ToggleOption(OPT_X10_UNIT_ROWS);
        SetRegHexValue(REG_APPLICATION, "TLN_AC", nullptr, gTVS.dwCategories);
        SetRegHexValue(REG_APPLICATION, "TLN_AC2", nullptr, gTVS.dwCategories2);
        // Asked for in every case, unlike after the category page, where the mask is compared
        // first.
        gTVS.dwReInitRequest.fetch_or(REINIT_CATEGORIES);
        return true;
    case 20487: {
        // Saved and put back around the dialog, just as for the port manager; OPT_NO_LOG_NO_WEB
        // likewise holds only while the dialog runs.
        const int viewType = gTVS.nViewType;
        SetOption(OPT_NO_LOG_NO_WEB);
        if (m_hooks.runMeterRegisterDialog)
            m_hooks.runMeterRegisterDialog(this, f.nGroup);
        gTVS.nViewType = viewType;
        ClearOption(OPT_NO_LOG_NO_WEB);
        return true;
    }
    case 22032: {
        // The setting is read again instead of using the fact from the menu. Only 1 counts as on,
        // so any other stored value switches to 1.
        const int on = GetRegIntValue(5, "SG", nullptr, 0, f.nGroup) == 1 ? 0 : 1;
        SetRegIntValue(5, "SG", nullptr, on, f.nGroup);
        // The setting is stored first; the running receiver gets the change at once only if its
        // number fits the five entries.
        if (f.nGroup >= 0 && f.nGroup < 5)
            gTVS.aGpsInfo[f.nGroup].bSubtractGeoid = on;
        return true;
    }
    case 22034:
        if (MessageBox(Str(22035), GetProgramName(1), MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
            tree.AlignCheckedDS18B20();
        return true;
    case 22129: {
        const int node = tree.GetNodeIndex(tree.GetTreeItem(row));
        // The new state is the opposite of the one read when the menu opened. It is saved under
        // the adapter's node number, and the running adapter takes it over if the number is within
        // 0 to 31.
        const int on = f.bS0Beep ? 0 : 1;
        SetRegIntValue(30, "BEEP", nullptr, on, node);
        if (node >= 0 && node < 32)
            gTVS.g_S0Adapters[node].bBeep = on;
        return true;
    }
    case 25130:
        OnCommand(ID_OPTIONS_HOLIDAYS);
        return true;
    case 25199:
        // Any result other than 1 counts as a failure and brings up the message about the missing
        // rights.
        if (SetGPSToSystemTime(f.nGroup, true) != 1)
            MessageBox("Die Systemzeit konnte nicht gesetzt werden: dazu sind Administratorrechte "
                       "(root oder CAP_SYS_TIME) nötig.",
                       GetProgramName(2), MB_ICONWARNING);
        return true;
    default:
        return false;
    }
}

// Commands that open something outside the list: web sites, help, the row's id, a window copy.
void CTabulVw::RunContextLinkCommand(int id, const SContextFacts& f) {
    CTabulorixTree& tree = m_pVisibleList->Tree();
    const int row = f.nRow;
    switch (id) {
    case 20211:
        // An empty address opens nothing, and the command ends without a message.
        if (const std::string address = GetSupportURL(); !address.empty())
            ShellExecOpen(address, "", {}, 1, 0, false);
        return;
    case 20216:
        if (const std::string address = GsmCheckAddress(); !address.empty())
            ShellExecOpen(address, "", {}, 1, 0, false);
        return;
    case 20253: {
        const std::string id0 = tree.GetCellText(row, 0);
        QGuiApplication::clipboard()->setText(QString::fromStdString(id0));
        MessageBox(id0, GetProgramName(1), MB_ICONINFORMATION);
        return;
    }
    case 20290: {
        // Offline rows have their help numbers 0x1000 higher: a row number of 5 becomes 0x1005
        // before ContextHelpId makes its choice.
        const int help = ContextHelpId(f, tree.GetRowHelpId(row) + (f.nCategory == CAT_OFFLINE ? 0x1000 : 0));
        DebugOut("OnMessageContextMenu %0X\n", help);
        MyWinHelp(help, 1, 0);
        return;
    }
    case 22022:
        update();
        m_frame.raise();
        m_frame.activateWindow();
        // The menu is gone from the screen when the copy is taken.
        QTimer::singleShot(1000, this, [this] { PostProgramMessage(this, UM_SAVE_WINDOW_COPY, 0, 0); });
        return;
    default:
        return;
    }
}

// Lets the user enter a new value for column 5 of the clicked row. Only OK writes it, through the
// same ResetItemValues that sets values to 0 elsewhere; leaving the dialog otherwise changes
// nothing in the list.
void CTabulVw::AdjustValue(const SContextFacts& f) {
    const int viewType = gTVS.nViewType;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    const auto start = ParseAdjustValue(tree.GetCellText(f.nRow, 5));
    // A cell text that cannot be read as a number starts the dialog at 0.
    double value = start.value_or(0.0);
    CAdjustValueDlg dialog(this, value);
    if (dialog.RunAdjust(value) == IDOK)
        ResetItemValues(tree, -2, f.nRow, 5, value);
    // The view type from before the dialog is put back on both ways out.
    gTVS.nViewType = viewType;
}
