#include "core/app/App.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <langinfo.h>
#include <optional>
#include <sstream>

#include "core/crash/CrashGuard.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Paths.h"
#include "core/service/Service.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/StartupSettings.h"
#include "core/state/AdapterInfo.h"
#include "core/state/OwLock.h"
#include "core/store/Storage.h"
#include "core/system/SysInfo.h"
#include "core/system/Utilities.h"
#include "core/update/UpdateCheck.h"

namespace {

CTabulorixApp* g_pApp = nullptr;

// Copies src into a fixed text field of the global record, cut to fit and always terminated.
template <std::size_t N> void CopyText(char (&dst)[N], const std::string& src) {
    const std::size_t n = std::min(src.size(), N - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

bool IsDirectoryPath(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return static_cast<bool>(in) || in.eof();
}

// The text gzip-compressed (best compression, as "gzip -9" writes it); nothing when zlib fails.
std::optional<std::string> GzipOf(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// A web script (or its gzip twin) replaced whole, so the web server never sends half a file.
bool WriteWebScript(const std::string& path, const std::string& data, bool gzip) {
    if (!gzip)
        return ReplaceFileAtomically(path, data.data(), data.size(), 0644, false);
    const std::optional<std::string> packed = GzipOf(data);
    return packed && ReplaceFileAtomically(path, packed->data(), packed->size(), 0644, false);
}

// Four parts of a version text ("1.0.0" is 1.0.0.0) as the update check's two words.
std::pair<unsigned, unsigned> VersionWordsOf(const std::string& text) {
    unsigned p[4] = {0, 0, 0, 0};
    std::istringstream in(text);
    std::string part;
    for (int i = 0; i < 4 && std::getline(in, part, '.'); ++i)
        p[i] = static_cast<unsigned>(std::strtoul(part.c_str(), nullptr, 10)) & 0xFFFF;
    return {p[0] * 65536u + p[1], p[2] * 65536u + p[3]};
}

int TimeZoneBiasMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) {
        DebugOut("--GTZI0 %ld\n", static_cast<long>(errno));
        return 0;
    }
    return static_cast<int>(local.tm_gmtoff / 60);
}

} // namespace

// --- data folders ---

namespace {

// The data root's sub-folders in the order they are made, with the exit code of each.
constexpr struct {
    const char* name;
    int code;
} kDataFolders[] = {
    {"Data", EXIT_DATA_FOLDER},     {"Protocol", EXIT_PROTOCOL_FOLDER}, {"Images", EXIT_IMAGES_FOLDER},
    {"Export", EXIT_EXPORT_FOLDER}, {"Config", EXIT_CONFIG_FOLDER},     {"Web", EXIT_WEB_FOLDER},
    {"SMS", EXIT_SMS_FOLDER},
};

// The folder an exit code of the data folders stands for.
std::string DataFolderOf(const std::string& dataRoot, int code) {
    for (const auto& f : kDataFolders)
        if (f.code == code)
            return WithSlash(dataRoot) + f.name;
    return dataRoot;
}

} // namespace

std::string ComputeDataRoot(const std::string& appDataFolder, const std::string& dataPathSetting) {
    if (dataPathSetting.size() > 2)
        return WithSlash(dataPathSetting);
    // The product folder's text is kept with the Windows separator; here it is a folder name.
    std::string product = Str(20963);
    while (!product.empty() && (product.back() == '\\' || product.back() == '/'))
        product.pop_back();
    return WithSlash(WithSlash(appDataFolder) + product);
}

int CreateDataFolders(const std::string& dataRoot) {
    if (!IsDirectoryPath(dataRoot)) {
        std::error_code ec;
        std::filesystem::create_directories(dataRoot, ec);
        if (!IsDirectoryPath(dataRoot)) {
            DebugOut("--CD %d %s\n", ec.value(), dataRoot.c_str());
            // A file of that name in the way, or no reason given: not a folder.
            errno = !ec || ec.value() == EEXIST ? ENOTDIR : ec.value();
            return EXIT_DATA_ROOT;
        }
    }
    for (const auto& f : kDataFolders)
        if (!MakeDirectory(WithSlash(dataRoot) + f.name))
            return f.code;
    return 0;
}

int CopyWebScripts(const std::string& programFolder, const std::string& webFolder,
                   const std::string& systemScriptRoot) {
    int written = 0;
    for (const auto& script : kWebScripts) {
        std::string data;
        const std::string own = WithSlash(programFolder) + "Web/" + script.name;
        const std::string system = WithSlash(systemScriptRoot) + script.systemSource;
        if (!ReadWholeFile(own, data) && !ReadWholeFile(system, data)) {
            DebugOut("--WebScript %s\n", script.name);
            continue;
        }
        const std::string target = WithSlash(webFolder) + script.name;
        written += WriteWebScript(target, data, false) ? 1 : 0;
        written += WriteWebScript(target + ".gz", data, true) ? 1 : 0;
    }
    return written;
}

int ChooseHelpMode(int language, const std::string& programFolder, std::string& helpFolder) {
    const bool german = language == LANG_GERMAN;
    const std::string sub = german ? "help/de/" : "help/en/";
    const std::string folder = WithSlash(programFolder);
    for (const std::string& candidate : {folder + sub, folder + "../share/tarvelinnet/" + sub}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate + "index.htm", ec)) {
            const std::string canonical = std::filesystem::weakly_canonical(candidate, ec).string();
            helpFolder = WithSlash(canonical.empty() ? candidate : canonical) + "index.htm";
            DebugOut("SHELLEXEC_HELP\n");
            return 1;
        }
    }
    helpFolder.clear();
    return german ? -1 : 3;
}

