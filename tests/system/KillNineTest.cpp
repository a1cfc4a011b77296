// kill -9: the service is killed at random moments and started again. After each restart the
// settings open with what was stored, the live stores are taken over (no new shared segments),
// the event log holds only whole entries, and the list page is served again.
//
// With the 1-Wire corner on the stepped test clock, the thermometer's day file read back at the
// end holds every sample the program had recorded before each kill: the slots live in the shared
// store, which the next start takes over.
//
// On the test clock at an hour a second, every refresh pass writes the day and year files at an
// hour change: the kills fall into those writes, and every stored file reads whole afterwards.
//
// TLN_SYSTEM_KILL_ROUNDS, TLN_SYSTEM_KILL_HOUR_ROUNDS and TLN_SYSTEM_KILL_SAMPLE_ROUNDS (with the
// corner: a round takes the hardware search again, about a minute) set the number of rounds (the
// long form of scripts/system-test.sh).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"
#include "core/settings/SettingsStore.h"

using namespace tlnsys;

namespace {

int Rounds(const char* variable = "TLN_SYSTEM_KILL_ROUNDS", int shortForm = 3) {
    const char* v = std::getenv(variable);
    return v && std::atoi(v) > 0 ? std::atoi(v) : shortForm;
}

// Lines of the event log that are not whole entries ("[SRC]<TAB>date time<TAB>...").
std::vector<std::string> TornLines(const std::string& log) {
    static const std::regex entry(R"(^\[[A-Z0-9]{3}\]\t\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\t.*)");
    std::vector<std::string> torn;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') // the log ends its lines with CR LF
            line.pop_back();
        if (!line.empty() && !std::regex_match(line, entry))
            torn.push_back(line);
    }
    if (!log.empty() && log.back() != '\n')
        torn.push_back("(no line end at the end)");
    return torn;
}

TEST(KillNine, EveryRestartFindsItsFilesWhole) {
    CServiceHome home;
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start()) << home.Output();
    ASSERT_EQ(home.Get("/").status, "HTTP/1.0 200 OK");

    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        // Somewhere in the next few refresh passes (each second), the store's writes included.
        const int delayMs = std::uniform_int_distribution<int>(0, 3000)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const auto segments = home.SharedSegments();
        home.Kill();
        std::printf("round %d: killed %d ms after the start\n", round + 1, delayMs);
        std::fflush(stdout);
        {
            auto store = OpenSqliteSettingsStore(home.SettingsPath());
            ASSERT_TRUE(store) << "the settings do not open";
            EXPECT_EQ(store->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Webserver", "TLN-PORT"),
                      std::to_string(home.WebPort()));
        }
        ASSERT_TRUE(home.Start()) << home.Output();
        EXPECT_EQ(home.Get("/").status, "HTTP/1.0 200 OK");
        EXPECT_EQ(home.SharedSegments(), segments) << "the live stores were not taken over";
        EXPECT_EQ(TornLines(home.EventLog()), std::vector<std::string>{});
    }
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

// Every day and year file below the data folder: its path and whether it reads whole (or is
// still empty).
std::vector<std::pair<std::string, bool>> StoredFiles(const std::string& data) {
    std::vector<std::pair<std::string, bool>> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        const std::string path = it->path().string();
        // The store writes a file under a temporary name and renames it when whole: a kill
        // during the write leaves the temporary one, never a torn file under the real name.
        if (path.find(".tmp-") != std::string::npos)
            continue;
        if (it->path().extension() != ".TLN")
            continue; // a marks file beside a day file
        // Day folders are named YYYYMMDD, year folders YYYY (with the adapter's folder between).
        const auto slots = [&]() -> int {
            for (auto p = it->path().parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
                const std::string name = p.filename().string();
                if (name.size() == 8 && name.find_first_not_of("0123456789") == std::string::npos)
                    return kDaySlots;
                if (name.size() == 4 && name.find_first_not_of("0123456789") == std::string::npos)
                    return kYearSlots;
            }
            return 0;
        }();
        // A new day's file starts empty and is filled at the next hour change: empty is whole.
        std::error_code sizeError;
        if (slots > 0)
            files.emplace_back(path, std::filesystem::file_size(path, sizeError) == 0 ||
                                         ReadStoredFile(path, slots).has_value());
    }
    return files;
}

