// Unplug and replug: the serial 1-Wire adapter stops answering and answers again. While it is
// gone no new reading reaches the page; once it is back the reading taken meanwhile shows, the
// event log holds one entry of the loss and one of the return, and no thread of the service is
// left spinning.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "House.h"
#include "ServiceUnderTest.h"

using namespace tlnsys;

namespace {

// The share of one core the process used over the span (the span is slept through).
double CpuShare(pid_t pid, std::chrono::seconds span) {
    const double before = ProcessCpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span); // the measured span
    const double used = ProcessCpuSeconds(pid) - before;
    return used / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(UnplugAndReplug, TheOneWireReadingsStopAndComeBack) {
    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();
    const auto shows = [](double celsius) {
        return [text = ListValueText(celsius)](const std::string& body) {
            return LinkedValue(body, kThermometerRow) == text;
        };
    };
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(shows(COneWireCorner::kCelsius), std::chrono::seconds(60), &page)) << page;

    // The service has no window for the balloon of a lost adapter: the event log tells it, once
    // for the loss and once for the return (the adapter is retried every few seconds meanwhile).
    const std::string lost =
        "\tAdapter lost........\t[Die Verbindung zum TarvelinNet-Adapter ist unterbrochen]\t[20]\r\n";
    const std::string back =
        "\tAdapter back........\t[Die Verbindung zum TarvelinNet-Adapter besteht wieder]\t[20]\r\n";
    const auto logged = [&home](const std::string& entry, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (CountOf(home.EventLog(), entry) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // polling the service's file
        return CountOf(home.EventLog(), entry) > 0;
    };

    const auto unplugged = std::chrono::steady_clock::now();
    oneWire.Unplug();
    oneWire.Thermometer().SetTemperature(19.0);
    // The new reading cannot come while the adapter is silent (the page is looked at for 10 s).
    EXPECT_FALSE(home.WaitForListPage(shows(19.0), std::chrono::seconds(10)));
    // The loss is known once the cycle under way has ended, the adapter was released and could
    // not be taken again. That takes minutes under the sanitizers: the cycle goes on reading the
    // node it was at, and every failed read resynchronises the silent chip with its time-outs.
    EXPECT_TRUE(logged(lost, std::chrono::seconds(300))) << home.EventLog();
    std::printf("Loss logged %.1f s after the unplug\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - unplugged).count());

    oneWire.Replug();
    EXPECT_TRUE(home.WaitForListPage(shows(19.0), std::chrono::seconds(60), &page)) << page;
    EXPECT_TRUE(logged(back, std::chrono::seconds(20)));
    const std::string log = home.EventLog();
    EXPECT_EQ(CountOf(log, lost), 1) << log;
    EXPECT_EQ(CountOf(log, back), 1) << log;
    EXPECT_LT(log.find(lost), log.find(back)) << log;

    // A thread left spinning would take a whole core; the adapter's read cycle once a second and
    // the refresh pass take a few per cent (more under the sanitizers).
    const double share = CpuShare(home.Pid(), std::chrono::seconds(10));
    std::printf("CPU after the replug: %.1f %% of one core\n", 100.0 * share);
    EXPECT_LT(share, 0.5);
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
