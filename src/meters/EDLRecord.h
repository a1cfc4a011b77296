#pragma once
// The decoders read a snapshot of the meter record and return what they found; one commit then
// writes it into the record, values before found bits, so the row formatter never sees a found
// bit without its value. A refused text is never committed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/MeterInfo.h"

// The billing tables of a meter record, copied out and written back as one unit.
struct SEDLBilling {
    std::int32_t nBillingRegisters = 0;
    std::int32_t nHistoryDepth = 0;
    char aszRegisterCode[EDL_REGISTERS][16]{};
    char aszHistoryStamp[EDL_STAMP_ROWS][EDL_HISTORY_ENTRIES][16]{};
    double adHistoryValue[EDL_REGISTERS][EDL_HISTORY_ENTRIES]{};
};

// The fields of a meter record that the decoders read.
struct SEDLSnapshot {
    std::uint32_t adwFoundMask[2] = {0, 0};
    std::array<double, EDL_SLOTS> adSlotValue{};
    std::int32_t nMaxValues = 0;
    std::int32_t nUFactor = 0;
    std::int32_t nIFactor = 0;
    std::string ident;
    std::string meterId;
    SKalman kfFrequency{};
    SEDLBilling billing;
};

// The per-meter settings the mode-C decoder and the billing reader read, by meter id and value
// name (the meter's key below "EDL-I/O"). Tests hand in a fake.
class IEDLSettings {
public:
    virtual ~IEDLSettings() = default;
    // The value as a number; nothing when the key or the value is missing.
    virtual std::optional<int> ReadInt(std::string_view meterId, const char* name) const = 0;
    // The value as text; nothing when the key or the value is missing.
    virtual std::optional<std::string> ReadText(std::string_view meterId, const char* name) const = 0;
};

// What one decoding delivers.
struct SEDLDecoded {
    bool refused = false;                                // the text was not taken: nothing is committed
    int result = 0;                                      // the decoder's count
    std::uint32_t adwFoundBits[2] = {0, 0};              // bits to set
    std::array<std::optional<double>, EDL_SLOTS> values; // slots to store
    std::optional<std::string> ident;
    std::optional<std::string> meterId;
    // Written with meterId: the whole id the meter's name is remembered by when meterId is only
    // a part of it, and the id the meter was named by before its decoder's rule changed ("" for
    // none).
    std::string meterKey;
    std::string earlierId;
    std::optional<SKalman> kfFrequency;
    // Mode-C readouts only.
    std::uint32_t adwClearBits[2] = {0, 0}; // bits to clear before the bits above are set
    std::optional<std::int32_t> nUFactor;
    std::optional<std::int32_t> nIFactor;
    std::optional<std::int32_t> nIntervalMs;
    std::optional<std::int32_t> nUseCRC;
    std::optional<std::int32_t> nFixedBaudRate;
    std::uint32_t dwFlagsToSet = 0;
    std::optional<std::string> requestStr;
    std::optional<SEDLBilling> billing;

    void MarkFound(int slot) { adwFoundBits[slot <= 31 ? 0 : 1] |= EDLMaskBit(slot); }
    // A found bit of this decoding or of the record before it.
    bool IsFound(const SEDLSnapshot& before, int slot) const {
        const int word = slot <= 31 ? 0 : 1;
        const std::uint32_t kept = before.adwFoundMask[word] & ~adwClearBits[word];
        return ((adwFoundBits[word] | kept) & EDLMaskBit(slot)) != 0;
    }
    // The slot's value after this decoding.
    double ValueAfter(const SEDLSnapshot& before, int slot) const {
        return values[static_cast<std::size_t>(slot)].value_or(before.adSlotValue[static_cast<std::size_t>(slot)]);
    }
};

// Whether a meter id names the meter: its rows are named by ids of three characters or more.
inline bool NamesEDLMeter(std::string_view meterId) {
    return meterId.size() >= 3;
}

SEDLSnapshot TakeEDLSnapshot(const SEDLMeter& meter);

// Writes a decoding that was not refused: slot values, then the cleared found bits, then the set
// ones, then the settings fields, texts, billing tables and the filter state.
void CommitEDLDecoded(SEDLMeter& meter, const SEDLDecoded& decoded);
