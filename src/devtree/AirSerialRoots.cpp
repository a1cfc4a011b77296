// The fine-dust sensor root and the root of the serial devices described by INI files.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "devtree/DeviceRoots.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayNames.h"
#include "devtree/TreeText.h"
#include "grid/TreeLock.h"

namespace {

constexpr int kMaxAirSensors = 8;
constexpr int kMaxSerialDevices = 4;
constexpr const char* kAirRowIdsKind = "SDS011";

int LoadCount(std::int32_t& count, int limit) {
    return std::clamp(std::atomic_ref<std::int32_t>(count).load(std::memory_order_relaxed), 0, limit);
}

// The defaults of a fine-dust row's number cells: unit, scale 0..500, upper limit 300. The
// sensor sends tenths of a microgram per cubic metre: a measuring range of 1000 over an end value
// of 100 shows them in µg/m³ (raw 123 is 12.3).
std::string AirNumberDefault(int i) {
    switch (i) {
    case 7:
        return "\xC2\xB5g/m\xC2\xB3";
    case 8:
    case 11:
    case 14:
        return "0";
    case 9:
        return "0 %";
    case 10:
        return "500";
    case 12:
        return "100";
    case 13:
        return "1000";
    case 16:
        return "300";
    default:
        return std::string();
    }
}

// The sensors the live tree shows: the records taken in this run (a sensor found later takes a
// record never taken before it takes that of a sensor that ended), so a sensor that runs keeps its
// place and rows whichever sensor before it ended; at least the counted ones.
int ShownAirSensors() {
    int shown = LoadCount(gTVS.nAirSensors, kMaxAirSensors);
    for (int i = shown; i < kMaxAirSensors; ++i)
        if (LoadRelaxed(gTVS.g_SDS011Sensors[i].nPort) != 0)
            shown = i + 1;
    return shown;
}

// The ID texts of the live sensors, in the table's order. A sensor's ID is given the first time
// the tree shows it and kept in its record for the run (GiveAirSensorIds); a sensor on a
// converter with a serial text takes the ID the settings remember for that text (the one it was
// first given), so it keeps it at every start whatever its COM number.
std::vector<std::string> LiveAirSensorIds() {
    std::lock_guard records(AirSensorRecordsLock());
    const int sensors = ShownAirSensors();
    std::vector<SAirSensorIds> seen;
    std::vector<std::string> serials;
    for (int i = 0; i < sensors; ++i) {
        const SSDS011Sensor& sensor = gTVS.g_SDS011Sensors[i];
        SAirSensorIds s;
        serials.emplace_back(sensor.szSerial, strnlen(sensor.szSerial, sizeof sensor.szSerial));
        s.serialId = AirSensorIdText(serials.back());
        s.port = LoadRelaxed(sensor.nPort);
        s.given.assign(sensor.szId, strnlen(sensor.szId, sizeof sensor.szId));
        seen.push_back(std::move(s));
    }
    const std::map<std::string, std::string> remembered = ReadRememberedRowIds(kAirRowIdsKind, 14);
    std::vector<bool> named(seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        named[i] = !seen[i].given.empty() && seen[i].given.front() != kAirSensorIdPending;
    TakeRememberedIds(seen, serials, remembered);
    std::vector<std::string> ids = GiveAirSensorIds(seen);
    std::set<std::string> written;
    for (int i = 0; i < sensors; ++i) {
        const auto at = static_cast<std::size_t>(i);
        SSDS011Sensor& sensor = gTVS.g_SDS011Sensors[i];
        std::snprintf(sensor.szId, sizeof sensor.szId, "%s", ids[at].c_str());
        if (!named[at] && !remembered.count(serials[at]) && written.insert(serials[at]).second)
            RememberRowId(kAirRowIdsKind, serials[at], ids[at]);
    }
    ids.resize(static_cast<std::size_t>(sensors));
    return ids;
}

} // namespace

std::vector<std::string> GiveAirSensorIds(const std::vector<SAirSensorIds>& sensors) {
    std::vector<std::string> ids(sensors.size());
    std::set<std::string> taken;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const std::string& given = sensors[i].given;
        if (given.empty()) {
            open.push_back(i);
        } else if (given.front() == kAirSensorIdPending) {
            open.push_back(i);
            taken.insert(given.substr(1)); // the ID of the record's sensor before
        } else {
            taken.insert(ids[i] = given);
        }
    }
    // Converters without a serial number (or with texts the ID reads alike) give sensors the same
    // ID, and their rows would share one store and one day file. The ID of the serial text goes to
    // the sensor on the lowest COM number among those given an ID together (all of them at a
    // start, so a sensor alone keeps its ID and its day files go on); any other one, and one that
    // comes later while a sensor has the ID, gets its COM number as the ID's second byte, which a
    // serial text never fills. Should that be taken as well (a sensor that ended had it), a count
    // in the first byte makes it one of its own.
    std::stable_sort(open.begin(), open.end(),
                     [&](std::size_t a, std::size_t b) { return sensors[a].port < sensors[b].port; });
    for (const std::size_t i : open) {
        std::string id = sensors[i].serialId;
        if (taken.count(id)) {
            id.replace(2, 2, Fmt("%02X", static_cast<unsigned>(sensors[i].port) & 0xFFu));
            for (unsigned count = 1; taken.count(id) && count <= 0xFFu; ++count)
                id.replace(0, 2, Fmt("%02X", count));
        }
        taken.insert(ids[i] = id);
    }
    return ids;
}

