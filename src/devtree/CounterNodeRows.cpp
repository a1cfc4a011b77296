// The node inserter of counter-type devices: a node row and its counter row.

#include "devtree/DeviceRowParts.h"
#include "devtree/DeviceRows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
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
#include "core/settings/SettingsStore.h"
#include "core/system/Utilities.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayFiles.h"
#include "devtree/SystemFiles.h"
#include "devtree/TreeText.h"
#include "grid/ChannelRecord.h"
#include "grid/GridLog.h"
#include "grid/TreeLock.h"
#include "onewire/OwPort.h"
#include "ports/PortRecords.h"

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

void CDeviceTreeRows::InsertNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                                 int index, EKind type, SStoreHeader header, int board) {
    if (!parent)
        return;
    const bool stored = dayFolder != nullptr;
    const int category = header.nCategory;
    const bool reduced = header.nReducedRow != 0;
    const std::string given = idText ? idText : "";
    if (idText && !IsSafeIdText(given, 14)) {
        LogError("ERR", "ID-Text............", EscapeRegName(given).c_str(), index);
        return;
    }
    const bool s0 = type == KIND_S0_INPUT && index >= 0 && index < static_cast<int>(std::size(gTVS.g_S0Adapters));

    CTreeWriteLock lock(m_tree.Lock());
    m_tree.LockRedraw(false);

    // The ID text.
    std::string id;
    const std::string rom =
        (category == CAT_TARVELIN && !stored) ? devrows::AdapterNodeRom(adapterKind, board, index) : "";
    if (!rom.empty())
        id = rom;
    else if (type >= KIND_K8055_ANALOG_OUT && type <= KIND_K8055_COUNTER)
        id = Fmt("%01X%01X%010X%02X", board, index, 0, type);
    else if (idText)
        id = given;
    else if (s0)
        id = devrows::S0IdText(index);
    else
        id = Fmt("%02X%010X%02X", index, 0, type);
    const std::string adapterId = AdapterId(adapterKind, board, stored);
    const std::string folder = NodeKeyFolder(category, board, adapterId);
    SNodeInfo* rec = stored ? nullptr : NodeRecord(category, adapterKind, board, index);
    if (category == CAT_OFFLINE && !stored)
        PrepareOfflineRecord(adapterKind, board, index, id);

    bool anyKeyOpened = false;
    CTreeItem* node = nullptr;
    std::string nodeText = Fmt("%02d", index + 1);
    int variant = -1;
    for (int n = 0; n <= 1; ++n) {
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = n == 0 ? nodeText : nodeText + ".1";
        info->m_nHelpId = static_cast<int>(GetKindNameId(type, 0, n));
        const std::string channelId = ChannelIdText(id, n);
        if (!reduced && category != CAT_OFFLINE)
            info->m_pStorage.reset(new CStorage(dayFolder, category == CAT_TARVELIN ? adapterId.c_str() : nullptr,
                                                channelId.c_str(), STORE_DAY_SLOTS, type, header.nVariant, n, 1));
        CStorage* store = info->m_pStorage.get();
        const int v = variant < 0 ? 0 : variant;
        const std::string name = GetKindDefaultName(type, v, n);
        SRowCellRequest request;
        request.type = type;
        request.variant = stored ? header.nVariant : v;
        request.keyPath = folder.empty() ? std::string() : RowKeyPath(folder, id, n);
        request.storedDay = stored;
        request.reduced = reduced;
        request.lastValue = m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25;
        request.store = store;
        request.anyKeyOpened = &anyKeyOpened;
        const COLORREF colour = GetKindDefaultColor(type, v, n);
        request.defaultText = [&](int i) -> std::string {
            switch (i) {
            case 1:
                return id;
            case 3:
                if (n == 0 && category == CAT_TARVELIN)
                    return id;
                if (type == KIND_S0_INPUT)
                    return name + " " + std::to_string(index + 1);
                if (type == KIND_K8055_COUNTER)
                    return name + " " + std::to_string(index - 3);
                return name;
            case 4:
                return GetKindGroupText(type, v, n);
            case 5:
                return GetKindLocationText(adapterKind, type, v, n, board);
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
                return Hex6(colour);
            case 23:
                return "A0A0FF";
            case 24:
                return "6F6F6F";
            case 25:
                return Hex6(GetContrastTextColor(colour));
            default:
                return std::string();
            }
        };
        const SRowCellResult cells = FillRowCells(request, *info);
        if (n == 0) {
            if (cells.variantGiven)
                variant = cells.variant;
            else if (stored)
                variant = header.nVariant;
            else if (category == CAT_TARVELIN || type == KIND_S0_INPUT)
                variant = 0;
            // The 1-Wire counter's stored offset.
            if (!stored && rec && category == CAT_TARVELIN && cells.keyOpened)
                if (const auto off = ReadRowValue(request.keyPath, "06"))
                    StoreRelaxed(rec->dOffset(), static_cast<double>(CellNumber(*off)));
        }
        // S0 inputs: debounce time, counter start, unit-dependent debounce.
        if (!stored && s0 && cells.keyOpened) {
            SS0Adapter& a = gTVS.g_S0Adapters[index];
            if (n == 0) {
                const auto text = ReadRowValue(request.keyPath, "Debounce");
                const int d = text ? RegTextToInt(*text) : -1;
                StoreRelaxed(a.nDebounceMs, d >= 0 && d <= 2000 ? d : 10);
            } else {
                if (const auto init = ReadRowValue(request.keyPath, "Init"))
                    StoreRelaxed(a.nTotalPulses, static_cast<std::int32_t>(RegTextToInt(*init)));
                const std::string unit = info->GetSubItem(COL_UNIT - 1);
                auto startsWith = [&](const char* p) { return strncasecmp(unit.c_str(), p, std::strlen(p)) == 0; };
                if (!startsWith("W") && !startsWith("kW"))
                    StoreRelaxed(a.nDebounceMs, startsWith("l") || startsWith("m") ? 1000 : 500);
            }
        }

        const double range = CellNumber(info->GetSubItem(COL_RANGE - 1));
        if (n == 0) {
            info->m_nCaps = GetKindFlags(type, 0, 0, stored);
            info->SetSubItem(COL_VALUE - 1, gTVS.nViewType == 0 ? "0.00" : "0.0000");
            info->SetSubItem(COL_BAR - 1, " 0 %");
            if (!stored && s0) {
                rec = devrows::ChannelRecord(CAT_S0, index);
                if (rec) {
                    rec->SetMin(0, 2147483647.0);
                    rec->SetMax(0, -2147483648.0);
                }
                const auto stv = ReadRowValue(RowKeyPath("S0-Inputs", id, 1), "06");
                StoreRelaxed(gTVS.g_S0Adapters[index].dViewFactor, stv && stv->size() > 2 ? CellNumber(*stv) : 1.0);
                if (rec)
                    for (int k = 0; k < 6 && 6 + k < static_cast<int>(id.size()); ++k)
                        StoreRelaxed(rec->abId[k], static_cast<std::uint8_t>(id[6 + k]));
            }
            if (variant >= 0) {
                info->m_nCaps &= ~2u;
                if (info->GetSubItem(COL_NAME - 1) == id && category != CAT_TARVELIN) {
                    info->SetSubItem(COL_NAME - 1, GetKindDefaultName(type, variant, 0));
                    info->SetSubItem(COL_GROUP - 1, GetKindGroupText(type, variant, 0));
                    info->SetSubItem(COL_UNIT - 1, GetKindCounterUnit(type, variant, 0));
                    info->SetSubItem(COL_SERIES_COLOR - 1, Hex6(GetKindDefaultColor(type, variant, 0)));
                    info->m_crAlarm = -1;
                }
            } else if (!stored) {
                info->m_nCaps = GetKindFlags(type, 0, 0, 0) & ~2u;
            }
            if (variant == 1) {
                devrows::SetCombo(*info, COL_UNIT - 1, {"m/s", "km/h", "kts"});
                info->m_nHelpId = 40221;
                info->SetSubItem(COL_END_VALUE - 1, devrows::LocaleFreeNumber(0.0329, "%0.4f"));
                info->SetSubItem(COL_RANGE - 1, "1");
            } else if (variant == 5) {
                info->m_nHelpId = 40033;
                info->SetSubItem(COL_SCALE_START - 1, devrows::LocaleFreeNumber(49.5, "%0.1f"));
                info->SetSubItem(COL_SCALE_END - 1, devrows::LocaleFreeNumber(50.5, "%0.1f"));
                info->SetSubItem(COL_LOWER_LIMIT - 1, devrows::LocaleFreeNumber(48.5, "%0.1f"));
                info->SetSubItem(COL_UPPER_LIMIT - 1, devrows::LocaleFreeNumber(51.5, "%0.1f"));
                info->SetSubItem(COL_END_VALUE - 1, devrows::LocaleFreeNumber(0.016666, "%0.6f"));
                info->SetSubItem(COL_RANGE - 1, "1");
            } else if (variant == 0 && type != KIND_S0_INPUT) {
                devrows::SetCombo(*info, COL_UNIT - 1, {"1/s", "1/min", "1/h", "1/d"});
                info->m_nHelpId = 40033;
            }
            if (variant == 1 || variant == 5) {
                info->m_nCaps &= ~0x1000u;
                if (store && !stored)
                    for (int c :
                         {COL_SCALE_START, COL_SCALE_END, COL_LOWER_LIMIT, COL_UPPER_LIMIT, COL_END_VALUE, COL_RANGE})
                        store->SetHeaderField(type, 0, c, info->GetSubItem(c - 1));
            }
            info->m_nImage = 45;
            // The counter factor of the channel record.
            if (!stored && !reduced && rec)
                StoreRelaxed(rec->dFactor(), static_cast<double>(std::clamp(range, 1.0, 10000.0)));
            if (!stored && !reduced && s0 && CellNumber(info->GetSubItem(COL_END_VALUE - 1)) != range)
                LogError(Fmt("S0%d", index).c_str(), "ERROR...............", "Wrong parameter", 0);
            node = m_tree.InsertItem(parent, std::move(info), true);
        } else {
            if (variant == 1) {
                devrows::SetCombo(*info, COL_UNIT - 1, {"m", "km", "sm"});
                info->m_nHelpId = 40221;
                info->SetSubItem(COL_END_VALUE - 1, devrows::LocaleFreeNumber(0.00055, "%0.5f"));
            } else if (variant == 5) {
                info->SetSubItem(COL_END_VALUE - 1, devrows::LocaleFreeNumber(0.001, "%0.4f"));
            }
            if (store && !stored && (variant == 1 || variant == 5))
                store->SetHeaderField(type, 0, COL_END_VALUE, info->GetSubItem(COL_END_VALUE - 1));
            info->m_nCaps = GetKindFlags(type, 1, 0, stored) & ~2u;
            info->m_nImage = GetKindImage(type, variant, 1);
            if (reduced) {
                info->m_nImage = GetKindImage(type, variant, 0);
                info->m_nCaps = 0;
            } else {
                double raw = 0;
                if (!stored && rec && category == CAT_TARVELIN) {
                    raw = static_cast<std::uint32_t>(rec->Shown(0));
                    StoreRelaxed(rec->nSubType, 1); // the counter's next sample slot
                }
                const double value = CounterValue(raw, range, CellNumber(info->GetSubItem(COL_END_VALUE - 1)),
                                                  CellNumber(info->GetSubItem(COL_ZERO - 1)));
                info->SetSubItem(COL_VALUE - 1,
                                 devrows::LocaleFreeNumber(value, gTVS.nViewType == 0 ? "%0.2f" : "%0.4f"));
                const double lo = CellNumber(info->GetSubItem(COL_SCALE_START - 1));
                const double hi = CellNumber(info->GetSubItem(COL_SCALE_END - 1));
                const int bar = hi == lo ? 0 : RoundHalfAway((value - lo) * (100.0 / (hi - lo)));
                info->SetSubItem(COL_BAR - 1, Fmt("%2d %%", bar));
            }
            if (!stored && !reduced && s0) {
                if (SNodeInfo* s0rec = devrows::ChannelRecord(CAT_S0, index))
                    StoreRelaxed(s0rec->dOffset(), static_cast<double>(range));
                if (range != 1)
                    LogError(Fmt("S0%d", index).c_str(), "ERROR...............", "Wrong parameter", 1);
            }
            CTreeItem* child = node ? m_tree.InsertItem(node, std::move(info), true) : nullptr;
            (void)child;
        }
        // Bit 5 of the row's channel word: the value column counts as changed.
        if (!stored && rec && (n == 1 || category == CAT_USBIO || category == CAT_MFCIO))
            rec->AddFlags(n, 0x20);
    }
    if (node)
        m_tree.RefreshRow(node);
    m_tree.LockRedraw(true);
}
