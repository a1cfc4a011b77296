/*
 * Checks that shortcuts are created, found and deleted as desktop entry files in the folders the
 * desktop uses. The fixture points HOME and the XDG variables at a temporary folder, so the user's
 * own menu and autostart stay untouched. Most tests write an entry through CShortcut and read it
 * back with ParseDesktopEntry; the last one has the desktop's launcher run it and compares the
 * arguments that arrive. Since the environment belongs to the whole process, the fixture restores
 * it after each test.
 */
#include "widgets/Shortcut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/platform/DesktopEntry.h"
#include "core/platform/Paths.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the launcher the
// folders that SetUp put into the environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Binary mode and iterators keep every byte, including the NULs that separate the arguments in
// argv.bin. A file that can't be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A home of our own: XDG folders under a temporary directory, restored afterwards.
class ShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tln-xdg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_home = tmpl;
        // The old values have to be saved before the first setenv. A variable that wasn't set is
        // kept as nullopt, apart from one set to an empty text, so that TearDown can remove it
        // again.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(name);
            m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        fs::create_directories(m_home / "config");
        fs::create_directories(m_home / "Schreibtisch");
        // The desktop folder has a name other than the usual one, so a shortcut can only land
        // there if this file is read and $HOME in it is replaced.
        std::ofstream(m_home / "config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(m_home);
    }

    fs::path m_home;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(ShortcutTest, FilesLandInTheAutostartDesktopAndMenuFolders) {
    // Both desktop ids lead to the same folder. The autostart and applications folders don't exist
    // yet, so creating the shortcut has to create them as well.
    const struct {
        int folderId;
        fs::path folder;
    } cases[] = {
        {CSIDL_STARTUP, m_home / "config/autostart"},
        {CSIDL_DESKTOPDIRECTORY, m_home / "Schreibtisch"},
        {CSIDL_DESKTOP, m_home / "Schreibtisch"},
        {CSIDL_PROGRAMS, m_home / "data/applications"},
    };
    for (const auto& c : cases) {
        CShortcut sc;
        // Also holds for the second desktop id, because the round before deleted its file from the
        // same folder.
        EXPECT_EQ(sc.ShortCutExists("Xyz", c.folderId), 0);
        ASSERT_EQ(sc.CreateShortCut("_this", "Xyz", c.folderId, "Messwerte", "/opt/icon.png", 0), 1) << c.folderId;
        const fs::path file = c.folder / "Xyz.desktop";
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(sc.ShortCutExists("Xyz", c.folderId), 1);

        SDesktopEntry e;
        ASSERT_TRUE(ParseDesktopEntry(ReadFile(file), e));
        EXPECT_EQ(e.sName, "Xyz");
        EXPECT_EQ(e.sComment, "Messwerte");
        EXPECT_EQ(e.sIcon, "/opt/icon.png");
        // The command consists of the program path alone, since no arguments were set on this
        // object.
        EXPECT_EQ(e.asExec, std::vector<std::string>{GetExePath()}) << "_this is the running program";

        EXPECT_EQ(sc.DeleteShortCut("Xyz", c.folderId), 1);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(sc.DeleteShortCut("Xyz", c.folderId), 0) << "a missing shortcut cannot be deleted";
    }
}

// An id that stands for no known folder makes all three calls return 0.
TEST_F(ShortcutTest, UnknownFolderFails) {
    CShortcut sc;
    EXPECT_EQ(sc.ShortCutExists("Xyz", 0x7777), 0);
    EXPECT_EQ(sc.CreateShortCut("/bin/true", "Xyz", 0x7777, "", "", 0), 0);
    EXPECT_EQ(sc.DeleteShortCut("Xyz", 0x7777), 0);
}

TEST_F(ShortcutTest, TrickyNamesStayInsideTheFolder) {
    CShortcut sc;
    const char* const names[] = {"../../escape", "a/b", "..", "Mess\nwerte", "Zähler 100%"};
    for (const char* name : names) {
        // ShortcutPath has to name the very file that CreateShortCut writes, since the entry is
        // read back through this path.
        const std::string path = CShortcut::ShortcutPath(name, CSIDL_STARTUP);
        ASSERT_EQ(sc.CreateShortCut("/bin/true", name, CSIDL_STARTUP, "x", "", 0), 1) << name;
        EXPECT_EQ(fs::path(path).parent_path(), m_home / "config/autostart") << name;
        SDesktopEntry e;
        ASSERT_TRUE(ParseDesktopEntry(ReadFile(path), e));
        // The file name has to differ from a name like "a/b", so the original is kept inside the
        // entry. For "Mess\nwerte" this also means that the line break survives writing and
        // parsing.
        EXPECT_EQ(e.sName, name) << "the shown name is kept as given";
        EXPECT_EQ(sc.ShortCutExists(name, CSIDL_STARTUP), 1);
    }
    // Nothing was written outside the autostart folder.
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_home)) {
        if (entry.is_regular_file() && entry.path().extension() == ".desktop") {
            EXPECT_EQ(entry.path().parent_path(), m_home / "config/autostart") << entry.path();
            ++files;
        }
    }
    // A lower bound and not five, so the test doesn't demand that each name gets a file of its
    // own.
    EXPECT_GE(files, 3);
}

