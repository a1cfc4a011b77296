// A kill at any moment of a store's start: a child process opens the stores of a start (the
// reference channel, which decides whether a year folder is usable, and a sensor, each given its
// header and a first sample as their rows do), and is killed
// before its first system call, then before its second, and so on until it gets through. After
// every kill no year or day file stands under its name with less than its full size, and a start
// after it keeps the year folder where it is.

#include "StoreFixture.h"

#include "ChildSystemCalls.h"
#include "core/store/StoreWriter.h"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

// The files below the folder with the given suffix whose size is not the whole size; the
// temporaries the atomic writes leave behind a kill are not under a file's name and do not count.
std::vector<std::string> NotWhole(const std::string& folder, std::uintmax_t wholeSize) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file() || name.size() < 4 || name.compare(name.size() - 4, 4, ".TLN") != 0)
            continue;
        std::error_code sizeError;
        const auto size = fs::file_size(it->path(), sizeError);
        if (size != wholeSize)
            out.push_back(it->path().string() + " (" + std::to_string(size) + " bytes)");
    }
    return out;
}

TEST_F(StoreTest, AKillBetweenAnyTwoSystemCallsOfAStartSetsNoYearAside) {
    const std::string ref = Id(STORE_REFERENCE_ID);
    const std::string sensor = Id("00000000ABCD26_0");
    const std::time_t t = Local(2026, 6, 15, 10, 0, 0);
    m_clock.Set(t);
    const std::string year = Data() + "2026/";
    const std::string day = DayFolder(t);
    const std::uintmax_t yearSize = 160 + STORE_YEAR_SLOTS * 2;
    auto start = [&] {
        CStorage reference(nullptr, nullptr, ref.c_str(), STORE_DAY_SLOTS, 0xB0, 0, 0, 1);
        CStorage thermometer(nullptr, nullptr, sensor.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        GiveHeaderAndFirstSample(reference, 0xB0, t);
        GiveHeaderAndFirstSample(thermometer, 0x26, t);
        // The next kill forks this process: it must hold no thread then (a thread's lock held
        // across a fork, and ThreadSanitizer, refuse threads started in a forked child).
        ShutDownStoreWriter();
    };

    int kills = 0;
    for (int k = 1;; ++k) {
        SCOPED_TRACE("killed before system call " + std::to_string(k));
        const EChildEnd end = RunStoppedAtCall(k, EStopAt::Kill, start);
        ASSERT_NE(end, EChildEnd::Failed);
        if (end == EChildEnd::Finished)
            break;
        ++kills;
        EXPECT_EQ(NotWhole(year, yearSize), std::vector<std::string>{}) << "after the kill";
        EXPECT_EQ(NotWhole(day, STORE_DAY_FILE_SIZE_2), std::vector<std::string>{}) << "after the kill";

        // The next start.
        start();
        EXPECT_FALSE(fs::exists(Data() + "2026_Backup")) << "the year folder was set aside";
        EXPECT_EQ(NotWhole(year, yearSize), std::vector<std::string>{}) << "after the next start";
        EXPECT_EQ(ReadFile(year + ref + ".TLN").size(), yearSize);
        EXPECT_EQ(ReadFile(year + sensor + ".TLN").size(), yearSize);
        if (HasFailure())
            break; // one kill point tells it; the rest would repeat it
        fs::remove_all(Data());
        RemoveSharedSegment(ref);
        RemoveSharedSegment(sensor);
    }
    std::printf("%d kill points of a start\n", kills);
    EXPECT_GT(kills, 10) << "the children were not traced";
}

} // namespace
