#include "devtree/StoredDayTree.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/TextScan.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/state/NodeInfo.h"
#include "core/store/DayFiles.h"
#include "core/store/Storage.h"
#include "devtree/DeviceRows.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayNames.h"
#include "devtree/TreeText.h"
#include "grid/DaySelection.h"
#include "grid/GridLog.h"
#include "grid/TreeLock.h"

namespace {

std::mutex g_csWeatherImport;
std::function<int(const std::string&, int)> g_WeatherImport;

bool IsCollapseBitSet(const SViewState& view, int category) {
    if (category >= CAT_TARVELIN && category <= CAT_S0)
        return (view.dwCollapsed1 >> (category + 1)) & 1u;
    if (category == CAT_RS485)
        return view.dwCollapsed1 & 1u;
    if (category >= CAT_MODBUS && category <= CAT_SERIALS)
        return (view.dwCollapsed2 >> (category - CAT_RS485)) & 1u;
    return false;
}

bool EndsWithNoCase(const std::string& s, const char* tail) {
    const std::size_t n = std::char_traits<char>::length(tail);
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) !=
            std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// A name that may be a day file: 20 or 21 characters ending in ".TLN".
bool LooksLikeDayFile(const std::string& name) {
    return (name.size() == 20 || name.size() == 21) && EndsWithNoCase(name, ".TLN");
}

void CheckFolder(const std::filesystem::path& folder, const std::string& prefix, SStoredDayDamage& out, bool adapters) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        const bool directory = it->is_directory(typeError);
        if (adapters && directory && name.size() == 14) {
            CheckFolder(it->path(), name + "/", out, false);
            continue;
        }
        if (!LooksLikeDayFile(name))
            continue;
        const int width = GetSlotWidthForId(name.substr(0, name.size() - 4));
        if (CheckDayFile(it->path().string(), width) != DAYFILE_OK)
            out.files.push_back(prefix + name);
    }
}

// The receivers and boards a stored day can show.
constexpr int kGpsReceivers = 4;
constexpr int kK8055Boards = 4;
constexpr int kK8061Boards = 8;

