#include "core/logfiles/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"

namespace {

// Serialises the entries of every log object of the process.
std::mutex g_logLock;

// Entries made before the data root is known (settings and COM map at start-up): kept in memory
// and written into the data root's log once it is known, after the start-up block. A start
// writes nothing outside the data root. Bounded, for a process that never learns its root.
struct SKeptEntry {
    std::time_t t;
    std::string entry;
};
constexpr std::size_t kMaxKeptEntries = 500;
std::vector<SKeptEntry> g_kept; // under g_logLock

// Keeps a writer of the start-up block and the kept entries apart from every other entry, so
// they come first.
std::mutex g_blockLock;

bool DataRootKnown() {
    return gTVS.szData_Path_buffer[0] != '\0';
}

std::mutex g_settingsLock;
SScreenCaps g_screenCaps;

std::time_t LogNow() {
    return ProgramClock().Now();
}

std::atomic_ref<dword> LogFlags() {
    return std::atomic_ref<dword>(gTVS.dwLogFlags);
}

// Sets the bit and tells whether this call set it.
bool TakeFlag(dword bit) {
    return (LogFlags().fetch_or(bit, std::memory_order_acq_rel) & bit) == 0;
}

// Appends a field with CR, LF and TAB turned into blanks.
void AppendClean(std::string& out, const char* text) {
    for (const char* p = text; *p; ++p)
        out += (*p == '\r' || *p == '\n' || *p == '\t') ? ' ' : *p;
}

// The whole entry with its stamp, ending in CR LF.
std::string FormatEntry(std::time_t t, const char* category, const char* label, const char* text, int number) {
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string entry = "[";
    AppendClean(entry, category);
    entry += "]\t";
    entry += FormatText("%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                        tm.tm_min, tm.tm_sec);
    entry += '\t';
    AppendClean(entry, label);
    entry += '\t';
    if (text) {
        entry += '[';
        AppendClean(entry, text);
        entry += "]\t";
    }
    entry += FormatText("[%d]\r\n", number);
    return entry;
}

// Appends a whole entry to the file of its time (call under g_logLock). 1 when all of it was
// written.
int AppendEntry(std::time_t t, const std::string& entry) {
    // The event log is append-only: an entry goes to the end in one write, so an empty file left
    // by a kill after this open is simply a log without entries.
    const int fd = open(CLog::LogFileName(t).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    ssize_t written;
    do
        written = write(fd, entry.data(), entry.size());
    while (written < 0 && errno == EINTR);
    if (close(fd) != 0)
        DebugOut("--CF %ld\n", static_cast<long>(errno));
    return written == static_cast<ssize_t>(entry.size()) ? 1 : 0;
}

std::string UserName(int& reportedLength) {
    std::string name;
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
        name = result->pw_name;
    else if (const char* env = std::getenv("USER"))
        name = env;
    reportedLength = static_cast<int>(name.size()) + 1; // the length with its terminating zero
    return name;
}

// "Country, Language" in English of the user's locale, or its codes when the system has no
// names for it.
std::string LocaleText() {
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) {
            name = v;
            break;
        }
    if (!name)
        name = "C";
    std::string country, language;
    if (locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr))) {
        country = nl_langinfo_l(_NL_IDENTIFICATION_TERRITORY, loc);
        language = nl_langinfo_l(_NL_IDENTIFICATION_LANGUAGE, loc);
        freelocale(loc);
    }
    if (country.empty() || language.empty()) {
        std::string code(name);
        code = code.substr(0, code.find_first_of(".@")); // "de_DE.UTF-8@euro" -> "de_DE"
        const std::size_t us = code.find('_');
        language = code.substr(0, us);
        country = us == std::string::npos ? language : code.substr(us + 1);
    }
    return country + ", " + language;
}

} // namespace

void SetLogScreenCaps(const SScreenCaps& caps) {
    std::lock_guard lock(g_settingsLock);
    g_screenCaps = caps;
}

std::string CLog::LogFileName(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return GetProtocolPath() + FormatText("%04d%02d_", tm.tm_year + 1900, tm.tm_mon + 1) + Str(20219);
}

std::string CLog::RunTimeText(long long seconds) {
    const int h = static_cast<int>(seconds / 3600);
    const int d = h / 24;
    const int m = static_cast<int>(seconds / 60 - 60LL * h);
    if (h >= 48)
        return FormatStrId(20245, "ddd", d, h - 24 * d, m);
    if (h < 24)
        return FormatStrId(20246, "dd", h, m);
    return FormatStrId(20244, "ddd", d, h - 24 * d, m);
}

void CLog::ResetProcessState() {
    LogFlags().store(0, std::memory_order_relaxed);
    std::lock_guard lock(g_logLock);
    g_kept.clear();
}

