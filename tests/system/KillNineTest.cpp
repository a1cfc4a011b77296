// kill -9: the service is killed at random moments and started again. After each restart the
// settings open with what was stored, the live stores are taken over (no new shared segments),
// the event log holds only whole entries, and the list page is served again.
//
// With the 1-Wire corner, the thermometer's day file read back at the end holds every run's
// samples up to at most the last 10 s before each kill: the slots live in the shared store, which
// the next start takes over.
//
// TLN_SYSTEM_KILL_ROUNDS and TLN_SYSTEM_KILL_SAMPLE_ROUNDS (with the corner: a round takes the
// hardware search again, about a minute) set the number of rounds (the long form of
// scripts/system-test.sh).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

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

// Milliseconds since the epoch of the computer's clock.
long long WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(KillNine, AtMostTheLastTenSecondsBeforeAKillAreLost) {
    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const std::vector<std::string> env{"TZ=UTC"}; // the day's slots in UTC, as the parser reads them
    const auto recording = [&] {
        // The thermometer's value on the page: the read cycle and the refresh pass run.
        return home.WaitForListPage(
            [](const std::string& body) {
                return LinkedValue(body, kThermometerRow) == ListValueText(COneWireCorner::kCelsius);
            },
            std::chrono::seconds(60));
    };
    ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();
    ASSERT_TRUE(recording()) << home.Output();

    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    const int rounds = Rounds("TLN_SYSTEM_KILL_SAMPLE_ROUNDS", 1);
    std::vector<long long> kills; // ms since the epoch
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        // More than the 10 s the check looks back, at a random point of a refresh pass.
        const int delayMs = std::uniform_int_distribution<int>(11000, 14000)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kills.push_back(WallMs());
        home.Kill();
        ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();
        ASSERT_TRUE(recording()) << home.Output();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // a sample after the last restart
    ASSERT_EQ(home.Stop(), 0) << home.Output();           // the clean stop writes the day file

    // Each kill: the time from the end of the last filled slot before it to the kill.
    double worst = 0;
    for (std::size_t k = 0; k < kills.size(); ++k) {
        const std::time_t killed = static_cast<std::time_t>(kills[k] / 1000);
        const std::string path = FindRowFile(home.DataRoot() + "Data/" + UtcDayFolder(killed), kOneWireRomIds[0]);
        const auto day = ReadStoredFile(path, kDaySlots);
        ASSERT_TRUE(day) << "day file " << path;
        const int slot = DaySlotOf(killed);
        int last = slot;
        while (last >= 0 && day->slots[static_cast<std::size_t>(last)] == 0)
            --last;
        ASSERT_GE(last, 0) << "kill " << k + 1 << ": nothing recorded before it";
        const long long dayStartMs = static_cast<long long>(killed - killed % 86400) * 1000; // UTC
        const double lost = std::max(0.0, (kills[k] - (dayStartMs + (last + 1) * 10000LL)) / 1000.0);
        std::printf("kill %zu: last filled slot %d (kill in slot %d), %.1f s lost\n", k + 1, last, slot, lost);
        EXPECT_LE(lost, 10.0) << "kill " << k + 1;
        EXPECT_EQ(day->slots[static_cast<std::size_t>(last)], TemperatureSlot(COneWireCorner::kCelsius));
        worst = std::max(worst, lost);
    }
    std::printf("%zu kills, at most %.1f s of samples lost\n", kills.size(), worst);
}

} // namespace