// --- single instance ---

std::string CInstanceLock::DefaultFolder() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/' && IsDirectoryPath(run)) {
        const std::string folder = std::string(run) + "/TarvelinNet";
        mkdir(folder.c_str(), 0700);
        if (IsDirectoryPath(folder))
            return folder;
    }
    // A private folder in /tmp; another user's folder of that name is never used.
    const std::string folder = "/tmp/TarvelinNet-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return folder;
    return {};
}

int CInstanceLock::Acquire(const std::string& dataRoot, const std::string& runtimeFolder) {
    Release();
    m_strSocket.clear();
    m_strFailure.clear();
    const auto fail = [this](const std::string& what) {
        m_strFailure = what + ": " + std::strerror(errno);
        DebugOut("--InstanceLock %d\n", errno);
        return -1;
    };
    if (dataRoot.empty()) {
        m_strFailure = "no data root";
        return -1;
    }
    // The lock lies in the data root itself: every start of it meets the same file, however the
    // root is spelled and wherever the start's runtime folder is. A root that cannot be made is
    // left to the data folders' step, which reports it.
    std::error_code ec;
    std::filesystem::create_directories(dataRoot, ec);
    struct stat root {};
    if (stat(dataRoot.c_str(), &root) != 0)
        return fail("data root " + dataRoot);
    if (!S_ISDIR(root.st_mode)) {
        errno = ENOTDIR;
        return fail("data root " + dataRoot);
    }
    if (!runtimeFolder.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "/instance-%llx-%llx.sock", static_cast<unsigned long long>(root.st_dev),
                      static_cast<unsigned long long>(root.st_ino));
        m_strSocket = runtimeFolder + name;
    }
    // A lock file: its contents are never read, only the lock on it counts.
    const std::string path = WithSlash(dataRoot) + "instance.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail("lock file " + path + " not opened");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        if (err == EWOULDBLOCK)
            return 0;
        errno = err;
        return fail("lock file " + path + " not locked");
    }
    m_fd = fd;
    return 1;
}

void CInstanceLock::Release() {
    if (m_fd >= 0) {
        if (close(m_fd) != 0)
            DebugOut("--CM %ld\n", static_cast<long>(errno));
        m_fd = -1;
    }
}

// --- settings of the application object ---

std::string GetAppTextSetting(const char* name) {
    std::string text;
    if (GetRegIntValue(-10, name, nullptr, 0, 0, &text) != 0)
        return {};
    return text;
}

namespace {

// The data root the settings name: "DATA_PATH", else the user's data folder's product folder.
std::string SettingsDataRoot() {
    std::string appData;
    GetSpecialFolderPath(appData, CSIDL_APPDATA);
    return ComputeDataRoot(appData, GetAppTextSetting("DATA_PATH"));
}

} // namespace

