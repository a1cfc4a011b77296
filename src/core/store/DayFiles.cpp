#include "core/store/DayFiles.h"

#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/platform/AtomicFile.h"
#include "core/store/Storage.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreNames.h"
#include "core/store/StoreWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>

namespace fs = std::filesystem;

// Built-in binary resources, generated at build time from data/profiles.
struct SBuiltinResource {
    int nId;
    const unsigned char* pData;
    std::size_t nSize;
};
extern const SBuiltinResource g_aBuiltinResources[];
extern const std::size_t g_nBuiltinResources;

namespace {

using storefiles::EStoreFileKind;
using storefiles::Exists;
using storefiles::IsDigits;
using storefiles::KindOfStoreFile;
using storefiles::MakeDir;
using storefiles::OpenDayFileForRead;
using storefiles::PWriteAll;
using storefiles::ReadAll;
using storefiles::WriteDayImage;
using storefiles::WriteYearSlot;
using storefiles::YearFileSize;

std::mutex g_csHooks;
std::function<int(const std::string&)> g_CommandTextHook;
std::function<void(int)> g_SmsAllowanceHook;

constexpr int kDailySmsAllowance = 30;

bool EndsWithTlnNoCase(const std::string& name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".TLN") == 0;
}

bool Rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Wildcard match with the listing's rules: '*' any text, '?' one character, trailing '?' also
// none; case is ignored.
bool MatchWildcard(const char* p, const char* s) {
    for (;;) {
        if (!*p)
            return !*s;
        if (*p == '*') {
            while (*p == '*')
                ++p;
            if (!*p)
                return true;
            for (; *s; ++s)
                if (MatchWildcard(p, s))
                    return true;
            return MatchWildcard(p, s);
        }
        if (*p == '?') {
            if (*s && MatchWildcard(p + 1, s + 1))
                return true;
            // A '?' at the end of the pattern may also match nothing.
            const char* rest = p;
            while (*rest == '?')
                ++rest;
            return !*rest && !*s;
        }
        if (!*s || std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*s)))
            return false;
        ++p;
        ++s;
    }
}

std::time_t BirthTime(const std::string& path, const struct stat& st) {
#ifdef STATX_BTIME
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return static_cast<std::time_t>(sx.stx_btime.tv_sec);
#else
    (void)path;
#endif
    return st.st_ctime;
}

std::string DateText(int y, int m, int d) {
    char buf[40]; // room for any three ints, so nothing is cut
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

// The calendar day before y-m-d.
void DayBefore(int y, int m, int d, int& py, int& pm, int& pd) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d - 1;
    t.tm_hour = 12;
    const std::time_t u = timegm(&t); // normalises day 0 into the month before
    std::tm r{};
    gmtime_r(&u, &r);
    py = r.tm_year + 1900;
    pm = r.tm_mon + 1;
    pd = r.tm_mday;
}

void RunNewDay(std::time_t now) {
    std::tm t{};
    localtime_r(&now, &t);
    int y, m, d;
    DayBefore(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, y, m, d);
    RunNewDayCommand(y, m, d);
    std::function<void(int)> hook;
    {
        std::lock_guard lock(g_csHooks);
        hook = g_SmsAllowanceHook;
    }
    if (hook)
        hook(kDailySmsAllowance);
}

