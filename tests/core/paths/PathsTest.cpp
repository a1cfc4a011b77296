/*
 * Exercises folder paths, directory creation, program starts, document opening, process lookup and
 * the autostart entry, using real temporary folders and real child processes. Much of the tested
 * code is steered by process-wide state: the data root in gTVS, HOME and the XDG variables, and
 * the installed message presenter, document opener and key query. A test that depends on one of
 * these sets it first, as an earlier test may have changed it. The presenter and the opener are
 * objects local to a test, so they are uninstalled before it ends.
 */
#include "core/platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/platform/DesktopEntry.h"
#include "core/foundation/GlobalState.h"
#include "core/system/KeyState.h"
#include "core/foundation/MessageBox.h"
#include "sim/ShownTexts.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;

namespace {


// strncpy fills the rest of the buffer with zeros, so a short root leaves nothing of a longer one
// set before. The last byte is not written, so it has to be zero already for a root that fills the
// buffer.
void SetDataRoot(const std::string& root) {
    std::strncpy(gTVS.szData_Path_buffer, root.c_str(), sizeof gTVS.szData_Path_buffer - 1);
}

using tlntest::CShownTexts;

// Records the targets and gives preset answers, so no real program opens. Asking and opening are
// logged apart, which lets a test tell a refused document from one that was tried.
class CFakeOpener : public IDocumentOpener {
public:
    bool HasHandler(const std::string& target) override {
        asked.push_back(target);
        return hasHandler;
    }
    bool OpenDocument(const std::string& target) override {
        opened.push_back(target);
        return openWorks;
    }
    bool hasHandler = true, openWorks = true;
    std::vector<std::string> asked, opened;
};

TEST(Paths, FolderTextsUnderTheDataRoot) {
    struct Case {
        const char* root;
        const char* dataRoot;
        const char* protocol;
    } cases[] = {
        {"/srv/tln", "/srv/tln/", "/srv/tln/Protocol/"},
        {"/srv/tln/", "/srv/tln/", "/srv/tln/Protocol/"},
        {"", "", "Protocol/"},
    };
    // A root with or without its final slash gives the same text, and an empty root stays empty
    // instead of turning into "/", so Protocol/ is then relative.
    for (const Case& c : cases) {
        SetDataRoot(c.root);
        EXPECT_EQ(GetDataRootPath(), c.dataRoot);
        EXPECT_EQ(GetProtocolPath(), c.protocol);
    }
    SetDataRoot("/r");
    EXPECT_EQ(GetConfigPath(), "/r/Config/");
    EXPECT_EQ(GetDataPath(), "/r/Data/");
    EXPECT_EQ(GetExportPath(), "/r/Export/");
    EXPECT_EQ(GetImagesPath(), "/r/Images/");
    EXPECT_EQ(GetSMSPath(), "/r/SMS/");
    EXPECT_EQ(GetWebPath(), "/r/Web/");
}

TEST(Paths, DesktopFolderFromXdgOrExportFolder) {
    const tlntest::CTempDir homeFolder("tln-paths-home"); // removed when the test ends
    const fs::path home = homeFolder.Path();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
    SetDataRoot("/r");
    EXPECT_EQ(GetDesktopPath(), "/r/Export/") << "no desktop folder at all";
    // The folder has a name other than the usual "Desktop", so the second answer can come only
    // from user-dirs.dirs with $HOME filled in. It also shows that the fallback returned above was
    // not kept for later calls.
    fs::create_directories(home / "Schreibtisch");
    fs::create_directories(home / "cfg");
    std::ofstream(home / "cfg" / "user-dirs.dirs") << "# x\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    EXPECT_EQ(GetDesktopPath(), (home / "Schreibtisch").string() + "/");
}

TEST(Paths, ProgramNameKinds) {
    // The names derive from the running test binary, so renaming its build target changes all of
    // these expectations.
    EXPECT_EQ(GetExeFileName(), "tln_core_paths_tests");
    EXPECT_EQ(GetProgramName(0), "tln_core_paths_tests");
    EXPECT_EQ(GetProgramName(1), "tln_core_paths_tests-Info");
    EXPECT_EQ(GetProgramName(2), "tln_core_paths_tests-Warnung");
}

TEST(Paths, SpecialFoldersFollowXdgAndAreCreated) {
    const tlntest::CTempDir homeFolder("tln-paths-special"); // removed when the test ends
    const fs::path home = homeFolder.Path();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "conf").c_str(), 1);
    // Without XDG_DATA_HOME the application data folder has to fall back to .local/share below
    // HOME.
    unsetenv("XDG_DATA_HOME");
    std::string path;
    ASSERT_EQ(GetSpecialFolderPath(path, CSIDL_STARTUP), 1);
    EXPECT_EQ(path, (home / "conf" / "autostart").string());
    // The home folder was empty before, so the call itself made both conf and autostart.
    EXPECT_TRUE(fs::is_directory(path));
    ASSERT_EQ(GetSpecialFolderPath(path, CSIDL_APPDATA), 1);
    EXPECT_EQ(path, (home / ".local" / "share").string());
    EXPECT_EQ(GetSpecialFolderPath(path, 12345), 0);
}

