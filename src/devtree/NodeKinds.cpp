/*
 * Turns a row's type code, variant and channel into its default name, group, image and location
 * text, and hands these lookups to the grid and the store as callbacks. Names, groups and images
 * take one path: a switch for kinds that depend on variant or channel, then the car-diagnostics
 * range, then kFixedKinds, then a fallback. Locations instead test ranges of codes in a fixed
 * order. Most numbers are string ids that Str turns into text. The tables are constant; the moon
 * image also depends on the program clock, and the GSM location on the global gTVS.
 */
#include "devtree/NodeKinds.h"
#include "devtree/NodeKindParts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/astro/Astro.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/store/Storage.h"
#include "grid/KindCatalogue.h"

using nodekinds::IsObdKind;
using nodekinds::kUnknownText;
using nodekinds::RegisterKind;

namespace nodekinds {

namespace {

// ---- the meter registers 0x20NNF8 (and 0x30NNF8), one row per register NN ----

constexpr SRegisterKind kRegisterKinds[] = {
    {22514, 20296, 23, 20367, 0xFF00FF, 0x1FE2DE, R_READING},                 // 0x00
    {22426, 20296, 23, 20368, 0x008080, 0x1FE2DE, R_READING},                 // 0x01
    {22448, 22411, 154, 20369, 0x008080, 0x1FFEDE, R_RATE | R_SUM | R_TABLE}, // 0x02
    {22449, 22411, 154, 20369, 0x008080, 0x1FE2DE, R_RATE | R_SUM | R_TABLE}, // 0x03
    {22450, 22412, 154, 20370, 0x008080, 0x1FE2DE, R_SUM},                    // 0x04
    {22451, 22412, 154, 20370, 0x008080, 0x1FE2DE, R_SUM},                    // 0x05
    {22452, 22419, 154, 20371, 0x008080, 0x1FE2DE, R_SUM},                    // 0x06
    {22453, 22419, 154, 20371, 0x008080, 0x1FE2DE, R_SUM},                    // 0x07
    {22406, 22406, 155, 20372, 0x808080, 0x1FE2DE, 0},                        // 0x08
    {20929, 20929, 12, 20373, 0xA0A0A0, 0x1FE2DE, 0},                         // 0x09
    {20036, 20036, 8, 20374, 0x80E0FF, 0x1FE2DE, 0},                          // 0x0A
    {22412, 22412, 154, kUnknownText, 0x80FFFF, 0x1FE2DE, 0},                 // 0x0B
    {22427, 22411, 158, 20375, 0x008080, 0x1FEEDE, R_RATE | R_SUM | R_TABLE}, // 0x0C
    {22427, 22411, 158, 20375, 0x00C0C0, 0x1FEEDE, R_SUM | R_TABLE},          // 0x0D
    {22430, 22411, 158, 20375, 0xC0FFFF, 0x1FE2DE, R_SUM},                    // 0x0E
    {22430, 22412, 158, 20375, 0x80FFFF, 0x1FE2DE, R_SUM},                    // 0x0F
    {22454, 20702, 153, 20375, 0x4040FF, 0x1FE2DE, 0},                        // 0x10
    {22457, 20143, 152, 20375, 0xFF4040, 0x1FE2DE, 0},                        // 0x11
    {22460, 22420, 155, 20375, 0x808080, 0x1FE2DE, 0},                        // 0x12
    {22428, 22411, 159, 20376, 0x008080, 0x1FEEDE, R_RATE | R_SUM | R_TABLE}, // 0x13
    {22428, 22411, 159, 20376, 0x00C0C0, 0x1FEEDE, R_SUM | R_TABLE},          // 0x14
    {22431, 22412, 159, 20376, 0xC0FFFF, 0x1FE2DE, R_SUM},                    // 0x15
    {22431, 22412, 159, 20376, 0x80FFFF, 0x1FE2DE, R_SUM},                    // 0x16
    {22455, 20702, 153, 20376, 0x4040FF, 0x1FE2DE, 0},                        // 0x17
    {22458, 20143, 152, 20376, 0xFF4040, 0x1FE2DE, 0},                        // 0x18
    {22461, 22420, 155, 20376, 0x808080, 0x1FE2DE, 0},                        // 0x19
    {22429, 22411, 160, 20377, 0x008080, 0x1FEEDE, R_RATE | R_SUM | R_TABLE}, // 0x1A
    {22429, 22411, 160, 20377, 0x00C0C0, 0x1FEEDE, R_SUM | R_TABLE},          // 0x1B
    {22432, 22412, 160, 20377, 0xC0FFFF, 0x1FE2DE, R_SUM},                    // 0x1C
    {22432, 22412, 160, 20377, 0x80FFFF, 0x1FE2DE, R_SUM},                    // 0x1D
    {22456, 20702, 153, 20377, 0x4040FF, 0x1FE2DE, 0},                        // 0x1E
    {22459, 20143, 152, 20377, 0xFF4040, 0x1FE2DE, 0},                        // 0x1F
    {22462, 22420, 155, 20377, 0x808080, 0x1FE2DE, 0},                        // 0x20
    {22433, 20296, 23, 20381, 0xC000C0, 0x1FE2DE, R_READING},                 // 0x21
    {22434, 20296, 23, 20382, 0x800080, 0x1FE2DE, R_READING},                 // 0x22
    {20400, 20296, 11, 20400, 0x800080, 0x1FE2DE, 0},                         // 0x23
    {22448, 22411, 42, 20401, 0x800080, 0x1FE2DE, 0},                         // 0x24
};

} // namespace

// The register number is the index, so a row has to stay at its place and new ones go at the end.
// Negative numbers, such as the -1 for codes that are no register, and those past 0x24 give
// kOtherRegister. The reference points to a constant object, whose address GetKindDefaultColor
// compares.
const SRegisterKind& RegisterRow(int nn) {
    if (nn < 0 || nn >= static_cast<int>(std::size(kRegisterKinds)))
        return kOtherRegister;
    return kRegisterKinds[nn];
}

// Accepts class 0x20 alone: variant 0x2013F8 gives row 0x13 with name 22428, while 0x3013F8 or a
// plain 0 gives kOtherRegister.
const SRegisterKind& RegisterKind(int variant) {
    return RegisterRow(MeterRegister(variant));
}

} // namespace nodekinds