void ReadOnlineAddresses() {
    SOnlineAddresses a;
    a.strUpdateCheck = GetAppTextSetting("UPDATE_CHECK_URL");
    a.strHelpCheck = GetAppTextSetting("HELP_CHECK_URL");
    a.strOnlineHelp = GetAppTextSetting("ONLINE_HELP_URL");
    a.strSupport = GetAppTextSetting("SUPPORT_URL");
    a.strOrder = GetAppTextSetting("ORDER_URL");
    a.strAccessory = GetAppTextSetting("ACCESSORY_URL");
    a.strGsmCheck = GetAppTextSetting("GSM_CHECK_URL");
    SetOnlineAddresses(a);
}

// --- the application object ---

CTabulorixApp::CTabulorixApp() {
    g_pApp = this;
}

CTabulorixApp::~CTabulorixApp() {
    ExitInstance();
    FreeAdapterNodes(); // the adapter threads were joined above
    DeleteCritSectionOW();
    if (g_pApp == this)
        g_pApp = nullptr;
}

namespace {

// The 1-Wire port-state records of both adapter kinds take the timing codes and latencies of the
// start-up settings; the USB adapter slots are marked unused; the 1-Wire lock gets its user.
void SetUpOneWireRecords() {
    const SStartupSettings& s = g_StartupSettings;
    for (SDS2480State& port : gTVS.g_DS2480State) {
        port.nSlew = s.nSlew;
        port.nWrite1Low = s.nWrite1Low;
        port.nSampleOffset = s.nSampleOffset;
        port.nLatency = s.nSerialLatency;
    }
    for (SDS2490State& port : gTVS.g_DS2490State) {
        port.nSlew = s.nSlew;
        port.nWrite1Low = s.nWrite1Low;
        port.nSampleOffset = s.nSampleOffset;
        port.nLatency = s.nUsbLatency;
    }
    for (SAdapterInfo& adapter : gTVS.g_USBAdapters)
        std::atomic_ref<std::int32_t>(adapter.nErrors).store(ADAPTER_SLOT_UNUSED, std::memory_order_relaxed);
    InitCritSectionOW();
}

} // namespace

int CTabulorixApp::InitInstance(const SAppStart& start) {
    m_bStarted = true;
    // The program runs on every processor; no pinning, no pause.
    const SUserLocale locale = TakeUserLocale();
    BeginStartup();
    if (m_hooks.resetSharedWriters)
        m_hooks.resetSharedWriters();
    NoteSystemVersion();
    m_nTimeZoneBias = TimeZoneBiasMinutes();
    SetStartupDefaults();
    SetRightsAndStartOptions();
    ApplyUserLocale(locale);
    const std::string program = m_strProgramPath.empty() ? GetExePath() : m_strProgramPath;
    const std::string programFolder = NoteProgramFolder(program);
    TreatCtrlShiftStart();
    EnterServiceModeAndOpenSettings(start);
    ReadTraceLevel();
    StayAwake();
    gTVS.tStartTime = ProgramClock().Now();
    LoadLanguage(program, programFolder);
    NoteVersion(start);
    if (!GrantSettingsAccess())
        return 0;
    LoadPortsAndFirstSettings();
    SetUpOneWireRecords();
    if (!SettleOtherInstance())
        return 0;
    PrepareDesktopLook();
    StartUpdateCheck();
    // From here on a crash leaves a report in the Protocol folder.
    if (!DataFolders())
        return 0;
    m_bCrashGuard = InstallCrashGuard() == 1;
    TakeOverLeftStores();
    // Without the web scripts the pages show no sparklines.
    if (CopyWebScripts(programFolder, GetWebPath()) != 4)
        gTVS.nWebSparkDays = 0;
    LoadStartupSettings(3); // the third block of start-up settings
    NoteAccountAndName(program);
    RegisterProgramFileType();
    HelpFile();
    LoadDisplaySettings();
    if (!CreateMainWindow())
        return 0;
    FinishStartup();
    return 1;
}

