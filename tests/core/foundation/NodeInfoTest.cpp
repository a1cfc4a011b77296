#include "core/state/NodeInfo.h"
#include "core/foundation/GlobalState.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(NodeInfo, IdTextIsSerialFromMostSignificantByteThenFamily) {
    struct Case {
        std::uint8_t id[8];
        const char* text;
    };
    const Case cases[] = {
        {{0x28, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC5}, "4433221100FF28"},
        {{0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00}, "06050403020110"},
        {{0x00, 0, 0, 0, 0, 0, 0, 0xFF}, "00000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NodeIdText(c.id), c.text);
}

TEST(NodeInfo, FamilyCodeIsTwoHexDigitsAtTwelveOrNone) {
    struct Case {
        const char* text;
        std::optional<EKind> family;
    };
    const Case cases[] = {
        {"4433221100FF28", KIND_THERMOMETER}, // a device
        {"AA000000000109", KIND_ADAPTER},     // an adapter
        {"0000000000A1F0_0", EKind(0xF0)},    // a store name: the channel suffix is not read
        {"0000000000A1F0_0.TLN", EKind(0xF0)},
        {"00000000F0A1F8_0", EKind(0xF8)}, // extended codes: only the low byte here
        {"4433221100ff2a", EKind(0x2A)},   // lower case, as files copied from elsewhere
        {"00000000000000", KIND_NONE},     // code 0 is a code, not none
        {"", std::nullopt},
        {"0000000000001", std::nullopt},  // 13 characters
        {"0000000000071G", std::nullopt}, // the second digit is no digit
        {"000000000000G1", std::nullopt}, // nor the first
        {"000000000000-1", std::nullopt}, // a sign is no digit
        {"000000000000+1", std::nullopt},
        {"000000000000 1", std::nullopt},  // nor is a blank
        {"0000000000000x1", std::nullopt}, // "0x" is no prefix here
        {"000000000000_0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FamilyCodeOfIdText(c.text), c.family) << '"' << c.text << '"';
}

TEST(NodeInfo, OtherNamesAddressTheSameBytes) {
    SNodeInfo node{};
    node.anValue()[31] = 1;
    node.anShown()[0] = 2;
    node.anSetValue()[4] = 3;
    node.dOffset() = 4.5;
    node.dFactor() = 6.5;
    EXPECT_EQ(node.anRaw[31], 1);
    EXPECT_EQ(node.anRaw[32], 2);
    EXPECT_EQ(node.anRaw[68], 3);
    EXPECT_EQ(node.adParam[0], 4.5);
    EXPECT_EQ(node.adParam[1], 6.5);
}

TEST(NodeInfo, TablesAreContiguousRecords) {
    // Node buffers and tables are addressed as arrays of whole records.
    EXPECT_EQ(reinterpret_cast<const char*>(&gTVS.aEDLNodes[1]) - reinterpret_cast<const char*>(&gTVS.aEDLNodes[0]),
              1896);
    EXPECT_EQ(sizeof gTVS.aWMBusNodes, 512u * 1896u);
}

TEST(NodeInfo, MinMaxUpkeep) {
    SNodeInfo node{};
    node.SetMin(3, 10.0);
    node.SetMax(3, 20.0);
    struct Step {
        double value;
        bool changed;
        double min, max;
        std::uint32_t flags;
    };
    const Step steps[] = {
        {10.0, false, 10.0, 20.0, 0},                     // equal to the minimum: no change
        {20.0, false, 10.0, 20.0, 0},                     // equal to the maximum: no change
        {15.0, false, 10.0, 20.0, 0},                     // inside
        {9.5, true, 9.5, 20.0, CF_NEW_MIN},               // new minimum
        {21.0, true, 9.5, 21.0, CF_NEW_MIN | CF_NEW_MAX}, // new maximum, flag added
    };
    time64 now = 1000;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.value);
        EXPECT_EQ(UpdateMinMax(node, 3, s.value, ++now), s.changed);
        EXPECT_EQ(node.Min(3), s.min);
        EXPECT_EQ(node.Max(3), s.max);
        EXPECT_EQ(node.Flags(3), s.flags);
    }
    EXPECT_EQ(node.MinTime(3), 1004);
    EXPECT_EQ(node.MaxTime(3), 1005);
    EXPECT_FALSE(UpdateMinMax(node, 32, -1e9, now)) << "channel index out of range";
}

TEST(NodeInfo, MinMaxUpkeepTestsBothBounds) {
    // A fresh channel (minimum and maximum not yet set) takes its first value as both, and a
    // channel that falls in every step still keeps the maximum it got.
    SNodeInfo node{};
    node.SetMin(0, 2147483647.0);
    node.SetMax(0, -2147483648.0);
    EXPECT_TRUE(UpdateMinMax(node, 0, 50.0, 1));
    EXPECT_EQ(node.Min(0), 50.0);
    EXPECT_EQ(node.Max(0), 50.0);
    EXPECT_EQ(node.Flags(0), CF_NEW_MIN | CF_NEW_MAX);
    for (double v : {40.0, 30.0, 20.0})
        UpdateMinMax(node, 0, v, 2);
    EXPECT_EQ(node.Min(0), 20.0);
    EXPECT_EQ(node.Max(0), 50.0);
    EXPECT_EQ(node.MaxTime(0), 1);
}

} // namespace
