// The roots of the electricity meters (EDL), the Modbus meters, the RS485 counters and the S0
// inputs.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "devtree/DeviceRoots.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayNames.h"
#include "devtree/TreeText.h"
#include "grid/GridLog.h"
#include "grid/TreeLock.h"
#include "meters/EDLRecord.h"
#include "meters/MeterFileName.h"
#include "meters/ProtocolImport.h"
#include "meters/SlotTables.h"
#include "ports/MeterProbeRows.h"

namespace {

bool FileExists(const char* dayFolder, const std::string& channelId) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(dayFolder) / (channelId + ".TLN"), ec);
}

// Register defaults of an electricity meter row by value number.
std::string EDLDefault(int reg, int i) {
    switch (i) {
    case COL_UNIT:
        return std::string(GetEDLSlotUnit(reg));
    case COL_SCALE_START:
        return std::string(GetEDLSlotScaleStart(reg));
    case COL_SCALE_END:
        return std::string(GetEDLSlotScaleEnd(reg));
    case COL_ZERO:
        return std::string(GetEDLSlotZeroPoint(reg));
    case COL_END_VALUE:
        return std::string(GetEDLSlotEndValue(reg));
    case COL_RANGE:
        return std::string(GetEDLSlotRange(reg));
    case COL_LOWER_LIMIT:
        return std::string(GetEDLSlotLowerLimit(reg));
    case COL_UPPER_LIMIT:
        return std::string(GetEDLSlotUpperLimit(reg));
    default:
        return std::string();
    }
}

// A meter protocol file ("YYYYMMDD.dat") shown as a stored day.
bool IsProtocolFilePath(const char* path) {
    const std::size_t n = std::strlen(path);
    return n > 4 && strcasecmp(path + n - 4, ".dat") == 0;
}

// A register row of a protocol file: its store gets the register's range, and the history record
// the store's day array at the register, where the second import pass writes the readouts. Only
// the memory copy changes; a stored day's store never writes a file.
void AttachHistorySlot(SEDLHistory& history, int reg, CItemInfo& info) {
    CStorage* store = info.m_pStorage.get();
    if (!store || reg < 0 || reg >= EDL_SLOTS)
        return;
    store->SetHeaderField(KIND_METER_REGISTER, 0, COL_RANGE, std::string(GetEDLSlotRange(reg)));
    if (store->GetSlotWidth() == 2 && store->GetSlots16())
        history.apSlotDay[reg] = std::span<std::uint16_t>(const_cast<std::uint16_t*>(store->GetSlots16()),
                                                          static_cast<std::size_t>(store->GetSlotCount()));
}

// The name cell: the kind's name when the cells left it equal to the ID text.
void NameFromKind(CTreeItem* row, EKind type, int variant) {
    CItemInfo* info = CTabulorixTree::GetItemInfo(row);
    if (info && info->GetSubItem(COL_NAME - 1) == info->GetSubItem(COL_ID - 1)) {
        info->SetSubItem(COL_NAME - 1, GetKindDefaultName(type, variant, 0));
        info->m_nImage = GetKindImage(type, variant, 0);
    }
}

template <class T> T Relaxed(const T& word) {
    return std::atomic_ref<const T>(word).load(std::memory_order_relaxed);
}

// The id text of a live meter (its driver writes it under the record's mutex).
std::string LiveMeterId(int meter) {
    const SEDLMeter& m = gTVS.g_EDLMeters[meter];
    std::lock_guard lock(m.mtx);
    return std::string(m.szMeterId, strnlen(m.szMeterId, sizeof m.szMeterId));
}

// What names a live meter's rows: its id, COM number and the whole id its name is remembered
// by; the id an earlier version named it by only when that version showed its rows (their key
// is in the settings), so a meter seen for the first time is named by its id.
SLiveMeterName LiveMeterName(int meter, const std::string& id) {
    const SEDLMeter& m = gTVS.g_EDLMeters[meter];
    SLiveMeterName name{id, Relaxed(m.nPort), "", ""};
    std::string earlier;
    {
        std::lock_guard lock(m.mtx);
        name.key = ReadEDLText(m.szMeterKey);
        earlier = ReadEDLText(m.szEarlierId);
    }
    const std::string earlierRow = MeterRowIdPart(earlier) + Fmt("%06X", KIND_METER_REGISTER);
    if (!earlier.empty() && Settings().KeyExists(RowKeyPath(RowKeyFolder(CAT_EDL, 0, ""), earlierRow, 0)))
        name.earlierId = earlier;
    return name;
}

