/*
 * Builds the device tree for the live view and for stored days, and deletes or adds single rows on
 * the user's request. InitializeGrid is the live build: it lets one build run at a time, notes the
 * selection, reads the settings, starts the web server and then, under the tree's write lock,
 * empties the tree, inserts the roots, sorts them and restores what was collapsed. The root
 * inserters fill their own cells and leave the device rows to the inserters of CDeviceTreeRows.
 * Device state comes from gTVS, which other threads change meanwhile, so much of it is read
 * through atomic loads.
 */
#include "devtree/DeviceTree.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/state/NodeInfo.h"
#include "core/state/PortInfo.h"
#include "core/system/SysInfo.h"
#include "devtree/DeviceRoots.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/GridLiveServices.h"
#include "grid/GridLog.h"
#include "grid/TreeLock.h"
#include "grid/ValueConversion.h"
#include "meters/SerialDevice.h"
#include "phone/WeatherThread.h"
#include "ports/MeterProbeRows.h"

namespace {

// Reads a word that another thread may be writing without tearing it. The relaxed order ties no
// two words together: values from two calls may belong to different moments, so a count has to be
// clamped before it is used as a bound.
template <class T> T Load(const T& word) {
    return std::atomic_ref<const T>(word).load(std::memory_order_relaxed);
}

// Whether a path names a meter or weather protocol file: extension ".dat", any case.
bool HasDatExtension(std::string_view path) {
    // The length test keeps the substr below in range. The casts to unsigned char matter for names
    // with bytes above 127, since tolower is undefined for negative values.
    if (path.size() < 4)
        return false;
    const std::string_view tail = path.substr(path.size() - 4);
    const char* dat = ".dat";
    for (int i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(tail[static_cast<std::size_t>(i)])) != dat[i])
            return false;
    return true;
}

// A decimal setting: the value when present and within lo..hi, else the fallback.
int ReadClamped(const std::string& key, const char* name, int lo, int hi, int fallback) {
    // A value outside the range is replaced by the fallback, not moved to the nearer limit:
    // WebSparkDays with 0..7 and the fallback 2 reads a stored 9 as 2. An empty key gives the
    // fallback as well.
    const auto text = key.empty() ? std::nullopt : Settings().GetValue(key, name);
    if (!text)
        return fallback;
    const int v = RegTextToInt(*text);
    return v >= lo && v <= hi ? v : fallback;
}

// Copies text into a record field the device thread reads at the same time, character by
// character, NUL-terminated and cut to the field.
template <std::size_t N> void StoreText(char (&field)[N], const std::string& text) {
    // The loop runs over the whole field, so the tail of a longer earlier text is overwritten with
    // zeros. The last character is written as NUL in any case: a field of 4 takes "abcdef" as
    // "abc".
    for (std::size_t i = 0; i < N; ++i) {
        const char c = i + 1 < N && i < text.size() ? text[i] : '\0';
        std::atomic_ref<char>(field[i]).store(c, std::memory_order_relaxed);
    }
}

// ADAPTER_NONE has no table and gives null, which the callers test before they index it.
SAdapterInfo* AdapterTable(EAdapterKind adapterKind) {
    return adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters
           : adapterKind == ADAPTER_USB  ? gTVS.g_USBAdapters
                                         : nullptr;
}

std::string AdapterIdText(const SAdapterInfo& a) {
    return std::string(a.szId, strnlen(a.szId, sizeof a.szId));
}

std::string RomText(const SNodeInfo& node) {
    std::string id;
    // Same form as the names of the nodes' settings keys and day files: bytes 6 to 0 as 14 hex
    // digits, family code last. InsertOfflineNodes compares these texts with the key names, so a
    // change of order or case here would make nodes on the bus look offline.
    for (int b = 6; b >= 0; --b)
        id += Fmt("%02X", static_cast<unsigned>(Load(node.abId[b])));
    return id;
}

// The collapse bit of a category in the two masks of a view.
void ClearCollapseBit(SViewState& view, int category) {
    // The first mask holds CAT_RS485 in bit 0 and the categories from CAT_TARVELIN to CAT_S0 one
    // bit above their number; the second holds those from CAT_MODBUS on by their distance from
    // CAT_RS485. A category outside these ranges changes nothing. IsCollapseBitSet uses the same
    // layout, and the masks are stored in the settings, so a change here would shift what users
    // have saved.
    if (category >= CAT_TARVELIN && category <= CAT_S0)
        view.dwCollapsed1 &= ~(1u << (category + 1));
    else if (category == CAT_RS485)
        view.dwCollapsed1 &= ~1u;
    else if (category >= CAT_MODBUS && category <= CAT_SERIALS)
        view.dwCollapsed2 &= ~(1u << (category - CAT_RS485));
}

// Reads the layout that ClearCollapseBit writes. A category without a bit counts as not collapsed.
bool IsCollapseBitSet(const SViewState& view, int category) {
    if (category >= CAT_TARVELIN && category <= CAT_S0)
        return (view.dwCollapsed1 >> (category + 1)) & 1u;
    if (category == CAT_RS485)
        return view.dwCollapsed1 & 1u;
    if (category >= CAT_MODBUS && category <= CAT_SERIALS)
        return (view.dwCollapsed2 >> (category - CAT_RS485)) & 1u;
    return false;
}

// Weather rows: code, unit, image, range, scale start, scale end, zero point, end value.
struct STemplateRow {
    EKind code;
    const char* unit;
    int image;
    std::uint32_t range;
    double scaleStart, scaleEnd, zero, end;
};
// The position in this table is the index a row is inserted with. InsertWeatherRoot takes the
// first 13 rows for a plain station and all 15 for one with UV index and solar radiation, so those
// two have to stay last.
constexpr STemplateRow kWeatherRows[] = {
    {KIND_WS_INDOOR_TEMPERATURE, "°C", 8, 1000, 5, 30, -40, 60},
    {KIND_WS_INDOOR_HUMIDITY, "%", 53, 100, 0, 100, 0, 100},
    {KIND_WS_INDOOR_DEW_POINT, "°C", 168, 1000, 10, 70, -40, 60},
    {KIND_WS_OUTDOOR_TEMPERATURE, "°C", 8, 1000, 5, 30, -40, 60},
    {KIND_WS_OUTDOOR_HUMIDITY, "%", 53, 100, 0, 100, 0, 100},
    {KIND_WS_OUTDOOR_DEW_POINT, "°C", 168, 1000, 10, 70, -40, 60},
    {KIND_WS_WIND_CHILL, "°C", 171, 1000, -5, 30, -40, 60},
    {KIND_WS_PRESSURE, "hPa", 144, 1000, 920, 1080, 950, 1050},
    {KIND_WS_WIND_SPEED, "m/s", 87, 500, 0, 50, 0, 50},
    {KIND_WS_WIND_GUST, "m/s", 88, 500, 0, 50, 0, 50},
    {KIND_WS_WIND_DIRECTION, "°", 70, 16, 0, 360, 0, 360},
    {KIND_WS_RAIN, "mm", 95, 1000, 0, 100, 0, 100},
    {KIND_WS_CLOUD_BASE, "m", 172, 10000, 0, 3000, 0, 10000},
    {KIND_WS_UV_INDEX, "", 170, 1000, 0, 20, 0, 100},
    {KIND_WS_SOLAR_RADIATION, "lx", 169, 5000, 0, 10000, 0, 10000},
};
// These rows take the indexes 0 to 5 under the web server's root. The network row follows with
// index 6, which InsertWebserverRoot passes as a fixed number, so another row here means changing
// that number too.
constexpr STemplateRow kWebserverRows[] = {
    {KIND_WEB_PORT, "", 50, 65535, 0, 65535, 0, 65535},  {KIND_WEB_RECEIVED, "k", 48, 1000, 0, 1000, 0, 1000},
    {KIND_WEB_SENT, "k", 49, 1000, 0, 1000, 0, 1000},    {KIND_WEB_REQUESTS, "", 35, 1000, 0, 1000, 0, 1000},
    {KIND_WEB_VISITORS, "", 36, 1000, 0, 1000, 0, 1000}, {KIND_WEB_CONNECTIONS, "", 35, 10, 0, 10, 0, 10},
};

