/*
 * Turns the billing history in the text of a meter readout into tables of values and date stamps.
 * ReadEDLBillingPeriods takes the counter from the token, uses its newest suffix to find the
 * registers, and then walks back through the periods of each one. Lookups search the whole text
 * for a pattern such as "1.8.0*07(" and split a short window behind it into a value and a stamp.
 * The caller's tables are copied first and only the copy is changed. The helpers work on views
 * into the text and keep no state between calls.
 */
#include "meters/BillingPeriods.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "meters/EDLValue.h"

namespace {

// These two limits also bound the table indexes: register rows run up to 22, and value columns up
// to 15, because column 0 holds the current value.
constexpr int kMaxRegisters = 23;
constexpr int kMaxDepth = 15;
constexpr std::size_t kCodeLength = 5;
constexpr std::size_t kStampWindow = 32;
constexpr std::size_t kValueWindow = 15;
constexpr int kShortestHistoryInterval = 7000;
constexpr int kHistoryInterval = 13000;
constexpr std::string_view kCounterKey = "0.1.0(";
constexpr std::string_view kFieldDelimiters = ")(";

// Occurrences of pattern in text, each search starting behind the previous find.
std::vector<std::size_t> FindAll(std::string_view text, std::string_view pattern, std::size_t limit) {
    // The pattern must not be empty, or the search would find the same position until the limit is
    // reached.
    std::vector<std::size_t> found;
    for (std::size_t pos = text.find(pattern); pos != std::string_view::npos && found.size() < limit;
         pos = text.find(pattern, pos + pattern.size()))
        found.push_back(pos);
    return found;
}

std::string PeriodPattern(std::string_view code, int period) {
    char suffix[16];
    // Period 7 of "1.8.0" gives "1.8.0*07(". With an empty code only the suffix is left, which
    // matches the lines of all registers for that period.
    std::snprintf(suffix, sizeof suffix, "*%02d(", period);
    return std::string(code) + suffix;
}

// The value field and the stamp field of the window behind a pattern. The value ends at the
// first bracket; the stamp is the next field, runs of brackets between them skipped.
struct SFields {
    std::string_view value;
    std::string_view stamp;
};
SFields SplitFields(std::string_view window) {
    SFields fields;
    // For the window "12.5*kW)(2401311415)" the value is "12.5*kW" and the stamp "2401311415".
    // Without a bracket the field runs to the window's end.
    const std::size_t valueEnd = std::min(window.find_first_of(kFieldDelimiters), window.size());
    fields.value = window.substr(0, valueEnd);
    const std::size_t stampStart = window.find_first_not_of(kFieldDelimiters, valueEnd);
    if (stampStart != std::string_view::npos) {
        const std::size_t stampEnd = std::min(window.find_first_of(kFieldDelimiters, stampStart), window.size());
        fields.stamp = window.substr(stampStart, stampEnd - stampStart);
    }
    return fields;
}

std::optional<SFields> FieldsBehind(std::string_view text, std::string_view pattern, std::size_t window) {
    const std::size_t pos = text.find(pattern);
    if (pos == std::string_view::npos)
        return std::nullopt;
    return SplitFields(text.substr(pos + pattern.size(), window));
}

double ValueOf(std::string_view field) {
    // -1 marks a missing value and so differs from a reading of 0.
    if (field.empty())
        return -1.0;
    double value = 0.0;
    ParseEDLValue(field, value);
    return value;
}

void StoreStamp(char (&entry)[16], std::string_view stamp) {
    if (const auto text = FormatHistoryStamp(stamp))
        CopyEDLText(entry, *text);
}

// The leading decimal number of the counter value; an empty or non-numeric text reads 0.
int ReadCounter(std::string_view text) {
    int counter = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        // The cap stops an overflow on long digit runs: the largest intermediate result is 1000000
        // * 10 + 9.
        counter = std::min(counter * 10 + (c - '0'), 1000000);
    }
    return counter;
}

} // namespace

std::optional<std::string> FormatHistoryStamp(std::string_view stamp) {
    if (stamp.size() == 13)
        stamp = stamp.substr(1, 10);
    if (stamp.size() != 10)
        return std::nullopt;
    std::string text;
    // "2401311415" becomes "31.01.24 14:15". Only the length is checked, not whether the
    // characters are digits.
    text.append(stamp.substr(4, 2)).append(".").append(stamp.substr(2, 2)).append(".").append(stamp.substr(0, 2));
    text.append(" ").append(stamp.substr(6, 2)).append(":").append(stamp.substr(8, 2));
    return text;
}

double ReadHistoryValue(std::string_view text, std::string_view pattern) {
    const auto fields = FieldsBehind(text, pattern, kValueWindow);
    return fields ? ValueOf(fields->value) : -1.0;
}

double ReadHistoryValueAndStamp(std::string_view text, std::string_view pattern, char (&stamp)[16]) {
    const auto fields = FieldsBehind(text, pattern, kStampWindow);
    if (!fields)
        return -1.0;
    StoreStamp(stamp, fields->stamp);
    return ValueOf(fields->value);
}

