#pragma once
// The billing periods of a mode-C readout: the counter line 0.1.0(NN) and, per register, its
// value at the end of earlier periods in lines such as 1.8.0*NN(value) or, for a maximum demand,
// 1.6.0*NN(value)(YYMMDDhhmm). They fill the billing tables of the meter record.

#include <optional>
#include <string>
#include <string_view>

#include "meters/EDLRecord.h"

// What the billing reader found in one readout.
struct SEDLBillingRead {
    bool closed = false;            // the counter's value had its ')'; nothing else is set without it
    SEDLBilling billing;            // the tables after this readout
    std::optional<int> nIntervalMs; // the poll interval, when this readout decides it
};

// Reads the billing periods of the whole readout text; token is the one holding "0.1.0(".
// before is the record's tables (entries this readout does not reach keep their contents),
// meterId the key of the meter's settings ("DelayInSek").
SEDLBillingRead ReadEDLBillingPeriods(const SEDLBilling& before, std::string_view text, std::string_view token,
                                      std::string_view meterId, const IEDLSettings& settings);

// The value in the first bracket behind the first occurrence of pattern in text (the first 15
// characters behind it are looked at); -1 when the pattern does not occur or the value is empty.
double ReadHistoryValue(std::string_view text, std::string_view pattern);

// As ReadHistoryValue over the first 32 characters behind the pattern; a second bracket with a
// stamp of 10 (YYMMDDhhmm) or 13 characters is written into stamp as "DD.MM.YY hh:mm" (left
// alone otherwise).
double ReadHistoryValueAndStamp(std::string_view text, std::string_view pattern, char (&stamp)[16]);

// "DD.MM.YY hh:mm" from a stamp of 10 characters (YYMMDDhhmm) or of 13 (one character before
// those ten, two behind); nothing for any other length.
std::optional<std::string> FormatHistoryStamp(std::string_view stamp);
