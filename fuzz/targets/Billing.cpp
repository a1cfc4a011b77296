// The billing-period reader over a whole readout, from its counter line on.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "meters/BillingPeriods.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t key = text.find("0.1.0(");
    ReadEDLBillingPeriods(SEDLBilling{}, text, key == std::string_view::npos ? text : text.substr(key), "12345678",
                          CFuzzSettings{});
    return 0;
}
