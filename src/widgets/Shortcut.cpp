/*
 * Turns a shortcut name and a folder id into the path of a desktop entry file, then writes,
 * deletes or probes that file. CreateShortCut, DeleteShortCut and ShortCutExists start from
 * ShortcutPath, so the same name and id lead to the same file, and an empty path means failure
 * before the disk is touched. CreateShortCut also reads m_strArguments, which has to be set before
 * the call.
 */
#include "widgets/Shortcut.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log/DebugOut.h"
#include "core/platform/DesktopEntry.h"
#include "core/platform/Paths.h"

namespace {

constexpr const char* THIS_PROGRAM = "_this";

// The folder of an id, without a trailing '/'; "" when the id is unknown or the folder is
// missing and cannot be made.
std::string ShortcutFolder(int folderId) {
    std::string path;
    switch (folderId) {
    case CSIDL_DESKTOP:
        return GetSpecialFolderPath(path, CSIDL_DESKTOPDIRECTORY) ? path : std::string();
    case CSIDL_PROGRAMS: {
        if (!GetSpecialFolderPath(path, CSIDL_APPDATA))
            return {};
        path += "/applications";
        // Makes only the last folder level. EEXIST is also reported when a plain file has that
        // name, hence the directory test that follows.
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return {};
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? path : std::string();
    }
    case CSIDL_STARTUP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_STARTUP:
        return GetSpecialFolderPath(path, folderId) ? path : std::string();
    default:
        return {};
    }
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string cur;
    bool inArg = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Three backslashes and a quote add one backslash and a literal quote; two and a
                // quote add one backslash and toggle grouping. The quote itself is skipped by the
                // loop's own increment.
                cur.append(n / 2, '\\');
                if (n % 2 == 1)
                    cur += '"';
                else
                    quoted = !quoted;
            } else {
                cur.append(n, '\\');
                // The run ended one character too far; stepping back lets the loop's increment
                // land on that character.
                --i;
            }
            inArg = true;
        } else if (c == '"') {
            // Setting inArg here keeps an empty pair of quotes as an empty argument.
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg)
                args.push_back(cur);
            cur.clear();
            inArg = false;
        } else {
            cur += c;
            inArg = true;
        }
    }
    // An unclosed quote is no error: the rest of the line becomes the last argument.
    if (inArg)
        args.push_back(cur);
    return args;
}

CShortcut::~CShortcut() {
    m_strArguments.clear();
}

std::string CShortcut::ShortcutPath(const std::string& name, int folderId) {
    const std::string folder = ShortcutFolder(folderId);
    if (folder.empty())
        return {};
    return folder + "/" + DesktopFileName(name);
}

int CShortcut::CreateShortCut(const std::string& target, const std::string& name, int folderId,
                              const std::string& description, const std::string& iconPath, int /*iconIndex*/) {
    const std::string file = ShortcutPath(name, folderId);
    if (file.empty())
        return 0;
    SDesktopEntry entry;
    entry.sName = name;
    entry.sComment = description;
    entry.sIcon = iconPath;
    // The target is one argument and is not split, so a path with blanks stays whole.
    entry.asExec.push_back(target == THIS_PROGRAM ? GetExePath() : target);
    if (!m_strArguments.empty()) {
        for (std::string& a : SplitCommandLine(m_strArguments))
            entry.asExec.push_back(std::move(a));
    }
    if (!WriteDesktopEntry(file, entry)) {
        DebugOut("--CSC %d %s\n", errno, file.c_str());
        return 0;
    }
    return 1;
}

int CShortcut::DeleteShortCut(const std::string& name, int folderId) {
    const std::string file = ShortcutPath(name, folderId);
    return !file.empty() && unlink(file.c_str()) == 0 ? 1 : 0;
}

int CShortcut::ShortCutExists(const std::string& name, int folderId) {
    const std::string file = ShortcutPath(name, folderId);
    return !file.empty() && access(file.c_str(), R_OK) == 0 ? 1 : 0;
}
