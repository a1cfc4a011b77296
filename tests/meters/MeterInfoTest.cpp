#include "core/state/MeterInfo.h"

#include <gtest/gtest.h>

#include <string>

TEST(EDLMeterTexts, StoredAsReceivedUpTo31Bytes) {
    static SEDLMeter meter; // zero bytes, as in the global state
    const std::string id31(31, '7');
    SetEDLMeterId(meter, id31);
    EXPECT_EQ(GetEDLMeterId(meter), id31);
    SetEDLMeterId(meter, id31 + "89");
    EXPECT_EQ(GetEDLMeterId(meter), id31);
    // A shorter id leaves nothing of the longer one behind it.
    SetEDLIdent(meter, "ABC5\\@ZZZ");
    SetEDLIdent(meter, "X");
    EXPECT_EQ(GetEDLIdent(meter), "X");
    EXPECT_EQ(meter.szIdent[2], '\0');
    // Bytes from the wire are kept as they came, control bytes included.
    SetEDLIdent(meter, std::string("a\0b", 3));
    EXPECT_EQ(GetEDLIdent(meter), "a");
}

TEST(EDLMeterSlots, OutsideSlotsReadZeroAndWriteNothing) {
    static SEDLMeter meter;
    SetEDLSlotValue(meter, 38, 4.5);
    SetEDLSlotValue(meter, 39, 7.0);
    SetEDLSlotValue(meter, -1, 7.0);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(meter, 38), 4.5);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(meter, 39), 0.0);
    EXPECT_DOUBLE_EQ(GetEDLSlotValue(meter, -1), 0.0);
    EXPECT_DOUBLE_EQ(meter.adSlotMin[0], 0.0);
}
