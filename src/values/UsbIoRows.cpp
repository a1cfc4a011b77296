/*
 * Refreshes the rows of the USB I/O boards and takes the switching requests typed or clicked into
 * the output cells. The two public functions pick a board's channel block, sweep time and backend
 * state, and UpdateBoardRows walks the rows under a redraw lock. FormatUsbIoRow then gets the
 * value, checks its age, stores a sample, and rewrites the cells if the channel's flags call for
 * it. The cell text of a digital output is both input and output: it is read at the start of a
 * pass and written at its end.
 */
#include "values/UsbIoRows.h"

#include <atomic>
#include <cmath>
#include <iterator>

#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "grid/ChannelRecord.h"
#include "grid/GridLog.h"
#include "grid/KindCatalogue.h"
#include "grid/TabulorixTree.h"
#include "meters/K8055Thread.h"
#include "meters/K8061Thread.h"
#include "values/CounterRowsShared.h"
#include "values/RowFrame.h"

namespace {

constexpr int kIconOn = 14;
constexpr int kIconOff = 9;

// The set value of a digital output from its value cell; a change is logged once.
std::int32_t TakeOutputRequest(CTabulorixTree& grid, CTreeItem* node, SNodeInfo& record, int n, int nodeIndex) {
    CItemInfo& info = *node->GetInfo();
    const std::string& text = info.GetSubItem(SUB_VALUE);
    // Just the exact text "On" switches on; any other text means off.
    if (text == "On") {
        if (record.Value(1) != 1)
            record.SetValue(1, 1);
        record.AddFlags(n, CF_REDRAW);
    } else if (record.Value(1) != 0) {
        record.SetValue(1, 0);
        record.AddFlags(n, CF_REDRAW);
    } else if (text != "0 %") {
        record.AddFlags(n, CF_REDRAW);
    }
    const std::int32_t request = record.Value(1);
    // Value(1) holds the request and Value(0) the one last taken over. Making them equal at the
    // end of this block is what limits the log line and the new-value flag to one per change.
    if (request != record.Value(0)) {
        GridLogMessage("USB", info.GetSubItem(SUB_NAME).c_str(), request > 0 ? "On" : "Off", nodeIndex + 1);
        SetRowImage(grid, node, request > 0 ? kIconOn : kIconOff);
        record.AddFlags(n, CF_NEW_VALUE);
        record.SetValue(0, request);
    }
    return request;
}

void FormatUsbIoRow(CTabulorixTree& grid, CTreeItem* node, SNodeInfo* block, int records, int secondOfDay) {
    CItemInfo& info = *node->GetInfo();
    const int nodeIndex = grid.GetNodeIndex(node);
    const int type = grid.GetItemType(node);
    const int n = grid.GetChannelIndex(node);
    // The node index selects the record in the block and n the channel in it, so both are checked
    // before the first access.
    if (nodeIndex < 0 || nodeIndex >= records || !SNodeInfo::IsChannel(n))
        return;
    SNodeInfo& record = block[nodeIndex];
    const bool rateRow = type == KIND_K8055_COUNTER && n == 0;
    const bool countRow = type == KIND_K8055_COUNTER && n != 0;

    double d;
    if (type == KIND_K8055_DIGITAL_OUT) {
        d = TakeOutputRequest(grid, node, record, n, nodeIndex);
    } else if (type == KIND_K8055_ANALOG_OUT) {
        record.AddFlags(n, CF_REDRAW);
        d = record.Value(1);
    } else {
        // For inputs the new value is copied to Shown below, so a change raises the flag in one
        // pass and not again until the next change.
        if (record.Value(n) != record.Shown(n))
            record.AddFlags(n, CF_REDRAW);
        if (rateRow) {
            d = record.Value(0);
        } else if (countRow) {
            // The count is shown relative to the whole part of the base in adParam[0]: a count of
            // 150 with a base of 100.7 gives 50.
            d = record.Shown(0) - std::trunc(LoadRelaxed(record.adParam[0]));
        } else {
            record.SetShown(n, record.Value(n));
            d = record.Shown(n);
        }
    }
    // An output shows the state the program asked for, whatever the board does; an input, a
    // counter or its rate the board's value from the board's first sweep on, while the board's
    // sweeps succeed (its age: failed sweeps in a row).
    const bool output = type == KIND_K8055_DIGITAL_OUT || type == KIND_K8055_ANALOG_OUT;
    const int age = output ? 0 : LoadRelaxed(record.nErrors);
    ApplyStaleColor(grid, node, age);
    if (!DeviceValueGate(grid, node, {output || record.HasReading(), FreshAt(age)}))
        return;
    if (LoadRelaxed(gTVS.nReadCycles) > 1)
        StoreSample(info, secondOfDay, d);
    // The sample is stored before this test, so the history goes on even while an unchanged row is
    // not rewritten.
    if (record.Flags(n) == 0)
        return;

    SRowNumbers nums = ReadRowNumbers(info);
    if (rateRow)
        nums.range = 1;
    // An analog output is scaled from its raw set value: with zero point 0, end value 5 and range
    // 255, a raw 51 gives 51 / (255 / 5) = 1.
    double value;
    if (type == KIND_K8055_DIGITAL_OUT)
        value = record.Value(0);
    else if (type == KIND_K8055_ANALOG_OUT)
        value = nums.zero + record.Value(1) / (nums.range / (nums.end - nums.zero));
    else
        value = ScaleLinear(d, nums);
    // Extremes are kept for channel 0 alone and must be updated before the cells below print them.
    // Rows of other channels show channel 0's extremes, while a count row shows 0 and the count
    // without its base subtracted.
    if (n == 0)
        KeepMinMax(*SStatisticsSlot::Of(&record, 0), value, ProgramClock().Now());

    const char* minMaxFormat = CurrentViewType() == 0 ? "%0.2f" : "%0.4f";
    WriteCell(grid, node, SUB_VALUE, FormatNumber(value, ViewFormat(1)));
    WriteCell(grid, node, SUB_MIN, FormatNumber(countRow ? 0.0 : record.Min(0), minMaxFormat));
    WriteCell(grid, node, SUB_MAX, FormatNumber(countRow ? record.Shown(0) : record.Max(0), minMaxFormat));
    if (!KindIsCounter(type, 0, n)) {
        WriteCell(grid, node, SUB_MIN_TIME, TimeText(record.MinTime(0)));
        WriteCell(grid, node, SUB_MAX_TIME, TimeText(record.MaxTime(0)));
    }

    const double percent = BarPercent(value, nums.scaleStart, nums.scaleEnd);
    record.SetBar(n, percent);
    WriteCell(grid, node, SUB_BAR, BarText(percent));
    // One failed sweep is tolerated; from the second in a row on, no limits are checked. Outputs
    // have age 0 and are checked in every pass that gets here.
    CheckLimits(grid, node, &record, n, value, percent, nums, age < 2 ? LIMITS_BOTH : LIMITS_NONE);
    UpdateInstrument(info, &record, n, value);

    // Replaces the number written to the value cell above. The "On" must be back in the cell
    // before the pass ends, because TakeOutputRequest reads it in the next one and would take a
    // number as a request to switch off.
    if (type == KIND_K8055_DIGITAL_OUT) {
        if (record.Value(0) < 1) {
            WriteCell(grid, node, SUB_VALUE, "Off");
            SetRowImage(grid, node, kIconOff);
            WriteCell(grid, node, SUB_MIN, FormatNumber(record.Min(0), "%0.0f"));
            WriteCell(grid, node, SUB_MIN_TIME, TimeText(record.MinTime(0)));
        } else {
            WriteCell(grid, node, SUB_VALUE, "On");
            SetRowImage(grid, node, kIconOn);
            WriteCell(grid, node, SUB_MAX, FormatNumber(record.Max(0), "%0.0f"));
            WriteCell(grid, node, SUB_MAX_TIME, TimeText(record.MaxTime(0)));
        }
    }
    // The marks are cleared once the cells show them. The early returns above leave them set for a
    // later pass.
    record.RemoveFlags(n, CF_NEW_VALUE | CF_NEW_MIN | CF_NEW_MAX);
}

// One board: its block of channel records, its sweep time and whether its backend is loaded.
struct SBoard {
    // Not owned; null while the board has no channel block.
    SNodeInfo* block;
    // Number of records in block, the upper bound for a row's node index.
    int records;
    std::int32_t* cycleMs;
};

int UpdateBoardRows(CTabulorixTree& grid, CTreeItem* root, int secondOfDay, const SBoard& board, bool loaded,
                    int offResult) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_TARVELIN) == 0 || !root || !root->GetInfo() || !loaded || !board.block)
        return offResult;
    CRedrawLock redraw(grid);
    // Read once, so the heading's key cell and the return value agree even if the board's time
    // changes during the walk.
    const std::int32_t cycleMs = LoadRelaxed(*board.cycleMs);
    WriteCell(grid, root, SUB_KEY, CountText(cycleMs));
    const int sliderRow = LoadRelaxed(gTVS.nSliderRow);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        // The heading itself is no channel. The row named by nSliderRow is left untouched during
        // the walk; a negative value excludes no row.
        if (node != root && !(sliderRow >= 0 && node->m_nRow == sliderRow))
            FormatUsbIoRow(grid, node, board.block, board.records, secondOfDay);
    });
    return cycleMs;
}