// False when the folder exists but cannot be listed (no descriptor left, no permission).
bool CanList(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec || ec.value() == ENOENT;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void StoreDebugTrace(const char* fmt, ...) {
    if (gTVS.nDebugLevel <= 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

std::string ResolveNoCase(const std::string& folder, const std::string& name) {
    const std::string exact = folder + name;
    std::error_code ec;
    if (fs::exists(exact, ec))
        return exact;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() == name.size() && strcasecmp(n.c_str(), name.c_str()) == 0)
            return folder + n;
    }
    return exact;
}

std::string DayFilePath(const std::string& dataFolder, const std::string& date, const std::string& adapterId,
                        const std::string& idText) {
    if (dataFolder.empty() || !IsStoreIdText(idText) || (!adapterId.empty() && !IsStoreIdText(adapterId)))
        return {};
    std::string folder = dataFolder + date + "/";
    if (!adapterId.empty())
        folder += adapterId + "/";
    return ResolveNoCase(folder, idText + ".TLN");
}

std::string StoreDataRoot() {
    const std::string root(gTVS.szData_Path_buffer, strnlen(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer));
    if (root.empty())
        return {};
    return root.back() == '/' ? root : root + "/";
}

std::string StoreDataFolder() {
    const std::string root = StoreDataRoot();
    return root.empty() ? std::string() : root + "Data/";
}

std::string LocalDateText(std::time_t t) {
    std::tm tmv{};
    localtime_r(&t, &tmv);
    return DateText(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
}

std::time_t LocalDaysBack(std::time_t t, int nDays) {
    std::tm tmv{};
    localtime_r(&t, &tmv);
    tmv.tm_mday -= nDays;
    tmv.tm_hour = 12;
    tmv.tm_min = tmv.tm_sec = 0;
    tmv.tm_isdst = -1;
    return mktime(&tmv);
}

void SetCommandTextHook(std::function<int(const std::string&)> hook) {
    std::lock_guard lock(g_csHooks);
    g_CommandTextHook = std::move(hook);
}

void SetSmsAllowanceHook(std::function<void(int)> hook) {
    std::lock_guard lock(g_csHooks);
    g_SmsAllowanceHook = std::move(hook);
}

int RunNewDayCommand(int nYear, int nMonth, int nDay) {
    char tail[32];
    std::snprintf(tail, sizeof tail, " %s %04d", DateText(nYear, nMonth, nDay).c_str(), nYear);
    const std::string text = "Start NewDate " + StoreDataFolder() + tail;
    std::function<int(const std::string&)> hook;
    {
        std::lock_guard lock(g_csHooks);
        hook = g_CommandTextHook;
    }
    return hook ? hook(text) : 0;
}

int LoadBinaryResource(int nId, void* pBuffer, std::size_t nSize) {
    for (std::size_t i = 0; i < g_nBuiltinResources; ++i) {
        const SBuiltinResource& r = g_aBuiltinResources[i];
        if (r.nId != nId)
            continue;
        if (nSize == 0 || !pBuffer || r.nSize == 0)
            return static_cast<int>(r.nSize);
        auto* out = static_cast<std::uint8_t*>(pBuffer);
        for (std::size_t done = 0; done < nSize;) {
            const std::size_t n = std::min(r.nSize, nSize - done);
            std::memcpy(out + done, r.pData, n);
            done += n;
        }
        if (nId >= 804 && nId <= 819)
            SetOption(OPT_BUILTIN_DAY_PROFILE);
        return static_cast<int>(r.nSize);
    }
    return 0;
}

int CFindSortedFiles::Find(int nSortKey, CFileNames& names, const std::string& szPattern, int nSelectKind) const {
    names.Clear();
    std::string pattern = szPattern;
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, "/.") == 0)
        pattern.resize(pattern.size() - 2);
    const std::size_t sep = pattern.find_last_of('/');
    const std::string folder = sep == std::string::npos ? "./" : pattern.substr(0, sep + 1);
    const std::string mask = sep == std::string::npos ? pattern : pattern.substr(sep + 1);

    bool matched = false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!MatchWildcard(mask.c_str(), name.c_str()))
            continue;
        matched = true;
        const std::string path = folder + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            continue;
        const bool dir = S_ISDIR(st.st_mode);
        bool take = false;
        switch (nSelectKind) {
        case 1:
            take = dir && name.size() == 4;
            break;
        case 2:
            take = dir && name.size() == 8;
            break;
        case 3:
            take = dir && name.size() == 14;
            break;
        case 4:
            take = !dir && (name.size() == 20 || name.size() == 21);
            break;
        default:
            break;
        }
        if (take)
            names.Entries().push_back(
                {name, dir, BirthTime(path, st), st.st_mtime, static_cast<std::uint64_t>(st.st_size)});
    }

    auto nameLess = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; };
    auto& v = names.Entries();
    switch (nSortKey) {
    case 1:
        std::sort(v.begin(), v.end(),
                  [&](const SFindEntry& a, const SFindEntry& b) { return nameLess(b.name, a.name); });
        break;
    case 2:
        std::sort(v.begin(), v.end(),
                  [&](const SFindEntry& a, const SFindEntry& b) { return nameLess(a.name, b.name); });
        break;
    case 3:
    case 4:
    case 5:
        std::sort(v.begin(), v.end(), [&](const SFindEntry& a, const SFindEntry& b) {
            const auto ka = nSortKey == 3 ? a.tCreation : nSortKey == 4 ? a.tLastWrite : std::time_t(a.nSize);
            const auto kb = nSortKey == 3 ? b.tCreation : nSortKey == 4 ? b.tLastWrite : std::time_t(b.nSize);
            return ka != kb ? ka > kb : nameLess(a.name, b.name);
        });
        break;
    case 6:
        std::sort(v.begin(), v.end(), [&](const SFindEntry& a, const SFindEntry& b) {
            const std::string sa = a.name.size() > 12 ? a.name.substr(12) : std::string();
            const std::string sb = b.name.size() > 12 ? b.name.substr(12) : std::string();
            return nameLess(sb, sa);
        });
        break;
    default:
        break;
    }
    return matched ? 1 : 0;
}

