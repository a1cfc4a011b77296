// Esc in the COM-port manager of the running desktop program: the program shuts down as it
// does when closed (the event log gets its end entries) and then ends with the manager's code
// -43, seen as 213. Keys are typed on a virtual X display as a user would type them: Alt+F11
// in the main window opens the manager, Esc in the manager leaves.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LeaveSerialPortsOut.h"
#include "ProgramOnScreen.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

TEST(ManagerEscape, ShutsTheProgramDownThenEndsWithItsCode) {
    if (!HaveProgram("Xvfb") || !HaveProgram("xwininfo") || !HaveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb, xwininfo and xdotool (packages xvfb, x11-utils, xdotool) are needed";
    CVirtualDisplay display;
    ASSERT_TRUE(display.Ready());
    CTempDir dir("tln-mgr-esc");
    const SProgramHome where = MakeProgramHome(dir.Path());
    const std::string& home = where.home;
    ASSERT_TRUE(LeaveSerialPortsOut(home));
    {
        auto store = OpenSqliteSettingsStore(home + "/.config/Brivantel/TarvelinNet/settings.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Webserver", "TLN-PORT",
                                    std::to_string(FreeServerPort())));
    }

    const std::string shmPrefix = "mgresc" + std::to_string(getpid()) + "-";
    const SUnlinkSegments unlinkSegments(shmPrefix);
    const std::vector<std::string> env = DesktopEnvironment(where, display.Name(), shmPrefix);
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
    const std::string frame = WaitForWindow(display.Name(), "TarvelinNet - Explorer", std::chrono::seconds(180));
    ASSERT_FALSE(frame.empty()) << "no main window";
    std::string manager;
    STyped typed;
    // Alt+F11 typed while the frame had the focus opens the manager, late on a loaded machine. A
    // window the program mapped or activated meanwhile may have taken the focus (and the keys):
    // they are typed again then.
    const auto typingEnds = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (manager.empty() && std::chrono::steady_clock::now() < typingEnds) {
        const auto left =
            std::chrono::duration_cast<std::chrono::seconds>(typingEnds - std::chrono::steady_clock::now());
        typed = TypeInto(display.Name(), frame, "alt+F11", left);
        manager = WaitForWindow(display.Name(), "TarvelinNet - Ger",
                                typed.held ? std::chrono::seconds(60) : std::chrono::seconds(1));
        if (manager.empty() && !IsViewable(display.Name(), frame))
            break; // the frame has gone
    }
    if (manager.empty()) {
        // The program's output is read whole once it has ended.
        const std::string windows = WindowTree(display.Name());
        kill(program.pid, SIGKILL);
        waitpid(program.pid, nullptr, 0);
        join.pid = -1;
        drain.join();
        FAIL() << "Alt+F11 typed into " << frame << " opened no manager; the screen's windows:\n"
               << windows << "\nwhat xdotool said:\n"
               << typed.said << (typed.held ? "(the frame had the focus)" : "(the frame did not keep the focus)")
               << "\nthe X server's start:\n"
               << display.Messages() << "\nthe program's output:\n"
               << output;
    }
    EXPECT_TRUE(EventLog(home + "/.local/share/Tarvelin_net/").find("Program terminated") == std::string::npos);

    const int status =
        TypeToEndTheProgram(display.Name(), manager, "Escape", program.pid, std::chrono::minutes(2), typed);
    if (status == -1) {
        kill(program.pid, SIGKILL);
        waitpid(program.pid, nullptr, 0);
    }
    join.pid = -1;
    drain.join();
    close(program.out);
    EXPECT_EQ(status, 213) << output;
    const std::string log = EventLog(home + "/.local/share/Tarvelin_net/");
    EXPECT_NE(log.find("Program terminated"), std::string::npos) << "the shut-down wrote its end entries\n" << log;
}

} // namespace
