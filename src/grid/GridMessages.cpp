/*
 * Carries out the window messages and power broadcasts that concern the tree grid. Handle unpacks
 * the parameters and calls one handler, which works on the tree under its write lock where it
 * touches rows and reaches charts and the main window by posting through the view. The handlers
 * that look up a row share one path: find the node, expand what hides it, then select it and tell
 * the charts. A new device initialisation is only requested here, by setting bits in the shared
 * state. Power broadcasts are compared with a remembered state of their own, so that repeats are
 * dropped.
 */
#include "grid/GridMessages.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/store/Storage.h"
#include "core/system/Utilities.h"
#include "grid/GridLiveServices.h"
#include "grid/GridLog.h"
#include "grid/GridServices.h"
#include "grid/GridView.h"
#include "grid/InstrumentWindow.h"
#include "grid/RefreshScheduler.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "widgets/HelpHook.h"

namespace {

// The power state last taken over, against which the next broadcast is compared. The mutex guards
// all fields; -1 stands for no value yet, and bHave stays false until a first broadcast has been
// taken over.
struct SPowerMemory {
    std::mutex mutex;
    bool bHave = false;
    int nEvent = -1;
    std::int64_t nData = -1;
    int nACLine = -1;
};
SPowerMemory g_power;

// The first valid node in pre-order that match(node) accepts, or null.
template <class Match> CTreeItem* FindItem(CTabulorixTree& grid, Match match) {
    CTreeItem* found = nullptr;
    // The callback asks to go on only while nothing is found, so the first match is the one
    // returned.
    ForEachItem(grid, [&](CTreeItem*, CTreeItem* node) {
        if (match(node))
            found = node;
        return found == nullptr;
    });
    return found;
}

std::string BaseKeyPath() {
    std::string app = GetRegKeyName(-10);
    // Drops the last path component: "A\B\C" becomes "A\B". A path without a backslash is returned
    // whole.
    const auto cut = app.rfind('\\');
    return cut == std::string::npos ? app : app.substr(0, cut);
}

} // namespace

void ResetPowerState() {
    // With bHave false the next broadcast cannot count as a repeat, whatever it carries.
    std::lock_guard lock(g_power.mutex);
    g_power.bHave = false;
    g_power.nEvent = -1;
    g_power.nData = -1;
    g_power.nACLine = -1;
}

std::int64_t CGridMessages::Handle(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    // The result is 0 for known and unknown messages alike, so a caller cannot tell from it
    // whether anything was done.
    switch (message) {
    case UM_CHILD_DESTROY:
        OnChildDestroy(static_cast<std::uintptr_t>(wParam));
        break;
    case UM_CLOSE_CHILD_WINDOWS:
        OnCloseChildWindows(static_cast<int>(lParam));
        break;
    case UM_COLOR_CHOSEN:
        OnColorChosen(static_cast<int>(wParam), static_cast<std::uint32_t>(lParam));
        break;
    case UM_LINE_CHART_ACTION:
    case UM_OPEN_SETTINGS:
        m_view.PostToParent(message, wParam, lParam);
        break;
    case UM_RESET_VALUES:
        if (const auto& reset = GridLiveServices().ResetItemValues)
            reset(m_grid, static_cast<int>(wParam), static_cast<int>(lParam), -1, 0);
        break;
    case UM_REINIT:
        OnReInit();
        break;
    case UM_LOG_ERROR:
        OnLogError(static_cast<int>(wParam), static_cast<int>(lParam));
        break;
    case UM_LOAD_DASHBOARD:
        OnLoadDashboard(lParam);
        break;
    case UM_SAVE_DASHBOARD:
        OnSaveDashboard(wParam, lParam);
        break;
    case UM_SAVE_DAY_FILES:
        OnSaveDayFiles(lParam);
        break;
    case UM_MINIMIZE_RESTORE:
        OnMinimizeRestore(wParam);
        break;
    case UM_SELECT_ROW_BY_SHORTID:
        OnSelectRowByShortId(static_cast<std::uint32_t>(wParam), lParam);
        break;
    case UM_SELECT_ROW_BY_ITEM:
        OnSelectRowByItem(static_cast<int>(wParam), lParam);
        break;
    case UM_SELECT_ROW_BY_HWND:
        OnSelectRowByHwnd(static_cast<std::uintptr_t>(wParam), lParam);
        break;
    case UM_SELECT_ROW_BY_COLOR:
        OnSelectRowByColor(static_cast<std::uint32_t>(wParam), static_cast<int>(lParam));
        break;
    case UM_USE_SELECTED_ROWS:
        OnUseSelectedRows(static_cast<int>(wParam));
        break;
    default:
        break;
    }
    return 0;
}

