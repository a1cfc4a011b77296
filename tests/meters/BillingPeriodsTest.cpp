/*
 * Checks how billing history is read from a meter's readout text. The billing counter in register
 * 0.1.0 names the newest period, and the reader steps back from it through the lines marked with *
 * and a two-digit period. The first test covers whole tables, the second the helpers that read one
 * value and stamp when the text ends early.
 */
#include "meters/BillingPeriods.h"

#include <gtest/gtest.h>

#include <string>

#include "EDLTestSupport.h"

namespace {

SEDLBillingRead Read(const std::string& text, const IEDLSettings& settings = CFakeEDLSettings{},
                     const SEDLBilling& before = SEDLBilling{}) {
    // The text must contain 0.1.0( because substr throws when given a start that was not found.
    // The cut line keeps its carriage return and loses only the line feed.
    const std::size_t key = text.find("0.1.0(");
    const std::size_t end = text.find('\n', key);
    return ReadEDLBillingPeriods(before, text, std::string_view(text).substr(key, end - key), "12345678", settings);
}

} // namespace

TEST(ReadEDLBillingPeriods, Tables) {
    // Register 0 a clock register: its stamps are the billing-period dates; the counter has
    // wrapped from 00 to 99.
    const SEDLBillingRead dates = Read("0.1.0(00)\r\n0.1.2*00(2402011215)\r\n0.1.2*99(S2401010000XX)\r\n"
                                       "1.8.0(5*kWh)\r\n1.8.0*00(4*kWh)\r\n1.8.0*99(3*kWh)\r\n"
                                       "1.6.0*00(1*kW)(2401311200)\r\n1.6.0*99(2*kW)\r\n");
    ASSERT_TRUE(dates.closed);
    EXPECT_EQ(dates.billing.nBillingRegisters, 3);
    EXPECT_EQ(dates.billing.nHistoryDepth, 2);
    EXPECT_STREQ(dates.billing.aszRegisterCode[0], "0.1.2");
    // Stamps of the clock register start at index 0 with period 00. For the other registers index
    // 0 is the current value, so period 00 is found at index 1.
    EXPECT_STREQ(dates.billing.aszHistoryStamp[0][0], "01.02.24 12:15");
    EXPECT_STREQ(dates.billing.aszHistoryStamp[0][1], "01.01.24 00:00");
    EXPECT_DOUBLE_EQ(dates.billing.adHistoryValue[1][0], 5.0);
    EXPECT_DOUBLE_EQ(dates.billing.adHistoryValue[1][1], 4.0);
    EXPECT_DOUBLE_EQ(dates.billing.adHistoryValue[1][2], 3.0);
    // Maximum demand at index 2: kW become W, stamps where the line has one.
    EXPECT_DOUBLE_EQ(dates.billing.adHistoryValue[2][1], 1000.0);
    EXPECT_DOUBLE_EQ(dates.billing.adHistoryValue[2][2], 2000.0);
    EXPECT_STREQ(dates.billing.aszHistoryStamp[2][1], "31.01.24 12:00");
    EXPECT_EQ(dates.nIntervalMs, 13000);

    // No maximum-demand lines: codes only, older values kept, interval left alone.
    SEDLBilling before;
    // These two entries show what is carried over: the old value at 0 survives, while the leftover
    // code at 5 is cleared. The counter 7 also has to match period 07, so it is padded to two
    // digits.
    before.adHistoryValue[0][0] = 77.0;
    CopyEDLText(before.aszRegisterCode[5], "9.9.9");
    const SEDLBillingRead codesOnly = Read("0.1.0(7)\r\n1.8.0*07(4*kWh)\r\n", CFakeEDLSettings{}, before);
    EXPECT_EQ(codesOnly.billing.nBillingRegisters, 1);
    EXPECT_EQ(codesOnly.billing.nHistoryDepth, 0);
    EXPECT_STREQ(codesOnly.billing.aszRegisterCode[0], "1.8.0");
    EXPECT_STREQ(codesOnly.billing.aszRegisterCode[5], "");
    EXPECT_DOUBLE_EQ(codesOnly.billing.adHistoryValue[0][0], 77.0);
    EXPECT_FALSE(codesOnly.nIntervalMs.has_value());

    // More than 23 registers: the first 23; an empty counter reads 0; an empty value is -1.
    std::string many = "0.1.0()\r\n1.6.0*00()\r\n";
    for (int i = 0; i < 30; ++i)
        many += std::to_string(i % 10) + ".8." + std::to_string(i / 10) + "*00(1)\r\n";
    const SEDLBillingRead capped = Read(many, CFakeEDLSettings({{"DelayInSek", "20"}}));
    EXPECT_EQ(capped.billing.nBillingRegisters, 23);
    EXPECT_STREQ(capped.billing.aszRegisterCode[0], "1.6.0");
    // Index 0 is 1.6.0, so index 22 comes from i = 21, which gives 1.8.2.
    EXPECT_STREQ(capped.billing.aszRegisterCode[22], "1.8.2");
    EXPECT_DOUBLE_EQ(capped.billing.adHistoryValue[0][1], -1.0);
    EXPECT_DOUBLE_EQ(capped.billing.adHistoryValue[0][0], -1.0); // no current line
    EXPECT_EQ(capped.nIntervalMs, 20000);

    // Without ')' behind the counter the tables stay.
    EXPECT_FALSE(Read("0.1.0(05\r\n1.8.0*05(1)\r\n").closed);
}

TEST(ReadEDLBillingPeriods, FieldsNearTheEnd) {
    char stamp[16] = "unchanged";
    const struct {
        const char* text;
        double value;
        const char* stamp;
    } cases[] = {
        {"1.6.0*01(2.5*kW)(2402011215)", 2500.0, "01.02.24 12:15"},
        {"1.6.0*01(2.5*kW)(24020112", 2500.0, "unchanged"}, // stamp cut by the text's end
        {"1.6.0*01(", -1.0, "unchanged"},
        {"1.6.0*01", -1.0, "unchanged"},
        {"xx", -1.0, "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Reset for each case, because a stamp that cannot be read leaves the buffer untouched and
        // the first case would show through.
        CopyEDLText(stamp, "unchanged");
        EXPECT_DOUBLE_EQ(ReadHistoryValueAndStamp(c.text, "1.6.0*01(", stamp), c.value);
        EXPECT_STREQ(stamp, c.stamp);
    }
    // A decimal comma is accepted, and kWh are not scaled, unlike the kW above.
    EXPECT_DOUBLE_EQ(ReadHistoryValue("1.8.0*01(12,5*kWh)", "1.8.0*01("), 12.5);
    EXPECT_FALSE(FormatHistoryStamp("24020112").has_value());
}