// The live stores a killed or crashed run left behind: their slots since the last write of the
// day file exist only in memory. They are written now, before the search (which may not find a
// device again before the program stops), and held until their own rows take them. A store
// whose day file could not be written stays in memory for a later try, and the event log says
// which and why. A second instance records nothing and takes nothing over.
void CTabulorixApp::TakeOverLeftStores() {
    if (gTVS.bOtherInstance)
        return;
    std::vector<std::string> notTaken;
    const int taken = CStorage::TakeOverLeftStores(&notTaken);
    if (taken > 0)
        DebugOut("Left stores taken over: %d\n", taken);
    for (const std::string& why : notTaken) {
        DebugOut("Left store not taken over: %s\n", why.c_str());
        WriteLogEntry("ERR", "Left store..........", ("not taken over, " + why).c_str(), 0);
    }
}

// The user's locale for texts; machine formats keep '.' as decimal separator. The user's own
// separator, currency and measurement system are noted before the C runtime's numbers are set
// back to '.'.
CTabulorixApp::SUserLocale CTabulorixApp::TakeUserLocale() {
    std::setlocale(LC_ALL, "");
    SUserLocale locale;
    const lconv* lc = std::localeconv();
    locale.decimal = lc && lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".";
    locale.currency = lc && lc->currency_symbol ? lc->currency_symbol : "";
    locale.imperial = *nl_langinfo(_NL_MEASUREMENT_MEASUREMENT) == 2;
    std::setlocale(LC_NUMERIC, "C");
    return locale;
}

// A fresh global record; start-up is running.
void CTabulorixApp::BeginStartup() {
    ResetGlobalState();
    SetFact(FACT_STARTUP_RUNNING);
}

// The system's version text and class (the class of a modern system, see GetOSClass).
void CTabulorixApp::NoteSystemVersion() {
    utsname un{};
    if (uname(&un) == 0)
        CopyText(gTVS.osVersion.szCSDVersion, std::string(un.sysname) + " " + un.release);
    gTVS.osVersion.dwMajorVersion = 10;
    gTVS.osVersion.dwMinorVersion = 0;
    gTVS.osVersion.dwPlatformId = 2;
    gTVS.nOSClass = GetOSClass(&gTVS.nWinBuild, &gTVS.nWinReleaseId, &gTVS.nWinUBR);
}

// Values that start-up sets without a setting.
void CTabulorixApp::SetStartupDefaults() {
    gTVS.dwCategories = CATS_ALL;
    gTVS.dwCategories2 = CATS_ALL;
    gTVS.dwStartTick = static_cast<dword>(ProgramClock().MonotonicMs());
    gTVS.nSliderRow = -1;
    gTVS.nHelpMode = -1;
    gTVS.dwHtmlHelpCookie = 0;
    gTVS.nViewType = 1;
    gTVS.nLineWidth = 2;
    gTVS.nOwAdapterKind = 0;
    gTVS.bRaisePriority = 1;
    gTVS.g_ViewState[7].dwVisibleColumns = 0xFFFFFFFF;
}

// Rights: administrator is root here; the start-up update check is on (it does nothing while no
// check address is set).
void CTabulorixApp::SetRightsAndStartOptions() {
    if (IsUserAdministrator())
        SetOption(OPT_ADMINISTRATOR);
    SetOption(OPT_CHECK_UPDATE);
    ClearOption(OPT_GRID_BACKGROUND);
}

// Locale texts: the user's decimal separator followed by "." and ","; the C runtime itself keeps
// '.'.
void CTabulorixApp::ApplyUserLocale(const SUserLocale& locale) {
    CopyText(gTVS.szCurrency, locale.currency);
    CopyText(gTVS.szDecimalSep, locale.decimal.substr(0, 1) + ".,");
    gTVS.bImperial = locale.imperial ? 1 : 0;
}

// The program's folder (ending in '/'), noted in the global record.
std::string CTabulorixApp::NoteProgramFolder(const std::string& program) {
    const std::string programFolder = WithSlash(std::filesystem::path(program).parent_path().string());
    CopyText(gTVS.szExeFolder, programFolder);
    DebugOut("%s started\n", program.c_str());
    return programFolder;
}