namespace {

// The marks files below a recycled day folder (in it and in its adapters' folders): the marks of
// the day the folder held are no marks of the files' new day.
void RemoveMarksFilesIn(const std::string& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string path = folder + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && name.size() == 14)
            RemoveMarksFilesIn(path + "/");
        else if (S_ISREG(st.st_mode) && storefiles::IsMarksFileName(name) && unlink(path.c_str()) != 0)
            StoreDebugTrace("--ZeroFilesInDirectory %s %d\n", path.c_str(), errno);
    }
}

} // namespace

int ZeroFilesInDirectory(const std::string& szFolder) {
    const std::string folder = szFolder.empty() || szFolder.back() == '/' ? szFolder : szFolder + "/";
    std::error_code ec;
    if (fs::directory_iterator(folder, ec); ec)
        return 0;
    // The marks files go before any day file is cleared, so that no kill leaves a cleared file
    // beside the marks of its old day (which its date tells apart as well).
    RemoveMarksFilesIn(folder);
    fs::directory_iterator it(folder, ec);
    static const std::vector<std::uint8_t> zeros(STORE_DAY_FILE_SIZE_4, 0);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string path = folder + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (name.size() == 14)
                ZeroFilesInDirectory(path);
            continue;
        }
        if (!S_ISREG(st.st_mode) || (name.size() != 20 && name.size() != 21) || !EndsWithTlnNoCase(name))
            continue;
        if (st.st_size != STORE_DAY_FILE_SIZE_2 && st.st_size != STORE_DAY_FILE_SIZE_4)
            continue;
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            StoreDebugTrace("--ZeroFilesInDirectory %s %d\n", path.c_str(), errno);
            continue;
        }
        SStorageHeader h{};
        const bool filled = ReadAll(fd, &h, sizeof h) == sizeof h && h.dwRange != 0;
        if (filled)
            PWriteAll(fd, zeros.data(), static_cast<std::size_t>(st.st_size), 0);
        close(fd);
        if (!filled)
            unlink(path.c_str());
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// CStorage: files

std::string CStorage::DayFilePath(const std::string& date) const {
    return ::DayFilePath(StoreDataFolder(), date, m_szAdapterId, m_szIdText);
}