TEST(Paths, DirectoryExistsAndMakeDirectory) {
    const tlntest::CTempDir dirFolder("tln-paths-mkdir"); // removed when the test ends
    const fs::path dir = dirFolder.Path();
    CShownTexts presenter;
    // Catches the error texts that the failing calls below show. The pointer refers to a local
    // object, so it is cleared at the end of the test.
    SetMessagePresenter(&presenter);
    const std::string cwd = fs::current_path();

    EXPECT_EQ(DirectoryExists(dir.string()), 1);
    EXPECT_EQ(DirectoryExists((dir / "new").string()), 0);
    EXPECT_EQ(MakeDirectory((dir / "new").string()), 1);
    EXPECT_EQ(MakeDirectory((dir / "new/").string()), 1) << "an existing folder is no error";
    EXPECT_EQ(DirectoryExists((dir / "new").string()), 1);
    EXPECT_TRUE(presenter.shown.empty());

    // Only the last folder of a path is created: "missing" does not exist, so its child fails.
    // errno must still hold ENOENT after the message has been shown.
    EXPECT_EQ(MakeDirectory((dir / "missing" / "child").string()), 0);
    EXPECT_EQ(errno, ENOENT);
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(DirectoryExists((dir / "file").string()), 0);
    EXPECT_EQ(MakeDirectory((dir / "file").string()), 0) << "a file in the way is no folder";
    // One text for each of the two failed creations; the DirectoryExists call on a plain file
    // shows none.
    ASSERT_EQ(presenter.shown.size(), 2u);
    EXPECT_EQ(presenter.shown[0],
              "Create Directory failed\n" + (dir / "missing" / "child").string() + "\nNo such file or directory");
    EXPECT_EQ(fs::current_path(), cwd) << "the current directory never changes";
    SetMessagePresenter(nullptr);
}

TEST(Paths, ErrorTexts) {
    EXPECT_EQ(GetErrorText(ENOENT), "No such file or directory");
    // glibc has its own wording for unknown numbers, with the number in it; here one fixed text is
    // expected instead.
    EXPECT_EQ(GetErrorText(0x7fff), "Unbekannt");
}

TEST(CreateProc, ExitCodesWaitsAndArgumentsUnchanged) {
    struct Case {
        std::vector<std::string> args;
        unsigned waitMs;
        unsigned exitCode;
    } cases[] = {
        {{"/bin/true"}, 0, 0},
        {{"/bin/false"}, 5000, 1},
        {{"sleep", "1"}, 100, SHELLEXEC_TIMEOUT}, // the child keeps running
    };
    for (const Case& c : cases) {
        // A process can only exit with 0 to 255, so 12345 would reveal a call that never stored
        // the code.
        unsigned code = 12345;
        // The return value tells only that the program was started. /bin/false and the sleep that
        // outlasts its 100 ms give 1 as well; how they ended is found in code.
        EXPECT_EQ(CreateProc(nullptr, c.args, true, c.waitMs, 0, &code), 1) << c.args[0];
        EXPECT_EQ(code, c.exitCode) << c.args[0];
    }

    // An argument with blanks, quotes and shell characters reaches the program as one argument.
    const tlntest::CTempDir dirFolder("tln-createproc-args"); // removed when the test ends
    const fs::path dir = dirFolder.Path();
    const std::string odd = (dir / "a b \"c\" 'd' $HOME;`x`|*").string();
    unsigned code = 1;
    // Program path and argument list are separate here, so the list still begins with the
    // program's own name. With a null path, as above, the program is taken from the first
    // argument.
    ASSERT_EQ(CreateProc("/usr/bin/touch", {"touch", odd}, true, 5000, 0, &code), 1);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(fs::exists(odd));
    // Exactly one entry: a name split at its blanks or expanded by a shell would have left other
    // files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    EXPECT_EQ(CreateProc(nullptr, {}, true, 0, 0, &code), 0) << "nothing to start";
    EXPECT_EQ(CreateProc("/nonexistent/program", {"x"}, true, 0, 0, &code), 0);
    // The exit code pointer may be null when the caller does not want the code.
    EXPECT_EQ(CreateProc(nullptr, {"/bin/true"}, false, 0, 0, nullptr), 1) << "started without waiting";
}