namespace {

// ---- kinds with a fixed name, group and image ----

struct SFixedKind {
    // Matched against the whole type code, including the long ones such as 0x8001F8.
    int code;
    unsigned nameId;
    unsigned groupId;
    int image;
};

// Holds the kinds whose answers do not change with variant or channel. A kind that a lookup's
// switch already answers does not reach its row here. The search takes the first match, so the
// order matters just for a code entered twice.
constexpr SFixedKind kFixedKinds[] = {
    {0x01, 20047, 20031, 47},      {0x02, 20048, 20032, 25},      {0x04, 20049, 20034, 27},
    {0x05, 20058, 20037, 9},       {0x06, 20050, 20032, 27},      {0x08, 20051, 20032, 25},
    {0x09, 20052, 20031, 47},      {0x0A, 20053, 20032, 29},      {0x0B, 20054, 20032, 29},
    {0x0C, 20055, 20032, 30},      {0x0F, 20056, 20032, 30},      {0x10, 20057, 20145, 8},
    {0x14, 20060, 20032, 2},       {0x18, 20061, 20032, 27},      {0x1A, 20062, 20032, 27},
    {0x1F, 20064, 20038, 50},      {0x21, 20066, 20145, 55},      {0x22, 20067, 20145, 8},
    {0x23, 20068, 20032, 27},      {0x24, 20069, 20034, 24},      {0x27, 20071, 20034, 24},
    {0x28, 20072, 20145, 10},      {0x29, 20258, 20037, 109},     {0x33, 20075, 20032, 25},
    {0x3A, 20059, 20037, 13},      {0x81, 20915, 20031, 47},      {0x91, 20076, 20032, 2},
    {0x96, 20077, 20040, 20},      {0xA0, 20078, 20041, 17},      {0xA1, 20079, 20041, 18},
    {0xA2, 20416, 20041, 19},      {0xA3, 20080, 20041, 19},      {0xAA, 20234, 20041, 0},
    {0xAB, 20295, 20041, 121},     {0xAC, 20187, 20041, 60},      {0xAD, 20203, 20041, 86},
    {0xB0, 20081, 20043, 43},      {0xB1, 20094, 20177, 39},      {0xB2, 20095, 20177, 42},
    {0xB3, 20195, 20196, 69},      {0xB4, 20082, 20042, 38},      {0xB5, 20083, 20042, 38},
    {0xB6, 20084, 20042, 38},      {0xB7, 20085, 20042, 59},      {0xB8, 20086, 20042, 38},
    {0xB9, 20087, 20042, 38},      {0xBA, 20088, 20042, 38},      {0xBB, 20089, 20042, 38},
    {0xBC, 20090, 20042, 38},      {0xBD, 20091, 20042, 59},      {0xBE, 22064, 22065, 43},
    {0xBF, 20131, 20177, 52},      {0xC0, 20103, 20045, 32},      {0xC1, 20152, 20045, 118},
    {0xC2, 20153, 20045, 99},      {0xC3, 20104, 20045, 36},      {0xC4, 20105, 20045, 35},
    {0xC5, 20106, 20045, 37},      {0xC6, 20107, 20045, 38},      {0xD0, 20097, 20044, 50},
    {0xD1, 20098, 20044, 48},      {0xD2, 20099, 20044, 49},      {0xD3, 20100, 20044, 57},
    {0xD4, 20101, 20044, 58},      {0xD5, 20102, 20044, 32},      {0xD6, 20190, 20192, 68},
    {0xD7, 20191, 20191, 11},      {0xDD, 22161, 22161, 186},     {0xDF, 22083, 20046, 0},
    {0xE0, 20039, 22038, 15},      {0xE1, 20035, 22038, 16},      {0xE2, 22040, 22038, 125},
    {0xE3, 20037, 22038, 9},       {0xE4, 22045, 22038, 12},      {0xE5, 20039, 22057, 15},
    {0xE6, 20035, 22057, 16},      {0xE7, 22040, 22057, 125},     {0xE8, 20037, 22057, 9},
    {0xE9, 22045, 22057, 12},      {0xED, 22554, 20046, 11},      {0xEF, 20046, 20046, 11},
    {0xF0, 20272, 20269, 111},     {0xF1, 20273, 20269, 112},     {0xF2, 20274, 20269, 113},
    {0xF3, 20278, 20269, 116},     {0xF4, 20276, 20269, 115},     {0xF5, 20277, 20269, 70},
    {0xF6, 20279, 20269, 117},     {0xF7, 20275, 20269, 114},     {20193, 20193, 20046, 0},
    {0x1000F8, 20221, 20363, 87},  {0x1001F8, 20225, 20363, 70},  {0x1002F8, 20036, 20363, 8},
    {0x1003F8, 20259, 20363, 53},  {0x8000F8, 20046, 20046, 167}, {0x8001F8, 22467, 22465, 8},
    {0x8002F8, 22468, 22465, 53},  {0x8003F8, 22469, 22465, 168}, {0x8004F8, 22470, 22465, 8},
    {0x8005F8, 22471, 22465, 53},  {0x8006F8, 22472, 22465, 168}, {0x8007F8, 22473, 22465, 144},
    {0x8008F8, 22474, 22465, 87},  {0x8009F8, 22475, 22465, 88},  {0x800AF8, 22476, 22465, 70},
    {0x800BF8, 22477, 22465, 95},  {0x800CF8, 22482, 22465, 172}, {0x800DF8, 22481, 22465, 171},
    {0x800EF8, 22478, 22465, 169}, {0x800FF8, 22479, 22465, 170},
};

// Returns null when the code is not listed; the callers then use kUnknownText for names and groups
// and 0 for the image. The pointer refers to the constant table and stays valid.
const SFixedKind* FindFixedKind(int type) {
    for (const SFixedKind& k : kFixedKinds)
        if (k.code == type)
            return &k;
    return nullptr;
}

// ---- the battery monitor 0x26: name id / image per variant and channel 0..4 ----

struct SNameImage {
    unsigned nameId;
    int image;
};
struct SBatteryVariant {
    int variant; // -1: every other variant
    // Indexed by channel, hence five entries even where a variant repeats the same pair.
    std::array<SNameImage, 5> channels;
};
// The row with -1 matches any variant and therefore has to stay last; rows placed below it would
// not be found.
constexpr SBatteryVariant kBatteryVariants[] = {
    {1, {{{20259, 53}, {20305, 10}, {20144, 38}, {20143, 16}, {20955, 10}}}},
    {2, {{{20264, 106}, {20036, 10}, {20144, 38}, {20360, 105}, {20266, 107}}}},
    {16, {{{20305, 10}, {20305, 10}, {20305, 10}, {20305, 10}, {20305, 10}}}},
    {17, {{{20259, 53}, {20305, 10}, {20305, 10}, {20305, 10}, {20305, 10}}}},
    {18, {{{20703, 101}, {20305, 10}, {20305, 10}, {20305, 10}, {20305, 10}}}},
    {19, {{{20702, 125}, {20305, 10}, {20305, 10}, {20305, 10}, {20305, 10}}}},
    {20, {{{20143, 125}, {20305, 10}, {20305, 10}, {20305, 10}, {20305, 10}}}},
    {21, {{{20701, 95}, {20305, 10}, {20144, 38}, {20700, 50}, {20701, 95}}}},
    {22, {{{20259, 53}, {20305, 10}, {20144, 38}, {20700, 50}, {20701, 95}}}},
    {23, {{{20036, 120}, {20305, 10}, {20144, 38}, {20036, 50}, {20224, 120}}}},
    {-1, {{{20224, 16}, {20036, 10}, {20144, 38}, {20143, 16}, {20143, 16}}}},
};

// Variant 21 with channel 4 gives name 20701 and image 95. Variant 5 has no row of its own, so
// channel 0 ends at the last row with 20224 and 16.
SNameImage BatteryChannel(int variant, int channel) {
    // Checked before the cast below, which would turn a negative channel into a huge index.
    if (channel < 0 || channel > 4)
        return {kUnknownText, 0};
    for (const SBatteryVariant& v : kBatteryVariants)
        if (v.variant == variant || v.variant == -1)
            return v.channels[static_cast<std::size_t>(channel)];
    // Reached just when the table has lost its row for the other variants.
    return {kUnknownText, 0};
}

// ---- the Modbus meter 0xEC: name / group / image per channel 0..15 ----

struct SChannelKind {
    unsigned nameId;
    unsigned groupId;
    int image;
};
// The position is the channel. Channels 4 and 5 share name and image and differ by group alone, so
// a name does not identify a channel.
constexpr SChannelKind kModbusChannelKinds[16] = {
    {22400, 22400, 154}, {22457, 20143, 152}, {22454, 20702, 153}, {22406, 22406, 155},
    {20296, 22411, 11},  {20296, 22412, 11},  {20929, 20929, 12},  {22416, 22416, 158},
    {22417, 22417, 159}, {22418, 22418, 160}, {22458, 20143, 152}, {22455, 20702, 153},
    {22459, 20143, 152}, {22456, 20702, 153}, {22483, 20702, 153}, {22400, 22407, 11},
};

// ---- the X10 modules 0xEA: name (and group) id by module index ----

constexpr unsigned kX10Names[13] = {20341, 20344, 20346, 20347, 20352, 20345, 20348,
                                    20349, 20343, 20350, 20351, 20361, 20362};

// Variants outside 1..5 use entry 0. Variant 3 gives 20223 on channel 0 and 20301 on channel 1;
// channels above 1 are named like channel 0.
unsigned CounterNameId(int variant, int channel) {
    static constexpr unsigned kChannel0[] = {22033, 20221, 20222, 20223, 20300, 20929};
    static constexpr unsigned kChannel1[] = {20296, 20297, 20298, 20301, 20299, 20296};
    const int v = variant >= 1 && variant <= 5 ? variant : 0;
    return channel == 1 ? kChannel1[v] : kChannel0[v];
}

} // namespace

