// A day in minutes: the service runs on the test clock (TLN_TEST_CLOCK_START, _RATE), which
// starts shortly before midnight and runs ten times as fast; the simulated thermometer follows a
// clock of the same start and rate and holds one temperature per hour. Through the midnight (and,
// in the long form, the hour change before it) the day files of both days and the year file hold
// what the thermometer gave, read back by a parser of the documented layout and by the store's
// own history copy.
//
// TLN_SYSTEM_DAY_LONG=1 starts an hour earlier, so an hour change within the day comes first.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"
#include "core/codes/Kinds.h"
#include "core/foundation/AcceleratedClock.h"
#include "core/store/Storage.h"

using namespace tlnsys;

namespace {

constexpr std::uint32_t kRate = 10;
// The day: an ordinary one (no leap second, no change of the year). The program runs in UTC.
const std::time_t kMidnight = tlntest::UtcTime(2026, 7, 1);
// What the thermometer gives in each hour of the simulated time (°C): 22:00, 23:00, 00:00.
constexpr double kCelsius22 = 23.0, kCelsius23 = 21.5, kCelsius00 = 18.25;
// A reading goes to the slot of the refresh pass that takes it up, a little after the
// thermometer gave it (the 1-Wire cycle and the pass: a few seconds of real time, more under
// load); and the test's clock runs a little ahead of the program's (it starts before the program
// does). Slots this close to a change of the temperature may hold either: about 5 s of real time.
constexpr int kChangeMarginSlots = 1 + static_cast<int>(kRate) / 2;

bool LongForm() {
    const char* v = std::getenv("TLN_SYSTEM_DAY_LONG");
    return v && *v && *v != '0';
}

double CelsiusAt(std::time_t t) {
    const int hour = DaySlotOf(t) / 360;
    return hour == 22 ? kCelsius22 : hour == 23 ? kCelsius23 : hour == 0 ? kCelsius00 : 20.0;
}

// Every filled slot of first..end-1 holds the value; the number of filled ones.
int ExpectFilledWith(const std::vector<int>& slots, int first, int end, int value, const char* what) {
    int filled = 0;
    for (int i = first; i < end; ++i) {
        const int v = slots[static_cast<std::size_t>(i)];
        if (v == 0)
            continue;
        ++filled;
        EXPECT_EQ(v, value) << what << ", slot " << i;
    }
    return filled;
}

TEST(DayInMinutes, TheMidnightFilesHoldWhatTheThermometerGave) {
    const bool longForm = LongForm();
    // The search takes about a minute of real time before anything is recorded; the midnight
    // (and in the long form the hour change at 23:00) comes 120 s after the start. (At twenty
    // times the pace, with 100 s, a loaded machine left too few slots on both sides of the
    // midnight: the search ended late and the stop came soon after it.)
    const std::time_t firstChange = kMidnight - (longForm ? 3600 : 0);
    const std::time_t start = firstChange - 120 * static_cast<std::time_t>(kRate);

    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const CAcceleratedClock clock(start, kRate);
    oneWire.Thermometer().SetTemperature(CelsiusAt(start));
    CThermometerOnClock follower(oneWire.Thermometer(), clock, CelsiusAt);
    ASSERT_TRUE(home.Start(kSearchLimit, {"TZ=UTC", "TLN_TEST_CLOCK_START=" + std::to_string(start),
                                          "TLN_TEST_CLOCK_RATE=" + std::to_string(kRate)}))
        << home.Output() << home.EventLog();
    EXPECT_NE(home.EventLog().find("Test clock"), std::string::npos) << "the test clock is not in the event log";

    // Recording before the first change, or the scenario cannot show it.
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(
        [&](const std::string& body) { return LinkedValue(body, kThermometerRow) == ListValueText(CelsiusAt(start)); },
        std::chrono::seconds(30), &page))
        << page;
    const std::time_t recording = clock.Now();
    std::printf("recording from %s %02d:%02d (simulated), the change at %02d:00\n", UtcDayFolder(recording).c_str(),
                DaySlotOf(recording) / 360, DaySlotOf(recording) % 360 / 6, DaySlotOf(firstChange) / 360);
    ASSERT_LT(recording, firstChange - 20 * kChangeMarginSlots)
        << "the search took too long: the change came before the recording";

