#include "devtree/NodeKinds.h"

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

namespace {

// ---- kinds with a fixed name, group and image ----

struct SFixedKind {
    int code;
    unsigned nameId;
    unsigned groupId;
    int image;
};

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

constexpr unsigned kUnknownText = 20046; // "Unbekannt"

const SFixedKind* FindFixedKind(int type) {
    for (const SFixedKind& k : kFixedKinds)
        if (k.code == type)
            return &k;
    return nullptr;
}

bool IsObdKind(int type) {
    return type >= KIND_OBD_FIRST && type <= KIND_OBD_LAST;
}

// Register number NN of a meter-register code 0x20NNF8 (or 0x30NNF8); -1 for other codes.
int MeterRegister(int code, int cls = 0x20) {
    if ((code & 0xFF) != 0xF8 || ((code >> 16) & 0xFF) != cls || code > 0xFFFFFF)
        return -1;
    return (code >> 8) & 0xFF;
}
int AnyClassRegister(int code) {
    const int r = MeterRegister(code, 0x20);
    return r >= 0 ? r : MeterRegister(code, 0x30);
}

// ---- the meter registers 0x20NNF8 (and 0x30NNF8), one row per register NN ----

enum : unsigned {
    R_READING = 0x1, // a meter reading (and a counter)
    R_RATE = 0x2,    // an hourly rate
    R_SUM = 0x4,     // an energy sum
    R_TABLE = 0x8,   // shown in the meter table
};

struct SRegisterKind {
    unsigned nameId;
    unsigned groupId;
    int image;
    unsigned locationId;
    COLORREF colour;
    unsigned mask;   // editable columns
    unsigned traits; // R_ bits
};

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
// Any other register; its colour is the type code itself.
constexpr SRegisterKind kOtherRegister = {22400, 22400, 22, kUnknownText, 0, 0x1FE2DE, 0};

// The row of register nn (from MeterRegister or AnyClassRegister), kOtherRegister outside.
const SRegisterKind& RegisterRow(int nn) {
    if (nn < 0 || nn >= static_cast<int>(std::size(kRegisterKinds)))
        return kOtherRegister;
    return kRegisterKinds[nn];
}

const SRegisterKind& RegisterKind(int variant) {
    return RegisterRow(MeterRegister(variant));
}

// ---- the battery monitor 0x26: name id / image per variant and channel 0..4 ----

struct SNameImage {
    unsigned nameId;
    int image;
};
struct SBatteryVariant {
    int variant; // -1: every other variant
    std::array<SNameImage, 5> channels;
};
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

SNameImage BatteryChannel(int variant, int channel) {
    if (channel < 0 || channel > 4)
        return {kUnknownText, 0};
    for (const SBatteryVariant& v : kBatteryVariants)
        if (v.variant == variant || v.variant == -1)
            return v.channels[static_cast<std::size_t>(channel)];
    return {kUnknownText, 0};
}

// ---- the Modbus meter 0xEC: name / group / image per channel 0..15 ----

struct SChannelKind {
    unsigned nameId;
    unsigned groupId;
    int image;
};
constexpr SChannelKind kModbusChannelKinds[16] = {
    {22400, 22400, 154}, {22457, 20143, 152}, {22454, 20702, 153}, {22406, 22406, 155},
    {20296, 22411, 11},  {20296, 22412, 11},  {20929, 20929, 12},  {22416, 22416, 158},
    {22417, 22417, 159}, {22418, 22418, 160}, {22458, 20143, 152}, {22455, 20702, 153},
    {22459, 20143, 152}, {22456, 20702, 153}, {22483, 20702, 153}, {22400, 22407, 11},
};

// ---- the X10 modules 0xEA: name (and group) id by module index ----

constexpr unsigned kX10Names[13] = {20341, 20344, 20346, 20347, 20352, 20345, 20348,
                                    20349, 20343, 20350, 20351, 20361, 20362};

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
    if (IsObdKind(type))
        return static_cast<unsigned>(type);
    const SFixedKind* k = FindFixedKind(type);
    return k ? k->nameId : kUnknownText;
}

