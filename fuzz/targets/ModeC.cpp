// Mode-C readouts: the first byte picks the mode and whether the meter is known.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "meters/ModeCDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    DecodeEDLModeC(FuzzMeter((data[0] & 2) != 0), data[0] & 1, text, CFuzzSettings{});
    return 0;
}