// CTRL and SHIFT held at start: the user's own settings, treated as no administrator.
void CTabulorixApp::TreatCtrlShiftStart() {
    if (m_hooks.ctrlShiftHeld && m_hooks.ctrlShiftHeld()) {
        gTVS.osVersion.dwMajorVersion = 6;
        ClearOption(OPT_ADMINISTRATOR);
    }
}

// Service mode (the run loop starts now) and the settings store of the mode; the settings root.
void CTabulorixApp::EnterServiceModeAndOpenSettings(const SAppStart& start) {
    gTVS.dwRegAccess = KEY_READ_ACCESS;
    m_bService = TheService().StartDispatcher(start.bServiceArgument);
    if (m_bService) {
        DebugOut("StartedAsService\n");
        if (m_hooks.startService)
            m_hooks.startService();
    }
    if (m_hooks.openSettings)
        m_hooks.openSettings(m_bService);
    if (!gTVS.szRegBase[0])
        CopyText(gTVS.szRegBase, Str(20178));
}

void CTabulorixApp::ReadTraceLevel() {
    gTVS.nLogLevel = GetRegIntValue(-10, "LL", nullptr);
}

// The system stays awake for the program's whole life where the desktop allows it.
void CTabulorixApp::StayAwake() {
    if (!m_hooks.keepAwake || !m_hooks.keepAwake())
        DebugOut("SetThreadExecutionState 0\n");
}

// The user's language: language modules next to the program or in the data folder.
void CTabulorixApp::LoadLanguage(const std::string& program, const std::string& programFolder) {
    m_lngs.SetModuleFolders({programFolder, SettingsDataRoot()}, std::filesystem::path(program).stem().string());
    m_lngs.LoadUserLanguage();
    gTVS.wLanguage = m_lngs.CurrentLanguage();
}

// The version words for the update check and the version text, from the build.
void CTabulorixApp::NoteVersion(const SAppStart& start) {
    std::uint32_t hi = 0, lo = 0;
    const std::string version = start.strVersion.empty() ? GetVersionString(1, &hi, &lo) : start.strVersion;
    m_version = VersionWordsOf(version);
    CopyText(gTVS.szVersionText, version + "_A - " + start.strBuildDate);
}

// Full settings access for an administrator; others need settings they may write. False (exit
// code 1, the user told) when the settings are read-only.
bool CTabulorixApp::GrantSettingsAccess() {
    if (IsOptionSet(OPT_ADMINISTRATOR)) {
        gTVS.dwRegAccess = KEY_ALL_ACCESS_MASK;
        SetFact(FACT_ADMIN);
    } else if (Settings().IsReadOnly()) {
        MessageBox(Str(13127), Str(57344), MB_OK | MB_ICONINFORMATION);
        m_nExitCode = 1;
        return false;
    }
    return true;
}

// The first block of start-up settings, the serial ports, then the second block.
void CTabulorixApp::LoadPortsAndFirstSettings() {
    LoadStartupSettings(1);
    const int ports = m_hooks.enumeratePorts ? m_hooks.enumeratePorts() : 0;
    if (ports <= 0)
        DebugOut("---RA0\n");
    gTVS.nX10Devices = -1;
    gTVS.nX10Port = -1;
    LoadStartupSettings(2);
}

// Another instance of the same data root: brought forward; in single-instance mode this one ends
// (false, exit code 0), else it runs as a viewer. The first instance listens for later starts. A
// lock that cannot be taken (a read-only data root, a network file system without locks) lets
// the start run as a first instance; the event log says why, once.
bool CTabulorixApp::SettleOtherInstance() {
    const int lock = m_instance.Acquire(SettingsDataRoot(), m_strInstanceFolder.empty() ? CInstanceLock::DefaultFolder()
                                                                                        : m_strInstanceFolder);
    if (lock == 0) {
        gTVS.bOtherInstance = 1;
        if (m_hooks.bringOtherInstanceForward)
            m_hooks.bringOtherInstanceForward();
        if (IsOptionSet(OPT_SINGLE_INSTANCE)) {
            DebugOut("Previous InitInstance activated... %ld\n", 0L);
            m_nExitCode = 0;
            return false;
        }
    } else if (lock == 1 && m_hooks.listenForOtherInstances) {
        m_hooks.listenForOtherInstances(m_instance.SocketPath());
    } else if (lock < 0) {
        // Kept until the data root's log is open (DataFolders), then written once.
        const std::string text = m_instance.Failure() +
                                 "; running as the first instance of the data root, unguarded: a second start "
                                 "of it cannot tell that this one runs";
        DebugOut("Instance lock: %s\n", text.c_str());
        WriteLogEntry("ERR", "Instance lock.......", text.c_str(), 0);
    }
    return true;
}