SStoreHeader TemplateHeader(const STemplateRow& r, int category) {
    // The header starts zeroed and the copy stops one character short of the field, so the unit
    // stays NUL-terminated at any length.
    SStoreHeader h{};
    h.nCategory = category;
    std::strncpy(h.szUnit, r.unit, sizeof h.szUnit - 1);
    h.nImage = r.image;
    h.dwRange = r.range;
    h.dScaleStart = r.scaleStart;
    h.dScaleEnd = r.scaleEnd;
    h.dZeroPoint = r.zero;
    h.dEndValue = r.end;
    return h;
}

// A root row's record: flag word from the decimal "CB0" of its key when below 65536.
std::unique_ptr<CItemInfo> RootInfo(const std::string& key, const std::string& text, int helpId, int image,
                                    std::uint32_t caps) {
    // Without a key, or without a "CB0" in it, the flag word is 0. An unusable number is dropped
    // whole, not cut to 16 bits: 65537 gives 0, not 1.
    auto info = std::make_unique<CItemInfo>();
    const auto cb0 = key.empty() ? std::nullopt : ReadRowValue(key, "CB0");
    const int flags = cb0 ? RegTextToInt(*cb0) : 0;
    info->m_nFlags = flags >= 0 && flags < 65536 ? static_cast<std::uint32_t>(flags) : 0;
    info->m_strText = text;
    info->m_nHelpId = helpId;
    info->m_nImage = image;
    info->m_nCaps = caps;
    return info;
}

// Port kinds of the port log: text and the category whose root they expand (kNoCategory: none).
constexpr CATEGORYTYPE kNoCategory = static_cast<CATEGORYTYPE>(-1);
struct SPortKind {
    int kind;
    const char* text;
    CATEGORYTYPE category;
    // Index into the counts of LogPorts, which has 11 places, so a new number above 10 needs a
    // larger array there.
    int counter; // running counts shared by kinds counted together
};
constexpr SPortKind kPortKinds[] = {
    {PORT_DS9097U_9, "TLN-Adapter.........", kNoCategory, 0},
    {PORT_MODEM, "Modem...............", kNoCategory, 1},
    {PORT_S0, "S0-Adapter..........", CAT_S0, 2},
    {PORT_MODBUS_OWN, "Modbus-Adapter......", CAT_MODBUS, 3},
    {PORT_MODBUS_INI, "UniModbus-Adapter......", CAT_MODBUSDEV, 4},
    {PORT_RS485, "RS485-Adapter.......", CAT_MODBUS, 3},
    {PORT_GPS, "GPS-Receiver........", CAT_POSITION, 5},
    {PORT_GSM, "GSM-Device..........", CAT_PHONE, 6},
    {PORT_X10, "X10-Device..........", CAT_POWERLINE, 7},
    {PORT_MFC, "MFC-Device..........", CAT_MFCIO, 8},
    {PORT_NOTHING, nullptr, kNoCategory, 9},
    {PORT_NOT_PROBED, "Untested Device.....", kNoCategory, 10},
};

// One list for the whole run, created at the first call. InsertWebserverRoot fills it and
// InsertNetAdapterItem reads it, so the latter inserts nothing before a live web server root has
// loaded the adapters.
std::vector<CNetAdapterInfo>& NetAdapterTable() {
    static std::vector<CNetAdapterInfo> adapters;
    return adapters;
}

} // namespace

// ---- build settings ----

void CDeviceTree::ReloadSerialDeviceItems() {
    // The count is clamped to the table because it is a plain loop bound read from shared state.
    const int count = std::clamp(Load(gTVS.nSerialDevices), 0, SERIAL_DEVICE_SLOTS);
    for (int slot = 0; slot < count; ++slot) {
        SSerialDevice& device = gTVS.g_SerialDevices[slot];
        const int port = Load(device.nPort);
        // A slot without a COM number has no settings to look up; it keeps the texts it has.
        if (port < 1)
            continue;
        const SSerialDeviceConfig config = ReadSerialDeviceConfig(port, slot);
        StoreText(device.szValForm, config.valForm);
        StoreText(device.szValUnit, config.valUnit);
        std::atomic_ref<std::int32_t>(device.nNewLine).store(config.newLine, std::memory_order_relaxed);
        std::atomic_ref<std::int32_t>(device.nKalman).store(config.kalman, std::memory_order_relaxed);
    }
}

// Reads the settings afresh into gTVS at each build, so a changed value takes effect with the next
// build. A missing or unusable number falls back to its default and does not keep the value of the
// build before.
void CDeviceTree::ReadBuildSettings() {
    const std::string app = GetRegKeyName(REG_APPLICATION);
    const std::string web = GetRegKeyName(CAT_WEBSERVER);
    const std::string wmbus = RowFolderPath(RowKeyFolder(CAT_WMBUS, 0, ""));

    const auto ll = Settings().GetValue(app, "LL");
    gTVS.nLogLevel = ll ? RegTextToInt(*ll) : -1;
    gTVS.nWebSparkDays = ReadClamped(web, "WebSparkDays", 0, 7, 2);
    gTVS.dwLineFormat = static_cast<dword>(ReadClamped(web, "LineFormat", 1, 0x7FFFFFFF, LINEFMT_DEFAULT));
    gTVS.nWebLineWidth = ReadClamped(web, "LineWidth", 1, 4, 1);
    // The mere presence of the value switches the sound on; its content is not looked at. Just bit
    // 0 is changed, as the word may carry other settings.
    if (Settings().KeyExists(wmbus) && Settings().GetValue(wmbus, "NEW_DEVICE_SOUND"))
        gTVS.dwWMBusSettings |= 1u;
    else
        gTVS.dwWMBusSettings &= ~1u;
    const auto debugId = Settings().GetValue(wmbus, "WMBusDebugId");
    gTVS.dwWMBusDebugId = debugId ? static_cast<dword>(RegTextToHex(*debugId)) : 0;

    const int slew = ReadClamped(app, "SLEW", 0, 14, 10);
    const int write1 = ReadClamped(app, "WRITE1LOW", 0, 14, 8);
    const int sample = ReadClamped(app, "SAMPLEOFFSET", 0, 14, 14);
    // A generic lambda, because the two state tables are filled through the same three member
    // names. The values go to the records of all ports, used or not, so an adapter found later has
    // them already.
    auto apply = [&](auto& state) {
        StoreRelaxed(state.nSlew, slew);
        StoreRelaxed(state.nWrite1Low, write1);
        StoreRelaxed(state.nSampleOffset, sample);
    };
    for (int port = 0; port < MAX_PORTS; ++port) {
        apply(gTVS.g_DS2480State[port]);
        apply(gTVS.g_DS2490State[port]);
    }
    const auto glTest = Settings().GetValue(app, "GLTest");
    gTVS.nGLTest = glTest ? RegTextToInt(*glTest) : -1;
    gTVS.nGLCurrencySymbol = ReadClamped(app, "GLCurrencySymbol", 36, 0x7FFFFFFF, 128);
    ReadCollapseMasks();
}

