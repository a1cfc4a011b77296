// The meters of the house, found by one search: an SML meter pushing its file once a second, a
// mode-C meter that answers a readout, a Modbus meter answering the program's own frames and one
// of the standard kind that only the library master's search finds, each on its RS485
// converter, and a fine-dust sensor sending its frames. The list page shows each device's rows
// with the readings its simulator holds, and changed readings reach the page.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "House.h"
#include "ServiceUnderTest.h"

using namespace tlnsys;

namespace {

// The value of a Modbus meter's row by its row text ("01" power, "01.01" voltage, ...).
std::string ModbusRow(const std::string& page, const std::string& row) {
    return LinkedValue(page, std::string(CModbusMeter::kMeterId) + "_" + row);
}
std::string LibMeterRow(const std::string& page, const std::string& row) {
    return LinkedValue(page, std::string(CModbusLibMeter::kMeterId) + "_" + row);
}

// The value of a fine-dust sensor's row: "01" PM10, "01.1" PM2.5. The sensor sends tenths of a
// microgram per cubic metre; the rows' default scale shows µg/m³.
std::string DustRow(const std::string& page, const std::string& row) {
    const std::string end = "DD_" + row;
    return LinkedValueWhere(page, [&](std::string_view key) { return key.ends_with(end); });
}

struct SExpectedRow {
    const char* what;
    std::string (*value)(const std::string& page);
    std::string shown;
};

TEST(Meters, EveryMeterIsFoundAndRead) {
    CSmlPushingMeter sml;
    CModeCMeter modeC;
    CModbusMeter modbus;
    CFineDustSensor dust;
    CModbusLibMeter libMeter;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(21, sml.Path(), kSmlReadHead));
    ASSERT_TRUE(home.MapCom(23, modeC.Path(), kModeCReadHead));
    ASSERT_TRUE(home.MapCom(24, modbus.Path(), kModbusConverter));
    ASSERT_TRUE(home.MapCom(25, dust.Path()));
    ASSERT_TRUE(home.MapCom(26, libMeter.Path(), kModbusLibConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();
    const auto searched = std::chrono::steady_clock::now();

    const std::vector<SExpectedRow> rows = {
        {"SML import", [](const std::string& p) { return MeterRegister(p, CSmlPushingMeter::kMeterId, 0); },
         ListValueText(CSmlPushingMeter::kImportKWh)},
        {"SML export", [](const std::string& p) { return MeterRegister(p, CSmlPushingMeter::kMeterId, 1); },
         ListValueText(CSmlPushingMeter::kExportKWh)},
        {"SML power", [](const std::string& p) { return MeterRegister(p, CSmlPushingMeter::kMeterId, 2); },
         ListValueText(CSmlPushingMeter::kPowerW)},
        // The register rows show two decimals.
        {"mode-C import", [](const std::string& p) { return MeterRegister(p, CModeCMeter::kMeterId, 0); },
         ListValueText(CModeCMeter::kImportKWh, 2)},
        {"mode-C export", [](const std::string& p) { return MeterRegister(p, CModeCMeter::kMeterId, 1); },
         ListValueText(CModeCMeter::kExportKWh)},
        {"mode-C frequency", [](const std::string& p) { return MeterRegister(p, CModeCMeter::kMeterId, 9); },
         ListValueText(CModeCMeter::kHertz)},
        {"Modbus power", [](const std::string& p) { return ModbusRow(p, "01"); }, ListValueText(CModbusMeter::kPowerW)},
        {"Modbus voltage", [](const std::string& p) { return ModbusRow(p, "01.01"); },
         ListValueText(CModbusMeter::kVolts)},
        {"Modbus current", [](const std::string& p) { return ModbusRow(p, "01.02"); },
         ListValueText(CModbusMeter::kAmperes)},
        {"Modbus energy", [](const std::string& p) { return ModbusRow(p, "01.04"); },
         ListValueText(CModbusMeter::kEnergyKWh)},
        {"Modbus frequency", [](const std::string& p) { return ModbusRow(p, "01.06"); },
         ListValueText(CModbusMeter::kHertz)},
        // The library master's meter: voltage and frequency pass the program's smoothing filter,
        // and the page shows the meter's values once the estimate has come to them (a few polls
        // from its start of 230 V); the power factor row shows the factor less 1; the holding
        // frequency marks a model with rows for the phases 2 and 3 and the neutral current, which
        // it is not asked for: they show nothing, as no value of the meter came for them.
        {"library power", [](const std::string& p) { return LibMeterRow(p, "01"); },
         ListValueText(CModbusLibMeter::kPowerW)},
        {"library voltage", [](const std::string& p) { return LibMeterRow(p, "01.01"); },
         ListValueText(CModbusLibMeter::kVolts)},
        {"library current", [](const std::string& p) { return LibMeterRow(p, "01.02"); },
         ListValueText(CModbusLibMeter::kAmperes)},
        {"library power factor", [](const std::string& p) { return LibMeterRow(p, "01.03"); },
         ListValueText(CModbusLibMeter::kPowerFactor - 1.0)},
        {"library energy", [](const std::string& p) { return LibMeterRow(p, "01.04"); },
         ListValueText(CModbusLibMeter::kEnergyKWh)},
        {"library reactive energy", [](const std::string& p) { return LibMeterRow(p, "01.05"); },
         ListValueText(CModbusLibMeter::kReactiveKvarh)},
        {"library frequency", [](const std::string& p) { return LibMeterRow(p, "01.06"); },
         ListValueText(CModbusLibMeter::kHertz)},
        {"library power L1", [](const std::string& p) { return LibMeterRow(p, "01.07"); },
         ListValueText(CModbusLibMeter::kPowerL1W)},
        {"library power L2", [](const std::string& p) { return LibMeterRow(p, "01.08"); }, ""},
        {"library neutral current", [](const std::string& p) { return LibMeterRow(p, "01.14"); }, ""},
        {"PM10", [](const std::string& p) { return DustRow(p, "01"); }, ListValueText(CFineDustSensor::kPM10 / 10.0)},
        {"PM2.5", [](const std::string& p) { return DustRow(p, "01.1"); },
         ListValueText(CFineDustSensor::kPM25 / 10.0)},
    };
    std::string page;
    const bool allShown = home.WaitForListPage(
        [&](const std::string& body) {
            for (const auto& row : rows)
                if (row.value(body) != row.shown)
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
        EXPECT_EQ(row.value(page), row.shown) << row.what;
    EXPECT_TRUE(allShown) << page << home.EventLog();
    EXPECT_TRUE(modeC.BlockSent());
    RecordProperty("library_requests_answered", libMeter.Answered());

    // The Modbus meters' power, the library meter's energy and the dust readings change: the
    // page follows within a few polls.
    modbus.Meter().SetRegister(352, 987.5F);
    libMeter.SetInput(CModbusLibMeter::kPowerRegister, 987.25F);
    libMeter.SetInput(342, 1521.5F);
    dust.Measure(35, 73);
    EXPECT_TRUE(home.WaitForListPage(
        [](const std::string& body) {
            return ModbusRow(body, "01") == "987.5" && LibMeterRow(body, "01") == "987.25" &&
                   LibMeterRow(body, "01.04") == "1521.5" && DustRow(body, "01") == "7.3" &&
                   DustRow(body, "01.1") == "3.5";
        },
        std::chrono::seconds(30), &page))
        << page;
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
