// The rows of the 1-Wire nodes that have an inserter of their own family: thermometers, the
// single switch, the PIO switches (with the barometer pairing), the battery monitor, the A/D
// converter and the thermocouple module. Every family runs the same shape (node row, then its
// channel rows, each filled by FillRowCells from its key, its store header or the defaults of the
// family) and names only what differs: its channels, its default cells and its editors.
//
// Numbers the inserters write themselves use '.'; the defaults that were always written with ','
// ("0,1", "3,5") keep it. The cell readers take both.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "devtree/DeviceRows.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/TreeLock.h"

namespace {

// The texts sit under consecutive string ids, and the position in that run is the type index.
// FamilyRowSteps offers them in this order and ThermocoupleIndex maps a text back to its position,
// so count and order must agree for both.
constexpr int kThermocoupleTexts = 25100; // "mV", "Type E" .. "Type T"
constexpr int kThermocoupleTypes = 7;

// The list is built on the first call and shared by the thermometer, battery, barometer and
// thermocouple rows, so a changed entry shows in the unit editors of all of them.
const std::vector<std::string>& TemperatureUnits() {
    static const std::vector<std::string> units{"°C", "°F", "°R", "K"};
    return units;
}

// Column constants count from 1 while CItemInfo counts its cells from 0, hence the subtraction
// here and at the direct SetSubItem and GetSubItem calls.
void SetCombo(CItemInfo& info, int column, const std::vector<std::string>& choices) {
    info.SetControlType(column - 1, CItemInfo::COMBOBOX);
    info.SetColumnList(column - 1, choices);
}

// The live record of node `index` of an adapter (kind 5 serial, 6 USB); null for anything else.
SNodeInfo* LiveNodeRecord(EAdapterKind adapterKind, int board, int index) {
    SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                          : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                        : nullptr;
    // Both indexes are checked before any element is touched, so a board outside 0..7 or an index
    // outside the node table gives null, which callers take as no live record.
    if (!table || board < 0 || board >= 8 || index < 0 || index >= SAdapterInfo::kNodes)
        return nullptr;
    // The pointer is loaded once into a local, so the null test and the indexing work on the same
    // table even if another thread exchanges pNodes in between.
    SNodeInfo* nodes = std::atomic_ref<SNodeInfo*>(table[board].pNodes).load();
    return nodes ? &nodes[index] : nullptr;
}

// What the rows of one node call share.
struct SFamilyNode {
    EKind family = KIND_NONE;
    // Refined in steps by InsertFamilyNode: the key or store header supplies a first value for the
    // defaults, then the filled node row may replace it before the channels are chosen.
    int variant = 0; // column 2 of the node row, 0 when missing
    int flag = 0;    // barometer flag of a DS2406
    EAdapterKind adapterKind = ADAPTER_NONE;
    int board = 0;
    // Set when a day folder was passed. Such rows get no live record, and their capability masks
    // are requested with storedDay 1.
    bool stored = false;
    // A reduced row has no CStorage, skips EndFamilyNodeRow and ends with an empty capability
    // mask.
    bool reduced = false;
    std::string id;
};

// The channel rows of a node, in order.
std::vector<int> FamilyChannels(const SFamilyNode& n) {
    // The node row itself (0) is not in the list. The result depends on the variant for three
    // families, so the call has to wait until the node row has been filled and its variant is
    // final.
    std::vector<int> channels;
    switch (n.family) {
    case KIND_SWITCH_2:
        // A DS2406 paired as a barometer shows one channel row, which carries the temperature
        // defaults; the pressure defaults belong to the node row. Unpaired it shows two switch
        // rows.
        channels = n.flag == 1 ? std::vector<int>{1} : std::vector<int>{1, 2};
        break;
    case KIND_RELAY_3A:
        channels = {1, 2};
        break;
    case KIND_RADIO_SWITCH:
        channels = {1, 2, 3, 4};
        break;
    case KIND_BATTERY:
    case KIND_AD_CONVERTER:
        // Channels keep their own number even when one is left out: if HasKindChannel refuses 2,
        // the rows are 1, 3 and 4, and the defaults are still looked up by those numbers.
        for (int k = 1; k <= 4; ++k)
            if (HasKindChannel(n.family, n.variant, k))
                channels.push_back(k);
        break;
    case KIND_THERMOCOUPLE:
        // Variant 2 has a fifth channel. The limits 5 and 4 match the row counts of kMast and
        // kModule in FamilyDefault and must change together with them.
        for (int k = 1; k <= (n.variant == 2 ? 5 : 4); ++k)
            channels.push_back(k);
        break;
    default:
        break;
    }
    return channels;
}

// The colour arguments (variant, channel) of columns 22 and 25 of row k.
void ColourArguments(const SFamilyNode& n, int k, int& v22, int& k22, int& v25, int& k25) {
    // Column 22 is the series colour and column 25 the text colour derived from a kind colour, so
    // the two may ask GetKindDefaultColor with different arguments.
    switch (n.family) {
    case KIND_THERMOMETER_S:
    case KIND_THERMOMETER:
        v22 = -1, k22 = 0, v25 = 0, k25 = 0;
        return;
    case KIND_RELAY:
        v22 = 0, k22 = 0, v25 = 0, k25 = 0;
        return;
    case KIND_SWITCH_2:
    case KIND_RADIO_SWITCH:
    case KIND_RELAY_3A:
        v22 = n.flag, k22 = k, v25 = n.flag, k25 = k;
        return;
    case KIND_THERMOCOUPLE:
        v22 = n.variant, k22 = 0, v25 = n.variant, k25 = 0;
        return;
    default: // battery monitor and A/D converter
        // Column 22 takes the colour of channel 0 for each row of these nodes, while the contrast
        // in column 25 is worked out from the colour of the row's own channel.
        v22 = n.variant, k22 = 0, v25 = n.variant, k25 = k;
        return;
    }
}

// The default of column i (1..26) of row k (0: the node row) of a family, "" when the family
// names none. Columns 1, 22 to 25 are the caller's.
std::string FamilyDefault(const SFamilyNode& n, int k, int i) {
    const EKind f = n.family;
    const int v = n.variant;
    // The board number goes in as the location's index argument; the adapter kind decides how it
    // is read.
    auto location = [&](EKind type, int variant, int channel) {
        return GetKindLocationText(n.adapterKind, type, variant, channel, n.board);
    };
    // A row of strings by column (index 0 = column 6 .. index 10 = column 16); nullptr: none.
    auto pick = [i](std::initializer_list<const char*> from6to16) -> std::string {
        // Each list must hold eleven entries, because the pointer below is advanced by up to 10
        // without a further check. Column 8 reads entry 2, which is "5" for a thermometer. Columns
        // outside 6..16 give an empty text.
        if (i < 6 || i > 16)
            return std::string();
        const char* text = *(from6to16.begin() + (i - 6));
        return text ? text : std::string();
    };
    switch (f) {
    case KIND_THERMOMETER_S:
    case KIND_THERMOMETER:
        // The name default of a node row is often its ID. EndFamilyNodeRow recognises that
        // equality later and puts the kind's name in its place, so a name the user gave is
        // normally kept.
        if (i == 3)
            return n.id;
        if (i == 4)
            return GetKindGroupText(f, 0, 0);
        if (i == 5)
            return location(f, 0, 0);
        if (i == 26)
            return "999.9999";
        return pick({"999.9999", "°C", "5", nullptr, "30", "-55", "125", "2880", "18", nullptr, "29"});
    case KIND_RELAY:
        if (i == 3)
            return n.id;
        if (i == 4)
            return GetKindGroupText(KIND_RELAY, 0, 0);
        if (i == 5)
            return location(KIND_RELAY, 0, 0);
        return pick({"Off", nullptr, "0", "0 %", "1", "0", "1", "1", "0", nullptr, "1"});
    case KIND_SWITCH_2:
    case KIND_RADIO_SWITCH:
    case KIND_RELAY_3A:
        // InsertPioNode passes flag 1 for KIND_SWITCH_2 alone, which is why this branch can name
        // that kind and variant 1 outright.
        if (n.flag == 1) {
            if (i == 3)
                return k == 0 ? n.id : GetKindDefaultName(KIND_SWITCH_2, 1, k);
            if (i == 4)
                return GetKindGroupText(KIND_SWITCH_2, 1, k);
            if (i == 5)
                return location(KIND_SWITCH_2, 1, k);
            if (k == 0)
                return pick({nullptr, "hPa", "950", "0 %", "1050", "300", "1100", "32768", "980", nullptr, "1020"});
            return pick({nullptr, "°C", "5", "0 %", "30", "-10", "60", "32768", "5", nullptr, "25"});
        }
        if (i == 3)
            return k == 0 ? n.id : GetKindDefaultName(f, n.flag, k);
        if (i == 4)
            return GetKindGroupText(f, n.flag, k);
        if (i == 5)
            return location(f, n.flag, k);
        if (k == 0)
            return pick({nullptr, nullptr, "0", "0 %", "1", "0", "1", "1", "0,1", nullptr, "0,9"});
        // Columns 15 and 17 are answered before pick: the list has no text for 15, and 17 lies
        // beyond its range.
        if (i == 15)
            return "'Start Smartplug_Off.bat";
        if (i == 17)
            return "'Start Smartplug_On.bat";
        return pick({"Off", nullptr, "0", "0 %", "1", "0", "1", "1", "0,1", nullptr, "0,9"});
    case KIND_BATTERY:
        if (i == 3)
            return k == 0 ? n.id : GetKindDefaultName(KIND_BATTERY, v, k);
        if (i == 4)
            return GetKindDefaultName(KIND_BATTERY, v, k);
        if (i == 5)
            return location(KIND_BATTERY, 0, 0);
        // Column 26 is outside the range of pick and needs its own test; the node row has no
        // default there.
        if (i == 26)
            return k == 0 ? std::string() : "0.0000";
        switch (k) {
        case 0:
            return pick({nullptr, "%", "0", "0 %", "100", "0", "100", "1000", "20", nullptr, "80"});
        case 1:
            return pick({"0.0000", "°C", "5", "0 %", "30", "-55", "125", "5760", "-10", nullptr, "50"});
        case 2:
            return pick({"0.0000", "V", "3,5", "0 %", "6", "0", "10.23", "1024", "4", nullptr, "5"});
        case 3:
            return pick({"0.0000", "V", "0", "0 %", "6", "0", "10.23", "1024", "0", nullptr, "5"});
        default:
            return pick({"0.0000", "mV", "-250", "0 %", "250", "-250", "250", "4096", "-250", nullptr, "250"});
        }
    case KIND_AD_CONVERTER:
        if (k == 0) {
            if (i == 3)
                return n.id;
            if (i == 4)
                return GetKindGroupText(KIND_AD_CONVERTER, v, 0);
            if (i == 5)
                return location(KIND_AD_CONVERTER, 0, 0);
            return pick({nullptr, nullptr, "0", "0 %", "360", "0", "360", "16", "0", nullptr, "360"});
        }
        // Channel rows of the converter name no group or location: columns 4 and 5 fall through to
        // pick, which returns an empty text below column 6.
        if (i == 3)
            return GetKindDefaultName(KIND_AD_CONVERTER, v, k);
        if (i == 26)
            return "0.0000";
        return pick({"0.0000", "V", "0", "0 %", "5", "0", "5.12", "65535", nullptr, nullptr, nullptr});
    case KIND_THERMOCOUPLE: {
        const bool mast = v == 2;
        if (k == 0) {
            if (i == 3)
                return n.id;
            if (i == 4)
                return GetKindGroupText(KIND_THERMOCOUPLE, v, 0);
            if (i == 5)
                return location(KIND_THERMOCOUPLE, v, 0);
            if (mast)
                return pick({nullptr, "m/s", "0", "0 %", "100", "0", "100", "1000", "-50", nullptr, "90"});
            return pick({nullptr, "°C", "-100", "0 %", "100", "-273.15", "1774.85", "8192", "-50", nullptr, "90"});
        }
        if (i == 3)
            return GetKindDefaultName(KIND_THERMOCOUPLE, v, k);
        if (i == 4)
            return GetKindGroupText(KIND_THERMOCOUPLE, v, k);
        if (i == 5)
            return location(KIND_THERMOCOUPLE, v, k);
        if (i == 26)
            return "0.0000";
        // Rows are channels 1..5 and columns are 6..16, both shifted to start at 0. Channel 5,
        // column 7 reads kMast[4][1], the "%" unit.
        static const char* const kMast[5][11] = {
            {"0.0000", "°", "0", "0 %", "360", "0", "360", "16", "0", nullptr, "300"},
            {"0.0000", "°C", "5", "0 %", "30", "-128", "128", "2048", "2.5", nullptr, "50"},
            {"0.0000", "V", "4", "0 %", "6", "0", "5", "1024", "4", nullptr, "5"},
            {" ", nullptr, "0", "0 %", "1", "0", "1", "1", "0", nullptr, "1"},
            {"0.0000", "%", "0", "0 %", "100", "0", "255", "2550", "1", nullptr, "100"},
        };
        static const char* const kModule[4][11] = {
            {"0.0000", "°C", "0", "0 %", "1000", "-273.15", "1774.85", "8192", "0", nullptr, "300"},
            {"0.0000", "°C", "5", "0 %", "30", "-128", "128", "2048", "2.5", nullptr, "50"},
            {"0.0000", "V", "4", "0 %", "6", "0", "5", "1024", "4", nullptr, "5"},
            {" ", nullptr, "0", "0 %", "1", "0", "1", "1", "0", nullptr, "1"},
        };
        // Guards both table indexes before the lookup. The upper channel limit follows the table
        // chosen by the variant; k is at least 1 here because the node row returned above.
        if (i < 6 || i > 16 || k > (mast ? 5 : 4))
            return std::string();
        const char* text = mast ? kMast[k - 1][i - 6] : kModule[k - 1][i - 6];
        return text ? text : std::string();
    }
    default:
        return std::string();
    }
}

// The "LowMem" text of a family's rows, for the debugger output.
const char* LowMemText(int family, bool channelRow) {
    switch (family) {
    case KIND_THERMOMETER_S:
    case KIND_THERMOMETER:
        return "LowMem I56";
    case KIND_RELAY:
        return "LowMem I57";
    case KIND_BATTERY:
        return "LowMem R9";
    case KIND_AD_CONVERTER:
        return channelRow ? "LowMem I62" : "LowMem R10";
    case KIND_THERMOCOUPLE:
        return "LowMem I63";
    default:
        return channelRow ? "LowMem I60" : "LowMem R7";
    }
}

// The editors, image, help id and capability mask of row k.
void FamilyRowSteps(const SFamilyNode& n, int k, CItemInfo& info, const std::string& nodeVariantCell) {
    // Runs after FillRowCells, so the editors and masks are chosen with the final variant of the
    // node, not with the one the defaults were built from.
    const EKind f = n.family;
    const int v = n.variant;
    const int stored = n.stored ? 1 : 0;
    switch (f) {
    case KIND_THERMOMETER_S:
    case KIND_THERMOMETER:
        info.m_nHelpId = f == KIND_THERMOMETER ? 20072 : 20328;
        // A reduced thermometer row takes the image of KIND_THERMOMETER_S whichever of the two
        // kinds it is, and returns before the unit list is attached.
        if (n.reduced) {
            info.m_nImage = GetKindImage(KIND_THERMOMETER_S, 0, 0);
            info.m_nCaps = 0;
            return;
        }
        info.m_nImage = GetKindImage(f, 0, 0);
        info.m_nCaps = GetKindFlags(f, 0, 0, stored);
        SetCombo(info, COL_UNIT, TemperatureUnits());
        return;
    case KIND_RELAY:
        info.m_nHelpId = static_cast<int>(GetKindNameId(KIND_RELAY, 0, 0));
        info.m_nImage = GetKindImage(KIND_RELAY, 0, 0);
        SetCombo(info, COL_VALUE, {"On", "Off"});
        // This mask is provisional for rows on the bus or of a stored day: EndFamilyNodeRow
        // replaces it with the KIND_RELAY mask unless the variant is negative.
        info.m_nCaps = GetKindFlags(KIND_NONE, 0, 0, stored);
        return;
    case KIND_SWITCH_2:
    case KIND_RADIO_SWITCH:
    case KIND_RELAY_3A:
        if (k == 0) {
            info.m_nHelpId = static_cast<int>(GetKindNameId(f, n.flag, 0));
            info.m_nImage = n.flag == 1 ? 144 : 45;
            info.m_nCaps = GetKindFlags(KIND_SWITCH_2, n.flag, 0, stored);
        } else if (n.flag == 1) {
            // The barometer's channel row repeats the node row's key cell. InsertFamilyNode passes
            // it in as text because the node row has already been handed to the tree.
            info.SetSubItem(COL_KEY - 1, nodeVariantCell);
            info.m_nImage = 10;
            info.m_nHelpId = static_cast<int>(GetKindNameId(f, 1, 0));
            // Clearing the value 2 drops bit 1 of the mask, so column 1 in the numbering of
            // GetKindFlags cannot be edited on a channel row.
            info.m_nCaps = GetKindFlags(f, 1, k, stored) & ~2u;
            if (k == 1)
                SetCombo(info, COL_UNIT, TemperatureUnits());
        } else {
            SetCombo(info, COL_VALUE, {"On", "Off"});
            info.m_nImage = 9;
            info.m_nHelpId = static_cast<int>(GetKindNameId(f, 0, 0));
            info.m_nCaps = GetKindFlags(f, n.flag, k, stored) & ~2u;
        }
        return;
    case KIND_BATTERY:
        info.m_nImage = GetKindImage(KIND_BATTERY, v, k);
        info.m_nHelpId = static_cast<int>(GetKindNameId(KIND_BATTERY, v, 0));
        info.m_nCaps = GetKindFlags(KIND_BATTERY, 0, 0, stored);
        if (k > 0)
            info.m_nCaps &= ~2u;
        // Channel 1 is a temperature for each variant. Channel 4 is one for variants 1 and 23 and
        // otherwise keeps its millivolt default without a unit list.
        if (k == 1 || (k == 4 && (v == 1 || v == 23)))
            SetCombo(info, COL_UNIT, TemperatureUnits());
        return;
    case KIND_AD_CONVERTER:
        info.m_nImage = GetKindImage(KIND_AD_CONVERTER, v, k);
        info.m_nHelpId = static_cast<int>(GetKindNameId(KIND_AD_CONVERTER, v, 0));
        info.m_nCaps = GetKindFlags(KIND_AD_CONVERTER, 0, 0, stored);
        if (k == 0)
            SetCombo(info, COL_UNIT, {"°", ""});
        else
            info.m_nCaps &= ~2u;
        return;
    case KIND_THERMOCOUPLE:
        info.m_nImage = GetKindImage(KIND_THERMOCOUPLE, v, k);
        if (k == 0) {
            info.m_nHelpId = 20241;
            info.m_nCaps = GetKindFlags(KIND_THERMOCOUPLE, 0, 0, stored);
            return;
        }
        info.m_nHelpId = static_cast<int>(GetKindNameId(KIND_THERMOCOUPLE, v, 0));
        info.m_nCaps = GetKindFlags(KIND_THERMOCOUPLE, 0, k, stored) & ~2u;
        if (k == 1 || k == 2)
            SetCombo(info, COL_UNIT, TemperatureUnits());
        if (k == 1) {
            // The list is filled in string id order, so the position of the chosen text equals the
            // index that ThermocoupleIndex returns for it.
            std::vector<std::string> types;
            for (int t = 0; t < kThermocoupleTypes; ++t)
                types.push_back(Str(kThermocoupleTexts + t));
            SetCombo(info, COL_GROUP, types);
        }
        if (k == 4)
            SetCombo(info, COL_VALUE, {"On", "Off"});
        return;
    default:
        return;
    }
}

// Cells every build sets over what the key holds (not written into the store header).
void FamilyOverrides(const SFamilyNode& n, int k, CItemInfo& info) {
    // Must run after FillRowCells, or the cells read from the key would replace these. Reduced
    // rows keep what they were filled with.
    if (n.family != KIND_BATTERY || n.reduced)
        return;
    // For variant 23 the node row itself shows a temperature, so the percent unit and the 0 to 100
    // scale of the general battery defaults give way to °C and 0 to 200.
    if (n.variant == 23 && k == 0) {
        info.SetSubItem(COL_NAME - 1, GetKindDefaultName(KIND_BATTERY, 23, 0));
        info.SetSubItem(COL_UNIT - 1, "°C");
        info.SetSubItem(COL_SCALE_START - 1, "0");
        info.SetSubItem(COL_SCALE_END - 1, "200");
        info.SetSubItem(COL_ZERO - 1, "0");
        info.SetSubItem(COL_END_VALUE - 1, "2500");
        info.SetSubItem(COL_RANGE - 1, "25000");
    } else if (n.variant == 1 && k == 4) {
        info.SetSubItem(COL_NAME - 1, GetKindDefaultName(KIND_BATTERY, 1, 4));
        info.SetSubItem(COL_UNIT - 1, "°C");
        info.SetSubItem(COL_SCALE_START - 1, "0");
        info.SetSubItem(COL_SCALE_END - 1, "40");
    }
}

// The index of a thermocouple type text (0..6), 0 for any other text.
int ThermocoupleIndex(const std::string& text) {
    // The comparison is exact and uses the same string ids as the group list. An unknown text
    // yields the same index as the first choice, so callers cannot tell the two apart.
    for (int t = 0; t < kThermocoupleTypes; ++t)
        if (text == Str(kThermocoupleTexts + t))
            return t;
    return 0;
}

} // namespace

