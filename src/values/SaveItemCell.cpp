/*
 * Saves one cell or setting of a grid row to the settings store and tells the rest of the program
 * about it. SaveItemCell turns the sub-item into a column number m, updates the row, and then
 * writes the text under the key from KeyPathOf and the value name from ValueName. Afterwards it
 * marks the column in the channel record, refreshes an open position instrument and posts the
 * chart messages. The grid's write lock is held during all of this, while the registered wM-Bus
 * name function has a mutex of its own.
 */
#include "values/SaveItemCell.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/state/AdapterInfo.h"
#include "core/state/GpsReceiver.h"
#include "core/state/NodeInfo.h"
#include "grid/GridLog.h"
#include "grid/GridView.h"
#include "grid/InstrumentWindow.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "values/RowFrame.h"

namespace {

std::mutex g_wmbusMutex;
std::function<std::string(int)> g_wmbusName;

// The length is bounded by the buffer, so a text that fills it without a terminator is still read
// correctly; an empty one falls back to the string table.
std::string BaseKey() {
    const std::size_t len = strnlen(gTVS.szRegBase, sizeof gTVS.szRegBase);
    return len > 0 ? std::string(gTVS.szRegBase, len) : Str(20178);
}

// One key name from outside text (a backslash cannot open another level); nothing for "..".
std::optional<std::string> SafePart(const std::string& text) {
    std::string part = EscapeRegName(text);
    if (part == "..")
        return std::nullopt;
    return part;
}

// The view type is tested before the category, so in view type 7 even a category with a fixed
// folder goes under "Application\" and the root's text. The wM-Bus folder counts from 1: group 0
// gives "wM-Bus-I/O 1".
std::optional<std::string> FolderOf(const CTabulorixTree& grid, const CTreeItem* root, int category) {
    const std::string& rootText = root->GetInfo()->m_strText;
    const int viewType = std::atomic_ref<std::int32_t>(gTVS.nViewType).load(std::memory_order_relaxed);
    if (viewType == 7 || category == CAT_WEBPORTS) {
        auto part = SafePart(rootText);
        return part ? std::optional<std::string>("Application\\" + *part) : std::nullopt;
    }
    switch (category) {
    case CAT_TARVELIN:
        return "Tarvelin";
    case CAT_S0:
        return "S0-Inputs";
    case CAT_RS485:
        return "RS485-I/O";
    case CAT_MODBUS:
        return "MODBUS-I/O";
    case CAT_MODBUSDEV:
        return "ModbusDev";
    case CAT_WMBUS:
        return "wM-Bus-I/O " + std::to_string(grid.GetGroupIndex(root) + 1);
    case CAT_AIR:
        return "SDS011-Inputs";
    case CAT_SERIALS:
        return "Serial";
    case CAT_CO2:
        return "MHZ19-Inputs";
    default:
        return SafePart(rootText);
    }
}

// A group index outside the chosen table gives null, which makes KeyPathOf give up the path.
SAdapterInfo* AdapterOfRoot(const CTabulorixTree& grid, const CTreeItem* root) {
    const int g = grid.GetGroupIndex(root);
    auto& table = grid.GetAdapterKind(root) == ADAPTER_USB ? gTVS.g_USBAdapters : gTVS.g_TLNAdapters;
    return (g >= 0 && g < static_cast<int>(std::size(table))) ? &table[g] : nullptr;
}

// The root itself and its direct children count as device level; deeper rows are channel rows.
bool IsDeviceLevel(const CTabulorixTree& grid, const CTreeItem* item) {
    return grid.IsRootItem(item) || grid.IsRootItem(item->m_pParent);
}

// The key path of a row; nothing when a part is refused or missing.
std::optional<std::string> KeyPathOf(const CTabulorixTree& grid, const CTreeItem* item) {
    const CTreeItem* root = grid.GetRootOf(item);
    if (!root || !root->GetInfo() || !item->GetInfo())
        return std::nullopt;
    const int category = grid.GetCategory(root);
    auto folder = FolderOf(grid, root, category);
    if (!folder)
        return std::nullopt;
    const CItemInfo* info = item->GetInfo();
    const bool deviceRow = IsDeviceLevel(grid, item);
    const std::string& idText =
        (deviceRow && (category == CAT_WEBPORTS || category < CAT_OFFLINE)) ? info->m_strText : info->GetSubItem(0);
    auto id = SafePart(idText);
    if (!id)
        return std::nullopt;
    std::string path = BaseKey() + '\\' + *folder + '\\';
    if (category == CAT_TARVELIN) {
        const SAdapterInfo* adapter = AdapterOfRoot(grid, root);
        if (!adapter)
            return std::nullopt;
        auto adapterId = SafePart(std::string(adapter->szId, strnlen(adapter->szId, sizeof adapter->szId)));
        if (!adapterId)
            return std::nullopt;
        path += *adapterId + '\\';
    }
    path += *id;
    if (!deviceRow && category != CAT_EDL && category != CAT_WEBPORTS) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\%X", static_cast<unsigned>(grid.GetChannelIndex(item)));
        path += buf;
    }
    return path;
}

