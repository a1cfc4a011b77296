// The string table of a language module, and a lookup of each id it took.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/foundation/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CStringTable table;
    int bad = 0;
    table.Parse(std::string_view(reinterpret_cast<const char*>(data), size), &bad);
    for (int id : {0, 1, 20000, 22047, 65535})
        table.Find(id);
    return 0;
}