// A backslash is special only in front of a quote: C:\dir\file stays as it is, \" gives a plain
// quote, and \\" gives one backslash and then ends the quoted part. Quotes may start within a
// word, so a"b c"d is one argument, ab cd. An empty pair of quotes is an empty argument, while an
// empty line has none.
TEST(Shortcut, CommandLineSplitting) {
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"  -a   -b ", {"-a", "-b"}},
        {"\"with space\" x", {"with space", "x"}},
        {"say\\\"hi\\\"", {"say\"hi\""}},
        {"C:\\dir\\file", {"C:\\dir\\file"}},
        {"\"end\\\\\" y", {"end\\", "y"}},
        {"\"\"", {""}},
        {"a\"b c\"d", {"ab cd"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// The desktop's own reader runs the entry: GLib's launcher starts the interpreter with the
// arguments it read from Exec, and the interpreter writes them back to us.
TEST_F(ShortcutTest, DesktopLauncherReadsTheArgumentsBack) {
    const char* gio = "/usr/bin/gio";
    const char* python = "/usr/bin/python3";
    if (access(gio, X_OK) != 0 || access(python, X_OK) != 0)
        GTEST_SKIP() << "gio or python3 not installed";

    const fs::path out = m_home / "argv.bin";
    // These texts contain characters that a shell, the Exec line or the entry file itself could
    // treat specially. Each must arrive unchanged, the empty one included.
    const std::vector<std::string> tricky = {
        "with space", "100%",   "%f",  "$HOME", "back\\slash", "quote\"inside", "semi;colon",
        "*?",         "`tick`", "a'b", "",      "Zähler",
    };
    // The script writes to a second name and then renames it, because the loop below waits only
    // for the file to exist and would otherwise read half an answer. Its argv[1] is the output
    // path and the tested arguments follow from argv[2]. NUL separates them, as no argument can
    // contain it.
    std::string line = "-c \"import sys,os; p=sys.argv[1]; open(p+'.t','wb').write(b'\\0'.join(a.encode() for a in "
                       "sys.argv[2:])); os.replace(p+'.t',p)\" ";
    line += "\"" + out.string() + "\"";
    for (const std::string& a : tricky) {
        // Only quotes need a backslash here; the one in back\slash isn't followed by a quote and
        // stays single. A text ending in a backslash would need it doubled, or it would escape the
        // closing quote.
        std::string q = "\"";
        for (char c : a) {
            if (c == '"')
                q += "\\\"";
            else
                q += c;
        }
        line += " " + q + "\"";
    }

    CShortcut sc;
    sc.m_strArguments = line;
    ASSERT_EQ(sc.CreateShortCut(python, "Argumente", CSIDL_PROGRAMS, "test", "", 0), 1);
    const std::string file = CShortcut::ShortcutPath("Argumente", CSIDL_PROGRAMS);

    std::vector<std::string> argv = {gio, "launch", file};
    // The pointers lead into the strings of argv, so argv must stay unchanged until the spawn. The
    // null pointer marks the end of the list.
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, gio, nullptr, nullptr, cargv.data(), environ), 0);
    int status = 0;
    // This waits for gio alone; its exit code says whether it could launch the entry, not whether
    // the interpreter has finished.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gio could not read " << file << ":\n"
                                                               << ReadFile(file);

    // The launched interpreter runs on its own; wait for its answer (bounded).
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop gives up after 500 waits of 20 ms, about ten seconds, and then the entry's text is
    // shown to help find the cause.
    ASSERT_TRUE(fs::exists(out)) << ReadFile(file);
    const std::string data = ReadFile(out);
    std::vector<std::string> got;
    std::string cur;
    for (char c : data) {
        if (c == '\0') {
            got.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // NUL stands between arguments and not after the last one, so that one is added here: twelve
    // arguments come with eleven NULs. The empty argument shows as two NULs in a row.
    got.push_back(cur);
    EXPECT_EQ(got, tricky) << ReadFile(file);
}

} // namespace
