// SMS-DELIVER PDUs as the modem lists them (hex text), one per line; concatenated parts are
// joined as the phone thread joins them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "phone/SmsPdu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CSmsConcat concat;
    std::time_t now = 1000000;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (const auto sms = DecodeSmsPdu(line))
            concat.Add(*sms, now += 10);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    concat.Expire(now + 100000);
    return 0;
}
