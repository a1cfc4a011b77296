// A row's year file cut short (a copy cut short, a full disk, an earlier version) keeps its hours
// at the next start, whatever its header's measuring range says: the memory row keeps 2-byte hours
// with a range of the total memory in KB, millions. The service runs once, so that its memory row
// has a year file, and stops; the file is cut short after hour 4000 with hours in it; the next
// start makes it whole where it is, with those hours, sets nothing aside and logs no error.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

// (A named namespace: the scenarios are compiled as one unit.)
namespace memoryyear {

namespace fs = std::filesystem;

constexpr std::size_t kWholeYear = 160 + 2 * kYearSlots;

// The memory row's year file (family code B1) below the Data folder, once it is whole; "" when
// there is none by the deadline.
std::string WaitForMemoryYearFile(const std::string& data, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Below a year folder (Data/YYYY/, an adapter's folder between them passed over).
            const bool bYearFolder = fs::relative(it->path(), data, ec).begin()->string().size() == 4;
            if (bYearFolder && name.size() == 20 && name.compare(12, 2, "B1") == 0 &&
                name.compare(16, 4, ".TLN") == 0 && it->is_regular_file(ec) && it->file_size(ec) == kWholeYear)
                return it->path().string();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::uint16_t SlotOf(const std::vector<std::uint8_t>& file, int i) {
    std::uint16_t v = 0;
    if (file.size() >= 160 + 2 * static_cast<std::size_t>(i + 1))
        std::memcpy(&v, file.data() + 160 + 2 * i, 2);
    return v;
}

TEST(MemoryYear, ACutShortYearFileOfTheMemoryRowKeepsItsHours) {
    CServiceHome home;
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const std::string data = home.DataRoot() + "Data/";
    ASSERT_TRUE(home.Start()) << home.Output();
    const std::string yearFile = WaitForMemoryYearFile(data, kStartLimit);
    ASSERT_FALSE(yearFile.empty()) << "no year file of the memory row\n" << home.Output();
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    // Cut short after hour 4000, with the row's own header: a range of millions of KB.
    std::vector<std::uint8_t> file = Bytes(yearFile);
    ASSERT_EQ(file.size(), kWholeYear);
    std::uint32_t range = 0;
    std::memcpy(&range, file.data() + 104, 4);
    ASSERT_GT(range, 65535u) << "the memory row's range, the total memory in KB";
    file.resize(160 + 2 * 4001);
    const std::uint16_t hour100 = 77, hour4000 = 55;
    std::memcpy(file.data() + 160 + 2 * 100, &hour100, 2);
    std::memcpy(file.data() + 160 + 2 * 4000, &hour4000, 2);
    std::ofstream(yearFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    ASSERT_TRUE(home.Start()) << home.Output();
    EXPECT_EQ(WaitForMemoryYearFile(data, kStartLimit), yearFile) << "made whole again\n" << home.Output();
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    const std::vector<std::uint8_t> after = Bytes(yearFile);
    ASSERT_EQ(after.size(), kWholeYear);
    EXPECT_EQ(SlotOf(after, 100), hour100) << "the hours it held";
    EXPECT_EQ(SlotOf(after, 4000), hour4000) << "the hours it held";
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(fs::path(yearFile).parent_path()))
        if (e.path().filename().string().find("_Backup_") != std::string::npos)
            aside.push_back(e.path().string());
    EXPECT_EQ(aside, std::vector<std::string>{}) << "set aside";
    const std::string log = home.EventLog();
    EXPECT_EQ(log.find("is no year file"), std::string::npos) << log;
}

} // namespace memoryyear