// The row IDs of the live meters shown now, given under this lock and kept in the run's table of
// their kind (gTVS.g_EDLRowNames, g_ModbusRowNames, g_RS485RowNames); the settings remember the
// ID a meter was first given (under the kind's name; IDs of idLength characters). A meter named
// in this run by another ID than its plain one (its plain ID is another meter's) is logged once.
std::mutex g_rowNamesLock;

std::vector<std::string> LiveRowIds(SMeterRowNames& table, const std::vector<SLiveRowName>& meters, const char* kind,
                                    std::size_t idLength) {
    constexpr int kSize = static_cast<int>(std::size(SMeterRowNames{}.aNames));
    std::lock_guard lock(g_rowNamesLock);
    const int count = std::clamp(table.nNames, 0, kSize);
    std::vector<SGivenMeterRowId> given;
    for (int i = 0; i < count; ++i) {
        const SMeterRowName& name = table.aNames[i];
        given.push_back({ReadEDLText(name.szMeterId), name.nPort, ReadEDLText(name.szRowId)});
    }
    const std::map<std::string, std::string> remembered = ReadRememberedRowIds(kind, idLength);
    std::vector<std::string> ids = GiveRowIds(meters, given, remembered);
    std::set<std::string> named;
    for (std::size_t i = static_cast<std::size_t>(count); i < given.size(); ++i) {
        const SGivenMeterRowId& g = given[i];
        if (i < static_cast<std::size_t>(kSize)) {
            SMeterRowName& name = table.aNames[i];
            CopyEDLText(name.szMeterId, g.meterId);
            name.nPort = g.port;
            CopyEDLText(name.szRowId, g.rowId);
            table.nNames = static_cast<std::int32_t>(i + 1);
        }
        if (!remembered.count(g.meterId) && named.insert(g.meterId).second)
            RememberRowId(kind, g.meterId, g.rowId);
        const auto meter = std::find_if(meters.begin(), meters.end(), [&](const SLiveRowName& m) {
            return m.meterId == g.meterId && m.port == g.port;
        });
        if (i < static_cast<std::size_t>(kSize) && meter != meters.end() && g.rowId != meter->plainId &&
            g.rowId != meter->earlierId)
            GridLogMessage(kind, "Meter name..........", (g.meterId + " -> " + g.rowId).c_str(), g.port);
    }
    return ids;
}

// A number setting of a meter key: the text counts when it has more than two characters.
std::optional<double> MeterNumber(const std::string& key, const char* name) {
    const auto text = ReadRowValue(key, name);
    if (!text || text->size() <= 2)
        return std::nullopt;
    return CellNumber(*text);
}

// The driver settings of a live meter from the keys of its rows and of its whole id.
void ReadMeterSettings(int index, const std::string& meter) {
    SEDLMeter& m = gTVS.g_EDLMeters[index];
    auto key = [&](int reg) {
        return RowKeyPath(RowKeyFolder(CAT_EDL, 0, ""), meter + Fmt("%06X", KIND_METER_REGISTER + reg * 0x100), 0);
    };
    if (const auto v = MeterNumber(key(0), "Init"))
        std::atomic_ref<double>(m.dImportBase).store(*v, std::memory_order_relaxed);
    if (const auto v = MeterNumber(key(0x21), "Init"))
        std::atomic_ref<double>(m.dImportBase).store(*v, std::memory_order_relaxed);
    if (const auto v = MeterNumber(key(1), "Init"))
        std::atomic_ref<double>(m.dExportBase).store(*v, std::memory_order_relaxed);
    const auto factor = MeterNumber(key(0), "06");
    std::atomic_ref<double>(m.dViewFactor).store(factor ? *factor : 1.0, std::memory_order_relaxed);
    // The key named by the whole id (escaped: the id comes from the meter).
    const std::string whole = RowKeyPath(RowKeyFolder(CAT_EDL, 0, ""), LiveMeterId(index), 0);
    const auto crc = ReadRowValue(whole, "UseCRC");
    std::atomic_ref<std::int32_t>(m.nUseCRC).store(crc && RegTextToInt(*crc) >= 1 ? 1 : 0, std::memory_order_relaxed);
    if (const auto delay = ReadRowValue(whole, "DelayInSek"); delay && RegTextToInt(*delay) > 0)
        std::atomic_ref<std::int32_t>(m.nIntervalMs).store(RegTextToInt(*delay) * 1000, std::memory_order_relaxed);
}

