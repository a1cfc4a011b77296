// A week in an hour: the service runs on the test clock at 168 times the real pace (a simulated
// week in an hour of real time) from the evening before a Monday to the morning after the
// Sunday. The simulated thermometer gives one temperature per hour of the week. At the end, the
// day files the store keeps (seven days by default: the oldest folders were taken over by newer
// days on the way) and the year file hold what the thermometer gave, read by a parser of the
// documented layout. The temperatures reach the files some real seconds late, so a slot may
// hold what the thermometer gave that long before.
//
// It takes an hour, so it runs only when asked: TLN_SYSTEM_WEEK=1 (scripts/system-test.sh
// --week). TLN_SYSTEM_WEEK_RATE sets another pace (600: the week in 17 minutes, with fewer
// samples an hour).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"
#include "core/foundation/AcceleratedClock.h"

using namespace tlnsys;

namespace {

// The first full day (the program runs in UTC), a Monday.
const std::time_t kFirstDay = tlntest::UtcTime(2026, 7, 6);
constexpr int kDays = 7;
constexpr std::time_t kDay = 86400;
// The 1-Wire cycle and the refresh pass take a temperature up some real seconds after the
// thermometer gave it: at this pace many simulated minutes. A slot may hold any temperature of
// that long before its own time.
constexpr std::time_t kLagRealSeconds = 12;

std::uint32_t Rate() {
    const char* v = std::getenv("TLN_SYSTEM_WEEK_RATE");
    const long r = v ? std::strtol(v, nullptr, 10) : 0;
    return r >= 1 && r <= 3600 ? static_cast<std::uint32_t>(r) : 168;
}

// One temperature per hour of the week, a quarter degree apart (exact in a slot's sixteenths).
double CelsiusAt(std::time_t t) {
    const std::time_t day = (t - kFirstDay) >= 0 ? (t - kFirstDay) / kDay : -1;
    return 10.0 + 2.0 * static_cast<double>(day) + 0.25 * (DaySlotOf(t) / 360);
}

// The lowest and highest temperature the thermometer gave from lag seconds before first until
// end (each simulated minute looked at).
std::pair<double, double> CelsiusRange(std::time_t first, std::time_t end, std::time_t lag) {
    double lo = CelsiusAt(end - 1), hi = lo;
    for (std::time_t t = first - lag; t < end; t += 60) {
        lo = std::min(lo, CelsiusAt(t));
        hi = std::max(hi, CelsiusAt(t));
    }
    return {lo, hi};
}

TEST(Week, EveryDayAndHourOfAWeekIsFiled) {
    const char* wanted = std::getenv("TLN_SYSTEM_WEEK");
    if (!wanted || !*wanted || *wanted == '0')
        GTEST_SKIP() << "a week takes an hour: TLN_SYSTEM_WEEK=1 runs it";
    const std::uint32_t rate = Rate();
    // The search takes about a minute of real time before anything is recorded.
    const std::time_t start = kFirstDay - 150 * static_cast<std::time_t>(rate);
    const std::time_t end = kFirstDay + kDays * kDay + 3600;

    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const CAcceleratedClock clock(start, rate);
    oneWire.Thermometer().SetTemperature(CelsiusAt(start));
    CThermometerOnClock follower(oneWire.Thermometer(), clock, CelsiusAt);
    ASSERT_TRUE(home.Start(kSearchLimit, {"TZ=UTC", "TLN_TEST_CLOCK_START=" + std::to_string(start),
                                          "TLN_TEST_CLOCK_RATE=" + std::to_string(rate)}))
        << home.Output() << home.EventLog();
    std::string page;
    ASSERT_TRUE(home.WaitForListPage([&](const std::string& body) { return !LinkedValue(body, kThermometerRow).empty(); },
                                     std::chrono::seconds(60), &page))
        << page;
    ASSERT_LT(clock.Now(), kFirstDay) << "the search took too long: the week began before the recording";

    // Through the week, the page following the thermometer at the end.
    EXPECT_TRUE(home.WaitForListPage(
        [&](const std::string& body) {
            return clock.Now() >= end && LinkedValue(body, kThermometerRow) == ListValueText(CelsiusAt(clock.Now()));
        },
        std::chrono::seconds(300 + (end - clock.Now()) / rate), &page))
        << page;
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    // The store keeps the seven newest day folders: the last day (the stop's) and the six days
    // before it. The older ones were taken over by newer days.
    const std::string data = home.DataRoot() + "Data/";
    std::set<std::string> folders;
    for (const auto& e : std::filesystem::directory_iterator(data))
        if (e.is_directory() && e.path().filename().string().size() == 8)
            folders.insert(e.path().filename().string());
    std::set<std::string> expected;
    for (int d = kDays - 6; d <= kDays; ++d)
        expected.insert(UtcDayFolder(kFirstDay + d * kDay));
    EXPECT_EQ(folders, expected);

    const std::string yearPath = FindRowFile(data + UtcYearFolder(kFirstDay), kOneWireRomIds[0]);
    const auto year = ReadStoredFile(yearPath, kYearSlots);
    ASSERT_TRUE(year) << "year file: " << yearPath;

    const std::time_t lag = kLagRealSeconds * static_cast<std::time_t>(rate);
    int hoursChecked = 0;
    for (int d = 0; d < kDays; ++d) {
        const std::time_t day = kFirstDay + d * kDay;
        const int yearDay = YearSlotOf(day); // index 0 of the day in the year file
        // The year file, every day of the week: the hour change into hour h writes the mean of
        // the hour before at index h, the midnight the mean of 23:00 at index 0. The mean lies
        // within what the thermometer gave in that hour and the lag before it.
        for (int h = 0; h < 24; ++h) {
            const int index = yearDay + (h + 1) % 24;
            const auto [lo, hi] = CelsiusRange(day + h * 3600, day + (h + 1) * 3600, lag);
            const double mean = (year->slots[static_cast<std::size_t>(index)] - 880) / 16.0;
            EXPECT_GE(mean, lo - 0.0625) << UtcDayFolder(day) << " hour " << h << ", year slot " << index;
            EXPECT_LE(mean, hi + 0.0625) << UtcDayFolder(day) << " hour " << h << ", year slot " << index;
        }
        if (d < kDays - 6)
            continue; // its folder was taken over
        const std::string path = FindRowFile(data + UtcDayFolder(day), kOneWireRomIds[0]);
        const auto file = ReadStoredFile(path, kDaySlots);
        ASSERT_TRUE(file) << "day file: " << path;
        for (int h = 0; h < 24; ++h) {
            int filled = 0;
            for (int i = h * 360; i < (h + 1) * 360; ++i) {
                const int v = file->slots[static_cast<std::size_t>(i)];
                if (v == 0)
                    continue;
                ++filled;
                // A temperature the thermometer gave in the slot's ten seconds or the lag before.
                const std::time_t t = day + i * 10;
                const auto [lo, hi] = CelsiusRange(t, t + 10, lag);
                EXPECT_GE(v, TemperatureSlot(lo)) << UtcDayFolder(day) << " slot " << i;
                EXPECT_LE(v, TemperatureSlot(hi)) << UtcDayFolder(day) << " slot " << i;
            }
            EXPECT_GE(filled, 2) << UtcDayFolder(day) << " hour " << h;
            const int index = yearDay + (h + 1) % 24;
            EXPECT_EQ(year->slots[static_cast<std::size_t>(index)], MeanOfFilled(file->slots, h * 360, (h + 1) * 360))
                << UtcDayFolder(day) << " hour " << h;
            ++hoursChecked;
        }
    }
    std::printf("a week at %ux: %d hours of kept days read back, %zu day folders\n", rate, hoursChecked,
                folders.size());
}

} // namespace
