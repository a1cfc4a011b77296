// A day in minutes: the service runs on the stepped test clock (TLN_TEST_CLOCK_START, _STEPS),
// which stands a few minutes before midnight and moves only when the test steps it, ten seconds
// (one slot) a step. Before each step the test sets what the simulated thermometer gives and
// waits until the program has read it; the step's refresh pass records it. Through the midnight
// (and, in the long form, the hour change before it) the day files of both days hold exactly the
// temperature of every slot the clock stood in and nothing else, and the year file the means of
// the hours recorded (the last one's written by the stop), read back by a parser of the
// documented layout and by the store's own history copy. Nothing here depends on how fast the
// machine is: the clock waits for the program.
//
// TLN_SYSTEM_DAY_LONG=1 starts an hour earlier, so an hour change within the day comes first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"
#include "core/codes/Kinds.h"
#include "core/store/Storage.h"

using namespace tlnsys;

namespace {

// The day: an ordinary one (no leap second, no change of the year). The program runs in UTC.
const std::time_t kMidnight = tlntest::UtcTime(2026, 7, 1);
// The minutes recorded on each side of a change.
constexpr std::time_t kAround = 6 * 60;
// The program starts this long before the first stretch and waits there, stepped 0 s at a time,
// until the thermometer's row shows; then one step to the stretch. Its start-up is not checked:
// the first passes of a start may record before the row's first reading, and the program may
// rebuild its rows in the first three minutes of its wall time (which loses what it recorded).
constexpr std::time_t kStartUp = 4 * 60;

bool LongForm() {
    const char* v = std::getenv("TLN_SYSTEM_DAY_LONG");
    return v && *v && *v != '0';
}

// What the thermometer gives (°C): one temperature per hour (22:00, 23:00, 00:00), a quarter
// degree higher in the second and third minute of every three, so an hour's mean is not any
// one slot's value and a slot filed a minute off shows.
double CelsiusAt(std::time_t t) {
    const int hour = DaySlotOf(t) / 360;
    const double base = hour == 22 ? 23.0 : hour == 23 ? 21.5 : hour == 0 ? 18.25 : 20.0;
    return base + 0.25 * static_cast<double>(t / 60 % 3);
}

TEST(DayInMinutes, TheMidnightFilesHoldWhatTheThermometerGave) {
    const bool longForm = LongForm();
    // The times the clock stands at, each recorded: a stretch around each change.
    std::vector<std::time_t> times;
    const auto around = [&](std::time_t change) {
        for (std::time_t t = change - kAround; t < change + kAround; t += 10)
            times.push_back(t);
    };
    if (longForm)
        around(kMidnight - 3600);
    around(kMidnight);
    const std::time_t start = times.front() - kStartUp;

    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    CClockSteps clock(home.Home() + "/clock-steps", start);
    double given = CelsiusAt(start); // what the thermometer gives
    oneWire.Thermometer().SetTemperature(given);
    std::vector<std::string> env = clock.Environment();
    env.push_back("TZ=UTC");
    ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();
    EXPECT_NE(home.EventLog().find("Test clock"), std::string::npos) << "the test clock is not in the event log";

    // The search ended while the clock stood still; passes at the start time until the
    // thermometer's row shows its temperature (the rows are built and the reads settled).
    const auto pageShows = [&](double celsius) {
        return LinkedValue(home.Get("/").body, kThermometerRow) == ListValueText(celsius);
    };
    const auto recordingEnd = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool recording = false;
    while (!recording && std::chrono::steady_clock::now() < recordingEnd) {
        ASSERT_TRUE(clock.Step(0)) << clock.LastError() << home.Output();
        recording = pageShows(CelsiusAt(start));
    }
    ASSERT_TRUE(recording) << "the thermometer's temperature did not reach the list page";
    // Over the start-up; a rebuild asked for in it may still run after the step, so the slot of
    // that step and the next are not checked either.
    ASSERT_TRUE(clock.Step(kStartUp - 20)) << clock.LastError() << home.Output();
    const std::time_t afterStartUp = clock.Now();
    ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();

    // Slot by slot: the temperature of the next time is read by the program, then the clock
    // steps there and the pass records it.
    std::map<std::string, std::vector<int>> expectedDays; // by day folder
    const auto expectAt = [&](std::time_t t, int value) {
        auto& slots = expectedDays[UtcDayFolder(t)];
        slots.resize(kDaySlots);
        slots[static_cast<std::size_t>(DaySlotOf(t))] = value;
    };
    for (const std::time_t t : {start, afterStartUp, afterStartUp + 10})
        expectAt(t, kAnySlot);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::time_t t = times[i];
        SCOPED_TRACE(UtcDayFolder(t) + " slot " + std::to_string(DaySlotOf(t)));
        if (CelsiusAt(t) != given) {
            given = CelsiusAt(t);
            ASSERT_TRUE(SetTemperatureTakenUp(oneWire.Thermometer(), given))
                << "the program did not read the thermometer";
        }
        ASSERT_TRUE(clock.Step(t - clock.Now())) << clock.LastError() << home.Output();
        expectAt(t, TemperatureSlot(CelsiusAt(t)));
        EXPECT_TRUE(pageShows(CelsiusAt(t))) << "the list page does not show " << ListValueText(CelsiusAt(t));
    }
    ASSERT_EQ(home.Stop(), 0) << home.Output(); // the clean stop writes the new day's file

