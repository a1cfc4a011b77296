#pragma once
// Number conversion for the value texts of meter readouts ("12.345*kWh)", "2,5*kW)").

#include <string_view>

// Converts the number at the start of text into value. The first '.' or ',' of the text is the
// decimal point, whatever the user's locale; the text itself is never changed.
// Returns 0 for an empty text (value untouched); -1 when the number is not followed by '*', ')'
// or ',' (value holds the number as read, without unit scaling); otherwise the position of the
// decimal point, or of the end of the number when the text has none. Power units become watts
// (kW, kVA and kvar times 1000) while energies (kWh, kVAh, kvarh) stay as they are.
int ParseEDLValue(std::string_view text, double& value);
