// Day and year files from another machine or a damaged disk, opened as a stored day or year:
// the header texts, the statistics over every slot and single slot values. The first byte picks
// day or year, the slot width and the row kind.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzFolder.h"
#include "FuzzInput.h"
#include "core/store/Storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFuzzInput in(data, size);
    const std::uint8_t pick = in.Byte();
    const bool year = (pick & 1) != 0;
    // An ID text of family 0x28 (two-byte slots) or of a longitude row (four-byte slots).
    const std::string id = (pick & 2) ? "000000000000F0_0" : "00000000000028_1";
    const std::string folder = FuzzFolder() + (year ? "/Data/2026" : "/Data/20261214");
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder + "/" + id + ".TLN", std::ios::binary | std::ios::trunc);
        const auto bytes = in.Rest();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const int typeCode = (pick & 2) ? 0xF0 : 0x28;
    const int variant = (pick >> 2) & 3;
    CStorage store(folder.c_str(), nullptr, id.c_str(), 0, typeCode, variant, 0, 0);
    std::string text;
    for (int column : {2, 3, 4, 5, 7, 8, 10, 11, 12, 13, 14, 16, 22})
        store.GetHeaderText(typeCode, variant, column, text);
    SRangeStatistics stats{};
    store.MemFileGetStatistics(typeCode, variant, year ? 2 : 0, 0, store.GetSlotCount(), stats);
    store.MemFileGetStatistics(typeCode, variant, year ? 2 : 1, 100, 200, stats);
    for (int slot : {0, 1, 8639, 8783, 9000})
        store.MemFileGetValueAt(slot);
    return 0;
}
