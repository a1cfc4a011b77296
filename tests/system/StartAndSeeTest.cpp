// Start and see: the service searches the house, finds the serial 1-Wire adapter and its five
// devices, and its list page shows their rows with the values the simulators hold; a changed
// temperature reaches the page within a few refresh passes.

#include <gtest/gtest.h>

#include "House.h"
#include "ServiceUnderTest.h"

using namespace tlnsys;

namespace {

TEST(StartAndSee, TheListPageShowsTheOneWireCorner) {
    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();

    // The thermometer row shows the simulated temperature in °C.
    std::string page;
    EXPECT_TRUE(home.WaitForListPage(
        [](const std::string& body) {
            return LinkedValue(body, kThermometerRow) == ListValueText(COneWireCorner::kCelsius);
        },
        std::chrono::seconds(60), &page))
        << page << home.EventLog();
    for (const char* rom : kOneWireRomIds)
        EXPECT_NE(page.find(rom), std::string::npos) << rom;
    EXPECT_NE(home.EventLog().find("TLN-Adapter"), std::string::npos);

    oneWire.Thermometer().SetTemperature(23.0);
    EXPECT_TRUE(home.WaitForListPage(
        [](const std::string& body) { return LinkedValue(body, kThermometerRow) == ListValueText(23.0); },
        std::chrono::seconds(30), &page))
        << page;
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
