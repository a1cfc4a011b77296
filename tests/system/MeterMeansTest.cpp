// The hourly means of the meter rows: the service runs on the stepped test clock (TZ=UTC) from
// the middle of an hour through the change into the next, with a Modbus meter, a mode-C meter
// and a pushing SML meter. After the clean stop the year file of every meter row holds, for that
// hour, the mean of the slots the program recorded, read back from its day file by a parser of
// the documented layout: the half hour the program did not run is no run of zero readings, for
// the voltage, current and frequency rows as for the power and energy rows. The Modbus meter's
// power reads 0 W for half of what was recorded, so its row's mean is half its power. And each
// row's first stored slot is the device's value, not a mix with what the row held before its
// first reading.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

// (A named namespace: the scenarios are compiled as one unit.)
namespace metermeans {

namespace fs = std::filesystem;

const std::time_t kHour = tlntest::UtcTime(2026, 7, 1, 10); // the hour the run begins in
const std::time_t kStart = kHour + 30 * 60;
// The start-up is stepped over as in the other stepped scenarios: passes at the start time until
// the rows show their meters' values, one step over the program's first three minutes, and one
// slot after it.
constexpr std::time_t kStartUp = 4 * 60;

// The value of a Modbus meter's row by its row text ("01" power, "01.01" voltage, ...).
std::string ModbusRow(const std::string& page, const std::string& row) {
    return LinkedValue(page, std::string(CModbusMeter::kMeterId) + "_" + row);
}

// The day and year files of the meter rows below a folder, by store name: the Modbus rows (kind
// 0xEC) and the electricity meters' registers (class 0x20 of the extended codes).
std::map<std::string, std::string> MeterRowFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file() || name.size() < 20 || name.substr(name.size() - 4) != ".TLN")
            continue;
        const std::string kind = name.substr(12, 2);
        if (kind == "EC" || (kind == "F8" && name.substr(8, 2) == "20"))
            files[name.substr(0, name.size() - 4)] = it->path().string();
    }
    return files;
}

// The mean the store takes of an hour: of the recorded slots, rounded half away from zero.
int MeanOf(const std::vector<int>& values) {
    if (values.empty())
        return 0;
    long long sum = 0;
    for (const int v : values)
        sum += v;
    return static_cast<int>(std::lround(static_cast<double>(sum) / static_cast<double>(values.size())));
}

