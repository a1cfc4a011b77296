/*
 * Fills the rows under the Info root from the machine's own state, read mostly from the proc and
 * sys trees. UpdateInfoRows gathers memory, power and the two root paths once into an SPassState
 * and then walks the leaf rows. For each row RawValue picks the source by type, and FormatInfoRow
 * stores, scales and shows the result. Drives are queried on full passes, with a short wait; in
 * between, the row's record holds the last free space. The root paths sit behind a mutex and the
 * load meter in an atomic pointer.
 */
#include "values/InfoRows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/TextScan.h"
#include "core/help/WinHelp.h"
#include "core/store/Storage.h"
#include "core/system/ResourceMeters.h"
#include "core/system/SysInfo.h"
#include "grid/KindCatalogue.h"
#include "grid/TabulorixTree.h"
#include "phone/SoundIn.h"
#include "values/LiveRowTools.h"

namespace {

constexpr int kStringUpdate = 22151;
constexpr int kHelpSlowDrive = 0xF101;
constexpr std::uint64_t kSlowDriveMs = 2000;
constexpr int kDriveWaitMs = 10; // the longest the UI thread waits for a drive

// The row types RawValue tells apart; a row of another type reads as 0.
enum : int {
    TYPE_CPU = 0xB0,
    TYPE_MEMORY = 0xB1,
    TYPE_PAGE_FILE = 0xB2,
    TYPE_SOUND = 0xB3,
    TYPE_BATTERY = 0xB4,
    TYPE_MAINS = 0xB5,
    TYPE_REMAINING = 0xB6,
    TYPE_PROCESS_MEMORY = 0xBE,
    TYPE_DRIVE = 0xBF,
};

// Guards both root paths together, so that a pass cannot pick up the proc root of one setting and
// the sys root of another.
std::mutex g_rootsMutex;
std::string g_procRoot = "/proc";
std::string g_sysRoot = "/sys";
// Not owned: a meter set here must outlive the passes that use it. Null selects the shared meter.
std::atomic<CCpuUsage*> g_cpuUsage{nullptr};

std::pair<std::string, std::string> Roots() {
    std::lock_guard lock(g_rootsMutex);
    return {g_procRoot, g_sysRoot};
}

// Reads to the end of the stream instead of asking for the size, since files under /proc report a
// size of 0. A file that opens but holds nothing gives an empty text, not none.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the leading number and ignores what follows, so "1" with its line end reads as 1. A
// missing file and a text without a number both give none.
std::optional<long long> ReadNumber(const std::filesystem::path& path) {
    auto text = ReadFile(path);
    long long n = 0;
    if (!text || std::sscanf(text->c_str(), "%lld", &n) != 1)
        return std::nullopt;
    return n;
}

// A file that cannot be read gives an empty word, which equals none of the words the callers
// compare it with.
std::string ReadWord(const std::filesystem::path& path) {
    auto text = ReadFile(path);
    return text ? std::string(TrimSpace(*text)) : std::string();
}

// The resident memory of the program (VmRSS of the status file) in KB; none when unreadable.
std::optional<std::uint64_t> ProcessMemoryKB(const std::string& procRoot) {
    auto text = ReadFile(std::filesystem::path(procRoot) / "self" / "status");
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        unsigned long long kb = 0;
        // The blank in the format matches any run of blanks and tabs, so "VmRSS:", a tab and "5120
        // kB" give 5120.
        if (std::sscanf(line.c_str(), "VmRSS: %llu", &kb) == 1)
            return kb;
    }
    return std::nullopt;
}

// The memory status; none when it cannot be read.
std::optional<SMemoryStatus> MemoryStatus(const std::string& procRoot) {
    SMemoryStatus status{};
    const auto meminfo = ReadFile(std::filesystem::path(procRoot) / "meminfo");
    const auto self = ReadFile(std::filesystem::path(procRoot) / "self" / "status");
    // The status file of the program may be missing, as an empty text takes its place; without
    // meminfo there is no status at all.
    if (!meminfo || !ParseMemoryStatus(*meminfo, self ? *self : std::string(), status))
        return std::nullopt;
    return status;
}