// The fallback -1 stands for "nothing stored", which works because valid masks are 0 or above. In
// that case the mask in memory stays as it is. InitializeGrid calls this twice: with the other
// settings, and again after LogPorts has cleared bits.
void CDeviceTree::ReadCollapseMasks() {
    const std::string app = GetRegKeyName(REG_APPLICATION);
    for (int view = 0; view < 9; ++view) {
        const int cr1 = ReadClamped(app, Fmt("CR1_%d", view).c_str(), 0, 0x7FFFFFFF, -1);
        const int cr2 = ReadClamped(app, Fmt("CR2_%d", view).c_str(), 0, 0x7FFFFFFF, -1);
        if (cr1 >= 0)
            gTVS.g_ViewState[view].dwCollapsed1 = static_cast<std::uint32_t>(cr1);
        if (cr2 >= 0)
            gTVS.g_ViewState[view].dwCollapsed2 = static_cast<std::uint32_t>(cr2);
    }
}

// ---- the port log ----

void CDeviceTree::LogPorts() {
    // One running count per counter number of kPortKinds, not per port kind.
    int counts[11] = {};
    for (int port = 1; port < MAX_PORTS; ++port) {
        const int kind = Load(gTVS.aPortInfo[port].PortType);
        for (const SPortKind& k : kPortKinds) {
            if (k.kind != kind)
                continue;
            // Kinds that share a counter are numbered on: a PORT_MODBUS_OWN on port 3 and a
            // PORT_RS485 on port 5 are logged as 1 and 2. A kind without text is counted but
            // writes no line.
            const int n = ++counts[k.counter];
            if (k.text)
                GridLogMessage("APP", k.text, Fmt("%d", n).c_str(), port);
            // Clearing the bit lets the root of a device that is present open in the views 0 to 4.
            // The change is to the masks in memory; a mask stored in the settings replaces it when
            // ReadCollapseMasks runs again.
            if (k.category != kNoCategory)
                for (int view = 0; view <= 4; ++view)
                    ClearCollapseBit(gTVS.g_ViewState[view], k.category);
            break;
        }
    }
}

// ---- the web server ----

int CDeviceTree::StartWebServer() {
    // Returns the port the server listens on, or 0 when none was started. Without a stored
    // "TLN-PORT" the port is 80.
    const std::string web = GetRegKeyName(CAT_WEBSERVER);
    const auto value = web.empty() ? std::nullopt : Settings().GetValue(web, "TLN-PORT");
    int port = value ? RegTextToInt(*value) : 80;
    // A second instance moves to a port of its own, whatever the setting says, since two processes
    // cannot normally listen on the same one.
    if (gTVS.bOtherInstance)
        port = 8082;
    // Ports below 80 start no server: the root then says it is not started.
    const SGridLiveServices& services = GridLiveServices();
    // The services are optional hooks, so each is tested before it is called. A stored port of 79
    // or less is the way to run without a server.
    if (port <= 79 || !services.RestartWebServer)
        return 0;
    // A server that listens there already (a service serves from before its search on) goes on.
    if (services.WebServerPort && services.WebServerPort() == port)
        return port;
    // The answer is the port the service reports, not the one asked for, so the root's text
    // follows what the server says about itself.
    services.RestartWebServer(port, 3000);
    return services.WebServerPort ? services.WebServerPort() : 0;
}

CTreeItem* CDeviceTree::InsertWebserverRoot(const char* dayFolder) {
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = GetRegKeyName(CAT_WEBSERVER);
    CTreeItem* root = m_tree.InsertRootItem(RootInfo(key, Str(20316), 19193, 36, 0));
    if (!root)
        return nullptr;
    SetRootCell(root, COL_GROUP - 1, Str(20141));
    SetRootCell(root, COL_LOCATION - 1, GetKindLocationText(ADAPTER_NONE, KIND_SYSTEM, 0, 0, 0));
    if (!dayFolder) {
        // m_nWebPortStarted comes from StartWebServer, which InitializeGrid runs before it locks
        // the tree; inserted without that step the root shows the result of an earlier start. A
        // stored day leaves both the name cell and the fact bit alone.
        if (m_nWebPortStarted < 1) {
            SetRootCell(root, COL_NAME - 1, Str(20132));
            ClearFact(0x1);
        } else {
            SetRootCell(root, COL_NAME - 1, GetKindLocationText(ADAPTER_NONE, KIND_SYSTEM, 0, 0, 0));
            SetFact(0x1);
        }
    }
    SetRootColours(root, key);
    for (int i = 0; i < static_cast<int>(std::size(kWebserverRows)); ++i)
        InsertDeviceItem(ADAPTER_NONE, dayFolder, root, nullptr, i, kWebserverRows[i].code,
                         TemplateHeader(kWebserverRows[i], CAT_WEBSERVER), 0);

    // Live: the network row and one row per adapter (the first eight).
    if (!dayFolder) {
        std::vector<CNetAdapterInfo>& adapters = NetAdapterTable();
        adapters.clear();
        std::size_t needed = 0;
        // The first call passes no buffer and just asks for the size in bytes. A size of 0 leaves
        // the list empty, and then no network row is made.
        if (CNetAdapterInfo::Load(nullptr, 0, needed) == 122 || needed == 0) {
            adapters.resize(needed / sizeof(CNetAdapterInfo));
            // The set of adapters can change between the two calls. If the second one fails, the
            // list is emptied, so no rows are made from entries that were not filled.
            if (!adapters.empty() &&
                CNetAdapterInfo::Load(adapters.data(), adapters.size() * sizeof(CNetAdapterInfo), needed) != 0)
                adapters.clear();
        }
        if (!adapters.empty())
            if (CTreeItem* network = InsertNetAdapterItem(nullptr, root, 6, 0, 0)) {
                // Channel 0 is the network row itself, so adapter k - 1 of the list gets channel
                // k. With three adapters the channels are 1 to 3 below the one network row.
                const int count = std::min(static_cast<int>(adapters.size()), 8);
                for (int k = 1; k <= count; ++k)
                    InsertNetAdapterItem(nullptr, network, 6, k, k - 1);
            }
    }
    m_tree.RefreshRow(root);
    return root;
}

