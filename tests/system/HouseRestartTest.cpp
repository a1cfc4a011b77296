// A restart finds the house as it was: the whole house (the 1-Wire corner, the NMEA receiver, the
// SML meter pushing its file, the mode-C meter answering a readout, a meter pushing its IEC 62056-21
// telegram, both Modbus meters and the fine-dust sensor) is searched, stopped and started again on
// the same settings and data, then killed with SIGKILL and started once more. At every start each
// device is found again with the same rows and its real values; a meter's row shows nothing until
// the meter's first readout has come (never a 0 where the meter says otherwise), and that readout
// comes with the search as at the first start. The day files go on from where they were: every
// slot stored before a stop or a kill is still there afterwards, and new ones follow.
//
// The program runs on the stepped test clock (TZ=UTC), each start going on where the one before
// had got to, so the day files of all starts lie in one day; the test steps the slots it records.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;
using namespace std::chrono_literals;

namespace {

struct SShownValue {
    const char* what;
    std::string (*value)(const std::string& page);
    std::string real;
    bool meter; // an electricity meter's register: empty until its first readout, never another value
};

const std::vector<SShownValue>& ShownValues() {
    static const std::vector<SShownValue> values = {
        {"thermometer", [](const std::string& p) { return LinkedValue(p, kThermometerRow); },
         ListValueText(COneWireCorner::kCelsius), false},
        {"latitude", [](const std::string& p) { return NamedValue(p, "Breitengrad"); },
         ListValueText(CNmeaReceiver::kLatitude), false},
        {"SML import", [](const std::string& p) { return MeterRegister(p, CSmlPushingMeter::kMeterId, 0); },
         ListValueText(CSmlPushingMeter::kImportKWh), true},
        {"SML power", [](const std::string& p) { return MeterRegister(p, CSmlPushingMeter::kMeterId, 2); },
         ListValueText(CSmlPushingMeter::kPowerW), true},
        // The register rows show two decimals.
        {"mode-C import", [](const std::string& p) { return MeterRegister(p, CModeCMeter::kMeterId, 0); },
         ListValueText(CModeCMeter::kImportKWh, 2), true},
        {"mode-C frequency", [](const std::string& p) { return MeterRegister(p, CModeCMeter::kMeterId, 9); },
         ListValueText(CModeCMeter::kHertz), true},
        {"pushed telegram import",
         [](const std::string& p) { return MeterRegister(p, CTextPushingMeter::kMeterId, 0); },
         ListValueText(CTextPushingMeter::kImportKWh, 0), true}, // a register above 9999 without decimals
        {"Modbus power",
         [](const std::string& p) { return LinkedValue(p, std::string(CModbusMeter::kMeterId) + "_01"); },
         ListValueText(CModbusMeter::kPowerW), false},
        {"library meter power",
         [](const std::string& p) { return LinkedValue(p, std::string(CModbusLibMeter::kMeterId) + "_01"); },
         ListValueText(CModbusLibMeter::kPowerW), false},
        {"PM10",
         [](const std::string& p) {
             return LinkedValueWhere(p, [](std::string_view key) { return key.ends_with("DD_01"); });
         },
         ListValueText(CFineDustSensor::kPM10 / 10.0), false},
    };
    return values;
}

// The device rows of the list page, by the names of their spark-lines of today ("0_" and the
// row's store name): every device row has them, also one whose device has not given its value
// yet (its value cell is empty and carries no chart link).
std::set<std::string> RowKeys(const std::string& page) {
    std::set<std::string> keys;
    const std::string head = "<span class='0_";
    for (auto at = page.find(head); at != std::string::npos; at = page.find(head, at + head.size())) {
        const auto end = page.find('\'', at + head.size());
        if (end == std::string::npos)
            break;
        keys.insert(page.substr(at + head.size(), end - at - head.size()));
    }
    return keys;
}

// The filled slots of every day file below the data folder, by path.
using SFilled = std::map<std::string, std::map<int, int>>;
SFilled FilledDaySlots(const std::string& data) {
    SFilled filled;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string day = it->path().parent_path().filename().string();
        if (!it->is_regular_file() || day.size() != 8 || day.find_first_not_of("0123456789") != std::string::npos ||
            it->path().extension() != ".TLN")
            continue;
        auto& slots = filled[it->path().string()];
        if (const auto file = ReadStoredFile(it->path().string(), kDaySlots))
            for (int i = 0; i < kDaySlots; ++i)
                if (file->slots[static_cast<std::size_t>(i)] != 0)
                    slots[i] = file->slots[static_cast<std::size_t>(i)];
    }
    return filled;
}