std::string IntText(long long v) {
    return std::to_string(v);
}

// Writes a number cell and, on the live grid, the store's header column of it.
void WriteRangeCell(CTabulorixTree& grid, CTreeItem* node, int subItem, int headerColumn, const std::string& text) {
    if (!WriteCell(grid, node, subItem, text))
        return;
    CItemInfo* info = node->GetInfo();
    if (info->m_pStorage && grid.m_nShownPeriod == 0)
        info->m_pStorage->SetHeaderField(headerColumn, 0, headerColumn, text);
}

// The drive row's query on a full pass; returns the free space in MB (the row's raw value).
double DriveRow(CTabulorixTree& grid, CTreeItem* node, SNodeInfo& record, const std::string& procRoot,
                const std::string& sysRoot) {
    // Takes the name cell as "C:" (in either case, more text may follow) or as a mount path that
    // starts with "/". The query waits kDriveWaitMs at most, so the sizes may still be those of no
    // finished measurement; the state read after it tells.
    CItemInfo* info = node->GetInfo();
    const std::string& name = info->GetSubItem(SUB_NAME);
    std::string path;
    if (name.size() >= 2 && SameTextNoCase(name.substr(0, 2), "C:")) {
        path = "C:";
        info->m_nImage = KindImage(TYPE_DRIVE, 0);
        info->m_crAlarm = kNormalRowColor;
        grid.UpdateCellText(node, -1, true);
    } else if (!name.empty() && name[0] == '/') {
        path = name;
    } else {
        return record.Value(0); // no drive this system knows: the row keeps its value
    }

    // Slot 1 keeps the start of the query, slot 2 the last duration and slot 3 the mark of a slow
    // drive. The clock is cut to 32 bits, so slot 1 wraps after about 49.7 days.
    StoreRelaxed(record.adwFlags[1], static_cast<std::uint32_t>(ProgramClock().MonotonicMs()));
    // A measurement that still runs from the last full pass is as slow as one that took long.
    SDriveQueryState before;
    const bool stillRunning = GetDriveQueryState(path, before) && before.running;
    std::uint64_t freeKB = 0;
    std::uint64_t totalKB = 0;
    GetFreeDiskSpaceInKB(path, freeKB, totalKB, kDriveWaitMs);
    SDriveQueryState after;
    GetDriveQueryState(path, after);
    StoreRelaxed(record.adwFlags[2], static_cast<std::uint32_t>(after.lastDurationMs));

    // "C:" stands in no mount table, so the removable test looks up "/" in its place.
    const std::string mount = path == "C:" ? "/" : path;
    const bool removable = IsRemovableMount(mount, procRoot, sysRoot);
    // A finished measurement of 2500 ms is slow, one of exactly 2000 ms is not. One that was first
    // started by this pass and still runs does not count as slow yet.
    const bool slow = stillRunning || (after.measured && !after.running && after.lastDurationMs > kSlowDriveMs);
    if (slow && !removable) {
        // The mark is set even when the automatic help is switched off. The branch below needs it,
        // so a drive that was never slow makes no help call.
        StoreRelaxed(record.adwFlags[3], 1u);
        if (IsOptionSet(OPT_AUTO_HELP))
            MyWinHelp(kHelpSlowDrive, 2, 0);
    } else if (!slow && LoadRelaxed(record.adwFlags[3]) == 1 && !HasFact(FACT_STARTUP_RUNNING)) {
        // While the start-up runs the mark stays set, and a later full pass gets here instead. A
        // slow removable drive takes neither branch.
        MyWinHelp(kHelpSlowDrive, 0, 0);
        StoreRelaxed(record.adwFlags[3], 0u);
    }

    const long long freeMB = static_cast<long long>(freeKB / 1024);
    const long long totalMB = static_cast<long long>(totalKB / 1024);
    const std::string t = IntText(totalMB);
    const std::string f = IntText(freeMB);
    if (t != info->GetSubItem(SUB_RANGE) || f != info->GetSubItem(SUB_VALUE)) {
        WriteRangeCell(grid, node, SUB_RANGE, 13, t);
        long long t2;
        long long f2;
        if (info->GetSubItem(SUB_UNIT) == "GB") {
            t2 = std::max(1LL, totalMB / 1024);
            f2 = std::max(1LL, freeMB / 1024);
        } else {
            // Cuts to whole GB but stays in MB, with 1 GB as the least: 500000 MB gives 488 * 1024
            // = 499712, and 300 MB gives 1024. A row in GB shows 488 and 1 for the same sizes.
            t2 = std::max(1LL, totalMB / 1024) * 1024;
            f2 = std::max(1LL, freeMB / 1024) * 1024;
        }
        WriteCell(grid, node, SUB_VALUE, IntText(f2));
        // A removable mount takes its scale end, end value and upper limit from the measured size;
        // the other drives keep what their cells hold.
        if (removable) {
            WriteCell(grid, node, SUB_SCALE_END, IntText(t2));
            WriteRangeCell(grid, node, SUB_END_VALUE, 12, IntText(t2));
            WriteCell(grid, node, SUB_UPPER, IntText(t2));
        }
    }
    // The record holds 32 bits, so the free space is capped at 2147483647 MB before the cast.
    record.SetValue(0, static_cast<std::int32_t>(std::min<long long>(freeMB, 2147483647LL)));
    // The sizes are the drive's once a measurement of it has finished (a failed one gives none).
    if (after.measured && totalKB > 0)
        record.SetHasReading(true);
    return static_cast<double>(record.Value(0));
}

