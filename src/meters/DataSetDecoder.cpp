#include "meters/DataSetDecoder.h"

#include <array>
#include <cctype>

#include "meters/EDLText.h"
#include "meters/Kalman.h"

namespace {

enum class EValue { Number, MeterId, Period, HexTemperature };

struct SDataSetKey {
    std::string_view key; // compared at the token's start over its whole length
    int slot;             // -1: no slot
    EValue kind;
};

// In the order they are tried.
constexpr std::array<SDataSetKey, 19> kKeys{{
    {"0.0.0", -1, EValue::MeterId},   {"1.8.0", 0, EValue::Number},
    {"1.8.1", 0, EValue::Number}, // tariff 1 goes to the total's slot
    {"1.8.2", 34, EValue::Number},    {"2.8.0", 1, EValue::Number},
    {"2.8.1", 1, EValue::Number},     {"1.7.", 2, EValue::Number},
    {"2.7.", 3, EValue::Number},      {"21.7.", 12, EValue::Number},
    {"41.7.", 19, EValue::Number},    {"61.7.", 26, EValue::Number},
    {"31.7.", 16, EValue::Number},    {"51.7.", 23, EValue::Number},
    {"71.7.", 30, EValue::Number},    {"32.7.", 17, EValue::Number},
    {"52.7.", 24, EValue::Number},    {"72.7.", 31, EValue::Number},
    {"96.50.0*1", 9, EValue::Period}, {"96.50.0*2", 10, EValue::HexTemperature},
}};

constexpr int kTotalPowerSlot = 2;
constexpr int kPhasePowerSlots[] = {19, 12, 26};
constexpr std::size_t kShortestToken = 8;
constexpr std::size_t kMaxText = EDL_TEXT_SIZE - 1;
// The mains period in units of 10 us that stand for 45.02 to 64.98 Hz.
constexpr long kShortestPeriod = 1539;
constexpr long kLongestPeriod = 2221;
constexpr SKalman kFrequencyStart{1.0, 0.8, 50.0, 1.0, 0.0};

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view CutAt(std::string_view text, std::string_view stops) {
    return text.substr(0, text.find_first_of(stops));
}

// The meter id is taken once: a value of at least five alphanumeric characters, at most 31 long.
void TakeMeterId(const SEDLSnapshot& meter, std::string_view token, SEDLDecoded& out) {
    if (token.find('(') == std::string_view::npos)
        return;
    const std::string_view value = EDLValueText(token);
    if (value.size() < 5 || value.size() > kMaxText)
        return;
    for (std::size_t i = 0; i < 5; ++i) {
        if (!IsAlnum(value[i]))
            return;
    }
    if (out.meterId.value_or(meter.meterId).size() >= 5)
        return;
    // The gain stays as the last step left it.
    const double gain = out.kfFrequency.value_or(meter.kfFrequency).dGain;
    out.kfFrequency = kFrequencyStart;
    out.kfFrequency->dGain = gain;
    out.meterId = std::string(CutAt(value, ")"));
}

} // namespace

SEDLDecoded DecodeEDLDataSets(const SEDLSnapshot& meter, int mode, std::string_view text) {
    SEDLDecoded out;
    // A meter that has delivered values and sends something that is not a fresh telegram must
    // at least name itself.
    if (mode != 0 && meter.nMaxValues > 0 && !text.starts_with("\r\n/") &&
        text.find("0.0.0") == std::string_view::npos) {
        out.refused = true;
        return out;
    }
    // SML files begin with their escape sequence, so a text that says "SML(" is none.
    if (text.starts_with("SML(")) {
        out.refused = true;
        return out;
    }

    bool totalPowerSeen = false;
    for (const std::string_view token : SplitEDLTokens(text, mode != 0 ? ":" : "\r\n")) {
        if (token.size() < kShortestToken)
            break;
        if (token[2] == '/' && out.ident.value_or(meter.ident).size() < 5) {
            out.ident = std::string(CutAt(token.substr(3), "\r\n").substr(0, kMaxText));
            continue;
        }
        for (const SDataSetKey& key : kKeys) {
            if (!token.starts_with(key.key))
                continue;
            ++out.result;
            if (key.kind == EValue::MeterId) {
                TakeMeterId(meter, token, out);
                continue;
            }
            out.MarkFound(key.slot);
            if (key.slot == kTotalPowerSlot)
                totalPowerSeen = true;
            if (!IsEDLValueClosed(token))
                continue;
            const std::string_view value = EDLValueText(token);
            auto& slotValue = out.values[static_cast<std::size_t>(key.slot)];
            switch (key.kind) {
            case EValue::Number:
                slotValue = ReadEDLNumber(value);
                break;
            case EValue::Period: {
                const long period = ReadEDLHex(value);
                if (period < kShortestPeriod || period > kLongestPeriod)
                    break;
                SKalman filter = out.kfFrequency.value_or(meter.kfFrequency);
                KalmanUpdate(filter, 100000.0 / static_cast<double>(period));
                out.kfFrequency = filter;
                slotValue = filter.dEstimate;
                break;
            }
            case EValue::HexTemperature:
                slotValue = static_cast<double>(ReadEDLHex(value));
                break;
            case EValue::MeterId:
                break;
            }
        }
    }

    // Meters that send only the phase powers get their sum as the total.
    if (!totalPowerSeen) {
        bool allPhases = true;
        double sum = 0.0;
        for (const int slot : kPhasePowerSlots) {
            allPhases = allPhases && out.IsFound(meter, slot);
            sum += out.ValueAfter(meter, slot);
        }
        if (allPhases) {
            out.values[kTotalPowerSlot] = sum;
            out.MarkFound(kTotalPowerSlot);
            ++out.result;
        }
    }
    return out;
}
