// Unplug and replug: a converter is pulled out (its pseudo-terminal goes away) and plugged in
// again under the same name; in the long form an adapter also falls silent behind a converter
// that stays. While a device is gone no new reading reaches the page; once it is back the
// reading taken meanwhile shows, the event log holds one entry of the loss and one of the
// return, and no thread of the service is left spinning.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// True once the service's event log holds the entry (polled until the limit).
bool LoggedWithin(CServiceHome& home, const std::string& entry, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (CountOf(home.EventLog(), entry) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // polling the service's file
    return CountOf(home.EventLog(), entry) > 0;
}

// The entries of any device but a 1-Wire adapter that was lost and came back.
const std::string kDeviceLost = "\tDevice lost.........\t";
const std::string kDeviceBack = "\tDevice back.........\t";
// The serial 1-Wire adapter's on COM20.
const std::string kAdapterLost =
    "\tAdapter lost........\t[Die Verbindung zum TarvelinNet-Adapter ist unterbrochen]\t[20]\r\n";
const std::string kAdapterBack =
    "\tAdapter back........\t[Die Verbindung zum TarvelinNet-Adapter besteht wieder]\t[20]\r\n";

// The list page shows the temperature.
std::function<bool(const std::string&)> Shows(double celsius) {
    return
        [text = ListValueText(celsius)](const std::string& body) { return LinkedValue(body, kThermometerRow) == text; };
}

// The service with the 1-Wire corner's adapter on COM20, once the thermometer is on the page.
void StartWithTheCorner(CServiceHome& home, COneWireCorner& oneWire) {
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(Shows(COneWireCorner::kCelsius), std::chrono::seconds(60), &page)) << page;
}