namespace {

// Makes today's day folder ready (Data/<date>): a Data folder that holds nothing a day or year
// folder could be is set aside and started anew; once there are as many day folders as the
// storage period allows, the oldest becomes today's, emptied; else today's is made. The first to
// make the folder starts the new day. False when the Data folder could not be set aside.
bool MakeTodaysFolder(const std::string& data, const std::string& date, std::time_t now, int nStorageDays) {
    const std::string today = data + date;
    // The day folders, oldest first.
    CFileNames names;
    const int found = CFindSortedFiles().Find(2, names, data + "????????", 2);
    std::vector<std::string> days;
    for (const auto& e : names.Entries())
        if (IsDigits(e.name))
            days.push_back(e.name);

    bool bCreateToday = false;
    if (!found) {
        // A Data folder that could not be listed (no descriptor left, no permission) says
        // nothing about its contents: it is never set aside for that. The store records in
        // memory, as when the backup below fails.
        if (!CanList(data))
            return false;
        // Data holds nothing a day or year folder could be: set it aside and start anew,
        // with this year's folder taken back.
        std::tm tmv{};
        localtime_r(&now, &tmv);
        char year[16];
        std::snprintf(year, sizeof year, "%04d", tmv.tm_year + 1900);
        const std::string root = StoreDataRoot();
        const std::string backup = root + "Data_Backup_" + date;
        if (!Exists(backup) && !Rename(root + "Data", backup))
            return false;
        if (!MakeDir(data))
            return false;
        if (!Rename(backup + "/" + year, data + year))
            return false;
        bCreateToday = true;
    } else if (days.empty()) {
        bCreateToday = true;
    } else if (static_cast<int>(days.size()) >= nStorageDays) {
        // Recycling: the oldest folder becomes today's, emptied.
        if (!Exists(today) && Rename(data + days.front(), today)) {
            ZeroFilesInDirectory(today);
            RunNewDay(now);
        }
    } else if (days.front() != date) {
        bCreateToday = true;
    }

    // Today's folder; the first to create it starts the new day.
    if (bCreateToday) {
        bool created = false;
        if (MakeDir(today, &created) && created)
            RunNewDay(now);
    }
    return true;
}

} // namespace

void CStorage::SetHourOf(std::time_t now) {
    std::tm tmv{};
    if (localtime_r(&now, &tmv))
        m_nHour = tmv.tm_hour;
}

int CStorage::CreateDayFile(std::time_t now) {
    const std::string data = StoreDataFolder();
    if (data.empty() || !IsStoreIdText(m_szIdText))
        return 0;
    const std::string date = LocalDateText(now);
    if (!MakeTodaysFolder(data, date, now, m_nStorageDays))
        return 0;

    // The day file's path.
    std::string folder = data + date + "/";
    if (!m_szAdapterId.empty()) {
        folder += m_szAdapterId + "/";
        MakeDir(folder);
    }
    m_szDayFileName = ResolveNoCase(folder, m_szIdText + ".TLN");

    const bool ok = TakeTodaysDayFile(date);
    // The hour the store records in from now on.
    SetHourOf(now);
    return ok ? 1 : 0;
}

