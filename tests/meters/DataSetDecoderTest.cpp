/*
 * Checks how the data-set text of a meter becomes slot values, found bits, an ident and a meter
 * id. The table tests hand a snapshot and a text to DecodeEDLDataSets and compare the outcome
 * through ExpectDecoded. An empty snapshot stands for a meter without earlier readouts; the tests
 * that fill one show how earlier values, names and filter state change the outcome. The last test
 * goes through DecodeEDLString, which writes into a record in gTVS, so the global state is reset
 * around it.
 */
#include "meters/DataSetDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/foundation/GlobalState.h"

namespace {

// Binary mode keeps the line ends as they are stored, which matters to a decoder that splits at
// them. A file that cannot be opened gives an empty string and no error, so the caller has to
// check for that.
std::string ReadFixture(const std::string& name) {
    std::ifstream file(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/iec62056/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct SExpected {
    // Counts data sets, not slots: the meter id line adds one and so does a phase sum that was
    // formed, while the ident adds none. Two data sets for the same slot count twice.
    int result;
    std::map<int, std::optional<double>> values; // slots found, with the value stored (if any)
    std::string ident;
    std::string meterId;
};

// Checks the decoding against the expected slots: exactly these bits, these values.
void ExpectDecoded(const SEDLDecoded& got, const SExpected& want) {
    EXPECT_FALSE(got.refused);
    EXPECT_EQ(got.result, want.result);
    for (int slot = 0; slot < EDL_SLOTS; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const auto it = want.values.find(slot);
        // Each word holds 32 slots, so slot 34 is bit 2 of adwFoundBits[1].
        const bool found = (got.adwFoundBits[slot / 32] >> (slot % 32)) & 1u;
        EXPECT_EQ(found, it != want.values.end());
        if (it == want.values.end())
            continue;
        const auto& value = got.values[static_cast<std::size_t>(slot)];
        // A mismatch leaves only this helper, before an empty optional could be read; the caller
        // goes on with its next case.
        ASSERT_EQ(value.has_value(), it->second.has_value());
        if (value) {
            EXPECT_NEAR(*value, *it->second, 1e-9);
        }
    }
    EXPECT_EQ(got.ident.value_or(""), want.ident);
    EXPECT_EQ(got.meterId.value_or(""), want.meterId);
}

} // namespace

TEST(DecodeEDLDataSets, Fixtures) {
    // The frequency in slot 9 is filtered, not raw: from 50 it moves 2.0/2.8 of the way to
    // 100000/2005 = 49.875, which gives about 49.911.
    const double filtered = 50.0 + (2.0 / 2.8) * (100000.0 / 2005.0 - 50.0);
    // Each result is one more than the slots listed, for the meter id. In the first two files slot
    // 2 equals the sum of slots 12, 19 and 26, as in 100.0 + 200.0 + 300.0 = 600.0.
    const struct {
        const char* file;
        SExpected want;
    } cases[] = {
        {"push-three-phase.txt",
         {7,
          {{0, 12345.6789}, {1, 123.4}, {2, 369.0}, {12, 123.45}, {19, 234.5}, {26, 11.05}},
          "ESY5Q3DA1004 V3.04",
          "1ESY1160123456"}},
        {"push-phases-only.txt",
         {8,
          {{0, 123.456}, {2, 600.0}, {12, 100.0}, {19, 200.0}, {26, 300.0}, {16, 0.54}, {17, 231.4}},
          "EBZ5DD3BZ06ETA_107",
          "1EBZ0100507409"}},
        {"push-period-temperature.txt",
         {6, {{0, 123.4567}, {1, 1.5}, {9, filtered}, {10, 27.0}, {34, 23.0}}, "HAG5eHZ010C_EHZ1vA02", "0001234567"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = ReadFixture(c.file);
        ASSERT_FALSE(text.empty());
        ExpectDecoded(DecodeEDLDataSets(SEDLSnapshot{}, 1, text), c.want);
    }
}

TEST(DecodeEDLDataSets, Lines) {
    // SHORT12 has seven characters, so the 2.8.0 set behind it is not reached. With 1.7.0 present
    // no phase sum is formed, hence 4 and not 5. A meter id that is not taken still counts as one.
    const struct {
        const char* name;
        int mode;
        std::string text;
        SExpected want;
    } cases[] = {
        {"a token under eight characters ends the decoding",
         0,
         "1.8.0(1.5*kWh)\r\nSHORT12\r\n2.8.0(2.5*kWh)\r\n",
         {1, {{0, 1.5}}, "", ""}},
        {"line mode stores a value closed at the line end",
         0,
         "1.8.0(002345.6*kWh)\r\n0.0.0(ABCDE0042)\r\n",
         {2, {{0, 2345.6}}, "", "ABCDE0042"}},
        {"a value cut inside its bracket sets the bit only",
         0,
         "1.8.0(002345.6*kWh\r\n",
         {1, {{0, std::nullopt}}, "", ""}},
        {"the last data set of a telegram is stored",
         1,
         "\r\n/ABC5 meter\r\n1-0:2.8.0*255(0042.5*kWh)\r\n!\r\n",
         {1, {{1, 42.5}}, "ABC5 meter", ""}},
        {"tariff 1 after the total wins the total's slot",
         1,
         "1.8.0*255(10.0*kWh)\r\n1-0:1.8.1*255(7.0*kWh)\r\n1-0:!!\r\n",
         {2, {{0, 7.0}}, "", ""}},
        {"a total power line anywhere beats the phase sum",
         1,
         "1.7.0*255(5.0*W)\r\n1-0:21.7.0(1*W)\r\n1-0:41.7.0(2*W)\r\n1-0:61.7.0(3*W)\r\n1-0:!!\r\n",
         {4, {{2, 5.0}, {12, 1.0}, {19, 2.0}, {26, 3.0}}, "", ""}},
        {"a meter id of 32 characters is not taken", 0, "0.0.0(" + std::string(32, 'A') + ")", {1, {}, "", ""}},
        {"a meter id must begin with five alphanumerics", 0, "0.0.0(AB-CD123)", {1, {}, "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectDecoded(DecodeEDLDataSets(SEDLSnapshot{}, c.mode, c.text), c.want);
    }
}

// The periods correspond to 100000/1538, about 65.02, and 100000/2222, about 45.00. The data set
// still counts and sets its bit, but neither the value nor the filter state is handed back.
TEST(DecodeEDLDataSets, PeriodOutsideItsRangeStoresNothing) {
    for (const char* period : {"0602", "08AE"}) { // 1538 and 2222
        SCOPED_TRACE(period);
        const SEDLDecoded got = DecodeEDLDataSets(SEDLSnapshot{}, 0, std::string("96.50.0*1(") + period + ")");
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(got.adwFoundBits[0], 1u << 9);
        EXPECT_FALSE(got.values[9].has_value());
        EXPECT_FALSE(got.kfFrequency.has_value());
    }
}

TEST(DecodeEDLDataSets, PhaseSumUsesEarlierReadoutsForMissingPhases) {
    SEDLSnapshot meter;
    // The mask bits mark the two stored phases as delivered. The text brings only the third, so
    // the sum is 10 + 20 + 30 = 60, and the result 2 is that phase plus the sum.
    meter.adwFoundMask[0] = (1u << 12) | (1u << 19);
    meter.adSlotValue[12] = 10.0;
    meter.adSlotValue[19] = 20.0;
    const SEDLDecoded got = DecodeEDLDataSets(meter, 0, "61.7.0(30*W)");
    EXPECT_EQ(got.result, 2);
    ASSERT_TRUE(got.values[2].has_value());
    EXPECT_DOUBLE_EQ(*got.values[2], 60.0);
}

TEST(DecodeEDLDataSets, IdentAndMeterIdAreKept) {
    SEDLSnapshot meter;
    meter.ident = "OLD5 ident";
    meter.meterId = "OLDID";
    meter.kfFrequency = {1.0, 0.8, 49.0, 0.5, 0.3};
    const SEDLDecoded got = DecodeEDLDataSets(meter, 1, "\r\n/NEW5 ident\r\n1-0:0.0.0*255(NEWID99)\r\n1-0:!!\r\n");
    // An empty optional means there is nothing to replace, so the names already in the snapshot
    // stay.
    EXPECT_FALSE(got.ident.has_value());
    EXPECT_FALSE(got.meterId.has_value());
    EXPECT_FALSE(got.kfFrequency.has_value()) << "the filter restarts only with a new meter id";
}

TEST(DecodeEDLString, RefusedTextsLeaveTheRecordAsItWas) {
    ResetGlobalState();
    SEDLMeter& meter = gTVS.g_EDLMeters[3];
    meter.nMaxValues = 5;
    SetEDLSlotValue(meter, 0, 1.25);
    MarkMaskSlotFound(meter.adwFoundMask, 0);
    // Taken once before the loop, so the second text is also compared with the state before the
    // first. The comparison covers the whole record, not just the slots.
    auto before = std::make_unique<unsigned char[]>(sizeof(SEDLMeter));
    std::memcpy(before.get(), static_cast<const void*>(&meter), sizeof(SEDLMeter));

    for (const char* text : {"1-0:1.8.0*255(00000099.0*kWh)\r\n1-0:2.8.0*255(1*kWh)\r\n!", "SML(1B1B1B1B)"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DecodeEDLString(3, 1, text), 0);
        EXPECT_EQ(std::memcmp(before.get(), static_cast<const void*>(&meter), sizeof(SEDLMeter)), 0);
    }
    // The same meter naming itself is taken.
    EXPECT_EQ(DecodeEDLString(3, 1, "0.0.0*255(12345678)\r\n1-0:1.8.0*255(00000099.0*kWh)\r\n1-0:!!"), 2);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(meter, 0), 99.0);
    EXPECT_EQ(GetEDLMeterId(meter), "12345678");
    EXPECT_EQ(DecodeEDLString(64, 1, "1.8.0*255(1*kWh)\r\n1-0"), 0);
    // The record is global and would carry its values into later tests. The checks above are all
    // EXPECTs, so a failing one still lets this line run.
    ResetGlobalState();
}