// What one walk shares: the rows see the same memory and power reading, and the paths are copies,
// so a change of the roots takes effect with the next pass.
struct SPassState {
    std::optional<SMemoryStatus> memory;
    SPowerStatus power{};
    std::string procRoot;
    std::string sysRoot;
    bool full = false;
    int secondOfDay = 0;
};

// The raw value of a row and whether the system gave it: the load's first call only takes the
// baseline, memory that could not be read, a sound input without a level yet, a drive not yet
// measured. The unknown battery and mains states keep their stand-in values.
struct SRawValue {
    double value = 0;
    bool given = true;
};

SRawValue RawValue(CTabulorixTree& grid, CTreeItem* node, SNodeInfo& record, int type, const SPassState& pass) {
    CItemInfo* info = node->GetInfo();
    // Zeros take the place of a status that could not be read; the memory and page file rows then
    // return given as false, so that the zeros do not pass for a reading.
    const SMemoryStatus memory = pass.memory.value_or(SMemoryStatus{});
    switch (type) {
    case TYPE_CPU: {
        CCpuUsage* usage = g_cpuUsage.load();
        CCpuUsage& meter = usage ? *usage : SharedCpuUsage();
        int process = 0;
        std::uint64_t times = 0;
        grid.m_nCpuPercent = meter.GetUsage(&process, &times);
        grid.m_nProcessCpuPercent = process;
        grid.m_qwCpuTimes = times;
        // The load goes out in hundredths of a percent: 37 becomes 3700. HasMeasured is asked
        // after GetUsage, so it already counts this call.
        return {grid.m_nCpuPercent * 100.0, meter.HasMeasured()};
    }
    case TYPE_MEMORY:
        return {static_cast<double>(static_cast<std::uint32_t>(memory.ullAvailPhys >> 10)), pass.memory.has_value()};
    case TYPE_PAGE_FILE: {
        if (!pass.memory)
            return {0, false};
        const std::uint64_t totalKB = memory.ullTotalPageFile >> 10;
        if (WriteCell(grid, node, SUB_RANGE, IntText(static_cast<long long>(totalKB)))) {
            if (info->m_pStorage && grid.m_nShownPeriod == 0)
                info->m_pStorage->SetHeaderField(13, 0, 13, IntText(static_cast<long long>(totalKB)));
            // Plain "%d": a page file of a million KB or more must not read "#inf".
            const long long s = std::max<long long>(1, static_cast<long long>(totalKB / 1024)) * 1024;
            WriteCell(grid, node, SUB_END_VALUE, IntText(s));
            WriteCell(grid, node, SUB_SCALE_END, IntText(s));
        }
        return {static_cast<double>(static_cast<std::uint32_t>(memory.ullAvailPageFile >> 10)), true};
    }
    case TYPE_SOUND: {
        // The sound input writes its first level after its first buffer (-1 before).
        const int level = g_nSoundLevel.load(std::memory_order_relaxed);
        // The level comes in tenths: 455 gives 45.5.
        return {level / 10.0, level >= 0};
    }
    case TYPE_BATTERY:
        // Unknown (255) reads as 100, a full battery.
        return {static_cast<double>(pass.power.nBatteryLifePercent > 100 ? 100 : pass.power.nBatteryLifePercent)};
    case TYPE_MAINS:
        return {static_cast<double>(pass.power.nACLineStatus == 255 ? 2 : pass.power.nACLineStatus)};
    case TYPE_REMAINING: {
        // Without both times the row reads 0, and its range and end cells stay as they are.
        if (pass.power.dwBatteryLifeTime == 0xFFFFFFFF || pass.power.dwBatteryFullLifeTime == 0xFFFFFFFF)
            return {0};
        const std::string full = FormatNumber(static_cast<double>(pass.power.dwBatteryFullLifeTime), "%d");
        for (int sub : {SUB_RANGE, SUB_END_VALUE, SUB_SCALE_END})
            WriteCell(grid, node, sub, full);
        return {static_cast<double>(pass.power.dwBatteryLifeTime)};
    }
    case TYPE_PROCESS_MEMORY: {
        const auto kb = ProcessMemoryKB(pass.procRoot);
        return {static_cast<double>(kb.value_or(0)), kb.has_value()};
    }
    case TYPE_DRIVE:
        // The members of a braced list are evaluated in order, so DriveRow runs before HasReading
        // is asked, and a measurement that finishes in this pass counts at once.
        return {pass.full ? DriveRow(grid, node, record, pass.procRoot, pass.sysRoot) : record.Value(0),
                record.HasReading()};
    default:
        return {0};
    }
}

