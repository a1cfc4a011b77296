/*
 * Brings the grid rows of one counter card up to date from its channel records. UpdateMfcIoRows
 * finds the card and its record block by the root's number, marks the root when the card is lost
 * or back, and hands the child rows to FormatCounterCardRow. That function picks the value by the
 * row's kind, judges its age, stores a sample and then rewrites the cells only if the channel has
 * flags set. The flags in the record carry the need to redraw through a pass and are cleared as
 * its last step. For digital outputs the value cell is also the input: its text is the wanted
 * state.
 */
#include "values/CounterCardRows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "devtree/NodeKinds.h"
#include "grid/GridLog.h"
#include "grid/KindCatalogue.h"
#include "grid/TabulorixTree.h"
#include "values/CounterRowsShared.h"
#include "values/RowFrame.h"

namespace {

constexpr dword kFactCardPortFound = 0x2000000; // the device tree found a counter-card port
constexpr dword kPortLost = 0x2;                // g_PortFlags: the card's loss was reported
constexpr int kImagePresent = 142;
constexpr int kImageLost = 143;
constexpr int kIconOn = 14;
constexpr int kIconOff = 9;

struct SCardType {
    const char* name;
    int channels;
};
constexpr SCardType kCardTypes[] = {{"MFC4400", 8}, {"MFC8800", 20}, {"MFC4422", 16}, {"DLC0020", 2}};

SCardType CardType(const SMfcCard& card) {
    // A type number outside the table gives the plain name "MFC" with 0 channels, so it never
    // indexes past the end.
    const int t = LoadRelaxed(card.nCardType);
    return (t >= 0 && t < 4) ? kCardTypes[t] : SCardType{"MFC", 0};
}

bool CardLost(const SMfcCard& card) {
    // A port outside the flag array counts as not lost.
    const int port = LoadRelaxed(card.nPort);
    return port >= 0 && port < MAX_PORT_FLAGS && (gTVS.g_PortFlags[port].load(std::memory_order_relaxed) & kPortLost);
}

// The wanted state of a digital output from its value cell; a change is logged once.
std::int32_t TakeOutputRequest(CTabulorixTree& grid, CTreeItem* node, SNodeInfo& record, int n, int nodeIndex) {
    CItemInfo& info = *node->GetInfo();
    // Any text but exactly "On" means off, an empty cell included.
    const std::int32_t want = info.GetSubItem(SUB_VALUE) == "On" ? 1 : 0;
    if (record.Value(1) != want) {
        record.SetValue(1, want);
        record.AddFlags(n, CF_REDRAW);
    }
    const std::int32_t request = record.Value(1);
    // Value(1) holds the wanted state and Value(0) the one last taken over. When the cell turns to
    // "On", Value(1) goes from 0 to 1, the change is logged and Value(0) becomes 1; the next pass
    // finds both equal and logs nothing.
    if (request != record.Value(0)) {
        GridLogMessage("MFC", info.GetSubItem(SUB_NAME).c_str(), request > 0 ? "On" : "Off", nodeIndex + 1);
        SetRowImage(grid, node, request > 0 ? kIconOn : kIconOff);
        record.AddFlags(n, CF_SWITCH_WRITTEN);
        record.SetValue(0, request);
    }
    return request;
}

// lost: the card's loss was told; its inputs are stale whatever their age says.
void FormatCounterCardRow(CTabulorixTree& grid, CTreeItem* node, SNodeInfo* block, int secondOfDay, bool lost) {
    CItemInfo& info = *node->GetInfo();
    const int nodeIndex = grid.GetNodeIndex(node);
    const EKind type = grid.GetItemType(node);
    const int n = grid.GetChannelIndex(node);
    // Checked before the block is indexed: a row outside 0 to 15 or without a valid channel is
    // skipped.
    if (nodeIndex < 0 || nodeIndex >= 16 || !SNodeInfo::IsChannel(n))
        return;
    SNodeInfo& record = block[nodeIndex];

    double stored;
    if (type == KIND_MFC_DIGITAL_OUT) {
        stored = TakeOutputRequest(grid, node, record, n, nodeIndex);
    } else {
        // Shown holds the value of the last pass, so a difference means new data. Analog outputs
        // are redrawn in every pass.
        if (record.Value(n) != record.Shown(n) || type == KIND_MFC_ANALOG_OUT)
            record.AddFlags(n, CF_REDRAW);
        if (type == KIND_MFC_ANALOG_OUT)
            stored = record.Value(1);
        else if (type == KIND_MFC_COUNTER)
            stored = n == 0 ? record.Value(0) : record.Shown(0);
        else
            stored = record.Value(n);
        // A counter is left out because Shown(0) is itself the value of its other channel; copying
        // Value(0) over it would destroy that value.
        if (type != KIND_MFC_COUNTER)
            record.SetShown(n, record.Value(n));
    }
    // An output shows the state the program asked for, whatever the card does; an input, a
    // counter or its rate the card's value from its first answer on, while the card answers its
    // polls (its age: polls in a row without an answer).
    const bool output = type == KIND_MFC_DIGITAL_OUT || type == KIND_MFC_ANALOG_OUT;
    int age = output ? 0 : LoadRelaxed(record.nErrors);
    // Raises the age at least to the stale mark but keeps a higher one. Outputs stay at age 0 and
    // so never turn stale.
    if (lost && !output)
        age = std::max(age, kStaleReads);
    ApplyStaleColor(grid, node, age);
    // A refused row ends here: no sample is stored, no limit is checked and its flags stay set for
    // a later pass.
    if (!DeviceValueGate(grid, node, {output || record.HasReading(), FreshAt(age)}))
        return;
    // Stands before the flag test so that an unchanged value still gets its sample.
    if (LoadRelaxed(gTVS.nReadCycles) > 1)
        StoreSample(info, secondOfDay, stored);
    if (record.Flags(n) == 0)
        return;

    SRowNumbers nums = ReadRowNumbers(info);
    // Changes only this local copy; the row's own range stays as entered.
    if (type == KIND_MFC_COUNTER && n == 0)
        nums.range = 1.0;
    // A digital output is taken as it is. An analog output is turned back from raw units: with
    // zero 0, end 10 and range 1000, a raw 500 gives 0 + 500 / (1000 / 10) = 5.
    double value;
    if (type == KIND_MFC_DIGITAL_OUT)
        value = record.Value(0);
    else if (type == KIND_MFC_ANALOG_OUT)
        value = nums.zero + record.Value(1) / (nums.range / (nums.end - nums.zero));
    else
        value = ScaleLinear(stored, nums);
    // Only channel 0 feeds the minimum and maximum, which are kept once per record.
    if (n == 0)
        KeepMinMax(*SStatisticsSlot::Of(&record, 0), value, ProgramClock().Now());

    // View types 0 and 1 show two decimals; above that, integer kinds lose their fraction and the
    // others show four. The minimum and maximum below switch to four decimals already at view type
    // 1.
    const int viewType = CurrentViewType();
    if (viewType <= 1)
        WriteCell(grid, node, SUB_VALUE, FormatNumber(value, "%0.2f"));
    else if (IsIntegerKind(type))
        WriteCell(grid, node, SUB_VALUE, FormatNumber(std::trunc(value), "%d"));
    else
        WriteCell(grid, node, SUB_VALUE, FormatNumber(value, "%0.4f"));
    if (!KindIsCounter(type, grid.GetItemVariant(node), n)) {
        const char* format = viewType == 0 ? "%0.2f" : "%0.4f";
        WriteCell(grid, node, SUB_MIN_TIME, TimeText(record.MinTime(0)));
        WriteCell(grid, node, SUB_MAX_TIME, TimeText(record.MaxTime(0)));
        WriteCell(grid, node, SUB_MIN, FormatNumber(record.Min(0), format));
        WriteCell(grid, node, SUB_MAX, FormatNumber(record.Max(0), format));
    }

    const double percent = BarPercent(value, nums.scaleStart, nums.scaleEnd);
    record.SetBar(n, percent);
    WriteCell(grid, node, SUB_BAR, BarText(percent));
    // Limits are judged only while fewer than two polls in a row went unanswered, so an old value
    // raises no alarm. Outputs, with age 0, are always judged.
    CheckLimits(grid, node, &record, n, value, percent, nums, age < 2 ? LIMITS_BOTH : LIMITS_NONE);
    UpdateInstrument(info, &record, n, value);

    // Replaces the number written above, such as "1.00", with the state's word. This must happen
    // before the next pass, because TakeOutputRequest reads the cell and would take a number as
    // off.
    if (type == KIND_MFC_DIGITAL_OUT) {
        if (record.Value(0) > 0) {
            WriteCell(grid, node, SUB_VALUE, "On");
            SetRowImage(grid, node, kIconOn);
            WriteCell(grid, node, SUB_MAX, FormatNumber(record.Max(0), "%0.0f"));
            WriteCell(grid, node, SUB_MAX_TIME, TimeText(record.MaxTime(0)));
        } else {
            WriteCell(grid, node, SUB_VALUE, "Off");
            SetRowImage(grid, node, kIconOff);
            WriteCell(grid, node, SUB_MIN, FormatNumber(record.Min(0), "%0.0f"));
            WriteCell(grid, node, SUB_MIN_TIME, TimeText(record.MinTime(0)));
        }
    }
    // Only these four flags are removed; if another one is still set, the next pass formats the
    // row again even without a new value.
    record.RemoveFlags(n, CF_SWITCH_WRITTEN | CF_REDRAW | CF_NEW_MIN | CF_NEW_MAX);
}

} // namespace

