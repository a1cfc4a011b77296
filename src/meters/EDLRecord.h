#pragma once
// The decoders read a snapshot of the meter record and return what they found; one commit then
// writes it into the record, values before found bits, so the row formatter never sees a found
// bit without its value. A refused text is never committed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/state/MeterInfo.h"

// The fields of a meter record that the decoders read.
struct SEDLSnapshot {
    std::uint32_t adwFoundMask[2] = {0, 0};
    std::array<double, EDL_SLOTS> adSlotValue{};
    std::int32_t nMaxValues = 0;
    std::string ident;
    std::string meterId;
    SKalman kfFrequency{};
};

// What one decoding delivers.
struct SEDLDecoded {
    bool refused = false;                                // the text was not taken: nothing is committed
    int result = 0;                                      // the decoder's count
    std::uint32_t adwFoundBits[2] = {0, 0};              // bits to set
    std::array<std::optional<double>, EDL_SLOTS> values; // slots to store
    std::optional<std::string> ident;
    std::optional<std::string> meterId;
    std::optional<SKalman> kfFrequency;

    void MarkFound(int slot) { adwFoundBits[slot <= 31 ? 0 : 1] |= EDLMaskBit(slot); }
    // A found bit of this decoding or of the record before it.
    bool IsFound(const SEDLSnapshot& before, int slot) const {
        return ((adwFoundBits[slot <= 31 ? 0 : 1] | before.adwFoundMask[slot <= 31 ? 0 : 1]) & EDLMaskBit(slot)) != 0;
    }
    // The slot's value after this decoding.
    double ValueAfter(const SEDLSnapshot& before, int slot) const {
        return values[static_cast<std::size_t>(slot)].value_or(before.adSlotValue[static_cast<std::size_t>(slot)]);
    }
};

SEDLSnapshot TakeEDLSnapshot(const SEDLMeter& meter);

// Writes a decoding that was not refused: slot values, then found bits, then texts and the
// filter state.
void CommitEDLDecoded(SEDLMeter& meter, const SEDLDecoded& decoded);