void CGridMessages::OnChildDestroy(std::uintptr_t handle) {
    CTreeWriteLock lock(m_grid.Lock());
    ForEachItem(m_grid, [&](CTreeItem*, CTreeItem* node) {
        CItemInfo* info = node->GetInfo();
        IInstrumentWindow* w = InstrumentOf(info);
        // Only the row's pointer to the window is cleared; the window itself is not called again
        // beyond asking for its handle. A handle that belongs to no row changes nothing.
        if (w && w->GetHandle() == handle) {
            info->m_pChildWnd = nullptr;
            return false;
        }
        return true;
    });
}

void CGridMessages::OnCloseChildWindows(int type) {
    CTreeWriteLock lock(m_grid.Lock());
    ForEachItem(m_grid, [&](CTreeItem*, CTreeItem* node) {
        CItemInfo* info = node->GetInfo();
        // KIND_NONE closes the windows of all kinds, another value only those of rows of that
        // kind.
        if (info->m_pChildWnd && (type == KIND_NONE || m_grid.GetItemType(node) == type)) {
            IRowWindow* w = info->m_pChildWnd;
            // The row lets go of the window before it is closed, so the tree no longer points to
            // it while CloseWindow runs.
            info->m_pChildWnd = nullptr;
            w->CloseWindow();
        }
        return true;
    });
}

void CGridMessages::OnColorChosen(int slot, std::uint32_t colour) {
    // Keeps the low 24 bits, so 0xFF112233 becomes 0x112233 and the cell text "112233". The colour
    // is remembered even when no row is selected or the slot is not one of 21 to 24.
    m_crLastChosen = colour & 0x00FFFFFF;
    CTreeWriteLock lock(m_grid.Lock());
    CTreeItem* node = m_grid.GetTreeItem(m_grid.GetSelectedItem());
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (info && slot >= 21 && slot <= 24) {
        char text[16];
        std::snprintf(text, sizeof text, "%06X", m_crLastChosen);
        // Only the colour of slot 21 is also written to the header of the row's storage; the other
        // three live in their cells and in what SaveItemCell stores.
        if (slot == 21 && info->m_pStorage)
            info->m_pStorage->SetHeaderField(m_grid.GetItemType(node), m_grid.GetChannelIndex(node), 22, text);
        info->SetSubItem(slot, text);
        m_grid.UpdateCellText(node, slot, true);
        if (const auto& save = GridServices().SaveItemCell)
            save(m_grid, node, slot, text);
        if (IInstrumentWindow* w = InstrumentOf(info)) {
            // Translates the sub-item into the instrument's own colour slot: sub-item 22 has index
            // 1 and gives slot 3. The range check above keeps the index within the four entries.
            static constexpr int kSlots[] = {1, 3, 2, 7}; // sub-items 21..24
            w->SetColor(kSlots[slot - 21], m_crLastChosen);
            w->Redraw();
        }
    }
    // The repaint and the chart messages go out in every case, also when no cell was changed.
    m_view.RepaintNow();
    m_view.PostToParent(UM_SELECTION_CHANGED, 0, 0);
    m_view.PostToParent(UM_REFRESH_CLASS_CHART, 0, 0);
    m_view.PostToParent(UM_REFRESH_3D_CHART, 0, 0);
}

void CGridMessages::OnReInit() {
    if (m_grid.m_nShownPeriod != 0)
        return;
    // Only a request bit is set; the tree is not rebuilt in this call. fetch_or keeps bits that
    // others have already requested.
    gTVS.dwReInitRequest.fetch_or(REINIT_TREE);
    DebugOut("ReInit 10\n");
}