std::string GetKindDefaultName(EKind type, int variant, int channel) {
    std::string name = Str(static_cast<int>(GetKindNameId(type, variant, channel)));
    int suffix = -1;
    switch (type) {
    case KIND_ADAPTER_ID:
    case KIND_ADAPTER:
    case KIND_ADAPTER_81:
        suffix = channel + 1;
        break;
    case KIND_SWITCH_2:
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
            return variant == 0 ? 22400 : 22407;
        }
    case KIND_MODBUS_METER:
        if (channel == 15 && variant == 1)
            return 22400;
        return channel >= 0 && channel < 16 ? kModbusChannelKinds[channel].groupId : kUnknownText;
    case KIND_WMBUS_DEVICE:
        if (variant == 2)
            return channel == 0 ? 22407 : 22400;
        return variant == 8 ? 20659 : variant == 13 ? 22487 : kUnknownText;
    case KIND_METER_REGISTER:
        return RegisterKind(variant).groupId;
    default:
        break;
    }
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
    switch (type) {
    case KIND_SWITCH_2:
        return variant == 1 ? 144 : 13;
    case KIND_COUNTER:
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
        if (variant == 1 && (channel == 0 || (channel >= 7 && channel <= 9)))
            return 154;
        return channel >= 0 && channel < 16 ? kModbusChannelKinds[channel].image : 0;
    case KIND_WMBUS_DEVICE: {
        struct SVariantImages {
            int variant;
            std::array<int, 7> images; // -1: not named
        };
        static constexpr SVariantImages kImages[] = {
            {1, {179, -1, -1, -1, -1, -1, -1}},    {2, {161, 11, 11, 154, 158, 159, 160}},
            {3, {178, 177, 176, 175, -1, -1, -1}}, {7, {95, -1, -1, -1, -1, -1, -1}},
            {8, {56, 10, 120, -1, -1, -1, -1}},    {13, {173, 11, 17, 174, 120, 10, 11}},
        };
        for (const SVariantImages& v : kImages)
            if (v.variant == variant && channel >= 0 && channel < 7 && v.images[channel] >= 0)
                return v.images[channel];
        return channel == 0 ? 21 : 22;
    }
    case KIND_METER_REGISTER:
        return RegisterKind(variant).image;
    case KIND_MOON_PHASE:
        return 60 + MoonPhaseIndex(MoonAge(ProgramClock().Now()));
    default:
        break;
    }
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
    if (type == KIND_THERMOCOUPLE)
        return variant != 2;
    return std::find(std::begin(kOneWireFamilies), std::end(kOneWireFamilies), type) != std::end(kOneWireFamilies);
}

std::string ComputerName() {
    char name[257] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    return std::string(name, strnlen(name, 256));
}

std::string Format(const char* form, auto... args) {
    char buf[300];
    std::snprintf(buf, sizeof buf, form, args...);
    return buf;
}

} // namespace

std::string GetKindLocationText(EAdapterKind portKind, EKind type, int variant, int channel, int index) {
    if (IsObdKind(type))
        return Str(22050);
    if (IsAdapterFamily(type, variant)) {
        if (portKind == ADAPTER_SERIAL)
            return Format(Str(20151).c_str(), index + 1);
        if (portKind == ADAPTER_USB)
            return Str(20109) + Format(" %c", 'A' + index);
        return std::string();
    }
    if ((type >= KIND_TIMER_DAILY && type <= KIND_TIMER_YEARLY) || (type >= KIND_CPU_LOAD && type <= KIND_PAGE_FILE) ||
        (type >= KIND_BATTERY_CHARGE && type <= KIND_PROGRAM_MEMORY) ||
        (type >= KIND_WEB_PORT && type <= KIND_IP_ADDRESS) || type == KIND_SYSTEM) {
        std::string name = ComputerName();
        return name.empty() ? Str(21000) : name;
    }
    if (type >= KIND_WS_INDOOR_TEMPERATURE && type <= KIND_WS_SOLAR_RADIATION &&
        (type & 0xFF) == KIND_EXTENDED_LOW_BYTE)
        return Str(22480);
    if (type >= KIND_NMEA_WIND_SPEED && type <= KIND_NMEA_HUMIDITY && (type & 0xFF) == KIND_EXTENDED_LOW_BYTE)
        return Str(20364);
    switch (type) {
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
        const std::string model = GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szModel);
        const int port = std::atomic_ref<std::int32_t>(gTVS.GSM_Info.nPort).load(std::memory_order_relaxed);
        if (model.size() >= 2 && port > 0)
            return model + " ";
        return Str(20110);
    }
    case KIND_SENSOR_MODULE:
        if (variant == 1 || variant == 2 || variant == 4 || variant == 6 || variant == 10 || variant == 11 ||
            variant == 12)
            return Str(22100) + Format(" %d", index + 1);
        return Str(kUnknownText);
    case KIND_FINE_DUST:
        return Str(22161);
    case KIND_S0_INPUT:
        return Format("COM %3d", index);
    case KIND_X10_MODULE:
        return variant == 0 ? Str(20341) : Str(20339) + Format(" %c", 'A' + index);
    case KIND_RS485_METER:
        return Str(variant == 0 ? 22408 : kUnknownText);
    case KIND_MODBUS_METER:
        if (channel == 6)
            return Str(20373);
        return Str((variant >= 0 && variant <= 3) || variant == 7 ? 22413 : kUnknownText);
    case KIND_DATA_VOLUME:
        return Str(20193);
    case KIND_METER_REGISTER:
        return Str(static_cast<int>(RegisterKind(variant).locationId));
    default:
        break;
    }
    if (type >= KIND_K8055_ANALOG_OUT && type <= KIND_K8055_COUNTER)
        return Str(22037);
    if (type >= KIND_MFC_ANALOG_OUT && type <= KIND_MFC_COUNTER)
        return Str(22056);
    if (type >= KIND_GPS_LONGITUDE && type <= KIND_GPS_SATELLITES)
        return Str(20271) + Format(" %d", index + 1);
    return Str(kUnknownText);
}