// Inserts the network row (channel 0) or the row of one adapter below it. Null comes back for a
// missing parent, an empty adapter list, or an index or channel outside the node table, so the
// caller can skip the child rows.
CTreeItem* CDeviceTree::InsertNetAdapterItem(const char* dayFolder, CTreeItem* parent, int n, int channel,
                                             int adapter) {
    const std::vector<CNetAdapterInfo>& adapters = NetAdapterTable();
    if (!parent || adapters.empty() || n < 0 || n >= static_cast<int>(std::size(gTVS.aWebserverNodes)) || channel < 0 ||
        channel >= SNodeInfo::kChannels)
        return nullptr;
    const CNetAdapterInfo& a =
        adapters[static_cast<std::size_t>(std::clamp(adapter, 0, static_cast<int>(adapters.size()) - 1))];
    const bool stored = dayFolder != nullptr;
    // InsertWebserverRoot calls this while it holds the same lock, so the write lock has to allow
    // its own thread to take it again. The same goes for the root inserters called from
    // InitializeGrid.
    CTreeWriteLock lock(m_tree.Lock());
    const EKind type = channel == 0 ? KIND_NETWORK_ADAPTER : KIND_IP_ADDRESS;
    auto info = std::make_unique<CItemInfo>();
    info->m_nHelpId = static_cast<int>(GetKindNameId(type, 0, 0));
    // Texts count from 1: index 6 gives "07" for the network row and "07.2" for its second
    // adapter.
    info->m_strText = channel == 0 ? Fmt("%02d", n + 1) : Fmt("%02d.%d", n + 1, channel);
    // Trailing white space goes before the cut, so padding does not use up the 31 characters.
    std::string description = a.GetDescription();
    while (!description.empty() && std::isspace(static_cast<unsigned char>(description.back())))
        description.pop_back();
    if (description.size() > 31)
        description.resize(31);

    // Two digits of index, ten zeros and the kind. The adapter rows of one index share this ID;
    // the channel added by ChannelIdText and RowKeyPath is what keeps their files and keys apart.
    const std::string id = Fmt("%02X%010X%02X", n, 0, type);
    info->m_pStorage.reset(new CStorage(dayFolder, nullptr, ChannelIdText(id, channel).c_str(), STORE_DAY_SLOTS,
                                        KIND_NETWORK_ADAPTER, 0, 0, 1));
    const COLORREF colour = GetKindDefaultColor(type, 0, 0);
    // The request borrows: its store pointer belongs to info, and its default function refers to
    // locals of this method. It has to be used up by FillRowCells before info is moved into the
    // tree.
    SRowCellRequest request;
    request.type = type;
    request.keyPath = RowKeyPath(RowKeyFolder(CAT_WEBSERVER, 0, ""), id, channel);
    request.storedDay = stored;
    // Value numbers end at 25 even when the stored-day view has a 27th column. A narrower tree
    // lowers the limit, 10 columns to 9; with no columns yet the full 25 are filled.
    request.lastValue = std::min(m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25, 25);
    request.store = info->m_pStorage.get();
    request.defaultText = [&](int i) -> std::string {
        const bool net = channel == 0;
        switch (i) {
        case 1:
            return id;
        case 3:
            return GetKindGroupText(type, 0, 0);
        case 4:
            return net ? a.GetAdapterTypeName() : description;
        case 5:
            return GetKindLocationText(ADAPTER_NONE, type, 0, 0, 0);
        case 6:
            return net ? "-1" : "999";
        case 7:
            return net ? "k" : "";
        case 8:
        case 11:
            return "0";
        case 9:
            return "0 %";
        case 10:
        case 12:
        case 13:
            return net ? "1000" : "8";
        case 14:
            return net ? "0" : "";
        case 16:
            return net ? "1000" : "";
        case 22:
            return Fmt("%06X", static_cast<unsigned>(colour & 0xFFFFFF));
        case 23:
            return "A0A0FF";
        case 24:
            return "6F6F6F";
        case 25:
            return Fmt("%06X", static_cast<unsigned>(GetContrastTextColor(colour) & 0xFFFFFF));
        default:
            return std::string();
        }
    };
    FillRowCells(request, *info);
    info->m_nImage = GetKindImage(type, 0, 0);
    if (channel == 0) {
        info->SetControlType(COL_UNIT - 1, CItemInfo::COMBOBOX);
        info->SetColumnList(COL_UNIT - 1, {"k", "M"});
    }
    info->m_nCaps = GetKindFlags(KIND_IP_ADDRESS, 0, 0, stored);
    // The tree takes over the record here and info is empty afterwards, so image, editors and
    // capabilities have to be set above.
    CTreeItem* item = m_tree.InsertItem(parent, std::move(info), true);
    SNodeInfo& rec = gTVS.aWebserverNodes[n];
    rec.SetMin(0, 2147483647.0);
    rec.SetMax(0, -2147483648.0);
    StoreRelaxed(rec.abId[0], static_cast<std::uint8_t>(KIND_IP_ADDRESS));
    if (!stored && channel > 0)
        rec.AddFlags(channel, 0x20);
    return item;
}

// ---- the weather station ----

CTreeItem* CDeviceTree::InsertWeatherRoot(const char* dayFolder, int rowSet) {
    // Makes the weather root with 0, 13 or 15 rows of kWeatherRows. rowSet matters for a stored
    // day alone; the live view goes by the state of the station.
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = GetRegKeyName(CAT_WEATHER);
    CTreeItem* root = m_tree.InsertRootItem(RootInfo(key, "WEATHER-I/O", 22465, 167, 0x4000));
    if (!root)
        return nullptr;
    SetRootCell(root, COL_NAME - 1, Str(22466));
    SetRootCell(root, COL_GROUP - 1, Str(22464));
    // A station on a serial port shows where it is and how fast it talks.
    const int port = Load(gTVS.g_WeatherStation.nPort);
    if (port >= 1) {
        SetRootCell(root, COL_LOCATION - 1, Fmt("COM %3d", port));
        SetRootCell(root, COL_VALUE - 1, Fmt("%d bd", Load(gTVS.g_WeatherStation.nBaud)));
    }
    SetRootColours(root, key);
    int rows = 13;
    // In the live view state 20, or 74 and above, gives all 15 rows; any other state keeps the 13
    // set above.
    if (!dayFolder) {
        const int state = GetWeatherState();
        if (state == 20 || state >= 74)
            rows = 15;
    } else if (HasDatExtension(dayFolder)) {
        rows = 0; // a weather protocol file: its import fills the root
    } else if (rowSet == 2) {
        rows = 15;
    }
    for (int i = 0; i < rows; ++i) {
        // For a stored day the header carries the category and nothing else, so the units and
        // scales of the live template are not passed on as if they belonged to that day.
        SStoreHeader h = dayFolder ? SStoreHeader{} : TemplateHeader(kWeatherRows[i], CAT_WEATHER);
        h.nCategory = CAT_WEATHER;
        InsertDeviceItem(ADAPTER_NONE, dayFolder, root, nullptr, i, kWeatherRows[i].code, h, 0);
    }
    m_tree.RefreshRow(root);
    return root;
}

// ---- 1-Wire adapter roots ----