void CGridMessages::OnLogError(int kind, int code) {
    const char* label = "Error-Message.......";
    // The kind is a character code but is logged as its decimal number: 'F' appears as "70". Kinds
    // without a case of their own keep the general label and open no help.
    std::string second = std::to_string(kind);
    switch (kind) {
    case 'F':
        GridWinHelp(0xF150, 1, 0);
        label = "Mail-Error..........";
        break;
    case '2':
        GridWinHelp(0xF130, 1, 0);
        label = "SMS-Error...........";
        break;
    case '[':
        GridWinHelp(0xF130, 1, 0);
        label = "DCall-Error.........";
        break;
    default:
        break;
    }
    GridLogMessage("ERR", label, second.c_str(), code);
}

void CGridMessages::OnLoadDashboard(std::int64_t lParam) {
    {
        // The block limits the write lock to the walk over the tree; settings are read and chart
        // messages posted after it is released.
        CTreeWriteLock lock(m_grid.Lock());
        const bool thin = IsOptionSet(OPT_FRAME_STYLE);
        const auto& open = InstrumentServices().OpenInstrument;
        ForEachItem(m_grid, [&](CTreeItem* root, CTreeItem* node) {
            // Root rows and everything below an offline root are left out.
            if (node == root || m_grid.GetCategory(root) == CAT_OFFLINE)
                return true;
            // -2 restyles the instruments that are already open; any other value asks the service
            // to open one for each remaining row.
            if (lParam != -2) {
                if (open)
                    open(m_grid, node, -1, -1, node->m_nRow);
            } else if (IInstrumentWindow* w = InstrumentOf(node->GetInfo())) {
                w->Restyle(thin);
            }
            return true;
        });
    }
    // For a restyle the option flags tell which charts are open now. Otherwise, further down, a
    // stored TLN_IS0 value under a chart's own key decides whether it is toggled, and the -1 or -2
    // passed along tells the two cases apart.
    if (lParam == -2) {
        if (IsOptionSet(OPT_LINE_CHART_OPEN))
            m_view.PostToParent(UM_TOGGLE_LINE_CHART, 0, -2);
        if (IsOptionSet(OPT_CLASS_CHART_OPEN))
            m_view.PostToParent(UM_TOGGLE_CLASS_CHART, 0, -2);
        if (IsOptionSet(OPT_3D_CHART_OPEN))
            m_view.PostToParent(UM_TOGGLE_3D_CHART, 0, -2);
        return;
    }
    CSettingsStore& settings = Settings();
    if (settings.GetValue(GetRegKeyName(-8), "TLN_IS0"))
        m_view.PostToParent(UM_TOGGLE_LINE_CHART, 0, -1);
    if (settings.GetValue(GetRegKeyName(-11), "TLN_IS0"))
        m_view.PostToParent(UM_TOGGLE_CLASS_CHART, 0, -1);
    if (settings.GetValue(GetRegKeyName(-12), "TLN_IS0"))
        m_view.PostToParent(UM_TOGGLE_3D_CHART, 0, -1);
}

void CGridMessages::OnSaveDashboard(std::int64_t wParam, std::int64_t lParam) {
    const std::string base = BaseKeyPath();
    // Pruning is left to an instance that sees no other one, because the keep set below knows only
    // the instruments of this process and would treat those of another as closed.
    const bool first = gTVS.bOtherInstance == 0;
    if (lParam == -1) {
        int count = 0;
        if (const auto& countValues = InstrumentServices().CountRegValues)
            countValues(base, "TLN_IS", count, first);
        return;
    }
    // The open instruments store their arrangement first; only then are the values of
    // instruments that are no longer open removed, so a failure never loses the arrangement.
    std::set<std::pair<std::string, std::string>> keep;
    {
        CTreeWriteLock lock(m_grid.Lock());
        ForEachItem(m_grid, [&](CTreeItem*, CTreeItem* node) {
            if (IInstrumentWindow* w = InstrumentOf(node->GetInfo())) {
                w->SaveArrangement(wParam, lParam);
                const std::string key = RowSettingsKey(m_grid, node);
                // The path is normalised here and again when pruning, so that both spellings of a
                // key compare equal. A row with channel index 2 keeps the value "TLN_IS2" under
                // its key.
                keep.emplace(NormaliseKeyPath(key), "TLN_IS" + std::to_string(m_grid.GetChannelIndex(node)));
            }
            return true;
        });
    }
    if (first) {
        CSettingsStore& settings = Settings();
        // A lambda cannot name itself, so it receives itself as a parameter to descend into
        // subkeys. The values directly under base are not examined, only those of the keys below
        // it.
        auto prune = [&](auto&& self, const std::string& path) -> void {
            for (const std::string& sub : settings.EnumSubKeys(path)) {
                const std::string key = path + '\\' + sub;
                for (int d = 0; d <= 4; ++d) {
                    const std::string name = "TLN_IS" + std::to_string(d);
                    // The order of the tests matters: a kept value is never deleted, a value that
                    // does not exist is not deleted, and the trace appears only after a successful
                    // deletion. Only channel numbers 0 to 4 are considered.
                    if (!keep.count({NormaliseKeyPath(key), name}) && settings.GetValue(key, name) &&
                        settings.DeleteValue(key, name))
                        DebugOut("Value deleted %s %d %ld\n", name.c_str(), d, 0L);
                }
                self(self, key);
            }
        };
        prune(prune, base);
    }
    if (IsOptionSet(OPT_LINE_CHART_OPEN))
        m_view.PostToParent(UM_SAVE_CHART_POSITIONS, 0, lParam);
}

