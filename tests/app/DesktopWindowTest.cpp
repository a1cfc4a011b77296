// The desktop program on a virtual X display: its main window is mapped, SIGTERM ends it
// without a question and with code 0, the window's view type and position are stored, and a
// ".tln" file handed over on the command line is left as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

// Runs a program to its end and returns what it wrote to stdout and stderr.
std::string RunAndRead(std::vector<std::string> args, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return out;
}

bool HaveProgram(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// An X server of its own on a free display number.
class CVirtualDisplay {
public:
    CVirtualDisplay() {
        for (int n = 90 + getpid() % 100; n < 400; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            m_name = ":" + std::to_string(n);
            m_server = StartChild("/usr/bin/Xvfb", {"Xvfb", m_name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                  EnvironmentWithout({}));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
    }
    ~CVirtualDisplay() {
        if (m_server.pid > 0) {
            kill(m_server.pid, SIGTERM);
            WaitForExit(m_server.pid, std::chrono::seconds(10));
            close(m_server.out);
        }
    }
    bool Ready() const { return m_server.pid > 0 && fs::exists("/tmp/.X11-unix/X" + m_name.substr(1)); }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    SChild m_server;
};

// The id of a mapped top-level window whose title starts with the text, or "".
std::string FindMappedWindow(const std::string& display, const std::string& title) {
    const std::vector<std::string> env = EnvironmentWithout({});
    const std::string tree = RunAndRead({"xwininfo", "-display", display, "-root", "-tree"}, env);
    const std::regex line("(0x[0-9a-f]+) \"" + title);
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
        const std::string id = (*it)[1];
        const std::string info = RunAndRead({"xwininfo", "-display", display, "-id", id}, env);
        if (info.find("Map State: IsViewable") != std::string::npos)
            return id;
    }
    return {};
}

// Width of trayer's panel: it grows from 2 pixels when an icon docks; 0 without a panel.
int TrayPanelWidth(const std::string& display) {
    const std::string tree = RunAndRead({"xwininfo", "-display", display, "-root", "-tree"}, EnvironmentWithout({}));
    std::smatch m;
    if (!std::regex_search(tree, m, std::regex("\\(\"panel\" \"trayer\"\\)  ([0-9]+)x")))
        return 0;
    return std::stoi(m[1]);
}

TEST(DesktopWindow, MappedOnADisplayAndEndedBySigterm) {
    if (!HaveProgram("Xvfb") || !HaveProgram("xwininfo"))
        GTEST_SKIP() << "Xvfb and xwininfo (packages xvfb, x11-utils) are needed";
    CVirtualDisplay display;
    ASSERT_TRUE(display.Ready());
    CTempDir dir("tln-desk");
    const std::string home = dir.Path() + "/home", runtime = dir.Path() + "/run";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string document = dir.Path() + "/Messung.tln";
    WriteFile(document, "not a file the program reads\n");
    const auto before = fs::last_write_time(document);

    std::vector<std::string> env =
        EnvironmentWithout({"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "QT_QPA_PLATFORM",
                            "WAYLAND_DISPLAY", "LSAN_OPTIONS"});
    env.push_back("HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("DISPLAY=" + display.Name());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + TLN_SOURCE_DIR + "/tests/app/desktop_lsan.supp");
    // Debian's trayer as the tray host, when it is installed.
    SChild trayer;
    if (HaveProgram("trayer")) {
        std::vector<std::string> trayEnv = EnvironmentWithout({"DISPLAY"});
        trayEnv.push_back("DISPLAY=" + display.Name());
        trayer = StartChild("/usr/bin/trayer", {"trayer", "--edge", "top", "--height", "24", "--widthtype", "request"},
                            trayEnv);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (TrayPanelWidth(display.Name()) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int emptyPanel = TrayPanelWidth(display.Name());
    SChild c = StartChild(TLN_APP_PATH, {"tarvelinnet", document}, env);
    ASSERT_GT(c.pid, 0);

    std::string window;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window.empty() && std::chrono::steady_clock::now() < end) {
        window = FindMappedWindow(display.Name(), "TarvelinNet");
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_FALSE(window.empty()) << c.seen;
    if (trayer.pid > 0) {
        // The tray icon docks into the panel.
        const auto dockEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (TrayPanelWidth(display.Name()) <= emptyPanel && std::chrono::steady_clock::now() < dockEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GT(TrayPanelWidth(display.Name()), emptyPanel);
    }

    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(60)), 0);
    close(c.out);
    if (trayer.pid > 0) {
        kill(trayer.pid, SIGTERM);
        WaitForExit(trayer.pid, std::chrono::seconds(10));
        close(trayer.out);
    }

    auto store = OpenSqliteSettingsStore(home + "/.config/Brivantel/TarvelinNet/settings.db", true);
    ASSERT_TRUE(store);
    const std::string app = "Software\\Brivantel\\TarvelinNet\\1.00\\Application";
    const auto vt = store->GetValue(app, "VT");
    ASSERT_TRUE(vt);
    const auto position = store->GetValue(app, "TLN_WP" + *vt);
    ASSERT_TRUE(position);
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(std::sscanf(position->c_str(), "%d %d %d %d", &x, &y, &w, &h), 4) << *position;
    EXPECT_GT(w, 150);
    EXPECT_EQ(ReadFile(document), "not a file the program reads\n");
    EXPECT_EQ(fs::last_write_time(document), before);
}

} // namespace