// The numbers of the receivers or boards whose files a day holds, ascending: a position or board
// file's ID begins with its receiver's or board's number (one hexadecimal digit), so each root
// reads the files of its own unit, whichever units recorded that day.
std::vector<int> UnitNumbers(const std::vector<std::string>& names, int limit) {
    std::vector<int> numbers;
    for (const std::string& name : names) {
        const int n = name.empty() ? -1 : HexDigitValue(name[0]);
        if (n >= 0 && n < limit && std::find(numbers.begin(), numbers.end(), n) == numbers.end())
            numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace

void SetStoredWeatherImport(std::function<int(const std::string& path, int mode)> import) {
    std::lock_guard lock(g_csWeatherImport);
    g_WeatherImport = std::move(import);
}

SStoredDayDamage CStoredDayTree::ScanDayFolder(const std::string& dayFolder) {
    SStoredDayDamage damage;
    CheckFolder(dayFolder, "", damage, true);
    std::sort(damage.files.begin(), damage.files.end());
    return damage;
}

std::string CStoredDayTree::DamageMessage(const SStoredDayDamage& damage) {
    if (damage.files.empty())
        return std::string();
    // The table text names the count with "%d" and the first file with "%s"; both are replaced
    // here, so a translated text is never used as a format.
    std::string text = Str(22890);
    if (const std::size_t at = text.find("%d"); at != std::string::npos)
        text.replace(at, 2, std::to_string(damage.files.size()));
    if (const std::size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, EscapeRegName(damage.files.front())); // control bytes shown as codes
    return text;
}

CTreeItem* CStoredDayTree::InsertInfoHistoryRoot(const char* dayFolder) {
    if (!dayFolder)
        return nullptr;
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = GetRegKeyName(CAT_INFO);
    CTreeItem* root = InsertRoot(std::string(), Str(20310), 19188, 20);
    if (!root)
        return nullptr;
    SetRootCell(root, COL_GROUP - 1, Str(20138));
    SetRootCell(root, COL_LOCATION - 1, GetKindLocationText(ADAPTER_NONE, KIND_MEMORY_LOAD, 0, 0, 0));
    SetRootColours(root, key);
    CFileNames names;
    std::string folder = dayFolder;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    CFindSortedFiles().Find(2, names, folder + "/*", 4);
    std::vector<std::string> files;
    for (const SFindEntry& e : names.Entries())
        if (IsInfoDayFileName(e.name))
            files.push_back(e.name);
    std::sort(files.begin(), files.end());
    if (files.size() > 31)
        files.resize(31);
    // Every row reads the file it is made from: its ID is the file's. An ID made from the row's
    // place would name another file wherever the listing differs from the live root's order
    // (a drive's file sorts between the others).
    int index = 0;
    for (const std::string& file : files) {
        // The names passed IsInfoDayFileName, so each has its family code.
        const EKind type = FamilyCodeOfIdText(file).value_or(KIND_NONE);
        const std::string id = file.substr(0, 14);
        if (type != KIND_FREE_SPACE && file[15] != '0') {
            // Only a drive row names its store by the whole file name; the other Info rows
            // record channel 0 alone, so a file of another channel is none of theirs.
            DebugOut("SkipDayFile %s\n", file.c_str());
            continue;
        }
        if (type == KIND_FREE_SPACE) {
            // A drive: its ID is the file's, the drive's own serial number included.
            SKindRow row;
            row.type = type;
            row.id = id;
            row.channelId = file.substr(0, file.size() - 4);
            row.keyPath = RowKeyPath(RowKeyFolder(CAT_INFO, 0, ""), row.id, 0);
            row.text = Fmt("%02d", index + 1);
            row.name = GetKindDefaultName(type, 0, 0);
            InsertKindRow(dayFolder, root, row);
        } else {
            SStoreHeader header{};
            header.nCategory = CAT_INFO;
            InsertDeviceItem(ADAPTER_NONE, dayFolder, root, id.c_str(), index, type, header, 0);
        }
        ++index;
    }
    SetRootCell(root, COL_VALUE - 1, Fmt("%d", index));
    m_tree.RefreshRow(root);
    return root;
}

int CStoredDayTree::InsertHistoryRoots(const char* dayFolder) {
    if (!dayFolder)
        return 0;
    const std::string path = dayFolder;
    m_damage = SStoredDayDamage{};
    CTreeWriteLock lock(m_tree.Lock());
    if (m_tree.GetColumnCount() == 0)
        InitColumns();
    m_tree.LockRedraw(false);

    // The selected row, to be selected again after the build.
    const int selected = m_tree.GetSelectedItem();
    if (CTreeItem* item = selected >= 0 ? m_tree.GetTreeItem(selected) : nullptr) {
        gTVS.nReselectRow = selected;
        gTVS.nReselectChannel = m_tree.GetChannelIndex(item);
        gTVS.nReselectShortId = static_cast<std::int32_t>(m_tree.GetItemKeyHash(item));
        gTVS.nReselectCategory = m_tree.GetCategory(item);
        DebugOut("hShortID %lX\n", static_cast<unsigned long>(static_cast<std::uint32_t>(gTVS.nReselectShortId)));
    }
    m_tree.DeleteAll();

    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    const std::string fileName = std::filesystem::path(trimmed).filename().string();
    int year = 0, month = 0, day = 0;
    if (!IsYearFolderPath(trimmed) && !ParseDayFileDate(fileName, year, month, day)) {
        m_tree.LockRedraw(true);
        return 0;
    }
    const bool protocolFile = EndsWithNoCase(path, ".dat");

    // What the folder holds, by kind; names not in the program's form are reported and skipped.
    std::vector<SDayFolderEntry> entries;
    std::error_code ec;
    if (!protocolFile)
        for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            entries.push_back({it->path().filename().string(), it->is_directory(typeError)});
        }
    const SDayFolderKinds kinds = ClassifyDayFolder(entries);
    for (const std::string& name : kinds.refused)
        GridLogMessage("ERR", "DayFolderName.......", EscapeRegName(name).c_str(), 0);
    m_damage.refusedNames = kinds.refused;
    auto count = [&](EStoredKind kind) { return StoredRootCount(kind, static_cast<int>(kinds.names[kind].size())); };

    // 1-Wire adapters: serial ones first, then USB ones.
    // Each adapter's rows read their channel records from the adapter record's node buffer, as
    // live rows do: the buffer is made (zeroed) when the adapter has none yet.
    auto adapters = [&](EStoredKind kind, EAdapterKind adapterKind, SAdapterInfo* table) {
        for (int i = 0; i < count(kind); ++i) {
            SAdapterInfo& adapter = table[i];
            if (!AllocAdapterNodes(adapter))
                DebugOut("LowMem H%d\n", i);
            const int port = std::atomic_ref<std::int16_t>(adapter.nPort).load(std::memory_order_relaxed);
            GridLogMessage("APP", "InsertHistoryOnlineRoot", Fmt("%d %d", i, port).c_str(), 0);
            InsertStoredAdapterRoot(adapterKind, dayFolder, kinds.names[kind][static_cast<std::size_t>(i)], i);
        }
    };
    adapters(SK_SERIAL_ADAPTER, ADAPTER_SERIAL, gTVS.g_TLNAdapters);
    adapters(SK_USB_ADAPTER, ADAPTER_USB, gTVS.g_USBAdapters);
    if (gTVS.dwCategories & CATS_KALENDRO)
        InsertKalendroRoot(dayFolder);

    if (count(SK_AIR) > 0)
        InsertAirRoot(dayFolder);
    for (const int r : UnitNumbers(kinds.names[SK_GPS], kGpsReceivers))
        InsertPositionRoot(dayFolder, r, KIND_NONE);
    for (const int r : UnitNumbers(kinds.names[SK_GPS_WIND], kGpsReceivers))
        InsertPositionRoot(dayFolder, r, KIND_NMEA_WIND_SPEED);

    if (protocolFile) {
        InsertEDLRoot(dayFolder);
        std::function<int(const std::string&, int)> import;
        {
            std::lock_guard hook(g_csWeatherImport);
            import = g_WeatherImport;
        }
        // One weather root: the file is read in two passes, counting and then reading. (A second
        // root would show the same station twice.)
        InsertWeatherRoot(dayFolder, 0);
        if (import) {
            import(path, 1);
            import(path, 0);
        }
    } else {
        if (count(SK_EDL) > 0)
            InsertEDLRoot(dayFolder);
        if (count(SK_WEATHER15) > 0)
            InsertWeatherRoot(dayFolder, 2);
        else if (count(SK_WEATHER13) > 0)
            InsertWeatherRoot(dayFolder, 1);
    }
    if (count(SK_S0) > 0)
        InsertS0Root(dayFolder);
    if (count(SK_RS485) > 0)
        InsertRS485Root(dayFolder);
    const EStoredKind modbus = kinds.names[SK_MODBUS].empty() ? SK_MODBUS2 : SK_MODBUS;
    for (int b = 0; b < count(modbus); ++b)
        InsertModbusRoot(dayFolder, b, kinds.names[modbus][static_cast<std::size_t>(b)]);
    if (count(SK_WMBUS) > 0)
        InsertWMBusRoot(dayFolder, 0);
    for (int c = 0; c < count(SK_MFC); ++c)
        InsertMfcIoRoot(dayFolder, c);
    for (const int b : UnitNumbers(kinds.names[SK_K8055], kK8055Boards))
        InsertK8055Root(dayFolder, b);
    for (const int b : UnitNumbers(kinds.names[SK_K8061], kK8061Boards))
        InsertK8061Root(dayFolder, b);
    // A modem's files are named by its identity, or by the rows' places (before the modem
    // identified itself, and in files recorded until now for an IMEI of 15 digits), which the
    // first row's file tells by its twelve zeros.
    for (int m = 0; m < count(SK_GSM); ++m) {
        const std::string modem = kinds.names[SK_GSM][static_cast<std::size_t>(m)].substr(0, 12);
        InsertPhoneRoot(dayFolder, modem == kUnnamedModem ? nullptr : modem.c_str());
    }
    if (gTVS.dwCategories & CATS_INFO)
        InsertInfoHistoryRoot(dayFolder);
    if (gTVS.dwCategories & CATS_WEBSERVER)
        InsertWebserverRoot(dayFolder);

    for (int category = CAT_TARVELIN; category <= CAT_SERIALS; ++category)
        m_tree.ExpandCategory(category);
    ClearOption(OPT_SORT_ASCENDING);
    m_tree.SortEx(true);
    SetOption(OPT_SORT_ASCENDING);
    m_tree.SortEx(true);
    const int view = std::clamp(gTVS.nViewType, 0, 8);
    for (int category = CAT_TARVELIN; category <= CAT_SERIALS; ++category)
        if (IsCollapseBitSet(gTVS.g_ViewState[view], category))
            m_tree.CollapseCategory(category);
    m_tree.UpdateRowIndexes();
    m_tree.LockRedraw(true);
    std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_or(ACTION_STORED_DAY_BUILT);

    // Damaged day files: one log line each, one message for all.
    if (!protocolFile) {
        const SStoredDayDamage scanned = ScanDayFolder(path);
        m_damage.files = scanned.files;
        for (const std::string& file : m_damage.files)
            GridLogMessage("ERR", "DamagedDayFile......", EscapeRegName(file).c_str(), 0);
        if (!m_damage.files.empty())
            NotifyUser(DamageMessage(m_damage), "TarvelinNet", MB_ICONWARNING);
    }
    return 1;
}
