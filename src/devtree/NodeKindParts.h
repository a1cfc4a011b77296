#pragma once
// What the parts of the node-kind catalogue (devtree/NodeKinds.h) share, for their own files only:
// the fallback text, the car-diagnostics range and the rows of the meter registers. Names, groups,
// images and locations live in NodeKinds.cpp (with the register table), series colours, editable
// columns and counter units in NodeKindColumns.cpp, the kind tests in NodeKindPredicates.cpp.

#include "core/codes/Kinds.h"
#include "core/foundation/Types.h"

namespace nodekinds {

constexpr unsigned kUnknownText = 20046; // "Unbekannt"

inline bool IsObdKind(int type) {
    return type >= KIND_OBD_FIRST && type <= KIND_OBD_LAST;
}

// Register number NN of a meter-register code 0x20NNF8 (or 0x30NNF8); -1 for other codes.
inline int MeterRegister(int code, int cls = 0x20) {
    if ((code & 0xFF) != 0xF8 || ((code >> 16) & 0xFF) != cls || code > 0xFFFFFF)
        return -1;
    return (code >> 8) & 0xFF;
}
inline int AnyClassRegister(int code) {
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

// Any other register; its colour is the type code itself.
inline constexpr SRegisterKind kOtherRegister = {22400, 22400, 22, kUnknownText, 0, 0x1FE2DE, 0};

// The row of register nn (from MeterRegister or AnyClassRegister), kOtherRegister outside.
const SRegisterKind& RegisterRow(int nn);
// The row of the register a meter-register row's variant (its full code 0x20NNF8) names.
const SRegisterKind& RegisterKind(int variant);

} // namespace nodekinds