// ---- names ----

unsigned GetKindNameId(EKind type, int variant, int channel) {
    switch (type) {
    case KIND_SWITCH_2:
        if (variant == 1)
            return channel == 0 ? 20658 : 20036;
        return 20059;
    case KIND_COUNTER:
        return CounterNameId(variant, channel);
    case KIND_AD_CONVERTER:
        return variant == 1 ? 20225 : 20224;
    case KIND_BATTERY:
        return BatteryChannel(variant, channel).nameId;
    case KIND_POTENTIOMETER:
        return variant == 1 ? 20254 : variant == 2 ? 20255 : variant == 3 ? 20256 : 20073;
    case KIND_THERMOCOUPLE:
        // Variant 2 has six channels with names of their own; the other variants name channels 3
        // and 4 and give the rest one common name.
        if (variant == 2) {
            static constexpr unsigned kWeather[6] = {20221, 20225, 20305, 20143, 20306, 20703};
            return channel >= 0 && channel < 6 ? kWeather[channel] : 20036;
        }
        return channel == 3 ? 20143 : channel == 4 ? 20306 : 20036;
    case KIND_SENSOR_MODULE:
        switch (variant) {
        case 1:
            return 22084;
        case 2:
            return 22085;
        case 4:
            return 22086;
        case 6:
            return 22087;
        case 10:
            return 22088;
        case 11:
            return 22089;
        case 12:
            return 22090;
        default:
            return 22091;
        }
    case KIND_S0_INPUT:
        return channel == 1 ? 20296 : 22126;
    case KIND_MFC_COUNTER:
        return channel == 1 ? 20296 : 22045;
    case KIND_X10_MODULE:
        // Index 0 is a valid entry; the module types recognised by GetX10ModuleIndex take 1..12.
        return variant >= 0 && variant <= 12 ? kX10Names[variant] : 20340;
    case KIND_RS485_METER: {
        static constexpr unsigned kNames[6] = {22400, 20143, 20702, 22406, 20296, 20296};
        return channel >= 0 && channel < 6 ? kNames[channel] : kUnknownText;
    }
    case KIND_MODBUS_METER:
        return channel >= 0 && channel < 16 ? kModbusChannelKinds[channel].nameId : kUnknownText;
    case KIND_WMBUS_DEVICE:
        return kUnknownText;
    case KIND_METER_REGISTER:
        return RegisterKind(variant).nameId;
    default:
        break;
    }
    // In this range the type code is at the same time the id of its name, so these kinds need no
    // table. A new code needs a string with the same number.
    if (IsObdKind(type))
        return static_cast<unsigned>(type);
    const SFixedKind* k = FindFixedKind(type);
    return k ? k->nameId : kUnknownText;
}

