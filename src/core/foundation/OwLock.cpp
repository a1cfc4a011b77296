#include "core/state/OwLock.h"

#include <atomic>
#include <cstdint>

#include "core/foundation/GlobalState.h"

std::mutex& OwLock() {
    static std::mutex lock;
    return lock;
}

int InitCritSectionOW() {
    OwLock(); // made before the first adapter thread can ask for it
    std::atomic_ref<std::int32_t>(gTVS.nOwLockUsers).fetch_add(1, std::memory_order_relaxed);
    return 1;
}

int DeleteCritSectionOW() {
    std::atomic_ref<std::int32_t> users(gTVS.nOwLockUsers);
    std::int32_t n = users.load(std::memory_order_relaxed);
    while (n > 0 && !users.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    if (n > 0)
        return 1;
    // A release without a user leaves the count at 0.
    return gTVS.nOSClass >= 9 ? 0 : 1;
}
