// The Info root: the PC as a set of sensors (processor, memory, swap, battery, sound input) and
// one row per mounted drive.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/system/ResourceMeters.h"
#include "core/system/SysInfo.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/SystemFiles.h"
#include "devtree/TreeText.h"
#include "grid/GridLog.h"
#include "grid/TreeLock.h"
#include "phone/SoundIn.h"

namespace {

// Fills the root with numbered child rows: InsertInfoRoot first adds the sensors through
// InsertDeviceItem, then passes each listed drive to InsertDisk, with one running index for both.
// InsertDisk gives the drive an ID from its slot, serial and kind, and lets FillRowCells complete
// the cells from its defaults. The slot table is shared by all live drive rows of the run, while
// rows of a stored day use their index instead.
constexpr EKind kDriveType = KIND_FREE_SPACE;

// The drives seen in this run, by mount point: a drive keeps its slot (and so its ID, key and
// day file) while other rows of the root come and go.
std::string g_driveSlots[26];

// Looks for the mount point in the whole table before taking the first empty slot, so a known
// drive never gets a second one. Slots are not given back: after 26 different mount points a new
// one gets -1, and InsertDisk adds no row for it.
int DriveSlot(const std::string& mountPoint) {
    for (int i = 0; i < 26; ++i)
        if (g_driveSlots[i] == mountPoint)
            return i;
    for (int i = 0; i < 26; ++i)
        if (g_driveSlots[i].empty()) {
            g_driveSlots[i] = mountPoint;
            return i;
        }
    return -1;
}

SStoreHeader InfoHeader(const char* unit, std::uint64_t range, double end) {
    SStoreHeader h{};
    h.nCategory = CAT_INFO;
    // The header starts zeroed and the copy stops one byte short, so the unit stays terminated
    // even when it is cut.
    std::strncpy(h.szUnit, unit, sizeof h.szUnit - 1);
    // Memory ranges arrive in KB, so a total of 4 TiB or more would not fit in 32 bits; it is held
    // at the maximum instead of wrapping.
    h.dwRange = static_cast<std::uint32_t>(std::min<std::uint64_t>(range, std::numeric_limits<std::uint32_t>::max()));
    h.dScaleEnd = end;
    h.dEndValue = end;
    return h;
}

unsigned DriveKindNameId(int driveType) {
    // Types 1 to 6 take strings 20171 to 20176, so type 3 gives 20173; other values fall back to
    // 20170.
    return driveType >= 1 && driveType <= 6 ? 20170u + static_cast<unsigned>(driveType) : 20170u;
}

} // namespace

// The range is in KB, the scale end in the unit shown. 8 GiB is 8388608 KB, above 99999, so the
// row reads "MB" with an end of 8192; 64 MiB is 65536 KB and stays "KB" with an end of 65536. The
// minimum of 1 MB keeps the end above zero when the total is 0.
SStoreHeader MemoryRowHeader(std::uint64_t totalBytes) {
    const std::uint64_t kb = totalBytes / 1024;
    const double mb = static_cast<double>(std::max<std::uint64_t>(kb / 1024, 1));
    return kb > 99999 ? InfoHeader("MB", kb, mb) : InfoHeader("KB", kb, mb * 1024);
}

