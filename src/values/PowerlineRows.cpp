/*
 * Refreshes the rows of one X10 house and sets up a row for its module type. UpdatePowerlineRows
 * checks the house and the port, updates the root row and hands the rows below it to
 * FormatPowerlineRow, which stores the sample, keeps extremes and limits and writes the cells.
 * ApplyPowerlineModuleType runs apart from that pass and resets a row to the defaults of the type
 * named in its unit cell. Both work on the row's channel record, where value 0 is the state shown
 * and value 1 the state reported. Neither touches a module row while the house has no node buffer.
 */
#include "values/PowerlineRows.h"

#include <atomic>
#include <cstdio>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/state/NodeInfo.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "grid/ChannelRecord.h"
#include "grid/GridLog.h"
#include "grid/TabulorixTree.h"
#include "values/RowFrame.h"
#include "values/SaveItemCell.h"

namespace {

constexpr int kIconAvailable = 122;
constexpr int kIconUnavailable = 123;
constexpr int kIconDimOn = 101;
constexpr int kIconDimOff = 125;
constexpr int kIconOn = 14;
constexpr int kIconOff = 9;
constexpr std::uint32_t kPortUnavailable = 0x2;

// Decides between a level of 0 to 100 and a plain on/off state. The log text, the row's cells and
// the scale set in ApplyPowerlineModuleType all depend on it, so a new module number has to suit
// all three.
bool IsDimmable(int module) {
    return module == 1 || module == 5 || module == 7 || module == 8;
}

bool PortUnavailable() {
    const int port = LoadRelaxed(gTVS.nX10Port);
    // A port number outside the flag table, such as a negative one, counts as not unavailable, so
    // the rows are still formatted.
    if (port < 0 || port >= MAX_PORT_FLAGS)
        return false;
    return (gTVS.g_PortFlags[port].load(std::memory_order_relaxed) & kPortUnavailable) != 0;
}

void SetIcon(CTabulorixTree& grid, CTreeItem* node, int icon) {
    CItemInfo* info = node->GetInfo();
    if (info->m_nImage == icon)
        return;
    // The image is kept even for a node without a row (m_nRow below 0); only the repaint is left
    // out.
    info->m_nImage = icon;
    if (node->m_nRow >= 0)
        grid.RefreshRow(node);
}

// Logs the step from value 0 to value 1 and changes neither. A dimmable module going from 40 to 70
// logs "Bright" with 70, from 70 to 40 "Dim" with 40. Other modules log "On" or "Off" with the
// node index in place of a level.
void ReportChange(CTabulorixTree& grid, CTreeItem* node, SNodeInfo& record, int nodeIndex) {
    const int module = record.nCounterState();
    const std::int32_t current = record.Value(0);
    const std::int32_t reported = record.Value(1);
    const std::string& name = node->GetInfo()->GetSubItem(SUB_NAME);
    if (module == 0)
        return;
    if (module == 1 || module == 5 || module == 8)
        SetIcon(grid, node, reported > 0 ? kIconDimOn : kIconDimOff);
    if (IsDimmable(module)) {
        GridLogMessage("X10", name.c_str(), current < reported ? "Bright" : "Dim", reported);
    } else {
        // Module 4 is switched on and off like the others here but carries the dimmer icons.
        if (module == 4)
            SetIcon(grid, node, reported < 1 ? kIconDimOff : kIconDimOn);
        else
            SetIcon(grid, node, reported < 1 ? kIconOff : kIconOn);
        GridLogMessage("X10", name.c_str(), reported < 1 ? "Off" : "On", nodeIndex);
    }
    // SetIcon repaints only when the icon changes; a step from 40 to 70 keeps the icon, so the row
    // is repainted here in any case.
    if (node->m_nRow >= 0)
        grid.RefreshRow(node);
}

void FormatPowerlineRow(CTabulorixTree& grid, CTreeItem* node, int secondOfDay) {
    CItemInfo* info = node->GetInfo();
    const int nodeIndex = grid.GetNodeIndex(node);
    if (nodeIndex < 0 || nodeIndex >= kX10NodeRecords)
        return;
    SNodeInfo* pRecord = grid.GetChannelRecord(node);
    if (!pRecord)
        return;
    SNodeInfo& record = *pRecord;
    const int sliderRow = LoadRelaxed(gTVS.nSliderRow);
    // The row that nSliderRow names is left alone, so a pass does not overwrite it, unless its
    // record asks for a redraw.
    if (sliderRow >= 0 && node->m_nRow == sliderRow && !record.HasFlags(0, CF_REDRAW))
        return;
    const int type = grid.GetItemType(node);
    const int devices = LoadRelaxed(gTVS.nX10Devices);

    const double v = type == KIND_X10_MODULE ? record.Value(0) : 0;
    if (type == KIND_X10_MODULE && record.Value(1) != record.Value(0) && devices > 0)
        ReportChange(grid, node, record, nodeIndex);

    const SRowNumbers nums = ReadRowNumbers(*info);
    // With no device counted nothing is stored, so the zeros of an idle row do not enter the day's
    // samples.
    if (devices > 0 && info->m_pStorage) {
        const double stored = (type != KIND_X10_MODULE && nums.range > 65535) ? v * 65535 / nums.range : v;
        info->m_pStorage->PutValue(secondOfDay, RoundToInt32(stored));
    }
    // A scale of 0 to 0 has no width to measure against, so the bar stays empty.
    const double p = (nums.scaleStart == 0 && nums.scaleEnd == 0) ? 0.0 : BarPercent(v, nums.scaleStart, nums.scaleEnd);
    const time64 now = ProgramClock().Now();
    auto slot = SStatisticsSlot::Of(&record, 0);
    KeepMinMax(*slot, v, now);
    CheckLimits(grid, node, &record, 0, v, p, nums, LIMITS_BOTH, 1.0);
    // Has to follow KeepMinMax, which has just taken v into the extremes; without a device they
    // are put back to 0.
    if (devices < 1) {
        record.SetMin(0, 0.0);
        record.SetMax(0, 0.0);
    }
    record.SetBar(0, p);
    WriteCell(grid, node, SUB_BAR, BarText(p));
    UpdateInstrument(*info, &record, 0, v);

    const int module = record.nCounterState();
    // Runs once per record: setting Shown(1) to 0 ends the first display and lets the row pass the
    // test below. v was read earlier, so the bar and extremes follow the adopted state on the next
    // pass.
    if (module > 0 && record.Shown(1) == -1) {
        // The first display takes the state the row shows.
        record.SetValue(0, info->GetSubItem(SUB_VALUE) == "On" ? 1 : 0);
        record.SetShown(1, 0);
    }

    // A record without a module type keeps its -1 and gets only the plain number, with no icon,
    // times or extremes.
    if (record.Shown(1) < 0) {
        WriteCell(grid, node, SUB_VALUE, FormatNumber(v, "%0.0f"));
        return;
    }
    if (IsDimmable(module)) {
        SetIcon(grid, node, record.Value(0) > 0 ? kIconDimOn : kIconDimOff);
        WriteCell(grid, node, SUB_VALUE, FormatNumber(v, "%0.0f"));
    } else {
        const bool on = record.Value(0) > 0;
        if (module == 4)
            SetIcon(grid, node, on ? kIconDimOn : kIconDimOff);
        else
            SetIcon(grid, node, on ? kIconOn : kIconOff);
        WriteCell(grid, node, SUB_VALUE, on ? "On" : "Off");
    }
    WriteCell(grid, node, SUB_MIN_TIME, TimeText(record.MinTime(0)));
    WriteCell(grid, node, SUB_MAX_TIME, TimeText(record.MaxTime(0)));
    WriteCell(grid, node, SUB_MIN, FormatNumber(record.Min(0), "%0.0f"));
    WriteCell(grid, node, SUB_MAX, FormatNumber(record.Max(0), "%0.0f"));
}

SNodeInfo* HouseBuffer(int h) {
    if (h < 0 || h >= 16)
        return nullptr;
    // The acquire load pairs with a release store of the pointer, so records filled before such a
    // store are seen complete.
    return std::atomic_ref<SNodeInfo*>(gTVS.apX10Nodes[h]).load(std::memory_order_acquire);
}

} // namespace

int UpdatePowerlineRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if (!root || !root->GetInfo())
        return 0;
    const int h = grid.GetGroupIndex(root);
    // Each house has one bit: group 2 needs bit value 4 set and is shown below as house "C".
    if (h < 0 || h >= 16 || (LoadRelaxed(gTVS.dwX10HouseCodes) & (1u << h)) == 0)
        return 0;
    const bool foundAtStart = HasFact(FACT_X10_FOUND);
    if (PortUnavailable()) {
        if (foundAtStart) {
            WriteCell(grid, root, SUB_VALUE, "0");
            WriteCell(grid, root, SUB_NAME, Str(20133));
            grid.RefreshRow(root);
        }
        // The rows below the root are not visited while the port is unavailable, so they keep
        // their last cells.
        SetIcon(grid, root, kIconUnavailable);
        return 0;
    }
    SetIcon(grid, root, kIconAvailable);
    if (!HouseBuffer(h)) {
        grid.RefreshRow(root);
        return 0;
    }
    CRedrawLock redraw(grid);
    if (foundAtStart) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %c", Str(20339).c_str(), 'A' + h);
        WriteCell(grid, root, SUB_NAME, buf);
    }
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        // The walk hands over the root as well, which has its own cells and must not be formatted
        // as a module.
        if (node != root)
            FormatPowerlineRow(grid, node, secondOfDay);
    });
    grid.UpdateCellText(root, -1, true);
    grid.UpdateCellText(root, SUB_NAME, true);
    grid.UpdateCellText(root, SUB_VALUE, true);
    return 0;
}

