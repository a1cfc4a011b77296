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

#include "DesktopSupport.h"
#include "LeaveSerialPortsOut.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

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
    const SProgramHome where = MakeProgramHome(dir.Path());
    const std::string& home = where.home;
    const std::string document = dir.Path() + "/Messung.tln";
    WriteFile(document, "not a file the program reads\n");
    const auto before = fs::last_write_time(document);
    ASSERT_TRUE(LeaveSerialPortsOut(home));

    // Live stores under a prefix of this test, removed at its end: the program leaves its stores
    // when it ends, and unprefixed ones would be the user's own.
    const SUnlinkSegments segments("deskwin" + std::to_string(getpid()) + "-");
    const std::vector<std::string> env = DesktopEnvironment(where, display.Name(), segments.prefix);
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
    // A start beside the rest of the suite can take minutes; the limit catches a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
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
        WaitForText(trayer, "\x01", std::chrono::seconds(0)); // what the panel wrote
        int status = 0;
        const bool panelEnded = waitpid(trayer.pid, &status, WNOHANG) == trayer.pid;
        EXPECT_GT(TrayPanelWidth(display.Name()), emptyPanel)
            << (panelEnded ? "the panel ended, status " + std::to_string(status) : "the panel runs") << "; it wrote: "
            << trayer.seen << "; the program wrote: " << c.seen;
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