// Appends a number to the name for kinds whose channels share one name. Adapters count from 1, so
// channel 0 gets "_1"; an A/D converter leaves channel 0 bare and gives channel 2 "_2".
std::string GetKindDefaultName(EKind type, int variant, int channel) {
    std::string name = Str(static_cast<int>(GetKindNameId(type, variant, channel)));
    // Stays -1 when no number is wanted.
    int suffix = -1;
    switch (type) {
    case KIND_ADAPTER_ID:
    case KIND_ADAPTER:
    case KIND_ADAPTER_81:
        suffix = channel + 1;
        break;
    case KIND_SWITCH_2:
        // Variant 1 is left out because GetKindNameId already gives its channel 0 another name
        // than the rest.
        if (variant != 1 && channel > 0)
            suffix = channel;
        break;
    case KIND_AD_CONVERTER:
    case KIND_RADIO_SWITCH:
    case KIND_RELAY_3A:
        if (channel > 0)
            suffix = channel;
        break;
    case KIND_BATTERY:
        // A fixed 1 and not the channel number: the name becomes that of channel 3 with "_1"
        // behind it.
        if (variant == 1 && channel == 3)
            suffix = 1;
        break;
    default:
        break;
    }
    if (suffix >= 0)
        name += "_" + std::to_string(suffix);
    return name;
}