// Takes a row from raw value to cells. The gate comes first, so a value the system did not give
// reaches neither the record, the store nor the limits.
void FormatInfoRow(CTabulorixTree& grid, CTreeItem* node, const SPassState& pass) {
    CItemInfo* info = node->GetInfo();
    SNodeInfo* pRecord = grid.GetChannelRecord(node);
    if (!pRecord)
        return;
    SNodeInfo& record = *pRecord;
    const int type = grid.GetItemType(node);
    const int channel = grid.GetChannelIndex(node);
    const SRawValue given = RawValue(grid, node, record, type, pass);
    // The machine's own meters do not fail: their value is fresh once given.
    if (!DeviceValueGate(grid, node, {given.given}))
        return;
    double raw = given.value;
    // DriveRow has already put its value into the record.
    if (type == TYPE_DRIVE)
        raw = record.Value(0);
    else
        record.SetValue(0, static_cast<std::int32_t>(std::clamp(std::trunc(raw), -2147483648.0, 2147483647.0)));

    const SRowNumbers n = ReadRowNumbers(*info);
    // The sample is put before the test for an unchanged text, so the history goes on while the
    // cell stands still. A range of 0 stores nothing.
    if (info->m_pStorage && n.range != 0 && LoadRelaxed(gTVS.nReadCycles) > 1)
        info->m_pStorage->PutValue(pass.secondOfDay, Sample16(raw, n.range));
    const double value = ScaleByRange(raw, n);
    char text[64];
    // 2048.5 is shown as "2048.50", 250000.4 as "250000".
    std::snprintf(text, sizeof text, value >= 100000 ? "%0.0f" : "%0.2f", value);
    // Bar, minimum and maximum, limits and instrument follow a change of the shown text. A drive
    // row gets past this point on full passes alone.
    if (info->GetSubItem(SUB_VALUE) == text || (type == TYPE_DRIVE && !pass.full))
        return;
    WriteCell(grid, node, SUB_VALUE, text);
    const double percent = BarPercent(value, n.scaleStart, n.scaleEnd);
    record.SetBar(0, percent);
    WriteCell(grid, node, SUB_BAR, BarText(percent));
    if (auto slot = SStatisticsSlot::Of(&record, 0))
        KeepAndShowMinMax(grid, node, *slot, value, "%0.2f", false);
    CheckLimits(grid, node, &record, channel, value, percent, n, LIMITS_BOTH, 1.0);
    UpdateInstrument(*info, &record, 0, value);
}

} // namespace

