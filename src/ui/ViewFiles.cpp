/*
 * Builds file names, a space estimate and a web address for file commands, and finds out whether a
 * folder is on a removable drive. The names join a path prefix, which must bring its own trailing
 * separator, with a local-time stamp. The drive check asks an installed query first and otherwise
 * follows the folder's device number through sysfs; a mutex guards that query.
 */
#include "ui/ViewFiles.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "core/update/UpdateCheck.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "ui/FrameGeometry.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_queryMutex;
std::function<bool(const std::string&)> g_removableQuery;

std::tm Local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// A missing or unreadable file fails the extraction and so counts as false.
bool ReadFlag(const fs::path& file) {
    std::ifstream in(file);
    int value = 0;
    return in >> value && value == 1;
}

bool SysRemovable(const std::string& folder) {
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    // Climbs until something exists, since stat needs a real path; the root ends the climb.
    while (!p.empty() && !fs::exists(p, ec) && p != p.root_path())
        p = p.parent_path();
    struct stat st {};
    if (stat(p.c_str(), &st) != 0)
        return false;
    // The block device of the file system, and for a partition the disk it belongs to.
    const fs::path dev = fs::canonical(FormatText("/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev)), ec);
    // A file system with no block device behind it, such as tmpfs, has no entry there and counts
    // as not removable.
    if (ec)
        return false;
    // A partition's directory has no "removable" file of its own, so for sda1 the answer comes
    // from its parent, sda.
    return ReadFlag(dev / "removable") || ReadFlag(dev.parent_path() / "removable");
}

} // namespace

std::string WindowCopyLabel(int kind, int viewType) {
    switch (kind) {
    case COPY_MAIN:
        return viewType >= 0 && viewType <= 4 ? Str(ViewTypeLabelId(viewType)) : std::string();
    case COPY_LINE_CHART:
        return Str(20233);
    case COPY_CLASS_CHART:
        return Str(22010);
    case COPY_3D_CHART:
        return Str(22017);
    default:
        return Str(20323);
    }
}

std::string WindowCopyName(const std::string& imagesPath, std::time_t shownDay, std::time_t now,
                           const std::string& label) {
    // Two moments are mixed on purpose: an older day copied at 14:05:09 keeps its own date and
    // gets "_140509_".
    const std::tm day = Local(shownDay), time = Local(now);
    return imagesPath +
           FormatText("%04d%02d%02d_%02d%02d%02d_", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, time.tm_hour,
                      time.tm_min, time.tm_sec) +
           label + ".png";
}

std::string SettingsExportName(const std::string& configPath, std::time_t now) {
    const std::tm t = Local(now);
    return configPath +
           FormatText("%04d%02d%02d_%02d%02d%02d_", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                      t.tm_sec) +
           "Tarvelin.reg";
}

std::uint64_t RequiredFreeKB(int storageDays, int liveStores) {
    // Widened to 64 bits before multiplying, so large factors do not overflow an int. 365 days and
    // 10 stores give 20 x (3650 + 500) = 83000 KB; negative arguments count as 0, which leaves
    // 10000 KB.
    const std::int64_t n = static_cast<std::int64_t>(std::max(0, storageDays)) * std::max(0, liveStores) + 500;
    return static_cast<std::uint64_t>(20 * n);
}

bool IsOnRemovableDrive(const std::string& folder) {
    std::function<bool(const std::string&)> query;
    {
        // The query is copied under the lock and called outside it, so it may take its time or
        // even call SetRemovableDriveQuery without a deadlock.
        std::lock_guard lock(g_queryMutex);
        query = g_removableQuery;
    }
    return query ? query(folder) : SysRemovable(folder);
}

void SetRemovableDriveQuery(std::function<bool(const std::string&)> query) {
    std::lock_guard lock(g_queryMutex);
    g_removableQuery = std::move(query);
}

std::string GsmCheckAddress() {
    std::string digits;
    // Takes the first 15 digits and skips other characters, so separators in the stored text do no
    // harm.
    for (const char* p = gTVS.GSM_Info.szImei; *p && digits.size() < 15; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    const std::string base = GetOnlineAddresses().strGsmCheck;
    if (!IsHttpsUrl(base))
        return {};
    return base + (base.find('?') == std::string::npos ? "?imei=" : "&imei=") + digits;
}