SEDLBillingRead ReadEDLBillingPeriods(const SEDLBilling& before, std::string_view text, std::string_view token,
                                      std::string_view meterId, const IEDLSettings& settings) {
    SEDLBillingRead read;
    read.billing = before;
    const std::size_t key = token.find(kCounterKey);
    if (key == std::string_view::npos)
        return read;
    const std::string_view counterText = token.substr(key + kCounterKey.size());
    const std::size_t close = counterText.find(')');
    // Without the closing bracket the number may be cut off, so the tables go back unchanged and
    // closed stays false.
    if (close == std::string_view::npos)
        return read;
    read.closed = true;
    const int counter = ReadCounter(counterText.substr(0, close));

    // Registers: every line with the newest period's suffix names one.
    const std::string newest = PeriodPattern("", counter);
    const std::vector<std::size_t> registers = FindAll(text, newest, kMaxRegisters);
    SEDLBilling& billing = read.billing;
    billing.nBillingRegisters = static_cast<std::int32_t>(registers.size());
    std::memset(billing.aszRegisterCode, 0, sizeof billing.aszRegisterCode);
    std::vector<std::string> codes;
    for (const std::size_t pos : registers) {
        // The code is the five characters before the '*', so "1-0:1.8.0*07(" gives "1.8.0"; at the
        // very start of the text it may be shorter.
        const std::size_t start = pos > kCodeLength ? pos - kCodeLength : 0;
        codes.emplace_back(text.substr(start, pos - start));
    }

    // Depth: the number of maximum-demand lines of earlier periods.
    std::size_t depth = FindAll(text, "1.6.0*", kMaxDepth).size();
    // The 1.6.1 lines count only when there is no 1.6.0 line at all.
    if (depth == 0)
        depth = FindAll(text, "1.6.1*", kMaxDepth).size();
    billing.nHistoryDepth = static_cast<std::int32_t>(depth);

    const std::optional<int> delay = settings.ReadInt(meterId, "DelayInSek");
    if (delay && *delay > 0) {
        // A delay of 5 s gives 5000 ms, raised to 7000 when there is history to read. Without a
        // positive delay, history gives 13000; with neither, the interval stays unset. The 64-bit
        // product is capped to fit an int.
        const long long ms = std::min<long long>(static_cast<long long>(*delay) * 1000, INT32_MAX);
        read.nIntervalMs = static_cast<int>(depth > 0 ? std::max<long long>(ms, kShortestHistoryInterval) : ms);
    } else if (depth > 0) {
        read.nIntervalMs = kHistoryInterval;
    }

    // Period i is counted back from the newest; below 0 the two-digit counter has wrapped.
    const auto suffix = [counter](int i) { return counter - i >= 0 ? counter - i : 100 + counter - i; };
    const int periods = static_cast<int>(depth);

    // Billing-period dates, when register 0 is a clock register (0.1.2 and the like).
    if (!codes.empty()) {
        for (int i = 0; i < periods; ++i) {
            const std::string pattern = PeriodPattern(codes[0], suffix(i));
            if (pattern.front() != '0')
                continue;
            const std::size_t pos = text.find(pattern);
            if (pos == std::string_view::npos)
                continue;
            // The date is the first field behind the pattern.
            const std::string_view window = text.substr(pos + pattern.size(), kStampWindow);
            // Leading brackets are skipped, so an empty first field does not hide the date behind
            // it.
            const std::size_t first = window.find_first_not_of(kFieldDelimiters);
            if (first == std::string_view::npos)
                continue;
            const std::size_t end = std::min(window.find_first_of(kFieldDelimiters, first), window.size());
            StoreStamp(billing.aszHistoryStamp[0][i], window.substr(first, end - first));
        }
    }

    for (std::size_t j = 0; j < codes.size(); ++j) {
        const std::string& code = codes[j];
        CopyEDLText(billing.aszRegisterCode[j], code);
        // A '6' as third character, as in "1.6.0", marks a maximum demand, whose lines carry a
        // stamp; the row must also exist in the stamp table.
        const bool withStamp = code.size() > 2 && code[2] == '6' && j < EDL_STAMP_ROWS;
        const auto readEntry = [&](const std::string& pattern, int entry) {
            if (withStamp)
                return ReadHistoryValueAndStamp(text, pattern, billing.aszHistoryStamp[j][entry]);
            return ReadHistoryValue(text, pattern);
        };
        for (int i = 0; i < periods; ++i) {
            // Column 0 is the current value, from the line without a suffix, and period i goes to
            // column i + 1. With counter 7 the columns 0, 1 and 2 come from "1.8.0(", "1.8.0*07("
            // and "1.8.0*06(". A line that is not found writes -1 but leaves the old stamp; at
            // depth 0 no value is touched.
            if (i == 0)
                billing.adHistoryValue[j][0] = readEntry(code + "(", 0);
            billing.adHistoryValue[j][i + 1] = readEntry(PeriodPattern(code, suffix(i)), i + 1);
        }
    }
    return read;
}
