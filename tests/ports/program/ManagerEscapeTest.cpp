// Esc in the COM-port manager of the running desktop program: the program shuts down as it
// does when closed (the event log gets its end entries) and then ends with the manager's code
// -43, seen as 213. Keys are typed on a virtual X display as a user would type them: Alt+F11
// in the main window opens the manager, Esc in the manager leaves.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DesktopSupport.h"
#include "LeaveSerialPortsOut.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

// A free port on the loopback interface, so the program's web server binds no common port.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::string WaitForWindow(const std::string& display, const std::string& title, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string window;
    while (window.empty() && std::chrono::steady_clock::now() < end) {
        window = FindMappedWindow(display, title);
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // polling another process
    }
    return window;
}

// Gives the window the keyboard focus and types the keys into it.
std::string TypeInto(const std::string& display, const std::string& window, const std::string& keys) {
    std::vector<std::string> env = EnvironmentWithout({"DISPLAY"});
    env.push_back("DISPLAY=" + display);
    return RunAndRead({"xdotool", "windowfocus", window, "sleep", "0.5", "key", "--clearmodifiers", keys}, env);
}

std::string EventLog(const std::string& dataRoot) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dataRoot + "Protocol", ec))
        if (e.path().filename().string().find("_Tarvelinlog.txt") != std::string::npos)
            all += ReadFile(e.path());
    return all;
}

TEST(ManagerEscape, ShutsTheProgramDownThenEndsWithItsCode) {
    if (!HaveProgram("Xvfb") || !HaveProgram("xwininfo") || !HaveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb, xwininfo and xdotool (packages xvfb, x11-utils, xdotool) are needed";
    CVirtualDisplay display;
    ASSERT_TRUE(display.Ready());
    CTempDir dir("tln-mgr-esc");
    const SProgramHome where = MakeProgramHome(dir.Path());
    const std::string &home = where.home, &runtime = where.runtime;
    ASSERT_TRUE(LeaveSerialPortsOut(home));
    {
        auto store = OpenSqliteSettingsStore(home + "/.config/Brivantel/TarvelinNet/settings.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Webserver", "TLN-PORT",
                                    std::to_string(FreeLoopbackPort())));
    }

    std::vector<std::string> env =
        EnvironmentWithout({"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "QT_QPA_PLATFORM",
                            "WAYLAND_DISPLAY", "LSAN_OPTIONS"});
    env.push_back("HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("DISPLAY=" + display.Name());
    env.push_back("QT_QPA_PLATFORM=xcb");
    // The live stores are shared memory named per user: a prefix keeps them apart from other
    // programs the suite runs at the same time.
    const std::string shmPrefix = "mgresc" + std::to_string(getpid()) + "-";
    env.push_back("TLN_TEST_SHM_PREFIX=" + shmPrefix);
    struct SUnlinkSegments {
        std::string start;
        ~SUnlinkSegments() {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator("/dev/shm", ec))
                if (e.path().filename().string().rfind(start, 0) == 0)
                    shm_unlink(("/" + e.path().filename().string()).c_str());
        }
    } unlinkSegments{"tln-" + std::to_string(getuid()) + "-" + shmPrefix};
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + TLN_SOURCE_DIR + "/tests/app/desktop_lsan.supp");
    SChild program = StartChild(TLN_APP_PATH, {"tarvelinnet"}, env);
    ASSERT_GT(program.pid, 0);

    // The main window is up once the web server line is out (the search ended before it).
    ASSERT_TRUE(WaitForText(program, "tarvelinnet: web server", std::chrono::seconds(90))) << program.seen;
    // From here on its output is read to the end, so a full pipe never holds the program up.
    std::string output = program.seen;
    std::thread drain([&output, fd = program.out] {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            output.append(buf, static_cast<std::size_t>(n));
    });
    struct SJoin {
        std::thread& t;
        pid_t pid;
        ~SJoin() {
            if (pid > 0 && kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            if (t.joinable())
                t.join();
        }
    } join{drain, program.pid};
    const std::string frame = WaitForWindow(display.Name(), "TarvelinNet - Explorer", std::chrono::seconds(30));
    ASSERT_FALSE(frame.empty()) << "no main window";
    std::string manager;
    // A key typed while the window is still settling may be lost: type it again then.
    for (int attempt = 0; attempt < 3 && manager.empty(); ++attempt) {
        TypeInto(display.Name(), frame, "alt+F11");
        manager = WaitForWindow(display.Name(), "TarvelinNet - Ger", std::chrono::seconds(15));
    }
    ASSERT_FALSE(manager.empty()) << "Alt+F11 opened no manager";
    EXPECT_TRUE(EventLog(home + "/.local/share/Tarvelin_net/").find("Program terminated") == std::string::npos);

    TypeInto(display.Name(), manager, "Escape");
    const int status = WaitForExit(program.pid, std::chrono::seconds(60));
    join.pid = -1;
    drain.join();
    close(program.out);
    EXPECT_EQ(status, 213) << output;
    const std::string log = EventLog(home + "/.local/share/Tarvelin_net/");
    EXPECT_NE(log.find("Program terminated"), std::string::npos) << "the shut-down wrote its end entries\n" << log;
}

} // namespace
