// SML files as the reader hands them over.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "meters/SMLDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DecodeSMLFile(FuzzMeter((size & 1) != 0), std::span<const std::uint8_t>(data, size));
    return 0;
}
