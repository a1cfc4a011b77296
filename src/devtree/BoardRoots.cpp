// The roots of the USB experiment boards (K8055, K8061) and of the counter card (MFC-I/O).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "devtree/DeviceRoots.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/TreeLock.h"

namespace {

// One group of channel rows of a board or card: count rows of one type with the header fields
// the rows take as their defaults.
struct SChannelGroup {
    // Row indices the group takes, one after another. A counter's node and child share one index,
    // so 2+2+2+5+8 for the K8055 gives 19 indices.
    int count;
    EKind type;
    const char* unit;
    double scaleEnd; // also the end value
    std::uint32_t range;
    int headerWord;
    bool counter; // a counter: node row and its child
};

// K8055: rows 0..18.
constexpr SChannelGroup kK8055[] = {
    {2, KIND_K8055_ANALOG_IN, "V", 5.0, 255, 9, false}, {2, KIND_K8055_ANALOG_OUT, "V", 5.0, 255, 9, false},
    {2, KIND_K8055_COUNTER, "", 1.0, 100, 12, true},    {5, KIND_K8055_DIGITAL_IN, "", 1.0, 1, 12, false},
    {8, KIND_K8055_DIGITAL_OUT, "", 1.0, 1, 12, false},
};
// K8061: rows 0..32.
constexpr SChannelGroup kK8061[] = {
    {8, KIND_K8055_ANALOG_IN, "V", 5.0, 1023, 9, false},    {8, KIND_K8055_ANALOG_OUT, "V", 5.0, 255, 9, false},
    {1, KIND_K8055_ANALOG_OUT, "%", 100.0, 1023, 9, false}, {8, KIND_K8055_DIGITAL_IN, "", 1.0, 1, 9, false},
    {8, KIND_K8055_DIGITAL_OUT, "", 1.0, 1, 9, false},
};
// Counter cards by type.
constexpr SChannelGroup kMfc4400[] = {
    // What the type-0 driver fills: four digital inputs on channels 0..3, four outputs on 4..7.
    {4, KIND_MFC_DIGITAL_IN, "", 1.0, 1, 9, false},
    {4, KIND_MFC_DIGITAL_OUT, "", 1.0, 1, 9, false},
};
constexpr SChannelGroup kMfc8800[] = {
    {8, KIND_MFC_DIGITAL_IN, "", 1.0, 1, 9, false},
    {8, KIND_MFC_DIGITAL_OUT, "", 1.0, 1, 9, false},
};
// A row's index is its position here, so the single-row groups keep inputs and outputs
// interleaved: analog in at 0 and 2, analog out at 1 and 3, digital in at 4, 6, 8 and 10, their
// counters at 5, 7, 9 and 11, digital out at 12..15. Merging groups of equal type would renumber
// the rows.
constexpr SChannelGroup kMfc4422[] = {
    {1, KIND_MFC_ANALOG_IN, "V", 5.0, 1023, 9, false}, {1, KIND_MFC_ANALOG_OUT, "V", 5.0, 1023, 9, false},
    {1, KIND_MFC_ANALOG_IN, "V", 5.0, 1023, 9, false}, {1, KIND_MFC_ANALOG_OUT, "V", 5.0, 1023, 9, false},
    {1, KIND_MFC_DIGITAL_IN, "", 1.0, 1, 9, false},    {1, KIND_MFC_COUNTER, "", 1.0, 1, 12, true},
    {1, KIND_MFC_DIGITAL_IN, "", 1.0, 1, 9, false},    {1, KIND_MFC_COUNTER, "", 1.0, 1, 12, true},
    {1, KIND_MFC_DIGITAL_IN, "", 1.0, 1, 9, false},    {1, KIND_MFC_COUNTER, "", 1.0, 1, 12, true},
    {1, KIND_MFC_DIGITAL_IN, "", 1.0, 1, 9, false},    {1, KIND_MFC_COUNTER, "", 1.0, 1, 12, true},
    {4, KIND_MFC_DIGITAL_OUT, "", 1.0, 1, 9, false},
};
constexpr SChannelGroup kDlc0020[] = {
    {2, KIND_MFC_ANALOG_IN, "V", 5.0, 1023, 9, false},
};

// Card type: group string, channel count text, rows.
struct SCardKind {
    int groupId;
    // Text for the root's value column. The rows come from groups alone.
    const char* count;
    const SChannelGroup* groups;
    std::size_t groupCount;
};
// Indexed directly by the card type, so the order is fixed. A new type needs an entry at its own
// position and a wider range test in InsertMfcIoRoot.
constexpr SCardKind kCards[] = {
    {22058, "8", kMfc4400, std::size(kMfc4400)},
    {22059, "20", kMfc8800, std::size(kMfc8800)},
    {22060, "16", kMfc4422, std::size(kMfc4422)},
    {22061, "2", kDlc0020, std::size(kDlc0020)},
};

} // namespace

