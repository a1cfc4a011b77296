// Two SML meters whose server ids end alike ("02280816" at 666 W and 100 kWh, "01280816" at 444 W
// and 200 kWh), each behind a read head with a serial number, through three starts of the program
// in one home: on COM21 and COM22, then with the two converters on each other's COM numbers (as
// USB converters may come back after a reboot), then with the first meter's head silent on its
// converter. Each meter keeps the name its rows were first given: the list page shows each one's
// power under the same row ID at every start, each one's power and energy day files hold only its
// own readings, and the year file's mean of the hour is its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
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
namespace restartedmeters {

struct SMeter {
    const char* serverId;
    double watts;
    double kWh;
    const char* serial; // of the read head's converter
    const char* part;   // the eight characters of its row IDs: first named on COM21 and COM22
};

const SMeter kMeters[] = {
    {"02280816", 666, 100, "FTSML031", "00081600"},
    {"01280816", 444, 200, "FTSML032", "00161600"},
};
// Every name either meter could be given: the plain one and its COM-number forms.
const char* const kCandidateParts[] = {"00081600", "00151600", "00161600"};

constexpr int kEnergyRegister = 0;
constexpr int kPowerRegister = 2;

// A meter pushing its file once a second while its head is on.
class CSmlMeter {
public:
    explicit CSmlMeter(const SMeter& meter)
        : m_file(SmlServerIdFile(meter.serverId, static_cast<std::uint32_t>(meter.watts),
                                 static_cast<std::uint64_t>(std::llround(meter.kWh * 10000)))) {}

    bool Ready() const { return !m_file.empty(); }
    const std::string& Path() const { return m_device.Path(); }
    void Silence(bool silent) { m_silent = silent; }

private:
    const std::string m_file;
    std::atomic<bool> m_silent{false};
    CPushingDevice m_device{[this] { return m_silent ? std::string() : m_file; }, std::chrono::seconds(1)};
};

// The powers the list page shows, by the row IDs that show one.
std::map<std::string, std::string> ShownPowers(const std::string& page) {
    std::map<std::string, std::string> shown;
    for (const char* part : kCandidateParts)
        if (const std::string value = MeterRegister(page, part, kPowerRegister); !value.empty())
            shown[part] = value;
    return shown;
}

// The slot a reading gives in a row's file, from the file's header (zero point, end value, range).
int ExpectedSlot(const std::string& path, int range, double value) {
    const double zero = HeaderNumber(path, 128), end = HeaderNumber(path, 136);
    return end > zero ? static_cast<int>(std::lround((value - zero) * range / (end - zero))) : -1;
}

class RestartedMeters : public ::testing::Test {
protected:
    // The converters on the COM numbers given (0: not on any) and the program started; steps
    // until the list page shows the powers of the meters with their heads on.
    void StartWith(int comOfFirst, int comOfSecond, std::map<std::string, std::string>* pShown) {
        const int coms[] = {comOfFirst, comOfSecond};
        std::multiset<std::string> powers;
        for (int m = 0; m < 2; ++m) {
            ASSERT_TRUE(home.MapCom(coms[m], meters[m]->Path(), {"0403", "6001", kMeters[m].serial, ""}));
            if (!silent[m])
                powers.insert(ListValueText(kMeters[m].watts, 2));
        }
        ASSERT_TRUE(home.LeaveOtherPortsOut());
        std::vector<std::string> env = clock.Environment();
        env.push_back("TZ=UTC");
        ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();
        std::string page;
        const bool shown = clock.StepUntil(
            [&] {
                page = home.Get("/").body;
                std::multiset<std::string> values;
                for (const auto& [part, value] : ShownPowers(page))
                    values.insert(value);
                return values == powers;
            },
            std::chrono::seconds(120));
        ASSERT_TRUE(shown) << clock.LastError() << "\n" << page << home.EventLog();
        // Past the start-up (a rebuild of the rows in its first three minutes loses what was
        // recorded), then a few slots with the rows there.
        ASSERT_TRUE(clock.Step(230)) << clock.LastError();
        for (int slot = 0; slot < 3; ++slot)
            ASSERT_TRUE(clock.Step(10)) << clock.LastError();
        *pShown = ShownPowers(home.Get("/").body);
    }

    // The meter's power is shown under its own name, and no other meter's is.
    void ExpectOwnNames(const std::map<std::string, std::string>& shown) {
        for (int m = 0; m < 2; ++m) {
            const auto it = shown.find(kMeters[m].part);
            if (silent[m]) {
                EXPECT_TRUE(it == shown.end() || it->second == ListValueText(kMeters[m].watts, 2))
                    << kMeters[m].part << " shows another meter's power " << it->second;
                continue;
            }
            ASSERT_NE(it, shown.end()) << kMeters[m].serverId << " not shown under " << kMeters[m].part;
            EXPECT_EQ(it->second, ListValueText(kMeters[m].watts, 2)) << "under " << kMeters[m].part;
        }
        EXPECT_EQ(shown.size(), static_cast<std::size_t>(!silent[0] + !silent[1])) << "a meter under another name";
    }

