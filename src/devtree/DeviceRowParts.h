#pragma once
// What the row inserters of CDeviceTreeRows (devtree/DeviceRows.h) share, for their own files
// only: the record an inserted row is made with, the kind table, the ID-text rules, the cell
// defaults and the completions of each category. Each part lives in the file its name says
// (DeviceItemKinds, DeviceItemIds, DeviceItemCells, DeviceItemCompletions); the helpers every
// inserter uses live in DeviceRows.cpp.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Types.h"
#include "core/store/Storage.h"
#include "grid/TabulorixTree.h"

namespace devrows {

// The flag of a row marked for logging and the line chart.
constexpr std::uint32_t kRowLogged = 0x10000000;

// ---- helpers of every inserter (DeviceRows.cpp) ----

// The channel record of an inserted row by category and index; null outside the tables.
SNodeInfo* ChannelRecord(int category, int index);
// Minimum and maximum "not set" in every channel, the kind's low byte as the family code.
void ResetChannelRecord(SNodeInfo* rec, int type);
// Boards 4..11 of the USB-I/O types are the second board kind (eight boards of it).
bool IsSecondBoardKind(EKind type, int board);
// A number cell with the program's decimal separator, whatever the process locale says.
std::string LocaleFreeNumber(double v, const char* form);
// The ROM text of node `index` of an adapter, or "" when the adapter has no such node.
std::string AdapterNodeRom(EAdapterKind adapterKind, int board, int index);
// The cell becomes a combo box with these choices.
void SetCombo(CItemInfo& info, int subItem, std::vector<std::string> choices);

// ---- the record of an inserted row ----

// What an inserted row needs while its cells, editors and records are made.
struct SItemContext {
    EAdapterKind adapterKind;
    CATEGORYTYPE category;
    EKind type;
    int variant;
    int index;
    int board;    // the board within its kind (boards 4..11 of the USB-I/O types count from 0)
    int keyBoard; // the board as the caller gave it, which names the row's key folder
    bool second;  // a board of the second USB-I/O kind
    bool stored;
    const char* idText;
    std::string given; // idText, or ""
    std::string rom;   // the ROM text of the adapter's node, or ""
    std::string id;
    std::string adapterId;
    SStoreHeader header;
    std::string unit;
    COLORREF typeColour = 0;
    std::string keyPath;
    bool keyOpened = false;
    CStorage* store = nullptr;
    SNodeInfo* rec = nullptr;
    CItemInfo* info = nullptr;
};

// ---- the kind table (DeviceItemKinds.cpp) ----

// Traits of a kind's row.
enum : unsigned {
    K_LOGGED = 0x1,          // a row never logged before starts marked for logging and the line chart
    K_NO_TIMES = 0x2,        // no times of minimum and maximum
    K_ZERO_MIN_MAX = 0x4,    // minimum and maximum start at 0
    K_VALUE_ZERO = 0x8,      // the value starts at 0 (digital inputs)
    K_SWITCH_LIMITS = 0x10,  // the limits start at 0.2 and 0.8
    K_OUTPUT = 0x20,         // a digital output: "Off", the choices On and Off, a scale of 0..1
    K_SLIDER = 0x40,         // the bar cell is a slider
    K_SUN_PLACE = 0x80,      // the place is chosen from the sun places (live view)
    K_TIDE_GAUGE = 0x100,    // the place is chosen from the tide gauges (live view)
    K_WEATHER_UNITS = 0x200, // the unit choices apply under the weather station's root only
    K_RAIN_START = 0x400,    // the rain counter's start comes from the row key (live view)
    K_OWN_UNIT = 0x800,      // with K_WEATHER_UNITS: the row shows its one unit, whatever a key or file says
};

struct SItemKind {
    EKind type;
    unsigned traits;
    int gpsPair;                      // the receiver's scale pair the row's scale sets, -1 none
    std::array<const char*, 4> units; // unit choices, null-ended; none: a plain unit cell
};

// The row of a kind in the table; kinds without a row have no traits and a plain unit cell.
const SItemKind& ItemKind(EKind type);
// The unit cell becomes a combo box of the units, up to the first null.
void SetUnitChoices(CItemInfo& info, const std::array<const char*, 4>& units);
// The editors the kind's traits give the row: slider, output choices, units, places.
void ApplyKindEditors(SItemContext& c);

// ---- the ID texts (DeviceItemIds.cpp) ----

// The row's ID text: the first rule that applies.
std::string ItemIdText(const SItemContext& c);
// The COM number of serial device `device`, 0 outside the table.
int SerialDevicePort(int device);
// "%02X%010X%02X" of an S0 input from its device text.
std::string S0IdText(int index);

// ---- the cell defaults (DeviceItemCells.cpp) ----

// The default text of a column (1-based) of the row; "" for a column without one.
std::string CellDefault(const SItemContext& c, int column);

// ---- the completions (DeviceItemCompletions.cpp) ----

// What the row's category completes once its cells and editors are made.
void CompleteItemOfCategory(SItemContext& c);

} // namespace devrows