TEST(MeterMeans, EachMeterRowsHourlyMeanIsTheMeanOfItsRecordedSlots) {
    CSmlPushingMeter sml;
    CModeCMeter modeC;
    CModbusMeter modbus;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(21, sml.Path(), kSmlReadHead));
    ASSERT_TRUE(home.MapCom(23, modeC.Path(), kModeCReadHead));
    ASSERT_TRUE(home.MapCom(24, modbus.Path(), kModbusConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    CClockSteps clock(home.Home() + "/clock-steps", kStart);
    std::vector<std::string> env = clock.Environment();
    env.push_back("TZ=UTC");
    ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output() << home.EventLog();

    // Passes at the start time until every meter shows its readings.
    const auto allShown = [&](const std::string& page) {
        return ModbusRow(page, "01") == ListValueText(CModbusMeter::kPowerW) &&
               ModbusRow(page, "01.01") == ListValueText(CModbusMeter::kVolts) &&
               ModbusRow(page, "01.02") == ListValueText(CModbusMeter::kAmperes) &&
               ModbusRow(page, "01.04") == ListValueText(CModbusMeter::kEnergyKWh) &&
               ModbusRow(page, "01.06") == ListValueText(CModbusMeter::kHertz) &&
               MeterRegister(page, CModeCMeter::kMeterId, 0) == ListValueText(CModeCMeter::kImportKWh, 2) &&
               MeterRegister(page, CModeCMeter::kMeterId, 9) == ListValueText(CModeCMeter::kHertz) &&
               MeterRegister(page, CSmlPushingMeter::kMeterId, 0) == ListValueText(CSmlPushingMeter::kImportKWh) &&
               MeterRegister(page, CSmlPushingMeter::kMeterId, 2) == ListValueText(CSmlPushingMeter::kPowerW);
    };
    std::vector<std::time_t> recorded; // every time the clock stood at: each pass records there
    std::string page;
    const auto shownEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < shownEnd) {
        ASSERT_TRUE(clock.Step(0)) << clock.LastError() << home.Output();
        page = home.Get("/").body;
        shown = allShown(page);
    }
    ASSERT_TRUE(shown) << "the meters' readings did not reach the list page: " << page;
    recorded.push_back(clock.Now());
    ASSERT_TRUE(clock.Step(kStartUp - 20)) << clock.LastError() << home.Output();
    recorded.push_back(clock.Now());
    ASSERT_TRUE(clock.Step(10)) << clock.LastError() << home.Output();
    recorded.push_back(clock.Now());

    // 27 slots at the meter's power from 10:40, then 30 slots at 0 W from 10:50: of the 60 slots
    // recorded in hour 10, half hold the power and half a real zero reading.
    const auto stepTo = [&](std::time_t t) {
        ASSERT_TRUE(clock.Step(t - clock.Now())) << clock.LastError() << home.Output();
        recorded.push_back(t);
    };
    for (std::time_t t = kHour + 40 * 60; t < kHour + 40 * 60 + 27 * 10; t += 10)
        stepTo(t);
    ASSERT_TRUE(modbus.SetPowerTakenUp(0.0F)) << "the program did not read the meter's power";
    for (std::time_t t = kHour + 50 * 60; t < kHour + 55 * 60; t += 10)
        stepTo(t);
    EXPECT_EQ(ModbusRow(home.Get("/").body, "01"), "0");
    // Into hour 11: the hour change writes the year file's mean of hour 10.
    stepTo(kHour + 3600);
    stepTo(kHour + 3610);
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    const std::string data = home.DataRoot() + "Data/";
    const auto days = MeterRowFiles(data + UtcDayFolder(kHour));
    const auto years = MeterRowFiles(data + UtcYearFolder(kHour));
    // The Modbus meter's rows, both meters' register rows (import, export, power, frequency...).
    EXPECT_GE(days.size(), 20u) << "meter rows with day files";
    const int yearSlot = YearSlotOf(kHour + 3600);
    const int first = DaySlotOf(kHour), end = DaySlotOf(kHour) + 360;
    const std::string powerRow = std::string(CModbusMeter::kMeterId) + "_00";
    int checked = 0;
    for (const auto& [row, dayPath] : days) {
        SCOPED_TRACE(row);
        const auto day = ReadStoredFile(dayPath, kDaySlots);
        ASSERT_TRUE(day) << dayPath;
        const auto yearIt = years.find(row);
        ASSERT_NE(yearIt, years.end()) << "no year file";
        const auto year = ReadStoredFile(yearIt->second, kYearSlots);
        ASSERT_TRUE(year) << yearIt->second;

        // Every slot of hour 10 that holds something is one the clock stood at. (The slots are
        // read as signed numbers; but for the Modbus power, a signed series, each row holds one
        // value all along, so its mean is that value however it reads.)
        std::vector<int> values;
        for (const std::time_t t : recorded)
            if (DaySlotOf(t) >= first && DaySlotOf(t) < end)
                values.push_back(day->slots[static_cast<std::size_t>(DaySlotOf(t))]);
        int elsewhere = 0;
        for (int i = first; i < end; ++i)
            elsewhere +=
                day->slots[static_cast<std::size_t>(i)] != 0 &&
                std::none_of(recorded.begin(), recorded.end(), [&](std::time_t t) { return DaySlotOf(t) == i; });
        EXPECT_EQ(elsewhere, 0) << "slots filled where the clock never stood";

        const int mean = year->slots[static_cast<std::size_t>(yearSlot)];
        EXPECT_EQ(mean, MeanOf(values)) << "the year file's mean of hour 10 is not the mean of its " << values.size()
                                        << " recorded slots";

        // The first slot stored holds what the row holds once it has its reading (the slot of
        // the step over the start-up), not a mix with what it held before.
        const auto firstStored = std::find_if(values.begin(), values.end(), [](int v) { return v != 0; });
        if (firstStored != values.end()) {
            EXPECT_EQ(*firstStored, values[1]) << "the first stored slot is not the device's value";
        }
        if (row == powerRow) {
            ASSERT_EQ(values.size(), 60u);
            EXPECT_NE(values[1], 0);
            EXPECT_EQ(mean, static_cast<int>(std::lround(values[1] / 2.0))) << "half an hour at 0 W";
        }
        ++checked;
    }
    EXPECT_GE(checked, 20);
    std::printf("%d meter rows checked, %zu passes recorded in hour 10\n", checked, recorded.size() - 2);
}

} // namespace metermeans