void CGridMessages::OnSaveDayFiles(std::int64_t lParam) {
    // With period 0 shown the values are reset first, and a non-zero lParam then ends the call
    // before anything is saved. For other periods lParam has no effect.
    if (m_grid.m_nShownPeriod == 0) {
        if (const auto& reset = GridLiveServices().ResetItemValues)
            reset(m_grid, -2, -6, 5, 0);
        if (lParam != 0)
            return;
    }
    if (const auto& count = GridLiveServices().CountDevices)
        SetRegIntValue(-10, "DEV", nullptr, count());
    // Every store is saved; none is skipped however many rows there are.
    CTreeWriteLock lock(m_grid.Lock());
    int n = 0;
    ForEachItem(m_grid, [&](CTreeItem*, CTreeItem* node) {
        CItemInfo* info = node->GetInfo();
        if (info->m_pStorage) {
            DebugOut("%d, ", ++n);
            info->m_pStorage->SaveMemFileToFile();
        }
        return true;
    });
}

void CGridMessages::OnMinimizeRestore(std::int64_t command) {
    // Other system commands are ignored. A restore opens the instruments again through
    // OnLoadDashboard, while a minimise is passed on to the main window.
    if (command != SC_MINIMIZE && command != SC_RESTORE)
        return;
    if (IsOptionSet(OPT_LINE_CHART_OPEN))
        m_view.PostToParent(UM_MINIMIZE_RESTORE, command, 0);
    if (command == SC_RESTORE)
        OnLoadDashboard(0);
    else
        m_view.PostToMainWindow(WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void CGridMessages::ExpandRootAndParent(CTreeItem* node, bool* expanded) {
    CTreeItem* root = m_grid.GetRootOf(node);
    // A root has nothing above it to expand. The flag behind expanded is only ever set to true, so
    // the caller has to start it at false.
    if (root && root->m_bCollapsed && root != node) {
        m_grid.Expand(root, root->m_nRow);
        if (expanded)
            *expanded = true;
    }
    if (root && root != node) {
        // Every ancestor, so the row is really shown.
        bool hidden = false;
        // The walk starts at the parent, since a collapsed node hides its children but not itself.
        for (CTreeItem* a = node->m_pParent; a; a = a->m_pParent)
            hidden |= a->m_bCollapsed != 0;
        if (hidden) {
            m_grid.ExpandToItem(root, node);
            if (expanded)
                *expanded = true;
        }
    }
}

void CGridMessages::SelectFoundRow(CTreeItem* node, std::int64_t state) {
    // The row number is read only now because the callers expand the tree first, which can change
    // it. A negative number means there is no list row to select.
    const int row = node->m_nRow;
    if (row < 0)
        return;
    // The toggle bit inverts the check box and opens the line chart if it is not open yet; it does
    // not select the row unless LVIS_SELECTED is set as well.
    if (state & LVIS_TOGGLE_CHECK) {
        const CItemInfo* info = node->GetInfo();
        m_grid.SetRowChecked(row, !(info && info->IsChecked()));
        if (!IsOptionSet(OPT_LINE_CHART_OPEN))
            m_view.PostToParent(UM_TOGGLE_LINE_CHART, 0, 0);
    }
    if (state & LVIS_SELECTED)
        m_grid.SetSelectedRow(row);
    m_view.EnsureRowVisible(row);
    // After a toggle the focus goes to column 0, otherwise to column 6, or to column 9 while Shift
    // is held.
    m_grid.m_nFocusColumn = (state & LVIS_TOGGLE_CHECK) ? 0 : m_view.IsKeyHeld(VK_SHIFT) ? 9 : 6;
    m_view.PostToParent(UM_SELECTION_CHANGED, 0, 0);
    m_view.PostToParent(UM_REFRESH_CLASS_CHART, 0, 0);
    m_view.PostToParent(UM_REFRESH_3D_CHART, 0, 0);
}

void CGridMessages::OnSelectRowByShortId(std::uint32_t shortId, std::int64_t state) {
    // While a new initialisation runs the request is dropped, not kept for later.
    if (gTVS.nReInitRunning.load() > 0) {
        DebugOut("SGOMSRBS\n");
        return;
    }
    if (shortId == 0)
        return;
    DebugOut("mShortID %lX\n", static_cast<unsigned long>(shortId));
    CTreeWriteLock lock(m_grid.Lock());
    CTreeItem* found = FindItem(m_grid, [&](CTreeItem* node) { return m_grid.GetItemKeyHash(node) == shortId; });
    if (!found)
        return;
    // The category is opened before the root and the ancestors, so that the found row has a list
    // row by the time it is selected.
    m_grid.ExpandCategory(m_grid.GetCategory(found));
    ExpandRootAndParent(found);
    const int type = m_grid.GetItemType(found);
    const bool expandable = type == KIND_BATTERY || type == KIND_THERMOCOUPLE || type == KIND_MODBUS_METER ||
                            type == KIND_UNKNOWN || type == KIND_WMBUS_DEVICE || type == KIND_METER_REGISTER;
    // Rows of these kinds also show their children when selected, but only once nSignsDrawn is
    // above 0. The field is a plain integer, hence the atomic_ref for the read.
    if (expandable && found->HasChildren() && std::atomic_ref<std::int32_t>(gTVS.nSignsDrawn).load() > 0)
        m_grid.Expand(found, found->m_nRow);
    SelectFoundRow(found, state);
}

void CGridMessages::OnSelectRowByItem(int type, std::int64_t state) {
    // Without a kind only the focus column is set back; the selection stays as it is.
    if (type == KIND_NONE) {
        m_grid.m_nFocusColumn = 0;
        return;
    }
    CTreeWriteLock lock(m_grid.Lock());
    CTreeItem* found = FindItem(m_grid, [&](CTreeItem* node) { return m_grid.GetItemType(node) == type; });
    if (!found)
        return;
    ExpandRootAndParent(found);
    SelectFoundRow(found, state);
}

void CGridMessages::OnSelectRowByHwnd(std::uintptr_t handle, std::int64_t state) {
    if (handle == 0) {
        m_grid.m_nFocusColumn = 0;
        return;
    }
    CTreeWriteLock lock(m_grid.Lock());
    CTreeItem* found = FindItem(m_grid, [&](CTreeItem* node) {
        IInstrumentWindow* w = InstrumentOf(node->GetInfo());
        return w && w->GetHandle() == handle;
    });
    if (!found)
        return;
    bool expanded = false;
    ExpandRootAndParent(found, &expanded);
    SelectFoundRow(found, state);
    // The columns are applied again only if finding the row made the tree expand.
    if (expanded)
        m_view.ApplyViewColumns(gTVS.nViewType);
}

void CGridMessages::OnSelectRowByColor(std::uint32_t colour, int category) {
    if (category == CAT_OFFLINE)
        return;
    CTreeWriteLock lock(m_grid.Lock());
    // Goes through the list rows instead of the tree and expands nothing. The first checked row of
    // the category whose sub-item 21 holds the colour is selected.
    for (int row = 0; row < m_grid.GetRowCount(); ++row) {
        CTreeItem* node = m_grid.GetTreeItem(row);
        const CItemInfo* info = node ? node->GetInfo() : nullptr;
        if (!info || m_grid.GetCategory(node) != category || !info->IsChecked())
            continue;
        if (RegTextToHex(info->GetSubItem(21)) == colour) {
            m_grid.SetSelectedRow(row);
            m_view.EnsureRowVisible(row);
            return;
        }
    }
}

void CGridMessages::OnUseSelectedRows(int command) {
    if (command != 20403 && command != 20404)
        return;
    const auto& setLogging = GridLiveServices().SetWMBusLogging;
    if (!setLogging)
        return;
    CTreeWriteLock lock(m_grid.Lock());
    CTreeItem* skipRoot = nullptr;
    ForEachItem(m_grid, [&](CTreeItem* root, CTreeItem* node) {
        // Only channel 0 of a device counts, so its other channels do not set the logging bit
        // again.
        if (root == skipRoot || m_grid.GetItemType(node) != KIND_WMBUS_DEVICE || m_grid.GetChannelIndex(node) != 0)
            return true;
        const CItemInfo* info = node->GetInfo();
        const int index = m_grid.GetNodeIndex(node);
        if (index == 0) {
            // The device with index 0 is switched on whatever its check box says, and the rest of
            // its root is then skipped. If the table has no entry for it, the walk goes on and the
            // later devices follow their own check boxes.
            if (setLogging(info->GetSubItem(0), true)) {
                DebugOut("LOG_SELECTED %d\n", index);
                skipRoot = root; // the walk of this root ends
            }
        } else if (setLogging(info->GetSubItem(0), info->IsChecked()) && command == 20403) {
            DebugOut("LOG_SELECTED %d\n", index + 1);
        }
        return true;
    });
}

int CGridMessages::OnPowerBroadcast(int event, std::int64_t data, const SPowerStatus& status, bool shiftHeld) {
    // Indexed by the event number. Numbers 12 to 17 have no label, which is why the log calls
    // below admit only 0 to 11 and 18.
    static const char* const kLabels[19] = {
        "QuerySuspend........",
        "QueryStandby........",
        "QuerySuspendFailed..",
        "QueryStandbyFailed..",
        "Suspend.............",
        "Standby.............",
        "ResumeCritical......",
        "ResumeSuspend.......",
        "ResumeStandby.......",
        "BatteryLow..........",
        "PowerStatusChange...",
        "OEMEvent............",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "ResumeAutomatic.....",
    };
    {
        std::lock_guard lock(g_power.mutex);
        const bool sameLine = g_power.bHave && status.nACLineStatus == g_power.nACLine;
        if ((sameLine && data == 1) || (sameLine && event == g_power.nEvent && data == g_power.nData))
            return 0;
        g_power.bHave = true;
        g_power.nData = data;
        if ((event >= 0 && event <= 11) || event == 18)
            g_power.nEvent = event;
        if (event == PBT_APMPOWERSTATUSCHANGE || g_power.nACLine < 0)
            g_power.nACLine = status.nACLineStatus;
    }
    char battery[32];
    std::snprintf(battery, sizeof battery, "Battery %d %%", status.nBatteryLifePercent);
    if (event == PBT_APMPOWERSTATUSCHANGE)
        GridLogMessage("APM", kLabels[event], "ACLineStatus", status.nACLineStatus);
    else if ((event >= 0 && event <= 11) || event == 18)
        GridLogMessage("APM", kLabels[event], battery, static_cast<int>(data));
    if (event == PBT_DATAPATH_CHANGED)
        GridLogMessage("APP", "DataPathChanged.....", gTVS.szData_Path_buffer, static_cast<int>(data));
    // A resume asks for a new initialisation only if the last one lies more than 60000 ms back,
    // and holding Shift suppresses it. The automatic resume, event 18, is logged but requests
    // nothing.
    if ((event == PBT_APMRESUMECRITICAL || event == PBT_APMRESUMESUSPEND || event == PBT_APMRESUMESTANDBY) &&
        !shiftHeld && TickDiff(GridTickCount(), gTVS.dwLastInitTick) > 60000) {
        DebugOut("PBT_APMRESUME\n");
        gTVS.dwReInitRequest.fetch_or(REINIT_RESUME);
    }
    return 1;
}