bool CStorage::TakeTodaysDayFile(const std::string& date) {
    // A file of today is loaded (unless it was never filled, or the memory already holds a later
    // state of today); a file of another day leaves the slots empty. The file a closed store of
    // today was written to is today's whatever its time stamp says (a clock set by hand, a file
    // put back with its old time).
    WaitForStoreFile(m_szDayFileName);
    storefiles::SStoreFile file;
    const bool bRead = storefiles::ReadStoreFile(m_szDayFileName, m_nSlotCount, m_nSlotWidth, file);
    if (bRead && file.eKind == EStoreFileKind::OtherLayout) {
        // A file of another layout (the whole file of the other slot width, longer than a day
        // file) is never read in this store's width nor written over: it is set aside with its
        // marks, and the day file is made anew. One cut short keeps its whole slots.
        if (!storefiles::SetStoreFileAside(m_szDayFileName, file.nSize, static_cast<off_t>(ImageSize()), false)) {
            const std::string text = m_szDayFileName + " of " + std::to_string(file.nSize) +
                                     " bytes is no day file of " + std::to_string(ImageSize()) +
                                     " bytes and could not be set aside (" + std::strerror(errno) +
                                     "): the store records without its day file";
            WriteLogEntry("ERR", "Day file............", text.c_str(), 0);
            m_szDayFileName.clear();
            m_bDayFileWanted = false;
            return false;
        }
        file.bFound = false;
    }
    if (!file.bFound) {
        // The file is made whole with its header: at once when the header is filled (memory that
        // kept it, a new day of a running store), else with the first sample, by which time the
        // row has given the header its cells. Until then nothing is recorded that a file could
        // lose, and no file stands under the name without its header.
        m_bDayFileWanted = true;
        bool bHeaderFilled;
        {
            std::lock_guard lock(m_csHeader);
            bHeaderFilled = m_pHeader && m_pHeader->dwRange != 0;
        }
        if (bHeaderFilled)
            QueueDayFileCreation();
        return true;
    }
    if (LocalDateText(file.tWritten) != date && !m_bClosedToday) {
        if (!m_bRecovered)
            ZeroSlots();
        return true;
    }
    // Today's: its whole slots, where its header was filled. A file that could not be read, or
    // one cut short inside its header, is not loaded; the next write makes it whole.
    if (m_bRecovered || !(m_bOwner || m_pPrivate) || !m_pHeader || file.image.empty())
        return true;
    std::uint32_t range = 0;
    std::memcpy(&range, file.image.data() + offsetof(SStorageHeader, dwRange), sizeof range);
    if (range != 0)
        LoadFileImage(file.image, m_szDayFileName);
    return true;
}

void CStorage::LoadFileImage(const std::vector<std::uint8_t>& image, const std::string& path) {
    if (!image.empty()) {
        std::lock_guard lock(m_csHeader); // web threads read the header
        std::memcpy(m_pHeader, image.data(), std::min(image.size(), ImageSize()));
    }
    MarkSamplesFromFile(path);
    m_eOutboxFill = EOutboxFill::Whole;
}

int CStorage::CreateYearFile(std::time_t now) {
    const std::string data = StoreDataFolder();
    if (data.empty() || !IsStoreIdText(m_szIdText) || !m_pHeader)
        return 0;
    std::tm tmv{};
    localtime_r(&now, &tmv);
    char year[16];
    std::snprintf(year, sizeof year, "%04d", tmv.tm_year + 1900);
    const std::string yearDir = data + year;
    auto makeFolders = [&] {
        MakeDir(yearDir);
        if (!m_szAdapterId.empty())
            MakeDir(yearDir + "/" + m_szAdapterId);
    };
    makeFolders();
    const std::string folder = yearDir + "/" + (m_szAdapterId.empty() ? "" : m_szAdapterId + "/");
    m_szYearFileName = ResolveNoCase(folder, m_szIdText + ".TLN");

    // The file is looked at by its name only: opening it with O_CREAT would leave an empty file
    // under that name if the process died before the whole file below replaced it.
    const off_t expected = YearFileSize(m_nSlotWidth);
    struct stat st {};
    const bool bExists = stat(m_szYearFileName.c_str(), &st) == 0;
    if (!bExists && errno != ENOENT) {
        StoreDebugTrace("--CYF %s %d\n", m_szYearFileName.c_str(), errno);
        return 0;
    }
    if (bExists && !S_ISREG(st.st_mode)) {
        StoreDebugTrace("--CYF %s not a file\n", m_szYearFileName.c_str());
        return 0;
    }
    std::vector<std::uint8_t> header(STORE_HEADER_SIZE);
    bool bHeaderFilled;
    {
        std::lock_guard lock(m_csHeader);
        std::memcpy(header.data(), m_pHeader, STORE_HEADER_SIZE);
        bHeaderFilled = m_pHeader->dwRange != 0;
    }
    // The file is made whole with its header, as a day file is: at once when the header is
    // filled (memory that kept it, a new year of a running store), else with the first sample
    // (or the first hourly mean), by which time the row has given the header its cells. A file
    // made before its header was known (by an earlier version) gets it the same way, and a file
    // of another size is taken by the one rule of every year file write (StoreFiles.h).
    m_bYearFileWanted = !bHeaderFilled;
    // Only a reference file of another layout says that the year folder is of another kind. One
    // cut short (by a kill, a power cut, a full disk, an earlier version) is made whole where it
    // is, as every other channel's is.
    if (bExists && st.st_size != expected && m_szIdText == STORE_REFERENCE_ID) {
        if (KindOfStoreFile(st.st_size, STORE_YEAR_SLOTS, m_nSlotWidth) == EStoreFileKind::OtherLayout) {
            const std::string backup = yearDir + "_Backup";
            const std::string why = "the reference channel's year file " + m_szYearFileName + " of " +
                                    std::to_string(st.st_size) + " bytes is no year file of " +
                                    std::to_string(expected) + " bytes";
            if (!Rename(yearDir, backup)) {
                // Nothing is written over the folder of another kind: the store records without
                // its year file, and the next start tries again.
                const std::string text =
                    yearDir + " could not be set aside as " + backup + " (" + std::strerror(errno) + "): " + why;
                WriteLogEntry("ERR", "Year folder.........", text.c_str(), 0);
                m_szYearFileName.clear();
                m_bYearFileWanted = false;
                return 0;
            }
            const std::string text = yearDir + " set aside as " + backup + ": " + why;
            WriteLogEntry("ERR", "Year folder.........", text.c_str(), 0);
            makeFolders();
        }
    }
    if (bHeaderFilled && !storefiles::MakeYearFileWhole(m_szYearFileName, header.data(), m_nSlotWidth)) {
        StoreDebugTrace("--CYF %s %d\n", m_szYearFileName.c_str(), errno);
        return 0;
    }
    return 1;
}