std::string AirSensorIdText(std::string_view serial) {
    std::uint64_t value = serial.size() > 4 ? ParseBase36(serial, 4) : 0;
    if (value > 0xFFFFFFFFu)
        value = serial.size() > 6 ? ParseBase36(serial, 6) : 0;
    // A value that still does not fit keeps its low 32 bits: the ID has ten digits for it.
    return Fmt("%02X%010X%02X", 0u, static_cast<unsigned>(value & 0xFFFFFFFFu), static_cast<unsigned>(KIND_FINE_DUST));
}

CTreeItem* CDeviceRoots::InsertAirRoot(const char* dayFolder) {
    CTreeWriteLock lock(m_tree.Lock());
    const std::string folder = "SDS011-Inputs";
    const std::string key = RowFolderPath(folder);
    CTreeItem* root = InsertRoot(key, Str(22158), 22157, 186);
    if (!root)
        return nullptr;
    CItemInfo* rootInfo = CTabulorixTree::GetItemInfo(root);
    rootInfo->SetSubItem(COL_ID - 1, Fmt("%02X%010X%02X", 0xFFu, 0u, static_cast<unsigned>(KIND_FINE_DUST)));
    rootInfo->SetSubItem(COL_GROUP - 1, HasStr(22159) ? Str(22159) : rootInfo->m_strText);
    rootInfo->SetSubItem(COL_LOCATION - 1, Str(20704));
    rootInfo->SetSubItem(COL_LOWER_LIMIT - 1, "0");

    // Live: the sensors of the table. Stored day: each channel-0 day file is one sensor (its
    // channel-1 file belongs to the same sensor), the ID from the file name.
    std::vector<std::string> ids;
    if (dayFolder) {
        const std::vector<std::string> files = ListStoredFiles(dayFolder, SK_AIR);
        const int sensors = StoredRootCount(SK_AIR, static_cast<int>(files.size()));
        for (int i = 0; i < sensors; ++i)
            ids.push_back(files[static_cast<std::size_t>(i)].substr(0, 14));
    } else {
        ids = LiveAirSensorIds();
    }
    SetRootCell(root, COL_NAME - 1, dayFolder || !ids.empty() ? Str(22160) : Str(20133));
    SetRootColours(root, key);

    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        CTreeItem* sensor = nullptr;
        int variant = 0;
        for (int ch = 0; ch <= 1; ++ch) {
            SKindRow row;
            row.type = KIND_FINE_DUST;
            row.variant = variant;
            row.channel = ch;
            row.id = id;
            row.channelId = ChannelIdText(id, ch);
            row.keyPath = RowKeyPath(folder, id, ch);
            row.text = ch == 0 ? Fmt("%02d", static_cast<int>(i) + 1) : Fmt("%02d.1", static_cast<int>(i) + 1);
            // The sensor row is named after the insertion (below) while its name is its ID.
            row.name = ch == 0 ? id : GetKindDefaultName(KIND_FINE_DUST, variant, 1);
            row.numberDefault = AirNumberDefault;
            row.cellDefault = [ch](int c) -> std::optional<std::string> {
                if (ch == 1 && (c == 4 || c == 5))
                    return std::string();
                if (c == 6)
                    return ch == 1 ? std::string("0.0000") : std::string();
                return std::nullopt;
            };
            if (ch == 0) {
                row.unitCombo = true;
                row.unitChoices = {"\xC2\xB0", ""};
            }
            CTreeItem* item = InsertKindRow(dayFolder, ch == 0 ? root : sensor, row);
            if (ch == 0) {
                if (!(sensor = item))
                    break;
                variant = std::atoi(CTabulorixTree::GetItemInfo(item)->GetSubItem(COL_KEY - 1).c_str());
            }
        }
        if (!sensor)
            continue;
        CItemInfo* info = CTabulorixTree::GetItemInfo(sensor);
        info->m_nCaps = GetKindFlags(KIND_FINE_DUST, 0, 0, dayFolder ? 1 : 0) & ~0x2u;
        if (info->GetSubItem(COL_NAME - 1) == info->GetSubItem(COL_ID - 1)) {
            info->SetSubItem(COL_NAME - 1, GetKindDefaultName(KIND_FINE_DUST, variant, 0));
            info->m_crAlarm = -1;
        }
    }
    SetRootCell(root, COL_VALUE - 1, Fmt("%d", static_cast<int>(ids.size())));
    m_tree.RefreshRow(root);
    return root;
}

