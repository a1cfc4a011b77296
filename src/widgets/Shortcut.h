#pragma once
// Program shortcuts as Desktop Entry files (".desktop") in the user's special folders: the
// autostart folder (so the program starts with the session), the desktop and the applications
// menu. A shortcut's file is the folder, '/', the shortcut name made safe as a file name
// (core/platform/DesktopEntry.h: DesktopFileName) and ".desktop".

#include <string>
#include <vector>

// Folder ids a shortcut can be made in, besides those of core/platform/Paths.h (CSIDL_STARTUP,
// CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_STARTUP).
enum : int {
    CSIDL_DESKTOP = 0,  // the desktop folder
    CSIDL_PROGRAMS = 2, // the user's applications menu: $XDG_DATA_HOME/applications
};

class CShortcut {
public:
    CShortcut() = default;
    virtual ~CShortcut();

    // Creates "<name>.desktop" in the folder: Exec is the target ("_this": this program) followed
    // by m_strArguments, Comment the description, Icon the icon path (the index has no meaning
    // here). 1 when the file was saved, 0 otherwise (unknown folder, unwritable file).
    int CreateShortCut(const std::string& target, const std::string& name, int folderId, const std::string& description,
                       const std::string& iconPath, int iconIndex);
    // 1 when the shortcut file was deleted; 0 when it did not exist or could not be deleted.
    int DeleteShortCut(const std::string& name, int folderId);
    // 1 when the shortcut file exists and can be read.
    int ShortCutExists(const std::string& name, int folderId);

    // The full path of a shortcut file, or "" for an unknown folder.
    static std::string ShortcutPath(const std::string& name, int folderId);

    // Arguments written after the target, as one command line: blanks separate arguments,
    // double quotes group them, \" is a literal quote.
    std::string m_strArguments;
};

// Splits a command line as above (2n backslashes before a quote give n backslashes and the
// quote groups; 2n+1 give n backslashes and a literal quote; other backslashes are kept).
std::vector<std::string> SplitCommandLine(const std::string& line);