void SetInfoSystemRoots(std::string procRoot, std::string sysRoot) {
    std::lock_guard lock(g_rootsMutex);
    g_procRoot = std::move(procRoot);
    g_sysRoot = std::move(sysRoot);
}

void SetInfoCpuUsage(CCpuUsage* usage) {
    g_cpuUsage = usage;
}

SPowerStatus ReadPowerStatus(const std::string& sysRoot) {
    SPowerStatus status;
    const std::filesystem::path dir = std::filesystem::path(sysRoot) / "class" / "power_supply";
    std::error_code ec;
    bool mainsSeen = false;
    bool mainsOnline = false;
    // With ec a folder that cannot be opened gives an empty walk, not an exception, and the status
    // stays unknown.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::filesystem::path p = entry.path();
        const std::string type = ReadWord(p / "type");
        if (type == "Mains" || type == "USB") {
            if (auto online = ReadNumber(p / "online")) {
                mainsSeen = true;
                // One supply on line is enough, whatever the order of the folders.
                mainsOnline = mainsOnline || *online != 0;
            }
        } else if (type == "Battery" && status.nBatteryLifePercent == 255) {
            if (auto capacity = ReadNumber(p / "capacity"))
                status.nBatteryLifePercent = static_cast<int>(std::clamp<long long>(*capacity, 0, 100));
            // Times are known only while the battery is discharging at a known rate.
            if (ReadWord(p / "status") != "Discharging")
                continue;
            auto now = ReadNumber(p / "energy_now");
            auto full = ReadNumber(p / "energy_full");
            auto rate = ReadNumber(p / "power_now");
            // All three values change over together, so that energy and charge units never mix in
            // one quotient.
            if (!now || !full || !rate) {
                now = ReadNumber(p / "charge_now");
                full = ReadNumber(p / "charge_full");
                rate = ReadNumber(p / "current_now");
            }
            if (now && full && rate && *rate > 0) {
                // Stock divided by rate gives hours, times 3600 seconds: 30000000 µWh at 15000000
                // µW gives 7200. The product comes first, as the integer division would otherwise
                // drop the part hours.
                status.dwBatteryLifeTime = static_cast<std::uint32_t>(*now * 3600 / *rate);
                status.dwBatteryFullLifeTime = static_cast<std::uint32_t>(*full * 3600 / *rate);
            }
        }
    }
    if (mainsSeen)
        status.nACLineStatus = mainsOnline ? 1 : 0;
    return status;
}

std::string RunTimeText(std::int64_t seconds) {
    const long h = static_cast<long>(seconds / 3600);
    const long d = h / 24;
    // Minutes beyond the full hours: 7500 s is 125 minutes less 2 * 60, so 2 h 5 min.
    const long m = static_cast<long>(seconds / 60 - h * 60);
    if (h < 24)
        return FormatStrId(20246, "dd", static_cast<int>(h), static_cast<int>(m));
    // 90061 s is 25 hours: 1 day, 1 hour and 1 minute, with text 20244. From 48 hours on text
    // 20245 is used.
    return FormatStrId(h < 48 ? 20244 : 20245, "ddd", static_cast<int>(d), static_cast<int>(h - 24 * d),
                       static_cast<int>(m));
}