void CDeviceTree::InsertDisk(const char* dayFolder, CTreeItem* parent, const SDriveEntry& drive, int index) {
    if (!parent)
        return;
    const bool stored = dayFolder != nullptr;
    const int slot = stored ? index : DriveSlot(drive.mountPoint);
    if (slot < 0)
        return;
    std::uint64_t freeKB = 0, totalKB = 0;
    // A stored day does not ask the disk: its sizes stay 0, which makes the default value below
    // 1024 MB.
    if (!stored)
        GetFreeDiskSpaceInKB(drive.mountPoint, freeKB, totalKB, 500); // a hung mount waits at most 0.5 s

    // The ID uses the slot and not the index, so it stays the same when the drive's row number
    // changes.
    const std::string id = Fmt("%02X%010X%02X", slot, drive.serial, kDriveType);
    if (!stored && drive.mountPoint == "/")
        SystemVolumeSerial() = drive.serial;

    const std::uint64_t totalMB = totalKB / 1024;
    const std::uint64_t gb = totalMB / 1024;
    // The switch to GB comes at 98 GB, as 98 * 1024 = 100352 passes 99999 while 97 * 1024 = 99328
    // does not. A 500 GB drive shows "500" in GB, a 50 GB drive "51200" in MB.
    const bool inGB = gb > 1 && gb * 1024 > 99999;
    const std::string unit = inGB ? "GB" : "MB";
    const std::uint64_t value = inGB ? gb : std::max<std::uint64_t>(gb, 1) * 1024;

    // InsertInfoRoot calls in with this lock already held, so the code relies on the lock nesting
    // within one thread.
    CTreeWriteLock lock(m_tree.Lock());
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = Fmt("%02d", index + 1);
    info->m_pStorage.reset(
        new CStorage(dayFolder, nullptr, ChannelIdText(id, 0).c_str(), STORE_DAY_SLOTS, kDriveType, 0, 0, 1));
    const COLORREF colour = GetKindDefaultColor(kDriveType, 0, 0);
    SRowCellRequest request;
    request.type = kDriveType;
    request.keyPath = RowKeyPath(RowKeyFolder(CAT_INFO, 0, ""), id, 0);
    request.storedDay = stored;
    request.lastValue = m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25;
    request.store = info->m_pStorage.get();
    // The lambda holds references to locals of this call, so the request must not be used after
    // InsertDisk returns.
    request.defaultText = [&](int i) -> std::string {
        switch (i) {
        case 1:
            return id;
        case 3:
            return drive.label.empty() ? drive.mountPoint : drive.mountPoint + " (" + drive.label + ")";
        case 4:
            return GetKindGroupText(kDriveType, 0, 0);
        case 5:
            return Str(DriveKindNameId(drive.driveType));
        case 7:
            return unit;
        case 8:
        case 11:
        case 14:
            return "0";
        case 10:
        case 12:
        case 13:
        case 16:
            return Fmt("%llu", static_cast<unsigned long long>(value));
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
    if (cells.keyOpened)
        info->m_nHelpId = static_cast<int>(GetKindNameId(kDriveType, 0, 0));
    info->m_nImage = GetKindImage(kDriveType, 0, 0);
    info->SetControlType(COL_UNIT - 1, CItemInfo::COMBOBOX);
    info->SetColumnList(COL_UNIT - 1, {"MB", "GB"});
    if (index >= 0 && index < static_cast<int>(std::size(gTVS.aInfoNodes))) {
        SNodeInfo& rec = gTVS.aInfoNodes[index];
        // Minimum and maximum start crossed over, so an ordinary first reading lies below the one
        // and above the other and can replace both.
        rec.SetMin(0, 2147483647.0);
        rec.SetMax(0, -2147483648.0);
        StoreRelaxed(rec.abId[0], static_cast<std::uint8_t>(kDriveType));
    }
    info->m_nCaps = GetKindFlags(kDriveType, 0, 0, stored);
    m_tree.InsertItem(parent, std::move(info), true);
}

CTreeItem* CDeviceTree::InsertInfoRoot() {
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = GetRegKeyName(CAT_INFO);
    auto info = std::make_unique<CItemInfo>();
    const auto cb0 = key.empty() ? std::nullopt : ReadRowValue(key, "CB0");
    const int flags = cb0 ? RegTextToInt(*cb0) : 0;
    // A missing key, a missing value or a number outside 0 to 65535 leaves the root without flags.
    info->m_nFlags = flags >= 0 && flags < 65536 ? static_cast<std::uint32_t>(flags) : 0;
    info->m_nHelpId = 19188;
    info->m_nImage = 20;
    info->m_strText = Str(20310);
    CTreeItem* root = m_tree.InsertRootItem(std::move(info));
    if (!root)
        return nullptr;
    SetRootCell(root, COL_GROUP - 1, Str(20138));
    SetRootCell(root, COL_LOCATION - 1, GetKindLocationText(ADAPTER_NONE, KIND_MEMORY_LOAD, 0, 0, 0));
    SetRootCell(root, COL_BAR - 1, GetVersionString(2));
    SetRootColours(root, key);

    SMemoryStatus memory{};
    GetMemoryStatus(memory);
    int index = 0;
    // The order of the calls sets the row numbers: each insert takes the next index, so a sensor
    // left out moves the later rows, the drives included, up by one.
    auto insert = [&](EKind type, const SStoreHeader& h) {
        InsertDeviceItem(ADAPTER_NONE, nullptr, root, nullptr, index++, type, h, 0);
    };
    if (gTVS.nOSClass >= 9) {
        insert(KIND_CPU_LOAD, InfoHeader("%", 10000, 100.0));
        insert(KIND_PROGRAM_MEMORY, MemoryRowHeader(memory.ullTotalPhys));
    }
    insert(KIND_MEMORY_LOAD, MemoryRowHeader(memory.ullTotalPhys));
    insert(KIND_PAGE_FILE, MemoryRowHeader(memory.ullTotalPageFile));
    if (HasSystemBattery()) {
        insert(KIND_BATTERY_CHARGE, InfoHeader("%", 100, 100.0));
        insert(KIND_POWER_STATUS, InfoHeader("", 2, 2.0));
    }
    const int captures = CountCaptureDevices();
    const int level = g_nSoundLevel.load();
    // The level row needs both a capture device and a level that is not negative.
    if (captures > 0 && level >= 0)
        insert(KIND_AUDIO_LEVEL, InfoHeader("%", 10000, 100.0));
    GridLogMessage("WAV", "WaveInDevices found ", Fmt("%d", captures).c_str(), level);

    for (const SDriveEntry& drive : ListDrives())
        InsertDisk(nullptr, root, drive, index++);
    SetRootCell(root, COL_VALUE - 1, Fmt("%d", index));
    m_tree.RefreshRow(root);
    return root;
}
