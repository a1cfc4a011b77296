// Position: an NMEA receiver on the COM port the user configured for it. The service finds it
// there, its Position rows show the receiver's latitude, longitude and altitude, and
// a move of the receiver reaches the list page. The day files of its rows hold the receiver's
// values from the first slot of every start on, its positions too while it replays a log. Two
// receivers keep their own rows.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;
using namespace std::chrono_literals;

namespace {

// The value cell of the row of the list page whose spark-line belongs to the row id ("" when there
// is none): the third cell of its table row (number, name, value).
std::string RowValueOfId(const std::string& page, const std::string& id) {
    const auto at = page.find("class='1_" + id + "_0'");
    const auto row = at == std::string::npos ? std::string::npos : page.rfind("<tr", at);
    if (row == std::string::npos)
        return {};
    auto cell = row;
    for (int k = 0; k < 3; ++k) {
        cell = page.find("<td", cell + 1);
        if (cell == std::string::npos || cell > at)
            return {};
    }
    const auto start = page.find('>', cell);
    const auto end = page.find('<', start);
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                  : page.substr(start + 1, end - start - 1);
}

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

// A receiver whose first GGA comes after the program built its tree (the search and the receiver's
// first seconds saw only its RMC): its root shows without rows at first, and gains its position
// rows with that sentence; they show the receiver's position.
TEST(Position, TheRowsComeWithTheFirstPositionSentenceAfterTheStart) {
    CNmeaReceiver receiver;
    receiver.SendGga(false);
    CServiceHome home;
    ASSERT_TRUE(ConfigureReceiver(home, 22, receiver));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();

    std::string page;
    ASSERT_TRUE(home.WaitForListPage(
        [](const std::string& body) { return body.find(">Position 1</td>") != std::string::npos; }, 60s, &page))
        << page << home.EventLog();
    EXPECT_EQ(NamedValue(page, "Breitengrad"), "") << "position rows without a position sentence";

    receiver.SendGga(true);
    EXPECT_TRUE(home.WaitForListPage(
        [&](const std::string& body) {
            return NamedValue(body, "Breitengrad") == ListValueText(CNmeaReceiver::kLatitude) &&
                   NamedValue(body, "H\xF6he") == ListValueText(CNmeaReceiver::kAltitude);
        },
        60s, &page))
        << page << home.EventLog();
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

// The receiver's thread starts with cleared values and the rows exist from the search on: until
// the receiver's first sentences came, a row has nothing of it to store. Every filled slot of a
// start and of the start after it holds the value the receiver sends.
TEST(Position, EveryStoredSlotIsTheReceiversValue) {
    // Rows whose day files have two-byte slots, by ROM id, and the slot of the receiver's value
    // under the row's numbers (zero point, end value, range).
    const struct {
        const char* row;
        const char* romId;
        int slot;
    } rows[] = {
        {"altitude", "020000000000F2", 10989},    // (545.4 m + 553.5) x 65535 / 6553.5
        {"geoid height", "030000000000F3", 6004}, // (46.9 m + 553.5) x 10
        {"course", "050000000000F5", 8440},       // 84.4 degrees x 100
        {"precision", "060000000000F6", 90},      // HDOP 0.9 x 100
        {"satellites", "070000000000F7", CNmeaReceiver::kSatellites},
    };
    CNmeaReceiver receiver;
    CServiceHome home;
    ASSERT_TRUE(ConfigureReceiver(home, 22, receiver));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    // The stepped test clock: each start begins where the one before ended, in a slot of its own.
    const std::time_t clockStart = tlntest::UtcTime(2026, 3, 2, 6);
    CClockSteps clock(home.Home() + "/clock-steps", clockStart);
    const std::string altitude = ListValueText(CNmeaReceiver::kAltitude);
    for (const char* run : {"first start", "start again"}) {
        SCOPED_TRACE(run);
        // Passes in the start's slot until the altitude shows (the first of them may come before
        // the receiver's first sentences), then a few slots of the receiver's values.
        std::string page;
        ASSERT_TRUE(StartSteppedUntil(
            home, clock, [&](const std::string& p) { return NamedValue(p, "H\xF6he") == altitude; }, 60s, &page))
            << clock.LastError() << "\n"
            << home.Output() << home.EventLog() << page;
        for (int slot = 0; slot < 3; ++slot)
            ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
        ASSERT_EQ(home.Stop(), 0) << home.Output();
        clock.MoveOn(10);
    }

    const std::string day = home.DataRoot() + "Data/" + UtcDayFolder(clockStart);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        const auto file = ReadStoredFile(FindRowFile(day, r.romId), kDaySlots);
        ASSERT_TRUE(file) << "no day file of " << r.romId << " in " << day;
        std::vector<int> expected(file->slots.size(), 0);
        int filled = 0;
        for (std::size_t i = 0; i < file->slots.size(); ++i) {
            if (file->slots[i] != 0) {
                expected[i] = r.slot;
                ++filled;
            }
        }
        EXPECT_GE(filled, 4) << "slots of both starts";
        EXPECT_TRUE(SlotsMatch(file->slots, expected)) << SlotDifferences(file->slots, expected);
    }
}

// A receiver moving at 22.4 knots, without a GSA, loses its fix for five minutes of the program's
// clock and sends the short sentences of a receiver without one; then it has a fix again at
// another place. While it has none, no row of its position, height or motion stores a slot, not
// even a 0 (the list page keeps their last values), while the satellites row stores the 0 it sends
// and the precision row its 99.99. With the fix back every row stores again. All along the speed
// it sends with a fix is stored, though no GSA tells a fix mode.
TEST(Position, WithoutAFixNoPositionRowStoresASlot) {
    const struct {
        const char* row;
        const char* romId;
        int slotBytes;
    } positionRows[] = {
        {"longitude", "000000000000F0", 4},    {"latitude", "010000000000F1", 4}, {"altitude", "020000000000F2", 2},
        {"geoid height", "030000000000F3", 2}, {"speed", "040000000000F4", 2},    {"course", "050000000000F5", 2},
    };
    constexpr int kLostSlots = 30; // five minutes
    CNmeaReceiver receiver;
    CServiceHome home;
    ASSERT_TRUE(ConfigureReceiver(home, 22, receiver));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const std::time_t clockStart = tlntest::UtcTime(2026, 3, 2, 6);
    CClockSteps clock(home.Home() + "/clock-steps", clockStart);
    const std::string altitude = ListValueText(CNmeaReceiver::kAltitude);
    std::string page;
    const auto pageShows = [&](const char* name, const std::string& value) {
        return [&, name, value] {
            page = home.Get("/").body;
            return NamedValue(page, name) == value;
        };
    };

    // Slots first..first+2 with the fix; the fix is lost in slot first+2.
    ASSERT_TRUE(StartSteppedUntil(
        home, clock, [&](const std::string& p) { return NamedValue(p, "H\xF6he") == altitude; }, 60s, &page))
        << clock.LastError() << "\n"
        << home.Output() << home.EventLog() << page;
    const int first = DaySlotOf(clock.Now());
    for (int slot = 0; slot < 2; ++slot)
        ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
    receiver.SetFix(false);
    EXPECT_TRUE(clock.StepUntil(pageShows("Sichtbare Satelliten", "0"), 30s)) << "the satellites row shows no 0\n"
                                                                              << clock.LastError() << page;
    // Slots first+3 .. first+32 without a fix.
    for (int slot = 0; slot < kLostSlots; ++slot)
        ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
    // The fix is back at another place in slot first+33, which holds only samples with the fix;
    // three slots more.
    receiver.MoveTo(50.5, 8.25, 123.5, 5);
    receiver.SetFix(true);
    ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
    EXPECT_TRUE(clock.StepUntil(pageShows("Breitengrad", ListValueText(50.5)), 60s))
        << "the latitude row shows no new position\n"
        << clock.LastError() << page;
    for (int slot = 0; slot < 3; ++slot)
        ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    const int lost = first + 3;
    const int back = lost + kLostSlots;
    const int end = back + 4;
    const std::string day = home.DataRoot() + "Data/" + UtcDayFolder(clockStart);
    // Every slot of a row: what it held with the fix before (slots first..lost-1), in the slots
    // without one, and with the fix again (back..end-1); nothing before or after.
    const auto expect = [&](int before, int without, int again) {
        std::vector<int> slots(kDaySlots, kEmptySlot);
        for (int i = first; i < end; ++i)
            slots[static_cast<std::size_t>(i)] = i < lost ? before : i < back ? without : again;
        return slots;
    };
    for (const auto& r : positionRows) {
        SCOPED_TRACE(r.row);
        const auto file = ReadStoredFile(FindRowFile(day, r.romId), kDaySlots, r.slotBytes);
        ASSERT_TRUE(file) << "no day file of " << r.romId << " in " << day;
        const std::vector<int> stored = SampleSlots(*file);
        const int before = stored[static_cast<std::size_t>(first + 1)];
        const int again = stored[static_cast<std::size_t>(back + 1)];
        EXPECT_NE(before, kEmptySlot) << "nothing stored with the fix";
        EXPECT_NE(before, 0) << "a 0 stored with the fix";
        EXPECT_NE(again, kEmptySlot) << "nothing stored with the fix back";
        std::vector<int> expected = expect(before, kEmptySlot, again);
        expected[static_cast<std::size_t>(first)] = kAnySlot; // the first passes may precede the receiver
        EXPECT_TRUE(SlotsMatch(stored, expected)) << SlotDifferences(stored, expected);
    }
    // The satellites and the precision follow the receiver, with a fix or without; the slots in
    // which the fix went and came hold samples of both.
    const struct {
        const char* row;
        const char* romId;
        int before, without, again;
    } seenRows[] = {
        {"satellites", "070000000000F7", CNmeaReceiver::kSatellites, 0, 5},
        {"precision", "060000000000F6", 90, 9999, 90}, // HDOP x 100
    };
    for (const auto& r : seenRows) {
        SCOPED_TRACE(r.row);
        const auto file = ReadStoredFile(FindRowFile(day, r.romId), kDaySlots);
        ASSERT_TRUE(file) << "no day file of " << r.romId << " in " << day;
        const std::vector<int> stored = SampleSlots(*file);
        std::vector<int> expected = expect(r.before, r.without, r.again);
        for (const int mixed : {first, lost - 1, back})
            expected[static_cast<std::size_t>(mixed)] = kAnySlot;
        EXPECT_TRUE(SlotsMatch(stored, expected)) << SlotDifferences(stored, expected);
    }
}

// The positions of a log as its fixture beside it lists them ("latitude longitude" in degrees a
// line, '#' starts a comment), and as a slot of the latitude and longitude files holds them.
struct SLogPositions {
    std::vector<double> latitudes;
    std::set<int> latitudeSlots;
    std::set<int> longitudeSlots;
};

SLogPositions ReadLogPositions(const std::string& fixture) {
    std::ifstream in(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/" + fixture);
    SLogPositions log;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double latitude = 0;
        double longitude = 0;
        if (line.empty() || line[0] == '#' || !(fields >> latitude >> longitude))
            continue;
        log.latitudes.push_back(latitude);
        log.latitudeSlots.insert(static_cast<int>(std::lround(latitude * 100000)));
        log.longitudeSlots.insert(static_cast<int>(std::lround(longitude * 100000)));
    }
    return log;
}

// The slots of a file that hold a value which is not one of the allowed ones, for a failure
// message; "" when there is none.
std::string SlotsNotIn(const std::vector<int>& slots, const std::set<int>& allowed, int& filled) {
    std::string wrong;
    filled = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == 0)
            continue;
        ++filled;
        if (!allowed.contains(slots[i]))
            wrong += "slot " + std::to_string(i) + ": " + std::to_string(slots[i]) + "\n";
    }
    return wrong;
}