// kill -9 on the test clock at an hour a second: every refresh pass changes the hour and writes
// the day and year files, so the kills fall into those writes. After each restart every stored
// file reads whole (its size is the layout's) or is a new day's file not filled yet (empty).
TEST(KillNine, NoStoredFileIsTornByAKillInAnHourChange) {
    constexpr int kRate = 3600;
    CServiceHome home;
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const std::time_t start = tlntest::UtcTime(2026, 3, 2) + 5 * 3600;
    const auto t0 = std::chrono::steady_clock::now();
    // Each start goes on where the clock of the one before had got to.
    const auto env = [&] {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
        return std::vector<std::string>{"TZ=UTC", "TLN_TEST_CLOCK_RATE=" + std::to_string(kRate),
                                        "TLN_TEST_CLOCK_START=" + std::to_string(start + elapsed.count() * kRate)};
    };
    ASSERT_TRUE(home.Start(kStartLimit, env())) << home.Output();
    const std::string data = home.DataRoot() + "Data/";
    // The first hour changes have written their files.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (StoredFiles(data).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the service's hour changes
    ASSERT_FALSE(StoredFiles(data).empty()) << "no day or year file written";

    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    const int rounds = Rounds("TLN_SYSTEM_KILL_HOUR_ROUNDS");
    std::size_t most = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        const int delayMs = std::uniform_int_distribution<int>(500, 3000)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        home.Kill();
        std::error_code ignored;
        const auto files = StoredFiles(data);
        most = std::max(most, files.size());
        for (const auto& [path, whole] : files)
            EXPECT_TRUE(whole) << path << " is torn after the kill (" << std::filesystem::file_size(path, ignored)
                               << " bytes)";
        ASSERT_TRUE(home.Start(kStartLimit, env())) << home.Output();
        for (const auto& [path, whole] : StoredFiles(data))
            EXPECT_TRUE(whole) << path << " is torn after the restart (" << std::filesystem::file_size(path, ignored)
                               << " bytes)";
    }
    EXPECT_EQ(home.Stop(), 0) << home.Output();
    std::printf("%d kills at an hour a second, up to %zu stored files, all whole\n", rounds, most);
}

