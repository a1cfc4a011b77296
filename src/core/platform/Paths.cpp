/*
 * Finds the program's and the user's folders, and opens or starts files, programs and URLs. Folder
 * texts come from the data root in gTVS, the XDG variables, user-dirs.dirs and the home folder.
 * ShellExecOpen sorts a name into program or document: programs go to StartChild, the rest to the
 * installed opener or, without one, to xdg-open. A child started here is either waited for with
 * WaitChild or passed to ReleaseChild, also after a time-out, so that it gets collected.
 * CreateStartupShortcut combines the folder lookup with a desktop entry and then waits, polling
 * the process list.
 */
#include "core/platform/Paths.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/platform/ChildProcess.h"
#include "core/platform/DesktopEntry.h"
#include "core/system/KeyState.h"

namespace {

// Not owned and not deleted here, so the opener must stay alive while it is installed. Null makes
// ShellExecOpen use xdg-open.
std::atomic<IDocumentOpener*> g_opener{nullptr};

// An empty path stays empty; a slash added to it would turn it into the root folder.
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

std::string SubFolder(const char* name) {
    return GetDataRootPath() + name + "/";
}

// HOME comes first, then the user database, then "/". The entry's strings lie in buf, so the
// folder is copied into the returned string before buf goes away.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

// A relative value in the variable is ignored. With XDG_CONFIG_HOME unset and HOME=/home/x,
// ".config" gives "/home/x/.config".
std::string XdgFolder(const char* envName, const char* fallbackBelowHome) {
    if (const char* v = std::getenv(envName); v && v[0] == '/')
        return v;
    return HomeFolder() + "/" + fallbackBelowHome;
}

// A folder named in user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), or "" when not named.
std::string XdgUserDir(const std::string& key) {
    std::ifstream in(XdgFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // The key must stand at the very start of the line, together with its '=', so lines
        // commented out with '#' do not match. The first match decides, even when its value turns
        // out unusable.
        if (line.rfind(key + "=", 0) != 0)
            continue;
        std::string v = line.substr(key.size() + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        // "$HOME" is five characters long: with HOME=/home/x, "$HOME/Desktop" becomes
        // "/home/x/Desktop". Anything that is not absolute after this step counts as not named.
        if (v.rfind("$HOME", 0) == 0)
            v = HomeFolder() + v.substr(5);
        if (v.empty() || v.front() != '/')
            return "";
        return v;
    }
    return "";
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p without messages; true when the folder exists afterwards.
bool MakeFolders(const std::string& path) {
    std::string part;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts one past the last slash, so the leading '/' is never a part of its
        // own. "/a/b" is handled as "/a" and then, when no slash is left, as the whole path.
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        // EEXIST is no failure, since another process may create the folder between the check and
        // mkdir. If a file has the name instead, the final IsDirectory says so.
        if (!part.empty() && !IsDirectory(part) && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return IsDirectory(path);
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // Folders usually carry the execute bit too, so access alone would take them for programs.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program a file names: the path itself (relative to the folder), or a bare name found on
// PATH; "" when the file is no program.
std::string ResolveProgram(const std::string& file, const std::string& folder) {
    if (file.empty())
        return "";
    if (file.find('/') != std::string::npos) {
        const std::string path = file.front() == '/' || folder.empty() ? file : WithSlash(folder) + file;
        return IsExecutableFile(path) ? path : "";
    }
    // The given folder comes before PATH for a bare name, so a program lying there wins over an
    // installed one of the same name.
    if (!folder.empty() && IsExecutableFile(WithSlash(folder) + file))
        return WithSlash(folder) + file;
    const char* pathEnv = std::getenv("PATH");
    std::string dirs = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty PATH entries are skipped and not taken as the current folder.
        if (!dir.empty() && IsExecutableFile(dir + "/" + file))
            return dir + "/" + file;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

// "mailto:x" has its colon at 6 with letters before it and is a URL. "C:x" has it at 1 and is
// none, so a drive letter is not taken for a scheme. A slash before the colon, as in "a/b:c", also
// rules it out.
bool IsUrl(const std::string& s) {
    const std::size_t colon = s.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!std::isalpha(static_cast<unsigned char>(s[i])) && !(i > 0 && std::strchr("+-.", s[i])))
            return false;
    return true;
}

std::uint64_t SystemUptimeMs() {
    // This clock starts at boot and also counts time spent suspended; changes to the wall clock do
    // not move it.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

} // namespace

// --- folder texts ---

std::string GetDataRootPath() {
    return WithSlash(gTVS.szData_Path_buffer);
}
std::string GetConfigPath() {
    return SubFolder("Config");
}
std::string GetDataPath() {
    return SubFolder("Data");
}
std::string GetExportPath() {
    return SubFolder("Export");
}
std::string GetImagesPath() {
    return SubFolder("Images");
}
std::string GetProtocolPath() {
    return SubFolder("Protocol");
}
std::string GetSMSPath() {
    return SubFolder("SMS");
}
std::string GetWebPath() {
    return SubFolder("Web");
}

// Creates nothing: when the desktop folder does not exist, the export folder is returned in its
// place. GetSpecialFolderPath, in contrast, creates the desktop folder.
std::string GetDesktopPath() {
    std::string desktop = XdgUserDir("XDG_DESKTOP_DIR");
    if (desktop.empty())
        desktop = HomeFolder() + "/Desktop";
    if (IsDirectory(desktop))
        return WithSlash(desktop);
    return GetExportPath();
}

std::string GetExePath() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length. On
    // failure the result is empty.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string GetExeFileName() {
    const std::string path = GetExePath();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
    return path.substr(path.rfind('/') + 1);
}

std::string GetProgramFileVersion() {
    return "1.0.0.0";
}

std::string GetProgramName(int kind) {
    std::string name = GetExeFileName();
    if (kind == 1)
        name += "-" + Str(20649);
    else if (kind == 2)
        name += "-" + Str(20907);
    return name;
}

// Folders of the user are created when missing; the system-wide ones (create = false) are merely
// checked. On a failure path still holds the folder that was tried, except for an unknown id,
// which clears it. No slash is added at the end.
int GetSpecialFolderPath(std::string& path, int folderId) {
    bool create = true;
    switch (folderId) {
    case CSIDL_PERSONAL:
        path = XdgUserDir("XDG_DOCUMENTS_DIR");
        if (path.empty())
            path = HomeFolder();
        break;
    case CSIDL_STARTUP:
        path = XdgFolder("XDG_CONFIG_HOME", ".config") + "/autostart";
        break;
    case CSIDL_DESKTOPDIRECTORY:
        path = XdgUserDir("XDG_DESKTOP_DIR");
        if (path.empty())
            path = HomeFolder() + "/Desktop";
        break;
    case CSIDL_APPDATA:
        path = XdgFolder("XDG_DATA_HOME", ".local/share");
        break;
    case CSIDL_COMMON_STARTUP:
        path = "/etc/xdg/autostart";
        create = false;
        break;
    case CSIDL_COMMON_APPDATA:
        path = "/var/lib";
        create = false;
        break;
    case CSIDL_PROGRAM_FILES:
        path = "/opt";
        create = false;
        break;
    default:
        path.clear();
        return 0;
    }
    const bool ok = create ? MakeFolders(path) : IsDirectory(path);
    DebugOut("GetSpecialFolderPath %d %s\n", folderId, path.c_str());
    return ok ? 1 : 0;
}

int DirectoryExists(const std::string& path) {
    // The execute right on a folder is the right to enter it, so one that exists but cannot be
    // entered counts as missing.
    return !path.empty() && IsDirectory(path) && access(path.c_str(), X_OK) == 0 ? 1 : 0;
}

// Makes a single level, so the parent must exist. Unlike MakeFolders it tells the user about a
// failure. A folder that is already there counts as success.
int MakeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0)
        return 1;
    int err = errno;
    if (err == EEXIST) {
        if (IsDirectory(path))
            return 1;
        err = ENOTDIR; // a file of that name is in the way
    }
    DebugOut("--CD %ld\n%s\n", static_cast<long>(err), path.c_str());
    NotifyUser(FormatStrId(25235, "ss", path.c_str(), GetErrorText(err).c_str()), GetProgramName(2), MB_ICONERROR);
    // Set again because the trace and the message in between may have changed it. Callers thus see
    // ENOTDIR, not EEXIST, when a file is in the way.
    errno = err;
    return 0;
}

std::string GetErrorText(int code) {
    char buf[256];
    // This is the GNU form of strerror_r: it returns the text, which need not lie in buf, so buf
    // must not be read directly.
    const char* text = strerror_r(code, buf, sizeof buf);
    if (!text || !*text || std::strncmp(text, "Unknown error", 13) == 0)
        return Str(20046);
    std::string s(text);
    if (const std::size_t cr = s.find('\r'); cr != std::string::npos)
        s.resize(cr);
    return s;
}

// --- opening and starting ---

void SetDocumentOpener(IDocumentOpener* opener) {
    g_opener.store(opener, std::memory_order_release);
}

// The result is an errno value when the start fails, 0 when nobody waits, and otherwise the
// child's exit code or one of the SHELLEXEC_ values. The params reach programs but not documents
// or URLs, and waitSeconds has no effect when the installed opener takes the document.
unsigned ShellExecOpen(const std::string& file, const std::string& givenFolder, const std::vector<std::string>& params,
                       int /*showMode*/, int waitSeconds, bool useAssociated) {
    DebugOut("szShortPath %s\n", file.c_str());
    if (file.empty())
        return ENOENT;
    // The child changes into the folder before the program starts, so a path built from a
    // relative folder would be taken relative to it a second time: the folder is made absolute.
    std::string folder = givenFolder;
    if (!folder.empty() && folder.front() != '/') {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
        if (!ec)
            folder = absolute.string();
    }
    if (useAssociated && IsModifierKeyDown(MODKEY_CONTROL))
        useAssociated = false; // CTRL held: open without asking for the associated program

    std::string program;
    bool searchPath = false;
    std::vector<std::string> args;
    if (!IsUrl(file))
        program = ResolveProgram(file, folder);
    if (!program.empty()) {
        // The program sees the name as the caller gave it as argv[0], while the resolved path is
        // what gets started.
        args.push_back(file);
        args.insert(args.end(), params.begin(), params.end());
    } else {
        // A document or URL: a relative file is taken in the folder.
        std::string target = file;
        if (!IsUrl(file) && file.front() != '/' && !folder.empty())
            target = WithSlash(folder) + file;
        // A file that is not there is neither a program nor a document: the opener would only
        // say so, in a window or on the terminal.
        if (struct stat st{}; !IsUrl(file) && stat(target.c_str(), &st) != 0) {
            DebugOut("--ShEx %s Error %ld\r\n", target.c_str(), static_cast<long>(ENOENT));
            return ENOENT;
        }
        // Loaded once, so that HasHandler and OpenDocument go to the same opener even if another
        // is installed in between.
        IDocumentOpener* opener = g_opener.load(std::memory_order_acquire);
        if (useAssociated) {
            const bool hasHandler = opener ? opener->HasHandler(target) : !ResolveProgram("xdg-open", "").empty();
            if (!hasHandler) {
                DebugOut("--FE %ld\n", static_cast<long>(ENOEXEC));
                return 0;
            }
        }
        if (opener) {
            if (opener->OpenDocument(target))
                return 0;
            DebugOut("--ShEx %s Error %ld\r\n", target.c_str(), static_cast<long>(ENOEXEC));
            return ENOEXEC;
        }
        program = "xdg-open";
        searchPath = true;
        // A name that begins with '-' must not be taken for an option of the opener.
        args = {"xdg-open", target.front() == '-' ? "./" + target : target};
    }

    pid_t pid = 0;
    const int rc = StartChild(program, searchPath, args, folder, pid);
    if (rc != 0) {
        if (!folder.empty())
            DebugOut("--ShEx %s %s Error %ld\r\n", folder.c_str(), file.c_str(), static_cast<long>(rc));
        else
            DebugOut("--ShEx %s Error %ld\r\n", file.c_str(), static_cast<long>(rc));
        return static_cast<unsigned>(rc);
    }
    // A wait takes place for 1 to 60 seconds; 0, negative and larger values mean not waiting. The
    // upper bound also keeps waitSeconds * 1000 at 60000 or less, far inside an int.
    if (waitSeconds < 1 || waitSeconds > 60) {
        ReleaseChild(pid);
        return 0;
    }
    int status = 0;
    switch (WaitChild(pid, waitSeconds * 1000, status)) {
    case EChildWait::Ended:
        return ExitCodeOfStatus(status);
    case EChildWait::TimedOut:
        // The child goes on running after the time-out. Handed to the reaper, it does not stay a
        // zombie once it ends.
        ReleaseChild(pid);
        return SHELLEXEC_TIMEOUT;
    case EChildWait::Failed:
        break;
    }
    DebugOut("--Close ExecuteInfo %ld\n", static_cast<long>(errno));
    return SHELLEXEC_NO_EXITCODE;
}

unsigned SafeShellExecOpen(const std::string& file, const std::string& folder, const std::vector<std::string>& params,
                           int showMode, int waitSeconds, bool useAssociated) {
    // The result is not looked at: a stop request may shorten the pause but does not prevent the
    // opening.
    WaitForStop(std::chrono::milliseconds(100));
    try {
        return ShellExecOpen(file, folder, params, showMode, waitSeconds, useAssociated);
    } catch (...) {
        // Read first, because the trace may change errno.
        const int err = errno;
        DebugOut("Error %ld in ShellExecOpen\n", static_cast<long>(err));
        return static_cast<unsigned>(err);
    }
}

// Returns 1 once the child was started, however it ended; how it ended is told through exitCode,
// which is written when wait is set. Exceptions are turned into 0.
int CreateProc(const char* application, const std::vector<std::string>& args, bool wait, unsigned waitMs, int /*show*/,
               unsigned* exitCode) {
    const bool hasApp = application && *application;
    if (args.empty() && !hasApp)
        return 0;
    try {
        std::vector<std::string> argv = args;
        if (argv.empty())
            argv.push_back(application);
        pid_t pid = 0;
        // A given application is started as that exact file. Without one, argv[0] is looked up on
        // PATH: a null application with {"ls", "-l"} finds ls there.
        const int rc = StartChild(hasApp ? std::string(application) : argv[0], !hasApp, argv, "", pid);
        if (rc != 0) {
            DebugOut("Error %ld in CreateProc 1\n", static_cast<long>(rc));
            errno = rc;
            return 0;
        }
        if (!wait) {
            ReleaseChild(pid);
            return 1;
        }
        unsigned code = 0;
        int status = 0;
        // 0 means no limit, which WaitChild expects as a negative number. Larger values are capped
        // at INT_MAX, since a plain cast of 4294967295 would give -1 and wait forever.
        const int timeout = waitMs == 0 ? -1 : static_cast<int>(std::min<unsigned>(waitMs, INT_MAX));
        switch (WaitChild(pid, timeout, status)) {
        case EChildWait::Ended:
            code = ExitCodeOfStatus(status);
            break;
        case EChildWait::TimedOut:
            ReleaseChild(pid);
            code = SHELLEXEC_TIMEOUT;
            break;
        case EChildWait::Failed:
            code = SHELLEXEC_NO_EXITCODE;
            break;
        }
        if (exitCode)
            *exitCode = code;
        return 1;
    } catch (...) {
        DebugOut("Error %ld in CreateProc\n", static_cast<long>(errno));
        return 0;
    }
}

int IsProcessRunning(const std::string& name) {
    if (name.empty()) {
        errno = EINVAL;
        return 0;
    }
    const std::string wanted = name.substr(name.rfind('/') + 1);
    DIR* dir = opendir("/proc");
    if (!dir)
        return 0;
    // Compares the last path component without regard to case. When the file of a running program
    // has been replaced or removed, the kernel adds " (deleted)" to the link, so "/opt/x/prog
    // (deleted)" is cut back to "prog".
    auto matches = [&](std::string candidate) {
        if (const std::size_t del = candidate.find(" (deleted)"); del != std::string::npos)
            candidate.resize(del);
        candidate = candidate.substr(candidate.rfind('/') + 1);
        return !candidate.empty() && strcasecmp(candidate.c_str(), wanted.c_str()) == 0;
    };
    int found = 0;
    while (dirent* e = readdir(dir)) {
        // Process folders in /proc are named by their number; the other entries are skipped.
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        char buf[PATH_MAX];
        // The program file; other users' processes hide it, then the first argument and the
        // kernel's short name tell.
        ssize_t n = readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
        if (n > 0 && matches(std::string(buf, static_cast<std::size_t>(n)))) {
            found = 1;
            break;
        }
        // A readable link settles the matter. The first argument is not asked as well, because a
        // process can choose that text freely.
        if (n > 0)
            continue;
        std::ifstream cmd(base + "/cmdline", std::ios::binary);
        std::string argv0;
        if (std::getline(cmd, argv0, '\0') && matches(argv0)) {
            found = 1;
            break;
        }
        std::ifstream comm(base + "/comm");
        std::string shortName;
        // The command line is empty for kernel threads and zombies; for those the short name is
        // compared.
        if (argv0.empty() && std::getline(comm, shortName) && matches(shortName)) {
            found = 1;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Returns 1 when an entry was written, whatever happens during the wait that follows. deadlineMs
// is an uptime, not a duration. Members of wait that are set replace the clock, the sleep and the
// process check one by one; the others fall back to the real ones.
int CreateStartupShortcut(const std::string& shortcutName, const std::string& waitForProgram, std::uint64_t deadlineMs,
                          const SStartupWait* wait) {
    SDesktopEntry entry;
    entry.sName = shortcutName;
    entry.asExec = {GetExePath()};
    entry.aExtra = {{"X-GNOME-Autostart-enabled", "true"}};
    const std::string fileName = DesktopFileName(shortcutName);
    int made = 0;
    // The user's own autostart folder is tried first. The system-wide one gets its turn when that
    // folder or the writing fails, and one written entry is enough.
    for (int id : {int(CSIDL_STARTUP), int(CSIDL_COMMON_STARTUP)}) {
        std::string folder;
        if (GetSpecialFolderPath(folder, id) && WriteDesktopEntry(folder + "/" + fileName, entry)) {
            made = 1;
            break;
        }
    }

    const std::function<std::uint64_t()> uptime = wait && wait->uptimeMs ? wait->uptimeMs : SystemUptimeMs;
    const std::function<bool(int)> sleep =
        wait && wait->sleep ? wait->sleep : [](int ms) { return WaitForStop(std::chrono::milliseconds(ms)); };
    const std::function<int(const std::string&)> running = wait && wait->isRunning ? wait->isRunning : IsProcessRunning;
    // Past the deadline there is no wait at all. With uptime 30000 and deadline 60000, the first
    // pause leads to 31000; if the program appears at 40000, the last pause of 10 s still follows
    // and the call returns near 50000. A sleep that returns true means stop and ends the wait at
    // once.
    if (uptime() < deadlineMs) {
        if (sleep(1000))
            return made;
        // Names of seven characters or fewer, the empty one included, are not waited for. The loop
        // ends after 100 rounds, at the deadline or when the program runs, whichever comes first.
        if (waitForProgram.size() > 7) {
            for (int i = 0; i < 100 && uptime() < deadlineMs && !running(waitForProgram); ++i)
                if (sleep(1000))
                    return made;
        }
        if (uptime() < deadlineMs)
            sleep(10000);
    }
    return made;
}
