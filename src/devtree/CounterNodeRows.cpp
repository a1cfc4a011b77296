// The node inserter of counter-type devices: a node row and its counter row.

#include "devtree/DeviceRowParts.h"
#include "devtree/DeviceRows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/settings/Registry.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/GridLog.h"
#include "grid/TreeLock.h"
#include "grid/ValueConversion.h"

namespace {

std::string NodeKeyFolder(int category, int board, const std::string& adapterId) {
    switch (category) {
    case CAT_EDL:
    case CAT_USBIO:
    case CAT_ECU:
    case CAT_MFCIO:
    case CAT_S0:
    case CAT_MODBUS:
    case CAT_WEATHER:
        return RowKeyFolder(category, board, adapterId);
    default:
        return RowKeyFolder(CAT_TARVELIN, board, adapterId);
    }
}

// The node record a counter row belongs to; null when there is none.
SNodeInfo* NodeRecord(int category, EAdapterKind adapterKind, int board, int index) {
    if (category == CAT_S0)
        return devrows::ChannelRecord(CAT_S0, index);
    const SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                                : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                              : nullptr;
    if (category == CAT_TARVELIN && table && board >= 0 && board < 8 && table[board].pNodes && index >= 0 &&
        index < SAdapterInfo::kNodes)
        return &table[board].pNodes[index];
    return nullptr;
}

int RoundHalfAway(double v) {
    return static_cast<int>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

} // namespace

// The offline row's record names the node it stands for (family code in byte 0).
void PrepareOfflineRecord(EAdapterKind adapterKind, int board, int index, const std::string& id) {
    const SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                                : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                              : nullptr;
    if (!table || board < 0 || board >= 8 || index < 0 || index >= SAdapterInfo::kNodes || id.size() != 14)
        return;
    SNodeInfo* nodes = std::atomic_ref<SNodeInfo* const>(table[board].pNodes2).load();
    if (!nodes)
        return;
    SNodeInfo& rec = nodes[index];
    for (int b = 0; b < 7; ++b) {
        const std::string pair = id.substr(static_cast<std::size_t>(2 * (6 - b)), 2);
        StoreRelaxed(rec.abId[b], static_cast<std::uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
    }
    for (int ch = 0; ch < SNodeInfo::kChannels; ++ch) {
        rec.SetMin(ch, 2147483647.0);
        rec.SetMax(ch, -2147483648.0);
    }
}

// The counter value of a raw count: raw / (range / (end - zero)) + zero; 0 when the conversion has
// no span or no range (it would be infinite or undefined).
double CounterValue(double raw, double range, double end, double zero) {
    if (end == zero || range == 0)
        return 0.0;
    const double v = raw / (range / (end - zero)) + zero;
    return std::isfinite(v) ? v : 0.0;
}

namespace {

// What the node row and the counter row of one counter-type device share while they are made.
struct SCounterNode {
    EAdapterKind adapterKind;
    EKind type;
    int index;
    int board;
    int category;
    bool stored;
    bool reduced;
    bool s0; // an S0 input with a slot of its own
    int headerVariant;
    std::string id;
    std::string adapterId;
    std::string folder; // the key folder of both rows, "" for none
    SNodeInfo* rec = nullptr;
    int variant = -1; // the node's variant once its row has been filled, -1 before
};

// The ID text: the adapter's node ROM, a USB-I/O board's channel, the given text, an S0 input's
// device text, else the index and the type.
std::string CounterNodeIdText(const SCounterNode& c, const char* idText) {
    const std::string rom =
        (c.category == CAT_TARVELIN && !c.stored) ? devrows::AdapterNodeRom(c.adapterKind, c.board, c.index) : "";
    if (!rom.empty())
        return rom;
    if (c.type >= KIND_K8055_ANALOG_OUT && c.type <= KIND_K8055_COUNTER)
        return Fmt("%01X%01X%010X%02X", c.board, c.index, 0, c.type);
    if (idText)
        return idText;
    if (c.s0)
        return devrows::S0IdText(c.index);
    return Fmt("%02X%010X%02X", c.index, 0, c.type);
}

// The default text of column i of row n (0 the node, 1 the counter) with the variant v.
std::string CounterCellDefault(const SCounterNode& c, int n, int v, int i) {
    const EKind type = c.type;
    switch (i) {
    case 1:
        return c.id;
    case 3: {
        const std::string name = GetKindDefaultName(type, v, n);
        if (n == 0 && c.category == CAT_TARVELIN)
            return c.id;
        if (type == KIND_S0_INPUT)
            return name + " " + std::to_string(c.index + 1);
        if (type == KIND_K8055_COUNTER)
            return name + " " + std::to_string(c.index - 3);
        return name;
    }
    case 4:
        return GetKindGroupText(type, v, n);
    case 5:
        return GetKindLocationText(c.adapterKind, type, v, n, c.board);
    case 7:
        return GetKindCounterUnit(type, v, n);
    case 8:
    case 11:
    case 14:
        return "0";
    case 10:
        return n == 0 && type == KIND_S0_INPUT ? "10000" : "100";
    case 12:
        if (type == KIND_S0_INPUT)
            return n == 0 ? "60" : devrows::LocaleFreeNumber(0.001, "%0.4f");
        return "1";
    case 13:
        return n == 0 && type == KIND_S0_INPUT ? "60" : "1";
    case 16:
        return n == 0 ? "10000" : "1000";
    case 22:
        return Hex6(GetKindDefaultColor(type, v, n));
    case 23:
        return "A0A0FF";
    case 24:
        return "6F6F6F";
    case 25:
        return Hex6(GetContrastTextColor(GetKindDefaultColor(type, v, n)));
    default:
        return std::string();
    }
}

// After the node row's cells: its variant, and the 1-Wire counter's stored offset.
void TakeNodeVariant(SCounterNode& c, const SRowCellResult& cells, const std::string& keyPath) {
    if (cells.variantGiven)
        c.variant = cells.variant;
    else if (c.stored)
        c.variant = c.headerVariant;
    else if (c.category == CAT_TARVELIN || c.type == KIND_S0_INPUT)
        c.variant = 0;
    if (!c.stored && c.rec && c.category == CAT_TARVELIN && cells.keyOpened)
        if (const auto off = ReadRowValue(keyPath, "06"))
            StoreRelaxed(c.rec->dOffset(), static_cast<double>(CellNumber(*off)));
}

// S0 inputs: debounce time (node row), counter start and the unit-dependent debounce (counter row).
void ReadS0KeyValues(const SCounterNode& c, int n, const CItemInfo& info, const std::string& keyPath) {
    SS0Adapter& a = gTVS.g_S0Adapters[c.index];
    if (n == 0) {
        const auto text = ReadRowValue(keyPath, "Debounce");
        const int d = text ? RegTextToInt(*text) : -1;
        StoreRelaxed(a.nDebounceMs, d >= 0 && d <= 2000 ? d : 10);
        return;
    }
    if (const auto init = ReadRowValue(keyPath, "Init"))
        StoreRelaxed(a.nTotalPulses, static_cast<std::int32_t>(RegTextToInt(*init)));
    const std::string unit = info.GetSubItem(COL_UNIT - 1);
    auto startsWith = [&](const char* p) { return strncasecmp(unit.c_str(), p, std::strlen(p)) == 0; };
    if (!startsWith("W") && !startsWith("kW"))
        StoreRelaxed(a.nDebounceMs, startsWith("l") || startsWith("m") ? 1000 : 500);
}

// An S0 input's node row takes its slot's channel record, the view factor of its counter row's
// key and its ID in the record.
void PrepareS0Record(SCounterNode& c) {
    c.rec = devrows::ChannelRecord(CAT_S0, c.index);
    if (c.rec) {
        c.rec->SetMin(0, 2147483647.0);
        c.rec->SetMax(0, -2147483648.0);
    }
    const auto stv = ReadRowValue(RowKeyPath("S0-Inputs", c.id, 1), "06");
    StoreRelaxed(gTVS.g_S0Adapters[c.index].dViewFactor, stv && stv->size() > 2 ? CellNumber(*stv) : 1.0);
    if (c.rec)
        for (int k = 0; k < 6 && 6 + k < static_cast<int>(c.id.size()); ++k)
            StoreRelaxed(c.rec->abId[k], static_cast<std::uint8_t>(c.id[6 + k]));
}

// The node row's variant cells: a name still equal to the ID text becomes the variant's, and
// variants 1 (wind speed) and 5 (mains frequency) get their scale, limits and units.
void ApplyNodeVariant(const SCounterNode& c, CItemInfo& info, CStorage* store) {
    const EKind type = c.type;
    const int variant = c.variant;
    if (variant >= 0) {
        info.m_nCaps &= ~2u;
        if (info.GetSubItem(COL_NAME - 1) == c.id && c.category != CAT_TARVELIN) {
            info.SetSubItem(COL_NAME - 1, GetKindDefaultName(type, variant, 0));
            info.SetSubItem(COL_GROUP - 1, GetKindGroupText(type, variant, 0));
            info.SetSubItem(COL_UNIT - 1, GetKindCounterUnit(type, variant, 0));
            info.SetSubItem(COL_SERIES_COLOR - 1, Hex6(GetKindDefaultColor(type, variant, 0)));
            info.m_crAlarm = -1;
        }
    } else if (!c.stored) {
        info.m_nCaps = GetKindFlags(type, 0, 0, 0) & ~2u;
    }
    if (variant == 1) {
        devrows::SetCombo(info, COL_UNIT - 1, {"m/s", "km/h", "kts"});
        info.m_nHelpId = 40221;
        info.SetSubItem(COL_END_VALUE - 1, devrows::LocaleFreeNumber(0.0329, "%0.4f"));
        info.SetSubItem(COL_RANGE - 1, "1");
    } else if (variant == 5) {
        info.m_nHelpId = 40033;
        info.SetSubItem(COL_SCALE_START - 1, devrows::LocaleFreeNumber(49.5, "%0.1f"));
        info.SetSubItem(COL_SCALE_END - 1, devrows::LocaleFreeNumber(50.5, "%0.1f"));
        info.SetSubItem(COL_LOWER_LIMIT - 1, devrows::LocaleFreeNumber(48.5, "%0.1f"));
        info.SetSubItem(COL_UPPER_LIMIT - 1, devrows::LocaleFreeNumber(51.5, "%0.1f"));
        info.SetSubItem(COL_END_VALUE - 1, devrows::LocaleFreeNumber(0.016666, "%0.6f"));
        info.SetSubItem(COL_RANGE - 1, "1");
    } else if (variant == 0 && type != KIND_S0_INPUT) {
        devrows::SetCombo(info, COL_UNIT - 1, {"1/s", "1/min", "1/h", "1/d"});
        info.m_nHelpId = 40033;
    }
    if (variant == 1 || variant == 5) {
        info.m_nCaps &= ~0x1000u;
        if (store && !c.stored)
            for (int col : {COL_SCALE_START, COL_SCALE_END, COL_LOWER_LIMIT, COL_UPPER_LIMIT, COL_END_VALUE, COL_RANGE})
                store->SetHeaderField(type, 0, col, info.GetSubItem(col - 1));
    }
}

// The node row once its cells are filled: caps, value and bar, the S0 record, the variant's
// cells, the counter factor of the channel record.
void CompleteNodeRow(SCounterNode& c, CItemInfo& info, CStorage* store, double range) {
    info.m_nCaps = GetKindFlags(c.type, 0, 0, c.stored);
    info.SetSubItem(COL_VALUE - 1, gTVS.nViewType == 0 ? "0.00" : "0.0000");
    info.SetSubItem(COL_BAR - 1, " 0 %");
    if (!c.stored && c.s0)
        PrepareS0Record(c);
    ApplyNodeVariant(c, info, store);
    info.m_nImage = 45;
    if (!c.stored && !c.reduced && c.rec)
        StoreRelaxed(c.rec->dFactor(), static_cast<double>(std::clamp(range, 1.0, 10000.0)));
    if (!c.stored && !c.reduced && c.s0 && CellNumber(info.GetSubItem(COL_END_VALUE - 1)) != range)
        GridLogMessage(Fmt("S0%d", c.index).c_str(), "ERROR...............", "Wrong parameter", 0);
}

// The counter row once its cells are filled: the variant's unit and end value, caps and image,
// and the counter value and bar from the node's raw count.
void CompleteCounterRow(const SCounterNode& c, CItemInfo& info, CStorage* store, double range) {
    const EKind type = c.type;
    const int variant = c.variant;
    if (variant == 1) {
        devrows::SetCombo(info, COL_UNIT - 1, {"m", "km", "sm"});
        info.m_nHelpId = 40221;
        info.SetSubItem(COL_END_VALUE - 1, devrows::LocaleFreeNumber(0.00055, "%0.5f"));
    } else if (variant == 5) {
        info.SetSubItem(COL_END_VALUE - 1, devrows::LocaleFreeNumber(0.001, "%0.4f"));
    }
    if (store && !c.stored && (variant == 1 || variant == 5))
        store->SetHeaderField(type, 0, COL_END_VALUE, info.GetSubItem(COL_END_VALUE - 1));
    info.m_nCaps = GetKindFlags(type, 1, 0, c.stored) & ~2u;
    info.m_nImage = GetKindImage(type, variant, 1);
    if (c.reduced) {
        info.m_nImage = GetKindImage(type, variant, 0);
        info.m_nCaps = 0;
    } else {
        double raw = 0;
        if (!c.stored && c.rec && c.category == CAT_TARVELIN) {
            raw = static_cast<std::uint32_t>(c.rec->Shown(0));
            StoreRelaxed(c.rec->nSubType, 1); // the counter's next sample slot
        }
        const double value = CounterValue(raw, range, CellNumber(info.GetSubItem(COL_END_VALUE - 1)),
                                          CellNumber(info.GetSubItem(COL_ZERO - 1)));
        info.SetSubItem(COL_VALUE - 1, devrows::LocaleFreeNumber(value, gTVS.nViewType == 0 ? "%0.2f" : "%0.4f"));
        const double lo = CellNumber(info.GetSubItem(COL_SCALE_START - 1));
        const double hi = CellNumber(info.GetSubItem(COL_SCALE_END - 1));
        const int bar = hi == lo ? 0 : RoundHalfAway((value - lo) * (100.0 / (hi - lo)));
        info.SetSubItem(COL_BAR - 1, Fmt("%2d %%", bar));
    }
    if (!c.stored && !c.reduced && c.s0) {
        if (SNodeInfo* s0rec = devrows::ChannelRecord(CAT_S0, c.index))
            StoreRelaxed(s0rec->dOffset(), static_cast<double>(range));
        if (range != 1)
            GridLogMessage(Fmt("S0%d", c.index).c_str(), "ERROR...............", "Wrong parameter", 1);
    }
}

} // namespace

void CDeviceTreeRows::InsertNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                                 int index, EKind type, SStoreHeader header, int board) {
    if (!parent)
        return;
    SCounterNode c{
        adapterKind, type,           index, board, header.nCategory, dayFolder != nullptr, header.nReducedRow != 0,
        false,       header.nVariant};
    const std::string given = idText ? idText : "";
    if (idText && !IsSafeIdText(given, 14)) {
        LogError("ERR", "ID-Text............", EscapeRegName(given).c_str(), index);
        return;
    }
    c.s0 = type == KIND_S0_INPUT && index >= 0 && index < static_cast<int>(std::size(gTVS.g_S0Adapters));

    CTreeWriteLock lock(m_tree.Lock());
    m_tree.LockRedraw(false);

    c.id = CounterNodeIdText(c, idText);
    c.adapterId = AdapterId(adapterKind, board, c.stored);
    c.folder = NodeKeyFolder(c.category, board, c.adapterId);
    c.rec = c.stored ? nullptr : NodeRecord(c.category, adapterKind, board, index);
    if (c.category == CAT_OFFLINE && !c.stored)
        PrepareOfflineRecord(adapterKind, board, index, c.id);

    bool anyKeyOpened = false;
    CTreeItem* node = nullptr;
    const std::string nodeText = Fmt("%02d", index + 1);
    for (int n = 0; n <= 1; ++n) {
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = n == 0 ? nodeText : nodeText + ".1";
        info->m_nHelpId = static_cast<int>(GetKindNameId(type, 0, n));
        const std::string channelId = ChannelIdText(c.id, n);
        if (!c.reduced && c.category != CAT_OFFLINE)
            info->m_pStorage.reset(new CStorage(dayFolder, c.category == CAT_TARVELIN ? c.adapterId.c_str() : nullptr,
                                                channelId.c_str(), STORE_DAY_SLOTS, type, header.nVariant, n, 1));
        CStorage* store = info->m_pStorage.get();
        const int v = c.variant < 0 ? 0 : c.variant;
        SRowCellRequest request;
        request.type = type;
        request.variant = c.stored ? header.nVariant : v;
        request.keyPath = c.folder.empty() ? std::string() : RowKeyPath(c.folder, c.id, n);
        request.storedDay = c.stored;
        request.reduced = c.reduced;
        request.lastValue = m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25;
        request.store = store;
        request.anyKeyOpened = &anyKeyOpened;
        request.defaultText = [&c, n, v](int i) { return CounterCellDefault(c, n, v, i); };
        const SRowCellResult cells = FillRowCells(request, *info);
        if (n == 0)
            TakeNodeVariant(c, cells, request.keyPath);
        if (!c.stored && c.s0 && cells.keyOpened)
            ReadS0KeyValues(c, n, *info, request.keyPath);

        const double range = CellNumber(info->GetSubItem(COL_RANGE - 1));
        if (n == 0) {
            CompleteNodeRow(c, *info, store, range);
            node = m_tree.InsertItem(parent, std::move(info), true);
        } else {
            CompleteCounterRow(c, *info, store, range);
            if (node)
                m_tree.InsertItem(node, std::move(info), true);
        }
        // Bit 5 of the row's channel word: the value column counts as changed.
        if (!c.stored && c.rec && (n == 1 || c.category == CAT_USBIO || c.category == CAT_MFCIO))
            c.rec->AddFlags(n, 0x20);
    }
    if (node)
        m_tree.RefreshRow(node);
    m_tree.LockRedraw(true);
}