    // Every filled slot of the row's file holds the meter's value; the number of filled slots
    // (0 without a file, which fails when it is needed).
    int ExpectOwnSlots(const std::string& folder, int m, int reg, int slotCount, bool needed) {
        const std::string path = FindRowFile(folder, kMeters[m].part + MeterRegisterKind(reg));
        if (path.empty()) {
            if (needed)
                ADD_FAILURE() << "no file of " << kMeters[m].part << MeterRegisterKind(reg) << " in " << folder;
            return 0;
        }
        const auto stored = ReadStoredFile(path, slotCount);
        if (!stored) {
            ADD_FAILURE() << path;
            return 0;
        }
        const double value = reg == kPowerRegister ? kMeters[m].watts : kMeters[m].kWh;
        const int expected = ExpectedSlot(path, static_cast<int>(stored->range), value);
        const int other = ExpectedSlot(path, static_cast<int>(stored->range),
                                       reg == kPowerRegister ? kMeters[1 - m].watts : kMeters[1 - m].kWh);
        EXPECT_GT(std::abs(expected - other), 2) << "the two meters' readings must differ in " << path;
        int filled = 0, others = 0;
        for (const int v : stored->slots) {
            if (v == 0)
                continue;
            ++filled;
            others += std::abs(v - expected) > 1 ? 1 : 0;
        }
        EXPECT_EQ(others, 0) << others << " of " << filled << " slots of another reading than " << expected << " in "
                             << path;
        return filled;
    }

    void SetUp() override {
        for (const SMeter& m : kMeters) {
            meters.push_back(std::make_unique<CSmlMeter>(m));
            ASSERT_TRUE(meters.back()->Ready());
        }
    }

    std::vector<std::unique_ptr<CSmlMeter>> meters;
    bool silent[2] = {false, false};
    CServiceHome home;
    CClockSteps clock{home.Home() + "/clock-steps", tlntest::UtcTime(2026, 6, 15, 10)};
};

TEST_F(RestartedMeters, EachMeterKeepsItsNameAndFilesAtEveryStart) {
    std::map<std::string, std::string> shown;
    {
        SCOPED_TRACE("first start: COM21 and COM22");
        ASSERT_NO_FATAL_FAILURE(StartWith(21, 22, &shown));
        ExpectOwnNames(shown);
        // The meter whose plain name the other one has is logged with the name it gets.
        EXPECT_NE(home.EventLog().find("01280816 -> 00161600"), std::string::npos) << home.EventLog();
        ASSERT_EQ(home.Stop(), 0) << home.Output();
    }
    {
        SCOPED_TRACE("second start: the converters on each other's COM numbers");
        clock.MoveOn(10);
        ASSERT_NO_FATAL_FAILURE(StartWith(22, 21, &shown));
        ExpectOwnNames(shown);
        ASSERT_EQ(home.Stop(), 0) << home.Output();
    }
    {
        SCOPED_TRACE("third start: the first meter silent");
        clock.MoveOn(10);
        silent[0] = true;
        meters[0]->Silence(true);
        ASSERT_NO_FATAL_FAILURE(StartWith(22, 21, &shown));
        ExpectOwnNames(shown);
        // Into the next hour: the hour change writes the year file's mean of the hour.
        const std::time_t hour = clock.Now() / 3600 * 3600;
        ASSERT_TRUE(clock.Step(hour + 3600 - clock.Now())) << clock.LastError();
        ASSERT_TRUE(clock.Step(10)) << clock.LastError();
        ASSERT_EQ(home.Stop(), 0) << home.Output();
    }

    const std::time_t hour = clock.Now() / 3600 * 3600 - 3600;
    const std::string data = home.DataRoot() + "Data/";
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(kMeters[m].serverId);
        for (const int reg : {kEnergyRegister, kPowerRegister}) {
            SCOPED_TRACE(MeterRegisterKind(reg));
            EXPECT_GE(ExpectOwnSlots(data + UtcDayFolder(hour), m, reg, kDaySlots, true), 2);
            // The year file's mean of the hour: the meter that ran into the next hour has it.
            const int means = ExpectOwnSlots(data + UtcYearFolder(hour), m, reg, kYearSlots, !silent[m]);
            if (!silent[m]) {
                EXPECT_GE(means, 1);
            }
        }
    }
}

} // namespace restartedmeters