// Column numbers are sub-item plus 1, so the value cell, sub-item 5, is saved as "06". The wM-Bus
// name replaces "02" only when a function is installed and its name is not refused.
std::string ValueName(const CTabulorixTree& grid, const CTreeItem* root, int category, int m) {
    if (m == 0)
        return "CB0";
    if (m == -2)
        return "Init";
    if (category == CAT_WMBUS && m == 2) {
        std::function<std::string(int)> fn;
        {
            // The function is copied under the mutex and called after its release, so it may
            // itself install another one without a deadlock.
            std::lock_guard lock(g_wmbusMutex);
            fn = g_wmbusName;
        }
        if (fn)
            if (auto name = SafePart(fn(grid.GetGroupIndex(root))))
                return *name;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", m);
    return buf;
}

// An open instrument of a position row takes the receiver's configured scale (and unit) again,
// unless the saved cell was the scale itself.
void RefreshPositionInstrument(const CTabulorixTree& grid, const CTreeItem* root, const CTreeItem* item, int type,
                               int m) {
    IInstrumentWindow* window = InstrumentOf(item->GetInfo());
    // Columns 8 and 10 are the scale start and scale end cells.
    if (!window || !window->IsWindow() || m == 8 || m == 10)
        return;
    int pair;
    switch (type) {
    case KIND_GPS_SPEED:
        pair = 0;
        break;
    case KIND_GPS_ALTITUDE:
        pair = 1;
        break;
    case KIND_GPS_LONGITUDE:
        pair = 2;
        break;
    case KIND_GPS_LATITUDE:
        pair = 3;
        break;
    default:
        return;
    }
    const int g = grid.GetGroupIndex(root);
    if (g < 0 || g >= static_cast<int>(std::size(gTVS.aGpsInfo)))
        return;
    const SGPSReceiver& receiver = gTVS.aGpsInfo[g];
    window->SetRange(receiver.ScaleLimit(pair, 0), receiver.ScaleLimit(pair, 1));
    if (type == KIND_GPS_SPEED || type == KIND_GPS_ALTITUDE) {
        std::string unit;
        {
            // The receiver's mutex covers only the copy of the unit text; the window is called
            // after its release.
            std::lock_guard lock(receiver.mtx);
            const char* text = type == KIND_GPS_SPEED ? receiver.szSpeedUnit : receiver.szAltitudeUnit;
            unit.assign(text, strnlen(text, sizeof receiver.szSpeedUnit));
        }
        window->SetUnit(unit);
    }
    window->Redraw();
}

void PostChartMessages() {
    IGridView& view = FormatterGridView();
    view.PostToParent(UM_SELECTION_CHANGED, 0, 0);
    view.PostToParent(UM_REFRESH_CLASS_CHART, 0, 0);
    view.PostToParent(UM_REFRESH_3D_CHART, 0, 0);
}

} // namespace