TEST(ShellExecOpen, ProgramsWaitAndTimeOut) {
    const tlntest::CTempDir dirFolder("tln-shellexec-prog"); // removed when the test ends
    const fs::path dir = dirFolder.Path();
    EXPECT_EQ(ShellExecOpen("/bin/false", "", {}, 0, 5, false), 1u);
    EXPECT_EQ(ShellExecOpen("true", "", {}, 0, 5, false), 0u) << "a bare name is found on PATH";
    // The limit counts seconds here, unlike the milliseconds of CreateProc: a sleep of 2 runs past
    // a limit of 1.
    EXPECT_EQ(ShellExecOpen("sleep", "", {"2"}, 0, 1, false), SHELLEXEC_TIMEOUT);
    EXPECT_EQ(ShellExecOpen("sleep", "", {"1"}, 0, 61, false), 0u) << "above 60 s nothing is waited for";
    // The folder is the program's working folder; parameters arrive one by one.
    EXPECT_EQ(ShellExecOpen("/usr/bin/touch", dir.string(), {"one file", "two"}, 0, 5, false), 0u);
    EXPECT_TRUE(fs::exists(dir / "one file"));
    EXPECT_TRUE(fs::exists(dir / "two"));
}

// A relative folder is taken once: the child changes into it before the program starts, so the
// program found there must not be looked for in the folder a second time.
TEST(ShellExecOpen, RelativeFolderIsTakenOnce) {
    const tlntest::CTempDir baseFolder("tln-shellexec-relative"); // removed when the test ends
    const fs::path base = baseFolder.Path();
    fs::create_directories(base / "tools");
    // The script touches a relative name, so the place where "marked" appears gives away its
    // working folder. The unnamed stream closes at the end of this statement, which matters
    // because a file still open for writing cannot be executed.
    std::ofstream(base / "tools" / "mark.sh") << "#!/bin/sh\ntouch marked\n";
    fs::permissions(base / "tools" / "mark.sh", fs::perms::owner_all);
    const fs::path cwd = fs::current_path();
    fs::current_path(base);
    // The result is kept in a variable so that the old current folder is back before any check
    // runs and before the temporary folder is removed.
    const unsigned rc = ShellExecOpen("mark.sh", "tools", {}, 0, 5, false);
    fs::current_path(cwd);
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(fs::exists(base / "tools" / "marked")) << "the program ran in its folder";
}

TEST(ShellExecOpen, DocumentsAndUrlsGoToTheOpener) {
    const tlntest::CTempDir dir("tln-shellexec-open");
    const std::string data = dir.Path();
    fs::create_directories(data + "/Export");
    for (const char* file : {"/Export/report.txt", "/x.unknown", "/y.pdf"})
        std::ofstream(data + file) << "x";
    CFakeOpener opener;
    SetDocumentOpener(&opener);
    // The bare name is joined with its folder before the opener sees it, while the URL below
    // arrives unchanged.
    EXPECT_EQ(ShellExecOpen("report.txt", data + "/Export", {}, 1, 0, false), 0u);
    EXPECT_EQ(ShellExecOpen("https://127.0.0.1:8082/index.html", "", {}, 1, 0, true), 0u);
    EXPECT_EQ(opener.opened,
              (std::vector<std::string>{data + "/Export/report.txt", "https://127.0.0.1:8082/index.html"}));

    // A file that is not there goes to no opener, which could only say so.
    opener.opened.clear();
    // Failures come back as errno numbers, so 0 is left for success.
    EXPECT_EQ(ShellExecOpen("missing.txt", data + "/Export", {}, 1, 0, false), unsigned(ENOENT));
    EXPECT_EQ(ShellExecOpen(data + "/missing.pdf", "", {}, 1, 0, true), unsigned(ENOENT));
    EXPECT_TRUE(opener.opened.empty());

    // With the associated-program flag, a document nobody can open is not tried.
    opener.hasHandler = false;
    // The result is 0 although nothing was opened, so only the opener's list tells the two
    // outcomes apart.
    EXPECT_EQ(ShellExecOpen(data + "/x.unknown", "", {}, 1, 0, true), 0u);
    EXPECT_TRUE(opener.opened.empty());
    // Reports CTRL as held and any other key as up. It is removed before the check, so later calls
    // see no pressed key.
    SetModifierKeyQuery([](int vk) { return vk == MODKEY_CONTROL; });
    EXPECT_EQ(ShellExecOpen(data + "/x.unknown", "", {}, 1, 0, true), 0u);
    SetModifierKeyQuery(nullptr);
    EXPECT_EQ(opener.opened, std::vector<std::string>{data + "/x.unknown"}) << "CTRL held: opened without asking";
    opener.opened.clear();

    opener.hasHandler = true;
    opener.openWorks = false;
    EXPECT_EQ(ShellExecOpen(data + "/y.pdf", "", {}, 1, 0, false), unsigned(ENOEXEC)) << "a failure is no success";
    SetDocumentOpener(nullptr);
}