    // Through the midnight and four simulated minutes into the new day (the page's temperature
    // follows).
    const std::time_t end = kMidnight + 240;
    EXPECT_TRUE(home.WaitForListPage(
        [&](const std::string& body) {
            return clock.Now() >= end && LinkedValue(body, kThermometerRow) == ListValueText(kCelsius00);
        },
        std::chrono::seconds(60 + (end - clock.Now()) / kRate), &page))
        << page;
    ASSERT_EQ(home.Stop(), 0) << home.Output(); // the clean stop writes the new day's file
    const std::time_t stopped = clock.Now();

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

    // The day before: nothing before the recording began; hour by hour what the thermometer gave.
    const int first = DaySlotOf(recording) - kChangeMarginSlots;
    EXPECT_EQ(ExpectFilledWith(day->slots, 0, first, 0, "before the recording"), 0);
    const int hour23 = 23 * 360;
    int filled23 = 0;
    if (longForm) {
        const int filled22 = ExpectFilledWith(day->slots, first, hour23, TemperatureSlot(kCelsius22), "hour 22");
        EXPECT_GE(filled22, 10);
        std::printf("hour 22: %d slots (%s), year slot %d = %d\n", filled22, ListValueText(kCelsius22).c_str(),
                    YearSlotOf(kMidnight - 1), year->slots[static_cast<std::size_t>(YearSlotOf(kMidnight - 1))]);
        filled23 = ExpectFilledWith(day->slots, hour23 + kChangeMarginSlots, kDaySlots - kChangeMarginSlots,
                                    TemperatureSlot(kCelsius23), "hour 23");
    } else {
        filled23 = ExpectFilledWith(day->slots, first + 2 * kChangeMarginSlots, kDaySlots - kChangeMarginSlots,
                                    TemperatureSlot(kCelsius23), "hour 23");
    }
    EXPECT_GE(filled23, 10); // a slot for every refresh pass of real time, nearly

    // The new day: its first minutes, until the stop.
    const int filled00 = ExpectFilledWith(next->slots, kChangeMarginSlots, DaySlotOf(stopped) - 1,
                                          TemperatureSlot(kCelsius00), "hour 0");
    EXPECT_GE(filled00, 3);
    EXPECT_EQ(ExpectFilledWith(next->slots, DaySlotOf(stopped) + kChangeMarginSlots, kDaySlots, 0, "after the stop"),
              0);

    // The year file: the hour change into hour h of a day writes the mean of the hour before at
    // index h of that day, so the midnight puts the mean of 23:00 at index 0 of the day before.
    const int yearSlot = YearSlotOf(kMidnight - 1) - 23;
    EXPECT_EQ(year->slots[static_cast<std::size_t>(yearSlot)], MeanOfFilled(day->slots, hour23, kDaySlots));
    // The mean lies within what the thermometer gave: the slots next to the change may hold the
    // new day's temperature already (the thermometer's clock runs a little ahead of the program's,
    // more on a loaded machine).
    EXPECT_GE(year->slots[static_cast<std::size_t>(yearSlot)], TemperatureSlot(kCelsius00));
    EXPECT_LE(year->slots[static_cast<std::size_t>(yearSlot)], TemperatureSlot(kCelsius23));
    if (longForm) {
        EXPECT_EQ(year->slots[static_cast<std::size_t>(yearSlot + 23)], MeanOfFilled(day->slots, 22 * 360, hour23));
    }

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

    std::printf("day %s: %d slots of 23:00 (%s), new day: %d slots (%s), year slot %d = %d\n",
                UtcDayFolder(kMidnight - 1).c_str(), filled23, ListValueText(kCelsius23).c_str(), filled00,
                ListValueText(kCelsius00).c_str(), yearSlot, year->slots[static_cast<std::size_t>(yearSlot)]);
}

} // namespace