// Defaults of the Modbus meter rows by channel: unit, scale start, scale end, zero point, end
// value, range, lower limit, upper limit.
struct SModbusDefaults {
    const char* unit;
    const char* numbers[7];
};
constexpr SModbusDefaults kModbusDefaults[15] = {
    {"W", {"0", "1000", "0", "320000", "32000", "20", "10000"}}, // 0 momentary power (meter row)
    {"V", {"210", "250", "0", "3200", "32000", "210", "240"}},   // 1 voltage L1
    {"A", {"0", "100", "0", "320", "32000", "0", "60"}},         // 2 current L1
    {"", {"-1", "1", "-1", "20", "20000", "0", "1"}},            // 3 phase
    {"kWh", {"0", "100", "0", "320", "32000", "0", "100"}},      // 4 energy
    {"kvarh", {"0", "100", "0", "320", "32000", "0", "100"}},    // 5 reactive energy
    {"Hz", {"49,8", "50,2", "0", "100", "10000", "49", "51"}},   // 6 frequency
    {"W", {"0", "1000", "0", "320000", "32000", "0", "800"}},    // 7 power L1
    {"W", {"0", "1000", "0", "320000", "32000", "0", "800"}},    // 8 power L2
    {"W", {"0", "1000", "0", "320000", "32000", "0", "800"}},    // 9 power L3
    {"V", {"210", "250", "0", "3200", "32000", "0", "240"}},     // 10 voltage L2
    {"A", {"0", "100", "0", "320", "32000", "0", "60"}},         // 11 current L2
    {"V", {"210", "250", "0", "3200", "32000", "0", "240"}},     // 12 voltage L3
    {"A", {"0", "100", "0", "320", "32000", "0", "60"}},         // 13 current L3
    {"A", {"0", "100", "0", "320", "32000", "0", "60"}},         // 14 neutral current
};

std::string ModbusDefault(int channel, int i) {
    const SModbusDefaults& d = kModbusDefaults[channel >= 0 && channel <= 14 ? channel : 0];
    switch (i) {
    case COL_UNIT:
        return d.unit;
    case COL_SCALE_START:
        return d.numbers[0];
    case COL_SCALE_END:
        return d.numbers[1];
    case COL_ZERO:
        return d.numbers[2];
    case COL_END_VALUE:
        return d.numbers[3];
    case COL_RANGE:
        return d.numbers[4];
    case COL_LOWER_LIMIT:
        return d.numbers[5];
    case COL_UPPER_LIMIT:
        return d.numbers[6];
    default:
        return std::string();
    }
}

// Whether a live meter of that model has the channel.
bool ModbusMeterHasChannel(int model, int systemType, int k) {
    if (k == 0)
        return true;
    if (model == 5)
        return k == 4;
    const bool singlePhase = model == 3 || model == 4 || (model == 7 && systemType < 2);
    return !(singlePhase && k >= 8);
}

constexpr int kEDLRegisters = 39;
constexpr int kModbusChannels = 14;
constexpr int kRS485Channels = 5;

// The number cells of an RS485 counter's rows by channel (0 the counter row): unit, scale start,
// scale end, zero point, end value, range, lower and upper limit.
struct SRS485Channel {
    const char* unit;
    const char* scaleStart;
    const char* scaleEnd;
    const char* zero;
    const char* endValue;
    const char* range;
    const char* lowerLimit;
    const char* upperLimit;
};
constexpr SRS485Channel kRS485Table[kRS485Channels + 1] = {
    {"W", "0", "100", "0", "32000", "32000", "20", "10000"}, // momentary power
    {"V", "210", "250", "0", "3200", "32000", "210", "240"}, // voltage
    {"A", "0", "16", "0", "3200", "32000", "0", "60"},       // current
    {"", "-1", "1", "-1", "20", "20000", "0", "1"},          // power factor
    {"kWh", "0", "100", "0", "320", "32000", "0", "100"},    // active energy
    {"kvarh", "0", "100", "0", "320", "32000", "0", "100"},  // reactive energy
};

std::string RS485Default(int k, int i) {
    const SRS485Channel& c = kRS485Table[std::clamp(k, 0, kRS485Channels)];
    switch (i) {
    case COL_UNIT:
        return c.unit;
    case COL_SCALE_START:
        return c.scaleStart;
    case COL_BAR:
        return "0 %";
    case COL_SCALE_END:
        return c.scaleEnd;
    case COL_ZERO:
        return c.zero;
    case COL_END_VALUE:
        return c.endValue;
    case COL_RANGE:
        return c.range;
    case COL_LOWER_LIMIT:
        return c.lowerLimit;
    case COL_UPPER_LIMIT:
        return c.upperLimit;
    default:
        return std::string();
    }
}

} // namespace