    const std::string data = home.DataRoot() + "Data/";
    const std::string dayPath = FindRowFile(data + UtcDayFolder(kMidnight - 1), kOneWireRomIds[0]);
    const std::string nextPath = FindRowFile(data + UtcDayFolder(kMidnight), kOneWireRomIds[0]);
    const std::string yearPath = FindRowFile(data + UtcYearFolder(kMidnight - 1), kOneWireRomIds[0]);
    const auto day = ReadStoredFile(dayPath, kDaySlots);
    const auto next = ReadStoredFile(nextPath, kDaySlots);
    const auto year = ReadStoredFile(yearPath, kYearSlots);
    ASSERT_TRUE(day) << "day file of the day before: " << dayPath;
    ASSERT_TRUE(next) << "day file of the new day: " << nextPath;
    ASSERT_TRUE(year) << "year file: " << yearPath;
    EXPECT_NE(day->range, 0u);
    EXPECT_NE(next->range, 0u);

    // Every slot of both days: the temperature of each time the clock stood at, nothing
    // elsewhere (before the start, between the start-up and the stretches, after the stop).
    const auto& expectedDay = expectedDays[UtcDayFolder(kMidnight - 1)];
    const auto& expectedNext = expectedDays[UtcDayFolder(kMidnight)];
    EXPECT_TRUE(SlotsMatch(day->slots, expectedDay)) << "the day before:" << SlotDifferences(day->slots, expectedDay);
    EXPECT_TRUE(SlotsMatch(next->slots, expectedNext)) << "the new day:" << SlotDifferences(next->slots, expectedNext);

    // The year file: the hour change into hour h of a day writes the mean of the hour before at
    // index h of that day, so the midnight puts the mean of 23:00 at index 0 of the day before
    // (and the long form's hour change the mean of 22:00 at index 23), and the stop the mean of
    // the new day's first hour so far at index 1 of the new day. Nothing else is written.
    const int hour23 = 23 * 360;
    const int yearSlot = YearSlotOf(kMidnight - 1) - 23;
    // (The start-up's slot counts with what it holds.)
    std::vector<int> meanBasis = expectedDay;
    for (std::size_t i = 0; i < meanBasis.size(); ++i)
        if (meanBasis[i] == kAnySlot)
            meanBasis[i] = day->slots[i];
    std::vector<int> expectedYear(kYearSlots);
    expectedYear[static_cast<std::size_t>(yearSlot)] = MeanOfFilled(meanBasis, hour23, kDaySlots);
    if (longForm)
        expectedYear[static_cast<std::size_t>(yearSlot + 23)] = MeanOfFilled(meanBasis, 22 * 360, hour23);
    expectedYear[static_cast<std::size_t>(yearSlot + 24 + 1)] = MeanOfFilled(expectedNext, 0, 360);
    EXPECT_TRUE(SlotsMatch(year->slots, expectedYear)) << "the year:" << SlotDifferences(year->slots, expectedYear);

    // The store's history copy (what the stored-day views open) reads the same slots.
    const std::string stem = dayPath.substr(dayPath.rfind('/') + 1, dayPath.size() - dayPath.rfind('/') - 5);
    const std::string adapterFolder = dayPath.substr(0, dayPath.rfind('/'));
    const std::string adapter = adapterFolder.substr(adapterFolder.rfind('/') + 1);
    const std::string dayFolder = data + UtcDayFolder(kMidnight - 1);
    CStorage stored(dayFolder.c_str(), adapter.c_str(), stem.c_str(), STORE_DAY_SLOTS, KIND_THERMOMETER, 0, 0, 0);
    ASSERT_NE(stored.GetSlots16(), nullptr);
    int differing = 0;
    for (int i = 0; i < kDaySlots; ++i)
        differing += static_cast<std::int16_t>(stored.GetSlots16()[i]) != day->slots[static_cast<std::size_t>(i)];
    EXPECT_EQ(differing, 0);

    const auto filled = [](const std::vector<int>& slots) {
        return static_cast<int>(std::count_if(slots.begin(), slots.end(), [](int v) { return v != 0; }));
    };
    std::printf("%zu steps: day %s %d slots filled, new day %d, year slot %d = %d\n", times.size(),
                UtcDayFolder(kMidnight - 1).c_str(), filled(day->slots), filled(next->slots), yearSlot,
                year->slots[static_cast<std::size_t>(yearSlot)]);
}

} // namespace