// What a start showed: the rows once every value was there, and meter values that were wrong.
struct SStartSeen {
    bool allShown = false;
    std::set<std::string> rows;
    std::vector<std::string> wrong;
    std::string page;
    std::string missing; // the values not shown at the end, one a line
};

// Passes at the start's time until every value shows (the stepped clock stands still meanwhile).
// The meters' threads and the 1-Wire read cycle read in real time, which a busy machine makes
// slow: the wait goes on while the thermometer is read, and ends kSearchLimit after its last read.
SStartSeen WatchStart(CServiceHome& home, CClockSteps& clock, CSimDS18B20& thermometer) {
    SStartSeen seen;
    std::string why;
    seen.allShown = StepUntilReadCycleShows(
        clock, thermometer, COneWireCorner::kCelsius,
        [&] {
            seen.page = home.Get("/").body;
            bool all = true;
            for (const SShownValue& v : ShownValues()) {
                const std::string shown = v.value(seen.page);
                if (v.meter && !shown.empty() && shown != v.real)
                    seen.wrong.push_back(std::string(v.what) + " showed " + shown);
                all = all && shown == v.real;
            }
            return all;
        },
        kSearchLimit, &why);
    seen.rows = RowKeys(seen.page);
    for (const SShownValue& v : ShownValues())
        if (v.value(seen.page) != v.real)
            seen.missing += std::string(v.what) + ": \"" + v.value(seen.page) + "\" for " + v.real + "\n";
    if (!seen.allShown)
        seen.missing += why + "\n";
    return seen;
}

// A few slots of every row: a step over the start-up (the program rebuilds its rows only in the
// first three minutes of its wall time, which loses what it recorded), then one step a slot once
// the 1-Wire devices have been read in a settled read cycle (their rows store only from then on).
bool RecordAFewSlots(CClockSteps& clock, COneWireCorner& corner) {
    if (!clock.Step(230) || !SetTemperatureTakenUp(corner.Thermometer(), COneWireCorner::kCelsius))
        return false;
    for (int slot = 0; slot < 3; ++slot)
        if (!clock.Step(10))
            return false;
    return true;
}

class CHouseOnItsPorts {
public:
    bool MapTo(CServiceHome& home) {
        return home.MapCom(20, oneWire.Path(), kOneWireConverter) && home.MapCom(21, sml.Path(), kSmlReadHead) &&
               ConfigureReceiver(home, 22, receiver) && home.MapCom(23, modeC.Path(), kModeCReadHead) &&
               home.MapCom(24, modbus.Path(), kModbusConverter) && home.MapCom(25, dust.Path()) &&
               home.MapCom(26, libMeter.Path(), kModbusLibConverter) &&
               home.MapCom(27, textPush.Path(), kTextPushReadHead) && home.LeaveOtherPortsOut();
    }

    COneWireCorner oneWire;
    CSmlPushingMeter sml;
    CNmeaReceiver receiver;
    CModeCMeter modeC;
    CModbusMeter modbus;
    CFineDustSensor dust;
    CModbusLibMeter libMeter;
    CTextPushingMeter textPush;
};

// The web server's rows count the test's own requests: the kilobytes received (kind D1) and sent
// (D2) since the start, the requests (D3), the visitors (D4) and the connections open at a sample
// (D5). Whether a run gets a slot of them (a value other than 0) depends on how often the test
// asked for the page in it, not on the program: a run after a kill that read the page a few
// times under load had received less than a kilobyte in its recorded slots.
bool CountsTheTestsOwnRequests(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.size() >= 14 && name[12] == 'D' && name[13] >= '1' && name[13] <= '5';
}

