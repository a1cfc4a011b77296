/*
 * Creates and releases the two node buffers of an adapter. Their pointers are swapped atomically
 * because another thread reads them while they come and go.
 */
#include "core/state/AdapterInfo.h"

#include <atomic>
#include <new>

#include "core/foundation/GlobalState.h"
#include "core/state/NodeInfo.h"

namespace {

std::atomic_ref<SNodeInfo*> Buffer(SNodeInfo*& field) {
    return std::atomic_ref<SNodeInfo*>(field);
}

} // namespace

bool AllocAdapterNodes(SAdapterInfo& adapter) {
    for (SNodeInfo** field : {&adapter.pNodes, &adapter.pNodes2}) {
        // An existing buffer is kept, so a call after a partial failure adds just the missing one.
        if (Buffer(*field).load(std::memory_order_acquire))
            continue;
        SNodeInfo* nodes = new (std::nothrow) SNodeInfo[SAdapterInfo::kNodes]();
        if (!nodes)
            return false;
        // Published after it is zeroed: the grid reads the buffers from its own thread.
        Buffer(*field).store(nodes, std::memory_order_release);
    }
    return true;
}

void FreeAdapterNodes(SAdapterInfo& adapter) {
    // Taking the pointer out first means that no buffer is deleted twice; deleting null does
    // nothing.
    for (SNodeInfo** field : {&adapter.pNodes, &adapter.pNodes2})
        delete[] Buffer(*field).exchange(nullptr, std::memory_order_acq_rel);
}

void FreeAdapterNodes() {
    auto freeAtRest = [](SAdapterInfo& adapter) {
        // An adapter in use keeps its buffers.
        if (adapter.nBusy.load() <= 0)
            FreeAdapterNodes(adapter);
    };
    for (SAdapterInfo& adapter : gTVS.g_TLNAdapters)
        freeAtRest(adapter);
    for (SAdapterInfo& adapter : gTVS.g_USBAdapters)
        freeAtRest(adapter);
}
