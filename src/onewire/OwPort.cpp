/*
 * Loads the forced kind afresh, atomically, on each call, without caching.
 */
#include "onewire/OwPort.h"

#include <atomic>

#include "core/foundation/GlobalState.h"

EOwKind OwKind(int port) {
    return OwKindOf(port, std::atomic_ref<std::int32_t>(gTVS.nOwAdapterKind).load(std::memory_order_relaxed));
}
