// M-Bus texts, manufacturer codes and the wireless M-Bus row defaults.
#include <gtest/gtest.h>

#include <string>

#include "core/foundation/StringTable.h"
#include "core/system/KeyState.h"
#include "meters/MBusTexts.h"
#include "meters/WMBusDefaults.h"

namespace {

// One VIF without its extension bit, the unit text expected for it and the number of its quantity.
struct SVifCase {
    int vif;
    const char* unit;
    int quantity;
};

// Every range boundary of both tables, with and without the extension bit.
TEST(MBusTexts, VifRangesWithAndWithoutTheExtensionBit) {
    // Unit and quantity do not change at the same codes. 0x07 to 0x08 switches from kWh to J
    // within quantity 22487, while 0x5B to 0x5C keeps °C and moves from 20036 to 22492.
    const SVifCase cases[] = {
        {0x00, "kWh", 22487},
        {0x07, "kWh", 22487},
        {0x08, "J", 22487},
        {0x0F, "J", 22487},
        {0x10, "m³", 22489},
        {0x17, "m³", 22489},
        {0x18, "kg", 22488},
        {0x1F, "kg", 22488},
        {0x20, "On time (seconds)", 22494},
        {0x23, "On time (days)", 22494},
        {0x24, "Operating time (seconds)", 22495},
        {0x26, "Operating time (hours)", 22495},
        {0x28, "W", 22400},
        {0x2F, "W", 22400},
        {0x30, "J/h", 22400},
        {0x37, "J/h", 22400},
        {0x38, "m³/h", 22490},
        {0x40, "m³/min", 22490},
        {0x48, "m³/s", 22490},
        {0x4F, "m³/s", 22490},
        {0x50, "kg/h", 22491},
        {0x57, "kg/h", 22491},
        {0x58, "°C", 20036},
        {0x5B, "°C", 20036},
        {0x5C, "°C", 22492},
        {0x60, "°C", 22499},
        {0x64, "°C", 22500},
        {0x67, "°C", 22500},
        {0x68, "bar", 22493},
        {0x6B, "bar", 22493},
        {0x6C, "Time", 20115},
        {0x6D, "Date", 22498},
        {0x6E, "HCA-Units", 22501},
        {0x6F, "Reserved", 22502},
        {0x70, "Average Duration (seconds)", 22496},
        {0x73, "Average Duration (days)", 22496},
        {0x74, "Actual Duration (seconds)", 22497},
        {0x75, "Actual Duration (minutes)", 22497},
        {0x78, "Fabrication number", 22504},
        {0x79, "VIF 0x79", 22504},
        {0x7A, "Bus Address", 22505},
        {0x7B, "%", 20259},
        {0x7C, "VIF 0x7C", 22503},
        {0x7D, "VIF 0x7D", 20046},
        {0x7E, "VIF 0x7E", 20046},
        {0x7F, "VIF 0x7F", 22506},
    };
    for (const SVifCase& c : cases) {
        EXPECT_EQ(GetVifUnitText(c.vif), c.unit) << std::hex << c.vif;
        EXPECT_EQ(GetVifQuantityId(c.vif, 0), c.quantity) << std::hex << c.vif;
        // Setting bit 7 must change neither the quantity nor a named unit, so each row is checked
        // a second time with it.
        const int extended = c.vif | 0x80;
        const std::string unit = GetVifUnitText(extended);
        // rfind with position 0 tests for a prefix. Units without a name print the code itself, so
        // their text does change with the extension bit: 0x79 gives "VIF 0x79", but 0xF9 gives
        // "VIF 0xF9".
        if (std::string(c.unit).rfind("VIF 0x", 0) == 0) {
            char whole[16];
            std::snprintf(whole, sizeof whole, "VIF 0x%.2X", extended);
            EXPECT_EQ(unit, whole) << "the whole byte is printed";
        } else {
            EXPECT_EQ(unit, c.unit) << std::hex << extended;
        }
        EXPECT_EQ(GetVifQuantityId(extended, 0), c.quantity) << std::hex << extended;
    }
}

// 0x83 without its top bit is 0x03, hence kWh. 22570 is 88 * 256 + 42, and the remainder 0x2A lies
// in the W range 0x28 to 0x2F.
TEST(MBusTexts, OnlyTheLowByteOfAWiderValueCounts) {
    EXPECT_EQ(GetVifUnitText(0x83), "kWh");
    EXPECT_EQ(GetVifQuantityId(0x83, 0), 22487);
    EXPECT_EQ(GetVifUnitText(0xFD), "VIF 0xFD");
    EXPECT_EQ(GetVifQuantityId(0xFD, 0), 20046);
    // A text number in a VIF slot is classed by its low byte 0x2A.
    EXPECT_EQ(GetVifUnitText(22570), "W");
    EXPECT_EQ(GetVifQuantityId(22570, 0), 22400);
}

// For LAS, 0x65 gets 20036 instead of the usual 22500 of its range. With the extension bit, 0xE5
// no longer matches that rule and falls back to the range, as does 0x65 of another maker.
TEST(MBusTexts, TheTemperatureRuleOfLasNeedsTheWholeByte) {
    EXPECT_EQ(GetVifQuantityId(0x65, MBUS_MAKER_LAS), 20036);
    EXPECT_EQ(GetVifQuantityId(0xE5, MBUS_MAKER_LAS), 22500);
    EXPECT_EQ(GetVifQuantityId(0x65, MBUS_MAKER_EIE), 22500);
}

// Each letter takes five bits as its character code minus 64, the first letter highest. LAS is 12
// * 1024 + 1 * 32 + 19 = 12339.
TEST(MBusTexts, ManufacturerCodesPackBothWays) {
    const struct {
        const char* letters;
        int code;
    } anchors[] = {{"AAA", 1057},  {"ZZZ", 27482}, {"LAS", 12339}, {"EIE", 5413},
                   {"ZRI", 27209}, {"WEP", 23728}, {"PIK", 16683}, {"ESY", 5753}};
    for (const auto& a : anchors) {
        EXPECT_EQ(PackManufacturerCode(a.letters), a.code) << a.letters;
        // Unpacks the code by the reverse steps; the closing 0 ends the text for the string
        // comparison.
        const char back[4] = {static_cast<char>(((a.code >> 10) & 31) + 64),
                              static_cast<char>(((a.code >> 5) & 31) + 64), static_cast<char>((a.code & 31) + 64), 0};
        EXPECT_STREQ(back, a.letters);
    }
    EXPECT_EQ(PackManufacturerCode("las-sensor"), 12339) << "upper-cased, only the first three count";
    // 0 is the answer for text that gives no code: a digit in front, too few letters or nothing at
    // all.
    EXPECT_EQ(PackManufacturerCode("1AB"), 0);
    EXPECT_EQ(PackManufacturerCode("LA"), 0);
    EXPECT_EQ(PackManufacturerCode(""), 0);
}

// The limits are the codes of AAA (1057) and ZZZ (27482), both included.
TEST(MBusTexts, ValidCodesAreARangeTest) {
    EXPECT_EQ(IsValidManufacturerCode(1056), 0);
    EXPECT_EQ(IsValidManufacturerCode(1057), 1);
    EXPECT_EQ(IsValidManufacturerCode(27482), 1);
    EXPECT_EQ(IsValidManufacturerCode(27483), 0);
    // '@' counts as 0, so "A@@" packs to 1024 and the sum is 2048. That is inside the range,
    // although its last two characters would unpack to '@'.
    EXPECT_EQ(IsValidManufacturerCode(PackManufacturerCode("A@@") + 1024), 1) << "letters are not checked";
}

TEST(MBusTexts, ManufacturerNamesAndTheShiftKey) {
    const struct {
        const char* letters;
        // The numbers cannot be worked out from the alphabet: FRC has 51242, behind ZRI with
        // 51235.
        int id;
    } anchors[] = {{"AAA", 50001}, {"ABB", 50002}, {"ABN", 50003}, {"LAS", 50657},
                   {"ZRI", 51235}, {"FRC", 51242}, {"ZZZ", 51243}};
    for (const auto& a : anchors) {
        EXPECT_EQ(GetManufacturerNameId(PackManufacturerCode(a.letters)), a.id) << a.letters;
        EXPECT_FALSE(Str(a.id).empty()) << "the name is a string-table entry: " << a.letters;
    }
    EXPECT_EQ(Str(50657), "Lansen Systems");
    EXPECT_EQ(GetManufacturerNameId(0), 20046);
    bool shift = true;
    // The lambda holds shift by reference, so changing the variable below acts on the next lookup
    // without setting a new query.
    SetModifierKeyQuery([&](int vk) { return vk == MODKEY_SHIFT && shift; });
    EXPECT_EQ(GetManufacturerNameId(0), 51244) << "read at the moment of the lookup";
    shift = false;
    EXPECT_EQ(GetManufacturerNameId(0), 20046);
    // The query refers to a local variable of this test and must be removed before the test
    // returns.
    SetModifierKeyQuery(nullptr);
}

// The row defaults: every column of one value in one row of the table.
struct SRowCase {
    const char* what;
    // In order: device type, index of the value in the telegram, VIF, VIFE and manufacturer code.
    SWMBusValue value;
    const char* name; // nullptr: not checked (device rows)
    // nullptr skips the group as well; the CO2 row does so, and its group is checked by number in
    // DeviceRowTextsFollowTheDeviceType.
    const char* group;
    const char* unit;
    // range is a column of its own and not end minus zero: temperature rows have zero -300, end
    // 2800 and range 28000.
    int low, high, zero, end, range;
    // A COLORREF is 0x00BBGGRR, so 0x0000FF is pure red and 0x0080FF orange.
    COLORREF color;
    int image;
};

TEST(WMBusDefaults, RowsOfTheDeviceKinds) {
    // Several rows differ in little so that a single rule shows. The two WEP rows share VIF 0x58,
    // and index 3 alone turns "Temperatur" into "Taupunkt" and image 10 into 168.
    const SRowCase cases[] = {
        {"heat meter flow temperature",
         {4, 1, 0x5B, 0, 1},
         "Temperatur",
         "Wärmemenge",
         "°C",
         0,
         100,
         -300,
         2800,
         28000,
         0x0080FF,
         10},
        {"type 98 at index 3",
         {98, 3, 0x5B, 0, 1},
         "Temperatur",
         "Wärmemenge",
         "°C",
         0,
         100,
         -300,
         2800,
         28000,
         0x0040FF,
         22},
        {"electricity meter of ESY",
         {2, 0, 0x03, 0, MBUS_MAKER_ESY},
         nullptr,
         "Stromzähler",
         "kWh",
         0,
         5000,
         0,
         32000,
         32000,
         0x00E000,
         161},
        {"its value at index 4",
         {2, 4, 0x7F, 0, MBUS_MAKER_ESY},
         "Manufacturer specific",
         "Manufacturer specific",
         "VIF 0x7F",
         0,
         100,
         0,
         32000,
         32000,
         0x000000,
         158},
        {"CO2 mean of LAS",
         {42, 8, 0x7F, 0, MBUS_MAKER_LAS},
         "CO2 Ø 1h",
         nullptr,
         "ppm",
         400,
         2000,
         0,
         32000,
         32000,
         0x808080,
         253},
        {"smoke alarms of ZRI",
         {26, 2, 22576, 0, MBUS_MAKER_ZRI},
         "Rauch-Alarm-Zähler",
         "Versorgung",
         "",
         0,
         100,
         0,
         32000,
         32000,
         0x0000FF,
         188},
        {"dew point of WEP",
         {27, 3, 0x58, 0, MBUS_MAKER_WEP},
         "Taupunkt",
         "Klima",
         "°C",
         0,
         100,
         -300,
         2800,
         28000,
         0x0060FF,
         168},
        {"the same VIF at index 2",
         {27, 2, 0x58, 0, MBUS_MAKER_WEP},
         "Temperatur",
         "Klima",
         "°C",
         0,
         100,
         -300,
         2800,
         28000,
         0x0060FF,
         10},
        {"time on an ordinary device",
         {7, 1, 0x6C, 0, 1},
         "Unbekannt",
         "Unbekannt",
         "Time",
         0,
         100,
         0,
         32000,
         32000,
         0xFF80FF,
         21},
    };
    for (const SRowCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer must not reach the comparison, which would read it as text.
        if (c.name) {
            EXPECT_EQ(GetWMBusValueName(c.value), c.name);
        }
        if (c.group) {
            EXPECT_EQ(GetWMBusValueGroup(c.value), c.group);
        }
        // The smoke alarm row expects an empty unit. By its low byte 0x30, GetVifUnitText would
        // class 22576 as J/h, so the text number has to be recognised before the VIF lookup.
        EXPECT_EQ(GetWMBusValueUnit(c.value), c.unit);
        EXPECT_EQ(GetWMBusValueLow(c.value), c.low);
        EXPECT_EQ(GetWMBusValueHigh(c.value), c.high);
        EXPECT_EQ(GetWMBusValueZero(c.value), c.zero);
        EXPECT_EQ(GetWMBusValueEnd(c.value), c.end);
        EXPECT_EQ(GetWMBusValueRange(c.value), c.range);
        EXPECT_EQ(GetWMBusValueColor(c.value), c.color);
        EXPECT_EQ(GetWMBusValueImage(c.value), c.image);
    }
}

TEST(WMBusDefaults, DeviceRowTextsFollowTheDeviceType) {
    EXPECT_EQ(GetWMBusDeviceKindText({2, 0, 0, 0, MBUS_MAKER_ESY}), "Stromzähler");
    EXPECT_EQ(WMBusValueGroupId({42, 8, 0, 0, MBUS_MAKER_LAS}), 28714);
    EXPECT_EQ(Str(28714), "CO2");
    // Every device type names a text of its own or "Unbekannt".
    for (int type = 0; type < 256; ++type) {
        // Runs through all values of a one-byte device type, so a type without a rule must still
        // end in a fallback text.
        EXPECT_FALSE(GetWMBusValueGroup({type, 0, 0, 0, 0}).empty()) << type;
        EXPECT_FALSE(GetWMBusDeviceKindText({type, 0, 0, 0, 0}).empty()) << type;
    }
    EXPECT_EQ(WMBusValueGroupId({63, 0, 0, 0, 0}), 28739);
    // Type 64 has no group of its own, but higher types can have one again: 98 belongs to
    // "Wärmemenge" in the table above.
    EXPECT_EQ(WMBusValueGroupId({64, 0, 0, 0, 0}), 20046);
}

// The first rule that matches decides.
TEST(WMBusDefaults, FirstMatchOrder) {
    // Type 26 of EIE takes the text number from the VIF slot; of another maker the VIF is a VIF.
    EXPECT_EQ(GetWMBusValueName({26, 1, 22570, 0, MBUS_MAKER_EIE}), "Batterie OK");
    EXPECT_EQ(GetWMBusValueName({26, 1, 0x03, 0, MBUS_MAKER_LAS}), "Energie");
    // Read as a VIF, 22570 would give W; as a text number on this device it gives %.
    EXPECT_EQ(GetWMBusValueUnit({26, 1, 22570, 0, MBUS_MAKER_EIE}), "%");
    EXPECT_EQ(GetWMBusValueImage({26, 1, 22570, 0, MBUS_MAKER_EIE}), 38);
    EXPECT_EQ(GetWMBusValueImage({26, 1, 0x03, 0, MBUS_MAKER_LAS}), 11);
    EXPECT_EQ(GetWMBusValueName({26, 1, 23999, 0, MBUS_MAKER_ZRI}), "") << "a number without a text";
    // Type 42 of LAS past index 16 is named by its quantity, "Uhrzeit" and "Seriennummer" included.
    EXPECT_EQ(GetWMBusValueName({42, 17, 0x6C, 0, MBUS_MAKER_LAS}), "Uhrzeit");
    EXPECT_EQ(GetWMBusValueName({42, 17, 0x78, 0, MBUS_MAKER_LAS}), "Seriennummer");
    // The same VIF 0x78 on an ordinary device is "ID", so "Seriennummer" comes from the LAS rule.
    EXPECT_EQ(GetWMBusValueName({7, 1, 0x78, 0, 1}), "ID");
    // Index 16 is the last one named by position: it stays "Taupunkt" although VIF 0x6C is a time.
    EXPECT_EQ(GetWMBusValueName({42, 16, 0x6C, 0, MBUS_MAKER_LAS}), "Taupunkt");
    // Past index 16 the unit is empty even for 0x03, which is kWh elsewhere, while the colour
    // still follows the quantity.
    EXPECT_EQ(GetWMBusValueUnit({42, 17, 0x03, 0, MBUS_MAKER_LAS}), "");
    EXPECT_EQ(GetWMBusValueColor({42, 17, 0x03, 0, MBUS_MAKER_LAS}), 0xC000C0u) << "past 16: by quantity";
    // Ambient temperature: by device type and index.
    EXPECT_EQ(GetWMBusValueName({97, 1, 0x64, 0, 1}), "Umgebungstemperatur");
    // On type 98 the index chooses between two neighbouring names, 26100 for index 1 and 26101 for
    // index 2.
    EXPECT_EQ(WMBusValueNameId({98, 1, 0x64, 0, 1}), 26100);
    EXPECT_EQ(WMBusValueNameId({98, 2, 0x64, 0, 1}), 26101);
    // PIK by VIF and VIFE, on electricity meters and others.
    EXPECT_EQ(GetWMBusValueImage({2, 1, 0xFD, 73, MBUS_MAKER_PIK}), 152);
    EXPECT_EQ(GetWMBusValueImage({7, 1, 124, 3, MBUS_MAKER_PIK}), 176);
    // The pair 0xFD and 73 has its image 152 on the electricity meter only. On type 7 it gets 21,
    // the image that a time value on an ordinary device also has.
    EXPECT_EQ(GetWMBusValueImage({7, 1, 0xFD, 73, MBUS_MAKER_PIK}), 21);
    // Volume images by device type, and the two differences of flows.
    EXPECT_EQ(GetWMBusValueImage({22, 1, 0x13, 0, 1}), 174);
    EXPECT_EQ(GetWMBusValueImage({22, 1, 0x3B, 0, 1}), 95);
    // Volume flow (0x3B) has an image of its own on type 22, but mass flow (0x53) gets the general
    // 21.
    EXPECT_EQ(GetWMBusValueImage({22, 1, 0x53, 0, 1}), 21);
    EXPECT_EQ(GetWMBusValueImage({55, 1, 0x53, 0, 1}), 21);
    EXPECT_EQ(GetWMBusValueImage({55, 1, 0x13, 0, 1}), 146);
    // A text number of the smoke detectors above 255 without a scale.
    EXPECT_EQ(GetWMBusValueHigh({26, 1, 22561, 0, MBUS_MAKER_EIE}), 0);
    EXPECT_EQ(GetWMBusValueHigh({26, 1, 22560, 0, MBUS_MAKER_EIE}), 100);
}

} // namespace
