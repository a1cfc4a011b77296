#pragma once
// The channel record shared by every device kind: one device with up to 32 channels.
// Device threads fill it, the row formatters read it and keep minimum, maximum and bar data,
// charts and exports read it. Plain data, copied and addressed as a whole: node buffers hold
// 32 records back to back and the tables of gTVS are arrays of it, so the layout is fixed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codes/Kinds.h"

using time64 = std::int64_t; // seconds since 1970, 0 = never

// Flag bits of SNodeInfo::adwFlags[ch].
enum : std::uint32_t {
    CF_NEW_VALUE = 0x20,    // a new value (or a new minimum/maximum) was stored since the last pass
    CF_UNIT_CHANGED = 0x40, // the user changed the channel's unit
    CF_REDRAW = 0x100,      // the channel's instrument must be redrawn completely
    // A counter-card output's new state was taken over in this pass.
    CF_SWITCH_WRITTEN = 0x200,
    CF_LOWER_ALARM = 0x4000,  // the lower limit is reached and its action was started
    CF_UPPER_ALARM = 0x10000, // the upper limit is reached and its action was started
    CF_NEW_MIN = 0x20000,     // a new minimum is waiting to be shown
    CF_NEW_MAX = 0x80000,     // a new maximum is waiting to be shown
};

// Special values of nErrors.
enum : std::int32_t {
    NODE_NOT_FOUND = 998,  // not found by the last bus search
    NODE_REACQUIRED = 999, // the adapter was re-acquired and the device not read since
};

struct SNodeInfo {
    std::int32_t anRaw[96];     // [0..31] value, [32..63] second value, [64..68] set-value sources
    double adMin[32];           // minimum since the last reset
    double adMax[32];           // maximum since the last reset
    double adBar[32];           // bar position in percent of the scale
    time64 atMin[32];           // time of each minimum
    time64 atMax[32];           // time of each maximum
    std::uint32_t adwFlags[32]; // CF_ bits per channel
    std::int32_t nIndex;        // 1-Wire: place in the bus search order
    std::int32_t nSubType;      // sub-type chosen by the user or the device tree
    std::int32_t nErrors;       // consecutive failed reads; 998 / 999 see above
    std::int32_t bPaired;       // 1-Wire: one half of a device pair
    double adTimer[2];          // timer parameters (calendar channels)
    double adParam[2];          // two parameters of the kind
    std::uint8_t abId[8];       // identity of the device
    std::uint8_t bExtra;        // 1-Wire: one further byte read with the id
    std::uint8_t bRead;         // the device has given a reading (in the padding before adFilter)
    double adFilter[5];         // 1-Wire smoothing filter state

    // Per-channel access for code outside the record. The channel is checked: a channel outside
    // 0..31 (rows of the extended type codes count up to 38) reads as 0 and writes nothing.
    // Device threads write these words while the UI thread and the web server read them, so each
    // access is atomic (relaxed: every word stands for itself).
    static constexpr int kChannels = 32;
    static constexpr bool IsChannel(int ch) { return ch >= 0 && ch < kChannels; }

    std::int32_t Value(int ch) const { return IsChannel(ch) ? Load(anRaw[ch]) : 0; }
    void SetValue(int ch, std::int32_t v) {
        if (IsChannel(ch))
            Store(anRaw[ch], v);
    }
    std::int32_t Shown(int ch) const { return IsChannel(ch) ? Load(anRaw[32 + ch]) : 0; }
    void SetShown(int ch, std::int32_t v) {
        if (IsChannel(ch))
            Store(anRaw[32 + ch], v);
    }
    // The five set-value sources (anRaw[64..68]).
    static constexpr int kSetValues = 5;
    std::int32_t SetValueSource(int k) const { return k >= 0 && k < kSetValues ? Load(anRaw[64 + k]) : 0; }
    void SetSetValueSource(int k, std::int32_t v) {
        if (k >= 0 && k < kSetValues)
            Store(anRaw[64 + k], v);
    }

    double Min(int ch) const { return IsChannel(ch) ? Load(adMin[ch]) : 0.0; }
    void SetMin(int ch, double v) {
        if (IsChannel(ch))
            Store(adMin[ch], v);
    }
    double Max(int ch) const { return IsChannel(ch) ? Load(adMax[ch]) : 0.0; }
    void SetMax(int ch, double v) {
        if (IsChannel(ch))
            Store(adMax[ch], v);
    }
    double Bar(int ch) const { return IsChannel(ch) ? Load(adBar[ch]) : 0.0; }
    void SetBar(int ch, double v) {
        if (IsChannel(ch))
            Store(adBar[ch], v);
    }
    time64 MinTime(int ch) const { return IsChannel(ch) ? Load(atMin[ch]) : 0; }
    void SetMinTime(int ch, time64 t) {
        if (IsChannel(ch))
            Store(atMin[ch], t);
    }
    time64 MaxTime(int ch) const { return IsChannel(ch) ? Load(atMax[ch]) : 0; }
    void SetMaxTime(int ch, time64 t) {
        if (IsChannel(ch))
            Store(atMax[ch], t);
    }

