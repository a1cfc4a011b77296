/*
 * Checks the conversion from thermocouple voltage to temperature at three levels. The bare curve
 * is compared with table points and its edge cases, then the curve with a cold junction added, and
 * last the value computed from a node record in quarter kelvins. Voltages go in as volts, while
 * the table below holds millivolts. An unknown type has to give -999.9 with or without a junction.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/state/NodeInfo.h"
#include "values/Thermocouple.h"

namespace {

// Reference points of the thermocouple tables (degrees Celsius, millivolts).
struct SReference {
    int type;
    double celsius;
    double millivolts;
};
constexpr SReference kReferences[] = {
    {1, -100, -5.237}, {1, 200, 13.421},  {1, 500, 37.005},  {1, 800, 61.017}, {2, -50, -2.431}, {2, 100, 5.269},
    {2, 400, 21.848},  {2, 760, 42.919},  {3, -100, -3.554}, {3, 100, 4.096},  {3, 250, 10.153}, {3, 300, 12.209},
    {3, 500, 20.644},  {3, 1000, 41.276}, {3, 1300, 52.410}, {4, 100, 0.647},  {4, 500, 4.471},  {4, 1000, 10.506},
    {4, 1200, 13.228}, {4, 1600, 18.849}, {5, 100, 0.646},   {5, 500, 4.233},  {5, 1000, 9.587}, {5, 1600, 16.777},
    {6, -100, -3.379}, {6, 100, 4.279},   {6, 200, 9.288},   {6, 400, 20.872},
};

TEST(Thermocouple, CurvesMatchTheReferenceTables) {
    for (const auto& r : kReferences) {
        const double tolerance = r.type == 5 ? 1.0 : 0.5;
        EXPECT_NEAR(ThermocoupleToTemperature(r.type, r.millivolts / 1000.0), r.celsius, tolerance)
            << "type " << r.type << " at " << r.millivolts << " mV";
    }
}

TEST(Thermocouple, MillivoltsZeroVoltageAndUnknownTypes) {
    // Type 0 has no curve and shows the millivolts as the number, so 0.001 V gives 1.0.
    EXPECT_DOUBLE_EQ(ThermocoupleToTemperature(0, 0.001), 1.0);
    EXPECT_DOUBLE_EQ(ThermocoupleToTemperature(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(ThermocoupleToTemperature(3, 0), 0.0);
    // The curve of type 1 does not pass through zero: no voltage gives its constant term, not 0 as
    // for type 3.
    EXPECT_DOUBLE_EQ(ThermocoupleToTemperature(1, 0), 0.104967248);
    for (int type : {7, 100, -1, -7})
        EXPECT_DOUBLE_EQ(ThermocoupleToTemperature(type, 0.01), -999.9) << type;
}

TEST(Thermocouple, ColdJunctionIsAddedAsAVoltage) {
    // Type S at 1000 °C with the junction at 25 °C: the thermocouple itself sees 9.587 - 0.143 mV.
    const double measured = (9.587 - 0.143) / 1000.0;
    EXPECT_NEAR(CompensatedTemperature(5, measured, 25.0), 1000.0, 1.0);
    // 9.444 mV alone reads about 988 °C, so adding 25 afterwards lands near 1013 °C. The curve is
    // flatter around 25 °C than at 1000 °C, so the junction has to be added as a voltage.
    EXPECT_GT(ThermocoupleToTemperature(5, measured) + 25.0 - 1000.0, 5.0) << "adding temperatures errs by degrees";
    // A linear curve gives the same either way.
    EXPECT_NEAR(CompensatedTemperature(0, 0.002, 25.0), 27.0, 1e-6);
    EXPECT_DOUBLE_EQ(CompensatedTemperature(9, 0.002, 25.0), -999.9);
}

TEST(Thermocouple, RowValueInQuarterKelvinFromTheNodeRecord) {
    struct {
        double type;
        // One step is 1/64 mV: 888 / 64 = 13.875 mV, and with about 0.99 mV for a junction at 25
        // °C that makes 14.87 mV, type T at 300 °C.
        std::int32_t voltageSteps;
        double celsius;
    } cases[] = {
        {6, 888, 300.0},  // type T
        {3, 1257, 500.0}, // type K
        {0, 64, 26.0},    // 1 mV shown as 1 plus the junction
    };
    for (const auto& c : cases) {
        SNodeInfo record;
        std::memset(&record, 0, sizeof record);
        record.dOffset() = c.type;
        record.SetValue(1, c.voltageSteps);
        record.SetValue(2, 1224); // junction 25 °C in 1/8 degree above 1024
        const double celsius = ThermocoupleQuarterKelvin(record) / 4.0 - 273.15;
        EXPECT_NEAR(celsius, c.celsius, 0.5) << "type " << c.type;
    }
}

} // namespace