// ---- groups ----

unsigned GetKindGroupId(EKind type, int variant, int channel) {
    // Same order of steps as GetKindNameId, with group ids; a kind can have a case in one and not
    // in the other.
    switch (type) {
    case KIND_SWITCH_2:
        return variant == 1 ? 20659 : variant == 2 ? 22040 : 20037;
    case KIND_COUNTER:
        switch (variant) {
        case 1:
            return 20154;
        case 2:
            return 20156;
        case 3:
            return 20155;
        case 4:
            return 20303;
        default:
            return 20033;
        }
    case KIND_AD_CONVERTER:
        return variant == 1 ? 20154 : 20035;
    case KIND_BATTERY:
        // Channel 2 has a group of its own except in variants 16..20, the ones that
        // kBatteryVariants names on channel 2 with 20305 instead of 20144. A new variant has to be
        // considered in both places.
        return channel == 2 && !(variant >= 16 && variant <= 20) ? 20268 : 20035;
    case KIND_POTENTIOMETER:
        return 20039;
    case KIND_THERMOCOUPLE:
        if (variant == 2)
            return channel == 3 ? 20268 : channel == 4 ? 20037 : 20659;
        switch (channel) {
        case 1:
            return 25103;
        case 2:
            return 20294;
        case 3:
            return 20268;
        case 4:
            return 20037;
        default:
            return 20035;
        }
    case KIND_SENSOR_MODULE:
        switch (variant) {
        case 0:
            return 22091;
        case 1:
            return 22092;
        case 2:
            return 22093;
        case 4:
            return 22094;
        case 16:
            return 22095;
        default:
            return kUnknownText;
        }
    case KIND_S0_INPUT:
        return channel == 1 ? 20296 : 22126;
    case KIND_X10_MODULE:
        // The modules group under their own name, so one table serves both; the fallback differs,
        // 20342 here against 20340 for names.
        return variant >= 0 && variant <= 12 ? kX10Names[variant] : 20342;
    case KIND_RS485_METER:
        switch (channel) {
        case 0:
            return 22400;
        case 1:
            return 20143;
        case 2:
            return 20702;
        case 3:
            return 22406;
        case 4:
            return 22411;
        case 5:
            return 22412;
        default:
            // The variant counts just for channels outside 0..5.
            return variant == 0 ? 22400 : 22407;
        }
    case KIND_MODBUS_METER:
        // Has to precede the table, whose row for channel 15 holds 22407 for the other variants.
        if (channel == 15 && variant == 1)
            return 22400;
        return channel >= 0 && channel < 16 ? kModbusChannelKinds[channel].groupId : kUnknownText;
    case KIND_WMBUS_DEVICE:
        // In variant 2 channel 0 stands apart from the other channels; the remaining variants
        // ignore the channel.
        if (variant == 2)
            return channel == 0 ? 22407 : 22400;
        return variant == 8 ? 20659 : variant == 13 ? 22487 : kUnknownText;
    case KIND_METER_REGISTER:
        return RegisterKind(variant).groupId;
    default:
        break;
    }
    // All car-diagnostics kinds share this group, and GetKindLocationText returns the same string
    // as their location.
    if (IsObdKind(type))
        return 22050;
    const SFixedKind* k = FindFixedKind(type);
    return k ? k->groupId : kUnknownText;
}

std::string GetKindGroupText(EKind type, int variant, int channel) {
    return Str(static_cast<int>(GetKindGroupId(type, variant, channel)));
}

// ---- images ----

