#pragma once
// The application object: CTabulorixApp runs the program's start-up (InitInstance, a fixed
// order of stages) and releases what is left at its end (ExitInstance). Its stages that need no
// user interface live here; the program's main() installs hooks for the rest (the desktop's
// keys, staying awake, the running-instance hand-over, the main window) and for subsystems that
// sit above the core (the serial-port enumeration).
//
// Start-up exit codes: -411 when the data root cannot be created, -412..-418 for its
// sub-folders "Data", "Protocol", "Images", "Export", "Config", "Web", "SMS".

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/Language.h"

// Exit codes of the data folders.
enum : int {
    EXIT_DATA_ROOT = -411,
    EXIT_DATA_FOLDER = -412,
    EXIT_PROTOCOL_FOLDER = -413,
    EXIT_IMAGES_FOLDER = -414,
    EXIT_EXPORT_FOLDER = -415,
    EXIT_CONFIG_FOLDER = -416,
    EXIT_WEB_FOLDER = -417,
    EXIT_SMS_FOLDER = -418,
};

// The data root: the user's data folder (XDG) with "Tarvelin_net/", or the "DATA_PATH" setting
// when it is longer than 2 characters. The result ends with '/'.
std::string ComputeDataRoot(const std::string& appDataFolder, const std::string& dataPathSetting);

// Creates the data root (with missing parents) and its sub-folders in their order. 0 on
// success, else the exit code of the first folder that could not be made, with errno telling
// why. A file standing where a folder belongs counts as a failure (ENOTDIR).
int CreateDataFolders(const std::string& dataRoot);

// The web scripts the pages load, under the names the pages use, with where they come from: the
// program's own "Web" folder first, then the system's script packages.
struct SWebScript {
    const char* name;         // name in the data root's Web folder
    const char* systemSource; // below the system's script root
};
inline constexpr SWebScript kWebScripts[] = {
    {"jquery-1.7.2.min.js", "jquery/jquery.min.js"},
    {"jquery.sparkline.js", "jquery.sparkline/jquery.sparkline.js"},
};

// Copies every script into webFolder, overwriting older copies, and writes its ".gz" twin next
// to it. Returns the number of files written (4 when all went well).
int CopyWebScripts(const std::string& programFolder, const std::string& webFolder,
                   const std::string& systemScriptRoot = "/usr/share/javascript");

// Help pages: local HTML pages in "help/de/" (German) or "help/en/" (other languages) next to
// the program or in the installation's share folder. Fills in the contents page ("index.htm",
// "" when none) and returns the help mode: 1 (local pages opened in the browser) when found, otherwise -1 for German
// and 3 (online help) for other languages.
int ChooseHelpMode(int language, const std::string& programFolder, std::string& contentsPage);

// The single-instance lock: an flock on "instance.lock" in the data root, so that any two starts
// of one data root find each other, whatever their runtime folders (a desktop login, an ssh
// session, a user service); programs of different data roots run side by side. The kernel drops
// the lock when its owner ends, however it ends. The first instance listens on a socket in the
// runtime folder, named by the data root, for later starts that want it brought forward.
class CInstanceLock {
public:
    CInstanceLock() = default;
    ~CInstanceLock() { Release(); }
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // The runtime folder: $XDG_RUNTIME_DIR/TarvelinNet, else a private folder
    // /tmp/TarvelinNet-<uid> (created with mode 0700 and used only when it belongs to this
    // user). "" when neither can be used.
    static std::string DefaultFolder();

    // Locks the data root (made when missing, as the start-up makes it next). 1: this process is
    // the first instance of that data root and holds the lock; 0: another instance holds it;
    // -1: the lock file cannot be used (then the program runs as a first instance, and
    // Failure() says what failed and why).
    int Acquire(const std::string& dataRoot, const std::string& runtimeFolder);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    // After Acquire returned -1: "<what> <path>: <the system's reason>"; empty otherwise.
    const std::string& Failure() const { return m_strFailure; }
    // The address the first instance of the data root listens on to be brought forward: in the
    // runtime folder, named by the data root folder's device and inode numbers (the same folder
    // under any spelling or link). "" when there is no runtime folder or no data root.
    const std::string& SocketPath() const { return m_strSocket; }

private:
    int m_fd = -1;
    std::string m_strSocket;
    std::string m_strFailure;
};

// What the application object cannot do itself. Each hook may be left empty.
struct SAppHooks {
    // CTRL and SHIFT are both held at start (best effort, from the desktop).
    std::function<bool()> ctrlShiftHeld;
    // Choose the settings scope (user or machine) and open the store.
    std::function<void(bool service)> openSettings;
    // The process runs as a service; the service's run loop is started here.
    std::function<void()> startService;
    // Keep the system awake for the program's whole life; false when not possible.
    std::function<bool()> keepAwake;
    // Enumerate the serial ports (the port layer); returns the number found.
    std::function<int()> enumeratePorts;
    // Another instance runs: ask it to come forward. True when it answered.
    std::function<bool()> bringOtherInstanceForward;
    // This is the first instance: listen for later starts.
    std::function<void(const std::string& socketPath)> listenForOtherInstances;
    // Fill the system colour cache from the desktop's palette.
    std::function<void()> cacheSystemColors;
    // Make sure the ".tln" type is known to the desktop (desktop mode only).
    std::function<void()> registerFileType;
    // Create and show the main window (document, frame, view). False on failure.
    std::function<bool()> createMainWindow;
    // Shut-down, first: release what the subsystems set up for the whole process.
    std::function<void()> releaseSubsystems;
    // Start-up, with the fresh global record: clear the shared state of the XML/KML writer.
    std::function<void()> resetSharedWriters;
};

