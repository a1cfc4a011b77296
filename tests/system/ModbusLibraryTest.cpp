// A Modbus meter of the standard kind, alone on its RS485 converter: the program's own frames get
// no mains frequency from it, so only the search through the library master finds it (holding
// register 12 marks its model), and the bus thread reads its input registers through libmodbus.
// The list page shows the meter's rows under the id its converter's serial gives, with the
// readings the meter holds, and a changed reading reaches the page.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "House.h"
#include "ServiceUnderTest.h"

using namespace tlnsys;

namespace {

// The value cell of the meter's row by its row text ("01" power, "01.01" voltage, ...).
std::string LibMeterRow(const std::string& page, const std::string& row) {
    return LinkedValue(page, std::string(CModbusLibMeter::kMeterId) + "_" + row);
}

struct SLibRow {
    const char* what;
    const char* row;
    std::string shown;
};

TEST(Meters, TheLibraryMasterFindsAndReadsAStandardMeter) {
    CModbusLibMeter meter;
    ASSERT_FALSE(meter.Path().empty());
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(26, meter.Path(), kModbusLibConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();
    const auto searched = std::chrono::steady_clock::now();

    // Voltage and frequency pass the program's smoothing filter: the page shows the meter's
    // values once the estimate has come to them (a few polls from its start of 230 V).
    const std::vector<SLibRow> rows = {
        {"power", "01", ListValueText(CModbusLibMeter::kPowerW)},
        {"voltage", "01.01", ListValueText(CModbusLibMeter::kVolts)},
        {"current", "01.02", ListValueText(CModbusLibMeter::kAmperes)},
        // The power factor row shows the factor less 1.
        {"power factor", "01.03", ListValueText(CModbusLibMeter::kPowerFactor - 1.0)},
        {"energy", "01.04", ListValueText(CModbusLibMeter::kEnergyKWh)},
        {"reactive energy", "01.05", ListValueText(CModbusLibMeter::kReactiveKvarh)},
        {"frequency", "01.06", ListValueText(CModbusLibMeter::kHertz)},
        {"power L1", "01.07", ListValueText(CModbusLibMeter::kPowerL1W)},
        // The holding frequency marks the meter's model: it gets the rows of the phases 2 and 3
        // and the neutral current too, which it is not asked for (they stay 0).
        {"power L2", "01.08", "0"},
        {"neutral current", "01.14", "0"},
    };
    std::string page;
    const bool allShown = home.WaitForListPage(
        [&](const std::string& body) {
            for (const auto& row : rows)
                if (LibMeterRow(body, row.row) != row.shown)
                    return false;
            return true;
        },
        std::chrono::seconds(60), &page);
    const auto shown = std::chrono::steady_clock::now();
    RecordProperty("search_s",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(searched - started).count()));
    RecordProperty("rows_shown_s",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(shown - searched).count()));
    for (const auto& row : rows)
        EXPECT_EQ(LibMeterRow(page, row.row), row.shown) << row.what;
    EXPECT_TRUE(allShown) << page << home.EventLog() << home.Output();

    // The meter's power and energy change: the page follows within a few polls.
    meter.SetInput(CModbusLibMeter::kPowerRegister, 987.25F);
    meter.SetInput(342, 1521.5F);
    EXPECT_TRUE(home.WaitForListPage(
        [](const std::string& body) {
            return LibMeterRow(body, "01") == "987.25" && LibMeterRow(body, "01.04") == "1521.5";
        },
        std::chrono::seconds(30), &page))
        << page;
    RecordProperty("requests_answered", meter.Answered());
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
