#pragma once
// Folders under the data root, the user's special folders, folder creation with a visible
// error, opening documents and starting programs, and the test for a running program.
//
// Every folder text ends with '/'. The data root is gTVS.szData_Path_buffer (set at start-up);
// an empty root gives the bare folder names ("Protocol/").
//
// Programs are always started with an argument vector (posix_spawn), never through a shell, so
// blanks, quotes and shell characters in arguments arrive unchanged. Documents and URLs go to
// the desktop opener the UI installs (SetDocumentOpener); without one "xdg-open" is started.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Folder texts.
std::string GetDataRootPath();
std::string GetConfigPath();
std::string GetDataPath();
std::string GetExportPath();
std::string GetImagesPath();
std::string GetProtocolPath();
std::string GetSMSPath();
std::string GetWebPath();
// The user's desktop folder (XDG), or GetExportPath() when there is none.
std::string GetDesktopPath();

// The program file: its full path, and its name without folder.
std::string GetExePath();
std::string GetExeFileName();
// The program's file version "a.b.c.d" (the build's version).
std::string GetProgramFileVersion();
// The program file's name; kind 1 appends "-" and string 20649 ("Info"), kind 2 "-" and string
// 20907 ("Warnung") (titles of message boxes); other kinds add nothing.
std::string GetProgramName(int kind);

// Special folder ids the program asks for, with their Linux folders.
enum : int {
    CSIDL_PERSONAL = 5,          // XDG documents folder, else the home folder
    CSIDL_STARTUP = 7,           // $XDG_CONFIG_HOME/autostart
    CSIDL_DESKTOPDIRECTORY = 16, // XDG desktop folder
    CSIDL_COMMON_STARTUP = 24,   // /etc/xdg/autostart
    CSIDL_APPDATA = 26,          // $XDG_DATA_HOME (~/.local/share)
    CSIDL_COMMON_APPDATA = 35,   // /var/lib
    CSIDL_PROGRAM_FILES = 38,    // /opt
};
// The folder of a special folder id (without a trailing '/'); the user's own folders are created
// when missing. Returns 1 when the folder exists, 0 for an unknown id or a missing folder.
int GetSpecialFolderPath(std::string& path, int folderId);

// 1 when the path is a folder the process may enter; the current directory is never changed.
int DirectoryExists(const std::string& path);

// Creates one folder (mode 0755); 1 when it was created or already exists as a folder. Any other
// failure writes "--CD <errno>" with the path to the trace, tells the user (string 25235 with
// the path and GetErrorText) and returns 0. errno is kept for the caller.
int MakeDirectory(const std::string& path);

// The system's text for an errno value, cut at the first carriage return; string 20046
// ("Unbekannt") when the system has none.
std::string GetErrorText(int code);

// --- opening documents and starting programs ---

// The UI's way to open documents and URLs in the desktop's default program.
class IDocumentOpener {
public:
    virtual ~IDocumentOpener() = default;
    // True when the desktop has a program for the target (a file path or a URL).
    virtual bool HasHandler(const std::string& target) = 0;
    // Opens the target; false when that failed. Called on any thread.
    virtual bool OpenDocument(const std::string& target) = 0;
};
// Installs the opener (null removes it); it must outlive every use.
void SetDocumentOpener(IDocumentOpener* opener);

// Results of ShellExecOpen and exit codes of CreateProc beyond the program's own.
enum : unsigned {
    SHELLEXEC_TIMEOUT = 258,             // the wait ran out; the program keeps running
    SHELLEXEC_NO_EXITCODE = 0xC0000005u, // the exit code could not be read
};

// Opens a document or URL, or starts a program, in `folder` (empty: the current one) with the
// arguments `params`. A file that is an executable program (by path, relative to the folder,
// or found on PATH) is started; any other file that exists, and a URL, is opened by the desktop
// opener. A file that does not exist gives ENOENT and goes to no opener. With `useAssociated` a
// document without a program to open it gives 0 without being opened.
// Result: 0 when started without waiting; with waitSeconds 1..60 the program's exit code, or
// SHELLEXEC_TIMEOUT, or SHELLEXEC_NO_EXITCODE; an errno value when nothing could be started.
// `showMode` is accepted for the callers' sake; there are no windows to show here.
unsigned ShellExecOpen(const std::string& file, const std::string& folder, const std::vector<std::string>& params,
                       int showMode, int waitSeconds, bool useAssociated);
// Waits 100 ms (less when the program stops), then ShellExecOpen; an exception is traced and
// gives errno.
unsigned SafeShellExecOpen(const std::string& file, const std::string& folder, const std::vector<std::string>& params,
                           int showMode, int waitSeconds, bool useAssociated);

// Starts `args` (args[0] is the program's name as it sees it). `application` names the file to
// run; null or empty: args[0] is looked up on PATH. With `wait`, waits up to waitMs (0: without
// limit) and stores the exit code (SHELLEXEC_TIMEOUT when the wait ran out, 128 + signal when
// a signal ended it). Returns 1 when the program was started, 0 otherwise (nothing is done for
// an empty vector). Children that are not waited for are reaped in the background.
int CreateProc(const char* application, const std::vector<std::string>& args, bool wait, unsigned waitMs, int show,
               unsigned* exitCode);

// 1 when a running process has that program name (case-insensitive, without folder); 0
// otherwise, with errno EINVAL for an empty name.
int IsProcessRunning(const std::string& name);

// Waits and clocks of CreateStartupShortcut, replaceable in tests.
struct SStartupWait {
    std::function<std::uint64_t()> uptimeMs; // milliseconds since the system started
    std::function<bool(int ms)> sleep;       // true when the program is stopping
    std::function<int(const std::string&)> isRunning;
};

// Writes the autostart entry "<name>.desktop" for this program into the user's autostart folder,
// or into the one of all users when that fails; returns 1 when an entry was made. Then, while
// the system has run for less than deadlineMs: waits 1 s; for a program name longer than 7
// characters waits until it runs (checked once a second, at most 100 times, not beyond the
// deadline); and waits 10 s more when the deadline has still not passed.
int CreateStartupShortcut(const std::string& shortcutName, const std::string& waitForProgram, std::uint64_t deadlineMs,
                          const SStartupWait* wait = nullptr);
