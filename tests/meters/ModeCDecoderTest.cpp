#include "meters/ModeCDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "EDLTestSupport.h"
#include "core/foundation/GlobalState.h"

namespace {

struct SExpected {
    int result;
    std::map<int, std::optional<double>> values; // slots found, with the value stored (if any)
    std::string ident;
    std::string meterId;
    int intervalMs;
};

void ExpectDecoded(const SEDLDecoded& got, const SExpected& want) {
    EXPECT_FALSE(got.refused);
    EXPECT_EQ(got.result, want.result);
    for (int slot = 0; slot < EDL_SLOTS; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const auto it = want.values.find(slot);
        EXPECT_EQ(HasBit(got.adwFoundBits, slot), it != want.values.end());
        const auto& value = got.values[static_cast<std::size_t>(slot)];
        if (it == want.values.end()) {
            EXPECT_FALSE(value.has_value());
            continue;
        }
        ASSERT_EQ(value.has_value(), it->second.has_value());
        if (value) {
            EXPECT_NEAR(*value, *it->second, 1e-6);
        }
    }
    EXPECT_EQ(got.ident.value_or(""), want.ident);
    EXPECT_EQ(got.meterId.value_or(""), want.meterId);
    EXPECT_EQ(got.nIntervalMs.value_or(0), want.intervalMs);
}

} // namespace