void CDeviceTree::InsertAdapterNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* root,
                                    const std::string& id, int index, EKind family, SStoreHeader& h, int board,
                                    bool offline, int baroFlag) {
    // The caller reuses one header for all its nodes, so the unit field is cleared before the new
    // unit goes in. Scale end and end value are set to the same number; scale start and zero point
    // are left as the caller gave them.
    auto set = [&h](const char* unit, std::uint32_t range, double end) {
        std::memset(h.szUnit, 0, sizeof h.szUnit);
        std::strncpy(h.szUnit, unit, sizeof h.szUnit - 1);
        h.dwRange = range;
        h.dScaleEnd = end;
        h.dEndValue = end;
    };
    // A live node on the bus passes no ID text to the general inserters, just its index in the
    // adapter's node buffer. Offline and stored nodes have no place there, so their ID text has to
    // name them. The family inserters get the ID in either case.
    const char* idText = offline || dayFolder ? id.c_str() : nullptr;
    const int reduced = offline ? -1 : 0;
    switch (family) {
    case KIND_NONE:
        return;
    case KIND_RELAY:
        InsertSwitchNode(adapterKind, dayFolder, root, id.c_str(), index, reduced, board);
        return;
    case KIND_THERMOMETER_S:
    case KIND_THERMOMETER:
        InsertTemperatureNode(adapterKind, dayFolder, root, id.c_str(), index, reduced, board, family);
        return;
    case KIND_SWITCH_2:
    case KIND_RADIO_SWITCH:
    // Only a KIND_SWITCH_2 that is not offline keeps the barometer flag, so a caller may pass it
    // for any node, as InsertStoredAdapterRoot does.
    case KIND_RELAY_3A:
        InsertPioNode(adapterKind, dayFolder, root, id.c_str(), index, reduced, board, family,
                      family == KIND_SWITCH_2 && !offline ? baroFlag : 0);
        return;
    case KIND_AD_CONVERTER:
        InsertAdcNode(adapterKind, dayFolder, root, id.c_str(), index, reduced, board);
        return;
    case KIND_BATTERY:
        InsertBatteryMonitorNode(adapterKind, dayFolder, root, id.c_str(), index, reduced, board);
        return;
    case KIND_THERMOCOUPLE:
        // An offline thermocouple leaves the switch and gets the generic row at the end. An
        // offline KIND_ADAPTER_81 takes the same way.
        if (offline)
            break;
        InsertThermocoupleNode(adapterKind, dayFolder, root, id.c_str(), index, reduced, board);
        return;
    case KIND_ADAPTER:
    case KIND_ADAPTER_81:
        if (offline && family == KIND_ADAPTER_81)
            break;
        set("", 32, 32.0);
        InsertDeviceItem(adapterKind, dayFolder, root, idText, index, family, h, board);
        return;
    case KIND_COUNTER:
        set("", 100, 100.0);
        h.nImage = 12;
        InsertNode(adapterKind, dayFolder, root, idText, index, family, h, board);
        return;
    case KIND_POTENTIOMETER:
        if (!offline)
            DebugOut("InsertOther %d\n", 44);
        set("%", 255, 255.0);
        // The second call replaces the first: an offline potentiometer shows 0 to 100 %, one on
        // the bus or of a stored day 0 to 255.
        if (offline)
            set("%", 100, 100.0);
        InsertDeviceItem(adapterKind, dayFolder, root, idText, index, family, h, board);
        return;
    default:
        break;
    }
    // Any other family: one generic row.
    if (!offline)
        DebugOut("InsertOther %d\n", family);
    set("%", 100, 100.0);
    InsertDeviceItem(adapterKind, dayFolder, root, idText, index, family, h, board);
}

// Inserts the root of one adapter and, in the live view, a row for each node in its buffer.
// Without an adapter on a port it becomes a placeholder root with another image and texts. Given a
// day folder it makes the root alone; the node rows of a stored day come from
// InsertStoredAdapterRoot.
CTreeItem* CDeviceTree::InsertOnlineRoot(EAdapterKind adapterKind, const char* dayFolder, int buildCount,
                                         int adapterIndex, int serialCount) {
    (void)serialCount;
    CTreeWriteLock lock(m_tree.Lock());
    SAdapterInfo* table = AdapterTable(adapterKind);
    // ADAPTER_NONE and an index outside the table both give a null adapter, which the code below
    // treats as not present.
    SAdapterInfo* adapter = table && adapterIndex >= 0 && adapterIndex < 8 ? &table[adapterIndex] : nullptr;
    const int port = (dayFolder || !adapter) ? 0 : Load(adapter->nPort);
    const bool present = port >= 1 || dayFolder != nullptr;

    auto info = std::make_unique<CItemInfo>();
    info->m_nHelpId = 19190;
    // USB adapters are lettered and serial ones numbered from 1: index 0 gives "Tarvelin A" or
    // "Tarvelin 1". The placeholder is "Tarvelin 0".
    info->m_strText = adapterKind == ADAPTER_USB
                          ? Fmt("Tarvelin %c", 'A' + adapterIndex)
                          : Fmt("Tarvelin %d", adapterKind == ADAPTER_SERIAL ? adapterIndex + 1 : 0);
    info->m_nImage = present ? 5 : 6;
    info->m_nCaps = 0x4000;
    CTreeItem* root = m_tree.InsertRootItem(std::move(info));
    if (!root)
        return nullptr;
    SetRootCell(root, COL_ID - 1, dayFolder ? std::string("0") : Fmt("%d", buildCount));
    if (present) {
        SetRootCell(root, COL_GROUP - 1, Str(20139));
        const bool usb = adapterKind == ADAPTER_USB;
        // USB ports are numbered above 1536 in the shared port numbering, so port 1537 is shown as
        // USB 1. For a stored day the bus alone is shown, as the port is not read then.
        SetRootCell(root, COL_LOCATION - 1,
                    dayFolder ? std::string(usb ? "USB" : "COM")
                              : Fmt(usb ? "USB %3d" : "COM %3d", usb ? port - 1536 : port));
    } else {
        SetRootCell(root, COL_NAME - 1, Str(20133));
        SetRootCell(root, COL_GROUP - 1, Str(20137));
        SetRootCell(root, COL_LOCATION - 1, Str(20109));
    }
    // The colours come from the adapter's key (the placeholder uses the USB record's id).
    const SAdapterInfo& keyed = adapterKind == ADAPTER_SERIAL ? gTVS.g_TLNAdapters[std::clamp(adapterIndex, 0, 7)]
                                                              : gTVS.g_USBAdapters[std::clamp(adapterIndex, 0, 7)];
    const std::string keyedId = AdapterIdText(keyed);
    SetRootColours(root, keyedId.empty() ? std::string() : RowFolderPath(RowKeyFolder(CAT_TARVELIN, 0, keyedId)));

    if (present && adapter) {
        const std::time_t t = static_cast<std::time_t>(Load(adapter->tLastInit));
        std::tm tm{};
        if (localtime_r(&t, &tm))
            SetRootCell(root, COL_NAME - 1,
                        Fmt("%02d.%02d.%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                            tm.tm_min, tm.tm_sec));
        else
            SetRootCell(root, COL_NAME - 1, "00.00.00 -1:-1:-1");
    }

    int nodes = 0;
    if (!dayFolder && adapter && present) {
        SNodeInfo* buffer = std::atomic_ref<SNodeInfo*>(adapter->pNodes).load();
        // The count is clamped to the buffer's size, and a missing buffer counts as no nodes, so
        // the loop below stays inside the buffer.
        nodes = buffer ? std::clamp(Load(adapter->nNodes), 0, SAdapterInfo::kNodes) : 0;
        SStoreHeader header{};
        header.nCategory = CAT_TARVELIN;
        const bool baro = adapter->nBarometers.load(std::memory_order_relaxed) > 0;
        for (int i = 0; i < nodes; ++i) {
            SNodeInfo& node = buffer[i];
            // Channels 0 to 4 are put back to "not set" before the rows are made, so extremes from
            // before this build are not carried on.
            for (int ch = 0; ch <= 4; ++ch) {
                node.SetMin(ch, 2147483647.0);
                node.SetMax(ch, -2147483648.0);
            }
            const auto family = static_cast<EKind>(Load(node.abId[0]));
            int baroFlag = 0;
            if (family == KIND_SWITCH_2 && baro) {
                // Compares all eight ROM bytes, including byte 7, which the ID text leaves out.
                auto same = [&node](const std::uint8_t* rom) {
                    for (int b = 0; b < 8; ++b)
                        if (Load(node.abId[b]) != rom[b])
                            return false;
                    return true;
                };
                // A barometer pair is two switches shown as one row: the one with abRomA is
                // skipped, the one with abRomB gets the flag. The index i still counts the skipped
                // node, because it has to stay the node's place in the buffer.
                if (same(adapter->aBarometers[0].abRomA))
                    continue; // the read switch of a barometer pair has no row of its own
                baroFlag = same(adapter->aBarometers[0].abRomB) ? 1 : 0;
            }
            InsertAdapterNode(adapterKind, nullptr, root, RomText(node), i, family, header, adapterIndex, false,
                              baroFlag);
            node.AddFlags(0, 0x20);
        }
        // Counts the nodes in the buffer, so the skipped switch of a barometer pair is included.
        SetRootCell(root, COL_VALUE - 1, Fmt("%d", nodes));
    }
    m_tree.RefreshRow(root);
    if (!dayFolder) {
        const std::string id =
            adapter && adapterKind != ADAPTER_NONE ? AdapterIdText(*adapter) : std::string("NoAdapter");
        GridLogMessage(Fmt("TK%d", adapterIndex + 1).c_str(), "Nodes found at......", id.c_str(),
                       adapter && adapterKind != ADAPTER_NONE ? nodes : 0);
    }
    return root;
}

// Builds the root of one adapter from the files in its subfolder of a stored day. The file names
// alone decide which nodes there are; the live node buffers are not read. A day folder is
// required, and a folder that cannot be opened leaves a root with the count 0.
CTreeItem* CDeviceTree::InsertStoredAdapterRoot(EAdapterKind adapterKind, const char* dayFolder,
                                                const std::string& adapterFolder, int adapterIndex) {
    if (!dayFolder)
        return nullptr;
    CTreeWriteLock lock(m_tree.Lock());
    auto info = std::make_unique<CItemInfo>();
    info->m_nHelpId = 19190;
    info->m_strText = adapterKind == ADAPTER_USB
                          ? Fmt("Tarvelin %c", 'A' + adapterIndex)
                          : Fmt("Tarvelin %d", adapterKind == ADAPTER_SERIAL ? adapterIndex + 1 : 0);
    info->m_nImage = 5;
    info->m_nCaps = 0x4000;
    CTreeItem* root = m_tree.InsertRootItem(std::move(info));
    if (!root)
        return nullptr;
    SetRootCell(root, COL_ID - 1, "0");
    SetRootCell(root, COL_GROUP - 1, Str(20139));
    SetRootCell(root, COL_LOCATION - 1, adapterKind == ADAPTER_USB ? "USB" : "COM");
    // The name becomes part of a file path and of a settings key, so it has to pass the ID text
    // test first. A refused or empty one is replaced by "NoAdapterPath" and the default colours.
    const bool safeFolder = IsSafeIdText(adapterFolder, adapterFolder.size()) && !adapterFolder.empty();
    SetRootColours(root, safeFolder ? RowFolderPath(RowKeyFolder(CAT_TARVELIN, 0, adapterFolder)) : std::string());

    // The node files: "<14 hex digits>_0.TLN"; other channels' files and other names are skipped.
    std::vector<std::string> ids;
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::path(dayFolder) / (safeFolder ? adapterFolder : "NoAdapterPath");
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // 14 digits plus "_0.TLN" make 20 characters, and a two-digit channel makes 21. Anything
        // of another length is passed over without a log line.
        const std::string name = entry.path().filename().string();
        if (name.size() != 20 && name.size() != 21)
            continue;
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!upper.ends_with(".TLN"))
            continue;
        const std::string id = upper.substr(0, 14);
        const bool hex =
            std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!hex || upper[14] != '_') {
            DebugOut("SkipDayFile %s\n", name.c_str());
            continue;
        }
        // One file stands for each node: "_0.TLN" names it, while "_1.TLN" or "_10.TLN" belongs to
        // a further channel and would list the node again.
        if (upper.substr(15) == "0.TLN")
            ids.push_back(id);
    }
    // A directory is read in no fixed order; sorting gives the rows the same indexes each time the
    // day is opened. It also comes before the cut, so with too many files the highest IDs are the
    // ones dropped.
    std::sort(ids.begin(), ids.end());
    if (ids.size() > static_cast<std::size_t>(SAdapterInfo::kNodes))
        ids.resize(SAdapterInfo::kNodes);

    // The row inserters take this name as their adapter ID through AdapterId. It is a member and
    // would outlive this method, so it is cleared after the loop; a return added in between would
    // leave it set for the next adapter.
    SetStoredAdapterId(safeFolder ? adapterFolder : std::string());
    SStoreHeader header{};
    header.nCategory = CAT_TARVELIN;
    int index = 0;
    for (const std::string& id : ids) {
        const std::optional<EKind> family = FamilyCodeOfIdText(id);
        if (!family || *family == KIND_NONE)
            continue;
        // The index moves on just for IDs with a known family, so the rows are numbered without
        // gaps and the count shown below equals the index reached.
        InsertAdapterNode(adapterKind, dayFolder, root, id, index++, *family, header, adapterIndex, false, 1);
    }
    SetStoredAdapterId(std::string());
    SetRootCell(root, COL_VALUE - 1, Fmt("%d", index));
    if (m_tree.GetColumnCount() > 26)
        SetRootCell(root, 25, std::string());
    m_tree.RefreshRow(root);
    return root;
}

