// Position: an NMEA receiver on the COM port the user configured for it. The service finds it
// there, its Position rows show the receiver's latitude, longitude and altitude, and
// a move of the receiver reaches the list page.

#include <gtest/gtest.h>

#include <string>

#include "House.h"
#include "ServiceUnderTest.h"

using namespace tlnsys;

namespace {

TEST(Position, TheRowsFollowTheReceiver) {
    CNmeaReceiver receiver;
    CServiceHome home;
    ASSERT_TRUE(ConfigureReceiver(home, 22, receiver));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();

    // The rows by name (ISO-8859-1 on the page): latitude, longitude, altitude.
    const auto shows = [](double latitude, double longitude, double altitude) {
        return [=](const std::string& body) {
            return NamedValue(body, "Breitengrad") == ListValueText(latitude) &&
                   NamedValue(body, "L\xE4ngengrad") == ListValueText(longitude) &&
                   NamedValue(body, "H\xF6he") == ListValueText(altitude);
        };
    };
    std::string page;
    EXPECT_TRUE(
        home.WaitForListPage(shows(CNmeaReceiver::kLatitude, CNmeaReceiver::kLongitude, CNmeaReceiver::kAltitude),
                             std::chrono::seconds(60), &page))
        << page << home.EventLog();

    receiver.MoveTo(50.5, 8.25, 123.5, 5);
    EXPECT_TRUE(home.WaitForListPage(shows(50.5, 8.25, 123.5), std::chrono::seconds(30), &page)) << page;
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
