/*
 * Turns a stored protocol of many readouts into samples of a day's history. The content is cut at
 * '/', each readout is decoded into samples per slot, and these are written into the day arrays at
 * the readout's time. The stamp behind a readout's '!' gives the time for the readout after it,
 * while the first one uses the time handed in by the caller. The history's found mask grows from
 * readout to readout and feeds back into the decoding of the next.
 */
#include "meters/ProtocolImport.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "meters/EDLText.h"
#include "meters/SlotTables.h"

namespace {

// TotalPower and PhasePower are read like Number, but also decide whether a total is formed and
// from what.
enum class EHistValue { MeterId, Number, TotalPower, PhasePower, Period, HexTemperature };

struct SHistKey {
    std::string_view key; // compared at the token's start over its whole length
    int slot;
    EHistValue kind;
    int phase = -1; // 0..2 for the phase powers
};

// No key is the beginning of another, so their order does not matter. 1.8.0 and 1.8.1 share slot
// 0, and 2.8.0 and 2.8.1 share slot 1: the later line with a closed value wins.
constexpr std::array<SHistKey, 17> kHistKeys{{
    {"0.0.0", -1, EHistValue::MeterId},
    {"1.8.0", 0, EHistValue::Number},
    {"1.8.1", 0, EHistValue::Number},
    {"1.8.2", 34, EHistValue::Number},
    {"2.8.0", 1, EHistValue::Number},
    {"2.8.1", 1, EHistValue::Number},
    {"1.7.", 2, EHistValue::TotalPower},
    {"2.7.", 3, EHistValue::Number},
    {"21.7", 12, EHistValue::PhasePower, 0},
    {"41.7", 19, EHistValue::PhasePower, 1},
    {"61.7", 26, EHistValue::PhasePower, 2},
    {"31.7", 16, EHistValue::Number},
    {"51.7", 23, EHistValue::Number},
    {"71.7", 30, EHistValue::Number},
    {"32.7", 17, EHistValue::Number},
    {"52.7", 24, EHistValue::Number},
    {"72.7", 31, EHistValue::Number},
}};
constexpr SHistKey kPeriodKey{"96.50.0*1", 9, EHistValue::Period};
constexpr SHistKey kTemperatureKey{"96.50.0*2", 10, EHistValue::HexTemperature};

constexpr int kTotalPowerSlot = 2;
constexpr int kPhasePowerSlots[] = {12, 19, 26};
constexpr int kFrequencySlot = 9;
constexpr std::size_t kShortestToken = 8;
constexpr std::size_t kShortestReadout = 8;
constexpr std::size_t kMaxText = EDL_TEXT_SIZE - 1;
// An entry of the day stands for 10 seconds, so one readout fills a minute.
constexpr int kSamplesPerReadout = 6;
// The mains period in units of 0.1 us that stand for 45 to 65 Hz.
constexpr long kShortestPeriod = 153847;
constexpr long kLongestPeriod = 222221;
constexpr std::string_view kStampKey = "{1-0:96.50.2*1";

// A number in the unit of the slot's store: times the slot's factor, rounded half away from zero,
// saturated at the range of a sample.
std::int16_t ToSample(double number, int slot) {
    const double scaled = std::round(number * GetEDLSlotFactor(slot));
    // Written as a negation so that NaN, which fails every comparison, ends here as INT16_MIN and
    // never reaches the cast.
    if (!(scaled >= INT16_MIN)) // NaN too
        return scaled > 0 ? INT16_MAX : INT16_MIN;
    return static_cast<std::int16_t>(std::min<double>(scaled, INT16_MAX));
}

const SHistKey* FindHistKey(std::string_view token) {
    for (const SHistKey& key : kHistKeys) {
        if (token.starts_with(key.key))
            return &key;
    }
    for (const SHistKey* key : {&kPeriodKey, &kTemperatureKey}) {
        if (token.starts_with(key->key))
            return key;
    }
    return nullptr;
}

// The two decimal digits at pos of text, when both are there.
std::optional<int> TwoDigits(std::string_view text, std::size_t pos) {
    if (pos + 2 > text.size())
        return std::nullopt;
    const char hi = text[pos];
    const char lo = text[pos + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9')
        return std::nullopt;
    return (hi - '0') * 10 + (lo - '0');
}

// The time of day of the stamp line behind a readout's '!', or 0 when it has none.
int StampTime(std::string_view tail) {
    // Skips the two characters behind the '!', a line end, before looking for the key; the length
    // test keeps substr within the text.
    if (tail.size() < 2 || !tail.substr(2).starts_with(kStampKey))
        return 0;
    const std::string_view stamp = tail.substr(2);
    // Hours, minutes and seconds stand at fixed places with one character between them, which is
    // not checked. 13, 05 and 09 give 46800 + 300 + 9 = 47109.
    const auto hours = TwoDigits(stamp, 24);
    const auto minutes = TwoDigits(stamp, 27);
    const auto seconds = TwoDigits(stamp, 30);
    if (!hours || !minutes || !seconds)
        return 0;
    return *hours * 3600 + *minutes * 60 + *seconds;
}

} // namespace

// Decodes one readout without its leading '/'. foundBefore holds the slots found in earlier
// readouts and is used only for the decision about the total power.
SEDLHistDecoded DecodeHistEDLText(std::string_view text, const std::uint32_t (&foundBefore)[2]) {
    SEDLHistDecoded out;
    if (text.size() > 5 && text.front() != '{') {
        std::string_view line = text.substr(0, std::min(text.find('\n'), text.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        out.ident = std::string(line.substr(0, kMaxText));
    }
    const auto mark = [&out](int slot) { out.adwFoundBits[slot <= 31 ? 0 : 1] |= EDLMaskBit(slot); };

    bool totalPowerSeen = false;
    double phaseNumbers[3] = {0.0, 0.0, 0.0};
    for (const std::string_view token : SplitEDLTokens(text, ":")) {
        // Ends the decoding of this readout, not just this token. The limit lets through a line as
        // short as "1.7.0(5)".
        if (token.size() < kShortestToken)
            break;
        const SHistKey* key = FindHistKey(token);
        if (key == nullptr)
            continue;
        ++out.result;
        // Handled before any slot is touched: its slot is -1 and must not be used as an index.
        if (key->kind == EHistValue::MeterId) {
            const std::string_view value = EDLValueText(token);
            const std::string_view id = value.substr(0, std::min(value.find(')'), value.size()));
            if (token.find('(') != std::string_view::npos && !id.empty() && id.size() <= kMaxText)
                out.meterId = std::string(id);
            continue;
        }
        // The slot is marked even if the value is not closed; such a line leaves no sample, and
        // for the total power it still prevents the sum below.
        mark(key->slot);
        if (key->kind == EHistValue::TotalPower)
            totalPowerSeen = true;
        if (!IsEDLValueClosed(token))
            continue;
        const std::string_view value = EDLValueText(token);
        auto& sample = out.samples[static_cast<std::size_t>(key->slot)];
        switch (key->kind) {
        case EHistValue::Period: {
            // A hexadecimal 30D40 is 200000 and gives 50.0 Hz; a period out of range leaves the
            // sample empty.
            const long period = ReadEDLHex(value);
            if (period >= kShortestPeriod && period <= kLongestPeriod)
                sample = ToSample(10000000.0 / static_cast<double>(period), kFrequencySlot);
            break;
        }
        case EHistValue::HexTemperature:
            sample = ToSample(static_cast<double>(ReadEDLHex(value)), key->slot);
            break;
        case EHistValue::PhasePower:
            // The unrounded number is kept for the sum, so that the total is rounded only once.
            phaseNumbers[key->phase] = ReadEDLNumber(value);
            sample = ToSample(phaseNumbers[key->phase], key->slot);
            break;
        case EHistValue::Number:
        case EHistValue::TotalPower:
            sample = ToSample(ReadEDLNumber(value), key->slot);
            break;
        case EHistValue::MeterId:
            break;
        }
    }

    // Files of meters that send only the phase powers get their sum as the total.
    if (!totalPowerSeen) {
        // A phase found in an earlier readout is enough. One missing from this readout adds 0: 100
        // and 200 alone give 300.
        const bool allPhases = std::all_of(std::begin(kPhasePowerSlots), std::end(kPhasePowerSlots), [&](int slot) {
            return ((foundBefore[0] | out.adwFoundBits[0]) & EDLMaskBit(slot)) != 0;
        });
        if (allPhases) {
            mark(kTotalPowerSlot);
            out.samples[kTotalPowerSlot] =
                ToSample(phaseNumbers[0] + phaseNumbers[1] + phaseNumbers[2], kTotalPowerSlot);
        }
    }
    return out;
}

// Writes only what the readout delivered; texts and samples that are missing leave the history as
// it was, and found bits are added but not removed.
void ApplyHistDecoded(SEDLHistory& history, const SEDLHistDecoded& decoded, int time) {
    if (decoded.ident)
        CopyEDLText(history.szIdent, *decoded.ident);
    if (decoded.meterId)
        CopyEDLText(history.szMeterId, *decoded.meterId);
    history.adwFoundMask[0] |= decoded.adwFoundBits[0];
    history.adwFoundMask[1] |= decoded.adwFoundBits[1];
    const long first = time / 10;
    for (int slot = 0; slot < EDL_SLOTS; ++slot) {
        const auto& sample = decoded.samples[static_cast<std::size_t>(slot)];
        const std::span<std::uint16_t> day = history.apSlotDay[slot];
        if (!sample)
            continue;
        // Time 47109 starts at entry 4710 and fills 4710 to 4715. The end is cut to the day array,
        // so an empty one takes nothing, and a negative time starts at entry 0.
        const long end = std::min<long>(static_cast<long>(std::min<std::size_t>(day.size(), EDL_DAY_SAMPLES)),
                                        first + kSamplesPerReadout);
        // The sign survives as a bit pattern: -5 is stored as 65531.
        for (long entry = std::max(first, 0L); entry < end; ++entry)
            day[static_cast<std::size_t>(entry)] = static_cast<std::uint16_t>(*sample);
    }
}

// Returns the number of readouts met, counting one that was too short to decode. A nonzero pass
// stops after the third. span brings in the first readout's time and takes back the distance
// between stamps.
int ImportEDLProtocolText(int pass, std::string_view content, SEDLHistory& history, int* span) {
    int time = span != nullptr ? *span : 0;
    int start = -1;
    int count = 0;
    // Records written by the readers begin with blank lines: the first readout starts at the first '/'.
    if (const std::size_t first = content.find('/'); first != std::string_view::npos)
        content.remove_prefix(first);
    for (const std::string_view readout : SplitEDLTokens(content, "/")) {
        ++count;
        if (readout.size() < kShortestReadout)
            break;
        const std::size_t bang = readout.find('!');
        ApplyHistDecoded(history, DecodeHistEDLText(readout.substr(0, bang), history.adwFoundMask), time);
        // Leaves before the third stamp is read, so span becomes the second stamp minus the first:
        // 47169 - 47109 = 60.
        if (pass != 0 && count == 3)
            break;
        time = bang == std::string_view::npos ? 0 : StampTime(readout.substr(bang + 1));
        if (count == 1)
            start = time;
    }
    if (span != nullptr) {
        // The time handed in is the caller's; keep the difference inside the int.
        const long long difference = static_cast<long long>(time) - start;
        *span = static_cast<int>(std::clamp<long long>(difference, INT_MIN, INT_MAX));
    }
    return count;
}