// Counts the nodes that have settings below the adapter's key but are not on the bus now, and
// inserts their rows when parent is given. With a null parent it makes no rows: InitializeGrid
// uses that to learn whether an offline root is needed at all. It returns the number counted, at
// most 32.
int CDeviceTree::InsertOfflineNodes(EAdapterKind adapterKind, CTreeItem* parent, int adapterIndex) {
    SAdapterInfo* table = AdapterTable(adapterKind);
    if (!table || adapterIndex < 0 || adapterIndex >= 8)
        return 0;
    SAdapterInfo& adapter = table[adapterIndex];
    const std::string adapterId = AdapterIdText(adapter);
    // The adapter's own ID has to end in the family code of its kind. A missing or foreign ID has
    // no key to search, so nothing is listed.
    if (FamilyCodeOfIdText(adapterId) != (adapterKind == ADAPTER_SERIAL ? KIND_ADAPTER : KIND_ADAPTER_81))
        return 0;
    const std::string key = RowFolderPath(RowKeyFolder(CAT_TARVELIN, 0, adapterId));
    // The key is created when it does not exist yet, so even a counting call can write to the
    // settings.
    if (!Settings().KeyExists(key) && !Settings().CreateKey(key))
        return 0;

    // The nodes on the bus now are not offline.
    std::vector<std::string> online;
    // The IDs are copied once, so the search below works on one fixed list. Without a buffer the
    // list stays empty, and all stored nodes count as offline.
    if (SNodeInfo* buffer = std::atomic_ref<SNodeInfo*>(adapter.pNodes).load()) {
        const int nodes = std::clamp(Load(adapter.nNodes), 0, SAdapterInfo::kNodes);
        for (int i = 0; i < nodes; ++i)
            online.push_back(RomText(buffer[i]));
    }
    const int nodeCount = Load(adapter.nNodes);
    CTreeWriteLock lock(m_tree.Lock());
    int count = 0;
    SStoreHeader header{};
    for (const std::string& name : Settings().EnumSubKeys(key)) {
        if (count >= 32)
            break;
        // Node keys have names of exactly 14 characters; keys of another length are not nodes.
        if (name.size() != 14 || std::find(online.begin(), online.end(), name) != online.end())
            continue;
        const std::optional<EKind> family = FamilyCodeOfIdText(name);
        if (!family)
            continue;
        // An adapter has an entry among its own nodes. It is kept when it is this adapter's own
        // ID; the entry of another adapter below the same key is passed over.
        if (family == KIND_ADAPTER && name != AdapterIdText(gTVS.g_TLNAdapters[adapterIndex]))
            continue;
        if (family == KIND_ADAPTER_81 && name != AdapterIdText(gTVS.g_USBAdapters[adapterIndex]))
            continue;
        if (parent) {
            GridLogMessage("OFF", "Offline Node........", name.c_str(), nodeCount);
            // A fresh header per node, because InsertAdapterNode writes unit, range, scale and
            // image into it and the next node must not inherit them.
            header = SStoreHeader{};
            header.nCategory = CAT_OFFLINE;
            header.nReducedRow = -1;
            InsertAdapterNode(adapterKind, nullptr, parent, name, count, *family, header, adapterIndex, true, 0);
        }
        ++count;
    }
    return count;
}

