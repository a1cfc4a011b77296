#include "meters/EDLRecord.h"

#include <mutex>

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
    {
        std::lock_guard lock(meter.mtx);
        snapshot.ident = ReadEDLText(meter.szIdent);
        snapshot.meterId = ReadEDLText(meter.szMeterId);
    }
    // The filter state belongs to the meter's reader thread alone.
    snapshot.kfFrequency = meter.kfFrequency;
    return snapshot;
}

void CommitEDLDecoded(SEDLMeter& meter, const SEDLDecoded& decoded) {
    if (decoded.refused)
        return;
    for (int slot = 0; slot < EDL_SLOTS; ++slot) {
        if (const auto& value = decoded.values[static_cast<std::size_t>(slot)])
            SetEDLSlotValue(meter, slot, *value);
    }
    for (int word = 0; word < 2; ++word) {
        if (decoded.adwFoundBits[word] != 0)
            std::atomic_ref<std::uint32_t>(meter.adwFoundMask[word])
                .fetch_or(decoded.adwFoundBits[word], std::memory_order_relaxed);
    }
    if (decoded.ident || decoded.meterId) {
        std::lock_guard lock(meter.mtx);
        if (decoded.ident)
            CopyEDLText(meter.szIdent, *decoded.ident);
        if (decoded.meterId)
            CopyEDLText(meter.szMeterId, *decoded.meterId);
    }
    if (decoded.kfFrequency)
        meter.kfFrequency = *decoded.kfFrequency;
}
