// The defaults of a row's value columns by node kind: the series colour (and the text colour that
// stands out on it), the editable columns and the counter unit.

#include "devtree/NodeKindParts.h"
#include "devtree/NodeKinds.h"

#include <array>
#include <string>

#include "core/codes/Kinds.h"
#include "core/foundation/StringTable.h"

// ---- colours ----

namespace {

// Rows of plain codes per colour; unused places hold -1.
struct SColourRow {
    // COLORREF keeps red in the low byte, as GetContrastTextColor reads it, so 0x0000FF is red and
    // 0xFF0000 is blue.
    COLORREF colour;
    // Sized for the longest row, 0x808080, which fills all 17 places. A place left out of the
    // braces would become 0 instead of -1 and match type code 0, so short rows spell out each X.
    std::array<int, 17> codes;
};
constexpr int X = -1;
// GetKindDefaultColor searches from the top and takes the first match, so a code entered twice
// keeps the upper row's colour. Kinds answered by that function's switch do not get as far as this
// table. The rows stand in ascending colour order, which the search does not depend on.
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
// Doubles as the answer for kinds and channels without a colour of their own.
constexpr COLORREF kWhite = 0xFFFFFF;

// The S0 inputs' channels 8..15 and 16..23: six shades and two white per variant group.
using SShades = std::array<COLORREF, 8>;
// Runs from light to dark over six places, followed by two white ones; the index is the channel
// minus 8 or minus 16.
constexpr SShades kS0Violet = {0xFFC0FF, 0xFF80FF, 0xFF00FF, 0xC000C0, 0x800080, 0x600060, kWhite, kWhite};
constexpr SShades kS0Blue = {0xFFC0C0, 0xFFA0A0, 0xFF8080, 0xFF6060, 0xFF4040, 0xFF0000, kWhite, kWhite};
constexpr SShades kS0Yellow = {0xC0FFFF, 0x80FFFF, 0x00FFFF, 0x00C0C0, 0x008080, 0x006060, kWhite, kWhite};
constexpr SShades kS0Green = {0xC0FFC0, 0x80FF80, 0x00FF00, 0x00E000, 0x00C000, 0x00A000, kWhite, kWhite};
constexpr SShades kS0Cyan = {0xFFFFC0, 0xFFFF80, 0xFFFF00, 0xC0C000, 0x808000, 0x606000, kWhite, kWhite};

// The variant matters from channel 8 on: channels 0..7 share one colour, and channels below 0 or
// above 23 come out white.
COLORREF S0Colour(int variant, int channel) {
    if (channel >= 0 && channel <= 7)
        return 0x6060FF;
    if (channel >= 8 && channel <= 15) {
        // Variant 2 with channel 10 takes kS0Blue[2], 0xFF8080. Channels 14 and 15 hit the two
        // white places whatever the variant. The range test above keeps the index within 0..7.
        const SShades& shades = variant == 1 || variant == 4 ? kS0Violet
                                : variant == 2               ? kS0Blue
                                : variant == 3               ? kS0Yellow
                                                             : kS0Green;
        return shades[static_cast<std::size_t>(channel - 8)];
    }
    if (channel >= 16 && channel <= 23) {
        // Variants 1, 2 and 4 have no shades of their own here: they take those of the others.
        const SShades& shades = variant == 3 ? kS0Cyan : kS0Blue;
        // Variant 3 with channel 18 gives kS0Cyan[2], 0xFFFF00; variant 1 gives kS0Blue[2], the
        // shade variant 2 already has on channel 10.
        return shades[static_cast<std::size_t>(channel - 16)];
    }
    return kWhite;
}

} // namespace