void CDeviceTreeRows::InsertTemperatureNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                            const char* idText, int index, int reducedRow, int board, EKind family) {
    InsertFamilyNode(adapterKind, dayFolder, parent, idText, index, reducedRow, board, family, 0);
}

void CDeviceTreeRows::InsertSwitchNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                       const char* idText, int index, int reducedRow, int board) {
    InsertFamilyNode(adapterKind, dayFolder, parent, idText, index, reducedRow, board, KIND_RELAY, 0);
}

void CDeviceTreeRows::InsertPioNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                    const char* idText, int index, int reducedRow, int board, EKind family,
                                    int baroFlag) {
    // Any flag other than 1, and any flag on another PIO kind, becomes 0. The barometer branches
    // further up rely on this.
    InsertFamilyNode(adapterKind, dayFolder, parent, idText, index, reducedRow, board, family,
                     family == KIND_SWITCH_2 && baroFlag == 1 ? 1 : 0);
}

void CDeviceTreeRows::InsertBatteryMonitorNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                               const char* idText, int index, int reducedRow, int board) {
    InsertFamilyNode(adapterKind, dayFolder, parent, idText, index, reducedRow, board, KIND_BATTERY, 0);
}

void CDeviceTreeRows::InsertAdcNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                    const char* idText, int index, int reducedRow, int board) {
    InsertFamilyNode(adapterKind, dayFolder, parent, idText, index, reducedRow, board, KIND_AD_CONVERTER, 0);
}