// The eight characters a meter id names its rows and files by, in the file-name helper's
// characters: the last eight of the id; a shorter id gets one '0' in front (six characters) or
// two (five or fewer) and '0's after it up to eight. Day files of six- and four-character ids
// have always been named so; for the other lengths the older forms gave IDs of 13 or 15
// characters, which no stored day could list. (An id of bytes that are not all letters and
// digits comes from its decoder in hex, so every byte of its last four has its place here.)
std::string MeterRowIdPart(const std::string& id) {
    std::string part = id;
    if (id.size() >= 8)
        part = id.substr(id.size() - 8);
    else if (id.size() == 6)
        part = "0" + id;
    else if (id.size() < 6)
        part = "00" + id;
    part.resize(8, '0');
    return MeterFileName(part).substr(0, 8);
}

std::string BusMeterIdText(std::string_view text, int kind) {
    std::uint64_t number = ParseBase36(text, 2);
    if (number > 0xFFFFFFFFull)
        number = ParseBase36(text, 3);
    return Fmt("%02X%010llX%02X", 0, static_cast<unsigned long long>(number & 0xFFFFFFFFFFull), kind);
}

std::vector<std::string> GiveRowIds(const std::vector<SLiveRowName>& meters, std::vector<SGivenMeterRowId>& given,
                                    const std::map<std::string, std::string>& remembered) {
    // Two meters whose ids end alike (the last four characters of SML server ids of letters and
    // digits, the last eight characters of any id, the characters a Modbus or RS485 meter's ID
    // reads from its text) or differ only where the file names write '_' would share one set of
    // rows and files. A meter keeps the row ID it was given earlier in the run on its COM number,
    // else takes the one the settings remember for it (also the one it had in this run on
    // another COM number); the others get theirs by the fine-dust sensors' rule, past the row
    // IDs of meters given earlier in the run that are not shown (ended, or named otherwise since)
    // and those remembered for other meters, which stay theirs.
    std::vector<SAirSensorIds> sensors;
    std::vector<std::string> keys;
    std::vector<bool> shown(given.size(), false);
    std::vector<bool> inRun(meters.size(), false);
    const auto giveFromRun = [&](std::size_t i, const auto& matches) {
        for (std::size_t g = 0; g < given.size(); ++g) {
            if (!shown[g] && matches(given[g])) {
                sensors[i].given = given[g].rowId;
                shown[g] = inRun[i] = true;
                return;
            }
        }
    };
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const SLiveRowName& meter = meters[i];
        sensors.push_back({meter.plainId, meter.port, ""});
        keys.push_back(meter.meterId);
        giveFromRun(i, [&](const SGivenMeterRowId& g) { return g.meterId == meter.meterId && g.port == meter.port; });
    }
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const auto it = remembered.find(meters[i].meterId);
        if (!inRun[i] && it != remembered.end())
            giveFromRun(i, [&](const SGivenMeterRowId& g) { return g.meterId == it->first && g.rowId == it->second; });
    }
    // A meter named anew whose earlier name is free takes it in place of its plain ID, so that
    // the files of an earlier version go on.
    std::set<std::string> busy;
    for (const SGivenMeterRowId& g : given)
        busy.insert(g.rowId);
    for (const auto& [key, rowId] : remembered)
        busy.insert(rowId);
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const std::string& earlier = meters[i].earlierId;
        if (!inRun[i] && !remembered.count(meters[i].meterId) && !earlier.empty() && !busy.count(earlier))
            sensors[i].serialId = earlier;
    }
    for (std::size_t g = 0; g < given.size(); ++g)
        if (!shown[g])
            sensors.push_back({given[g].rowId, given[g].port, given[g].rowId});
    TakeRememberedIds(sensors, keys, remembered);
    std::vector<std::string> ids = GiveAirSensorIds(sensors);
    ids.resize(meters.size());
    for (std::size_t i = 0; i < meters.size(); ++i)
        if (!inRun[i])
            given.push_back({meters[i].meterId, meters[i].port, ids[i]});
    return ids;
}

SLiveRowName EDLRowName(const SLiveMeterName& meter) {
    return {meter.key.empty() ? meter.meterId : meter.key, meter.port, MeterRowIdPart(meter.meterId),
            meter.earlierId.empty() ? std::string() : MeterRowIdPart(meter.earlierId)};
}