// kill -9 on the stepped test clock: a step is answered once its refresh pass has put the
// thermometer's sample into the live store, which lives in shared memory and is taken over by
// the next start. Each round steps a few slots, each with a temperature of its own, and kills the
// service right after an answered step or while a further step is under way (before, during or
// after its pass). At the end the day file holds exactly the temperature of every answered step
// and nothing else: no sample the program had recorded is lost to a kill.
TEST(KillNine, NoRecordedSampleIsLostByAKill) {
    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const std::time_t start = tlntest::UtcTime(2026, 3, 2) + 10 * 3600; // a plain morning
    CClockSteps clock(home.Home() + "/clock-steps", start);
    const auto env = [&] {
        std::vector<std::string> e = clock.Environment(); // where the clock of the last start stood
        e.push_back("TZ=UTC");                            // the day's slots in UTC, as the parser reads them
        return e;
    };
    std::vector<int> expected(kDaySlots);
    double celsius = COneWireCorner::kCelsius;
    oneWire.Thermometer().SetTemperature(celsius);
    // A start in a slot of its own: passes at that time until the thermometer's row shows its
    // temperature (the rows are built and the reads settled), then a step over the start-up (the
    // program may rebuild its rows in the first three minutes of its wall time, which loses what
    // it recorded). The start-up's slots are not checked: the first passes of a start may record
    // before the row's first reading.
    std::string shown; // the thermometer's value on the page
    const auto startAndRecord = [&]() -> bool {
        if (!home.Start(kSearchLimit, env()))
            return false;
        expected[static_cast<std::size_t>(DaySlotOf(clock.Now()))] = kAnySlot;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < end) {
            if (!clock.Step(0))
                return false;
            shown = LinkedValue(home.Get("/").body, kThermometerRow);
            if (shown == ListValueText(celsius)) {
                // A rebuild asked for in the start-up may still run after the step over it: the
                // slot of that step and the next are not checked either.
                for (const std::time_t step : {230, 10}) {
                    if (!clock.Step(step))
                        return false;
                    expected[static_cast<std::size_t>(DaySlotOf(clock.Now()))] = kAnySlot;
                }
                return true;
            }
        }
        return false;
    };
    // The next slot's temperature, read by the program before the step that records it.
    int steps = 0;
    const auto nextTemperature = [&] {
        celsius = 15.0 + 0.25 * (++steps % 40); // each its own slot value, as the page shows it
        return SetTemperatureTakenUp(oneWire.Thermometer(), celsius);
    };
    ASSERT_TRUE(startAndRecord()) << "the page shows \"" << shown << "\", not " << ListValueText(celsius) << "; "
                                  << clock.LastError() << home.Output() << home.EventLog();

    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    const int rounds = Rounds("TLN_SYSTEM_KILL_SAMPLE_ROUNDS", 1);
    const bool firstIntoStep = std::uniform_int_distribution<int>(0, 1)(random) == 1;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        const int answered = std::uniform_int_distribution<int>(1, 4)(random);
        for (int i = 0; i < answered; ++i) {
            ASSERT_TRUE(nextTemperature()) << "the program did not read the thermometer";
            ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
            expected[static_cast<std::size_t>(DaySlotOf(clock.Now()))] = TemperatureSlot(celsius);
        }
        const double last = celsius;
        // Every other kill falls into a further step: before its pass, during it or after it,
        // before the answer is read. Its slot is not counted; the next start records it again.
        // The pass starts at most 20 ms after the step was sent (the refresh timer's look) and
        // takes some tens of milliseconds under the sanitizers: 0 to 100 ms span all three.
        const bool intoStep = firstIntoStep == (round % 2 == 0);
        const int delayMs = std::uniform_int_distribution<int>(0, 100)(random);
        if (intoStep) {
            ASSERT_TRUE(nextTemperature()) << "the program did not read the thermometer";
            ASSERT_TRUE(clock.Send(10)) << clock.LastError();
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs)); // anywhere in the pass
        }
        home.Kill();
        clock.Disconnect();
        std::printf("round %d: %d steps answered, killed %s\n", round + 1, answered,
                    intoStep ? ("during a further step, " + std::to_string(delayMs) + " ms after it was sent").c_str()
                             : "right after the last answer");
        std::fflush(stdout);
        // The restart begins in the next slot: the slot of the last answered step keeps what the
        // killed program recorded there. (A step the kill fell into had that slot.)
        clock.MoveOn(10);
        celsius = last;
        oneWire.Thermometer().SetTemperature(celsius);
        ASSERT_TRUE(startAndRecord()) << "the page shows \"" << shown << "\", not " << ListValueText(celsius) << "; "
                                      << clock.LastError() << home.Output() << home.EventLog();
    }
    ASSERT_TRUE(nextTemperature()) << "the program did not read the thermometer";
    ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output(); // a sample after the last restart
    expected[static_cast<std::size_t>(DaySlotOf(clock.Now()))] = TemperatureSlot(celsius);
    ASSERT_EQ(home.Stop(), 0) << home.Output(); // the clean stop writes the day file

    const std::string path = FindRowFile(home.DataRoot() + "Data/" + UtcDayFolder(start), kOneWireRomIds[0]);
    const auto day = ReadStoredFile(path, kDaySlots);
    ASSERT_TRUE(day) << "day file " << path;
    EXPECT_TRUE(SlotsMatch(day->slots, expected)) << "the day file:" << SlotDifferences(day->slots, expected);
    std::printf("%d kills, %d slots recorded, all in the day file\n", rounds,
                static_cast<int>(std::count_if(expected.begin(), expected.end(), [](int v) { return v > 0; })));
}

