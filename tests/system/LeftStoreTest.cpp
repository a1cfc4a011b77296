// A store left by a killed program: the next start takes it over before its search, so a clean
// stop writes the slots recorded before the kill to the day file even when the device is not
// found again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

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
    const std::vector<std::string> env{"TZ=UTC"}; // the day's slots in UTC, as the parser reads them
    ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();
    const std::string expected = ListValueText(COneWireCorner::kCelsius);
    ASSERT_TRUE(
        home.WaitForListPage([&](const std::string& body) { return LinkedValue(body, kThermometerRow) == expected; },
                             std::chrono::seconds(60)))
        << home.Output();
    // The kill comes at least 40 s after a 5-minute boundary (the day file is written at each):
    // the slots recorded since then are in the store's memory only.
    const std::time_t recording = std::time(nullptr);
    while (std::time(nullptr) - recording < 20 || std::time(nullptr) % 300 < 40)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::time_t killed = std::time(nullptr);
    home.Kill();
    const std::string dayFolder = home.DataRoot() + "Data/" + UtcDayFolder(killed);
    const int first = std::max(DaySlotOf(recording), DaySlotOf(killed - killed % 300));
    const int last = DaySlotOf(killed);
    ASSERT_LT(first, last) << "the day changed meanwhile";
    ASSERT_EQ(FilledSlots(dayFolder, first, last), std::vector<int>{}) << "written before the kill";

    // The converter is gone: the next start does not find the thermometer, and stops cleanly.
    oneWire.PullConverter();
    ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();
    EXPECT_NE(LinkedValue(home.Get("/").body, kThermometerRow), expected) << "the thermometer was found again";
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    const auto filled = FilledSlots(dayFolder, first, last);
    std::printf("after the stop the day file holds %zu slots of slots %d..%d\n", filled.size(), first, last);
    EXPECT_FALSE(filled.empty()) << "the slots recorded before the kill are not in the day file";
    for (const int v : filled)
        EXPECT_EQ(v, TemperatureSlot(COneWireCorner::kCelsius));
}

} // namespace