    // CF_ bits of a channel; the changers return the bits as they were before.
    std::uint32_t Flags(int ch) const { return IsChannel(ch) ? Load(adwFlags[ch]) : 0u; }
    bool HasFlags(int ch, std::uint32_t bits) const { return (Flags(ch) & bits) != 0; }
    std::uint32_t AddFlags(int ch, std::uint32_t bits) {
        return IsChannel(ch) ? std::atomic_ref<std::uint32_t>(adwFlags[ch]).fetch_or(bits, std::memory_order_relaxed)
                             : 0u;
    }
    std::uint32_t RemoveFlags(int ch, std::uint32_t bits) {
        return IsChannel(ch) ? std::atomic_ref<std::uint32_t>(adwFlags[ch]).fetch_and(~bits, std::memory_order_relaxed)
                             : 0u;
    }
    void SetFlags(int ch, std::uint32_t bits) {
        if (IsChannel(ch))
            Store(adwFlags[ch], bits);
    }

    // The output request of a switch, potentiometer or analog output (the value word of channel
    // 1): the grid and the web commands write it, the device thread carries it out.
    std::int32_t OutputRequest() const { return Load(anRaw[1]); }
    void SetOutputRequest(std::int32_t v) { Store(anRaw[1], v); }
    // Sets (on) or clears bits of the request in one step; returns the request as it was before.
    std::int32_t SetOutputRequestBits(std::int32_t bits, bool on) {
        std::atomic_ref<std::int32_t> request(anRaw[1]);
        return on ? request.fetch_or(bits, std::memory_order_relaxed)
                  : request.fetch_and(~bits, std::memory_order_relaxed);
    }

    // The device's values in this record are its own once it has given a reading (a 1-Wire read
    // rule's good reading, an answer frame, a line of a serial device, a board's sweep); until
    // then they hold the zeros of a fresh record (or another device's values after a new search),
    // which no row may show, store, judge or keep as an extreme. Set (release) after the values
    // were written.
    bool HasReading() const {
        return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(bRead)).load(std::memory_order_acquire) != 0;
    }
    void SetHasReading(bool read) {
        std::atomic_ref<std::uint8_t>(bRead).store(read ? 1 : 0, std::memory_order_release);
    }

    // Other subsystems name the same bytes differently; these accessors keep one layout.
    std::int32_t* anValue() { return anRaw; }
    const std::int32_t* anValue() const { return anRaw; }
    std::int32_t* anShown() { return anRaw + 32; }
    const std::int32_t* anShown() const { return anRaw + 32; }
    std::int32_t* anSetValue() { return anRaw + 64; }
    const std::int32_t* anSetValue() const { return anRaw + 64; }
    double& dOffset() { return adParam[0]; }
    double dOffset() const { return adParam[0]; }
    double& dFactor() { return adParam[1]; }
    double dFactor() const { return adParam[1]; }
    double* adPercent() { return adBar; }
    const double* adPercent() const { return adBar; }
    std::int32_t& nAge() { return nErrors; }
    std::int32_t nAge() const { return nErrors; }
    std::int32_t& nNodeIndex() { return nIndex; }
    std::int32_t& nCounterState() { return nSubType; }
    std::int32_t& nRole() { return bPaired; }
    std::uint8_t* abRom() { return abId; }
    const std::uint8_t* abRom() const { return abId; }

private:
    // atomic_ref needs a non-const object; reading through it does not change the word.
    template <class T> static T Load(const T& word) {
        return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
    }
    template <class T> static void Store(T& word, T value) {
        std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
    }
};

static_assert(sizeof(SNodeInfo) == 1896, "SNodeInfo is a fixed 1896-byte record");
static_assert(offsetof(SNodeInfo, anRaw) == 0);
static_assert(offsetof(SNodeInfo, adMin) == 384);
static_assert(offsetof(SNodeInfo, adMax) == 640);
static_assert(offsetof(SNodeInfo, adBar) == 896);
static_assert(offsetof(SNodeInfo, atMin) == 1152);
static_assert(offsetof(SNodeInfo, atMax) == 1408);
static_assert(offsetof(SNodeInfo, adwFlags) == 1664);
static_assert(offsetof(SNodeInfo, nIndex) == 1792);
static_assert(offsetof(SNodeInfo, nSubType) == 1796);
static_assert(offsetof(SNodeInfo, nErrors) == 1800);
static_assert(offsetof(SNodeInfo, bPaired) == 1804);
static_assert(offsetof(SNodeInfo, adTimer) == 1808);
static_assert(offsetof(SNodeInfo, adParam) == 1824);
static_assert(offsetof(SNodeInfo, abId) == 1840);
static_assert(offsetof(SNodeInfo, bExtra) == 1848);
static_assert(offsetof(SNodeInfo, bRead) == 1849);
static_assert(offsetof(SNodeInfo, adFilter) == 1856);

// The ID text of a 1-Wire device: id[6] .. id[0] as "%02X" each (serial number from its most
// significant byte, then the family code), 14 characters. The CRC byte id[7] is not part of it.
std::string NodeIdText(const std::uint8_t (&abId)[8]);

// The family code of an ID text (a device's, a store's, a day file's or a settings key's name):
// the two hexadecimal digits at characters 12 and 13 (counted from 0), of either case. None when
// the text is shorter or either character is not a hexadecimal digit: a malformed text names no
// family, whoever reads it.
std::optional<EKind> FamilyCodeOfIdText(std::string_view idText);

// Minimum and maximum upkeep, the same rule wherever it is done: a value below the minimum
// becomes the minimum (flag CF_NEW_MIN), and a value above the maximum becomes the maximum
// (flag CF_NEW_MAX); both are tested, so one value may set both. A value equal to either
// changes nothing. Returns true on a change.
bool UpdateMinMax(SNodeInfo& node, int ch, double value, time64 now);