namespace {

// The device ("major:minor") mounted at path, from a mountinfo text.
std::optional<std::string> MountDevice(std::string_view mountinfo, const std::string& path) {
    std::istringstream in{std::string(mountinfo)};
    for (std::string line; std::getline(in, line);) {
        // id parent major:minor root mount-point ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mount;
        if (!(fields >> id >> parent >> device >> root >> mount))
            continue;
        // Blanks and other special characters of the mount point are written as \ooo.
        std::string decoded;
        for (std::size_t i = 0; i < mount.size(); ++i) {
            const auto octal = [&](std::size_t k) { return mount[k] >= '0' && mount[k] <= '7'; };
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, the blank. A backslash without three octal
            // digits after it is kept as it stands.
            if (mount[i] == '\\' && i + 3 < mount.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
                decoded +=
                    static_cast<char>((mount[i + 1] - '0') * 64 + (mount[i + 2] - '0') * 8 + (mount[i + 3] - '0'));
                i += 3;
            } else {
                decoded += mount[i];
            }
        }
        unsigned major = 0;
        unsigned minor = 0;
        char rest = 0;
        // The %c catches trailing characters: "8:1" gives 2 fields, "8:1x" gives 3 and is passed
        // over. Only a plain pair of numbers thus becomes part of the path under sysfs.
        if (decoded == path && std::sscanf(device.c_str(), "%u:%u%c", &major, &minor, &rest) == 2)
            return device;
    }
    return std::nullopt;
}

} // namespace

bool IsRemovableMount(const std::string& path, const std::string& procRoot, const std::string& sysRoot) {
    // The mount table names the device without touching the mount itself, which may hang.
    const auto mountinfo = ReadFile(std::filesystem::path(procRoot) / "self" / "mountinfo");
    const auto device = mountinfo ? MountDevice(*mountinfo, path) : std::nullopt;
    if (!device)
        return false;
    // The entry is a symbolic link, and the system resolves ".." from its target: for partition
    // 8:1 that is the folder of its disk. Normalising the path as text would lose this.
    const std::filesystem::path dev = std::filesystem::path(sysRoot) / "dev" / "block" / *device;
    // A partition has no flag of its own: its disk (the parent folder) has.
    for (const auto& file : {dev / "removable", dev / ".." / "removable"})
        if (auto flag = ReadNumber(file))
            return *flag != 0;
    return false;
}

int UpdateInfoRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay) {
    const std::uint64_t startMs = ProgramClock().MonotonicMs();
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_INFO) == 0 || !root || !root->GetInfo())
        return 0;
    WriteCell(grid, root, SUB_NAME, RunTimeText(ProgramClock().Now() - LoadRelaxed(gTVS.tStartTime)));
    if (LoadRelaxed(gTVS.bUpdateAvailable) > 0)
        WriteCell(grid, root, SUB_BAR, Str(kStringUpdate));

    SPassState pass;
    std::tie(pass.procRoot, pass.sysRoot) = Roots();
    pass.memory = MemoryStatus(pass.procRoot);
    pass.power = ReadPowerStatus(pass.sysRoot);
    pass.full = full != 0;
    pass.secondOfDay = secondOfDay;
    {
        CRedrawLock redraw(grid);
        ForEachItemIn(grid, root, [&](CTreeItem* node) {
            // Rows with children are passed over; the walk reaches their children by themselves.
            if (node != root && !node->HasChildren())
                FormatInfoRow(grid, node, pass);
        });
        grid.UpdateCellText(root, -1, true);
        grid.UpdateCellText(root, SUB_NAME, true);
        grid.UpdateCellText(root, SUB_VALUE, true);
    }
    return static_cast<int>(ProgramClock().MonotonicMs() - startMs);
}