std::vector<std::string> GiveMeterRowIds(const std::vector<SLiveMeterName>& meters,
                                         std::vector<SGivenMeterRowId>& given,
                                         const std::map<std::string, std::string>& remembered) {
    std::vector<SLiveRowName> names;
    for (const SLiveMeterName& meter : meters)
        names.push_back(EDLRowName(meter));
    return GiveRowIds(names, given, remembered);
}

CTreeItem* CDeviceRoots::InsertEDLRoot(const char* dayFolder) {
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = RowFolderPath(RowKeyFolder(CAT_EDL, 0, ""));
    CTreeItem* root = InsertRoot(key, "EDL-I/O", 22421, 161);
    if (!root)
        return nullptr;
    SetRootColours(root, key);
    SetRootCell(root, COL_GROUP - 1, Str(20365));
    SetRootCell(root, COL_NAME - 1, Str(22435));
    // The meters: stored, one per meter day file; live, each meter whose id is there; a protocol
    // file gives the one meter its first readouts name.
    std::vector<std::string> meterIds; // the eight characters that name a meter's rows
    std::vector<int> meterIndex;       // its record (live)
    const bool protocolFile = dayFolder && IsProtocolFilePath(dayFolder);
    SEDLHistory& history = gTVS.g_EDLHistory;
    int span = 0;
    if (protocolFile) {
        history = SEDLHistory{};
        ImportEDLProtocolFile(1, dayFolder, &span);
        history.nSpanSeconds = span;
        const std::string id(history.szMeterId, strnlen(history.szMeterId, sizeof history.szMeterId));
        if (NamesEDLMeter(id)) {
            meterIds.push_back(MeterRowIdPart(id));
            meterIndex.push_back(0);
        } else {
            LogError("EDL", "NoProtocolMeterId...", "", 0);
        }
    } else if (dayFolder) {
        const std::vector<std::string> files = ListStoredFiles(dayFolder, SK_EDL);
        for (int j = 0; j < StoredRootCount(SK_EDL, static_cast<int>(files.size())); ++j) {
            meterIds.push_back(files[static_cast<std::size_t>(j)].substr(0, 8));
            meterIndex.push_back(j);
        }
    } else {
        // A meter whose driver has not delivered its id yet gets no rows in this build, and the
        // meters after it are tested all the same (no waiting on the UI thread); the decoding that
        // first gives its id asks for another build, which gives it its rows.
        // Every record a meter had in this run: one that ended keeps its place and rows, so those
        // of a meter after it that runs stay its own.
        const int meters = ShownMeterRecords();
        std::vector<SLiveRowName> names;
        for (int i = 0; i < meters; ++i) {
            const std::string id = LiveMeterId(i);
            if (!NamesEDLMeter(id)) {
                LogError("EDL", "NoMeterId...........", "", i);
                continue;
            }
            names.push_back(EDLRowName(LiveMeterName(i, id)));
            meterIndex.push_back(i);
        }
        meterIds = LiveRowIds(gTVS.g_EDLRowNames, names, "EDL", 8);
    }
    for (std::size_t j = 0; j < meterIds.size(); ++j) {
        const std::string& meter = meterIds[j];
        const int index = meterIndex[j];
        CTreeItem* meterRow = nullptr;
        for (int reg = 0; reg < kEDLRegisters; ++reg) {
            const int ext = KIND_METER_REGISTER + reg * 0x100;
            SKindRow row;
            row.type = KIND_METER_REGISTER;
            row.variant = reg;
            row.id = meter + Fmt("%06X", ext);
            row.channelId = row.id + Fmt("_%02d", reg);
            // The registers of a protocol file are those its readouts hold; they have no day files.
            if (protocolFile && !IsEDLHistorySlotFound(reg)) {
                if (reg == 0)
                    break;
                continue;
            }
            if (reg > 0 && dayFolder && !protocolFile && !FileExists(dayFolder, row.channelId))
                continue;
            if (reg > 0 && !dayFolder && !IsEDLSlotFound(index, reg))
                continue;
            // Every row of a meter has a key of its own ID text, without channel level.
            row.keyPath = RowKeyPath(RowKeyFolder(CAT_EDL, 0, ""), row.id, 0);
            row.text = reg == 0 ? Fmt("%02d", index + 1) : Fmt("%02d.%02d", index + 1, reg);
            row.name = GetKindDefaultName(KIND_METER_REGISTER, ext, 0);
            row.numberDefault = [reg](int i) { return EDLDefault(reg, i); };
            CTreeItem* item = InsertKindRow(dayFolder, reg == 0 ? root : meterRow, row);
            if (protocolFile && item)
                AttachHistorySlot(history, reg, *CTabulorixTree::GetItemInfo(item));
            if (reg == 0) {
                meterRow = item;
                if (!meterRow)
                    break;
                NameFromKind(meterRow, KIND_METER_REGISTER, KIND_METER_REGISTER);
            }
        }
        if (!dayFolder && meterRow)
            ReadMeterSettings(index, meter);
    }
    if (protocolFile) {
        // The second pass reads the whole file into the new rows' stores (their memory copies).
        if (!meterIds.empty())
            ImportEDLProtocolFile(0, dayFolder, &span);
        history = SEDLHistory{};
    }
    m_tree.RefreshRow(root);
    return root;
}