// Inserts the root of an adapter's offline nodes. It is made even when none is found, so the
// caller asks InsertOfflineNodes for the count first.
CTreeItem* CDeviceTree::InsertOfflineRoot(EAdapterKind adapterKind, int adapterIndex, int serialCount) {
    SAdapterInfo* table = AdapterTable(adapterKind);
    if (!table || adapterIndex < 0 || adapterIndex >= 8)
        return nullptr;
    CTreeWriteLock lock(m_tree.Lock());
    auto info = std::make_unique<CItemInfo>();
    info->m_nHelpId = 19189;
    info->m_nImage = 22;
    // serialCount moves the numbers of USB adapters behind the serial ones: with two serial
    // adapters the first USB adapter gets "Offline 3".
    info->m_strText = Fmt("Offline %d", adapterIndex + serialCount + 1);
    info->m_nCaps = 0;
    CTreeItem* root = m_tree.InsertRootItem(std::move(info));
    if (!root)
        return nullptr;
    SetRootColours(root, std::string());
    const std::string id = AdapterIdText(table[adapterIndex]);
    const int n = InsertOfflineNodes(adapterKind, root, adapterIndex);
    if (n >= 1) {
        GridLogMessage(Fmt("TK%d", adapterIndex + 1).c_str(), "Offline Nodes at....", id.c_str(), n);
        CTabulorixTree::GetItemInfo(root)->m_nImage = 21;
    }
    // This cell is more than display: DeleteDeviceRow reads the adapter ID back from it to find
    // the settings key of a node.
    SetRootCell(root, COL_ID - 1, id);
    SetRootCell(root, COL_NAME - 1, Str(20133));
    SetRootCell(root, COL_GROUP - 1, Str(20137));
    SetRootCell(root, COL_LOCATION - 1,
                gTVS.nTLNAdapters > 0 ? Fmt("%s %d", Str(20109).c_str(), adapterIndex + 1) : Str(20109));
    SetRootCell(root, COL_VALUE - 1, Fmt("%d", n));
    m_tree.RefreshRow(root);
    return root;
}

// ---- the build ----

int CDeviceTree::InitializeGrid() {
    // Returns 1 after a build and 0 when none was made. Below 32 MiB of available memory no build
    // starts and the old tree stays. If the memory status cannot be read, the build goes ahead.
    SMemoryStatus memory{};
    if (GetMemoryStatus(memory) && memory.ullAvailPhys < 0x2000000ull) {
        DebugOut("---NoMem1 %ld\n", static_cast<long>(memory.ullAvailPhys));
        return 0;
    }
    int expected = 0;
    // Just the call that changes 0 to 1 goes on; a second one meanwhile gives up at once instead
    // of waiting. From here to the fetch_sub at the end there must be no early return, or all
    // later builds would be refused.
    if (!gTVS.nReInitRunning.compare_exchange_strong(expected, 1)) {
        DebugOut("NoInit\n");
        return 0;
    }
    DebugOut("IG 1\n");

    // What was selected, so the same row is selected again after the build.
    {
        // The read lock has its own block, so it is released before the write lock is taken
        // further down. With nothing selected the values of the last selection stay.
        CTreeReadLock read(m_tree.Lock());
        const int row = m_tree.GetSelectedItem();
        if (CTreeItem* item = row >= 0 ? m_tree.GetTreeItem(row) : nullptr) {
            gTVS.nReselectRow = row;
            gTVS.nReselectChannel = m_tree.GetChannelIndex(item);
            gTVS.nReselectShortId = static_cast<std::int32_t>(m_tree.GetItemKeyHash(item));
            gTVS.nReselectCategory = m_tree.GetCategory(item);
        }
    }
    SetOption(OPT_TREE_REBUILDING);
    ReloadSerialDeviceItems();
    ReadBuildSettings();
    gTVS.nReadCycles = gTVS.nTLNAdapters > 0 ? 0 : 2;
    // Taken, not only cleared: a receiver thread that set a sentence kind before its request sees
    // that kind read by this build (phone/GpsThread.cpp).
    gTVS.dwReInitRequest.exchange(0);
    // A meter registered in the record of one that ended gets that record's rows from this build.
    BeginMeterRecordsBuild();
    DebugOut("ShortID %lX\n", static_cast<unsigned long>(static_cast<std::uint32_t>(gTVS.nReselectShortId)));
    // fetch_add gives the number before this build, so 1 is added: the first build is number 1.
    // The adapter roots show it in their ID cell.
    const int build = std::atomic_ref<std::int32_t>(gTVS.nGridInits).fetch_add(1) + 1;

    // The web server restarts before the tree is locked: its open connections read the tree.
    if (gTVS.dwCategories & CATS_WEBSERVER)
        m_nWebPortStarted = StartWebServer();

    {
        CTreeWriteLock lock(m_tree.Lock());
        InitColumns();
        if (m_tree.GetColumnCount() == 0)
            InitColumns();
        DebugOut("+DA1\n");
        if (m_tree.GetRootCount() > 0)
            m_tree.DeleteAll();
        DebugOut("+DA2\n");

        if (gTVS.dwCategories & CATS_INFO)
            InsertInfoRoot();
        // A GSM device switches the phone category on before the test further down that inserts
        // its root. The bit is not cleared again here.
        if (gTVS.nGsmDevices > 0)
            gTVS.dwCategories |= CATS_PHONE;
        const int serial = std::clamp(gTVS.nTLNAdapters, 0, 8);
        const int usb = std::clamp(gTVS.nUSBAdapters, 0, 8);
        const bool offline = gTVS.dwCategories & CATS_OFFLINE;
        for (int n = 0; n < serial; ++n) {
            InsertOnlineRoot(ADAPTER_SERIAL, nullptr, build, n, 0);
            // The first call just counts, so an adapter without offline nodes gets no empty root.
            // The adapter's own root comes first, because its nodes on the bus are what the count
            // leaves out.
            if (offline && InsertOfflineNodes(ADAPTER_SERIAL, nullptr, n) > 0)
                InsertOfflineRoot(ADAPTER_SERIAL, n, 0);
        }
        for (int n = 0; n < usb; ++n) {
            InsertOnlineRoot(ADAPTER_USB, nullptr, build, n, serial);
            if (offline && InsertOfflineNodes(ADAPTER_USB, nullptr, n) > 0)
                InsertOfflineRoot(ADAPTER_USB, n, serial);
        }
        // With no adapter at all a placeholder root is inserted, so the tree still has a Tarvelin
        // row that says so.
        if (serial == 0 && usb == 0)
            InsertOnlineRoot(ADAPTER_NONE, nullptr, build, 0, 0);

        if (gTVS.dwCategories & CATS_KALENDRO)
            InsertKalendroRoot(nullptr);
        InsertLiveDeviceRoots(m_tree);
        LogPorts();
        for (int r = 0; r < std::clamp(gTVS.nGpsDevices, 0, 5); ++r)
            InsertPositionRoot(nullptr, r, KIND_NONE);
        InsertLiveEDLRoot(m_tree);
        if (gTVS.nWeatherStations > 0)
            InsertWeatherRoot(nullptr, 0);
        if (gTVS.dwCategories & CATS_PHONE)
            InsertPhoneRoot(nullptr, nullptr);
        if (gTVS.dwCategories & CATS_WEBSERVER)
            InsertWebserverRoot(nullptr);

        // All these categories are opened first and the collapsed ones closed again below, so a
        // category without a bit in the masks ends up open.
        for (int category = CAT_OFFLINE; category <= CAT_SERIALS; ++category)
            m_tree.ExpandCategory(category);
        const int view = std::clamp(gTVS.nViewType, 0, 8);
        if (view != 3)
            gTVS.g_ViewState[view].dwVisibleColumns &= ~0x2u;

        // The tree is sorted once with the option off and once with it on. The last pass decides
        // the order shown, and the option stays on.
        ClearOption(OPT_SORT_ASCENDING);
        m_tree.SortEx(true);
        SetOption(OPT_SORT_ASCENDING);
        m_tree.SortEx(true);

        // The stored masks win over the categories the port log expanded: what the user
        // collapsed stays collapsed.
        ReadCollapseMasks();
        for (int category = CAT_TARVELIN; category <= CAT_SERIALS; ++category)
            if (IsCollapseBitSet(gTVS.g_ViewState[view], category))
                m_tree.CollapseCategory(category);
        // Sorting and collapsing both change which row stands where, so the row indexes are made
        // last.
        m_tree.UpdateRowIndexes();
    }
    GridLogMessage("APP", "Startfacts..........", Fmt("%08X", static_cast<unsigned>(gTVS.dwFacts.load())).c_str(),
                   build);
    // These two lines end what was begun above, and the order matters: once the counter is back at
    // 0 another build may start and set the option for itself.
    ClearOption(OPT_TREE_REBUILDING);
    gTVS.nReInitRunning.fetch_sub(1);
    return 1;
}