// A receiver replaying a log of a receiver standing near 57.16 N, 2.12 W, on the program's own
// clock: every slot of the latitude and longitude files holds the log's position, the first slot
// of each start included (a slot is the mean of its samples, so one sample of anything else shows).
// The program's own position (the sun rows' place, kept in the first receiver's record while there
// is no receiver) is never one of them.
TEST(Position, EveryStoredPositionIsOneTheReceiverSent) {
    const SLogPositions log = ReadLogPositions("nmea/track/standing.positions");
    ASSERT_EQ(log.latitudes.size(), 1u);
    CNmeaLogReceiver receiver("nmea/track/standing.log");
    CServiceHome home;
    ASSERT_TRUE(ConfigureReceiver(home, 22, receiver.Path()));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const std::string latitude = ListValueText(log.latitudes.front());
    std::set<std::string> days;
    for (const char* run : {"first start", "start again"}) {
        SCOPED_TRACE(run);
        days.insert(UtcDayFolder(std::time(nullptr)));
        ASSERT_TRUE(home.Start(kSearchLimit, {"TZ=UTC"})) << home.Output() << home.EventLog();
        std::string page;
        EXPECT_TRUE(home.WaitForListPage(
            [&](const std::string& body) { return NamedValue(body, "Breitengrad") == latitude; }, 60s, &page))
            << page << home.EventLog();
        ASSERT_EQ(home.Stop(), 0) << home.Output();
        days.insert(UtcDayFolder(std::time(nullptr)));
    }

    const struct {
        const char* row;
        const char* romId;
        const std::set<int>& allowed;
    } rows[] = {
        {"longitude", "000000000000F0", log.longitudeSlots},
        {"latitude", "010000000000F1", log.latitudeSlots},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        int filled = 0;
        for (const std::string& day : days) {
            const std::string path = FindRowFile(home.DataRoot() + "Data/" + day, r.romId);
            if (path.empty())
                continue;
            const auto file = ReadStoredFile(path, kDaySlots, 4);
            ASSERT_TRUE(file) << path;
            int inFile = 0;
            EXPECT_EQ(SlotsNotIn(file->slots, r.allowed, inFile), "") << path;
            filled += inFile;
        }
        EXPECT_GE(filled, 1) << "the starts may share a slot";
    }
}