// The chart strip's default rectangle, once; the system colours.
void CTabulorixApp::PrepareDesktopLook() {
    SRect chartStrip{};
    GetDefaultWindowRect(DWR_CHART_STRIP, 0, chartStrip);
    if (m_hooks.cacheSystemColors)
        m_hooks.cacheSystemColors();
}

// The maker's page addresses; the start-up update check runs on its own thread.
void CTabulorixApp::StartUpdateCheck() {
    ReadOnlineAddresses();
    if (IsOptionSet(OPT_CHECK_UPDATE) && !GetOnlineAddresses().strUpdateCheck.empty())
        CheckOnlineUpdate(m_version.first, m_version.second, UPDATE_KIND_STARTUP);
}

// The system account, and the program's name.
void CTabulorixApp::NoteAccountAndName(const std::string& program) {
    if (getuid() == 0)
        SetFact(FACT_SYSTEM_USER);
    CopyText(gTVS.szExeName, std::filesystem::path(program).stem().string());
}

// The file type: the desktop knows ".tln" through the installed MIME entry; the desktop hook
// adds the user's own when it is missing.
void CTabulorixApp::RegisterProgramFileType() {
    SetOption(OPT_FILE_ASSOCIATION);
    if (!m_bService && m_hooks.registerFileType)
        m_hooks.registerFileType();
}

// The fourth block of settings (colours and display options); the widgets may be made then.
void CTabulorixApp::LoadDisplaySettings() {
    SSystemColors sys;
    sys.face = GetSysColorCached(15); // button face
    sys.text = GetSysColorCached(18); // button text
    LoadStartupSettings(4, sys);
    SetOption(OPT_CONTROLS_READY);
}

// The main window. False (exit code 1) when it could not be made.
bool CTabulorixApp::CreateMainWindow() {
    if (m_hooks.createMainWindow && !m_hooks.createMainWindow()) {
        DebugOut("--ProcessShellCommand %ld\n", 0L);
        m_nExitCode = 1;
        return false;
    }
    return true;
}

// Start-up has finished; a service reports that it is ready.
void CTabulorixApp::FinishStartup() {
    ClearFact(FACT_STARTUP_RUNNING);
    SetFact(FACT_STARTUP_FINISHED);
    if (m_bService)
        TheService().MarkStartupFinished();
}

bool CTabulorixApp::DataFolders() {
    const std::string root = SettingsDataRoot();
    CopyText(gTVS.szData_Path_buffer, root);
    const int code = CreateDataFolders(root);
    if (code != 0) {
        ReportDataRootFailure(root, code, errno);
        m_nExitCode = code;
        return false;
    }
    WriteLogStart(); // the log's start-up block, and what start-up logged before the root was known
    return true;
}

// The folder helper has told the user of a sub-folder; the data root is told here, in a box on
// the desktop, as one line on standard error for a service. A service writes either failure to
// the system log as well, where its administrator looks.
void CTabulorixApp::ReportDataRootFailure(const std::string& root, int code, int error) {
    const std::string reason = GetErrorText(error);
    if (code == EXIT_DATA_ROOT) {
        if (m_bService)
            std::fprintf(stderr, "tarvelinnet: the data root %s cannot be made: %s\n", root.c_str(), reason.c_str());
        else
            NotifyUser(FormatStrId(25235, "ss", root.c_str(), reason.c_str()), GetProgramName(2), MB_ICONERROR);
    }
    if (m_bService)
        TheService().LogEvent(EVMSG_FAILEDINIT,
                              "data folder " + DataFolderOf(root, code) + " cannot be made: " + reason +
                                  " (exit code " + std::to_string(code) + ")",
                              true);
}