// Kinds whose colour depends on variant or channel return from the switch; the rest are looked up
// by code in kColours, and a code missing there gives white. For KIND_METER_REGISTER the variant
// is not a small number but the full register code.
COLORREF GetKindDefaultColor(EKind type, int variant, int channel) {
    // Where a code's table names no colour for a variant or channel, the code itself is the colour.
    const auto self = static_cast<COLORREF>(type);
    switch (type) {
    case KIND_SWITCH_2:
        if (variant == 1)
            return channel == 0 ? 0xFF80FF : channel == 1 ? 0x0060FF : kWhite;
        return 0x0040FF;
    case KIND_COUNTER: {
        // Channel 1 gets a paler shade of the variant's colour; any other channel number is
        // treated like channel 0.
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
        // The bounds test protects the array. Channel 5 of the battery monitor, code 0x26, gets
        // the colour 0x000026, a very dark red.
        return channel >= 0 && channel < 5 ? kChannels[channel] : self;
    }
    case KIND_POTENTIOMETER:
        return variant == 1 ? 0xFF00FF : variant == 2 ? 0x00FFFF : variant == 3 ? 0x808080 : 0xFFC0FF;
    case KIND_THERMOCOUPLE: {
        static constexpr COLORREF kChannels[5] = {0xFF4040, 0x808080, 0x00C0FF, 0xFF4040, 0xA0A0FF};
        if (channel >= 0 && channel < 5)
            return kChannels[channel];
        // Channels 0..4 look the same in all variants; channel 5 of variant 2 is the one place
        // where the variant counts. Unlike the battery monitor, other channels fall back to a
        // fixed colour.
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
        // Both ends are checked because the variant is used as the index; 12 is the last of the 13
        // entries.
        return variant >= 0 && variant <= 12 ? kVariants[variant] : 0x606060;
    }
    case KIND_RS485_METER: {
        static constexpr COLORREF kChannels[6] = {0xC000C0, 0xFF4040, 0x4040FF, 0x808080, 0xC000C0, 0xFF80FF};
        return channel >= 0 && channel < 6 ? kChannels[channel] : self;
    }
    case KIND_MODBUS_METER: {
        // Black is a real entry (channel 9), so 0 could not mark a gap. 0xFFFFFFFF can, because
        // the colours use just the lower 24 bits.
        static constexpr COLORREF X_ = 0xFFFFFFFF; // not named: the code itself
        static constexpr COLORREF kChannels[16] = {0xC000C0, 0xFF4040, 0x4040FF, 0x808080, 0xC000C0, 0xFF80FF,
                                                   X_,       0x008080, 0x606060, 0x000000, 0xFF4040, 0x4040FF,
                                                   0xFF4040, 0x4040FF, X_,       X_};
        return channel >= 0 && channel < 16 && kChannels[channel] != X_ ? kChannels[channel] : self;
    }
    case KIND_METER_REGISTER: {
        const nodekinds::SRegisterKind& r = nodekinds::RegisterKind(variant);
        // Compared by address, since the fallback row's colour field is 0 and would otherwise come
        // out as black. This relies on RegisterRow returning a reference to kOtherRegister itself;
        // a copy would break the test. The colour taken instead is the type code, not the register
        // code in the variant.
        return &r == &nodekinds::kOtherRegister ? self : r.colour;
    }
    default:
        break;
    }
    // The test against X keeps a type of -1 from matching the unused places.
    for (const SColourRow& row : kColours)
        for (const int code : row.codes)
            if (code != X && code == type)
                return row.colour;
    return kWhite;
}

// ---- editable columns ----

