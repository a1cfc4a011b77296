#include "ports/MeterProbeRows.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/foundation/GlobalState.h"
#include "ports/PortDetection.h"

namespace {

constexpr int kRows = static_cast<int>(std::size(decltype(gTVS.g_EDLMeters){}));

std::bitset<kRows> g_reserved; // guarded by _critSectionCPT
// Records of meters that ended which a probe reserved while the live tree showed the ended
// meters' rows on them (the reservation clears the record, so its state no longer tells); until
// the next build.
std::atomic<std::uint64_t> g_endedRowsStand{0};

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

int Word(const std::int32_t& word) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(word)).load(std::memory_order_relaxed);
}

int State(int row) {
    return Word(gTVS.g_EDLMeters[row].nRecordState);
}

bool Reserved(int row) {
    return g_reserved.test(static_cast<std::size_t>(row));
}

std::uint64_t Bit(int row) {
    return std::uint64_t{1} << row;
}

bool TreeBuilt() {
    return Word(gTVS.nGridInits) > 0;
}

// The first row from the top down to (not below) floor that test accepts and no probe reserved.
template <class Test> int FreeRowFromTop(int floor, const Test& test) {
    for (int row = kRows - 1; row >= 0 && row >= floor; --row)
        if (!Reserved(row) && test(row))
            return row;
    return -1;
}

} // namespace

int ShownMeterRecords() {
    int shown = std::clamp(Word(gTVS.nMeters), 0, kRows);
    for (int row = shown; row < kRows; ++row)
        if (State(row) != EDL_RECORD_FREE)
            shown = row + 1;
    return shown;
}

int ReserveMeterProbeRowLocked() {
    // Above every record a meter had in this run; should none be left, the record of a meter
    // that ended (never one whose thread runs).
    int row = FreeRowFromTop(ShownMeterRecords(), [](int) { return true; });
    if (row < 0) {
        row = FreeRowFromTop(0, [](int r) { return State(r) == EDL_RECORD_ENDED; });
        if (row >= 0 && TreeBuilt())
            g_endedRowsStand.fetch_or(Bit(row));
    }
    if (row < 0)
        return -1;
    g_reserved.set(static_cast<std::size_t>(row));
    ClearRecord(gTVS.g_EDLMeters[row]);
    return row;
}

int TakeMeterRecordLocked(int port, int probeRow) {
    const auto open = [probeRow](int row) { return row == probeRow || !Reserved(row); };
    const auto first = [&](int from, const auto& take) {
        for (int row = from; row < kRows; ++row)
            if (open(row) && take(row))
                return row;
        return -1;
    };
    const auto ended = [](int row) { return State(row) == EDL_RECORD_ENDED; };
    const auto never = [](int row) { return State(row) == EDL_RECORD_FREE; };
    int row = first(0, [&](int r) { return ended(r) && Word(gTVS.g_EDLMeters[r].nPort) == port; });
    if (row < 0)
        row = first(ShownMeterRecords(), never);
    if (row < 0)
        row = first(0, never);
    if (row < 0)
        row = first(0, ended);
    return row;
}

int MeterRecordStateFor(int slot, int port) {
    if (!ValidRow(slot) || !TreeBuilt())
        return EDL_RECORD_RUNNING;
    const bool endedOfAnotherPort = State(slot) == EDL_RECORD_ENDED && Word(gTVS.g_EDLMeters[slot].nPort) != port;
    return endedOfAnotherPort || (g_endedRowsStand.load() & Bit(slot)) != 0 ? EDL_RECORD_TAKEN_OVER
                                                                            : EDL_RECORD_RUNNING;
}

bool MeterRecordFeedsRows(int row) {
    return !ValidRow(row) || (State(row) != EDL_RECORD_TAKEN_OVER && (g_endedRowsStand.load() & Bit(row)) == 0);
}

void BeginMeterRecordsBuild() {
    // Before the build reads the records: a record taken over later in the build keeps its state
    // for the build after it, which its meter's readouts ask for.
    g_endedRowsStand.store(0);
    for (SEDLMeter& meter : gTVS.g_EDLMeters) {
        std::int32_t takenOver = EDL_RECORD_TAKEN_OVER;
        std::atomic_ref<std::int32_t>(meter.nRecordState).compare_exchange_strong(takenOver, EDL_RECORD_RUNNING);
    }
}

int ReserveMeterProbeRow() {
    std::lock_guard lock(_critSectionCPT);
    return ReserveMeterProbeRowLocked();
}

void ReleaseMeterProbeRowLocked(int row) {
    if (!ValidRow(row) || !g_reserved.test(static_cast<std::size_t>(row)))
        return;
    g_reserved.reset(static_cast<std::size_t>(row));
    // The probe's own meter may have been registered in the row: only a row no meter has is
    // cleared.
    if (State(row) == EDL_RECORD_FREE)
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
