// Frames of the fine-dust sensor, cut at every 10 bytes as the reader hands them over.
#include <cstddef>
#include <cstdint>
#include <span>

#include "phone/SDS011.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    do {
        const std::size_t n = bytes.size() < 10 ? bytes.size() : 10;
        SSDS011Values values{};
        CheckSDS011Frame(bytes.first(n), values);
        bytes = bytes.subspan(n);
    } while (!bytes.empty());
    return 0;
}