int CStorage::ReadDayFile(const char* szFolder, std::time_t now) {
    if (!IsStoreIdText(m_szIdText))
        return 0;
    if (szFolder) {
        std::string folder = szFolder;
        while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
            folder.pop_back();
        folder += "/";
        if (!m_szAdapterId.empty())
            folder += m_szAdapterId + "/";
        m_szDayFileName = ResolveNoCase(folder, m_szIdText + ".TLN");
    } else {
        m_szDayFileName = DayFilePath(LocalDateText(now));
    }
    const bool bWritable = m_pHeader && (m_bOwner || m_pPrivate);

    if (!m_szDayFileName.empty())
        WaitForStoreFile(m_szDayFileName);
    storefiles::SStoreFile file;
    const bool bRead =
        !m_szDayFileName.empty() && storefiles::ReadStoreFile(m_szDayFileName, m_nSlotCount, m_nSlotWidth, file);
    if (bRead && file.bFound) {
        if (!bWritable)
            return 1; // the memory is the owner's
        // A file of another layout is no day of this store's width; one cut short gives its
        // whole slots.
        if (file.eKind == EStoreFileKind::OtherLayout) {
            StoreDebugTrace("--ReadDayFile %s of %lld bytes: another layout\n", m_szDayFileName.c_str(),
                            static_cast<long long>(file.nSize));
            return 0;
        }
        if (file.image.empty()) {
            // Cut short inside its header: no slot in it.
            std::lock_guard lock(m_csHeader);
            std::memset(Slots(), 0, ImageSize() - STORE_HEADER_SIZE);
        }
        LoadFileImage(file.image, m_szDayFileName);
        if (IsPositionType())
            ClearOption(OPT_BUILTIN_DAY_PROFILE); // a real day of positions is shown
        if (file.nKept > STORE_HEADER_SIZE)
            return 1;
        StoreDebugTrace("--ReadDayFile %s dwBytes:%zu dwBytesDone:%zu\n", m_szDayFileName.c_str(), ImageSize(),
                        file.nKept);
        return 0;
    }
    if (!szFolder && IsPositionType() && gTVS.nGpsDevices < 1) {
        if (!bWritable)
            return 1;
        // No receiver and no recorded day: the built-in track, repeated over the day.
        m_eOutboxFill = EOutboxFill::Whole;
        return LoadBinaryResource(m_nTypeCode + 564, Slots(), std::size_t(m_nSlotCount) * m_nSlotWidth);
    }
    return 0;
}

