// Four SML meters pushing their files once a second, each named by a server id entry of eight
// bytes: two of ASCII ids with the same last four characters ("02280816" at 666 W, "01280816" at
// 444 W) and two of binary ids with the same head and tails of their own (06 45 4D 48 01 02 03 04
// at 222 W, 06 45 4D 48 05 06 07 08 at 111 W). The list page shows four meters, each with its own
// power, and the day folder holds four sets of files, each with its own meter's power: the binary
// ids are named by their bytes in hex, and of the two ASCII ids that end alike one keeps the name
// such a meter has always had ("00081600") while the other gets its COM number in it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"
#include "sim/SmlServerIdFile.h"

using namespace tlnsys;

// (A named namespace: the scenarios are compiled as one unit.)
namespace smlmeterids {

struct SMeter {
    int com;
    std::string serverId;
    double watts;
    const char* serial; // of the read head's converter
};

// The eight characters of each meter's row IDs that the page may show: the plain name of the
// ASCII ids and its forms with either COM number, and the hex tails of the binary ids.
const std::vector<std::string> kCandidateParts{"00081600", "00151600", "00161600", "01020304", "05060708"};

std::string PowerRowKind() {
    return "2002F8"; // register 2, the momentary power (0x2000F8 + 2 x 0x100)
}

// The power each candidate ID shows on the list page, for those that show one.
std::map<std::string, std::string> ShownPowers(const std::string& page) {
    std::map<std::string, std::string> shown;
    for (const std::string& part : kCandidateParts) {
        const std::string value = MeterRegister(page, part, 2);
        if (!value.empty())
            shown[part] = value;
    }
    return shown;
}

TEST(SmlMeterIds, MetersWhoseIdsEndAlikeStoreTheirOwnPower) {
    const SMeter meters[] = {
        {21, "02280816", 666, "FTSML021"},
        {22, "01280816", 444, "FTSML022"},
        {23, std::string("\x06\x45\x4D\x48\x01\x02\x03\x04", 8), 222, "FTSML023"},
        {24, std::string("\x06\x45\x4D\x48\x05\x06\x07\x08", 8), 111, "FTSML024"},
    };
    std::vector<std::unique_ptr<CPushingDevice>> devices;
    CServiceHome home;
    for (const SMeter& m : meters) {
        const std::string file = SmlServerIdFile(m.serverId, static_cast<std::uint32_t>(m.watts));
        ASSERT_FALSE(file.empty());
        devices.push_back(std::make_unique<CPushingDevice>([file] { return file; }, std::chrono::seconds(1)));
        ASSERT_TRUE(home.MapCom(m.com, devices.back()->Path(), {"0403", "6001", m.serial, ""}));
    }
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    CClockSteps clock{home.Home() + "/clock-steps", tlntest::UtcTime(2026, 6, 15, 10)};
    std::vector<std::string> env = clock.Environment();
    env.push_back("TZ=UTC");
    ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();

    // Four meters with a power each: the binary ids by their tails, the other two by the plain
    // name and a COM-number form.
    const std::multiset<std::string> powers{ListValueText(666, 2), ListValueText(444, 2), ListValueText(222, 2),
                                            ListValueText(111, 2)};
    const auto fourMeters = [&](const std::map<std::string, std::string>& shown) {
        std::multiset<std::string> values;
        for (const auto& [part, value] : shown)
            values.insert(value);
        return values == powers && shown.count("00081600") && shown.count("01020304") && shown.count("05060708");
    };
    std::string page;
    const auto shownAfter = [&](std::chrono::seconds limit) {
        return clock.StepUntil(
            [&] {
                page = home.Get("/").body;
                return fourMeters(ShownPowers(page));
            },
            limit);
    };
    ASSERT_TRUE(shownAfter(std::chrono::seconds(120))) << clock.LastError() << "\n" << page << home.EventLog();
    // Past the start-up (a rebuild of the rows in its first three minutes loses what was
    // recorded), then a few slots with the rows there; the clean stop writes the day files.
    ASSERT_TRUE(clock.Step(230)) << clock.LastError();
    ASSERT_TRUE(shownAfter(std::chrono::seconds(60))) << clock.LastError() << "\n" << page;
    const std::map<std::string, std::string> shown = ShownPowers(page);
    EXPECT_EQ(shown.at("01020304"), ListValueText(222, 2));
    EXPECT_EQ(shown.at("05060708"), ListValueText(111, 2));
    for (int slot = 0; slot < 3; ++slot)
        ASSERT_TRUE(clock.Step(10)) << clock.LastError();
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    // Each power row's day file holds its own meter's power in every slot it filled.
    const std::string dayFolder = home.DataRoot() + "Data/" + UtcDayFolder(clock.Now());
    std::set<std::string> files;
    for (const auto& [part, value] : shown) {
        SCOPED_TRACE(part);
        const std::string path = FindRowFile(dayFolder, part + PowerRowKind());
        ASSERT_FALSE(path.empty()) << "no day file of the power row in " << dayFolder;
        files.insert(path);
        const auto stored = ReadStoredFile(path, kDaySlots);
        ASSERT_TRUE(stored.has_value()) << path;
        const double zero = HeaderNumber(path, 128), end = HeaderNumber(path, 136);
        ASSERT_GT(end, zero) << path;
        const int expected = static_cast<int>(
            std::lround((std::stod(value) - zero) * static_cast<double>(stored->range) / (end - zero)));
        int filled = 0;
        for (const int v : stored->slots) {
            if (v == 0)
                continue;
            ++filled;
            EXPECT_NEAR(v, expected, 1) << "a slot of another meter's power in " << path;
        }
        EXPECT_GE(filled, 2) << path;
    }
    EXPECT_EQ(files.size(), 4u);
}

} // namespace smlmeterids