TEST(IsProcessRunning, FindsByNameIgnoringCase) {
    // The test searches for its own process, the one program certain to be running.
    std::string upper = GetExeFileName();
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(IsProcessRunning(upper), 1);
    EXPECT_EQ(IsProcessRunning("/some/folder/" + GetExeFileName()), 1) << "the folder does not count";
    EXPECT_EQ(IsProcessRunning("no-such-program-xyz"), 0);
    // Cleared first, so EINVAL must come from the call with the empty name.
    errno = 0;
    EXPECT_EQ(IsProcessRunning(""), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST(CreateStartupShortcut, WritesAutostartEntryAndWaitsByDeadline) {
    const tlntest::CTempDir homeFolder("tln-startup-shortcut"); // removed when the test ends
    const fs::path home = homeFolder.Path();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "c").c_str(), 1);

    struct Case {
        // Each row lists the exact waits expected. For "otherprogram" with 2, two checks fail and
        // the third succeeds: three waits of 1000 ms, then the final 10000. With deadline 3500 the
        // clock reads 3000 after three waits and 4000 after the fourth, which is past it, so the
        // long wait is left out. With deadline 10000000 the one-second waits stop by their number,
        // after 101.
        const char* program;
        std::uint64_t uptime, deadline;
        int runsAfterChecks; // checks until the program runs; -1 never
        std::vector<int> sleeps;
    } cases[] = {
        {"", 60000, 30000, -1, {}},              // deadline passed: no waiting
        {"short", 0, 300000, -1, {1000, 10000}}, // short names are not waited for
        {"otherprogram", 0, 300000, 2, {1000, 1000, 1000, 10000}},
        {"otherprogram", 0, 3500, -1, {1000, 1000, 1000, 1000}}, // not beyond the deadline
        {"otherprogram", 0, 10000000, -1, std::vector<int>(101, 1000)},
    };
    for (Case& c : cases) {
        // Only the last row has 101 entries; its closing long wait is added here because the
        // constructor used in the table can only repeat one value.
        if (c.sleeps.size() == 101)
            c.sleeps.push_back(10000);
        // A clock of the test's own: sleep moves it forward instead of waiting, so minutes of
        // startup delay take no real time.
        std::uint64_t now = c.uptime;
        std::vector<int> sleeps;
        int checks = 0;
        SStartupWait wait;
        wait.uptimeMs = [&] { return now; };
        wait.sleep = [&](int ms) {
            sleeps.push_back(ms);
            now += static_cast<std::uint64_t>(ms);
            return false;
        };
        wait.isRunning = [&](const std::string& name) {
            EXPECT_EQ(name, c.program);
            // With -1 the first condition already fails and the program never runs. With 2, the
            // counter values 0 and 1 give 0, and the third check gives 1.
            return c.runsAfterChecks >= 0 && checks++ >= c.runsAfterChecks ? 1 : 0;
        };
        // Writing the entry succeeds in each row, even when the awaited program never appeared.
        EXPECT_EQ(CreateStartupShortcut("TarvelinNet Explorer", c.program, c.deadline, &wait), 1);
        EXPECT_EQ(sleeps, c.sleeps) << c.program << " " << c.deadline;
    }

    SDesktopEntry e;
    // All rows write this same file. The blank of the name becomes an underscore in the file name
    // only; the Name inside keeps it.
    ASSERT_TRUE(ParseDesktopEntry(tlntest::ReadFile(home / "c" / "autostart" / "TarvelinNet_Explorer.desktop"), e));
    EXPECT_EQ(e.sName, "TarvelinNet Explorer");
    EXPECT_EQ(e.asExec, std::vector<std::string>{GetExePath()});
}

} // namespace