// The event log holds the loss once and after it the return once; the service is not left
// spinning (a thread left so would take a whole core; the read cycles and the refresh pass take a
// few per cent, more under the sanitizers); it stops cleanly.
void ExpectOneLossThenOneReturnAndNothingSpinning(CServiceHome& home, const std::string& lost,
                                                  const std::string& back) {
    const std::string log = home.EventLog();
    EXPECT_EQ(CountOf(log, lost), 1) << log;
    EXPECT_EQ(CountOf(log, back), 1) << log;
    EXPECT_LT(log.find(lost), log.find(back)) << log;
    const double share = CpuShare(home.Pid(), std::chrono::seconds(10));
    std::printf("CPU after the replug: %.1f %% of one core\n", 100.0 * share);
    EXPECT_LT(share, 0.5);
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

// The long form: the adapter chip falls silent behind a converter that stays (a cable pulled
// from the adapter). The loss is known only once the read cycle under way has given up, which
// takes minutes: every failed read resynchronises the silent chip with its time-outs. Runs only
// when asked (TLN_SYSTEM_SILENT_ADAPTER=1, scripts/system-test.sh --long).
TEST(UnplugAndReplug, TheOneWireReadingsStopAndComeBack) {
    const char* wanted = std::getenv("TLN_SYSTEM_SILENT_ADAPTER");
    if (!wanted || !*wanted || *wanted == '0')
        GTEST_SKIP() << "a silent adapter is found lost after minutes: TLN_SYSTEM_SILENT_ADAPTER=1 runs it";
    COneWireCorner oneWire;
    CServiceHome home;
    StartWithTheCorner(home, oneWire);
    if (HasFatalFailure())
        return;
    std::string page;

    // The service has no window for the balloon of a lost adapter: the event log tells it, once
    // for the loss and once for the return (the adapter is retried every few seconds meanwhile).
    const std::string& lost = kAdapterLost;
    const std::string& back = kAdapterBack;

    const auto unplugged = std::chrono::steady_clock::now();
    oneWire.Unplug();
    oneWire.Thermometer().SetTemperature(19.0);
    // The new reading cannot come while the adapter is silent (the page is looked at for 10 s).
    EXPECT_FALSE(home.WaitForListPage(Shows(19.0), std::chrono::seconds(10)));
    // The loss is known once the cycle under way has ended, the adapter was released and could
    // not be taken again. That takes minutes under the sanitizers: the cycle goes on reading the
    // node it was at, and every failed read resynchronises the silent chip with its time-outs.
    EXPECT_TRUE(LoggedWithin(home, lost, std::chrono::seconds(300))) << home.EventLog();
    std::printf("Loss logged %.1f s after the unplug\n", SecondsSince(unplugged));

    oneWire.Replug();
    EXPECT_TRUE(home.WaitForListPage(Shows(19.0), std::chrono::seconds(60), &page)) << page;
    EXPECT_TRUE(LoggedWithin(home, back, std::chrono::seconds(20)));
    ExpectOneLossThenOneReturnAndNothingSpinning(home, lost, back);
}

// The adapter's converter is pulled out: its terminal goes away, and comes back under the same
// name. The readings stop and come back, with one loss and one return in the event log.
TEST(UnplugAndReplug, TheOneWireConverterIsPulledOutAndPluggedIn) {
    COneWireCorner oneWire;
    CServiceHome home;
    StartWithTheCorner(home, oneWire);
    if (HasFatalFailure())
        return;
    std::string page;

    const auto unplugged = std::chrono::steady_clock::now();
    oneWire.PullConverter();
    oneWire.Thermometer().SetTemperature(19.0);
    EXPECT_TRUE(LoggedWithin(home, kAdapterLost, std::chrono::seconds(120))) << home.EventLog();
    std::printf("Converter's loss logged %.1f s after the unplug\n", SecondsSince(unplugged));
    EXPECT_FALSE(home.WaitForListPage(Shows(19.0), std::chrono::seconds(5))); // nothing new while it is out

    ASSERT_TRUE(oneWire.PlugConverterIn(std::chrono::seconds(60))) << "the terminal did not come back under its name";
    const auto replugged = std::chrono::steady_clock::now();
    EXPECT_TRUE(home.WaitForListPage(Shows(19.0), std::chrono::seconds(90), &page)) << page << home.EventLog();
    EXPECT_TRUE(LoggedWithin(home, kAdapterBack, std::chrono::seconds(20))) << home.EventLog();
    std::printf("Temperature back on the page %.1f s after the replug\n", SecondsSince(replugged));
    ExpectOneLossThenOneReturnAndNothingSpinning(home, kAdapterLost, kAdapterBack);
}

// The receiver's converter is pulled out and plugged in again: its terminal goes away and comes
// back under the same name. The event log holds one "Device lost" and, after it, one "Device
// back" entry; the rows follow the receiver again.
TEST(UnplugAndReplug, TheReceiverIsLostAndComesBack) {
    CNmeaReceiver receiver;
    CServiceHome home;
    ASSERT_TRUE(ConfigureReceiver(home, 22, receiver));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();
    const auto latitude = [](double degrees) {
        return [text = ListValueText(degrees)](const std::string& body) {
            return NamedValue(body, "Breitengrad") == text;
        };
    };
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(latitude(CNmeaReceiver::kLatitude), std::chrono::seconds(60), &page)) << page;

    const auto unplugged = std::chrono::steady_clock::now();
    receiver.Unplug();
    EXPECT_TRUE(LoggedWithin(home, kDeviceLost, std::chrono::seconds(60))) << home.EventLog();
    std::printf("Receiver's loss logged %.1f s after the unplug\n", SecondsSince(unplugged));

    receiver.MoveTo(50.5, 8.25, 123.5, 5);
    ASSERT_TRUE(receiver.Replug(std::chrono::seconds(60))) << "the terminal did not come back under its name";
    const auto replugged = std::chrono::steady_clock::now();
    EXPECT_TRUE(home.WaitForListPage(latitude(50.5), std::chrono::seconds(60), &page)) << page;
    EXPECT_TRUE(LoggedWithin(home, kDeviceBack, std::chrono::seconds(20))) << home.EventLog();
    std::printf("Receiver back on the page %.1f s after the replug\n", SecondsSince(replugged));
    ExpectOneLossThenOneReturnAndNothingSpinning(home, kDeviceLost, kDeviceBack);
}

} // namespace
