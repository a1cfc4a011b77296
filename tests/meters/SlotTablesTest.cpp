/*
 * Checks the values looked up per slot for EDL meters and S0-plus counters, and the bit masks that
 * record which slots were found. The lookup tests call the getters with plain slot numbers and
 * need no state. The later tests set bits in the shared gTVS records and ask for them through the
 * meter, history and counter queries; they reset the global state before and after, so no found
 * slot carries over into another test.
 */
#include "meters/SlotTables.h"

#include "core/foundation/GlobalState.h"

#include <gtest/gtest.h>

TEST(EDLSlotTables, RowsOfSelectedSlots) {
    struct Case {
        int slot;
        std::string_view unit;
        double factor;
        // In these rows the range is the end value times the factor: slot 2 has 320000 * 0.1 =
        // 32000, slot 9 has 100 * 100 = 10000. The limits are compared as text, so the decimal
        // comma in "49,8" has to match.
        std::string_view scaleStart, endValue, range, lowerLimit, upperLimit;
    };
    const Case cases[] = {
        {0, "kWh", 1, "0", "32000", "32000", "0", "10000"},
        {2, "W", 0.1, "0", "320000", "32000", "0", "10000"},
        {8, "P/S", 1000, "-1", "20", "20000", "-1", "1"},
        {9, "Hz", 100, "49,7", "100", "10000", "49,8", "50,2"},
        {10, "\u00b0C", 100, "-10", "320", "32000", "5", "40"},
        {16, "A", 100, "0", "320", "32000", "0", "80"},
        {18, "P/S", 1000, "-1", "32", "32000", "-1", "1"},
        {24, "V", 100, "210", "320", "32000", "215", "240"},
        {25, "P/S", 1000, "-1", "32", "32000", "-1", "1"},
        {32, "P/S", 1000, "-1", "32", "32000", "-1", "1"},
        {35, "", 1, "0", "32000", "32000", "0", "12"},
        {36, "W", 1, "0", "32000", "32000", "0", "10000"},
        // Every slot outside 0..36 is unknown.
        {37, "?", 1, "0", "32000", "32000", "0", "10000"},
        {-1, "?", 1, "0", "32000", "32000", "0", "10000"},
        {1000, "?", 1, "0", "32000", "32000", "0", "10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(GetEDLSlotUnit(c.slot), c.unit);
        EXPECT_DOUBLE_EQ(GetEDLSlotFactor(c.slot), c.factor);
        EXPECT_EQ(GetEDLSlotScaleStart(c.slot), c.scaleStart);
        EXPECT_EQ(GetEDLSlotZeroPoint(c.slot), "0");
        EXPECT_EQ(GetEDLSlotEndValue(c.slot), c.endValue);
        EXPECT_EQ(GetEDLSlotRange(c.slot), c.range);
        EXPECT_EQ(GetEDLSlotLowerLimit(c.slot), c.lowerLimit);
        EXPECT_EQ(GetEDLSlotUpperLimit(c.slot), c.upperLimit);
    }
}

TEST(EDLSlotTables, DefaultTextsFitTheColumnBuffers) {
    // The device tree copies these into columns of at most six characters.
    for (int slot = -1; slot <= 37; ++slot) {
        // The loop takes one slot beyond each end, so the row for unknown slots is measured too.
        // The "320000" of slot 2 fills the six characters exactly.
        const SEDLSlotRow& row = GetEDLSlotRow(slot);
        for (std::string_view text : {row.unit, row.scaleStart, row.scaleEnd, row.zeroPoint, row.endValue, row.range,
                                      row.lowerLimit, row.upperLimit})
            EXPECT_LE(text.size(), 6u) << "slot " << slot << " text " << text;
    }
}

TEST(S0PlusSlotTables, CurrentSlotIsScaled) {
    EXPECT_EQ(GetS0PlusSlotFactor(16), 100);
    EXPECT_EQ(GetS0PlusSlotEndValue(16), "320");
    // 15 and 17 are the neighbours of the scaled slot; 2 is scaled for EDL meters but not here.
    for (int slot : {0, 2, 15, 17, 40}) {
        EXPECT_EQ(GetS0PlusSlotFactor(slot), 1) << slot;
        EXPECT_EQ(GetS0PlusSlotEndValue(slot), "32000") << slot;
        EXPECT_EQ(GetS0PlusSlotRange(slot), "32000") << slot;
    }
}

TEST(IsMaskSlotFound, SlotsAbove31UseTheSecondWord) {
    // Slot 0 is bit 0 of the first word and slot 33 is bit 33 - 32 = 1 of the second; 65 ends on
    // that same bit.
    const std::uint32_t mask[2] = {0x00000001u, 0x00000002u};
    EXPECT_TRUE(IsMaskSlotFound(mask, 0));
    EXPECT_FALSE(IsMaskSlotFound(mask, 1));
    EXPECT_TRUE(IsMaskSlotFound(mask, 33));
    EXPECT_FALSE(IsMaskSlotFound(mask, 32));
    // A slot number of 64 or more wraps inside the second word rather than reading past it.
    EXPECT_TRUE(IsMaskSlotFound(mask, 65));
}

TEST(IsEDLSlotFound, ReadsTheMeterAndHistoryMasks) {
    ResetGlobalState();
    MarkMaskSlotFound(gTVS.g_EDLMeters[5].adwFoundMask, 33);
    MarkMaskSlotFound(gTVS.g_EDLHistory.adwFoundMask, 9);
    EXPECT_EQ(IsEDLSlotFound(5, 33), 1);
    EXPECT_EQ(gTVS.g_EDLMeters[5].adwFoundMask[1], 0x2u);
    // Slot 1 has the same bit position as slot 33 but in the first word, so mixing up the words
    // would show here.
    EXPECT_EQ(IsEDLSlotFound(5, 1), 0);
    EXPECT_EQ(IsEDLSlotFound(4, 33), 0);
    // Rows outside the table have no slots.
    EXPECT_EQ(IsEDLSlotFound(64, 33), 0);
    EXPECT_EQ(IsEDLSlotFound(-1, 33), 0);
    EXPECT_EQ(IsEDLHistorySlotFound(9), 1);
    EXPECT_EQ(IsEDLHistorySlotFound(10), 0);
    ClearMaskSlotFound(gTVS.g_EDLMeters[5].adwFoundMask, 33);
    EXPECT_EQ(IsEDLSlotFound(5, 33), 0);
    ResetGlobalState();
}

// The device tree lists one row per found slot of each S0-plus counter; entries past the 16
// records have no slots rather than reading the record behind the table.
TEST(IsS0PlusSlotFound, ReadsTheCounterMasksWithinTheTable) {
    ResetGlobalState();
    MarkMaskSlotFound(gTVS.g_S0PlusCounters[15].adwFoundMask, 16);
    MarkMaskSlotFound(gTVS.g_S0PlusCounters[0].adwFoundMask, 33);
    // Entry 15 is the last record and 16 the first index past it; both are asked for slot 16,
    // which only record 15 has set.
    const struct {
        int entry;
        int slot;
        int found;
    } cases[] = {
        {15, 16, 1}, {15, 17, 0}, {0, 33, 1}, {0, 1, 0}, {1, 33, 0}, {16, 16, 0}, {-1, 16, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsS0PlusSlotFound(c.entry, c.slot), c.found) << c.entry << "/" << c.slot;
    EXPECT_EQ(gTVS.g_S0PlusCounters[0].adwFoundMask[1], 0x2u);
    ResetGlobalState();
}