// ---- deleting and adding rows ----

namespace {

// Deletes a key with all its sub-keys, deepest first; false when the key stays.
bool DeleteKeyTree(const std::string& key) {
    // Results for the sub-keys are not looked at; deleting the key itself at the end decides what
    // is returned.
    for (const std::string& sub : Settings().EnumSubKeys(key))
        DeleteKeyTree(key + "\\" + sub);
    return Settings().DeleteKey(key);
}

} // namespace

// Deletes a device row together with its settings and returns 1, or returns 0 with the row still
// there. It works for offline nodes, wireless M-Bus devices and the Kalendro entries numbered
// above 5; a root is refused.
int CDeviceTree::DeleteDeviceRow(CTreeItem* item) {
    CTreeWriteLock lock(m_tree.Lock());
    CTreeItem* root = item ? m_tree.GetRootOf(item) : nullptr;
    if (!root || root == item)
        return 0;
    const int category = m_tree.GetCategory(root);
    // The device row: the child of the root that holds the item.
    CTreeItem* device = item;
    // The item may be a channel row below a device. The climb stops one level under the root, so
    // the whole device is deleted, not a single channel.
    while (CTabulorixTree::GetParentItem(device) && CTabulorixTree::GetParentItem(device) != root)
        device = CTabulorixTree::GetParentItem(device);
    const CItemInfo* info = CTabulorixTree::GetItemInfo(device);
    const CItemInfo* rootInfo = CTabulorixTree::GetItemInfo(root);
    if (!info || !rootInfo)
        return 0;
    const std::string id = info->GetSubItem(0);
    // The ID becomes part of a key that is deleted with everything below it, so it has to be a
    // well-formed text of 14 characters; an empty one could point at the folder of all devices.
    if (!IsSafeIdText(id, 14))
        return 0;

    if (category == CAT_OFFLINE || category == CAT_WMBUS) {
        // The tree can refuse the deletion by returning 0. It is asked before the settings are
        // touched, so a refusal leaves everything in place.
        if (m_tree.OnBeforeDeleteItem(device, -1) == 0)
            return 0;
        // Wireless M-Bus devices are kept per receiver, found by the group of the root. Offline
        // nodes are kept below the adapter whose ID is in the root's first cell.
        const std::string folder = category == CAT_WMBUS ? RowKeyFolder(CAT_WMBUS, m_tree.GetGroupIndex(root), "")
                                                         : RowKeyFolder(CAT_TARVELIN, 0, rootInfo->GetSubItem(0));
        const std::string key = RowKeyPath(folder, id, 0);
        // The key goes before the row. InsertOfflineNodes lists the nodes from these keys, so a
        // row removed while its key stays would be back after the next build.
        if (folder.empty() || !Settings().KeyExists(key) || !DeleteKeyTree(key))
            return 0;
        // After this call device and info must not be used any more, nor item, which may lie below
        // the device. What follows uses the root and the copied texts.
        m_tree.DeleteItem(device, -1);
        const int n = CTabulorixTree::GetChildCount(root);
        CTabulorixTree::GetItemInfo(root)->m_nImage = n > 0 ? 21 : 22;
        SetRootCell(root, COL_VALUE - 1, Fmt("%d", n));
        GridLogMessage("DEL", "DeleteItem..........", key.c_str(), n);
        m_tree.RefreshRow(root);
        return 1;
    }
    // The number is read from the start of the item text: "06" can be deleted, "05" cannot, and a
    // text without a leading number counts as 0 and is kept.
    if (category == CAT_KALENDRO && std::atoi(info->m_strText.c_str()) > 5) {
        if (m_tree.OnBeforeDeleteItem(device, -1) == 0)
            return 0;
        const std::string key = RowKeyPath(RowKeyFolder(CAT_KALENDRO, 0, ""), id, 0);
        if (!Settings().KeyExists(key) || !DeleteKeyTree(key))
            return 0;
        const int type = FamilyCodeOfIdText(id).value_or(KIND_NONE);
        m_tree.DeleteItem(device, -1);
        // The root counts its entries, as after an insert.
        SetRootCell(root, COL_VALUE - 1, Fmt("%d", CTabulorixTree::GetChildCount(root)));
        GridLogMessage("DEL", "DeleteItem..........", key.c_str(), type);
        m_tree.RefreshRow(root);
        return 1;
    }
    return 0;
}

// Adds a further entry of the same kind as the given row to the Kalendro root. Returns the index
// of the new entry, or a negative number when the row does not fit or nothing was added.
int CDeviceTree::InsertKalendroEntry(CTreeItem* item) {
    CTreeWriteLock lock(m_tree.Lock());
    // The row has to lie directly below the Kalendro root; a root itself or a row deeper down is
    // refused.
    CTreeItem* root = CTabulorixTree::GetParentItem(item);
    if (!root || !m_tree.IsRootItem(root) || m_tree.GetCategory(root) != CAT_KALENDRO)
        return -1;
    const CItemInfo* info = CTabulorixTree::GetItemInfo(item);
    if (!info || info->GetSubItem(0).size() != 14)
        return -1;
    const std::optional<EKind> type = FamilyCodeOfIdText(info->GetSubItem(0));
    if (!type)
        return -1;
    // The kind was read from the end of the row's ID, so the new entry copies the kind and not the
    // ID. The root's count is renewed only when an entry was really added.
    const int index = AddKalendroEntry(root, *type);
    if (index >= 0) {
        SetRootCell(root, COL_VALUE - 1, Fmt("%d", CTabulorixTree::GetChildCount(root)));
        m_tree.RefreshRow(root);
    }
    return index;
}