CTreeItem* CDeviceRoots::InsertModbusRoot(const char* dayFolder, int bus, const std::string& fileName) {
    if (dayFolder && !(IsStoredKindName(SK_MODBUS, fileName) || IsStoredKindName(SK_MODBUS2, fileName)))
        return nullptr;
    if (bus < 0 || (!dayFolder && bus >= static_cast<int>(std::size(gTVS.g_ModbusBuses))))
        return nullptr;
    CTreeWriteLock lock(m_tree.Lock());
    const std::string folder = RowKeyFolder(CAT_MODBUS, 0, "");
    const std::string key = RowFolderPath(folder);
    CTreeItem* root = InsertRoot(key, Fmt("Modbus-I/O %d", bus + 1), 22414, 150);
    if (!root)
        return nullptr;
    SetRootColours(root, key);
    SetRootCell(root, COL_GROUP - 1, Str(22415));
    SetRootCell(root, COL_NAME - 1, Str(22413));

    // The meters: stored, the one of the file; live, those of the bus, meter b of the bus being
    // record first + b of the meter table.
    struct SMeter {
        std::string id;
        bool oneDigit;
        int record;
    };
    std::vector<SMeter> meters;
    if (dayFolder) {
        // A file named in the one-digit form ("ID_0.TLN") names its channels so, else two digits.
        meters.push_back({fileName.substr(0, 14), fileName.size() == 20, -1});
    } else {
        const SModbusBus& b = gTVS.g_ModbusBuses[bus];
        const int port = Relaxed(b.nPort);
        if (port > 0) {
            SetRootCell(root, COL_LOCATION - 1, Fmt("COM %3d", port));
            SetRootCell(root, COL_VALUE - 1, Fmt("%d bd", Relaxed(b.nBaud)));
        }
        const int first = Relaxed(b.nFirstMeter);
        const int count = Relaxed(b.nMeters);
        const std::string busId(b.szPortId, strnlen(b.szPortId, sizeof b.szPortId));
        std::vector<SLiveRowName> names;
        for (int m = 0; m < count && first >= 0 && first + m <= 31; ++m) {
            if (busId.size() <= 3)
                break;
            const SModbusMeter& meter = gTVS.g_ModbusMeters[first + m];
            const std::string own(meter.szMeterId, strnlen(meter.szMeterId, sizeof meter.szMeterId));
            const std::string& text = count > 1 ? own : busId;
            // Several meters of a bus are known by their text and slave address (the text of a
            // library bus's meters is its converter's serial text, the same for all of them).
            const int address = Relaxed(meter.nAddress);
            const std::string key = count > 1 && address > 0 ? text + Fmt("@%d", address) : text;
            names.push_back({key, port, BusMeterIdText(text, KIND_MODBUS_METER)});
            meters.push_back({std::string(), false, first + m});
        }
        // Every bus's meters take their IDs from one table of the run: meters on two buses whose
        // texts end alike get IDs of their own.
        const std::vector<std::string> ids = LiveRowIds(gTVS.g_ModbusRowNames, names, "Modbus", 14);
        for (std::size_t m = 0; m < meters.size(); ++m)
            meters[m].id = ids[m];
    }
    int rowNumber = 0;
    for (const SMeter& meter : meters) {
        const int model = meter.record >= 0 ? Relaxed(gTVS.g_ModbusMeters[meter.record].nModel) : 0;
        const int system = meter.record >= 0 ? Relaxed(gTVS.g_ModbusMeters[meter.record].nSystemType) : 0;
        SNodeInfo* rec = meter.record >= 0 ? &gTVS.aModbusNodes[meter.record] : nullptr;
        const std::string nodeText = Fmt("%02d", rowNumber + 1);
        CTreeItem* meterRow = nullptr;
        for (int k = 0; k <= kModbusChannels; ++k) {
            if (!dayFolder && !ModbusMeterHasChannel(model, system, k))
                continue;
            SKindRow row;
            row.type = KIND_MODBUS_METER;
            row.channel = k;
            row.id = meter.id;
            row.channelId = meter.id + (meter.oneDigit ? Fmt("_%d", k) : Fmt("_%02d", k));
            row.keyPath = RowKeyPath(folder, meter.id, k);
            row.text = k == 0 ? nodeText : Fmt("%s.%02d", nodeText.c_str(), k);
            row.name = GetKindDefaultName(KIND_MODBUS_METER, 0, k);
            row.unitCombo = k == 0;
            row.numberDefault = [k](int i) { return ModbusDefault(k, i); };
            // The value cell of a channel row starts at zero; the meter row's is empty.
            row.cellDefault = [k](int i) -> std::optional<std::string> {
                if (i == COL_VALUE)
                    return k > 0 ? "0.0000" : "";
                return std::nullopt;
            };
            CTreeItem* item = InsertKindRow(dayFolder, k == 0 ? root : meterRow, row);
            if (k == 0 && !(meterRow = item))
                break;
            if (rec) {
                rec->SetMin(k, 2147483647.0);
                rec->SetMax(k, -2147483648.0);
            }
        }
        if (meterRow) {
            NameFromKind(meterRow, KIND_MODBUS_METER, 0);
            ++rowNumber;
        }
        if (!dayFolder && meterRow) {
            // The driver values the user keeps in the rows' value cells: the meter row's is the
            // consumption factor, that of the frequency row (channel 6) the offset added to the
            // frequency, which the value services save there when the user sets the frequency.
            SModbusMeter& m = gTVS.g_ModbusMeters[meter.record];
            const auto factor = MeterNumber(RowKeyPath(folder, meter.id, 0), "06");
            std::atomic_ref<double>(m.dCostFactor).store(factor ? *factor : 1.0, std::memory_order_relaxed);
            const auto offset = MeterNumber(RowKeyPath(folder, meter.id, 6), "06");
            std::atomic_ref<double>(m.dFrequencyOffset).store(offset ? *offset : 0.0, std::memory_order_relaxed);
        }
    }
    m_tree.RefreshRow(root);
    return root;
}

