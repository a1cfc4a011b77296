/*
 * Copies a meter record into a private snapshot and later writes a decoding's finds back into the
 * record. The found masks and settings numbers go through relaxed atomics one at a time, while the
 * texts and billing tables are copied under the record's mutex in both directions. A decoder works
 * between the two calls on copies alone, so the mutex is not held while text is parsed.
 */
#include "meters/EDLRecord.h"

#include <cstring>
#include <mutex>

namespace {

// atomic_ref needs a non-const object, hence the cast; the field is only read through it.
std::int32_t LoadInt(const std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(field)).load(std::memory_order_relaxed);
}
// An empty optional means the decoding did not find the setting, and the record keeps its old
// number.
void StoreInt(std::int32_t& field, std::optional<std::int32_t> value) {
    if (value)
        std::atomic_ref<std::int32_t>(field).store(*value, std::memory_order_relaxed);
}

} // namespace

// The atomic loads are separate, so masks, slot values and factors need not stem from one instant.
// Only the fields copied under the mutex agree with each other.
SEDLSnapshot TakeEDLSnapshot(const SEDLMeter& meter) {
    SEDLSnapshot snapshot;
    for (int word = 0; word < 2; ++word) {
        auto& mask = const_cast<std::uint32_t&>(meter.adwFoundMask[word]);
        snapshot.adwFoundMask[word] = std::atomic_ref<std::uint32_t>(mask).load(std::memory_order_relaxed);
    }
    for (int slot = 0; slot < EDL_SLOTS; ++slot)
        snapshot.adSlotValue[static_cast<std::size_t>(slot)] = GetEDLSlotValue(meter, slot);
    auto& maxValues = const_cast<std::int32_t&>(meter.nMaxValues);
    snapshot.nMaxValues = std::atomic_ref<std::int32_t>(maxValues).load(std::memory_order_relaxed);
    snapshot.nUFactor = LoadInt(meter.nUFactor);
    snapshot.nIFactor = LoadInt(meter.nIFactor);
    {
        // Commit writes these under the same mutex, so a half-written id or a register code beside
        // another readout's values cannot be copied.
        std::lock_guard lock(meter.mtx);
        snapshot.ident = ReadEDLText(meter.szIdent);
        snapshot.meterId = ReadEDLText(meter.szMeterId);
        SEDLBilling& billing = snapshot.billing;
        billing.nBillingRegisters = meter.nBillingRegisters;
        billing.nHistoryDepth = meter.nHistoryDepth;
        std::memcpy(billing.aszRegisterCode, meter.aszRegisterCode, sizeof billing.aszRegisterCode);
        std::memcpy(billing.aszHistoryStamp, meter.aszHistoryStamp, sizeof billing.aszHistoryStamp);
        std::memcpy(billing.adHistoryValue, meter.adHistoryValue, sizeof billing.adHistoryValue);
    }
    // The filter state belongs to the meter's reader thread alone.
    snapshot.kfFrequency = meter.kfFrequency;
    return snapshot;
}

void CommitEDLDecoded(SEDLMeter& meter, const SEDLDecoded& decoded) {
    if (decoded.refused)
        return;
    for (int slot = 0; slot < EDL_SLOTS; ++slot) {
        // Slots without a value are skipped and keep the earlier reading.
        if (const auto& value = decoded.values[static_cast<std::size_t>(slot)])
            SetEDLSlotValue(meter, slot, *value);
    }
    for (int word = 0; word < 2; ++word) {
        std::atomic_ref<std::uint32_t> mask(meter.adwFoundMask[word]);
        // A bit cleared and set again by the same readout stays set throughout.
        const std::uint32_t clear = decoded.adwClearBits[word] & ~decoded.adwFoundBits[word];
        // With clear bits 0110 and found bits 0010, only 0100 is removed here. Both steps change
        // just their own bits atomically, so the other bits of the word survive.
        if (clear != 0)
            mask.fetch_and(~clear, std::memory_order_relaxed);
        if (decoded.adwFoundBits[word] != 0)
            mask.fetch_or(decoded.adwFoundBits[word], std::memory_order_relaxed);
    }
    StoreInt(meter.nUFactor, decoded.nUFactor);
    StoreInt(meter.nIFactor, decoded.nIFactor);
    StoreInt(meter.nIntervalMs, decoded.nIntervalMs);
    StoreInt(meter.nUseCRC, decoded.nUseCRC);
    StoreInt(meter.nFixedBaudRate, decoded.nFixedBaudRate);
    // Flags are only added here; a decoding cannot take one away.
    if (decoded.dwFlagsToSet != 0)
        std::atomic_ref<std::uint32_t>(meter.dwFlags).fetch_or(decoded.dwFlagsToSet, std::memory_order_relaxed);
    if (decoded.ident || decoded.meterId || decoded.requestStr || decoded.billing) {
        std::lock_guard lock(meter.mtx);
        if (decoded.ident)
            CopyEDLText(meter.szIdent, *decoded.ident);
        // The three texts change together: an empty key or earlier id overwrites the one stored
        // for the previous id.
        if (decoded.meterId) {
            CopyEDLText(meter.szMeterId, *decoded.meterId);
            CopyEDLText(meter.szMeterKey, decoded.meterKey);
            CopyEDLText(meter.szEarlierId, decoded.earlierId);
        }
        if (decoded.requestStr)
            CopyEDLText(meter.szRequestStr, *decoded.requestStr);
        // The tables are replaced whole, so a decoding that adds one entry must carry the earlier
        // entries along, or they are lost.
        if (const auto& billing = decoded.billing) {
            meter.nBillingRegisters = billing->nBillingRegisters;
            meter.nHistoryDepth = billing->nHistoryDepth;
            std::memcpy(meter.aszRegisterCode, billing->aszRegisterCode, sizeof meter.aszRegisterCode);
            std::memcpy(meter.aszHistoryStamp, billing->aszHistoryStamp, sizeof meter.aszHistoryStamp);
            std::memcpy(meter.adHistoryValue, billing->adHistoryValue, sizeof meter.adHistoryValue);
        }
    }
    if (decoded.kfFrequency)
        meter.kfFrequency = *decoded.kfFrequency;
}