namespace {

struct SMaskRow {
    // A set of bits, one per editable column. GetKindFlags narrows it further for stored days.
    unsigned mask;
    // The 0x1FEEFE row fills all 21 places, so one more code there needs a larger array and
    // another X in the other rows.
    std::array<int, 21> codes;
};
// Works like kColours: the first match wins, and kinds that KindMask answers in its switch are not
// looked up here. Codes absent from both get kDefaultMask.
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

// Gives the mask for live values, in the same two steps as the colours: the switch for kinds that
// depend on variant or channel, then the table by code.
unsigned KindMask(int type, int variant, int channel) {
    switch (type) {
    case KIND_NONE:
        return 0x000002;
    case KIND_SWITCH_2:
        // Variants 0, 1..2 and 3 upwards have their own masks, which leaves the default for
        // negative variants.
        if (variant == 0)
            return 0x01EEFE;
        if (variant == 1 || variant == 2)
            return 0x1FEEDE;
        return variant >= 3 ? 0x01EEBE : kDefaultMask;
    case KIND_COUNTER:
    case KIND_S0_INPUT:
        // Channel 1 gains bit 0x20 and loses bit 0x1000 against the other channels.
        return channel == 1 ? 0x1FEEFE : 0x1FFEDE;
    case KIND_K8055_COUNTER:
    case KIND_MFC_COUNTER:
        // Channel 1 differs from the others by the missing bit 0x1000 alone.
        return channel == 1 ? 0x1FEEFC : 0x1FFEFC;
    case KIND_BATTERY:
        // From channel 2 on, bit 0x40 is missing.
        return channel >= 2 ? 0x1FEE9E : 0x1FEEDE;
    case KIND_X10_MODULE:
        // A single bit, which GetKindFlags removes again for a stored day, so nothing is editable
        // there.
        if (variant == 0)
            return 0x000040;
        if (variant == 1 || variant == 5 || variant == 7 || variant == 8)
            return 0x1FEFFC;
        // Variant 11 has the mask of variants 1, 5, 7 and 8 without bit 0x20; the remaining
        // variants lack bit 0x100 instead.
        return variant == 11 ? 0x1FEFDC : 0x1FEEFC;
    case KIND_RS485_METER:
        // Channels 4 and up gain bit 0x20, the same pair of masks that the Modbus meter uses
        // below.
        return channel >= 4 ? 0x1FE6FE : 0x1FE6DE;
    case KIND_MODBUS_METER:
        if (channel >= 7 && channel <= 9)
            return 0x1FEEDE;
        if ((channel >= 4 && channel <= 6) || channel == 10)
            return 0x1FE6FE;
        // Reached by channels 0..3 and by those from 11 on.
        return 0x1FE6DE;
    case KIND_METER_REGISTER:
        // The variant holds the full register code; one that names no row gives the mask of
        // kOtherRegister.
        return nodekinds::RegisterKind(variant).mask;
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

// With storedDay set, at most the bits 0x200, 0x80 and 0x40 survive. Battery channel 0 has
// 0x1FEEDE and keeps 0x2C0; channel 2 has 0x1FEE9E and keeps 0x280. The grid's callback passes
// whether its shown period is non-zero.
unsigned GetKindFlags(EKind type, int variant, int channel, int storedDay) {
    const unsigned mask = KindMask(type, variant, channel);
    if (!storedDay)
        return mask;
    // X10 modules lose bit 0x40 as well: variant 0, whose mask is 0x40, ends at 0, and variant 1
    // goes from 0x1FEFFC to 0x280.
    return mask & (type == KIND_X10_MODULE ? 0x280u : 0x2C0u);
}

// ---- counter units ----

std::string GetKindCounterUnit(EKind type, int variant, int channel) {
    switch (type) {
    case KIND_COUNTER:
        // Must come before the channel test below: variant 1 has a unit on channel 1 too, while
        // the other variants return an empty text there.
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
        // Both channels carry a unit here, so the channel 1 rule of the default case must not
        // apply.
        return Str(channel == 1 ? 20693 : 20690);
    default:
        // Kinds without a case share one unit, with none on channel 1.
        return channel == 1 ? std::string() : Str(20240);
    }
}

// Weighs the channels by how bright they look and puts dark grey text on very light colours, white
// on the rest. Yellow 0x00FFFF gives 226 and gets dark text; 0xFFFF80 gives 217 and still gets
// white.
COLORREF GetContrastTextColor(COLORREF colour) {
    const double r = colour & 0xFF;
    const double g = (colour >> 8) & 0xFF;
    const double b = (colour >> 16) & 0xFF;
    // Adding 0.5 before the cast rounds to the nearest whole number, as the sum is not negative.
    const int luminance = static_cast<int>(0.587 * g + 0.299 * r + 0.114 * b + 0.5);
    return luminance > 220 ? 0x404040 : 0xFFFFFF;
}