CTreeItem* CDeviceRoots::InsertRS485Root(const char* dayFolder) {
    CTreeWriteLock lock(m_tree.Lock());
    const std::string folder = "RS485-I/O";
    const std::string key = RowFolderPath(folder);
    CTreeItem* root = InsertRoot(key, "RS485-I/O", 22409, 160);
    if (!root)
        return nullptr;
    SetRootColours(root, key);
    // The counters with their record index: stored, one per counter day file; live, each counter
    // whose id text is longer than five characters (a shorter one forms no ID text and is
    // skipped). The row text counts by record, since the rows' formatter finds its counter by it.
    std::vector<std::pair<int, std::string>> counters;
    if (dayFolder) {
        const std::vector<std::string> files = ListStoredFiles(dayFolder, SK_RS485);
        for (int i = 0; i < StoredRootCount(SK_RS485, static_cast<int>(files.size())); ++i)
            counters.emplace_back(i, files[static_cast<std::size_t>(i)].substr(0, 14));
    } else {
        const int count = std::clamp(gTVS.nRS485Adapters, 0, static_cast<int>(std::size(gTVS.g_RS485Counters)));
        std::vector<SLiveRowName> names;
        for (int i = 0; i < count; ++i) {
            const SRS485Counter& c = gTVS.g_RS485Counters[i];
            const std::string text(c.szId, strnlen(c.szId, sizeof c.szId));
            if (text.size() <= 5) {
                LogError("RS485", "NoCounterId.........", "", i);
                continue;
            }
            names.push_back({text, Relaxed(c.nPort), BusMeterIdText(text, KIND_RS485_METER)});
            counters.emplace_back(i, std::string());
        }
        const std::vector<std::string> ids = LiveRowIds(gTVS.g_RS485RowNames, names, "RS485", 14);
        for (std::size_t i = 0; i < counters.size(); ++i)
            counters[i].second = ids[i];
    }
    for (const auto& [counter, id] : counters) {
        CTreeItem* counterRow = nullptr;
        for (int k = 0; k <= kRS485Channels; ++k) {
            SKindRow row;
            row.type = KIND_RS485_METER;
            row.channel = k;
            row.id = id;
            row.channelId = ChannelIdText(id, k);
            row.keyPath = RowKeyPath(folder, id, k);
            row.text = k == 0 ? Fmt("%02d", counter + 1) : Fmt("%02d.%d", counter + 1, k);
            row.name = GetKindDefaultName(KIND_RS485_METER, 0, k);
            row.unitCombo = k == 0;
            row.numberDefault = [k](int i) { return RS485Default(k, i); };
            row.cellDefault = [k, counter = counter](int i) -> std::optional<std::string> {
                if (k == 0 && i == COL_GROUP)
                    return GetKindDefaultName(KIND_RS485_METER, 0, 0);
                if (i == COL_LOCATION)
                    return GetKindLocationText(ADAPTER_NONE, KIND_RS485_METER, 0, 0, counter);
                if (i == COL_VALUE)
                    return k == 0 ? std::string() : std::string("0.0000");
                return std::nullopt;
            };
            CTreeItem* item = InsertKindRow(dayFolder, k == 0 ? root : counterRow, row);
            if (k == 0) {
                counterRow = item;
                if (!counterRow)
                    break;
                NameFromKind(counterRow, KIND_RS485_METER, 0);
            }
            if (!dayFolder && k <= 3) {
                gTVS.aRS485Nodes[counter].SetMin(k, 2147483647.0);
                gTVS.aRS485Nodes[counter].SetMax(k, -2147483648.0);
            }
        }
        if (!counterRow)
            continue;
        // The counter row's value cell is editable (the catalogue's mask of channel number 6).
        CItemInfo* info = CTabulorixTree::GetItemInfo(counterRow);
        info->m_nCaps = GetKindFlags(KIND_RS485_METER, 0, 6, dayFolder ? 1 : 0);
        if (!dayFolder) {
            // The row's "06" is the counter's value factor when it says more than two characters.
            const auto factor = ReadRowValue(RowKeyPath(folder, id, 0), "06");
            double value = 1.0;
            if (factor && factor->size() > 2)
                value = RegTextToInt(*factor);
            std::atomic_ref<double>(gTVS.g_RS485Counters[counter].dFactor).store(value, std::memory_order_relaxed);
        }
    }
    m_tree.RefreshRow(root);
    return root;
}

