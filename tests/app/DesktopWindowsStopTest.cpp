// The chart, instrument and dialog windows of the running desktop program on a virtual X display,
// opened and closed with the keys a user types and with the window manager's close; the program
// runs on after each close, and a SIGTERM with a set of them open is the normal stop: exit code 0,
// "Program terminated" in the event log, no live store left in shared memory, no crash report.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LeaveSerialPortsOut.h"
#include "ProgramOnScreen.h"
#include "WindowManagerClose.h"
#include "core/settings/SettingsStore.h"
#include "sim/ServerPort.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

// The windows by their titles. A chart's title names the selected row and the day.
const char* const kMain = "^TarvelinNet - Explorer \\[";
const char* const kLineChart = "^TarvelinNet - (?!Explorer|Ger).*\\[";
const char* const kClassChart = "^(?!TarvelinNet|V )[^\\[].* \\[\\d\\d:\\d\\d - \\d\\d:\\d\\d\\]$";
const char* const k3DChart = "^TarvelinNet$";
const char* const kInstrument = "^\\[.+\\]$";
const char* const kManager = "^TarvelinNet - Ger";
const char* const kWorkbookDialog = "^Werte f";

// The id of a viewable window whose whole title matches the pattern, or "".
std::string FindWindowLike(const std::string& display, const std::string& pattern) {
    const std::vector<std::string> env = EnvironmentWithout({});
    const std::string tree = RunAndRead({"xwininfo", "-display", display, "-root", "-tree"}, env);
    const std::regex line("(0x[0-9a-f]+) \"([^\"]*)\":");
    const std::regex title(pattern);
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it)
        if (std::regex_search((*it)[2].str(), title) && IsViewable(display, (*it)[1]))
            return (*it)[1];
    return {};
}

// Waits until a window of the pattern is on the screen (shown: true) or none is (false).
bool WaitForShown(const std::string& display, const std::string& pattern, bool shown,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (FindWindowLike(display, pattern).empty() != shown)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // polling another process
    }
    return false;
}