void CDeviceTreeRows::InsertThermocoupleNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                             const char* idText, int index, int reducedRow, int board) {
    InsertFamilyNode(adapterKind, dayFolder, parent, idText, index, reducedRow, board, KIND_THERMOCOUPLE, 0);
}

namespace {

// The colour arguments of a row (ColourArguments): variant and channel of columns 22 and 25.
struct SFamilyColours {
    int v22 = 0, k22 = 0, v25 = 0, k25 = 0;
};

// The default text of column i of channel row k: the ID, the colours (the series colour of the
// store header first), else the family's own (FamilyDefault).
std::string FamilyCellDefault(const SFamilyNode& n, int k, int i, const CStorage* store,
                              const SFamilyColours& colours) {
    switch (i) {
    case 1:
        return n.id;
    case 22: {
        // Reduced rows have no store, so they go straight to the kind's default colour.
        const SStoreHeader* h = store ? store->GetHeader() : nullptr;
        // The header keeps the colour plus one, which leaves 0 free to mean no colour set. Black
        // (0) is held as 1 and comes back as 0 after the subtraction.
        if (h && h->dwSeriesColor != 0)
            return Hex6(h->dwSeriesColor - 1);
        return Hex6(GetKindDefaultColor(n.family, colours.v22, colours.k22));
    }
    case 23:
        return "A0A0FF";
    case 24:
        return "6F6F6F";
    case 25:
        // The contrast follows the kind's default colour, even when column 22 took its colour from
        // the store header.
        return Hex6(GetContrastTextColor(GetKindDefaultColor(n.family, colours.v25, colours.k25)));
    default:
        return FamilyDefault(n, k, i);
    }
}

// End steps of a node row on the bus or a stored day: the variant into the node record, the caps
// of switches, the name when it still is the ID, the battery image, the thermocouple's units.
void EndFamilyNodeRow(const SFamilyNode& n, CItemInfo& info, SNodeInfo* rec) {
    const EKind family = n.family;
    // The record is null for stored days and for adapters other than serial and USB; the row is
    // then finished without publishing a variant.
    if (rec)
        StoreRelaxed(rec->nSubType, n.variant);
    if (family == KIND_RELAY && n.variant >= 0)
        info.m_nCaps = GetKindFlags(KIND_RELAY, 0, 0, n.stored ? 1 : 0);
    // The mask clears bits 5 to 23 and leaves bits 0 to 4 and 24 to 31 as GetKindFlags gave them.
    // It overwrites the mask FamilyRowSteps set for the node row.
    if (family == KIND_SWITCH_2 || family == KIND_RADIO_SWITCH || family == KIND_RELAY_3A)
        info.m_nCaps = GetKindFlags(family, n.variant, 0, n.stored ? 1 : 0) & ~0x00FFFFE0u;
    if (n.variant >= 0)
        info.m_nCaps &= ~2u;
    const bool pio = family == KIND_SWITCH_2 || family == KIND_RADIO_SWITCH || family == KIND_RELAY_3A;
    // The PIO kinds name themselves by the barometer flag, three families by the variant read from
    // the row, and thermometers and the single switch by 0.
    const int nameVariant = pio ? n.flag
                            : (family == KIND_BATTERY || family == KIND_AD_CONVERTER || family == KIND_THERMOCOUPLE)
                                ? n.variant
                                : 0;
    const bool nameIsId = info.GetSubItem(COL_NAME - 1) == info.GetSubItem(COL_ID - 1);
    // A name equal to the ID means no name was given yet. PIO nodes of variant 2 take the default
    // name on each build, whatever their name cell holds.
    if (nameIsId || (pio && n.variant == 2)) {
        info.SetSubItem(COL_NAME - 1, GetKindDefaultName(family, nameVariant, 0));
        info.m_crAlarm = -1;
    }
    if (family == KIND_BATTERY)
        info.m_nImage = GetKindImage(KIND_BATTERY, n.variant, 0);
    if (family == KIND_THERMOCOUPLE && n.variant == 1)
        SetCombo(info, COL_UNIT, TemperatureUnits());
}

} // namespace

