/*
 * Finds the channel record behind a tree row. GetChannelRecord collects the row's and its root's
 * indexes into an SChannelKey, and LookupChannelRecord uses the category to choose a table of the
 * global state. Arrays inside that state are indexed through Entry, which takes the bound from the
 * array type, while separately allocated blocks go through BufferEntry with a size constant,
 * because a pointer carries no length.
 */
#include "grid/ChannelRecord.h"

#include <atomic>
#include <iterator>

#include "core/foundation/GlobalState.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"

namespace {

template <class T, std::size_t N> SNodeInfo* Entry(T (&table)[N], int i) {
    return (i >= 0 && static_cast<std::size_t>(i) < N) ? &table[i] : nullptr;
}

// Entry i of a buffer of size records that a device thread may allocate at any time.
SNodeInfo* BufferEntry(SNodeInfo*& buffer, int i, int size) {
    // The pointer is loaded once, so the null test and the address use the same value even if the
    // device thread stores one in between. Acquire order makes what was written before a releasing
    // store of the pointer visible here.
    SNodeInfo* p = std::atomic_ref<SNodeInfo*>(buffer).load(std::memory_order_acquire);
    return (p && i >= 0 && i < size) ? p + i : nullptr;
}

template <class T, std::size_t N> bool InTable(T (&)[N], int g) {
    return g >= 0 && static_cast<std::size_t>(g) < N;
}

} // namespace

SNodeInfo* LookupChannelRecord(const SChannelKey& key) {
    const int g = key.nGroup;
    const int i = key.nNode;
    switch (key.nCategory) {
    case CAT_OFFLINE:
        // Offline rows read the second buffer, pNodes2, of the serial adapter table; the adapter
        // kind plays no part in this case.
        return InTable(gTVS.g_TLNAdapters, g) ? BufferEntry(gTVS.g_TLNAdapters[g].pNodes2, i, kAdapterNodeRecords)
                                              : nullptr;
    case CAT_TARVELIN: {
        auto& adapters = key.nAdapterKind == ADAPTER_USB ? gTVS.g_USBAdapters : gTVS.g_TLNAdapters;
        return InTable(adapters, g) ? BufferEntry(adapters[g].pNodes, i, kAdapterNodeRecords) : nullptr;
    }
    case CAT_KALENDRO:
        return Entry(gTVS.aKalendroNodes, i);
    case CAT_INFO:
        return Entry(gTVS.aInfoNodes, i);
    case CAT_PHONE:
        return Entry(gTVS.aPhoneNodes, i);
    case CAT_WEBSERVER:
        return Entry(gTVS.aWebserverNodes, i);
    case CAT_POSITION:
        return Entry(gTVS.aPositionNodes, i);
    case CAT_POWERLINE:
        return InTable(gTVS.apX10Nodes, g) ? BufferEntry(gTVS.apX10Nodes[g], i, kX10NodeRecords) : nullptr;
    case CAT_EDL:
        return Entry(gTVS.aEDLNodes, i);
    case CAT_USBIO: {
        // A root with fewer than 32 children is tried as a K8055 board first. If that block is not
        // allocated or the node lies outside its 19 records, the search goes on to the K8061 block
        // of the same group, so node 20 can only come from there.
        if (key.nRootChildren < 32 && InTable(gTVS.apK8055Nodes, g))
            if (SNodeInfo* p = BufferEntry(gTVS.apK8055Nodes[g], i, kK8055Records))
                return p;
        return InTable(gTVS.apK8061Nodes, g) ? BufferEntry(gTVS.apK8061Nodes[g], i, kK8061Records) : nullptr;
    }
    case CAT_MFCIO:
        // The root "MFC-I/O %d" numbers the cards from 0, as the card table does.
        return InTable(gTVS.g_apMfcChannels, g) ? BufferEntry(gTVS.g_apMfcChannels[g], i, kMfcRecords) : nullptr;
    case CAT_S0PLUS:
        return Entry(gTVS.aS0PlusNodes, i);
    case CAT_PING:
        return Entry(gTVS.aPingNodes, i);
    case CAT_S0:
        return Entry(gTVS.aS0Nodes, i);
    case CAT_RS485:
        return Entry(gTVS.aRS485Nodes, i);
    case CAT_MODBUS: {
        // Meter row i of bus g is record first + i of the meter table, as the bus thread fills it.
        if (!InTable(gTVS.g_ModbusBuses, g) || i < 0)
            return nullptr;
        // Relaxed order is enough because only the number itself is needed; the meter table is an
        // array of the global state, not a buffer published with it. With a first meter of 28, row
        // 3 gives record 31, and row 4 gives 32 and so null.
        const int first =
            std::atomic_ref<std::int32_t>(gTVS.g_ModbusBuses[g].nFirstMeter).load(std::memory_order_relaxed);
        return first >= 0 && first + i <= 31 ? Entry(gTVS.aModbusNodes, first + i) : nullptr;
    }
    case CAT_WEATHER:
        return Entry(gTVS.aWeatherNodes, i);
    case CAT_WMBUS:
        return Entry(gTVS.aWMBusNodes, i);
    case CAT_AIR:
        return Entry(gTVS.aAirNodes, i);
    case CAT_SERIALS:
        return Entry(gTVS.aSerialsNodes, i);
    default:
        return nullptr;
    }
}

SNodeInfo* CTabulorixTree::GetChannelRecord(const CTreeItem* item) const {
    const CTreeItem* root = GetRootOf(item);
    // The root is tested first, so item is dereferenced only after a root was found for it.
    if (!root || !item->GetInfo())
        return nullptr;
    SChannelKey key{};
    key.nCategory = GetCategory(root);
    key.nGroup = GetGroupIndex(root);
    key.nNode = GetNodeIndex(item);
    // Only 1-Wire roots are asked for an adapter kind; the lookup reads this field in no other
    // category.
    key.nAdapterKind = key.nCategory == CAT_TARVELIN ? GetAdapterKind(root) : ADAPTER_NONE;
    key.nRootChildren = root->GetChildCount();
    return LookupChannelRecord(key);
}
