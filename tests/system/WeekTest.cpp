// A week on the stepped test clock: the service runs from the last hour before a Monday to the
// first hour after the Sunday, and the test steps its clock through every hour of the week: into
// the hour's first slot and on to its second, each with a temperature of its own that the
// program has read before the step. At the end, the day files the store keeps (seven days by
// default: the oldest folders were taken over by newer days on the way) hold exactly those two
// slots of every hour and nothing else, and the year file every hour's mean, read by a parser of
// the documented layout. The clock waits for the program, so a slow machine changes nothing.
//
// It takes about two hours (two read cycles of the thermometer and two refresh passes an
// hour of the week), so it runs only when asked: TLN_SYSTEM_WEEK=1 (scripts/system-test.sh
// --week).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

namespace {

// The first full day (the program runs in UTC), a Monday.
const std::time_t kFirstDay = tlntest::UtcTime(2026, 7, 6);
constexpr int kDays = 7;
constexpr std::time_t kDay = 86400;

// One temperature per hour of the week, a quarter degree apart, and half a degree more in an
// hour's second slot (exact in a slot's sixteenths; the hour's mean lies a quarter above the
// first).
double CelsiusAt(std::time_t t) {
    const std::time_t day = (t - kFirstDay) >= 0 ? (t - kFirstDay) / kDay : -1;
    return 10.0 + 2.0 * static_cast<double>(day) + 0.25 * (DaySlotOf(t) / 360) + (t % 20 == 10 ? 0.5 : 0.0);
}

TEST(Week, EveryDayAndHourOfAWeekIsFiled) {
    const char* wanted = std::getenv("TLN_SYSTEM_WEEK");
    if (!wanted || !*wanted || *wanted == '0')
        GTEST_SKIP() << "a week takes about two hours: TLN_SYSTEM_WEEK=1 runs it";
    // From 23:00 on the Sunday before to 00:00 on the Monday after: every hour's first two slots.
    const std::time_t first = kFirstDay - 3600;
    const std::time_t last = kFirstDay + kDays * kDay;

    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    // The start-up, four minutes before the first hour, is not checked: the first passes of a
    // start may record before the row's first reading, and the program may rebuild its rows in
    // the first three minutes of its wall time (which loses what it recorded).
    const std::time_t start = first - 240;
    CClockSteps clock(home.Home() + "/clock-steps", start);
    double given = CelsiusAt(start); // what the thermometer gives
    oneWire.Thermometer().SetTemperature(given);
    std::vector<std::string> env = clock.Environment();
    env.push_back("TZ=UTC");
    ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();
    // Passes at the start until the thermometer's row shows its temperature.
    bool recording = false;
    const auto recordingEnd = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!recording && std::chrono::steady_clock::now() < recordingEnd) {
        ASSERT_TRUE(clock.Step(0)) << clock.LastError() << home.Output();
        recording = LinkedValue(home.Get("/").body, kThermometerRow) == ListValueText(CelsiusAt(start));
    }
    ASSERT_TRUE(recording) << "the thermometer's temperature did not reach the list page";
    // Over the start-up; a rebuild asked for in it may still run after the step, so the slot of
    // that step and the next are not checked either (they are in a day whose folder goes).
    ASSERT_TRUE(clock.Step(first - start - 20)) << clock.LastError() << home.Output();
    ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();

    // Hour by hour: the temperature of the next slot read by the program, then the step there.
    std::map<std::string, std::vector<int>> expectedDays;
    const auto record = [&](std::time_t t) {
        if (t != clock.Now()) {
            if (CelsiusAt(t) != given) {
                given = CelsiusAt(t);
                ASSERT_TRUE(SetTemperatureTakenUp(oneWire.Thermometer(), given))
                    << "the program did not read the thermometer";
            }
            ASSERT_TRUE(clock.Step(t - clock.Now())) << clock.LastError() << home.Output();
        }
        auto& slots = expectedDays[UtcDayFolder(t)];
        slots.resize(kDaySlots);
        slots[static_cast<std::size_t>(DaySlotOf(t))] = TemperatureSlot(CelsiusAt(t));
    };
    for (std::time_t hour = first; hour <= last; hour += 3600) {
        SCOPED_TRACE(UtcDayFolder(hour) + " hour " + std::to_string(DaySlotOf(hour) / 360));
        record(hour);
        record(hour + 10);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    // The store keeps the seven newest day folders: the last day (the stop's) and the six days
    // before it. The older ones were taken over by newer days.
    const std::string data = home.DataRoot() + "Data/";
    std::set<std::string> folders;
    for (const auto& e : std::filesystem::directory_iterator(data))
        if (e.is_directory() && e.path().filename().string().size() == 8)
            folders.insert(e.path().filename().string());
    std::set<std::string> expectedFolders;
    for (int d = kDays - 6; d <= kDays; ++d)
        expectedFolders.insert(UtcDayFolder(kFirstDay + d * kDay));
    EXPECT_EQ(folders, expectedFolders);

    // Every kept day: exactly the two slots of each hour the clock stood in.
    for (const std::string& folder : expectedFolders) {
        const std::string path = FindRowFile(data + folder, kOneWireRomIds[0]);
        const auto file = ReadStoredFile(path, kDaySlots);
        ASSERT_TRUE(file) << "day file: " << path;
        const auto& expected = expectedDays[folder];
        EXPECT_TRUE(SlotsMatch(file->slots, expected)) << folder << ":" << SlotDifferences(file->slots, expected);
    }

    // The year file: the hour change into hour h writes the mean of the hour before at index h
    // of its day, the midnight the mean of 23:00 at index 0 of the day before, and the stop the
    // mean of the last hour's slots. Nothing else is written.
    const std::string yearPath = FindRowFile(data + UtcYearFolder(kFirstDay), kOneWireRomIds[0]);
    const auto year = ReadStoredFile(yearPath, kYearSlots);
    ASSERT_TRUE(year) << "year file: " << yearPath;
    std::vector<int> expectedYear(kYearSlots);
    expectedYear[static_cast<std::size_t>(YearSlotOf(start) + 1)] = kAnySlot; // the start-up's hour
    for (std::time_t hour = first; hour <= last; hour += 3600) {
        const int h = DaySlotOf(hour) / 360;
        const int index = YearSlotOf(hour) - h + (h + 1) % 24;
        const auto& slots = expectedDays[UtcDayFolder(hour)];
        expectedYear[static_cast<std::size_t>(index)] = MeanOfFilled(slots, h * 360, (h + 1) * 360);
    }
    EXPECT_TRUE(SlotsMatch(year->slots, expectedYear)) << "the year:" << SlotDifferences(year->slots, expectedYear);
    std::printf("a week in %llu steps: %zu day folders kept, %lld hour means in the year file\n",
                static_cast<unsigned long long>(2 * ((last - first) / 3600 + 1)), folders.size(),
                static_cast<long long>((last - first) / 3600 + 1));
}

} // namespace