TEST(Restart, TheHouseIsFoundAgainAfterAStopAndAKill) {
    CHouseOnItsPorts house;
    CServiceHome home;
    ASSERT_TRUE(house.MapTo(home));
    CClockSteps clock(home.Home() + "/clock-steps", tlntest::UtcTime(2026, 3, 2, 6));
    std::vector<std::time_t> starts; // the wall time of each start
    const auto env = [&] {
        starts.push_back(clock.Now());
        std::vector<std::string> e = clock.Environment(); // where the run before left the clock
        e.push_back("TZ=UTC");
        return e;
    };
    // The slots around a start are not checked: the run that stopped and the one that starts may
    // both record into them (see the README on the slots of a start-up).
    const auto nearAStart = [&](int slot) {
        for (const std::time_t start : starts)
            if (std::abs(slot - DaySlotOf(start)) <= 1)
                return true;
        return false;
    };
    const std::string data = home.DataRoot() + "Data/";

    ASSERT_TRUE(home.Start(kSearchLimit, env())) << home.Output() << home.EventLog();
    const SStartSeen first = WatchStart(home, clock, house.oneWire.Thermometer());
    ASSERT_TRUE(first.allShown) << first.missing << home.EventLog();
    EXPECT_EQ(first.wrong, std::vector<std::string>{});
    ASSERT_TRUE(RecordAFewSlots(clock, house.oneWire)) << clock.LastError() << home.Output();
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    clock.MoveOn(10); // the next start in a slot of its own
    const SFilled beforeRestart = FilledDaySlots(data);
    ASSERT_FALSE(beforeRestart.empty()) << "no day file written";

    // The same files go on: what they held is kept, and the rows that were recorded get new slots.
    const auto goesOn = [&](const SFilled& before, const SFilled& after, const char* when) {
        for (const auto& [path, slots] : before) {
            const auto now = after.find(path);
            ASSERT_NE(now, after.end()) << path << " is gone " << when;
            for (const auto& [slot, value] : slots) {
                if (nearAStart(slot))
                    continue;
                const auto kept = now->second.find(slot);
                EXPECT_TRUE(kept != now->second.end() && kept->second == value)
                    << path << " slot " << slot << " " << when << ": " << value << " became "
                    << (kept == now->second.end() ? std::string("empty") : std::to_string(kept->second));
            }
            if (!slots.empty() && !CountsTheTestsOwnRequests(path)) {
                EXPECT_GT(now->second.rbegin()->first, slots.rbegin()->first) << path << " got no new slot " << when;
            }
        }
    };

    const struct {
        const char* how;
        bool kill;
    } restarts[] = {{"after a clean stop", false}, {"after a kill", true}};
    SFilled before = beforeRestart;
    for (const auto& restart : restarts) {
        SCOPED_TRACE(restart.how);
        ASSERT_TRUE(home.Start(kSearchLimit, env())) << home.Output() << home.EventLog();
        const SStartSeen again = WatchStart(home, clock, house.oneWire.Thermometer());
        EXPECT_TRUE(again.allShown) << again.missing << home.EventLog();
        EXPECT_EQ(again.wrong, std::vector<std::string>{});
        EXPECT_EQ(again.rows, first.rows);
        ASSERT_TRUE(RecordAFewSlots(clock, house.oneWire)) << clock.LastError() << home.Output();
        if (restart.kill) {
            home.Kill();
            clock.MoveOn(10);
            ASSERT_TRUE(home.Start(kSearchLimit, env())) << home.Output() << home.EventLog();
            const SStartSeen afterKill = WatchStart(home, clock, house.oneWire.Thermometer());
            EXPECT_TRUE(afterKill.allShown) << afterKill.missing << home.EventLog();
            EXPECT_EQ(afterKill.wrong, std::vector<std::string>{});
            EXPECT_EQ(afterKill.rows, first.rows);
            ASSERT_TRUE(RecordAFewSlots(clock, house.oneWire)) << clock.LastError() << home.Output();
        }
        ASSERT_EQ(home.Stop(), 0) << home.Output();
        clock.MoveOn(10);
        const SFilled after = FilledDaySlots(data);
        goesOn(before, after, restart.how);
        before = after;
    }
}

} // namespace
