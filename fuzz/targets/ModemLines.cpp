// What a GSM modem sends: answer and unsolicited lines (each read with the line before it),
// caller numbers and the test for a command SMS.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "phone/GsmResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view previous;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        ParseGsmLine(line, previous);
        ClipCallerNumber(line);
        IsCommandSmsText(line);
        PreviousLineText(line);
        previous = line;
        text.remove_prefix(line.size());
    }
    return 0;
}
