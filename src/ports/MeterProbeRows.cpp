#include "ports/MeterProbeRows.h"

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/foundation/GlobalState.h"
#include "ports/PortDetection.h"

namespace {

constexpr int kRows = static_cast<int>(std::size(decltype(gTVS.g_EDLMeters){}));

std::bitset<kRows> g_reserved; // guarded by _critSectionCPT

// The record's data lies before its lock, its last member; it is plain data that the program's
// start clears with zero bytes, so it is copied and cleared the same way.
static_assert(std::is_standard_layout_v<SEDLMeter>);
constexpr std::size_t kRecordData = offsetof(SEDLMeter, mtx);

bool ValidRow(int row) {
    return row >= 0 && row < kRows;
}

void ClearRecord(SEDLMeter& meter) {
    std::memset(static_cast<void*>(&meter), 0, kRecordData);
}

} // namespace

int ReserveMeterProbeRowLocked() {
    const int registered = std::atomic_ref<std::int32_t>(gTVS.nMeters).load(std::memory_order_relaxed);
    for (int row = kRows - 1; row >= 0 && row >= registered; --row) {
        if (!g_reserved.test(static_cast<std::size_t>(row))) {
            g_reserved.set(static_cast<std::size_t>(row));
            ClearRecord(gTVS.g_EDLMeters[row]);
            return row;
        }
    }
    return -1;
}

int ReserveMeterProbeRow() {
    std::lock_guard lock(_critSectionCPT);
    return ReserveMeterProbeRowLocked();
}

void ReleaseMeterProbeRowLocked(int row) {
    if (!ValidRow(row) || !g_reserved.test(static_cast<std::size_t>(row)))
        return;
    g_reserved.reset(static_cast<std::size_t>(row));
    // A registered meter may have taken the row meanwhile (it was not reserved then): only a row
    // above the registered meters is cleared.
    if (row >= std::atomic_ref<std::int32_t>(gTVS.nMeters).load(std::memory_order_relaxed))
        ClearRecord(gTVS.g_EDLMeters[row]);
}

void ReleaseMeterProbeRow(int row) {
    std::lock_guard lock(_critSectionCPT);
    ReleaseMeterProbeRowLocked(row);
}

bool IsMeterProbeRowLocked(int row) {
    return ValidRow(row) && g_reserved.test(static_cast<std::size_t>(row));
}

void MoveMeterProbeRowLocked(int row, int slot) {
    if (!ValidRow(slot) || row == slot)
        return;
    SEDLMeter& to = gTVS.g_EDLMeters[slot];
    if (!ValidRow(row)) {
        ClearRecord(to);
        return;
    }
    SEDLMeter& from = gTVS.g_EDLMeters[row];
    std::scoped_lock texts(from.mtx, to.mtx);
    std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), kRecordData);
    ClearRecord(from);
}