// Inserts the root of one board, fills its cells and then adds the channel rows group by group.
// Returns null for a board outside 0..3 or when InsertRoot gives no item. A null dayFolder means
// live rows; InsertNode treats any other value as a stored day.
CTreeItem* CDeviceRoots::InsertK8055Root(const char* dayFolder, int board) {
    if (board < 0 || board > 3)
        return nullptr;
    // Held until the return, so the root, its cells and its rows go in under one lock. InsertNode
    // takes a tree write lock again inside it, so the lock must allow nested entry by the same
    // thread.
    CTreeWriteLock lock(m_tree.Lock());
    // The board's own key, used for the lower action text and the colours.
    const std::string key = RowFolderPath(RowKeyFolder(CAT_USBIO, board, ""));
    // The flag word of every K8055 root comes from the key of board 0.
    CTreeItem* root =
        InsertRoot(RowFolderPath(RowKeyFolder(CAT_USBIO, 0, "")), Fmt("%s %d", Str(22037).c_str(), board), 19185, 1);
    if (!root)
        return nullptr;
    CItemInfo* info = CTabulorixTree::GetItemInfo(root);
    // The COL_ codes are one higher than the sub item index, hence the - 1 on each column.
    info->SetSubItem(COL_GROUP - 1, Str(22038));
    info->SetSubItem(COL_LOWER_LIMIT - 1, "0");
    info->SetSubItem(COL_LOWER_ACTION - 1, RootLowerActionText(key, board));
    SetRootCell(root, COL_NAME - 1, Str(22036));
    SetRootCell(root, COL_LOCATION - 1, Str(22039));
    SetRootColours(root, key);
    // Runs on across the groups. InsertNode builds a counter's ID, and from it the registry key,
    // from board and row: board 1, row 4 starts with "14". The counters must stay at rows 4 and 5,
    // which CounterCellDefault numbers 1 and 2 (row - 3).
    int row = 0;
    for (const SChannelGroup& g : kK8055) {
        // Starts empty for each group, so fields not set below, such as the nVariant and
        // nReducedRow that InsertNode reads, carry nothing over.
        SStoreHeader header{};
        header.nCategory = CAT_USBIO;
        header.nImage = g.headerWord;
        std::snprintf(header.szUnit, sizeof header.szUnit, "%s", g.unit);
        header.dScaleEnd = g.scaleEnd;
        header.dEndValue = g.scaleEnd;
        header.dwRange = g.range;
        for (int n = 0; n < g.count; ++n, ++row) {
            if (g.counter)
                InsertNode(ADAPTER_NONE, dayFolder, root, nullptr, row, g.type, header, board);
            else
                InsertDeviceItem(ADAPTER_NONE, dayFolder, root, nullptr, row, g.type, header, board);
        }
    }
    m_tree.RefreshRow(root);
    return root;
}

// Works like InsertK8055Root, but for boards 0..7 and without counter nodes. The caption and key
// use the plain board number and only the rows get the shifted one: board 2 is captioned 2, while
// its rows are inserted as board 6.
CTreeItem* CDeviceRoots::InsertK8061Root(const char* dayFolder, int board) {
    if (board < 0 || board > 7)
        return nullptr;
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = RowFolderPath(RowKeyFolder(CAT_USBIO, board, ""));
    CTreeItem* root =
        InsertRoot(RowFolderPath(RowKeyFolder(CAT_USBIO, 0, "")), Fmt("%s %d", Str(22037).c_str(), board), 19185, 1);
    if (!root)
        return nullptr;
    CItemInfo* info = CTabulorixTree::GetItemInfo(root);
    info->SetSubItem(COL_GROUP - 1, Str(22038));
    info->SetSubItem(COL_LOWER_LIMIT - 1, "0");
    info->SetSubItem(COL_LOWER_ACTION - 1, RootLowerActionText(key, board));
    SetRootCell(root, COL_NAME - 1, Str(22036));
    SetRootCell(root, COL_LOCATION - 1, Str(22039));
    SetRootColours(root, key);
    // Analog inputs take 0..7, analog outputs 8..15, the percent output 16, digital inputs 17..24
    // and digital outputs 25..32.
    int row = 0;
    for (const SChannelGroup& g : kK8061) {
        SStoreHeader header{};
        header.nCategory = CAT_USBIO;
        header.nImage = g.headerWord;
        std::snprintf(header.szUnit, sizeof header.szUnit, "%s", g.unit);
        header.dScaleEnd = g.scaleEnd;
        header.dEndValue = g.scaleEnd;
        header.dwRange = g.range;
        // Board numbers 4..11 keep the K8061 ids apart from those of the K8055 boards.
        for (int n = 0; n < g.count; ++n, ++row)
            InsertDeviceItem(ADAPTER_NONE, dayFolder, root, nullptr, row, g.type, header, board + 4);
    }
    m_tree.RefreshRow(root);
    return root;
}