TEST(DecodeEDLModeC, Fixtures) {
    const struct {
        const char* file;
        SExpected want;
    } cases[] = {
        // Data sets: the total power is the sum of the phase powers, one more than the lines.
        {"modec-three-phase.txt",
         {12,
          {{0, 1234.567},
           {1, 12.5},
           {2, 373.0},
           {9, 49.98},
           {12, 123.0},
           {16, 1.25},
           {17, 230.1},
           {19, 200.0},
           {23, 0.9},
           {24, 231.0},
           {26, 50.0}},
          "ISk5MT174-0001",
          "12345678",
          2000}},
        // Meter ids beginning 03657272 have transformers of 200 (U) and 20 (I).
        {"modec-wide-factor.txt",
         {7,
          {{0, 4.0e6}, {33, 2.4e6}, {34, 1.6e6}, {16, 30.0}, {17, 46000.0}, {2, 2.0e6}},
          "ABB5\\@V2.7.1 rev",
          "0365727200012",
          2000}},
        // Billing periods: historic maximum-demand lines count but leave the current maximum;
        // the tariff-2 maximum carries "21.7" in its value, which is no power of L1.
        {"modec-billing.txt",
         {7, {{0, 12345.6}, {1, 321.0}, {35, std::nullopt}, {36, 2345.0}}, "LGZ4ZMF100AC.M29", "99887766", 13000}},
        // Lines with a 7-0: prefix move the anchored keys four places on.
        {"modec-7-0-prefix.txt",
         {6, {{4, 750.0}, {6, 1250.0}, {9, 50.0}, {10, 21.5}}, "ELS5\\@ME1-0100", "GAS4711", 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = ReadMeterFixture(std::string("iec62056/") + c.file);
        ASSERT_FALSE(text.empty());
        const SEDLDecoded got = DecodeEDLModeC(SEDLSnapshot{}, 0, text, CFakeEDLSettings{});
        ExpectDecoded(got, c.want);
        // Every readout starts the phase powers afresh.
        EXPECT_EQ(got.adwClearBits[0], (1u << 12) | (1u << 19) | (1u << 26));
    }
}

TEST(DecodeEDLModeC, BillingTablesOfTheFixture) {
    const std::string text = ReadMeterFixture("iec62056/modec-billing.txt");
    const SEDLDecoded got = DecodeEDLModeC(SEDLSnapshot{}, 0, text, CFakeEDLSettings{});
    ASSERT_TRUE(got.billing.has_value());
    const SEDLBilling& b = *got.billing;
    EXPECT_EQ(b.nBillingRegisters, 3);
    EXPECT_EQ(b.nHistoryDepth, 2);
    EXPECT_STREQ(b.aszRegisterCode[0], "1.8.0");
    EXPECT_STREQ(b.aszRegisterCode[1], "2.8.0");
    EXPECT_STREQ(b.aszRegisterCode[2], "1.6.0");
    EXPECT_STREQ(b.aszRegisterCode[3], "");
    const double want[3][3] = {{12345.6, 11000.0, 10000.0}, {321.0, 300.0, -1.0}, {2345.0, 3500.0, 4250.0}};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(b.adHistoryValue[j][i], want[j][i], 1e-9) << j << "/" << i;
    }
    // Register 2 is a maximum demand: its stamps, current first.
    EXPECT_STREQ(b.aszHistoryStamp[2][0], "15.03.24 10:30");
    EXPECT_STREQ(b.aszHistoryStamp[2][1], "01.02.24 12:15");
    EXPECT_STREQ(b.aszHistoryStamp[2][2], "10.01.24 19:45");
    EXPECT_STREQ(b.aszHistoryStamp[0][0], "");
}

TEST(DecodeEDLModeC, Lines) {
    SEDLSnapshot voltageKnown;
    voltageKnown.nUFactor = 1;
    voltageKnown.nIFactor = 1;
    voltageKnown.meterId = "12345678";
    voltageKnown.adwFoundMask[0] = 1u << 17 | 1u << 12;
    voltageKnown.adSlotValue[17] = 230.0;
    voltageKnown.adSlotValue[12] = 999.0;

    SEDLSnapshot plain;
    plain.nUFactor = 1;
    plain.nIFactor = 1;
    plain.meterId = "12345678";

    const struct {
        const char* name;
        const SEDLSnapshot& meter;
        std::string text;
        int result;
        std::map<int, std::optional<double>> values;
    } cases[] = {
        // The voltage of an earlier readout makes the phase power current x voltage, uncounted;
        // the phase power of the earlier readout no longer counts.
        {"derived power", voltageKnown, "31.7(2.00*A)\r\n", 1, {{16, 2.0}, {12, 460.0}}},
        {"delivered power stays", voltageKnown, "21.7(0.1*kW)\r\n31.7(2.00*A)\r\n", 2, {{12, 100.0}, {16, 2.0}}},
        // Without ')' the line is skipped without counting.
        {"cut value", plain, "1.8.0(0012", 0, {}},
        // A number the converter rejects counts and sets the bit but stores nothing.
        {"rejected number", plain, "1.8.0(12x)\r\n", 1, {{0, std::nullopt}}},
        // A period outside 45..65 Hz counts but stores nothing.
        {"period out of range", plain, "96.50.0*1(0602)\r\n", 1, {{9, std::nullopt}}},
        {"period", plain, "96.50.0*1(07D0)\r\n", 1, {{9, 50.0}}},
        // A telegram that begins with its identification line: the version 2.7.1 in that line
        // is no export power, the other keys of the first token are still searched.
        {"identification version", plain, "\r\n/ABC5 V2.7.1\r\n\r\n1-0:2.7.0(0.5*kW)\r\n!", 1, {{3, 500.0}}},
        // The anchored key 1.25.0 counts only at the line start; 3.25( only there too.
        {"anchored keys", plain, "1.25.0(2*kW)\r\nX3.25(1*kvar)\r\n", 1, {{2, 2000.0}}},
        // Keys inside a value are none.
        {"key inside value", plain, "1.6.2(21.75*kW)(2402011215)\r\n", 0, {}},
        // The first maximum-demand line sets slot 36.
        {"maximum demand", plain, "1.6.0*12(5*kW)\r\n1.6.0(2*kW)\r\n", 2, {{36, 5000.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SEDLDecoded got = DecodeEDLModeC(c.meter, 0, c.text, CFakeEDLSettings{});
        EXPECT_FALSE(got.refused);
        EXPECT_EQ(got.result, c.result);
        for (int slot = 0; slot < EDL_SLOTS; ++slot) {
            SCOPED_TRACE(slot);
            const auto it = c.values.find(slot);
            EXPECT_EQ(HasBit(got.adwFoundBits, slot), it != c.values.end());
            if (it != c.values.end() && it->second) {
                ASSERT_TRUE(got.values[static_cast<std::size_t>(slot)].has_value());
                EXPECT_NEAR(*got.values[static_cast<std::size_t>(slot)], *it->second, 1e-9);
            } else {
                EXPECT_FALSE(got.values[static_cast<std::size_t>(slot)].has_value());
            }
        }
    }
}

TEST(DecodeEDLModeC, Refused) {
    SEDLSnapshot known;
    known.nMaxValues = 3;
    const struct {
        int mode;
        const SEDLSnapshot& meter;
        const char* text;
    } cases[] = {
        {1, known, "1.8.0(1*kWh)\r\n"}, // a meter with values must send a fresh readout
        {1, known, ""},
        {0, SEDLSnapshot{}, "SML(1B1B1B1B)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(DecodeEDLModeC(c.meter, c.mode, c.text, CFakeEDLSettings{}).refused);
    }
    EXPECT_FALSE(DecodeEDLModeC(known, 1, "/ABC5\r\n1.8.0(1*kWh)\r\n", CFakeEDLSettings{}).refused);
    EXPECT_FALSE(DecodeEDLModeC(known, 0, "1.8.0(1*kWh)\r\n", CFakeEDLSettings{}).refused);
}

TEST(DecodeEDLModeC, SettingsOfANewMeterId) {
    const struct {
        const char* name;
        std::string id;
        std::map<std::string, std::string> settings;
        int depth;
        int interval, uFactor, iFactor, useCRC, fixedBaud;
        std::uint32_t flags;
        std::optional<std::string> request;
    } cases[] = {
        {"none", "12345678", {}, 0, 2000, 1, 1, 0, 0, 0, std::nullopt},
        {"none with history", "12345678", {}, 3, 13000, 1, 1, 0, 0, 0, std::nullopt},
        {"short delay with history", "12345678", {{"DelayInSek", "3"}}, 3, 7000, 1, 1, 0, 0, 0, std::nullopt},
        {"delay", "12345678", {{"DelayInSek", "3"}}, 0, 3000, 1, 1, 0, 0, 0, std::nullopt},
        {"zero delay", "12345678", {{"DelayInSek", "0"}}, 0, 2000, 1, 1, 0, 0, 0, std::nullopt},
        {"transformer meter", "03657272001", {}, 0, 2000, 200, 20, 0, 0, 0, std::nullopt},
        {"factors replace the default",
         "03657272001",
         {{"UFactor", "5"}, {"IFactor", "0"}},
         0,
         2000,
         5,
         20,
         0,
         0,
         0,
         std::nullopt},
        {"flags and texts",
         "12345678",
         {{"UseCRC", "2"},
          {"FixedBaudRate", "0"},
          {"UseRelative", "1"},
          {"UseWFaktor", "1"},
          {"RequestStr", "/?12345678!\r\n0123456789012345678901234"}},
         0,
         2000,
         1,
         1,
         1,
         1,
         EDL_FLAG_USE_RELATIVE | EDL_FLAG_USE_W_FACTOR,
         "/?12345678!\r\n012345678901234567"},
        {"flags off", "12345678", {{"UseCRC", "0"}, {"UseRelative", "0"}}, 0, 2000, 1, 1, 0, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SEDLSnapshot meter;
        meter.billing.nHistoryDepth = c.depth;
        meter.nUFactor = 7;
        meter.nIFactor = 7;
        const CFakeEDLSettings settings(c.settings);
        const SEDLDecoded got = DecodeEDLModeC(meter, 0, "0.0.0(" + c.id + ")\r\n", settings);
        EXPECT_EQ(got.meterId.value_or(""), c.id);
        EXPECT_EQ(got.nIntervalMs, c.interval);
        EXPECT_EQ(got.nUFactor, c.uFactor);
        EXPECT_EQ(got.nIFactor, c.iFactor);
        EXPECT_EQ(got.nUseCRC, c.useCRC);
        EXPECT_EQ(got.nFixedBaudRate, c.fixedBaud);
        EXPECT_EQ(got.dwFlagsToSet, c.flags);
        EXPECT_EQ(got.requestStr, c.request);
        ASSERT_FALSE(settings.Asked().empty());
        EXPECT_EQ(settings.Asked().front(), c.id);
    }

    // A meter that has its id reads no settings and keeps its factors.
    SEDLSnapshot known;
    known.meterId = "99887766";
    known.nUFactor = 7;
    known.nIFactor = 3;
    const CFakeEDLSettings settings(std::map<std::string, std::string>{{"UFactor", "2"}});
    const SEDLDecoded got = DecodeEDLModeC(known, 0, "0.0.0(12345678)\r\n1.8.0(1*kWh)\r\n", settings);
    EXPECT_FALSE(got.meterId.has_value());
    EXPECT_TRUE(settings.Asked().empty());
    EXPECT_EQ(got.result, 2);
    EXPECT_DOUBLE_EQ(got.values[0].value_or(0), 21.0);
}

TEST(DecodeEDLStringModeC, CommitsIntoTheRecord) {
    SEDLMeter& meter = gTVS.g_EDLMeters[5];
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
    meter.adwFoundMask[0] = 1u << 19; // a phase power of an earlier readout
    meter.dwFlags = EDL_FLAG_SEND_SML_REQUEST;
    const std::string text = ReadMeterFixture("iec62056/modec-billing.txt");
    EXPECT_EQ(DecodeEDLStringModeC(5, 0, text), 7);
    EXPECT_EQ(meter.adwFoundMask[0], 1u << 0 | 1u << 1);
    EXPECT_EQ(meter.adwFoundMask[1], 1u << (35 - 32) | 1u << (36 - 32));
    EXPECT_DOUBLE_EQ(meter.adSlotValue[36], 2345.0);
    EXPECT_EQ(meter.nIntervalMs, 13000);
    EXPECT_EQ(meter.nHistoryDepth, 2);
    EXPECT_STREQ(meter.aszHistoryStamp[2][1], "01.02.24 12:15");
    EXPECT_EQ(GetEDLMeterId(meter), "99887766");
    EXPECT_EQ(meter.dwFlags, EDL_FLAG_SEND_SML_REQUEST);
    EXPECT_EQ(DecodeEDLStringModeC(64, 0, text), 0);
    EXPECT_EQ(DecodeEDLStringModeC(-1, 0, text), 0);
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
}
