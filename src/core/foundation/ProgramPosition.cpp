/*
 * Stands a chosen place in for a receiver's position by writing it into the first receiver record.
 */
#include "core/foundation/ProgramPosition.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "core/foundation/GlobalState.h"

bool SetPositionWithoutReceiver(double longitude, double latitude, const double* altitude) {
    // Locked before the count is read, so test and writes are one step for others taking this
    // lock.
    std::unique_lock records(ReceiverRecordsLock());
    if (std::atomic_ref<std::int32_t>(gTVS.nGpsDevices).load(std::memory_order_relaxed) > 0)
        return false;
    SGPSReceiver& first = gTVS.aGpsInfo[0];
    SGPSReceiver::Store(first.dLongitude, longitude);
    SGPSReceiver::Store(first.dLatitude, latitude);
    if (altitude)
        SGPSReceiver::Store(first.dAltitude, *altitude);
    return true;
}
