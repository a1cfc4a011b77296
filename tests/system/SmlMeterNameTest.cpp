// An SML meter that names itself only by the server id of its open and get-list responses (its
// request file id has eight bytes, no list entry carries an id), and only from some file on: the
// files it pushes first carry its readings but nothing that names it. The search finds it by its
// readings and the rows are built while it has no name; once its name comes, its rows come with
// its readings, and its day files keep them, also when the name comes after the first three
// minutes of the run, when other requests for a rebuild are no longer served. The same in the
// service and in the desktop program (on a virtual X screen of the test's own).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"
#include "VirtualScreen.h"
#include "sim/HexFixture.h"

using namespace tlnsys;

namespace {

// The last eight characters of the id the server id gives (0A015152530002718281), which name the
// meter's rows and files, and the readings of the named file.
constexpr const char* kRowId = "02718281";
constexpr double kImportKWh = 2345.6;
constexpr double kExportKWh = 12.3;
constexpr double kPowerW = 456;

std::string MeterRegister(const std::string& page, int reg) {
    const std::string start = kRowId + MeterRegisterKind(reg) + "_";
    return LinkedValueWhere(page, [&](std::string_view key) { return key.starts_with(start); });
}

// The meter on COM21, pushing a file a second, and the program started with it in the mode of
// the parameter (true: the desktop program).
class SmlMeterName : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && (!HaveProgram("Xvfb") || !HaveProgram("xwininfo")))
            GTEST_SKIP() << "Xvfb and xwininfo (packages xvfb, x11-utils) are needed";
        unnamed = FixtureBytes("sml-decode/list-without-server-id.hex");
        named = FixtureBytes("sml-decode/named-in-responses.hex");
        ASSERT_FALSE(unnamed.empty());
        ASSERT_FALSE(named.empty());
        meter.emplace([this] { return naming ? named : unnamed; }, std::chrono::seconds(1));
        ASSERT_TRUE(home.MapCom(21, meter->Path(), kSmlReadHead));
        ASSERT_TRUE(home.LeaveOtherPortsOut());
    }

    // The program on the stepped test clock (TZ=UTC: the day folder in UTC, as the test names it).
    bool StartProgram() {
        std::vector<std::string> env = clock.Environment();
        env.push_back("TZ=UTC");
        if (!GetParam())
            return home.Start(kSearchLimit, env);
        screen.emplace();
        return screen->Ready() && home.StartDesktop(screen->Name(), kSearchLimit, env);
    }

    // The rows are built while the meter has no name: each build logs that it has none. The
    // tree settles: the rebuild its first readings ask for (served at a pass 20 s after a build)
    // comes and goes, and no build follows for 25 s of passes. The number of builds seen.
    int WaitForUnnamedRowsToSettle() {
        int builds = 0;
        auto lastBuild = std::chrono::steady_clock::now();
        const auto settleLimit = lastBuild + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < settleLimit &&
               (builds == 0 || std::chrono::steady_clock::now() - lastBuild < std::chrono::seconds(25))) {
            if (!clock.Step(0)) {
                ADD_FAILURE() << clock.LastError();
                return builds;
            }
            if (const int logged = CountOf(home.EventLog(), "NoMeterId"); logged != builds) {
                builds = logged;
                lastBuild = std::chrono::steady_clock::now();
            }
        }
        return builds;
    }

    // The meter names itself; true once its rows show its readings on the list page.
    bool NameTheMeterAndWaitForItsRows() {
        naming = true;
        std::string page;
        const bool shown = clock.StepUntil(
            [&] {
                page = home.Get("/").body;
                return MeterRegister(page, 0) == ListValueText(kImportKWh, 2) &&
                       MeterRegister(page, 1) == ListValueText(kExportKWh, 2) &&
                       MeterRegister(page, 2) == ListValueText(kPowerW, 2);
            },
            std::chrono::seconds(90));
        EXPECT_TRUE(shown) << clock.LastError() << "\n" << page << home.EventLog();
        return shown;
    }

    // A few ten-second slots with the rows there, one step a slot; the first and last slot
    // recorded.
    std::pair<int, int> RecordSomeSlots() {
        const int first = DaySlotOf(clock.Now()) + 1;
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_TRUE(clock.Step(10)) << clock.LastError();
        return {first, DaySlotOf(clock.Now())};
    }

    // The day file the clean stop wrote holds the power row's slots first..last (recorded while
    // the row was shown), or most of them.
    void ExpectPowerSlots(int first, int last) {
        const std::string dayFolder = home.DataRoot() + "Data/" + UtcDayFolder(clock.Now());
        const auto power = ReadStoredFile(FindRowFile(dayFolder, kRowId + MeterRegisterKind(2)), kDaySlots);
        ASSERT_TRUE(power.has_value()) << "no day file of the power row in " << dayFolder;
        int filled = 0;
        for (int slot = first; slot <= last; ++slot)
            filled += power->slots[static_cast<std::size_t>(slot)] != 0 ? 1 : 0;
        EXPECT_GE(filled, 2) << "slots of the power recorded while its row was shown";
    }

    std::string unnamed, named;
    std::atomic<bool> naming{false};
    std::optional<CPushingDevice> meter;
    CServiceHome home;
    CClockSteps clock{home.Home() + "/clock-steps", tlntest::UtcTime(2026, 6, 15, 10)};
    std::optional<CVirtualScreen> screen;
};

TEST_P(SmlMeterName, AMeterNamedAfterTheRowsWereBuiltGetsRowsAndDayFiles) {
    ASSERT_TRUE(StartProgram()) << home.Output() << home.EventLog();
    ASSERT_GE(WaitForUnnamedRowsToSettle(), 1) << home.EventLog();
    EXPECT_EQ(MeterRegister(home.Get("/").body, 0), "");
    ASSERT_TRUE(NameTheMeterAndWaitForItsRows());

    // Slots with the rows there, after a step over the start-up (a rebuild of the rows in its
    // first three minutes loses what was recorded); the clean stop writes the day files.
    ASSERT_TRUE(clock.Step(230)) << clock.LastError();
    const auto [first, last] = RecordSomeSlots();
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    ExpectPowerSlots(first, last);
}

// The late sensor check is off (the setting it is on without), so requests for a rebuild other
// than a meter's are served only in the first three minutes of the run. A step takes the
// program's run time past three minutes; the meter names itself only after that.
TEST_P(SmlMeterName, AMeterNamedAfterThreeMinutesOfRunTimeGetsRowsAndDayFiles) {
    ASSERT_TRUE(home.Preset("Application", "LATE_SENSORCHECK", "0"));
    ASSERT_TRUE(StartProgram()) << home.Output() << home.EventLog();
    ASSERT_GE(WaitForUnnamedRowsToSettle(), 1) << home.EventLog();
    EXPECT_EQ(MeterRegister(home.Get("/").body, 0), "");
    ASSERT_TRUE(clock.Step(200)) << clock.LastError();
    ASSERT_TRUE(NameTheMeterAndWaitForItsRows());

    // Slots with the rows there; the clean stop writes the day files.
    const auto [first, last] = RecordSomeSlots();
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    ExpectPowerSlots(first, last);
}

INSTANTIATE_TEST_SUITE_P(Modes, SmlMeterName, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) { return mode.param ? "Desktop" : "Service"; });

} // namespace
