// The node-kind catalogue: the rules with logic (variant and channel tables, suffixes, the
// colour fallback, the stored-day reduction, the meter-register classes, the contrast threshold)
// and that every text it names exists. The plain data rows are not restated here.

#include <gtest/gtest.h>

#include <vector>

#include "core/astro/Astro.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "devtree/NodeKinds.h"

namespace {

// Checks the catalogue's lookup functions, which take a kind code with a variant and a channel and
// return a name, group, image, colour, flag mask, unit or location. Most tests run a table of
// cases through one lookup and print the failing code, variant and channel. Most lookups depend on
// their arguments alone; the moon image also follows the program clock and the phone locations
// follow the modem data in gTVS, so those tests set that state first. The last test sweeps codes,
// variants and channels to find text numbers that have no text.
TEST(NodeKinds, UnknownCodeAndCodeZeroTakeTheFallbacks) {
    // 0x77 stands for a code without a catalogue row. Each lookup has its own fallback, so a
    // caller gets a usable answer and no error.
    EXPECT_EQ(GetKindDefaultName(static_cast<EKind>(0x77), 0, 0), "Unbekannt");
    EXPECT_EQ(GetKindGroupText(static_cast<EKind>(0x77), 0, 0), "Unbekannt");
    EXPECT_EQ(GetKindImage(static_cast<EKind>(0x77), 0, 0), 0);
    // An unknown code gives white, unlike a known code without a colour, which gives the code
    // itself as its colour.
    EXPECT_EQ(GetKindDefaultColor(static_cast<EKind>(0x77), 0, 0), 0xFFFFFFu);
    EXPECT_EQ(GetKindFlags(static_cast<EKind>(0x77), 0, 0, 0), 0x1FE280u);
    // Code zero does not share the mask of unknown codes: it has bit 1 alone.
    EXPECT_EQ(GetKindFlags(KIND_NONE, 0, 0, 0), 0x000002u);
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, static_cast<EKind>(0x77), 0, 0, 0), "Unbekannt");
}

