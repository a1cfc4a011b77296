// A store left by a killed program: the next start takes it over before its search, so a clean
// stop writes the slots recorded before the kill to the day file even when the device is not
// found again.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

namespace {

// The filled slots first..last of the thermometer's day file (none when there is no file).
std::vector<int> FilledSlots(const std::string& dayFolder, int first, int last) {
    std::vector<int> filled;
    const auto day = ReadStoredFile(FindRowFile(dayFolder, kOneWireRomIds[0]), kDaySlots);
    for (int i = first; day && i <= last; ++i)
        if (day->slots[static_cast<std::size_t>(i)] != 0)
            filled.push_back(day->slots[static_cast<std::size_t>(i)]);
    return filled;
}

TEST(LeftStores, AStopBeforeTheSensorIsFoundAgainKeepsItsSlots) {
    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    // The stepped test clock from a plain morning (TZ=UTC: the day's slots in UTC, as the parser
    // reads them).
    CClockSteps clock(home.Home() + "/clock-steps", tlntest::UtcTime(2026, 3, 2, 10));
    const auto env = [&] {
        std::vector<std::string> e = clock.Environment();
        e.push_back("TZ=UTC");
        return e;
    };
    ASSERT_TRUE(home.Start(kSearchLimit, env())) << home.Output() << home.EventLog();
    const std::string expected = ListValueText(COneWireCorner::kCelsius);
    ASSERT_TRUE(clock.StepUntil([&] { return LinkedValue(home.Get("/").body, kThermometerRow) == expected; },
                                std::chrono::seconds(60)))
        << clock.LastError() << home.Output();
    // A step over the start-up (a rebuild of the rows in the first three minutes of the wall time
    // loses what was recorded), then a few slots once the program has read the thermometer in a
    // settled read cycle, all before the next 5-minute boundary (the day file is written at
    // each; the last step ends at 10:04:20): at the kill they are in the store's memory only.
    ASSERT_TRUE(clock.Step(230)) << clock.LastError() << home.Output();
    ASSERT_TRUE(SetTemperatureTakenUp(oneWire.Thermometer(), COneWireCorner::kCelsius))
        << "the program did not read the thermometer";
    const int first = DaySlotOf(clock.Now()) + 1;
    for (int slot = 0; slot < 3; ++slot)
        ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
    const int last = DaySlotOf(clock.Now());
    home.Kill();
    const std::string dayFolder = home.DataRoot() + "Data/" + UtcDayFolder(clock.Now());
    ASSERT_EQ(FilledSlots(dayFolder, first, last), std::vector<int>{}) << "written before the kill";

    // The converter is gone: the next start does not find the thermometer, and stops cleanly.
    oneWire.PullConverter();
    clock.MoveOn(10);
    ASSERT_TRUE(home.Start(kSearchLimit, env())) << home.Output() << home.EventLog();
    EXPECT_NE(LinkedValue(home.Get("/").body, kThermometerRow), expected) << "the thermometer was found again";
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    const auto filled = FilledSlots(dayFolder, first, last);
    std::printf("after the stop the day file holds %zu slots of slots %d..%d\n", filled.size(), first, last);
    EXPECT_FALSE(filled.empty()) << "the slots recorded before the kill are not in the day file";
    for (const int v : filled)
        EXPECT_EQ(v, TemperatureSlot(COneWireCorner::kCelsius));
}

} // namespace