// ---- colours ----

namespace {

// Rows of plain codes per colour; unused places hold -1.
struct SColourRow {
    COLORREF colour;
    std::array<int, 17> codes;
};
constexpr int X = -1;
constexpr SColourRow kColours[] = {
    {0x000000, {0xD6, 0xD7, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x0000FF, {0xC1, 0xE3, 0xE8, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x0040FF, {0x05, 0x29, 0x3A, 0xB3, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x0060FF, {0x28, 0x1002F8, 0x8001F8, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x008080, {0xD5, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x0080FF, {0x10, 0x21, 0x22, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x00A000, {0xE2, 0xE7, 0xF1, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x00C0C0, {0x09, 0x81, 0xB7, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x00C0FF, {0xC2, 0xF4, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x00E000, {0xA1, 0xC5, 0x8005F8, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x00FF00, {0xC0, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x00FFFF, {0xAC, 0xB6, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x4040FF, {0xF2, 0x800DF8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x606000, {0xC4, 0xE1, 0xE6, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x606060, {0xB1, 0xE0, 0xE5, 0xF3, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x6060FF, {0x04, 0x24, 0x27, 0xA0, 0xB0, 0xD2, 0x8004F8, X, X, X, X, X, X, X, X, X, X}},
    {0x800080, {0xBE, 0x800EF8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x808000, {0xD4, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x808080,
     {0x02, 0x06, 0x08, 0x0A, 0x0B, 0x0C, 0x0F, 0x14, 0x18, 0x1A, 0x23, 0x33, 0x91, 0xA2, 0x1001F8, 0x8006F8,
      0x800AF8}},
    {0x8080FF, {0xB9, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x80E0FF, {0xAB, 0xBC, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x80FF80, {0xD1, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x80FFFF, {0xAA, 0x800FF8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xA0A0A0, {0x01, 0x800CF8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xA0A0FF, {0xBB, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xC0C000, {0xB5, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xC0C0C0, {0xB2, 0xF5, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xC0C0FF, {0x96, 0xBA, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFF0000, {0xD3, 0xE4, 0xE9, 0x8009F8, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFF00FF, {0xF7, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFF4040, {0xF0, 0x1000F8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFF6060, {0xA3, 0xC6, 0x8003F8, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFF8080, {0xAD, 0x8008F8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFF80FF, {0xBF, 0x8007F8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFFA0A0, {0xBD, 0x1003F8, 0x8002F8, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFFC0C0, {0xB8, 0xD0, 0x800BF8, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFFFF00, {0xC3, 0xDF, 0xF6, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0xFFFF80, {0x1F, 0xB4, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
};
constexpr COLORREF kWhite = 0xFFFFFF;

// The S0 inputs' channels 8..15 and 16..23: six shades and two white per variant group.
using SShades = std::array<COLORREF, 8>;
constexpr SShades kS0Violet = {0xFFC0FF, 0xFF80FF, 0xFF00FF, 0xC000C0, 0x800080, 0x600060, kWhite, kWhite};
constexpr SShades kS0Blue = {0xFFC0C0, 0xFFA0A0, 0xFF8080, 0xFF6060, 0xFF4040, 0xFF0000, kWhite, kWhite};
constexpr SShades kS0Yellow = {0xC0FFFF, 0x80FFFF, 0x00FFFF, 0x00C0C0, 0x008080, 0x006060, kWhite, kWhite};
constexpr SShades kS0Green = {0xC0FFC0, 0x80FF80, 0x00FF00, 0x00E000, 0x00C000, 0x00A000, kWhite, kWhite};
constexpr SShades kS0Cyan = {0xFFFFC0, 0xFFFF80, 0xFFFF00, 0xC0C000, 0x808000, 0x606000, kWhite, kWhite};

COLORREF S0Colour(int variant, int channel) {
    if (channel >= 0 && channel <= 7)
        return 0x6060FF;
    if (channel >= 8 && channel <= 15) {
        const SShades& shades = variant == 1 || variant == 4 ? kS0Violet
                                : variant == 2               ? kS0Blue
                                : variant == 3               ? kS0Yellow
                                                             : kS0Green;
        return shades[static_cast<std::size_t>(channel - 8)];
    }
    if (channel >= 16 && channel <= 23) {
        // Variants 1, 2 and 4 have no shades of their own here: they take those of the others.
        const SShades& shades = variant == 3 ? kS0Cyan : kS0Blue;
        return shades[static_cast<std::size_t>(channel - 16)];
    }
    return kWhite;
}

} // namespace

COLORREF GetKindDefaultColor(EKind type, int variant, int channel) {
    // Where a code's table names no colour for a variant or channel, the code itself is the colour.
    const auto self = static_cast<COLORREF>(type);
    switch (type) {
    case KIND_SWITCH_2:
        if (variant == 1)
            return channel == 0 ? 0xFF80FF : channel == 1 ? 0x0060FF : kWhite;
        return 0x0040FF;
    case KIND_COUNTER: {
        const bool second = channel == 1;
        switch (variant) {
        case 1:
            return second ? 0xFF8080 : 0xFF0000;
        case 2:
        case 4:
        case 5:
            return second ? 0xA0A0FF : 0x8080FF;
        case 3:
            return second ? 0xFFC0C0 : 0xFFA0A0;
        default:
            return second ? 0xFF8080 : 0xFF6060;
        }
    }
    case KIND_AD_CONVERTER:
        return variant == 0 ? 0x6060FF : variant == 1 ? 0xFFC0C0 : 0x8080FF;
    case KIND_BATTERY: {
        static constexpr COLORREF kChannels[5] = {0xFFA0A0, 0x0060FF, 0xFF6060, 0x6060FF, 0x6060FF};
        return channel >= 0 && channel < 5 ? kChannels[channel] : self;
    }
    case KIND_POTENTIOMETER:
        return variant == 1 ? 0xFF00FF : variant == 2 ? 0x00FFFF : variant == 3 ? 0x808080 : 0xFFC0FF;
    case KIND_THERMOCOUPLE: {
        static constexpr COLORREF kChannels[5] = {0xFF4040, 0x808080, 0x00C0FF, 0xFF4040, 0xA0A0FF};
        if (channel >= 0 && channel < 5)
            return kChannels[channel];
        return channel == 5 && variant == 2 ? 0x00FFFF : 0x8080FF;
    }
    case KIND_SENSOR_MODULE:
        switch (variant) {
        case 1:
            return 0x0060FF;
        case 2:
            return 0xFFA0A0;
        case 4:
            return 0x808080;
        case 6:
            return 0xFF6060;
        case 10:
            return 0x00C0C0;
        case 11:
            return 0xA0A0A0;
        case 12:
            return 0xFF8080;
        default:
            return 0x0080FF;
        }
    case KIND_FINE_DUST:
        return channel == 0 ? 0xFFA0A0 : channel == 1 ? 0xFF6060 : self;
    case KIND_S0_INPUT:
        return S0Colour(variant, channel);
    case KIND_X10_MODULE: {
        static constexpr COLORREF kVariants[13] = {0x606060, 0x00FFFF, 0x8080FF, 0x6060FF, 0xC0FFFF, 0x00C0C0, 0x4040FF,
                                                   0x00FF00, 0x80FFFF, 0xA0A0A0, 0xFFFF00, 0x606060, 0x4040FF};
        return variant >= 0 && variant <= 12 ? kVariants[variant] : 0x606060;
    }
    case KIND_RS485_METER: {
        static constexpr COLORREF kChannels[6] = {0xC000C0, 0xFF4040, 0x4040FF, 0x808080, 0xC000C0, 0xFF80FF};
        return channel >= 0 && channel < 6 ? kChannels[channel] : self;
    }
    case KIND_MODBUS_METER: {
        static constexpr COLORREF X_ = 0xFFFFFFFF; // not named: the code itself
        static constexpr COLORREF kChannels[16] = {0xC000C0, 0xFF4040, 0x4040FF, 0x808080, 0xC000C0, 0xFF80FF,
                                                   X_,       0x008080, 0x606060, 0x000000, 0xFF4040, 0x4040FF,
                                                   0xFF4040, 0x4040FF, X_,       X_};
        return channel >= 0 && channel < 16 && kChannels[channel] != X_ ? kChannels[channel] : self;
    }
    case KIND_METER_REGISTER: {
        const SRegisterKind& r = RegisterKind(variant);
        return &r == &kOtherRegister ? self : r.colour;
    }
    default:
        break;
    }
    for (const SColourRow& row : kColours)
        for (const int code : row.codes)
            if (code != X && code == type)
                return row.colour;
    return kWhite;
}

// ---- editable columns ----

namespace {

struct SMaskRow {
    unsigned mask;
    std::array<int, 21> codes;
};
constexpr SMaskRow kMasks[] = {
    {0x01E280, {0xB5, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x01E2A0, {0xD0, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x01EEBE, {0x05, 0x29, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x01EEFE, {0x3A, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x198280, {0xD5, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x19E2C0, {0xD1, 0xD2, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1F82C0, {0xD7, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE01A, {0x09, 0x81, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE28C, {0xAC, 0xDF, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE298,
     {0xF0, 0xF1, 0xF2, 0xF3, 0xF5, 0xF6, 0xF7, 0x1001F8, 0x1002F8, 0x1003F8, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE29C,
     {0xA0, 0xA1, 0xA2, 0xA3, 0xAA, 0xAB, 0xAD, 0x8002F8, 0x8005F8, 0x800AF8, 0x800EF8, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE2A0, {0xC0, 0xC1, 0xC2, 0xD3, 0xD4, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE2C0, {0xBF, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE2D8, {0xF4, 0x1000F8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE2DC, {0x8003F8, 0x8004F8, 0x8006F8, 0x8007F8, 0x8008F8, 0x8009F8, 0x800CF8, 0x800DF8, X, X, X,
                X,        X,        X,        X,        X,        X,        X,        X,        X, X}},
    {0x1FE2DE, {0x8001F8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE2FC, {0x800BF8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FE69C, {0xB3, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FEEBC, {0xE3, 0xE8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FEEDC, {0xE1, 0xE2, 0xE6, 0xE7, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FEEDE, {0x10, 0x20, 0x28, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FEEFE, {0x01, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0C, 0x0F, 0x14, 0x18,
                0x1A, 0x1F, 0x21, 0x22, 0x23, 0x24, 0x27, 0x33, 0x91, 0x96}},
    {0x1FEFDE, {0x2C, 0x30, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FEFFC, {0xE0, 0xE5, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FF2DC, {0x800FF8, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FFA80, {0xD6, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
    {0x1FFEDE, {0xED, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
};
constexpr unsigned kDefaultMask = 0x1FE280;

unsigned KindMask(int type, int variant, int channel) {
    switch (type) {
    case KIND_NONE:
        return 0x000002;
    case KIND_SWITCH_2:
        if (variant == 0)
            return 0x01EEFE;
        if (variant == 1 || variant == 2)
            return 0x1FEEDE;
        return variant >= 3 ? 0x01EEBE : kDefaultMask;
    case KIND_COUNTER:
    case KIND_S0_INPUT:
        return channel == 1 ? 0x1FEEFE : 0x1FFEDE;
    case KIND_K8055_COUNTER:
    case KIND_MFC_COUNTER:
        return channel == 1 ? 0x1FEEFC : 0x1FFEFC;
    case KIND_BATTERY:
        return channel >= 2 ? 0x1FEE9E : 0x1FEEDE;
    case KIND_X10_MODULE:
        if (variant == 0)
            return 0x000040;
        if (variant == 1 || variant == 5 || variant == 7 || variant == 8)
            return 0x1FEFFC;
        return variant == 11 ? 0x1FEFDC : 0x1FEEFC;
    case KIND_RS485_METER:
        return channel >= 4 ? 0x1FE6FE : 0x1FE6DE;
    case KIND_MODBUS_METER:
        if (channel >= 7 && channel <= 9)
            return 0x1FEEDE;
        if ((channel >= 4 && channel <= 6) || channel == 10)
            return 0x1FE6FE;
        return 0x1FE6DE;
    case KIND_METER_REGISTER:
        return RegisterKind(variant).mask;
    default:
        break;
    }
    for (const SMaskRow& row : kMasks)
        for (const int code : row.codes)
            if (code != X && code == type)
                return row.mask;
    return kDefaultMask;
}

} // namespace

unsigned GetKindFlags(EKind type, int variant, int channel, int storedDay) {
    const unsigned mask = KindMask(type, variant, channel);
    if (!storedDay)
        return mask;
    return mask & (type == KIND_X10_MODULE ? 0x280u : 0x2C0u);
}

// ---- counter units ----

std::string GetKindCounterUnit(EKind type, int variant, int channel) {
    switch (type) {
    case KIND_COUNTER:
        if (variant == 1)
            return Str(channel == 1 ? 20304 : 20237);
        if (channel == 1)
            return std::string();
        switch (variant) {
        case 2:
            return Str(20238);
        case 3:
            return Str(20239);
        case 4:
            return Str(20302);
        case 5:
            return Str(20930);
        default:
            return Str(20240);
        }
    case KIND_SENSOR_MODULE:
        return variant == 12 ? Str(20237) : std::string();
    case KIND_S0_INPUT:
        return Str(channel == 1 ? 20693 : 20690);
    default:
        return channel == 1 ? std::string() : Str(20240);
    }
}

// ---- kind tests ----

int IsMeterReadingKind(EKind type, int channel) {
    if (type == KIND_S0_INPUT)
        return channel == 1;
    if (type == KIND_RS485_METER)
        return channel > 3;
    if (type == KIND_MODBUS_METER)
        return channel == 4 || channel == 5;
    return (RegisterRow(AnyClassRegister(type)).traits & R_READING) != 0;
}

int IsHourlyRateKind(EKind type, int channel) {
    if (type == KIND_S0_INPUT || type == KIND_RS485_METER || type == KIND_MODBUS_METER)
        return channel == 0;
    return (RegisterRow(AnyClassRegister(type)).traits & R_RATE) != 0;
}

int IsCounterKind(EKind type, int channel) {
    switch (type) {
    case KIND_COUNTER:
    case KIND_S0_INPUT:
    case KIND_K8055_COUNTER:
    case KIND_MFC_COUNTER:
        return channel == 1;
    case KIND_SMS_IN:
    case KIND_SMS_OUT:
    case KIND_CALLS:
    case KIND_WEB_REQUESTS:
    case KIND_WEB_VISITORS:
    case KIND_WS_RAIN:
        return 1;
    case KIND_MODBUS_METER:
        return channel == 4 || channel == 5;
    default:
        break;
    }
    return (RegisterRow(AnyClassRegister(type)).traits & R_READING) != 0;
}

int IsMeterTableKind(EKind type) {
    return (RegisterRow(MeterRegister(type)).traits & R_TABLE) != 0;
}

namespace {

// Kinds whose values are whole numbers.
constexpr int kIntegerKinds[] = {
    KIND_POWER_STATUS,     KIND_SMS_IN,         KIND_SMS_OUT,      KIND_CALLS,
    KIND_GSM_CELL,         KIND_GSM_AREA,       KIND_GSM_SIGNAL,   KIND_GSM_CHARGE,
    KIND_WEB_PORT,         KIND_WEB_REQUESTS,   KIND_WEB_VISITORS, KIND_WEB_CONNECTIONS,
    KIND_K8055_DIGITAL_IN, KIND_MFC_DIGITAL_IN, KIND_X10_MODULE,   KIND_GPS_SATELLITES,
};

// Kinds whose value the user may adjust (set a counter, an offset), on every channel.
constexpr int kAdjustableKinds[] = {
    KIND_COUNTER,
    KIND_BATTERY,
    KIND_THERMOCOUPLE,
    KIND_S0_INPUT,
    KIND_RS485_METER,
    KIND_MODBUS_METER,
    KIND_UNKNOWN,
    KIND_WMBUS_DEVICE,
    KIND_METER_REGISTER,
    KIND_METER_IMPORT_33,
    KIND_METER_IMPORT_34,
    KIND_METER_REGISTER_B,
    0x3021F8,
    0x3022F8,
};

template <std::size_t N> bool IsKindIn(const int (&table)[N], int type) {
    return std::find(std::begin(table), std::end(table), type) != std::end(table);
}

} // namespace

int IsIntegerKind(EKind type) {
    return IsKindIn(kIntegerKinds, type);
}

int IsEnergySumKind(EKind type, int channel) {
    switch (type) {
    case KIND_COUNTER:
    case KIND_S0_INPUT:
    case KIND_RS485_METER:
        return channel == 0;
    case KIND_MODBUS_METER:
        return channel == 0 || (channel >= 7 && channel <= 9);
    default:
        break;
    }
    return (RegisterRow(AnyClassRegister(type)).traits & R_SUM) != 0;
}

int IsAdjustableKind(EKind type, int channel) {
    if (type == KIND_SWITCH_2)
        return channel == 1;
    return IsKindIn(kAdjustableKinds, type);
}

int HasKindChannel(EKind family, int variant, int channel) {
    if (channel == 0)
        return 1;
    if (family == KIND_AD_CONVERTER)
        return variant != 1;
    if (family == KIND_BATTERY) {
        if (variant == 1)
            return channel == 1 || channel == 2 || channel == 4;
        if ((variant >= 17 && variant <= 21) || variant == 23)
            return channel == 1 || channel == 2;
    }
    return 1;
}

int GetX10ModuleIndex(std::string_view moduleType) {
    static constexpr std::string_view kModules[] = {"LM12", "AM12", "TM13", "LM15",   "LW11", "AW10",
                                                    "SW10", "LD11", "AD10", "UM7206", "SM10", "MS13"};
    for (std::size_t i = 0; i < std::size(kModules); ++i)
        if (moduleType == kModules[i])
            return static_cast<int>(i) + 1;
    return 0;
}

COLORREF GetContrastTextColor(COLORREF colour) {
    const double r = colour & 0xFF;
    const double g = (colour >> 8) & 0xFF;
    const double b = (colour >> 16) & 0xFF;
    const int luminance = static_cast<int>(0.587 * g + 0.299 * r + 0.114 * b + 0.5);
    return luminance > 220 ? 0x404040 : 0xFFFFFF;
}

void InstallNodeKindCatalogue() {
    // The grid and the store ask with the plain code their rows and files carry.
    auto kind = [](int type) { return static_cast<EKind>(type); };
    SRowKindCatalogue grid;
    grid.GetKindImage = [kind](int type, int variant) { return GetKindImage(kind(type), variant, 0); };
    grid.GetKindFlags = [kind](int type, int variant, int shownPeriod) {
        return GetKindFlags(kind(type), variant, 0, shownPeriod != 0);
    };
    grid.IsHourlyRateKind = [kind](int type, int, int channel) { return IsHourlyRateKind(kind(type), channel); };
    grid.IsMeterReadingKind = [kind](int type, int, int channel) { return IsMeterReadingKind(kind(type), channel); };
    grid.IsCounterKind = [kind](int type, int, int channel) { return IsCounterKind(kind(type), channel); };
    grid.IsAdjustableKind = [kind](int type, int) { return IsAdjustableKind(kind(type), 0); };
    grid.IsIntegerKind = [kind](int type, int, int) { return IsIntegerKind(kind(type)); };
    SetRowKindCatalogue(std::move(grid));

    SKindCatalogue store;
    store.GetKindDefaultName = [kind](int type, int variant) { return GetKindDefaultName(kind(type), variant, 0); };
    store.GetKindGroupText = [kind](int type, int variant) { return GetKindGroupText(kind(type), variant, 0); };
    store.GetKindLocationText = [kind](int type, int variant) {
        return GetKindLocationText(ADAPTER_NONE, kind(type), variant, 0, 0);
    };
    store.GetKindDefaultColor = [kind](int type) { return GetKindDefaultColor(kind(type), 0, 0); };
    SetStorageKindCatalogue(std::move(store));
}