void CDeviceTreeRows::InsertFamilyNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                       const char* idText, int index, int reducedRow, int board, EKind family,
                                       int baroFlag) {
    if (!parent || !idText)
        return;
    // The ID text names keys and stores: only a safe text of 14 characters.
    if (!IsSafeIdText(idText, 14)) {
        LogError("ERR", "ID-Text............", EscapeRegName(idText).c_str(), index);
        return;
    }
    SFamilyNode n;
    n.family = family;
    n.flag = baroFlag;
    n.adapterKind = adapterKind;
    n.board = board;
    // The pointer alone decides: a non-null folder selects a stored day, even if its text is
    // empty.
    n.stored = dayFolder != nullptr;
    n.reduced = reducedRow != 0;
    n.id = idText;
    // The live record is wanted for full rows on a serial or USB adapter outside stored days. In
    // all other cases rec stays null, and the later steps that write to it are skipped.
    const bool adapterNode = !n.reduced && (adapterKind == ADAPTER_SERIAL || adapterKind == ADAPTER_USB);
    SNodeInfo* rec = adapterNode && !n.stored ? LiveNodeRecord(adapterKind, board, index) : nullptr;
    if (n.reduced && !n.stored)
        PrepareOfflineRecord(adapterKind, board, index, n.id);

    // The lock is held until the function returns, so the node and its channel rows are added as
    // one change. Redrawing is off from here on; the loop leaves with break rather than return so
    // that the last line can switch it on again.
    CTreeWriteLock lock(m_tree.Lock());
    m_tree.LockRedraw(false);
    const std::string adapterId = AdapterId(adapterKind, board, n.stored);
    const std::string folder = RowKeyFolder(CAT_TARVELIN, board, adapterId);
    const int lastValue = m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25;
    // Rows are numbered from 1 with two digits: index 0 gives "01", and its channel 2 becomes
    // "01.2".
    const std::string nodeText = [index] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d", index + 1);
        return std::string(buf);
    }();
    // The variant, which the node row's defaults already need: column 2 of the key (live), of the
    // store header (stored day); 0 when missing.
    if (!n.stored) {
        if (const auto text = ReadRowValue(RowKeyPath(folder, n.id, 0), "02"))
            n.variant = RegTextToInt(*text);
    }

    // One flag serves all rows of the node; FillRowCells receives its address each time, so its
    // state carries over from row to row.
    bool anyKeyOpened = false;
    CTreeItem* node = nullptr;
    std::string nodeVariantCell;
    // Starts with the node row and grows during the first pass, when the variant is known: an
    // unpaired KIND_SWITCH_2 turns {0} into {0, 1, 2}. The loop goes by index because push_back
    // may move the elements and invalidate iterators.
    std::vector<int> rows{0};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int k = rows[r];
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = k == 0 ? nodeText : nodeText + "." + std::to_string(k);
        if (!n.reduced)
            info->m_pStorage.reset(new CStorage(dayFolder, adapterId.c_str(), ChannelIdText(n.id, k).c_str(),
                                                STORE_DAY_SLOTS, family, family == KIND_SWITCH_2 ? n.flag : 0, k, 1));
        // A borrowed pointer; the row owns the store. It is used while the row is being filled,
        // before the row is moved into the tree.
        CStorage* store = info->m_pStorage.get();
        // The store header of a stored day exists only once the node row's store is open, so this
        // variant is read here, still ahead of the colours and defaults that use it.
        if (k == 0 && n.stored && store) {
            std::string text;
            if (store->GetHeaderText(family, 0, 2, text))
                n.variant = RegTextToInt(text);
        }
        SFamilyColours colours;
        ColourArguments(n, k, colours.v22, colours.k22, colours.v25, colours.k25);
        SRowCellRequest request;
        request.type = family;
        request.variant = n.variant;
        request.keyPath = RowKeyPath(folder, n.id, k);
        request.storedDay = n.stored;
        request.reduced = n.reduced;
        request.lastValue = lastValue;
        request.store = store;
        request.anyKeyOpened = &anyKeyOpened;
        // The node is captured by reference and the colours by value. While the node row is being
        // filled, the defaults therefore still see the variant read beforehand.
        request.defaultText = [&n, k, store, colours](int i) { return FamilyCellDefault(n, k, i, store, colours); };
        const SRowCellResult cells = FillRowCells(request, *info);
        if (k == 0) {
            // The filled row has the last word on the variant. It must be taken over before
            // FamilyChannels, which selects battery, converter and thermocouple channels by it.
            if (cells.variantGiven)
                n.variant = cells.variant;
            nodeVariantCell = info->GetSubItem(COL_KEY - 1);
            for (int channel : FamilyChannels(n))
                rows.push_back(channel);
        }
        FamilyRowSteps(n, k, *info, nodeVariantCell);
        FamilyOverrides(n, k, *info);

        // The thermocouple type of the module: the index of the group cell's text.
        if (family == KIND_THERMOCOUPLE && k == 1 && rec) {
            StoreRelaxed(rec->dOffset(), 0.0);
            // The type index is kept as a number in the live record: the text "Type E", second in
            // the list, is stored as 1.0. Stored days and reduced rows have no record and skip
            // this.
            StoreRelaxed(rec->dOffset(), static_cast<double>(ThermocoupleIndex(info->GetSubItem(COL_GROUP - 1))));
        }

        // Comes after the row steps because it replaces parts of their result, such as the
        // capability mask of switches and a name that still equals the ID.
        if (k == 0 && !n.reduced)
            EndFamilyNodeRow(n, *info, rec);
        // Placed after the row steps, which set a mask for most families, so that a reduced row
        // ends without editable columns.
        if (n.reduced)
            info->m_nCaps = 0;

        if (k == 0) {
            // The row is moved into the tree and info is empty afterwards, so every change to it
            // has to be made above. Without a node there is no parent for the channels, and the
            // loop ends.
            node = m_tree.InsertItem(parent, std::move(info), true);
            if (!node) {
                DebugOut("%s\n", LowMemText(family, false));
                break;
            }
        } else {
            // A failed channel row ends the loop too, but the rows already inserted stay and the
            // node is still refreshed below.
            if (!m_tree.InsertItem(node, std::move(info), true)) {
                DebugOut("%s\n", LowMemText(family, true));
                break;
            }
            // The PIO channels 1 and 2 of a node on the bus: their values count as changed.
            const bool pio = family == KIND_SWITCH_2 || family == KIND_RADIO_SWITCH || family == KIND_RELAY_3A;
            // Channels 3 and 4 of a KIND_RADIO_SWITCH are not flagged, and without a live record
            // there is nothing to flag.
            if (pio && rec && (k == 1 || k == 2))
                rec->AddFlags(k, 0x20);
            // The node's value cell is updated again after each PIO channel row, so it is brought
            // up to date even if a later channel fails to insert.
            if (pio)
                m_tree.UpdateCellText(node, COL_VALUE - 1, true);
        }
    }
    if (node) {
        // These two families get the update once, after the loop; the PIO kinds had theirs per
        // channel.
        if (family == KIND_RELAY || family == KIND_AD_CONVERTER)
            m_tree.UpdateCellText(node, COL_VALUE - 1, true);
        m_tree.RefreshRow(node);
    }
    // Reached after a failed insertion as well, which pairs it with the call that switched
    // redrawing off.
    m_tree.LockRedraw(true);
}
