// Start and see: the service searches the house, finds the serial 1-Wire adapter and its five
// devices, and its list page shows their rows with the values the simulators hold; a changed
// temperature reaches the page within a few read cycles.

#include <gtest/gtest.h>

#include "House.h"
#include "ServiceUnderTest.h"

using namespace tlnsys;

namespace {

// The reads of a temperature by which the list page shows it, counted from when its row is on
// the page or from when it was set. A read's value is handled before the next read cycle begins
// (SetTemperatureTakenUp), and the page refreshes from the rows once a second, more often than a
// cycle reads (its conversion alone waits a second): on an idle machine the first read shows. The
// bound follows the program's pace, not the machine's speed, and still catches a page that stays
// behind what the program read.
constexpr int kReadsUntilShown = 3;

TEST(StartAndSee, TheListPageShowsTheOneWireCorner) {
    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();

    // The rows of the adapter's devices are built once its first enumeration found them, after
    // the search; only a hang keeps them away.
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(
        [](const std::string& body) { return body.find(kOneWireRomIds[0]) != std::string::npos; }, kStartLimit, &page))
        << page << home.EventLog();
    // The thermometer row shows the simulated temperature in °C.
    EXPECT_TRUE(WaitForListPageWithinReads(
        home, oneWire.Thermometer(), kReadsUntilShown,
        [](const std::string& body) {
            return LinkedValue(body, kThermometerRow) == ListValueText(COneWireCorner::kCelsius);
        },
        &page))
        << oneWire.Thermometer().ReadsOfSetTemperature() << " reads\n"
        << page << home.EventLog();
    for (const char* rom : kOneWireRomIds)
        EXPECT_NE(page.find(rom), std::string::npos) << rom;
    EXPECT_NE(home.EventLog().find("TLN-Adapter"), std::string::npos);

    oneWire.Thermometer().SetTemperature(23.0);
    EXPECT_TRUE(WaitForListPageWithinReads(
        home, oneWire.Thermometer(), kReadsUntilShown,
        [](const std::string& body) { return LinkedValue(body, kThermometerRow) == ListValueText(23.0); }, &page))
        << oneWire.Thermometer().ReadsOfSetTemperature() << " reads\n"
        << page;
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
