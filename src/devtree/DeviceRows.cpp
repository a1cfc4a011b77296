// What every row inserter of CDeviceTreeRows uses: the channel records, the number cells, the
// combo boxes, the adapters' node ROMs and the root cells.

#include "devtree/DeviceRows.h"
#include "devtree/DeviceRowParts.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/settings/Registry.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/GridLog.h"

namespace devrows {

// The channel record of an inserted row by category and index; null outside the tables.
SNodeInfo* ChannelRecord(int category, int index) {
    // Each table brings its own length through its array type, so the tables may differ in size.
    // An index of -1, or one equal to the length, gives null instead of a neighbouring record.
    auto pick = [index](auto& table) -> SNodeInfo* {
        const int n = static_cast<int>(std::size(table));
        return index >= 0 && index < n ? &table[index] : nullptr;
    };
    switch (category) {
    case CAT_KALENDRO:
        return pick(gTVS.aKalendroNodes);
    case CAT_INFO:
        return pick(gTVS.aInfoNodes);
    case CAT_PHONE:
        return pick(gTVS.aPhoneNodes);
    case CAT_WEBSERVER:
        return pick(gTVS.aWebserverNodes);
    case CAT_POSITION:
        return pick(gTVS.aPositionNodes);
    case CAT_SERIALS:
        return pick(gTVS.aSerialsNodes);
    case CAT_S0:
        return pick(gTVS.aS0Nodes);
    case CAT_WEATHER:
        return pick(gTVS.aWeatherNodes);
    default:
        return nullptr;
    }
}

// The minimum starts at the top of the 32-bit range and the maximum at the bottom; a minimum above
// the maximum is what marks a channel as not set. A null record is passed over, so the result of
// ChannelRecord can be handed in unchecked.
void ResetChannelRecord(SNodeInfo* rec, int type) {
    if (!rec)
        return;
    for (int ch = 0; ch < SNodeInfo::kChannels; ++ch) {
        rec->SetMin(ch, 2147483647.0);
        rec->SetMax(ch, -2147483648.0);
    }
    // The other ID bytes of the record keep their contents.
    StoreRelaxed(rec->abId[0], static_cast<std::uint8_t>(type & 0xFF));
}

bool IsSecondBoardKind(EKind type, int board) {
    // Boards 4..11 of the USB-I/O types are the second board kind (eight boards of it).
    return type >= KIND_K8055_ANALOG_OUT && type <= KIND_K8055_COUNTER && board >= 4 && board <= 11;
}

// A number cell with the program's decimal separator, whatever the process locale says.
std::string LocaleFreeNumber(double v, const char* form) {
    // The process locale may have put a point or a comma into the text, so both are replaced. The
    // form must therefore hold no other comma or point, or that one changes too. Without a
    // configured separator a comma is used.
    std::string text = Fmt(form, v);
    const char sep = gTVS.szDecimalSep[0] ? gTVS.szDecimalSep[0] : ',';
    for (char& c : text)
        if (c == '.' || c == ',')
            c = sep;
    return text;
}

namespace {

// The bytes run from 6 down to 0, which gives 14 hex digits with the family code of byte 0 at the
// end: a first byte of 0x28 makes the text end in "28". Byte 7 is left out.
std::string RomIdText(const SNodeInfo& node) {
    std::string id;
    for (int b = 6; b >= 0; --b)
        id += Fmt("%02X", static_cast<unsigned>(node.abId[b]));
    return id;
}

} // namespace

// The ROM text of node `index` of an adapter, or "" when the adapter has no such node.
std::string AdapterNodeRom(EAdapterKind adapterKind, int board, int index) {
    const SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                                : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                              : nullptr;
    // The bounds come before the look at pNodes, since the condition stops at the first part that
    // holds; moved behind it, a bad board would index outside the table.
    if (!table || board < 0 || board >= 8 || index < 0 || index >= SAdapterInfo::kNodes || !table[board].pNodes)
        return std::string();
    return RomIdText(table[board].pNodes[index]);
}

void SetCombo(CItemInfo& info, int subItem, std::vector<std::string> choices) {
    info.SetControlType(subItem, CItemInfo::COMBOBOX);
    info.SetColumnList(subItem, choices);
}

} // namespace devrows

// ---- common parts ----

std::string CDeviceTreeRows::AdapterId(EAdapterKind adapterKind, int board, bool storedDay) const {
    // The folder name set by SetStoredAdapterId counts on a stored day alone, so a live row keeps
    // the ID of its real adapter even while that name is set.
    if (storedDay && !m_strStoredAdapterId.empty())
        return m_strStoredAdapterId;
    const SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                                : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                              : nullptr;
    if (table && board >= 0 && board < 8) {
        // The length is limited to the field, because an ID that fills it may have no terminating
        // NUL.
        const std::size_t len = strnlen(table[board].szId, sizeof table[board].szId);
        if (len > 0)
            return std::string(table[board].szId, len);
    }
    return storedDay ? "NoAdapterPath" : "NoAdapter";
}

// subItem counts from 0, while the COL_ constants count from 1, hence the "- 1" at the callers.
void CDeviceTreeRows::SetRootCell(CTreeItem* root, int subItem, const std::string& text) {
    CItemInfo* info = CTabulorixTree::GetItemInfo(root);
    if (!info || info->GetSubItem(subItem) == text)
        return;
    info->SetSubItem(subItem, text);
    m_tree.UpdateCellText(root, subItem, true);
}

void CDeviceTreeRows::SetRootColours(CTreeItem* root, const std::string& key) {
    static constexpr COLORREF kRootColours[4] = {0xA0A0A0, 0xA0A0FF, 0xFFFFFF, 0xC0C0C0};
    for (int k = 0; k < 4; ++k) {
        // The value names count from 1 like the columns, the cells written below from 0. A missing
        // value falls back alone, so one stored colour does not hide the other defaults.
        const auto text = key.empty() ? std::nullopt : ReadRowValue(key, Fmt("%02d", COL_SERIES_COLOR + k));
        const COLORREF c = text ? RegTextToHex(*text) & 0xFFFFFF : kRootColours[k];
        SetRootCell(root, COL_SERIES_COLOR - 1 + k, Hex6(c));
    }
}

void CDeviceTreeRows::LogError(const char* category, const char* label, const char* text, int number) {
    GridLogMessage(category, label, text, number);
}