void CTabulorixApp::HelpFile() {
    std::string folder;
    if (gTVS.wLanguage != LANG_GERMAN && !GetOnlineAddresses().strHelpCheck.empty())
        CheckOnlineUpdate(m_version.first, m_version.second, UPDATE_KIND_HELPFILE);
    gTVS.nHelpMode = ChooseHelpMode(gTVS.wLanguage, gTVS.szExeFolder, folder);
    CopyText(gTVS.szHelpFile, folder);
}

void CTabulorixApp::OnUpdateCheck() {
    CheckOnlineUpdate(m_version.first, m_version.second, UPDATE_KIND_MENU);
}

void CTabulorixApp::ExitInstance() {
    if (m_bExited || !m_bStarted)
        return;
    m_bExited = true;
    SetStop();
    // The stores taken over at start-up whose devices were not found again: their day files.
    CStorage::ReleaseLeftStores();
    // Every store has closed (the window's tree went before): the memory whose values are in the
    // files is removed, so a clean stop leaves none of it until the next boot. Only here, not at
    // each close: a rebuild of the rows closes and opens every store, which goes on from its
    // memory.
    CStorage::RemoveClosedStores();
    if (m_hooks.releaseSubsystems)
        m_hooks.releaseSubsystems();
    // Update checks end at once when the program stops (their transfer watches the stop flag).
    WaitForUpdateChecks();
    // The single-instance lock (a second instance holds none).
    m_instance.Release();
    // A service's run loop has told systemd that the stop began, when it began.
    if (m_bService)
        TheService().JoinRunThread();
    if (m_bCrashGuard) {
        UninstallCrashGuard();
        m_bCrashGuard = false;
    }
    // Everything is written and released: a service reports that it has stopped, once.
    if (m_bService)
        TheService().ReportStopped();
}

// --- commands ---

bool CTabulorixApp::IsCommandAvailable(int id) const {
    const SOnlineAddresses a = GetOnlineAddresses();
    switch (id) {
    case ID_UPDATE_CHECK:
        return IsHttpsUrl(a.strUpdateCheck);
    case ID_ORDER_STARTER_SET:
        return IsHttpsUrl(a.strOrder);
    case ID_ORDER_ACCESSORIES:
        return IsHttpsUrl(a.strAccessory);
    case ID_GSM_LOCATION_CHECK:
        return IsHttpsUrl(a.strGsmCheck);
    case ID_SUPPORT_PAGE:
        return IsHttpsUrl(a.strSupport);
    default:
        return true;
    }
}

int CTabulorixApp::OnCommand(int id) {
    const SOnlineAddresses a = GetOnlineAddresses();
    auto open = [&](const std::string& url) {
        if (IsHttpsUrl(url))
            OpenUrlInBrowser(url);
    };
    switch (id) {
    case ID_APP_ABOUT:
        if (m_about)
            m_about();
        else
            DebugOut("Failed aboutDlg.DoModal(), dwError %ld\n", 0L);
        WakeUpScreen(); // a main window hidden in the tray comes back
        return 1;
    case ID_UPDATE_CHECK:
        OnUpdateCheck();
        return 1;
    case ID_ORDER_STARTER_SET:
        open(a.strOrder);
        return 1;
    case ID_ORDER_ACCESSORIES:
        open(a.strAccessory);
        return 1;
    case ID_GSM_LOCATION_CHECK:
        if (gTVS.nGsmDevices > 0)
            open(GsmLocationCheckUrl(a.strGsmCheck, gTVS.GSM_Info));
        else
            MyWinHelp(0x10000 + ID_GSM_LOCATION_CHECK, 1, 0);
        return 1;
    case ID_SUPPORT_PAGE:
        open(a.strSupport);
        return 1;
    case ID_HELP:
        WinHelp(0x20080, HELP_CONTEXT);
        return 1;
    case ID_CONTEXT_HELP:
        return 1; // nothing happens
    default:
        if (id >= ID_LANGUAGE_FIRST && id <= ID_LANGUAGE_LAST) {
            m_lngs.SelectLanguage(id, false);
            return 1;
        }
        return 0;
    }
}

int CTabulorixApp::WinHelp(int data, int command) {
    if (data == 0x20080)
        return 0;
    return MyWinHelp(data, command, 0);
}