void ApplyPowerlineModuleType(CTabulorixTree& grid, CTreeItem* item) {
    CItemInfo* info = item ? item->GetInfo() : nullptr;
    CTreeItem* root = info ? grid.GetRootOf(item) : nullptr;
    if (!root || !HouseBuffer(grid.GetGroupIndex(root)))
        return;
    SNodeInfo* record = grid.GetChannelRecord(item);
    if (!record)
        return;
    // Taken only after the early returns, then held until the row is completely rewritten.
    CTreeWriteLock lock(grid.Lock());
    const std::string moduleType = info->GetSubItem(SUB_UNIT);
    SaveItemCell(grid, item, SUB_UNIT, moduleType);
    const int m = GetX10ModuleIndex(moduleType);
    std::atomic_ref<std::int32_t>(record->nSubType).store(m, std::memory_order_relaxed);

    const auto set = [&](int subItem, const std::string& text) { SaveItemCell(grid, item, subItem, text); };
    set(SUB_SCALE_START, "0");
    if (IsDimmable(m)) {
        info->SetControlType(SUB_BAR, CItemInfo::SLIDER);
        for (int s : {SUB_SCALE_END, SUB_END_VALUE, SUB_RANGE, SUB_LOWER, SUB_UPPER})
            set(s, "100");
    } else {
        // An on/off module runs from 0 to 1. The limits 0.2 and 0.8 lie between the two states, so
        // off falls below the lower one and on above the upper one.
        info->SetControlType(SUB_BAR, CItemInfo::EDIT);
        for (int s : {SUB_SCALE_END, SUB_END_VALUE, SUB_RANGE})
            set(s, "1");
        set(SUB_LOWER, "0.2");
        set(SUB_UPPER, "0.8");
        info->SetControlType(SUB_VALUE, CItemInfo::COMBOBOX);
        std::vector<std::string> list;
        // A list the column already has is kept; "On" and "Off" are only the fallback.
        // FormatPowerlineRow compares the cell with exactly "On".
        if (!info->GetColumnList(SUB_VALUE, list))
            info->SetColumnList(SUB_VALUE, {"On", "Off"});
    }
    // Extremes from the former type may be on another scale, such as 100 from a dimmer now set to
    // on/off, so they start afresh.
    record->SetMin(0, kMinStart);
    record->SetMax(0, kMaxStart);
    record->abId[0] = KIND_X10_MODULE;
    // An empty cell is not "On", so a first display after this starts the module as off.
    WriteCell(grid, item, SUB_VALUE, "");

    // The row's own name, group, location and colour are replaced by the defaults for this type
    // and channel.
    const int channel = grid.GetChannelIndex(item);
    set(SUB_NAME, GetKindDefaultName(KIND_X10_MODULE, m, channel));
    set(SUB_GROUP, GetKindGroupText(KIND_X10_MODULE, m, channel));
    set(SUB_LOCATION, GetKindLocationText(ADAPTER_NONE, KIND_X10_MODULE, m, channel, grid.GetGroupIndex(root)));
    char colour[16];
    // Padded to six hex digits, so 0xFF00 is saved as "00FF00".
    std::snprintf(colour, sizeof colour, "%06X",
                  static_cast<unsigned>(GetKindDefaultColor(KIND_X10_MODULE, m, channel)));
    set(SUB_SERIES_COLOR, colour);

    info->m_nHelpId = static_cast<std::int32_t>(GetKindNameId(KIND_X10_MODULE, m, channel));
    info->m_nCaps = GetKindFlags(KIND_X10_MODULE, m, channel, 0) & ~2u;
    info->m_nImage = GetKindImage(KIND_X10_MODULE, m, channel);
    grid.RefreshRow(item);
}
