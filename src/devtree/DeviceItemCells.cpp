// The default text of each column of an inserted row, before its key or its day file give their own.

#include "devtree/DeviceRowParts.h"
#include "devtree/DeviceRows.h"

#include <string>

#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "devtree/NodeKinds.h"
#include "devtree/TreeText.h"

namespace devrows {

namespace {

// Makes a cell's default text by looking up its column in kCellDefaults and calling the function
// found there with the row's context; a column without an entry gets an empty text. The functions
// read the store header, the kind's colour and the traits from ItemKind, and numbers go through
// FixedText for a common format. ItemDefaultName turns the row's index on the board into a channel
// number that starts at 1 within its kind.
std::string ItemDefaultName(EKind type, int variant, int index, int board, bool second) {
    const std::string name = GetKindDefaultName(type, variant, board);
    auto numbered = [&](int n) { return name + " " + std::to_string(n); };
    if (second) {
        switch (type) {
        case KIND_K8055_ANALOG_IN:
            return numbered(index + 1);
        case KIND_K8055_ANALOG_OUT:
            // On this board the analog outputs start at index 8, the digital inputs at 17 and the
            // digital outputs at 25, so index 8 gives 8 - 7 = 1. Changing the order of the board's
            // rows means changing these offsets too.
            return numbered(index - 7);
        case KIND_K8055_DIGITAL_IN:
            return numbered(index - 16);
        case KIND_K8055_DIGITAL_OUT:
            return numbered(index - 24);
        default:
            return "Unknown";
        }
    }
    switch (type) {
    case KIND_K8055_ANALOG_IN:
        return numbered(index + 1);
    case KIND_K8055_ANALOG_OUT:
        // Here the blocks start at 2, 6 and 11: index 3 is analog output 2, index 6 digital input
        // 1.
        return numbered(index - 1);
    case KIND_K8055_DIGITAL_IN:
        return numbered(index - 5);
    case KIND_K8055_DIGITAL_OUT:
        return numbered(index - 10);
    default:
        // Kinds that are not numbered keep their plain name here, while the branch above answers
        // "Unknown".
        return name;
    }
}

using FCellDefault = std::string (*)(const SItemContext& c);

std::string FixedText(double v) {
    return LocaleFreeNumber(v, "%0.4f");
}

// The text is a plain function pointer so that the table can be constexpr; a lambda with captures
// would not convert to it, so whatever an entry needs must come through the context.
struct SCellDefault {
    int column;
    FCellDefault text;
};

constexpr SCellDefault kCellDefaults[] = {
    {COL_ID, [](const SItemContext& c) { return c.id; }},
    {COL_NAME, [](const SItemContext& c) { return ItemDefaultName(c.type, c.variant, c.index, c.board, c.second); }},
    {COL_GROUP,
     [](const SItemContext& c) { return c.second ? std::string("K8061") : GetKindGroupText(c.type, c.variant, 0); }},
    {COL_LOCATION,
     [](const SItemContext& c) {
         // For a serial device the board field is its place in the device table, not the COM
         // number; port 7 reads "COM   7", padded to three places.
         if (c.type == KIND_SERIAL_DEVICE)
             return Fmt("COM %3d", SerialDevicePort(c.board));
         return GetKindLocationText(c.adapterKind, c.type, c.variant, 0, c.board);
     }},
    {COL_VALUE,
     [](const SItemContext& c) {
         const unsigned traits = ItemKind(c.type).traits;
         // The zero trait is tested first and wins over the output trait. Digital inputs start at
         // "0.0000", outputs at "Off", and the rest at "999.0000".
         if (traits & K_VALUE_ZERO)
             return FixedText(0);
         if (traits & K_OUTPUT)
             return std::string("Off");
         return FixedText(999);
     }},
    {COL_UNIT, [](const SItemContext& c) { return c.unit; }},
    {COL_SCALE_START, [](const SItemContext& c) { return FixedText(c.header.dScaleStart); }},
    {COL_BAR, [](const SItemContext&) { return std::string("0 %"); }},
    {COL_SCALE_END, [](const SItemContext& c) { return FixedText(c.header.dScaleEnd); }},
    {COL_ZERO, [](const SItemContext& c) { return FixedText(c.header.dZeroPoint); }},
    {COL_END_VALUE, [](const SItemContext& c) { return FixedText(c.header.dEndValue); }},
    {COL_RANGE, [](const SItemContext& c) { return Fmt("%d", static_cast<int>(c.header.dwRange)); }},
    {COL_LOWER_LIMIT,
     [](const SItemContext& c) {
         // For a switch the limits are 0.2 and 0.8, so the state 0 lies below the lower and 1
         // above the upper; other kinds take the ends of their scale.
         return FixedText(ItemKind(c.type).traits & K_SWITCH_LIMITS ? 0.2 : c.header.dScaleStart);
     }},
    {COL_UPPER_LIMIT,
     [](const SItemContext& c) {
         return FixedText(ItemKind(c.type).traits & K_SWITCH_LIMITS ? 0.8 : c.header.dScaleEnd);
     }},
    {COL_MINIMUM,
     [](const SItemContext& c) { return ItemKind(c.type).traits & K_ZERO_MIN_MAX ? FixedText(0) : std::string(); }},
    {COL_MAXIMUM,
     [](const SItemContext& c) { return ItemKind(c.type).traits & K_ZERO_MIN_MAX ? FixedText(0) : std::string(); }},
    {COL_MIN_TIME,
     [](const SItemContext& c) {
         return ItemKind(c.type).traits & K_NO_TIMES ? std::string() : std::string("00.00. 00:00:00");
     }},
    {COL_MAX_TIME,
     [](const SItemContext& c) {
         return ItemKind(c.type).traits & K_NO_TIMES ? std::string() : std::string("00.00. 00:00:00");
     }},
    {COL_SERIES_COLOR,
     [](const SItemContext& c) {
         if (!c.stored && c.header.dwSeriesColor == 0)
             return Hex6(c.typeColour);
         // The header keeps the colour plus one, so that 0 can mean "none set" and black can still
         // be stored, as 1. A field of 0x100 gives 0000FF; 0 gives the kind's colour.
         return Hex6(c.header.dwSeriesColor ? c.header.dwSeriesColor - 1 : c.typeColour);
     }},
    {COL_LIMITS_COLOR, [](const SItemContext&) { return std::string("A0A0FF"); }},
    {COL_GRID_COLOR, [](const SItemContext&) { return std::string("6F6F6F"); }},
    {COL_BACK_COLOR, [](const SItemContext& c) { return Hex6(GetContrastTextColor(c.typeColour)); }},
};

} // namespace

std::string CellDefault(const SItemContext& c, int column) {
    // The first entry for a column wins, so a second one for the same column would have no effect.
    for (const SCellDefault& cell : kCellDefaults)
        if (cell.column == column)
            return cell.text(c);
    return std::string();
}

} // namespace devrows