std::string CStorage::ReadDayFileToQuarters(std::time_t t, double dStart, double dEnd, double dRange) const {
    const std::string path = DayFilePath(LocalDateText(t));
    if (!path.empty())
        WaitForStoreFile(path);
    if (path.empty() || !Exists(path)) {
        StoreDebugTrace("---DFN\n");
        return {};
    }
    const std::size_t size = STORE_HEADER_SIZE + std::size_t(STORE_DAY_SLOTS) * m_nSlotWidth;
    std::vector<std::uint8_t> buf(size, 0);
    const int fd = OpenDayFileForRead(path);
    const std::size_t n = fd >= 0 ? ReadAll(fd, buf.data(), size) : 0;
    const int err = errno;
    if (fd >= 0)
        close(fd);
    if (n <= STORE_HEADER_SIZE) {
        StoreDebugTrace("--ReadDayFileToQuarters %s dwBytes:%zu dwBytesDone:%zu %d\n", path.c_str(), size, n, err);
        return {};
    }
    const bool bScale = dRange != 0 && dEnd != dStart && std::isfinite(dRange / (dEnd - dStart));
    const double factor = bScale ? dRange / (dEnd - dStart) : 1;
    const bool bSigned = m_nSignMode != 0;
    // A slot of a file holds a sample where it is not 0, or where the marks file written with it
    // says so (a zero reading of a series whose zero is a value): an hour the program did not run
    // through is not a run of zero readings.
    const std::uint8_t* slots = buf.data() + STORE_HEADER_SIZE;
    CSampleMarks marks, kept;
    marks.FromValues(slots, STORE_DAY_SLOTS, m_nSlotWidth);
    if (storefiles::ReadMarksFile(path, slots, STORE_DAY_SLOTS, m_nSlotWidth, kept))
        marks.Add(kept);
    std::string out;
    out.reserve(96 * 8);
    for (int j = 0; j < STORE_QUARTERS; ++j) {
        if (j)
            out += ',';
        if (!bScale) {
            out += "null";
            continue;
        }
        long long sum = 0;
        int filled = 0;
        for (int i = 90 * j; i < 90 * j + 90; ++i) {
            int v;
            if (m_nSlotWidth == 4) {
                std::int32_t v4;
                std::memcpy(&v4, slots + 4 * i, 4);
                v = v4;
            } else {
                std::uint16_t v2;
                std::memcpy(&v2, slots + 2 * i, 2);
                v = bSigned ? static_cast<std::int16_t>(v2) : v2;
            }
            if (!HoldsSample(&marks, i, v))
                continue;
            sum += v;
            ++filled;
        }
        if (filled == 0) {
            out += "null"; // no sample in this quarter
            continue;
        }
        const long long mean = sum / filled;
        const double value = double(mean) / factor + dStart;
        char buf2[400]; // the largest double has 309 digits before the point
        const auto r = std::to_chars(buf2, buf2 + sizeof buf2, value, std::chars_format::fixed, 2);
        if (!std::isfinite(value) || r.ec != std::errc())
            out += "null";
        else
            out.append(buf2, r.ptr);
    }
    return out;
}

bool CStorage::CanSaveDayFile() const {
    if (!m_bOwner || !m_pHeader || m_szDayFileName.empty())
        return false;
    // A position store made without a receiver holds a stored day or the built-in track: it is
    // never saved, also when a receiver is counted later. One made with a receiver keeps its day
    // file when the receiver goes.
    return !IsPositionType() || m_bRecordsDayFile;
}