int GetKindImage(EKind type, int variant, int channel) {
    // Follows the path of names and groups, but falls back to image 0, and the moon phase is
    // worked out anew on each call.
    switch (type) {
    case KIND_SWITCH_2:
        return variant == 1 ? 144 : 13;
    case KIND_COUNTER:
        // Any channel but 0 shows the same image, so the variant matters for channel 0 alone.
        if (channel != 0)
            return 11;
        return variant == 1 ? 87 : variant == 2 ? 91 : variant == 3 ? 95 : 12;
    case KIND_AD_CONVERTER:
        return variant == 1 ? 70 : 16;
    case KIND_BATTERY:
        return BatteryChannel(variant, channel).image;
    case KIND_POTENTIOMETER:
        return variant == 2 ? 125 : variant == 3 ? 102 : 15;
    case KIND_THERMOCOUPLE:
        if (variant == 2) {
            static constexpr int kWeather[6] = {87, 70, 10, 38, 9, 0};
            // Image 0 is both the entry of channel 5 and the answer for channels outside the
            // table.
            return channel >= 0 && channel < 6 ? kWeather[channel] : 0;
        }
        switch (channel) {
        case 2:
            return 10;
        case 3:
            return 38;
        case 4:
            return 9;
        default:
            // Reached by channels 0 and 1 and by those outside 2..4.
            return variant == 1 ? 120 : 16;
        }
    case KIND_SENSOR_MODULE:
        switch (variant) {
        case 1:
            return 10;
        case 2:
            return 53;
        case 4:
            return 148;
        case 6:
            return 53;
        case 10:
            return 101;
        case 11:
            return 106;
        case 12:
            return 87;
        default:
            return 21;
        }
    case KIND_S0_INPUT:
        if (channel != 0)
            return 11;
        return variant == 1 || variant == 4 ? 197 : 70;
    case KIND_K8055_COUNTER:
    case KIND_MFC_COUNTER:
        return channel == 0 ? 12 : 11;
    case KIND_X10_MODULE:
        switch (variant) {
        case 0:
            return 22;
        case 1:
        case 4:
        case 5:
        case 8:
            return 125;
        case 7:
            return 124;
        default:
            return 9;
        }
    case KIND_RS485_METER: {
        static constexpr int kImages[4] = {154, 152, 153, 155};
        return channel >= 0 && channel < 4 ? kImages[channel] : 11;
    }
    case KIND_MODBUS_METER:
        // Variant 1 shows 154 on channels 7..9, where the table would give 158..160. Channel 0 has
        // 154 in the table too.
        if (variant == 1 && (channel == 0 || (channel >= 7 && channel <= 9)))
            return 154;
        return channel >= 0 && channel < 16 ? kModbusChannelKinds[channel].image : 0;
    case KIND_WMBUS_DEVICE: {
        struct SVariantImages {
            int variant;
            std::array<int, 7> images; // -1: not named
        };
        // Entries of -1 fall through to the general images: variant 3 shows 178 on channel 0 but
        // has no entry for channel 5, which gives 22.
        static constexpr SVariantImages kImages[] = {
            {1, {179, -1, -1, -1, -1, -1, -1}},    {2, {161, 11, 11, 154, 158, 159, 160}},
            {3, {178, 177, 176, 175, -1, -1, -1}}, {7, {95, -1, -1, -1, -1, -1, -1}},
            {8, {56, 10, 120, -1, -1, -1, -1}},    {13, {173, 11, 17, 174, 120, 10, 11}},
        };
        // The channel is checked before it is used as the index; swapping these conditions would
        // read outside the array.
        for (const SVariantImages& v : kImages)
            if (v.variant == variant && channel >= 0 && channel < 7 && v.images[channel] >= 0)
                return v.images[channel];
        return channel == 0 ? 21 : 22;
    }
    case KIND_METER_REGISTER:
        return RegisterKind(variant).image;
    case KIND_MOON_PHASE:
        // The images of the phases follow one another from 60 on. The result changes with the
        // program clock, so an image kept from an earlier call can be out of date.
        return 60 + MoonPhaseIndex(MoonAge(ProgramClock().Now()));
    default:
        break;
    }
    // The images stand in the same order as the type codes, beginning at 127: the third code of
    // the range gets 129. New codes in the range need images at the matching places.
    if (IsObdKind(type))
        return 127 + (type - KIND_OBD_FIRST);
    const SFixedKind* k = FindFixedKind(type);
    return k ? k->image : 0;
}

// ---- locations ----

