/*
 * Chooses the icon of an expanded row and the start position of a set-value slider from the tree's
 * cells and the live device records. OnAfterExpand asks ExpandedRowIcon, then stores and repaints
 * only a changed icon. SliderStartValue takes the scale from the row's cells and finds the record
 * by the root's group index and the row's node index. The record tables hang on shared pointers in
 * gTVS, which are loaded on each call and may still be null.
 */
#include "devtree/MainGridRules.h"

#include "devtree/DeviceTree.h"

#include <atomic>

#include "core/codes/Kinds.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/foundation/GlobalState.h"
#include "devtree/NodeKinds.h"
#include "grid/ChannelRecord.h"
#include "grid/RowIdentity.h"
#include "grid/ValueConversion.h"

namespace {

template <class T> T* LoadPointer(T* const& slot) {
    // The acquire order makes the records written before a release store of the pointer visible to
    // the reader that sees it.
    return std::atomic_ref<T* const>(slot).load(std::memory_order_acquire);
}

// Record n of a table of `records`, null outside it or without the table.
const SNodeInfo* Entry(const SNodeInfo* table, int n, int records) {
    return table && n >= 0 && n < records ? &table[n] : nullptr;
}

} // namespace

int ExpandedRowIcon(const CTabulorixTree& tree, const CTreeItem* item, int current) {
    if (!item || tree.GetCategory(item) == CAT_KALENDRO)
        return current;
    // A root leaves the function inside this switch, so the kind rules further down see only rows
    // below a root.
    if (tree.IsRootItem(item)) {
        switch (tree.GetCategory(item)) {
        case CAT_OFFLINE:
            return item->HasChildren() ? 21 : 22;
        case CAT_TARVELIN:
        case CAT_SERIALS:
            return 5;
        case CAT_INFO:
            return 20;
        case CAT_PHONE:
            return HasFact(0x8) ? 51 : 31;
        case CAT_WEBSERVER:
            return 36;
        case CAT_POSITION:
            return 110;
        case CAT_POWERLINE:
            return 122;
        case CAT_USBIO:
            return 1;
        case CAT_MFCIO:
            return 142;
        case CAT_S0:
            return 149;
        case CAT_RS485:
        case CAT_MODBUS:
            return 150;
        case CAT_AIR:
            return 186;
        default:
            return current;
        }
    }
    const EKind type = tree.GetItemType(item);
    int variant = tree.GetItemVariant(item);
    if (tree.m_nShownPeriod != 0) {
        // A stored day's rows take the variant they were recorded with.
        const CItemInfo* info = CTabulorixTree::GetItemInfo(item);
        // Without a record, a store or a header the tree's own variant stays in force.
        if (const SStoreHeader* h = info && info->m_pStorage ? info->m_pStorage->GetHeader() : nullptr)
            variant = h->nVariant;
    }
    // Tested ahead of the threshold checks below, which take in every kind number from their base
    // upwards.
    if (type == KIND_WMBUS_DEVICE)
        return current;
    if ((type == KIND_SWITCH_2 && variant != 1) || type == KIND_RELAY_3A)
        return 45;
    if (type >= KIND_METER_REGISTER_B)
        return GetKindImage(KIND_METER_REGISTER_B, type, 0);
    // The base kind goes in as the type and the row's whole kind number as the variant, so
    // KIND_METER_REGISTER + 0x200 is looked up as that variant of KIND_METER_REGISTER.
    if (type >= KIND_METER_REGISTER)
        return GetKindImage(KIND_METER_REGISTER, type, 0);
    return GetKindImage(type, variant, 0);
}

std::optional<int> SliderStartValue(const CTabulorixTree& tree, const CTreeItem* item, bool returnKey) {
    const CItemInfo* info = CTabulorixTree::GetItemInfo(item);
    const CTreeItem* root = item ? tree.GetRootOf(item) : nullptr;
    if (!info || !root)
        return std::nullopt;
    // Column codes count from 1, the record's cells from 0.
    auto cell = [info](int column) { return CellNumber(info->GetSubItem(column - 1)); };
    const double range = cell(COL_RANGE);
    const double zero = cell(COL_ZERO);
    const double end = cell(COL_END_VALUE);
    const double start = cell(COL_SCALE_START);
    const double stop = cell(COL_SCALE_END);
    const double span = end - zero;
    const double width = stop - start;
    const int n = tree.GetNodeIndex(item);
    const int g = tree.GetGroupIndex(root);
    const int category = tree.GetCategory(root);

    // Both are divisors in the powerline formula below; equal ends give position 0 in every
    // category.
    if (span == 0 || width == 0)
        return 0;

    // The USB-I/O board's table decides whether a slider opens at all.
    const SNodeInfo* board = nullptr;
    if (category == CAT_USBIO) {
        // The board type is told by the number of rows under the root: 32 or more means a K8061,
        // which also has its own table and group limit.
        const bool k8061 = CTabulorixTree::GetChildCount(root) >= 32;
        if (k8061)
            board = g >= 0 && g < 8 ? LoadPointer(gTVS.apK8061Nodes[g]) : nullptr;
        else
            board = g >= 0 && g < 4 ? LoadPointer(gTVS.apK8055Nodes[g]) : nullptr;
        // No table means no slider, while an open board without a record for this row still opens
        // one at 0.
        if (!board)
            return std::nullopt;
        board = Entry(board, n, k8061 ? kK8061Records : kK8055Records);
    }

    switch (category) {
    case CAT_TARVELIN: {
        const SAdapterInfo* table = tree.GetAdapterKind(root) == ADAPTER_USB ? gTVS.g_USBAdapters : gTVS.g_TLNAdapters;
        const SNodeInfo* nodes = g >= 0 && g < 8 ? LoadPointer(table[g].pNodes) : nullptr;
        const SNodeInfo* rec = Entry(nodes, n, SAdapterInfo::kNodes);
        if (!rec)
            return 0;
        if (returnKey)
            return rec->Value(0);
        int v = rec->Value(1);
        // A falling scale runs the other way: with a range of 255, a set value of 55 starts the
        // slider at 200.
        if (start > stop)
            v = static_cast<int>(range) - v;
        return v;
    }
    case CAT_POWERLINE: {
        const SNodeInfo* rec = Entry(g >= 0 && g < 16 ? LoadPointer(gTVS.apX10Nodes[g]) : nullptr, n, kX10NodeRecords);
        if (!rec)
            return 0;
        // The value is scaled from zero..end into the range, then placed as a percentage of the
        // scale's width, and the fraction is cut off. Value 30 with zero 0, end 100, range 200 and
        // scale 20..120 gives 60, less 20 is 40, times 100/100 is 40.
        return static_cast<int>(((rec->Value(1) - zero) * range / span - start) * (100.0 / width));
    }
    case CAT_USBIO:
        return board ? board->Value(1) : 0;
    case CAT_MFCIO: {
        const SNodeInfo* rec = Entry(g >= 0 && g < 4 ? LoadPointer(gTVS.g_apMfcChannels[g]) : nullptr, n, kMfcRecords);
        return rec ? rec->Value(1) : 0;
    }
    default:
        return 0;
    }
}

int CDeviceGridTree::OnAfterExpand(CTreeItem* item, int) {
    CItemInfo* info = GetItemInfo(item);
    if (!info)
        return 1;
    const int icon = ExpandedRowIcon(*this, item, info->m_nImage);
    if (icon != info->m_nImage) {
        info->m_nImage = icon;
        RefreshRow(item);
    }
    return 1;
}
