/*
 * Holds one process-wide set of service functions, created on first use; installing replaces the
 * whole set without a lock.
 */
#include "grid/GridLiveServices.h"

std::atomic<bool> g_bObserverFromGps{false};

namespace {
SGridLiveServices& Instance() {
    static SGridLiveServices services;
    return services;
}
} // namespace

void SetGridLiveServices(SGridLiveServices services) {
    Instance() = std::move(services);
}

const SGridLiveServices& GridLiveServices() {
    return Instance();
}