// Two receivers: the one on the COM number the user set (22) is found first, the other (COM 5) later
// by the search, which ends with the receiver records in port order: "Position 1" is the one on
// COM 5, "Position 2" the one on COM 22, though each receiver's thread started with the other
// record. Each receiver's position shows under its own rows after the search, while the other
// receiver is pulled out, and after it is plugged in again.
TEST(Position, TwoReceiversKeepTheirOwnRows) {
    CNmeaReceiver configured; // COM 22
    CNmeaReceiver searched;   // COM 5
    configured.MoveTo(50.5, 8.25, 123.5, 5);
    searched.MoveTo(47.25, 11.75, 700.0, 9);
    CServiceHome home;
    ASSERT_TRUE(ConfigureReceiver(home, 22, configured));
    ASSERT_TRUE(home.MapCom(5, searched.Path()));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();

    // Latitude and longitude of "Position <root>" by their row ids (the root's number less 1, the
    // row's place, zeros and the row's kind), which name the row's spark-line.
    const auto shows = [](int root, double latitude, double longitude) {
        return [=](const std::string& body) {
            const auto value = [&](int row, int kind) {
                char id[32];
                std::snprintf(id, sizeof id, "%X%X0000000000%02X", root - 1, row, kind);
                return RowValueOfId(body, id);
            };
            return value(1, 0xF1) == ListValueText(latitude) && value(0, 0xF0) == ListValueText(longitude);
        };
    };
    const auto both = [&](double lat1, double lon1, double lat2, double lon2) {
        return [=](const std::string& body) { return shows(1, lat1, lon1)(body) && shows(2, lat2, lon2)(body); };
    };
    std::string page;
    EXPECT_TRUE(home.WaitForListPage(both(47.25, 11.75, 50.5, 8.25), 60s, &page)) << page << home.EventLog();

    configured.Unplug();
    searched.MoveTo(47.5, 12.0, 710.0, 9);
    EXPECT_TRUE(home.WaitForListPage(shows(1, 47.5, 12.0), 30s, &page)) << "COM 5 while COM 22 is pulled out\n" << page;
    ASSERT_TRUE(configured.Replug(10s));
    configured.MoveTo(51.0, 9.5, 130.0, 6);
    searched.MoveTo(48.0, 12.5, 720.0, 9);
    EXPECT_TRUE(home.WaitForListPage(both(48.0, 12.5, 51.0, 9.5), 30s, &page)) << "both after COM 22 is back\n"
                                                                               << page << home.EventLog();
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
