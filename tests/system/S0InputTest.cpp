// S0 input: an S0 adapter on the modem lines of a USB serial converter, with an electricity
// meter's pulse contact on it (1000 pulses a kilowatt hour). The search recognises the adapter by
// its loops (RTS to CTS, DTR to DSR) on its COM number, the list page shows its power and energy
// rows, and the pulses the meter gives reach them: the power from the pulse rate, the energy from
// every pulse counted.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "House.h"
#include "S0Adapter.h"
#include "ServiceUnderTest.h"

using namespace tlnsys;
using namespace std::chrono_literals;

namespace {

constexpr int kCom = 26;

// The power row is listed with an empty value cell (it has no chart link then).
bool PowerRowEmpty(const std::string& page) {
    const std::string name = "S0-Adapter 1";
    return page.find(">" + name + "</td>") != std::string::npos && NamedValue(page, name).empty();
}

TEST(S0Input, TheMetersPulsesReachTheListPage) {
    CS0Adapter adapter;
    ASSERT_TRUE(adapter.IsReady());
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(kCom, adapter.Path(), kS0Converter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    // The detailed view: values with four decimals, so the energy row shows every pulse.
    ASSERT_TRUE(home.Preset("Application", "VT", "2"));
    ASSERT_TRUE(home.Start(kSearchLimit, adapter.Environment())) << home.Output() << home.EventLog();

    EXPECT_TRUE(LogsS0AdapterOn(home.EventLog(), kCom)) << home.EventLog();
    // Before the first pulse the energy row shows the total the input keeps, 0 kWh, and the power
    // row nothing: the power is the pulse rate of a counting window, and a window closes only at a
    // pulse, so no power is known yet. (Until the first refresh pass the rows hold what they were
    // built with; the wait takes the page once a pass has written them.)
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(
        [](const std::string& body) { return S0Row(body, "01.1") == "0" && PowerRowEmpty(body); }, 30s, &page))
        << page << home.EventLog();

    // The input thread feeds the contact from DTR once its line tests are over; from then on it
    // leaves the lines alone.
    ASSERT_TRUE(adapter.WaitFed(1500ms, 60s)) << "DTR " << adapter.Dtr() << " RTS " << adapter.Rts();
    // A pulse a second: 3600 Wh an hour. Each window closes at its first pulse more than 4 s after
    // it began, so the windows hold five pulses in five seconds; the first one began before the
    // pulses did and gives a lower rate. (The input thread polls RI every few milliseconds and the
    // driver's change count catches a pulse it slept through; a second pulse within one stall of
    // the thread would be lost, so the pulses keep a second apart.)
    adapter.StartPulses(1000ms);
    EXPECT_TRUE(home.WaitForListPage(
        [](const std::string& body) {
            const double watts = std::atof(S0Row(body, "01").c_str());
            return watts > 3500 && watts < 3700;
        },
        60s, &page))
        << page;
    adapter.StopPulses();
    std::printf("power %s W after %d pulses\n", S0Row(page, "01").c_str(), adapter.Given());

    const bool shown = PulsesCounted(home, adapter, page);
    EXPECT_TRUE(shown) << adapter.Given() << " pulses given\n" << page;
    std::printf("%d pulses given, the energy row shows %s kWh\n", adapter.Given(), S0Row(page, "01.1").c_str());
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