// The suffix rule differs by kind. 0x12 variant 0 appends the channel as it is and nothing for
// channel 0, so channel 2 is "Relais_2". 0x01 and 0x81 append channel plus one, so channel 2 is
// "Adapter_3". Other cases use the channel to choose a different name: 0x12 variant 1 is
// "Luftdruck" on channel 0 and "Temperatur" on channel 1.
TEST(NodeKinds, NamesTakeTheirChannelSuffix) {
    // The code is held as a plain int so that a table can list values without an enumerator; the
    // cast to EKind happens at the call.
    struct Case {
        int type, variant, channel;
        const char* name;
    };
    // For 0x2000F8 the variant holds the full register code, so 0x2021F8 and 0x2040F8 give
    // different names under one type.
    const Case cases[] = {
        {0x12, 1, 0, "Luftdruck"},
        {0x12, 1, 1, "Temperatur"},
        {0x12, 0, 2, "Relais_2"},
        {0x12, 0, 0, "Relais"},
        {0x01, 0, 0, "TLN-Adapter_1"},
        {0x81, 0, 2, "Adapter_3"},
        {0x20, 0, 3, "A/D-Wandler_3"},
        {0x20, 1, 0, "Windrichtung"},
        {0x26, 1, 3, "Spannung_1"},
        {0x26, 0, 3, "Spannung"},
        {0x3A, 0, 1, "Relais_1"},
        {0x1D, 3, 1, "Niederschlagsmenge"},
        {0x1D, 9, 0, "Zählfrequenz"},
        {0xE9, 0, 1, "Zählerstand"},
        {0xE4, 0, 1, "Zählfrequenz"},
        {0xEC, 15, 15, "Momentanleistung"},
        {0x2000F8, 0x2021F8, 0, "Wirkarbeit Bezug T1(+)"},
        {0x2000F8, 0x2040F8, 0, "Momentanleistung"},
        {26005, 0, 0, "Kühler-Temperatur"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetKindDefaultName(static_cast<EKind>(c.type), c.variant, c.channel), c.name)
            << std::hex << c.type << " v" << std::dec << c.variant << " c" << c.channel;
}

TEST(NodeKinds, GroupsAndImagesFollowVariantAndChannel) {
    struct Case {
        int type, variant, channel;
        const char* group;
        int image;
    };
    // Group and image are chosen separately. 0xEB channel 6 keeps image 11 while variant 1 changes
    // its group, and 0xFA variant 5 keeps the group "Unbekannt" while the channel moves the image
    // from 21 to 22.
    const Case cases[] = {
        {0x12, 2, 0, "Digital-Eingang", 13},
        {0x1D, 2, 0, "Brustgurt", 91},
        {0x1D, 2, 1, "Brustgurt", 11},
        {0x26, 17, 2, "Analog-Eingang", 10},
        {0x26, 21, 2, "Versorgung", 38},
        {0x30, 2, 1, "Klima", 70},
        {0x30, 1, 0, "Analog-Eingang", 120},
        {0x30, 0, 1, "Type K", 16},
        {0xDE, 4, 0, "S0-Adapter", 197},
        {0xDE, 4, 1, "Zählerstand", 11},
        {0xEA, 7, 0, "Jalousien-Schalter", 124},
        {0xEA, 13, 0, "X10", 9},
        {0xEB, 0, 6, "Momentanleistung", 11},
        {0xEB, 1, 6, "Stromzähler", 11},
        {0xEC, 1, 8, "Momentanleistung L2", 154},
        {0xFA, 2, 3, "Momentanleistung", 154},
        {0xFA, 5, 0, "Unbekannt", 21},
        {0xFA, 5, 1, "Unbekannt", 22},
        {26005, 0, 0, "OBD", 132},
        {0xE4, 0, 0, "K8055", 12},
        {0xE4, 0, 3, "K8055", 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetKindGroupText(static_cast<EKind>(c.type), c.variant, c.channel), c.group)
            << std::hex << c.type << std::dec << " v" << c.variant << " c" << c.channel;
        EXPECT_EQ(GetKindImage(static_cast<EKind>(c.type), c.variant, c.channel), c.image)
            << std::hex << c.type << std::dec << " v" << c.variant << " c" << c.channel;
    }
}

// The image is derived from the time since kMoonEpoch: 60 seconds after it the image is 60, and
// half a period after it 64. The program clock is replaced so that the result does not depend on
// the day of the run.
TEST(NodeKinds, MoonPhaseImageFollowsTheProgramClock) {
    // Declared before the scope, so the clock is destroyed after the scope that refers to it.
    CManualClock clock(kMoonEpoch + 60);
    CProgramClockScope scope(clock);
    EXPECT_EQ(GetKindImage(KIND_MOON_PHASE, 0, 0), 60);
    clock.Set(kMoonEpoch + kMoonPeriodSeconds / 2);
    EXPECT_EQ(GetKindImage(KIND_MOON_PHASE, 0, 0), 64);
}

// COLORREF holds blue, green and red from the high byte down, so 0x0000FF is red and 0xFF0000 is
// blue.
TEST(NodeKinds, ColoursByVariantChannelAndTheCodeAsFallback) {
    struct Case {
        int type, variant, channel;
        COLORREF colour;
    };
    // The fallback gives the type and not the variant: 0x2000F8 with variant 0x2040F8 yields
    // 0x2000F8. Black is a colour in its own right, since 0xEC channel 9 expects 0x000000 while
    // channel 6 of the same kind falls back to 0x0000EC. A lookup that took zero for "no colour"
    // would break channel 9.
    const Case cases[] = {
        {0x12, 1, 0, 0xFF80FF},
        {0x12, 1, 1, 0x0060FF},
        {0x12, 3, 0, 0x0040FF},
        {0x1D, 4, 1, 0xA0A0FF},
        {0x1D, 0, 0, 0xFF6060},
        {0x20, 0, 0, 0x6060FF},
        {0x20, 7, 0, 0x8080FF},
        {0x30, 2, 5, 0x00FFFF},
        {0x30, 0, 5, 0x8080FF},
        {0x30, 2, 9, 0x8080FF},
        {0xDE, 3, 7, 0x6060FF},
        {0xDE, 1, 8, 0xFFC0FF},
        {0xDE, 9, 13, 0x00A000},
        {0xDE, 3, 16, 0xFFFFC0},
        {0xDE, 0, 18, 0xFF8080},
        // 16..23 of variants 1, 2 and 4 take the row of variant 0 and 5 and above.
        {0xDE, 1, 16, 0xFFC0C0},
        {0xDE, 2, 21, 0xFF0000},
        {0xDE, 4, 22, 0xFFFFFF},
        {0xDE, 5, 24, 0xFFFFFF},
        {0xEA, 12, 0, 0x4040FF},
        {0xEA, 0, 0, 0x606060},
        // No colour named: the code itself.
        {0x26, 0, 5, 0x000026},
        {0xDD, 0, 2, 0x0000DD},
        {0xEB, 0, 6, 0x0000EB},
        {0xEC, 0, 6, 0x0000EC},
        {0xEC, 0, 14, 0x0000EC},
        {0xEC, 0, 9, 0x000000},
        {0x2000F8, 0x2040F8, 0, 0x2000F8},
        {0x2000F8, 0x2022F8, 0, 0x800080},
        {0x8009F8, 0, 0, 0xFF0000},
        {0x1001F8, 0, 0, 0x808080},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetKindDefaultColor(static_cast<EKind>(c.type), c.variant, c.channel), c.colour)
            << std::hex << c.type << std::dec << " v" << c.variant << " c" << c.channel;
}

// The mask is looked up by code, variant and channel first and cut down afterwards for a stored
// day. For 0x1D channel 1 the live mask 0x1FEEFE keeps only 0x0002C0. For 0xEA variant 0 the live
// mask is 0x000040, which the narrower X10 set 0x000280 removes entirely, leaving 0.
TEST(NodeKinds, MasksByVariantChannelAndStoredDayReduction) {
    struct Case {
        int type, variant, channel, storedDay;
        unsigned mask;
    };
    // Small changes of variant or channel move single bits: 0x1D has 0x1FFEDE on channel 0 and
    // 0x1FEEFE on channel 1, which differ in bits 12 and 5 only.
    const Case cases[] = {
        {0x12, 0, 0, 0, 0x01EEFE},
        {0x12, 2, 0, 0, 0x1FEEDE},
        {0x12, 5, 0, 0, 0x01EEBE},
        {0x1D, 0, 1, 0, 0x1FEEFE},
        {0x1D, 0, 0, 0, 0x1FFEDE},
        {0xE9, 0, 1, 0, 0x1FEEFC},
        {0xE4, 0, 0, 0, 0x1FFEFC},
        {0x26, 0, 3, 0, 0x1FEE9E},
        {0xEA, 0, 0, 0, 0x000040},
        {0xEA, 8, 0, 0, 0x1FEFFC},
        {0xEA, 11, 0, 0, 0x1FEFDC},
        {0xEA, 3, 0, 0, 0x1FEEFC},
        {0xEB, 0, 4, 0, 0x1FE6FE},
        {0xEC, 0, 10, 0, 0x1FE6FE},
        {0xEC, 0, 11, 0, 0x1FE6DE},
        {0xEC, 0, 8, 0, 0x1FEEDE},
        {0x2000F8, 0x2002F8, 0, 0, 0x1FFEDE},
        {0x2000F8, 0x201BF8, 0, 0, 0x1FEEDE},
        {0x2000F8, 0x2009F8, 0, 0, 0x1FE2DE},
        {0x800BF8, 0, 0, 0, 0x1FE2FC},
        // Stored day: only value, unit and bar stay (X10: unit and bar), after the lookup.
        {0x10, 0, 0, 1, 0x0002C0},
        {0xEA, 1, 0, 1, 0x000280},
        {0xEA, 0, 0, 1, 0x000000},
        {0xD5, 0, 0, 1, 0x000280},
        {0x1D, 0, 1, 1, 0x0002C0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetKindFlags(static_cast<EKind>(c.type), c.variant, c.channel, c.storedDay), c.mask)
            << std::hex << c.type << std::dec << " v" << c.variant << " c" << c.channel << " s" << c.storedDay;
}

// An empty unit is a valid answer and means that the count has none. Channel 0 carries the rate
// and channel 1 the total, as with "km/h" and "km" for 0x1D variant 1 or "W" and "kWh" for 0xDE.
TEST(NodeKinds, CounterUnits) {
    struct Case {
        int type, variant, channel;
        const char* unit;
    };
    const Case cases[] = {
        {0x1D, 1, 0, "km/h"},  {0x1D, 1, 1, "km"},  {0x1D, 2, 0, "BpM"},   {0x1D, 2, 1, ""},
        {0x1D, 0, 0, "1/min"}, {0x1D, 0, 1, ""},    {0xCA, 12, 0, "km/h"}, {0xCA, 1, 0, ""},
        {0xDE, 0, 0, "W"},     {0xDE, 0, 1, "kWh"}, {0xE4, 0, 0, "1/min"}, {0xE4, 0, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetKindCounterUnit(static_cast<EKind>(c.type), c.variant, c.channel), c.unit)
            << std::hex << c.type << std::dec << " v" << c.variant << " c" << c.channel;
}

TEST(NodeKinds, PredicatesOfTheMeterRegisterClasses) {
    // Both register classes count as meter readings, rates and sums; only class 0x20 has tables.
    EXPECT_EQ(IsMeterReadingKind(static_cast<EKind>(0x3021F8), 0), 1);
    EXPECT_EQ(IsMeterReadingKind(KIND_METER_POWER_IMPORT, 0), 0);
    EXPECT_EQ(IsHourlyRateKind(static_cast<EKind>(0x301AF8), 0), 1);
    EXPECT_EQ(IsCounterKind(static_cast<EKind>(0x3001F8), 0), 1);
    // The register number decides within a class: 0x1D is an energy sum and 0x08 is not.
    EXPECT_EQ(IsEnergySumKind(static_cast<EKind>(0x301DF8), 0), 1);
    EXPECT_EQ(IsEnergySumKind(static_cast<EKind>(0x3008F8), 0), 0);
    EXPECT_EQ(IsMeterTableKind(KIND_METER_POWER_IMPORT), 1);
    EXPECT_EQ(IsMeterTableKind(static_cast<EKind>(0x3002F8)), 0);
    // Neighbouring registers can differ: 0x22 is adjustable and 0x23 is not, so these checks
    // cannot be widened to a range without care.
    EXPECT_EQ(IsAdjustableKind(static_cast<EKind>(0x3022F8), 3), 1);
    EXPECT_EQ(IsAdjustableKind(static_cast<EKind>(0x3023F8), 3), 0);
    // A 0x20 1-Wire family is no register of class 0x20.
    EXPECT_EQ(IsMeterReadingKind(KIND_AD_CONVERTER, 0), 0);
    // The second argument can turn the answer round for one kind: an S0 input is an hourly rate at
    // 0 and no longer at 1.
    EXPECT_EQ(IsHourlyRateKind(KIND_S0_INPUT, 0), 1);
    EXPECT_EQ(IsHourlyRateKind(KIND_S0_INPUT, 1), 0);
    EXPECT_EQ(IsMeterReadingKind(KIND_RS485_METER, 4), 1);
    EXPECT_EQ(IsMeterReadingKind(KIND_RS485_METER, 3), 0);
    EXPECT_EQ(IsCounterKind(KIND_COUNTER, 0), 0);
    EXPECT_EQ(IsCounterKind(KIND_WEB_VISITORS, 7), 1);
    EXPECT_EQ(IsAdjustableKind(KIND_SWITCH_2, 0), 0);
    EXPECT_EQ(IsAdjustableKind(KIND_SWITCH_2, 1), 1);
    EXPECT_EQ(IsIntegerKind(KIND_X10_MODULE), 1);
    EXPECT_EQ(IsIntegerKind(KIND_K8055_DIGITAL_OUT), 0);
}

// This answers whether a channel exists for a kind and variant, and the numbers may have gaps:
// battery variant 1 lacks channel 3 but has channel 4. Variant 23 lacks 3 as well, while variant
// 16 does have 4.
TEST(NodeKinds, HasKindChannel) {
    EXPECT_EQ(HasKindChannel(KIND_AD_CONVERTER, 1, 0), 1);
    EXPECT_EQ(HasKindChannel(KIND_AD_CONVERTER, 1, 1), 0);
    EXPECT_EQ(HasKindChannel(KIND_AD_CONVERTER, 0, 3), 1);
    EXPECT_EQ(HasKindChannel(KIND_BATTERY, 1, 3), 0);
    EXPECT_EQ(HasKindChannel(KIND_BATTERY, 1, 4), 1);
    EXPECT_EQ(HasKindChannel(KIND_BATTERY, 23, 3), 0);
    EXPECT_EQ(HasKindChannel(KIND_BATTERY, 22, 2), 1);
    EXPECT_EQ(HasKindChannel(KIND_BATTERY, 16, 4), 1);
    // Channel 7 of a thermometer is accepted, so the answer 1 does not prove that the tree shows a
    // row for that channel.
    EXPECT_EQ(HasKindChannel(KIND_THERMOMETER, 0, 7), 1);
}

TEST(NodeKinds, X10ModuleIndexAndContrastColour) {
    // The model text must match exactly. Lower case or a trailing blank gives 0, the answer for no
    // match, so the first known model is 1 and not 0.
    EXPECT_EQ(GetX10ModuleIndex("lm12"), 0);
    EXPECT_EQ(GetX10ModuleIndex("LM12"), 1);
    EXPECT_EQ(GetX10ModuleIndex("MS13"), 12);
    EXPECT_EQ(GetX10ModuleIndex("UM7206"), 10);
    EXPECT_EQ(GetX10ModuleIndex("MS13 "), 0);
    EXPECT_EQ(GetContrastTextColor(0xFFFFFF), 0x404040u);
    EXPECT_EQ(GetContrastTextColor(0x808080), 0xFFFFFFu);
    // The comparison is strict: grey 0xDC has luminance 220 and still gets white text, while 0xDD
    // at 221 gets the dark 0x404040. Changing it to "at least" would fail here.
    EXPECT_EQ(GetContrastTextColor(0xDCDCDC), 0xFFFFFFu); // luminance exactly 220
    EXPECT_EQ(GetContrastTextColor(0xDDDDDD), 0x404040u);
    EXPECT_EQ(GetContrastTextColor(0x00FFFF), 0x404040u); // yellow: red and green weigh most
}

// The arguments are port type, kind, variant, channel and port index. Serial and USB indexes count
// from zero but are shown from one, so 2 reads "TarvelinNet 3" and USB index 1 reads "TarvelinNet
// B". An S0 input prints its port number unchanged, padded with blanks.
TEST(NodeKinds, LocationsByPortKindModemAndRegister) {
    ResetGlobalState();
    EXPECT_EQ(GetKindLocationText(ADAPTER_SERIAL, KIND_THERMOMETER, 0, 0, 2), "TarvelinNet 3");
    EXPECT_EQ(GetKindLocationText(ADAPTER_USB, KIND_THERMOMETER, 0, 0, 1), "TarvelinNet B");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_THERMOMETER, 0, 0, 1), "");
    EXPECT_EQ(GetKindLocationText(ADAPTER_SERIAL, KIND_THERMOCOUPLE, 2, 0, 1), "Windsensor");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_S0_INPUT, 0, 0, 7), "COM   7");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_MODBUS_METER, 0, 6, 0), "Westeuropa");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_MODBUS_METER, 5, 1, 0), "Unbekannt");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_METER_REGISTER, 0x2016F8, 0, 0), "Phase L2");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_METER_REGISTER, 0x200BF8, 0, 0), "Unbekannt");
    // An X10 module of variant 0 has no location, though its index 2 would give house code C with
    // variant 3.
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_X10_MODULE, 0, 0, 2), "");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_X10_MODULE, 3, 0, 2), "HausCode C");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_GPS_ALTITUDE, 0, 0, 0), "GPS-Antenne 1");
    EXPECT_EQ(GetKindLocationText(ADAPTER_SERIAL, static_cast<EKind>(26003), 0, 0, 0), "OBD");
    // Only the presence of a text is checked for the CPU row, not its wording.
    EXPECT_FALSE(GetKindLocationText(ADAPTER_NONE, KIND_CPU_LOAD, 0, 0, 0).empty());

    // Phone rows: the model text when the modem has a port, else "GSM-Gerät".
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szModel, "MC55");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_GSM_CELL, 0, 0, 0), "GSM-Gerät");
    gTVS.GSM_Info.nPort = 4;
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_GSM_CELL, 0, 0, 0), "MC55 ");
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szModel, "M");
    EXPECT_EQ(GetKindLocationText(ADAPTER_NONE, KIND_GSM_CELL, 0, 0, 0), "GSM-Gerät");
    // No fixture cleans up after these tests, so the modem data is cleared here before another
    // test can read it.
    ResetGlobalState();
}