namespace {

// The 1-Wire families: their rows stand at an adapter (the weather-sensor variant 2 of the
// thermocouple monitor excepted).
constexpr int kOneWireFamilies[] = {
    KIND_ADAPTER_ID,
    0x02,
    0x04,
    KIND_RELAY,
    KIND_MEMORY_4K,
    KIND_MEMORY_1K,
    KIND_ADAPTER,
    0x0A,
    0x0B,
    0x0C,
    0x0F,
    KIND_THERMOMETER_S,
    KIND_SWITCH_2,
    0x14,
    0x18,
    0x1A,
    KIND_COUNTER,
    KIND_COUPLER,
    KIND_AD_CONVERTER,
    KIND_THERMOCHRON,
    KIND_THERMOMETER_22,
    0x23,
    KIND_CLOCK_24,
    KIND_BATTERY,
    KIND_CLOCK_27,
    KIND_THERMOMETER,
    KIND_RADIO_SWITCH,
    KIND_POTENTIOMETER,
    0x33,
    KIND_RELAY_3A,
    KIND_ADAPTER_81,
    0x91,
    0x96,
};

bool IsAdapterFamily(int type, int variant) {
    // This kind is missing from the list above because the variant decides: variant 2 returns
    // false and gets its location from the switch in GetKindLocationText.
    if (type == KIND_THERMOCOUPLE)
        return variant != 2;
    return std::find(std::begin(kOneWireFamilies), std::end(kOneWireFamilies), type) != std::end(kOneWireFamilies);
}

// Returns an empty text when the system gives no name; GetKindLocationText then shows string
// 21000.
std::string ComputerName() {
    char name[257] = {};
    // The last byte is held back and stays 0 from the initialisation, because gethostname need not
    // terminate a name that it cuts short.
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    return std::string(name, strnlen(name, 256));
}

// The compiler cannot check the arguments against a form that comes from the string table, so each
// caller has to keep the two in step.
std::string Format(const char* form, auto... args) {
    char buf[300];
    // Longer results are cut to 299 characters and still terminated.
    std::snprintf(buf, sizeof buf, form, args...);
    return buf;
}

} // namespace

// The order of the tests counts: car diagnostics and 1-Wire kinds return before the ranges and the
// switch see them. The index starts at 0 and is shown as a number from 1 or as a letter, except
// for the S0 inputs, which show it unchanged.
std::string GetKindLocationText(EAdapterKind portKind, EKind type, int variant, int channel, int index) {
    if (IsObdKind(type))
        return Str(22050);
    if (IsAdapterFamily(type, variant)) {
        // String 20151 is itself the format and must hold one placeholder for an int. Index 0 is
        // shown as 1.
        if (portKind == ADAPTER_SERIAL)
            return Format(Str(20151).c_str(), index + 1);
        // Index 2 gives " C" after the text; the letters are meaningful for indexes 0 to 25.
        if (portKind == ADAPTER_USB)
            return Str(20109) + Format(" %c", 'A' + index);
        // Other port kinds leave the text empty instead of giving the unknown text. The store's
        // callback passes ADAPTER_NONE and ends here for these families.
        return std::string();
    }
    // Values measured on the computer itself carry its name. The tests are ranges, so a kind given
    // a code between two of these limits takes this location as well.
    if ((type >= KIND_TIMER_DAILY && type <= KIND_TIMER_YEARLY) || (type >= KIND_CPU_LOAD && type <= KIND_PAGE_FILE) ||
        (type >= KIND_BATTERY_CHARGE && type <= KIND_PROGRAM_MEMORY) ||
        (type >= KIND_WEB_PORT && type <= KIND_IP_ADDRESS) || type == KIND_SYSTEM) {
        std::string name = ComputerName();
        return name.empty() ? Str(21000) : name;
    }
    // The codes of this group differ in a higher byte and share the low one, so the plain range
    // also spans codes that do not belong to it; the low byte sorts those out.
    if (type >= KIND_WS_INDOOR_TEMPERATURE && type <= KIND_WS_SOLAR_RADIATION &&
        (type & 0xFF) == KIND_EXTENDED_LOW_BYTE)
        return Str(22480);
    if (type >= KIND_NMEA_WIND_SPEED && type <= KIND_NMEA_HUMIDITY && (type & 0xFF) == KIND_EXTENDED_LOW_BYTE)
        return Str(20364);
    switch (type) {
    // Just variant 2 gets here, as IsAdapterFamily has taken the others.
    case KIND_THERMOCOUPLE:
        return Str(20154);
    case KIND_SUN_ELEVATION:
    case KIND_SUN_AZIMUTH:
        return Str(20235);
    case KIND_MOON_PHASE:
        return Str(20189);
    case KIND_TIDE:
        return Str(20204);
    case KIND_AUDIO_LEVEL:
        return Str(20197);
    case KIND_SMS_IN:
    case KIND_SMS_OUT:
    case KIND_CALLS:
    case KIND_GSM_CELL:
    case KIND_GSM_AREA:
    case KIND_GSM_SIGNAL:
    case KIND_GSM_CHARGE: {
        // Shows the phone's model when one is known and its port is above 0, else a general text.
        // The port is read from the global state as an atomic, since another thread may write it;
        // the relaxed order promises nothing about the model text read before it.
        const std::string model = GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szModel);
        const int port = std::atomic_ref<std::int32_t>(gTVS.GSM_Info.nPort).load(std::memory_order_relaxed);
        // A model of fewer than two characters counts as not known.
        if (model.size() >= 2 && port > 0)
            return model + " ";
        return Str(20110);
    }
    case KIND_SENSOR_MODULE:
        // The same variants that have a name of their own in GetKindNameId; a new one has to be
        // added in both places.
        if (variant == 1 || variant == 2 || variant == 4 || variant == 6 || variant == 10 || variant == 11 ||
            variant == 12)
            return Str(22100) + Format(" %d", index + 1);
        return Str(kUnknownText);
    case KIND_FINE_DUST:
        return Str(22161);
    case KIND_S0_INPUT:
        // The number is padded to three places, so index 7 gives "COM   7". It is not raised by
        // one as for the serial adapters.
        return Format("COM %3d", index);
    case KIND_X10_MODULE:
        // Variant 0 has no letter; for the others index 0 gives " A".
        return variant == 0 ? Str(20341) : Str(20339) + Format(" %c", 'A' + index);
    case KIND_RS485_METER:
        return Str(variant == 0 ? 22408 : kUnknownText);
    case KIND_MODBUS_METER:
        // Tested before the variant, because channel 6 has the same location in all variants.
        if (channel == 6)
            return Str(20373);
        return Str((variant >= 0 && variant <= 3) || variant == 7 ? 22413 : kUnknownText);
    case KIND_DATA_VOLUME:
        return Str(20193);
    case KIND_METER_REGISTER:
        // The register row names the location; registers without a row get kUnknownText through
        // kOtherRegister.
        return Str(static_cast<int>(RegisterKind(variant).locationId));
    default:
        break;
    }
    // These ranges come after the switch, so a kind with a case above keeps that answer even if
    // its code lies within one of them.
    if (type >= KIND_K8055_ANALOG_OUT && type <= KIND_K8055_COUNTER)
        return Str(22037);
    if (type >= KIND_MFC_ANALOG_OUT && type <= KIND_MFC_COUNTER)
        return Str(22056);
    if (type >= KIND_GPS_LONGITUDE && type <= KIND_GPS_SATELLITES)
        return Str(20271) + Format(" %d", index + 1);
    return Str(kUnknownText);
}

