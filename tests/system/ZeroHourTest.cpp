// An hour at a real 0 W is an hour with a mean of 0, not an hour without readings. The service
// runs on the stepped test clock (TZ=UTC) with a Modbus meter: its power row records from 10:50
// at the meter's power, then the whole of hour 11 at 0 W. After a clean stop and a start, the
// program's own year reader (the stored year, as the year view opens it) reads hour 11 as a mean
// of 0: the statistics of that day count it (with the stop's mean of hour 12, whose one sample was
// 0 W, their mean is a third of hour 10's, their minimum is 0 W in hour 11), and the hours the
// program did not run stay empty.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"
#include "core/store/Storage.h"

using namespace tlnsys;

// (A named namespace: the scenarios are compiled as one unit.)
namespace zerohour {

namespace fs = std::filesystem;

const std::time_t kHour10 = tlntest::UtcTime(2026, 7, 1, 10);
const std::time_t kStart = kHour10 + 50 * 60;
// The start-up is stepped over as in the other stepped scenarios.
constexpr std::time_t kStartUp = 4 * 60;

// The Modbus meter's power row: its store's ID text and the row's kind and channel.
const std::string kPowerRow = std::string(CModbusMeter::kMeterId) + "_00";
constexpr int kModbusKind = 0xEC;

std::string PowerCell(const std::string& page) {
    return LinkedValue(page, std::string(CModbusMeter::kMeterId) + "_01");
}

TEST(ZeroHour, AnHourAtZeroWattsIsAMeanOfZeroInTheStoredYear) {
    CModbusMeter modbus;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(24, modbus.Path(), kModbusConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    CClockSteps clock(home.Home() + "/clock-steps", kStart);
    auto start = [&](const std::string& shows) {
        std::string page;
        ASSERT_TRUE(StartSteppedUntil(
            home, clock, [&](const std::string& p) { return PowerCell(p) == shows; }, std::chrono::seconds(120), &page))
            << "the meter's power did not reach the list page: " << clock.LastError() << home.Output() << page;
    };

    // The first run: hour 10 at the meter's power from 10:50, a step over the start-up, then hour
    // 11 at 0 W, a slot every five minutes, and the step into 12:00, whose hour change writes
    // hour 11's mean.
    start(ListValueText(CModbusMeter::kPowerW));
    ASSERT_TRUE(clock.Step(kStartUp - 20)) << clock.LastError() << home.Output();
    ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
    ASSERT_TRUE(modbus.SetPowerTakenUp(0.0F)) << "the program did not read the meter's power";
    for (std::time_t t = kHour10 + 3600; t <= kHour10 + 2 * 3600; t += 5 * 60)
        ASSERT_TRUE(clock.Step(t - clock.Now())) << clock.LastError() << home.Output();
    EXPECT_EQ(PowerCell(home.Get("/").body), "0");
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    // The next start, at 14:00: the memory of the first run is gone, the files stay.
    clock.MoveOn(kHour10 + 4 * 3600 - clock.Now());
    start("0");

    const std::string data = home.DataRoot() + "Data/";
    std::string yearFile;
    for (const auto& e : fs::recursive_directory_iterator(data + UtcYearFolder(kHour10)))
        if (e.path().filename() == kPowerRow + ".TLN")
            yearFile = e.path().string();
    ASSERT_FALSE(yearFile.empty()) << "no year file of the power row";
    const std::string folder = fs::path(yearFile).parent_path().string();
    const bool bAdapter = fs::path(folder).filename().string().size() == 14;
    const std::string yearFolder = bAdapter ? fs::path(folder).parent_path().string() : folder;
    const std::string adapter = bAdapter ? fs::path(folder).filename().string() : "";
    CStorage stored(yearFolder.c_str(), adapter.c_str(), kPowerRow.c_str(), STORE_DAY_SLOTS, kModbusKind, 0, 0, 0);
    ASSERT_EQ(stored.GetSlotCount(), STORE_YEAR_SLOTS);

    // The hour change into hour h writes the mean of the hour before at index h of the day.
    const int day = YearSlotOf(kHour10) - 10;
    const int hour10 = day + 11, hour11 = day + 12, hour12 = day + 13;
    const auto mean10 = static_cast<std::int16_t>(stored.MemFileGetValueAt(hour10));
    EXPECT_NE(mean10, 0) << "hour 10 at the meter's power";
    EXPECT_EQ(stored.MemFileGetValueAt(hour11), 0);
    SRangeStatistics s{};
    ASSERT_EQ(stored.MemFileGetStatistics(kModbusKind, 0, 2, hour11, hour11 + 1, s), 1) << "hour 11 holds no mean";
    EXPECT_DOUBLE_EQ(s.dMean, 0);
    ASSERT_EQ(stored.MemFileGetStatistics(kModbusKind, 0, 2, day, day + 24, s), 1);
    EXPECT_DOUBLE_EQ(s.dMean, mean10 / 3.0) << "the day's mean of hours 10, 11 and 12";
    EXPECT_EQ(s.nMinimum, 0);
    EXPECT_EQ(s.nMinimumPos, hour11 + 1) << "the day's minimum in hour 11";
    EXPECT_EQ(s.nMaximum, mean10);
    EXPECT_EQ(stored.MemFileGetStatistics(kModbusKind, 0, 2, day, hour10, s), 0) << "the hours before the run";
    ASSERT_EQ(stored.MemFileGetStatistics(kModbusKind, 0, 2, hour12, hour12 + 1, s), 1)
        << "the stop's mean of hour 12, its one sample at 0 W";
    EXPECT_DOUBLE_EQ(s.dMean, 0);
    EXPECT_EQ(stored.MemFileGetStatistics(kModbusKind, 0, 2, hour12 + 1, day + 24, s), 0) << "the hours after the run";
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    std::printf("hour 10: %d, hour 11: %d (a mean of 0), the day's mean %.1f\n", mean10,
                stored.MemFileGetValueAt(hour11), mean10 / 3.0);
}

} // namespace zerohour