// Returns the card's poll time in milliseconds, or 0 when the card is lost or there is nothing to
// format.
int UpdateMfcIoRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_TARVELIN) == 0 || !root || !root->GetInfo())
        return 0;
    // Card slot and channel block of the root: its number, from 0 as the device tree builds the
    // roots ("MFC-I/O 0") and as the grid's record lookup takes it.
    const int slot = grid.GetGroupIndex(root);
    if (slot < 0 || slot >= static_cast<int>(std::size(gTVS.g_MFCCards)))
        return 0;
    SMfcCard& card = gTVS.g_MFCCards[slot];
    const SCardType cardType = CardType(card);
    CItemInfo& rootInfo = *root->GetInfo();

    // A lost card's rows are formatted on as stale rows: they store and judge nothing and show
    // their last values grey, and its outputs keep their set state.
    const bool lost = CardLost(card);
    // The root's image remembers that the loss was told, so the texts and the log entry are
    // written once and not in every pass.
    if (lost && HasFact(kFactCardPortFound) && rootInfo.m_nImage != kImageLost) {
        WriteCell(grid, root, SUB_VALUE, "0");
        WriteCell(grid, root, SUB_NAME, Str(20133));
        grid.RefreshRow(root);
        GridLogMessage("MFC", "Not connected.......", cardType.name, slot);
        SetRowImage(grid, root, kImageLost);
    }
    // Loaded after the loss was marked, so a lost card's root is updated even without records.
    // Null means there are none, and no child row is touched.
    SNodeInfo* block = std::atomic_ref<SNodeInfo*>(gTVS.g_apMfcChannels[slot]).load(std::memory_order_acquire);
    if (!block)
        return 0;

    CRedrawLock redraw(grid);
    // Also true on the first pass of a root that has another image, so the message is logged then
    // too.
    if (!lost && rootInfo.m_nImage != kImagePresent) {
        GridLogMessage("MFC", "Reconnected.........", cardType.name, slot);
        SetRowImage(grid, root, kImagePresent);
        WriteCell(grid, root, SUB_VALUE, FormatNumber(cardType.channels, "%d"));
        WriteCell(grid, root, SUB_NAME, Str(22062));
    }
    const std::int32_t cycleMs = static_cast<std::int32_t>(LoadRelaxed(card.dwPollTime));
    if (!lost)
        WriteCell(grid, root, SUB_KEY, CountText(cycleMs));
    const int sliderRow = LoadRelaxed(gTVS.nSliderRow);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        // The row named by nSliderRow is left alone in this pass; a negative number excludes none.
        if (node != root && !(sliderRow >= 0 && node->m_nRow == sliderRow))
            FormatCounterCardRow(grid, node, block, secondOfDay, lost);
    });
    return lost ? 0 : cycleMs;
}