void SetWMBusKeyColumnName(std::function<std::string(int receiver)> fn) {
    std::lock_guard lock(g_wmbusMutex);
    g_wmbusName = std::move(fn);
}

std::string ItemKeyPath(const CTabulorixTree& grid, const CTreeItem* item) {
    if (!item)
        return std::string();
    return KeyPathOf(grid, item).value_or(std::string());
}

// Returns the text meant for the settings, which for a counter's value differs from the one passed
// in. A null item returns at once without chart messages; the other early exits still post them.
std::string SaveItemCell(CTabulorixTree& grid, CTreeItem* item, int subItem, std::string text) {
    if (!item)
        return text;
    CTreeWriteLock lock(grid.Lock()); // web threads read the cells meanwhile
    CTreeItem* root = grid.GetRootOf(item);
    CItemInfo* info = item->GetInfo();
    if (!root || !root->GetInfo() || !info) {
        PostChartMessages();
        return text;
    }
    const int category = grid.GetCategory(root);
    const int type = grid.GetItemType(item);

    // The three special codes change no cell. Only sub-items 0 to 25 set the row's text, and for a
    // collapsed row the text is kept while the list cell is not refreshed.
    int m;
    if (subItem == SAVE_FOCUS_COLUMN) {
        m = grid.m_nFocusColumn;
    } else if (subItem == SAVE_FLAGS) {
        m = 0;
    } else if (subItem == SAVE_INIT) {
        m = -2;
    } else if (subItem >= 0 && subItem < 26) {
        info->SetSubItem(subItem, text);
        if (!item->m_bCollapsed)
            grid.UpdateCellText(item, subItem, true);
        m = subItem + 1;
    } else {
        PostChartMessages();
        return text;
    }

    const bool deviceRow = IsDeviceLevel(grid, item);
    // Rows under a 1-Wire root tell the adapter's node record; the root itself has none.
    SNodeInfo* record = (category == CAT_TARVELIN && item != root) ? grid.GetChannelRecord(item) : nullptr;
    // Column 6 is the value cell. Any text set there above stays in the row, but the offset, cut
    // to a whole number, is saved and returned: offset 100.5 and count 25 give "125".
    if (deviceRow && m == 6 && type == KIND_COUNTER) {
        if (SNodeInfo* counter = grid.GetChannelRecord(item)) {
            // The shown count becomes the new offset, so the count goes on from what the user sees.
            const double offset = counter->dOffset() + static_cast<double>(counter->Value(0));
            counter->dOffset() = offset;
            char buf[32];
            std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(std::trunc(offset)));
            text = buf;
        }
    }

    // The path is built after the cell was set, so when sub-item 0 identifies the row, a new text
    // there already leads to the key of the new id. Without a path nothing is saved, but the steps
    // below still run.
    const auto path = KeyPathOf(grid, item);
    CSettingsStore& settings = Settings();
    if (path) {
        const std::string name = ValueName(grid, root, category, m);
        // "CB0" and "Init" are stored even when empty; for other names an empty text removes the
        // value.
        const bool keepEmpty = m == 0 || m == -2;
        if (!settings.CreateKey(*path)) {
            if (!deviceRow)
                GridLogMessage("REG", "No WriteAccess......", "", 5);
        } else {
            bool ok;
            if (text.empty() && !keepEmpty)
                ok = settings.DeleteValue(*path, name) || !settings.GetValue(*path, name);
            else
                ok = settings.SetValue(*path, name, text);
            if (!ok && !deviceRow)
                GridLogMessage("REG", "No WriteAccess......", "", SettingsErrorCode());
        }
    }

    if (record) {
        // The sum keeps the bit within 0 to 31 for a negative m too: -2 gives 30, 6 gives 6. The
        // bit is set whether or not the settings took the text.
        const int bit = ((m % 32) + 32) % 32;
        record->AddFlags(deviceRow ? 0 : grid.GetChannelIndex(item), 1u << bit);
    }
    RefreshPositionInstrument(grid, root, item, type, m);
    PostChartMessages();
    return text;
}