// The bytes of a file ("" when it cannot be read).
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The day files below a day folder that are not whole with their header: "<path> (<why>)". A
// position file of longitude or latitude has 4-byte slots, every other 2-byte slots.
std::vector<std::string> DayFilesWithoutHeader(const std::string& dayFolder) {
    std::vector<std::string> bad;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dayFolder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file() || it->path().extension() != ".TLN")
            continue;
        const bool wide = name.size() >= 14 && (name.substr(12, 2) == "F0" || name.substr(12, 2) == "F1");
        const std::string bytes = FileBytes(it->path().string());
        if (bytes.size() != static_cast<std::size_t>(kHeaderBytes + (wide ? 4 : 2) * kDaySlots))
            bad.push_back(it->path().string() + " (" + std::to_string(bytes.size()) + " bytes)");
        else if (std::all_of(bytes.begin() + 104, bytes.begin() + 108, [](char c) { return c == 0; }))
            bad.push_back(it->path().string() + " (no header)");
    }
    return bad;
}

// kill -9 with an NMEA receiver on the stepped test clock: after the kill every day file stands
// whole with its header, the receiver's eight position files included, and the next start's
// take-over writes the position slots the killed program recorded after its last write of them,
// before its search finds the receiver again (on the stepped clock nothing else writes them).
TEST(KillNine, PositionFilesStandWholeAndAreTakenOver) {
    CNmeaReceiver receiver;
    CServiceHome home;
    ASSERT_TRUE(ConfigureReceiver(home, 22, receiver));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const std::time_t start = tlntest::UtcTime(2026, 3, 2, 6);
    CClockSteps clock(home.Home() + "/clock-steps", start);
    const auto env = [&] {
        std::vector<std::string> e = clock.Environment();
        e.push_back("TZ=UTC");
        return e;
    };
    ASSERT_TRUE(home.Start(kSearchLimit, env())) << home.Output() << home.EventLog();
    const std::string altitude = ListValueText(CNmeaReceiver::kAltitude);
    std::string page;
    ASSERT_TRUE(clock.StepUntil(
        [&] {
            page = home.Get("/").body;
            return NamedValue(page, "H\xF6he") == altitude;
        },
        std::chrono::seconds(60)))
        << clock.LastError() << "\n"
        << page;
    for (int slot = 0; slot < 3; ++slot)
        ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
    const int last = DaySlotOf(clock.Now());
    // The stores make their day files on their writer thread, a moment after their rows have
    // values; a step takes only its pass, so the kill waits until the receiver's files are there.
    const std::string day = home.DataRoot() + "Data/" + UtcDayFolder(start);
    const char* const positionRows[] = {"000000000000F0", "010000000000F1", "020000000000F2", "030000000000F3",
                                        "040000000000F4", "050000000000F5", "060000000000F6", "070000000000F7"};
    const auto filesMade = [&] {
        return std::all_of(std::begin(positionRows), std::end(positionRows),
                           [&](const char* romId) { return !FindRowFile(day, romId).empty(); });
    };
    const auto madeBy = std::chrono::steady_clock::now() + kStartLimit;
    while (!filesMade() && std::chrono::steady_clock::now() < madeBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the program's writer thread
    home.Kill();
    clock.Disconnect();

    EXPECT_EQ(DayFilesWithoutHeader(day), std::vector<std::string>{});
    for (const char* romId : positionRows)
        EXPECT_NE(FindRowFile(day, romId), "") << "no day file of " << romId;
    const std::string altitudeFile = FindRowFile(day, "020000000000F2");
    const auto altitudeSlot = [&] {
        const auto file = ReadStoredFile(altitudeFile, kDaySlots);
        return file ? file->slots[static_cast<std::size_t>(last)] : -1;
    };
    ASSERT_EQ(altitudeSlot(), 0) << "the last slot was in the killed program's memory only";

    clock.MoveOn(10);
    ASSERT_TRUE(home.Start(kSearchLimit, env())) << home.Output() << home.EventLog();
    EXPECT_EQ(altitudeSlot(), 10989) << "the take-over did not write the position store";
    EXPECT_EQ(DayFilesWithoutHeader(day), std::vector<std::string>{});
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