// Compares whole names with regard to case: "AD10" is the ninth and gives 9, "ad10" gives 0. The
// result is the variant by which kX10Names is indexed, so the order here must match that table,
// whose entry 0 serves unknown modules.
int GetX10ModuleIndex(std::string_view moduleType) {
    static constexpr std::string_view kModules[] = {"LM12", "AM12", "TM13", "LM15",   "LW11", "AW10",
                                                    "SW10", "LD11", "AD10", "UM7206", "SM10", "MS13"};
    for (std::size_t i = 0; i < std::size(kModules); ++i)
        if (moduleType == kModules[i])
            return static_cast<int>(i) + 1;
    return 0;
}

// Builds one set of callbacks for the grid and one for the store and hands each over. The lambdas
// copy the small conversion helper and hold no reference to this function's locals, so they may be
// called after it has returned.
void InstallNodeKindCatalogue() {
    // The grid and the store ask with the plain code their rows and files carry.
    auto kind = [](int type) { return static_cast<EKind>(type); };
    SRowKindCatalogue grid;
    // The grid's callback has no channel parameter, so rows of a kind with several channels all
    // get the image of channel 0.
    grid.GetKindImage = [kind](int type, int variant) { return GetKindImage(kind(type), variant, 0); };
    grid.GetKindFlags = [kind](int type, int variant, int shownPeriod) {
        // The shown period becomes a plain yes or no, as GetKindFlags just asks whether the values
        // are stored ones.
        return GetKindFlags(kind(type), variant, 0, shownPeriod != 0);
    };
    grid.IsHourlyRateKind = [kind](int type, int, int channel) { return IsHourlyRateKind(kind(type), channel); };
    grid.IsMeterReadingKind = [kind](int type, int, int channel) { return IsMeterReadingKind(kind(type), channel); };
    grid.IsCounterKind = [kind](int type, int, int channel) { return IsCounterKind(kind(type), channel); };
    // With channel 0 fixed, KIND_SWITCH_2 answers 0 here, though a direct call with channel 1
    // gives 1.
    grid.IsAdjustableKind = [kind](int type, int) { return IsAdjustableKind(kind(type), 0); };
    grid.IsIntegerKind = [kind](int type, int, int) { return IsIntegerKind(kind(type)); };
    SetRowKindCatalogue(std::move(grid));

    SKindCatalogue store;
    // Channel 0 is fixed for names too: adapters come out with "_1" and A/D converters without a
    // number.
    store.GetKindDefaultName = [kind](int type, int variant) { return GetKindDefaultName(kind(type), variant, 0); };
    store.GetKindGroupText = [kind](int type, int variant) { return GetKindGroupText(kind(type), variant, 0); };
    store.GetKindLocationText = [kind](int type, int variant) {
        // Without a port kind and with index 0, the 1-Wire families get an empty text, and kinds
        // that show a number or letter get the first one.
        return GetKindLocationText(ADAPTER_NONE, kind(type), variant, 0, 0);
    };
    // Variant 0 names no register, so KIND_METER_REGISTER gets its own type code as the colour and
    // not that of a register row.
    store.GetKindDefaultColor = [kind](int type) { return GetKindDefaultColor(kind(type), 0, 0); };
    SetStorageKindCatalogue(std::move(store));
}