CLog::CLog() {
    {
        // Log objects are made on several threads; the first one fills the version text when
        // start-up has not, and later ones only read it.
        static std::mutex s_versionTextMutex;
        std::lock_guard lock(s_versionTextMutex);
        if (std::strlen(gTVS.szVersionText) < 4)
            std::snprintf(gTVS.szVersionText, sizeof gTVS.szVersionText, "%s", GetProgramFileVersion().c_str());
    }
    LogFlags().fetch_or(LOGFLAG_CREATED, std::memory_order_relaxed);
    DebugOut("m_csLog %08X\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
    const std::time_t now = LogNow();
    std::atomic_ref<std::int64_t> start(gTVS.tStartTime);
    std::int64_t unset = 0;
    start.compare_exchange_strong(unset, static_cast<std::int64_t>(now)); // when start-up has not set it
    if (!DataRootKnown())
        return; // no folder is made outside the data root; entries are kept until it is known
    m_szProtocolDir = GetProtocolPath();
    if (mkdir(m_szProtocolDir.c_str(), 0755) != 0 && errno != EEXIST)
        DebugOut("--CD %ld\n%s\n", static_cast<long>(errno), m_szProtocolDir.c_str());
    m_szFileName = LogFileName(now);
    WriteStartupBlockOnce();
}

CLog::~CLog() {
    // A log object that ends before the data root is known is no end of the program.
    if (DataRootKnown() && TakeFlag(LOGFLAG_END))
        WriteEndEntries();
    DebugOut("Delete m_csLog %08X\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
}

void CLog::WriteStartupBlockOnce() {
    std::lock_guard block(g_blockLock);
    if (!TakeFlag(LOGFLAG_STARTUP))
        return;
    std::vector<SKeptEntry> kept;
    {
        std::lock_guard lock(g_logLock);
        kept.swap(g_kept);
    }
    // The block opens the run; it carries the time of the run's first entry.
    WriteStartupBlock(kept.empty() ? LogNow() : std::min(kept.front().t, LogNow()));
    std::lock_guard lock(g_logLock);
    for (const SKeptEntry& e : kept)
        AppendEntry(e.t, e.entry);
}

void CLog::WriteStartupBlock(std::time_t t) {
    const auto put = [this, t](const char* category, const char* label, const char* text, int number) {
        Write(t, category, label, text, number);
    };
    put("APP", "Localized...........", LocaleText().c_str(), 0);

    // The system version: the one the system information filled in, else the kernel's.
    std::string version;
    int build = 0;
    const SOsVersion& os = gTVS.osVersion;
    if (os.dwMajorVersion != 0) {
        version = FormatText("%d, %d, %d", static_cast<int>(os.dwMajorVersion), static_cast<int>(os.dwMinorVersion),
                             static_cast<int>(os.dwPlatformId));
        const std::string csd(os.szCSDVersion, strnlen(os.szCSDVersion, sizeof os.szCSDVersion));
        if (csd.size() >= 2)
            version += ", " + csd;
        build = static_cast<int>(os.dwBuildNumber);
    } else {
        struct utsname u {};
        int major = 0, minor = 0;
        if (uname(&u) == 0)
            std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
        version = FormatText("%d, %d, %d, %s %s", major, minor, 2, u.sysname, u.release);
    }
    put("APP", "Windows Version.....", version.c_str(), build);

    put("APP", "Program started.....", gTVS.szVersionText, 0);
    put("APP", "Startdirectory......", gTVS.szExeFolder, 0);
    put("APP", "Working directory...", gTVS.szData_Path_buffer, 0);
    int nameLength = 0;
    const std::string user = UserName(nameLength);
    put("APP", "UserName............", user.c_str(), nameLength);
    SScreenCaps caps;
    {
        std::lock_guard lock(g_settingsLock);
        caps = g_screenCaps;
    }
    put("APP", "DeviceCaps..........", "BITSPIXEL", caps.nBitsPixel);
    put("APP", "DeviceCaps..........", "NUMCOLORS", caps.nNumColors);
    put("APP", "DeviceCaps..........", "COLORRES", caps.nColorRes);
}

void CLog::WriteEndEntries() {
    const long long seconds = static_cast<long long>(LogNow()) - gTVS.tStartTime;
    const std::string runTime = RunTimeText(seconds < 0 ? 0 : seconds);
    DebugOut("LogM ");
    LogMessage("APP", "Program terminated..", runTime.c_str(), 0);
    LogMessage("   ", "                    ", "", 0);
}

int CLog::LogMessage(const char* category, const char* label, const char* text, int number) {
    if (!category || !*category || !label || !*label)
        return 0;
    if (DataRootKnown())
        WriteStartupBlockOnce();
    return Write(LogNow(), category, label, text, number);
}

int CLog::Write(std::time_t t, const char* category, const char* label, const char* text, int number) {
    const std::string entry = FormatEntry(t, category, label, text, number);
    std::lock_guard lock(g_logLock);
    if (!DataRootKnown()) {
        if (g_kept.size() >= kMaxKeptEntries)
            return 0;
        g_kept.push_back({t, entry});
        return 1;
    }
    m_szProtocolDir = GetProtocolPath(); // the data root may have changed
    m_szFileName = LogFileName(t);
    return AppendEntry(t, entry);
}

namespace {

// The log object of the process, made on first use and never destroyed: it writes no end entries.
CLog& ProcessLog() {
    static CLog& log = *new CLog;
    return log;
}

} // namespace

void WriteLogStart() {
    if (DataRootKnown())
        ProcessLog().WriteStartupBlockOnce();
}

int WriteLogEntry(const char* category, const char* label, const char* text, int number) {
    CLog& log = ProcessLog();
    if (DataRootKnown()) {
        const std::string folder = GetProtocolPath();
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            DebugOut("--CD %ld\n%s\n", static_cast<long>(errno), folder.c_str());
    }
    return log.LogMessage(category, label, text, number);
}