// Every text the catalogue names exists (20341, the empty X10 name, excepted).
TEST(NodeKinds, EveryNamedTextExists) {
    // Collects the type codes first: one-byte codes, the OBD range, two register classes and the
    // codes added singly below. Codes without a catalogue row are included on purpose, because
    // their fallback texts must exist too.
    std::vector<int> types;
    for (int t = 0x01; t <= 0xFA; ++t)
        types.push_back(t);
    for (int t = KIND_OBD_FIRST; t <= KIND_OBD_LAST; ++t)
        types.push_back(t);
    // Builds register codes from class and number: class 0x10 with number 0x0B gives 0x100BF8.
    for (int cls : {0x10, 0x80})
        for (int nn = 0; nn <= 0x0F; ++nn)
            types.push_back((cls << 16) | (nn << 8) | 0xF8);
    types.push_back(KIND_DATA_VOLUME);
    std::vector<int> variants;
    // Starts at -1, so a negative variant must also lead to an existing text.
    for (int v = -1; v <= 25; ++v)
        variants.push_back(v);
    // For KIND_METER_REGISTER the variant is itself a register code, so these codes join the list
    // of variants. Every type is tried with them, which also covers variants that make no sense
    // for it.
    for (int nn = 0; nn <= 0x26; ++nn)
        variants.push_back(0x2000F8 | (nn << 8));
    types.push_back(KIND_METER_REGISTER);
    // Each type meets 27 small variants and 39 register variants on 17 channels, that is 1122
    // combinations with a name and a group each.
    for (int type : types)
        for (int variant : variants)
            for (int channel = 0; channel <= 16; ++channel) {
                for (unsigned id : {GetKindNameId(static_cast<EKind>(type), variant, channel),
                                    GetKindGroupId(static_cast<EKind>(type), variant, channel)}) {
                    if (id != 20341) {
                        EXPECT_TRUE(HasStr(static_cast<int>(id)))
                            << id << " of " << std::hex << type << std::dec << " v" << variant << " c" << channel;
                    }
                }
            }
    // These numbers are checked directly, because the sweep above reaches only the texts returned
    // as names and groups.
    for (int id : {20151, 20109, 20235, 20189, 20204, 20197, 20110, 22100, 22037, 22056, 20271,
                   20193, 20364, 22480, 21000, 22050, 20237, 20238, 20239, 20240, 20302, 20304,
                   20690, 20693, 20930, 20313, 13300, 13311, 20146, 13332, 13333})
        EXPECT_TRUE(HasStr(id)) << id;
}

} // namespace