template <class T, std::size_t N> int BoardIndex(T (&)[N], int g) {
    // The bound comes from the array's type, so it follows the declaration when the number of
    // boards changes.
    return (g >= 0 && static_cast<std::size_t>(g) < N) ? g : -1;
}

SNodeInfo* LoadBlock(SNodeInfo*& pointer) {
    // Acquire order makes the contents of the block visible together with its pointer, provided
    // that the pointer was stored with release order.
    return std::atomic_ref<SNodeInfo*>(pointer).load(std::memory_order_acquire);
}

} // namespace

int UpdateUsbIoRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    const int b = root ? BoardIndex(gTVS.apK8055Nodes, grid.GetGroupIndex(root)) : -1;
    if (b < 0)
        return 0;
    const SBoard board{LoadBlock(gTVS.apK8055Nodes[b]), kK8055Records, &gTVS.g_K8055Boards[b].nCycleMs};
    return UpdateBoardRows(grid, root, secondOfDay, board, IsK8055DllLoaded() != 0, 0);
}

int UpdateUsbIoRowsWide(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    // A missing heading or a group outside the array ends with 1, the same result UpdateBoardRows
    // is given for a board that is off.
    const int b = root ? BoardIndex(gTVS.apK8061Nodes, grid.GetGroupIndex(root)) : -1;
    if (b < 0)
        return 1;
    const SBoard board{LoadBlock(gTVS.apK8061Nodes[b]), kK8061Records, &gTVS.g_K8061Boards[b].nCycleMs};
    return UpdateBoardRows(grid, root, secondOfDay, board, IsK8061DllLoaded() != 0, 1);
}
