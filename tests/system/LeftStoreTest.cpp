// A store left by a killed program: the next start takes it over before its search, so a clean
// stop writes the slots recorded before the kill to the day file even when the device is not
// found again.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <thread>

#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

namespace {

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
    std::this_thread::sleep_for(std::chrono::seconds(12)); // a few whole slots recorded
    const std::time_t killed = std::time(nullptr);
    home.Kill();
    const std::string dayFolder = home.DataRoot() + "Data/" + UtcDayFolder(killed);
    const int slot = DaySlotOf(killed) - 1; // the last slot that ended before the kill
    {
        const auto day = ReadStoredFile(FindRowFile(dayFolder, kOneWireRomIds[0]), kDaySlots);
        std::printf("after the kill the day file %s slot %d\n",
                    day && day->slots[static_cast<std::size_t>(slot)] != 0 ? "holds" : "lacks", slot);
    }

    // The converter is gone: the next start does not find the thermometer, and stops cleanly.
    oneWire.PullConverter();
    ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();
    EXPECT_NE(LinkedValue(home.Get("/").body, kThermometerRow), expected) << "the thermometer was found again";
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    const std::string path = FindRowFile(dayFolder, kOneWireRomIds[0]);
    const auto day = ReadStoredFile(path, kDaySlots);
    ASSERT_TRUE(day) << "day file " << path;
    EXPECT_EQ(day->slots[static_cast<std::size_t>(slot)], TemperatureSlot(COneWireCorner::kCelsius))
        << "slot " << slot << " recorded before the kill";
}

} // namespace
