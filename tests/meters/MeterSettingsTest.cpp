// The mode-C decoder reads a new meter's settings from the settings store, below "EDL-I/O" under
// the meter id as the meter sent it, escaped so that it stays one key.

#include <gtest/gtest.h>

#include <cstring>

#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "meters/ModeCDecoder.h"

TEST(DecodeEDLStringModeC, SettingsUnderTheEscapedMeterId) {
    SetSettingsStore(CreateMemorySettingsStore(false));
    ASSERT_EQ(SetRegIntValue(CAT_EDL, "UFactor", "A\\B", 7), 1);
    ASSERT_EQ(SetRegIntValue(CAT_EDL, "UFactor", "x", 9), 1);
    ASSERT_EQ(SetRegIntValue(CAT_EDL, "DelayInSek", "A\\B", 4), 1);
    ASSERT_EQ(SetRegTextValue(CAT_EDL, "RequestStr", "A\\B", "/?A!\r\n"), 1);

    const struct {
        const char* id;
        int uFactor;
        int intervalMs;
    } cases[] = {
        {"A\\B", 7, 4000},
        {"..\\x", 1, 2000}, // no way into the key of meter "x"
        {"x", 9, 2000},
    };
    SEDLMeter& meter = gTVS.g_EDLMeters[9];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::memset(static_cast<void*>(&meter), 0, sizeof meter);
        const std::string text = std::string("/ABC5\r\n0.0.0(") + c.id + ")\r\n1.8.0(2*kWh)\r\n";
        EXPECT_EQ(DecodeEDLStringModeC(9, 0, text), 2);
        EXPECT_EQ(GetEDLMeterId(meter), c.id); // stored as received
        EXPECT_EQ(meter.nUFactor, c.uFactor);
        EXPECT_EQ(meter.nIntervalMs, c.intervalMs);
        EXPECT_DOUBLE_EQ(meter.adSlotValue[0], 2.0 * c.uFactor);
    }
    EXPECT_STREQ(meter.szRequestStr, "");
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
    DecodeEDLStringModeC(9, 0, "0.0.0(A\\B)\r\n");
    EXPECT_STREQ(meter.szRequestStr, "/?A!\r\n");
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
    SetSettingsStore(nullptr);
}
