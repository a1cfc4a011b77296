#include "meters/EDLValue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr double kUntouched = -12345.0;

struct ValueCase {
    std::string_view text;
    int result;
    double value;
};

} // namespace

TEST(ParseEDLValue, Table) {
    const ValueCase cases[] = {
        {"", 0, kUntouched},
        {"0012.345*kWh)", 4, 12.345},
        {"0012,345*kWh)", 4, 12.345},
        {"2.5*kW)", 1, 2500.0},
        {"2,5*kW)", 1, 2500.0},
        {"1.25*kVA)", 1, 1250.0},
        {"1.25*kVAh)", 1, 1.25},
        {"0.75*kvar)", 1, 750.0},
        {"0.75*kvarh)", 1, 0.75},
        {"230*V)", 3, 230.0},
        {"49.98)", 2, 49.98},
        {"-1.5*kW)", 2, -1500.0},
        {"7,)", 1, 7.0},
        // A comma behind the number also ends a value.
        {"7.5,", 1, 7.5},
        // A separator at the very end belongs to the number, so nothing closes it.
        {"7,", -1, 7.0},
        // No '*', ')' or ',' behind the number: refused, the number is kept without unit scaling.
        {"2.5 kW)", -1, 2.5},
        {"12.5", -1, 12.5},
        {"abc)", -1, 0.0},
        // The first separator is the decimal point, a second one ends the number.
        {"1,234.5*kWh)", -1, 1.234},
        // No number at all before ')': 0, as a reading of nothing.
        {")", 0, 0.0},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        double value = kUntouched;
        EXPECT_EQ(ParseEDLValue(c.text, value), c.result);
        EXPECT_DOUBLE_EQ(value, c.value);
    }
}

TEST(ParseEDLValue, StopsAtTheEndOfTheView) {
    // The text is a view into a longer readout: nothing behind its end is read.
    const std::string readout = "12.5)(99";
    double value = 0.0;
    EXPECT_EQ(ParseEDLValue(std::string_view(readout).substr(0, 4), value), -1);
    EXPECT_DOUBLE_EQ(value, 12.5);
}