CTreeItem* CDeviceRoots::InsertS0Root(const char* dayFolder) {
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = RowFolderPath(RowKeyFolder(CAT_S0, 0, ""));
    CTreeItem* root = InsertRoot(key, Str(22123), 22122, 149);
    if (!root)
        return nullptr;
    CItemInfo* info = CTabulorixTree::GetItemInfo(root);
    info->SetSubItem(COL_ID - 1, "FF0000000000DE");
    info->SetSubItem(COL_GROUP - 1, Str(22124));
    info->SetSubItem(COL_LOCATION - 1, Str(20704));
    info->SetSubItem(COL_LOWER_LIMIT - 1, "0");
    info->SetSubItem(COL_LOWER_ACTION - 1, RootLowerActionText(key, 0));
    const int adapters = std::atomic_ref<std::int32_t>(gTVS.nS0Adapters).load(std::memory_order_relaxed);
    SetRootCell(root, COL_NAME - 1, adapters > 0 || dayFolder ? Str(22125) : Str(20133));
    SetRootColours(root, key);
    SStoreHeader header{};
    header.nCategory = CAT_S0;
    if (dayFolder) {
        const std::vector<std::string> files = ListStoredFiles(dayFolder, SK_S0);
        const int inputs = StoredRootCount(SK_S0, static_cast<int>(files.size()));
        for (int i = 0; i < inputs; ++i) {
            const std::string id = files[static_cast<std::size_t>(i)].substr(0, 14);
            InsertNode(ADAPTER_NONE, dayFolder, root, id.c_str(), i, KIND_S0_INPUT, header, 0);
        }
    } else {
        for (int i = 0; i < std::clamp(adapters, 0, 32); ++i)
            InsertNode(ADAPTER_NONE, nullptr, root, nullptr, i, KIND_S0_INPUT, header,
                       std::atomic_ref<std::int32_t>(gTVS.g_S0Adapters[i].nPort).load(std::memory_order_relaxed));
        SetRootCell(root, COL_VALUE - 1, Fmt("%d", adapters));
    }
    m_tree.RefreshRow(root);
    return root;
}