int CStorage::SaveMemFileToFile() {
    if (!CanSaveDayFile())
        return 0;
    WaitForStoreWrite(m_nWriteTicket); // a write of this store handed over earlier goes first
    bool ok;
    {
        std::lock_guard lock(m_csHeader);
        ok = WriteDayImage(m_szDayFileName, m_pHeader, ImageSize(), SlotMarks());
    }
    if (!ok) {
        StoreDebugTrace("--SaveMemFileToFile %s %d\n", m_szDayFileName.c_str(), errno);
        return 0;
    }
    m_bDayFileWanted = false;
    return 1;
}

void CStorage::QueueDayFileCreation() {
    m_bDayFileWanted = false;
    const std::string path = m_szDayFileName;
    // The hand-over area holds the slots the store opened with while none was recorded, loaded or
    // cleared since and it holds no earlier day's writes: then only the header is copied here, and
    // the writer thread takes the slots from the area (a later hand-over of the same day may have
    // brought it up to newer ones by then, which are written with it). Every store makes its day
    // file at its first sample: a copy of each image would cost that sample more than the rest.
    const std::uint32_t date = m_pTrailer ? m_pTrailer->dwDate : 0;
    bool bFromOutbox = m_pOutbox && m_eOutboxFill == EOutboxFill::Changes && m_nDirtyFirst >= m_nDirtyEnd;
    if (bFromOutbox) {
        std::lock_guard outbox(m_csOutbox);
        bFromOutbox = m_dwOutboxDate == date && date != 0 && !m_pTrailer->pending.Any();
    }
    if (bFromOutbox) {
        std::array<std::uint8_t, STORE_HEADER_SIZE> header;
        {
            std::lock_guard lock(m_csHeader);
            std::memcpy(header.data(), m_pHeader, STORE_HEADER_SIZE);
        }
        m_nWriteTicket = QueueStoreWrite(
            [this, path, header, date] {
                std::vector<std::uint8_t> image(ImageSize());
                std::optional<CSampleMarks> marks;
                {
                    std::lock_guard outbox(m_csOutbox);
                    if (m_dwOutboxDate != date)
                        return; // the area holds another day: the hand-over that put it there writes the file
                    std::memcpy(image.data(), m_pOutbox, image.size());
                    if (m_pMarks)
                        marks = m_pMarks->ofOutbox;
                }
                std::memcpy(image.data(), header.data(), STORE_HEADER_SIZE);
                if (!WriteDayImage(path, image.data(), image.size(), marks ? &*marks : nullptr))
                    StoreDebugTrace("--CDF %s %d\n", path.c_str(), errno);
            },
            MakeStoreFileList({path}));
        return;
    }
    std::vector<std::uint8_t> image(ImageSize());
    std::optional<CSampleMarks> marks;
    {
        std::lock_guard lock(m_csHeader);
        std::memcpy(image.data(), m_pHeader, image.size());
        if (const CSampleMarks* current = SlotMarks())
            marks = *current;
    }
    m_nWriteTicket = QueueStoreWrite(
        [path, image = std::move(image), marks] {
            if (!WriteDayImage(path, image.data(), image.size(), marks ? &*marks : nullptr))
                StoreDebugTrace("--CDF %s %d\n", path.c_str(), errno);
        },
        MakeStoreFileList({path}));
}

void CStorage::QueueYearFileCreation() {
    m_bYearFileWanted = false;
    if (m_szYearFileName.empty())
        return;
    std::vector<std::uint8_t> header(STORE_HEADER_SIZE);
    {
        std::lock_guard lock(m_csHeader);
        std::memcpy(header.data(), m_pHeader, STORE_HEADER_SIZE);
    }
    const std::string path = m_szYearFileName;
    const int width = m_nSlotWidth;
    m_nWriteTicket = QueueStoreWrite(
        [path, header = std::move(header), width] {
            if (!storefiles::MakeYearFileWhole(path, header.data(), width))
                StoreDebugTrace("--CYF %s %d\n", path.c_str(), errno);
        },
        MakeStoreFileList({path}));
}
