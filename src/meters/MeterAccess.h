#pragma once
// Small helpers the meter readers share: atomic access to the words of a meter record, the
// meter's own settings, and the bookkeeping after a good readout.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/codes/StateFlags.h"
#include "core/state/MeterInfo.h"

inline std::int32_t LoadMeterInt(const std::int32_t& word) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(word)).load(std::memory_order_relaxed);
}
inline void StoreMeterInt(std::int32_t& word, std::int32_t value) {
    std::atomic_ref<std::int32_t>(word).store(value, std::memory_order_relaxed);
}
inline std::int32_t AddMeterInt(std::int32_t& word, std::int32_t delta) {
    return std::atomic_ref<std::int32_t>(word).fetch_add(delta, std::memory_order_relaxed);
}

// A number below the meter's key ("EDL-I/O", sub-key the meter id; the settings layer escapes
// the id); -1 when missing.
int GetMeterSetting(const std::string& meterId, const char* name);

// Bits set in both words of the found mask.
int CountMeterValues(const SEDLMeter& meter);

// A block or file passed its check: the meter's check comes back as its "UseCRC" setting says,
// after the meter thread switched it off for failed polls.
void RestoreUseCRC(SEDLMeter& meter);

// After a decoded readout: the number of values, nReadMs = elapsedMs, nFailures = 0, and a
// rebuild of the device tree when the meter holds more values than ever before.
int FinishGoodRead(SEDLMeter& meter, int elapsedMs);
