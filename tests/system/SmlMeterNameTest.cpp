// An SML meter that names itself only by the server id of its open and get-list responses (its
// request file id has eight bytes, no list entry carries an id), and only from some file on: the
// files it pushes first carry its readings but nothing that names it. The search finds it by its
// readings and the rows are built while it has no name; once its name comes, its rows come with
// its readings, and its day files keep them, also when the name comes after the first three
// minutes of the run, when other requests for a rebuild are no longer served. The same in the
// service and in the desktop program (on a virtual X screen of the test's own).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// The kind code of a meter register's rows and files (0x2000F8 + register * 0x100).
std::string RegisterKind(int reg) {
    char kind[16];
    std::snprintf(kind, sizeof kind, "%06X", 0x2000F8 + reg * 0x100);
    return kind;
}

std::string MeterRegister(const std::string& page, int reg) {
    const std::string start = kRowId + RegisterKind(reg) + "_";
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

    // env: TZ=UTC (the day folder in UTC, as the test names it) and what the case adds.
    bool StartProgram(std::vector<std::string> env) {
        env.insert(env.begin(), "TZ=UTC");
        if (!GetParam())
            return home.Start(kSearchLimit, env);
        screen.emplace();
        return screen->Ready() && home.StartDesktop(screen->Name(), kSearchLimit, env);
    }

    // The rows are built while the meter has no name: each build logs that it has none. The
    // tree settles: the rebuild its first readings ask for (served 20 s after a build) comes and
    // goes, and no build follows for 25 s. The number of builds seen.
    int WaitForUnnamedRowsToSettle() {
        int builds = 0;
        auto lastBuild = std::chrono::steady_clock::now();
        const auto settleLimit = lastBuild + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < settleLimit &&
               (builds == 0 || std::chrono::steady_clock::now() - lastBuild < std::chrono::seconds(25))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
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
        const bool shown = home.WaitForListPage(
            [](const std::string& body) {
                return MeterRegister(body, 0) == ListValueText(kImportKWh, 2) &&
                       MeterRegister(body, 1) == ListValueText(kExportKWh, 2) &&
                       MeterRegister(body, 2) == ListValueText(kPowerW, 2);
            },
            std::chrono::seconds(90), &page);
        EXPECT_TRUE(shown) << page << home.EventLog();
        return shown;
    }

    std::string unnamed, named;
    std::atomic<bool> naming{false};
    std::optional<CPushingDevice> meter;
    CServiceHome home;
    std::optional<CVirtualScreen> screen;
};

TEST_P(SmlMeterName, AMeterNamedAfterTheRowsWereBuiltGetsRowsAndDayFiles) {
    ASSERT_TRUE(StartProgram({})) << home.Output() << home.EventLog();
    ASSERT_GE(WaitForUnnamedRowsToSettle(), 1) << home.EventLog();
    EXPECT_EQ(MeterRegister(home.Get("/").body, 0), "");
    const bool shown = NameTheMeterAndWaitForItsRows();

    // Two ten-second slots pass with the rows there; the clean stop writes the day files.
    const std::time_t rowsShown = std::time(nullptr);
    while (shown && std::time(nullptr) - rowsShown < 25)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::time_t stopped = std::time(nullptr);
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    const std::string dayFolder = home.DataRoot() + "Data/" + UtcDayFolder(stopped);
    const auto power = ReadStoredFile(FindRowFile(dayFolder, kRowId + RegisterKind(2)), kDaySlots);
    ASSERT_TRUE(power.has_value()) << "no day file of the power row in " << dayFolder;
    int filled = 0;
    for (int slot = DaySlotOf(rowsShown); slot <= DaySlotOf(stopped); ++slot)
        filled += power->slots[static_cast<std::size_t>(slot)] != 0 ? 1 : 0;
    EXPECT_GE(filled, 2) << "slots of the power recorded while its row was shown";
}

// The late sensor check is off (the setting it is on without), so requests for a rebuild other
// than a meter's are served only in the first three minutes of the run. The program runs on the
// test clock at six times the real pace, so its run time passes three minutes half a minute
// after its start; the meter names itself only after that.
TEST_P(SmlMeterName, AMeterNamedAfterThreeMinutesOfRunTimeGetsRowsAndDayFiles) {
    constexpr int kRate = 6;
    const std::time_t clockStart = tlntest::UtcTime(2026, 6, 15, 10);
    ASSERT_TRUE(home.Preset("Application", "LATE_SENSORCHECK", "0"));
    ASSERT_TRUE(StartProgram(
        {"TLN_TEST_CLOCK_RATE=" + std::to_string(kRate), "TLN_TEST_CLOCK_START=" + std::to_string(clockStart)}))
        << home.Output() << home.EventLog();
    // The program took its start time before its start-up ended: from here on its run time is at
    // least kRate times the real time that passed.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_GE(WaitForUnnamedRowsToSettle(), 1) << home.EventLog();
    EXPECT_EQ(MeterRegister(home.Get("/").body, 0), "");
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(200 / kRate + 1))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool shown = NameTheMeterAndWaitForItsRows();

    // A minute of the program's time passes with the rows there (six slots); the clean stop
    // writes the day files, all of the clock's first day.
    const auto rowsShown = std::chrono::steady_clock::now();
    while (shown && std::chrono::steady_clock::now() - rowsShown < std::chrono::seconds(60 / kRate))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    const std::string dayFolder = home.DataRoot() + "Data/" + UtcDayFolder(clockStart);
    const auto power = ReadStoredFile(FindRowFile(dayFolder, kRowId + RegisterKind(2)), kDaySlots);
    ASSERT_TRUE(power.has_value()) << "no day file of the power row in " << dayFolder;
    const auto filled = std::count_if(power->slots.begin(), power->slots.end(), [](auto v) { return v != 0; });
    EXPECT_GE(filled, 2) << "slots of the power recorded while its row was shown";
}

INSTANTIATE_TEST_SUITE_P(Modes, SmlMeterName, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) { return mode.param ? "Desktop" : "Service"; });

} // namespace
