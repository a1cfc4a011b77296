// Protocol files opened as a stored day: the first byte picks the pass.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meters/ProtocolImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static std::vector<std::vector<std::uint16_t>> days(EDL_SLOTS, std::vector<std::uint16_t>(EDL_DAY_SAMPLES));
    SEDLHistory history{};
    for (int slot = 0; slot < EDL_SLOTS; ++slot)
        history.apSlotDay[slot] = days[static_cast<std::size_t>(slot)];
    int span = 43200;
    ImportEDLProtocolText(data[0] & 1, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), history,
                          &span);
    return 0;
}