// Chooses the rows by the card type in the global record, so that record should be filled before
// the call. Returns null for a card outside the array or when no root could be inserted.
CTreeItem* CDeviceRoots::InsertMfcIoRoot(const char* dayFolder, int card) {
    if (card < 0 || card >= static_cast<int>(std::size(gTVS.g_MFCCards)))
        return nullptr;
    SMfcCard& record = gTVS.g_MFCCards[card];
    // Loaded once into a local, so the range test and the table index see the same value even if
    // the record changes meanwhile.
    const int type = std::atomic_ref<std::int32_t>(record.nCardType).load(std::memory_order_relaxed);
    // A type outside the table (from a record never filled) is shown as the detection's fallback.
    const SCardKind& kind = kCards[type >= 0 && type <= 3 ? type : 2];
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = RowFolderPath(RowKeyFolder(CAT_MFCIO, card, ""));
    CTreeItem* root = InsertRoot(key, Fmt("%s %d", Str(22056).c_str(), card), 19187, 142);
    if (!root)
        return nullptr;
    // The poll pause of the card: 101..59999 ms, else 100.
    const auto delay = ReadRowValue(key, "DELAY");
    // A missing DELAY counts as 0, which is out of range and ends up as 100.
    const int ms = delay ? RegTextToInt(*delay) : 0;
    // Only a live root sets the pause; showing a stored day leaves the card's current one alone. A
    // DELAY of 250 is kept, while 50 or 60000 becomes 100.
    if (!dayFolder)
        std::atomic_ref<std::int32_t>(record.nPollDelayMs)
            .store(ms >= 101 && ms <= 59999 ? ms : 100, std::memory_order_relaxed);
    CItemInfo* info = CTabulorixTree::GetItemInfo(root);
    info->SetSubItem(COL_GROUP - 1, Str(kind.groupId));
    info->SetSubItem(COL_LOWER_LIMIT - 1, "0");
    info->SetSubItem(COL_LOWER_ACTION - 1, RootLowerActionText(key, card));
    SetRootCell(root, COL_NAME - 1, Str(22062));
    // The port is padded to three places, so port 4 reads "COM   4".
    SetRootCell(root, COL_LOCATION - 1,
                Fmt("COM %3d", std::atomic_ref<std::int32_t>(record.nPort).load(std::memory_order_relaxed)));
    SetRootCell(root, COL_VALUE - 1, kind.count);
    SetRootColours(root, key);
    int row = 0;
    // The groups are reached through a pointer that carries no length, so groupCount bounds the
    // loop.
    for (std::size_t k = 0; k < kind.groupCount; ++k) {
        const SChannelGroup& g = kind.groups[k];
        SStoreHeader header{};
        header.nCategory = CAT_MFCIO;
        header.nImage = g.headerWord;
        std::snprintf(header.szUnit, sizeof header.szUnit, "%s", g.unit);
        header.dScaleEnd = g.scaleEnd;
        header.dEndValue = g.scaleEnd;
        header.dwRange = g.range;
        for (int n = 0; n < g.count; ++n, ++row) {
            if (g.counter)
                InsertNode(ADAPTER_NONE, dayFolder, root, nullptr, row, g.type, header, card);
            else
                InsertDeviceItem(ADAPTER_NONE, dayFolder, root, nullptr, row, g.type, header, card);
        }
    }
    m_tree.RefreshRow(root);
    return root;
}