bool Running(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// One step of a session: keys typed into a window (or the window manager's close of it), and the
// window that is on the screen, or gone, after it.
struct SStep {
    const char* into;   // the window the keys go to
    const char* keys;   // "" for the window manager's close of "into"
    const char* window; // the window that shows or goes
    bool shown;
};

// A program start: steps, each followed by a check that the program still runs, then SIGTERM.
struct SSession {
    const char* name;
    std::vector<SStep> steps;
};

const SSession kSessions[] = {
    {"each chart closed in each way, all of them open at the stop",
     {
         {kMain, "ctrl+l", kLineChart, true},
         {kMain, "ctrl+l", kLineChart, false}, // the opening key again
         {kMain, "ctrl+l", kLineChart, true},
         {kLineChart, "", kLineChart, false}, // the window manager's close
         {kMain, "ctrl+l", kLineChart, true},
         {kMain, "ctrl+k", kClassChart, true},
         {kMain, "ctrl+k", kClassChart, false},
         {kMain, "ctrl+k", kClassChart, true},
         {kClassChart, "", kClassChart, false},
         {kMain, "ctrl+3", k3DChart, true},
         {kMain, "ctrl+3", k3DChart, false},
         {kMain, "ctrl+3", k3DChart, true},
         {k3DChart, "", k3DChart, false},
         {kMain, "ctrl+k", kClassChart, true}, // the line chart is open still
         {kMain, "ctrl+3", k3DChart, true},
     }},
    {"the list workbook's save dialog open at the stop, with the class and 3D charts",
     {
         {kMain, "ctrl+k", kClassChart, true},
         {kMain, "ctrl+3", k3DChart, true},
         {kMain, "ctrl+t", kWorkbookDialog, true},
         {kWorkbookDialog, "Escape", kWorkbookDialog, false},
         {kMain, "ctrl+t", kWorkbookDialog, true},
     }},
    {"the COM-port manager open at the stop, with an instrument",
     {
         {kMain, "Down", kMain, true}, // the memory row, which has an instrument
         {kMain, "Down", kMain, true},
         {kMain, "ctrl+a", kInstrument, true},
         {kInstrument, "", kInstrument, false},
         {kMain, "ctrl+a", kInstrument, true},
         {kMain, "alt+F11", kManager, true},
     }},
};

TEST(DesktopWindowsStop, EachWindowClosesAndAStopWithThemOpenIsTheNormalStop) {
    if (!HaveProgram("Xvfb") || !HaveProgram("xwininfo") || !HaveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb, xwininfo and xdotool (packages xvfb, x11-utils, xdotool) are needed";
    CVirtualDisplay display;
    ASSERT_TRUE(display.Ready());
    // A session that fails ends on its own; the next starts the program anew.
    const auto run = [&display](const SSession& session) {
        SCOPED_TRACE(session.name);
        CTempDir dir("tln-winstop");
        const SProgramHome where = MakeProgramHome(dir.Path());
        ASSERT_TRUE(LeaveSerialPortsOut(where.home));
        {
            auto store = OpenSqliteSettingsStore(where.home + "/.config/Brivantel/TarvelinNet/settings.db");
            ASSERT_TRUE(store);
            ASSERT_TRUE(store->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Webserver", "TLN-PORT",
                                        std::to_string(FreeServerPort())));
        }
        const SUnlinkSegments segments("winstop" + std::to_string(getpid()) + "-");
        SChild program = StartChild(TLN_APP_PATH, {"tarvelinnet"}, DesktopEnvironment(where, display.Name(), segments.prefix));
        ASSERT_GT(program.pid, 0);
        const CEndChildOnExit killAtEnd(program.pid);
        ASSERT_TRUE(WaitForText(program, "tarvelinnet: web server", std::chrono::seconds(180))) << program.seen;
        ASSERT_TRUE(WaitForShown(display.Name(), kMain, true, std::chrono::seconds(120))) << WindowTree(display.Name());

        bool alive = true;
        for (const SStep& step : session.steps) {
            SCOPED_TRACE("step " + std::to_string(&step - session.steps.data()));
            const std::string into = FindWindowLike(display.Name(), step.into);
            ASSERT_FALSE(into.empty()) << "no window " << step.into << "\n" << WindowTree(display.Name());
            if (*step.keys)
                TypeInto(display.Name(), into, step.keys);
            else
                CloseAsWindowManager(display.Name(), into);
            const bool seen = WaitForShown(display.Name(), step.window, step.shown);
            alive = Running(program.pid);
            const std::string what = std::string(*step.keys ? step.keys : "window manager's close") + " in " +
                                     step.into + " -> " + step.window + (step.shown ? " shown" : " gone");
            ASSERT_TRUE(alive) << what << ": the program ended\n" << (WaitForText(program, "\n\n\n", std::chrono::seconds(5)), program.seen);
            ASSERT_TRUE(seen) << what << "\n" << WindowTree(display.Name());
        }

        const auto stopAsked = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        WaitForText(program, "\n\n\n", std::chrono::seconds(60)); // all it writes, to its end
        const int status = ExitStatusWithin(program.pid, std::chrono::seconds(30));
        close(program.out);
        EXPECT_EQ(status, 0) << "after "
                             << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                 stopAsked)
                                    .count()
                             << " s (-1: still running)\n"
                             << program.seen;
        const std::string dataRoot = where.home + "/.local/share/Tarvelin_net/";
        EXPECT_NE(EventLog(dataRoot).find("Program terminated"), std::string::npos) << EventLog(dataRoot);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dataRoot + "Protocol", ec))
            EXPECT_EQ(e.path().filename().string().find("CrashLog"), std::string::npos) << e.path();
        const std::string segmentStart = "tln-" + std::to_string(getuid()) + "-" + segments.prefix;
        for (const auto& e : fs::directory_iterator("/dev/shm", ec))
            EXPECT_NE(e.path().filename().string().rfind(segmentStart, 0), 0u) << "left: " << e.path();
    };
    for (const SSession& session : kSessions)
        run(session);
}

} // namespace
