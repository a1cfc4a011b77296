// Marks files beside day and year files, from another machine or a damaged disk: read with the
// file they lie beside when a stored day or year is opened (its statistics and single slots), when
// the quarters of a stored day are taken, and when an hourly mean is written into a year file
// (which keeps the other hours' marks from the marks file there). The first byte picks day or
// year, the slot width, and whether the target puts the right date and the right hash of one
// generation in (so that the fuzzer gets past them to the marks); the next two bytes give the
// length of the data file's part (the rest of the data file is zeros); the rest is the marks
// file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "FuzzInput.h"
#include "core/foundation/GlobalState.h"
#include "core/store/Storage.h"
#include "core/store/StoreFiles.h"

namespace {

void Put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count && at + static_cast<std::size_t>(i) < bytes.size(); ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFuzzInput in(data, size);
    const std::uint8_t pick = in.Byte();
    const bool year = (pick & 1) != 0;
    const bool wide = (pick & 2) != 0;      // a longitude row's four-byte slots
    const int generation = (pick >> 2) & 3; // 1, 2: the hash of that generation put right
    const bool date = (pick & 16) != 0;     // the folder's date put in
    const std::string id = wide ? "000000000000F0_0" : "000050640301EC_0";
    const int typeCode = wide ? 0xF0 : 0xEC;
    const int width = wide ? 4 : 2;
    const int count = year ? STORE_YEAR_SLOTS : STORE_DAY_SLOTS;
    const std::string root = FuzzFolder() + "/";
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s", root.c_str());
    const std::string folder = root + (year ? "Data/2026" : "Data/20261214");
    std::filesystem::create_directories(folder);
    const std::string dataFile = folder + "/" + id + ".TLN";

    // The data file: its part of the input, then zeros.
    std::vector<std::uint8_t> file(STORE_HEADER_SIZE + std::size_t(count) * static_cast<std::size_t>(width), 0);
    const std::size_t length = in.Byte() | static_cast<std::size_t>(in.Byte()) << 8;
    const auto part = in.Take(length);
    std::copy(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(std::min(part.size(), file.size())),
              file.begin());
    WriteWhole(dataFile, file);

    // The marks file: the rest, with the date and a generation's hash put right where asked.
    const auto rest = in.Rest();
    std::vector<std::uint8_t> marks(rest.begin(), rest.end());
    if (date)
        Put(marks, 12, year ? 2026 : 20261214, 4);
    if (generation == 1 || generation == 2) {
        const std::size_t at = 16 + std::size_t(generation - 1) * (8 + CSampleMarks::BytesFor(count));
        Put(marks, at,
            storefiles::SlotsHash(file.data() + STORE_HEADER_SIZE,
                                  std::size_t(count) * static_cast<std::size_t>(width)),
            8);
    }
    WriteWhole(storefiles::MarksFilePath(dataFile), marks);

    CStorage store(folder.c_str(), nullptr, id.c_str(), 0, typeCode, 0, 0, 0);
    SRangeStatistics stats{};
    store.MemFileGetStatistics(typeCode, 0, year ? 2 : 0, 0, store.GetSlotCount(), stats);
    store.MemFileGetStatistics(typeCode, 0, year ? 2 : 1, 100, 200, stats);
    for (int slot : {0, 1, 8639, 8783})
        store.HoldsSampleAt(slot);
    if (!year) {
        std::tm noon{};
        noon.tm_year = 2026 - 1900;
        noon.tm_mon = 11;
        noon.tm_mday = 14;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        store.ReadDayFileToQuarters(std::mktime(&noon), 0, 100, 1000);
    } else {
        // An hourly mean written where the year file and its marks file lie: its hour's index and
        // value from the first byte.
        storefiles::WriteYearSlot(dataFile, file.data(), pick * 31, width, pick >> 5, (pick & 32) != 0);
    }
    return 0;
}
