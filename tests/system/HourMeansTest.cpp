// Every hour a run recorded gets its mean in the year file, however the run ended and whenever
// the next one starts. The service runs on the stepped test clock (TZ=UTC) with a Modbus meter
// and the program's own rows, five times: from 10:30 to a clean stop at 10:45, from 12:10 to a
// clean stop at 12:22, from 14:10 to a kill -9 at 14:20, from 23:40 to a clean stop at 23:50, and
// over the midnight from 00:10 of the next day to a clean stop at 00:20 (the meter at 0 W then).
// No run sees the hour change after the hour it stops in. After the last stop, every hour of
// every row's day files that holds a sample has the mean of its samples in the row's year file,
// and a mean of 0 holds a sample by the marks file; every other hour of those days is empty.
// Both are read from the documented layout, not through the program's store.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

// (A named namespace: the scenarios are compiled as one unit.)
namespace hourmeans {

namespace fs = std::filesystem;

const std::time_t kDay = tlntest::UtcTime(2026, 7, 1, 0);
// The start-up is stepped over as in the other stepped scenarios.
constexpr std::time_t kStartUp = 4 * 60;

std::string PowerCell(const std::string& page) {
    return LinkedValue(page, std::string(CModbusMeter::kMeterId) + "_01");
}

// The store's mean of an hour's samples: rounded half away from zero, of the slots read as the
// row's series reads them (signed or not); the 16-bit value either gives.
std::vector<int> MeansOf(const std::vector<int>& samples) {
    std::vector<int> means;
    for (const bool bSigned : {true, false}) {
        long long sum = 0;
        for (const int v : samples)
            sum += bSigned ? v : (v & 0xFFFF);
        means.push_back(static_cast<int>(std::lround(static_cast<double>(sum) / static_cast<double>(samples.size()))) &
                        0xFFFF);
    }
    return means;
}

TEST(HourMeans, EveryRecordedHourHasItsMeanAfterStopsKillsAndTheMidnight) {
    CModbusMeter modbus;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(24, modbus.Path(), kModbusConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    CClockSteps clock(home.Home() + "/clock-steps", kDay + 10 * 3600 + 30 * 60);
    // A run: started where the clock stands, the start-up stepped over, then steps to each time.
    auto run = [&](const std::string& shows, const std::vector<std::time_t>& times) {
        std::string page;
        ASSERT_TRUE(StartSteppedUntil(
            home, clock, [&](const std::string& p) { return PowerCell(p) == shows; }, std::chrono::seconds(120), &page))
            << "the meter's power did not reach the list page: " << clock.LastError() << home.Output() << page;
        ASSERT_TRUE(clock.Step(kStartUp - 20)) << clock.LastError() << home.Output();
        ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
        for (const std::time_t t : times)
            ASSERT_TRUE(clock.Step(t - clock.Now())) << clock.LastError() << home.Output();
    };
    const std::string power = ListValueText(CModbusMeter::kPowerW);
    const auto at = [](int day, int hour, int minute) { return kDay + day * 86400 + hour * 3600 + minute * 60; };

    run(power, {at(0, 10, 40), at(0, 10, 45)});
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    clock.MoveOn(at(0, 12, 10) - clock.Now());
    run(power, {at(0, 12, 15), at(0, 12, 22)});
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    clock.MoveOn(at(0, 14, 10) - clock.Now());
    run(power, {at(0, 14, 15), at(0, 14, 20)});
    home.Kill();
    clock.Disconnect();
    clock.MoveOn(at(0, 23, 40) - clock.Now());
    run(power, {at(0, 23, 50)});
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    modbus.Meter().SetRegister(CModbusMeter::kPowerRegister, 0.0F);
    clock.MoveOn(at(1, 0, 10) - clock.Now());
    run("0", {at(1, 0, 15), at(1, 0, 20)});
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    const std::string data = home.DataRoot() + "Data/";
    const std::string yearFolder = data + UtcYearFolder(kDay);
    int rows = 0, hours = 0, zeroHours = 0, missing = 0;
    std::vector<int> recordedHours; // of the power row, 24 x day + hour
    for (const int day : {0, 1}) {
        const std::string dayFolder = data + UtcDayFolder(kDay + day * 86400);
        const int yday = YearSlotOf(kDay + day * 86400) / 24;
        for (const auto& e : fs::recursive_directory_iterator(dayFolder)) {
            if (!e.is_regular_file() || e.path().extension() != ".TLN")
                continue;
            const std::string relative = fs::relative(e.path(), dayFolder).string();
            SCOPED_TRACE(UtcDayFolder(kDay + day * 86400) + "/" + relative);
            const auto dayFile = ReadStoredFile(e.path().string(), kDaySlots);
            ASSERT_TRUE(dayFile) << "the day file";
            const auto yearFile = ReadStoredFile(yearFolder + "/" + relative, kYearSlots);
            ASSERT_TRUE(yearFile) << "the year file";
            const std::vector<int> slots = SampleSlots(*dayFile);
            const std::vector<int> year = SampleSlots(*yearFile);
            ++rows;
            for (int h = 0; h < 24; ++h) {
                std::vector<int> samples;
                for (int i = 360 * h; i < 360 * (h + 1); ++i)
                    if (slots[static_cast<std::size_t>(i)] != kEmptySlot)
                        samples.push_back(slots[static_cast<std::size_t>(i)]);
                // The mean of hour h lies at the index after it, of the same day (23:00 at 0).
                const int index = 24 * yday + (h + 1) % 24;
                const int stored = year[static_cast<std::size_t>(index)];
                if (samples.empty()) {
                    EXPECT_EQ(stored, kEmptySlot) << "hour " << h << " was not recorded";
                    continue;
                }
                ++hours;
                if (relative.find(std::string(CModbusMeter::kMeterId) + "_00") != std::string::npos)
                    recordedHours.push_back(24 * day + h);
                const std::vector<int> means = MeansOf(samples);
                if (stored == kEmptySlot) {
                    ADD_FAILURE() << "hour " << h << " of " << samples.size() << " samples has no mean";
                    ++missing;
                    continue;
                }
                EXPECT_TRUE((stored & 0xFFFF) == means[0] || (stored & 0xFFFF) == means[1])
                    << "hour " << h << ": " << stored << " for the mean " << means[0] << " of " << samples.size()
                    << " samples";
                zeroHours += stored == 0;
            }
        }
    }
    EXPECT_EQ(recordedHours, (std::vector<int>{10, 12, 14, 23, 24})) << "the power row's recorded hours";
    EXPECT_GE(zeroHours, 1) << "the hour at 0 W";
    EXPECT_EQ(missing, 0) << "of " << hours << " recorded row-hours";
    std::printf("%d rows' day files, %d recorded row-hours, %d without a mean, %d means of 0\n", rows, hours, missing,
                zeroHours);
}

} // namespace hourmeans
