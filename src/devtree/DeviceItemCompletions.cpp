// What each category completes on an inserted row once its cells and editors are made: records,
// adapter settings, board tables and the category's own editors.

#include "devtree/DeviceRowParts.h"
#include "devtree/DeviceRows.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/settings/Registry.h"
#include "core/state/GsmInfo.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/ChannelRecord.h"
#include "grid/ValueConversion.h"
#include "onewire/OwPort.h"

namespace devrows {

namespace {

// The channel table of a USB-I/O board or counter card, created zeroed when its owner has not
// made one yet. Tables made here live until program end, as the owners' own do: a device
// thread that starts later puts its own table in place, and a reader holding this one stays safe.
SNodeInfo* BoardChannelTable(SNodeInfo*& slot, int records) {
    static std::vector<std::unique_ptr<SNodeInfo[]>> made;
    std::atomic_ref<SNodeInfo*> pointer(slot);
    if (SNodeInfo* table = pointer.load())
        return table;
    auto fresh = std::make_unique<SNodeInfo[]>(static_cast<std::size_t>(records));
    SNodeInfo* expected = nullptr;
    if (!pointer.compare_exchange_strong(expected, fresh.get()))
        return expected;
    made.push_back(std::move(fresh));
    return pointer.load();
}

// The adapter's timing settings, read from the adapter's own key (every adapter its own).
void ApplyAdapterSettings(EAdapterKind adapterKind, int board, const std::string& adapterKey) {
    SAdapterInfo* table = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
                          : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                                        : nullptr;
    if (!table || board < 0 || board >= 8)
        return;
    auto read = [&](const char* name, int lo, int hi, int fallback) {
        const auto text = ReadRowValue(adapterKey, name);
        const int v = text ? RegTextToInt(*text) : -1;
        return v >= lo && v <= hi ? v : fallback;
    };
    SAdapterInfo& a = table[board];
    StoreRelaxed(a.nIdPauseMs, read("DELAY", 101, 59999, 100));
    const int slew = read("SLEW", 0, 14, 10);
    const int write1 = read("WRITE1LOW", 0, 14, 8);
    const int sample = read("SAMPLEOFFSET", 0, 14, 14);
    const bool serial = adapterKind == ADAPTER_SERIAL;
    // A latency outside 0..200 (serial) or 0..150 (USB), a missing value included, keeps the
    // latency in force.
    std::int32_t& latency = gTVS.anOwLatency[serial ? 0 : 1];
    const int lat = read(serial ? "9097LAT" : "9490LAT", 0, serial ? 200 : 150, -1);
    if (lat >= 0)
        StoreRelaxed(latency, lat);
    // The link keeps its timing entries by the adapter's own number: the COM number of a serial
    // adapter, the USB number of a USB adapter (the low byte of its 1-Wire port 0x601..0x610).
    const int port = a.nPort;
    if (port <= 0)
        return;
    const int number = OwPortIndex(port);
    auto apply = [&](auto& state) {
        StoreRelaxed(state.nSlew, slew);
        StoreRelaxed(state.nWrite1Low, write1);
        StoreRelaxed(state.nSampleOffset, sample);
        if (lat >= 0)
            StoreRelaxed(state.nLatency, lat);
    };
    if (serial)
        apply(gTVS.g_DS2480State[number]);
    else
        apply(gTVS.g_DS2490State[number]);
}

void CompleteTarvelin(SItemContext& c) {
    CItemInfo& info = *c.info;
    if (c.variant >= 0) {
        info.m_nCaps &= ~2u;
        info.m_crAlarm = -1;
    }
    if (c.type == KIND_ADAPTER_ID || c.type == KIND_ADAPTER || c.type == KIND_ADAPTER_81 || c.type == KIND_S0_INPUT) {
        info.m_nImage = 47;
        if (!c.stored)
            ApplyAdapterSettings(c.adapterKind, c.board,
                                 RowFolderPath(RowKeyFolder(CAT_TARVELIN, c.board, c.adapterId)));
    }
    if (c.type == KIND_POTENTIOMETER && c.variant == 3) {
        info.SetSubItem(COL_ZERO - 1, "20");
        if (c.store && !c.stored)
            c.store->SetHeaderField(c.type, 0, COL_ZERO, "20");
    }
}

void ResetRecord(SItemContext& c) {
    ResetChannelRecord(c.rec, c.type);
}

void ResetLiveRecord(SItemContext& c) {
    if (!c.stored)
        ResetChannelRecord(c.rec, c.type);
}

void CompletePhone(SItemContext& c) {
    CItemInfo& info = *c.info;
    info.m_nCaps = GetKindFlags(c.type, 0, 0, c.stored);
    ResetChannelRecord(c.rec, c.type);
    const std::string identity = GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei);
    const std::string recId = (identity.size() > 2 ? identity.substr(2, 7) : std::string()) + Fmt("%02X", c.type);
    if (c.rec)
        for (std::size_t k = 0; k < sizeof c.rec->abId; ++k)
            StoreRelaxed(c.rec->abId[k], k < recId.size() ? static_cast<std::uint8_t>(recId[k]) : std::uint8_t{0});
    if (c.type == KIND_SMS_IN) {
        info.m_nCaps &= ~2u;
        info.m_nImage = 32;
    }
}

void CompleteBoard(SItemContext& c) {
    // The board's channel table (its owner allocates it when the board is opened).
    SNodeInfo** slot = nullptr;
    int records = 0;
    if (c.category == CAT_MFCIO && c.board >= 0 && c.board < static_cast<int>(std::size(gTVS.g_apMfcChannels))) {
        slot = &gTVS.g_apMfcChannels[c.board];
        records = kMfcRecords;
    } else if (c.category == CAT_USBIO && !c.second && c.board >= 0 && c.board < 4) {
        slot = &gTVS.apK8055Nodes[c.board];
        records = kK8055Records;
    } else if (c.category == CAT_USBIO && c.second && c.board >= 0 && c.board < 8) {
        slot = &gTVS.apK8061Nodes[c.board];
        records = kK8061Records;
    }
    SNodeInfo* table = slot && !c.stored ? BoardChannelTable(*slot, records) : nullptr;
    SNodeInfo* channel = table && c.index >= 0 && c.index < records ? &table[c.index] : nullptr;
    if (c.stored || !channel) {
        c.info->m_nHelpId = 20341;
    } else {
        c.variant = std::atomic_ref<std::int32_t>(channel->nSubType).load(std::memory_order_relaxed);
        ResetChannelRecord(channel, c.type);
        channel->AddFlags(0, CF_NEW_VALUE);
        channel->AddFlags(1, CF_NEW_VALUE);
    }
    c.info->SetSubItem(COL_SERIES_COLOR - 1, Hex6(GetKindDefaultColor(c.type, c.variant, 0)));
}

void CompleteWeather(SItemContext& c) {
    const SItemKind& kind = ItemKind(c.type);
    if (!(kind.traits & K_WEATHER_UNITS))
        return;
    if (kind.traits & K_OWN_UNIT) {
        // A row without cells (no key could be opened) stays without them.
        if (c.keyOpened)
            c.info->SetSubItem(COL_UNIT - 1, kind.units[0]);
        if (c.keyOpened && c.store && !c.stored)
            c.store->SetHeaderField(c.type, 0, COL_UNIT, kind.units[0]);
    } else {
        SetUnitChoices(*c.info, kind.units);
    }
    // The rain counter start the user (or the last counter reset) left in the row key.
    if ((kind.traits & K_RAIN_START) && !c.stored && c.keyOpened)
        if (const auto init = ReadRowValue(c.keyPath, "Init"); init && init->size() > 2)
            StoreRelaxed(gTVS.aWeatherNodes[0].dOffset(), static_cast<double>(CellNumber(*init)));
}

void CompleteSerials(SItemContext& c) {
    CItemInfo& info = *c.info;
    info.m_nCaps = GetKindFlags(c.type, 0, 0, c.stored);
    if (c.rec) {
        const std::string part = c.id.size() >= 12 ? c.id.substr(6, 6) : std::string();
        for (std::size_t k = 0; k < part.size() && k < sizeof c.rec->abId; ++k)
            StoreRelaxed(c.rec->abId[k], static_cast<std::uint8_t>(part[k]));
    }
    if (c.type == KIND_SERIAL_DEVICE) {
        info.m_nCaps = GetKindFlags(KIND_SERIAL_DEVICE, 0, 0, c.stored) & ~2u;
        info.m_nImage = 6;
    }
    ResetChannelRecord(c.rec, c.type);
}

void CompleteOffline(SItemContext& c) {
    PrepareOfflineRecord(c.adapterKind, c.board, c.index, c.id);
}

struct SCategoryCompletion {
    int category;
    void (*complete)(SItemContext& c);
};

constexpr SCategoryCompletion kCompletions[] = {
    {CAT_TARVELIN, CompleteTarvelin}, {CAT_KALENDRO, ResetLiveRecord}, {CAT_INFO, ResetLiveRecord},
    {CAT_WEBSERVER, ResetRecord},     {CAT_POSITION, ResetRecord},     {CAT_PHONE, CompletePhone},
    {CAT_USBIO, CompleteBoard},       {CAT_MFCIO, CompleteBoard},      {CAT_WEATHER, CompleteWeather},
    {CAT_SERIALS, CompleteSerials},   {CAT_OFFLINE, CompleteOffline},
};

} // namespace

void CompleteItemOfCategory(SItemContext& c) {
    for (const SCategoryCompletion& completion : kCompletions)
        if (completion.category == c.category) {
            completion.complete(c);
            break;
        }
}

} // namespace devrows