CTreeItem* CDeviceRoots::InsertSerialsRoot(const char* dayFolder) {
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = RowFolderPath(RowKeyFolder(CAT_SERIALS, 0, ""));
    CTreeItem* root = InsertRoot(key, Str(22551), 22552, 5);
    if (!root)
        return nullptr;
    CItemInfo* rootInfo = CTabulorixTree::GetItemInfo(root);
    rootInfo->SetSubItem(COL_GROUP - 1, Str(22553));
    rootInfo->SetSubItem(COL_LOWER_LIMIT - 1, "0");
    rootInfo->SetSubItem(COL_LOWER_ACTION - 1, RootLowerActionText(key, 0));
    SetRootCell(root, COL_NAME - 1, Str(22554));
    SetRootCell(root, COL_LOCATION - 1, Str(20123));
    SetRootCell(root, COL_VALUE - 1, "1");
    SetRootColours(root, key);
    const int devices = LoadCount(gTVS.nSerialDevices, kMaxSerialDevices);
    for (int i = 0; i < devices; ++i) {
        SStoreHeader header{};
        // The unit is the first seven characters of the device's "ValUnit1".
        const SSerialDevice& device = gTVS.g_SerialDevices[i];
        const auto unitEnd = std::find(std::begin(device.szValUnit), std::end(device.szValUnit), '\0');
        const std::size_t unitLength =
            std::min<std::size_t>(static_cast<std::size_t>(unitEnd - std::begin(device.szValUnit)), 7);
        std::copy_n(std::begin(device.szValUnit), unitLength, header.szUnit);
        header.nCategory = CAT_SERIALS;
        header.nImage = 150;
        header.nReducedRow = 0;
        header.dwRange = 1000;
        header.dScaleStart = 0;
        header.dScaleEnd = 1000;
        header.dZeroPoint = 0;
        header.dEndValue = 1000;
        InsertDeviceItem(ADAPTER_NONE, dayFolder, root, nullptr, i, KIND_SERIAL_DEVICE, header, 0);
    }
    m_tree.RefreshRow(root);
    return root;
}