struct SAppStart {
    bool bServiceArgument = false; // started with --service
    std::string strVersion;        // "a.b.c.d"; empty: the program's own version from the build
    std::string strBuildDate;      // the build's date text
};

class CTabulorixApp {
public:
    CTabulorixApp();
    // Releases what start-up made (ExitInstance, when not yet done).
    ~CTabulorixApp();
    CTabulorixApp(const CTabulorixApp&) = delete;
    CTabulorixApp& operator=(const CTabulorixApp&) = delete;

    void SetHooks(SAppHooks hooks) { m_hooks = std::move(hooks); }
    // Where the program lives (tests: a folder of their own). Default: the running program.
    void SetProgramPath(std::string path) { m_strProgramPath = std::move(path); }
    // Tests: the runtime folder of the instance socket (default CInstanceLock::DefaultFolder()).
    void SetInstanceFolder(std::string folder) { m_strInstanceFolder = std::move(folder); }

    // Runs start-up. 1 on success, 0 when the program must end (ExitCode() then tells the code).
    int InitInstance(const SAppStart& start);
    // The code the process ends with after a failed start-up: 0 for an ordinary end (a second
    // instance in single-instance mode), a folder code -411..-418, or 1 for other failures.
    int ExitCode() const { return m_nExitCode; }

    // Releases what start-up made, in order; in service mode reports the stop. Once only.
    void ExitInstance();

    CLNGS& Languages() { return m_lngs; }
    CInstanceLock& InstanceLock() { return m_instance; }
    // Menu command 32816: the update check of kind 0 with the program's version.
    void OnUpdateCheck();
    // The application's commands (ids below). 1 when the command was handled here.
    int OnCommand(int id);
    // False for a command whose page address is not set (its menu item is hidden).
    bool IsCommandAvailable(int id) const;
    // Every help request: 0x20080 (the main frame's own id) opens nothing; anything else goes to
    // MyWinHelp. Returns MyWinHelp's result.
    int WinHelp(int data, int command);
    // The About command opens the options dialog on its information page (installed by the UI).
    void SetAboutHandler(std::function<void()> fn) { m_about = std::move(fn); }
    // The program's version words for the update check.
    std::pair<unsigned, unsigned> VersionWords() const { return m_version; }
    int TimeZoneBias() const { return m_nTimeZoneBias; }

private:
    // The stages of InitInstance, in their order.
    struct SUserLocale {
        std::string decimal;  // the user's decimal separator
        std::string currency; // the user's currency symbol
        bool imperial = false;
    };
    static SUserLocale TakeUserLocale();
    static void BeginStartup();
    static void NoteSystemVersion();
    static void SetStartupDefaults();
    static void SetRightsAndStartOptions();
    static void ApplyUserLocale(const SUserLocale& locale);
    static std::string NoteProgramFolder(const std::string& program);
    void TreatCtrlShiftStart();
    void EnterServiceModeAndOpenSettings(const SAppStart& start);
    static void ReadTraceLevel();
    void StayAwake();
    void LoadLanguage(const std::string& program, const std::string& programFolder);
    void NoteVersion(const SAppStart& start);
    bool GrantSettingsAccess();
    void LoadPortsAndFirstSettings();
    bool SettleOtherInstance();
    void PrepareDesktopLook();
    void StartUpdateCheck();
    bool DataFolders();
    void ReportDataRootFailure(const std::string& root, int code, int error);
    static void NoteAccountAndName(const std::string& program);
    void RegisterProgramFileType();
    void HelpFile();
    static void LoadDisplaySettings();
    bool CreateMainWindow();
    void FinishStartup();
    void TakeOverLeftStores();

    SAppHooks m_hooks;
    CLNGS m_lngs;
    CInstanceLock m_instance;
    std::string m_strProgramPath;
    std::string m_strInstanceFolder;
    std::pair<unsigned, unsigned> m_version{0, 0};
    int m_nExitCode = 0;
    int m_nTimeZoneBias = 0; // minutes east of UTC at start-up
    std::function<void()> m_about;
    bool m_bService = false;
    bool m_bCrashGuard = false;
    bool m_bExited = false;
    bool m_bStarted = false;
};

// Commands of the application object.
enum : int {
    ID_APP_ABOUT = 57664,
    ID_UPDATE_CHECK = 32816,
    ID_ORDER_STARTER_SET = 32838,
    ID_ORDER_ACCESSORIES = 32840,
    ID_GSM_LOCATION_CHECK = 32815,
    ID_SUPPORT_PAGE = 32817,
    ID_HELP = 57670,
    ID_CONTEXT_HELP = 57669,
};

// The settings text value of the Application section, "" when missing.
std::string GetAppTextSetting(const char* name);
// Reads the maker's page addresses from the Application settings (empty when not set).
void ReadOnlineAddresses();
