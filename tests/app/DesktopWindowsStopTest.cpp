// The chart, instrument and dialog windows of the running desktop program on a virtual X display,
// opened and closed with the keys a user types, the pointer and the window manager's close; the
// program runs on after each close, and its end with a set of them open (a SIGTERM, or the main
// window's close answered with "Ja") is the normal stop: exit code 0, "Program terminated" in the
// event log, no live store left in shared memory, no crash report.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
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
const char* const kQuestion = "^TarvelinNet - Explorer$"; // the quit question
const char* const kInstrument = "^\\[.+\\]$";
const char* const kManager = "^TarvelinNet - Ger";
const char* const kExportDialog = "^Werte f"; // the list's workbook and the class chart's export
const char* const kAbout = "^V .* \\d+ s$"; // "V <version> <seconds> s": the About box counting down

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

// The pop-ups on the screen: viewable top-level windows (the root's children) that bypass the
// window manager, as menus and tool-tips do, less the tool-tips. The toolkit gives a menu no
// window type of its own.
std::set<std::string> ShownPopups(const std::string& display) {
    const std::vector<std::string> env = EnvironmentWithout({});
    const std::string children = RunAndRead({"xwininfo", "-display", display, "-root", "-children"}, env);
    const std::regex line("\n\\s+(0x[0-9a-f]+) ");
    std::set<std::string> shown;
    for (std::sregex_iterator it(children.begin(), children.end(), line), end; it != end; ++it) {
        const std::string id = (*it)[1];
        const std::string info = RunAndRead({"xwininfo", "-display", display, "-id", id}, env);
        if (info.find("Map State: IsViewable") == std::string::npos ||
            info.find("Override Redirect State: yes") == std::string::npos)
            continue;
        const std::string type = RunAndRead({"xprop", "-display", display, "-id", id, "_NET_WM_WINDOW_TYPE"}, env);
        if (type.find("_NET_WM_WINDOW_TYPE_TOOLTIP") == std::string::npos)
            shown.insert(id);
    }
    return shown;
}

// The right mouse button pressed and released at a point of the window; once the menu the click
// opens is on the screen (a loaded machine may take seconds), the keys typed into it. False when
// no menu came within the limit; nothing is typed then.
bool RightClickThenType(const std::string& display, const std::string& window, const std::string& keys,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> env = EnvironmentWithout({"DISPLAY"});
    env.push_back("DISPLAY=" + display);
    const std::set<std::string> before = ShownPopups(display);
    RunAndRead({"xdotool", "mousemove", "--window", window, "60", "60", "click", "3"}, env);
    // The menu is the pop-up the click brought on the screen.
    const auto shown = [&] {
        for (const std::string& popup : ShownPopups(display))
            if (!before.count(popup))
                return true;
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + limit;
    bool menu = shown();
    while (!menu && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // polling another process
        menu = shown();
    }
    if (!menu)
        return false;
    std::vector<std::string> args = {"xdotool", "key", "--delay", "100"};
    std::istringstream words(keys);
    for (std::string key; words >> key;)
        args.push_back(key);
    RunAndRead(args, env);
    return true;
}

// What a step does to its window.
enum class EAct {
    Keys,                // the keys typed into it
    WindowManagerClose,  // the close box of its title bar
    RightClick,          // its context menu asked for with the right mouse button
    KeysEndingTheProgram // the keys typed into it end the program (the last step)
};

// One step of a session, and the window that is on the screen, or gone, after it.
struct SStep {
    const char* into; // the window the step acts on
    EAct act;
    const char* keys; // the keys ("": none, only the check); RightClick: the keys typed into the menu
    const char* window;
    bool shown;
};

SStep Type(const char* into, const char* keys, const char* window, bool shown) {
    return {into, EAct::Keys, keys, window, shown};
}
SStep Close(const char* into, const char* window = nullptr, bool shown = false) {
    return {into, EAct::WindowManagerClose, "", window ? window : into, shown};
}

// A program start: steps, each followed by a check that the program still runs, then SIGTERM
// unless the last step ended the program.
struct SSession {
    const char* name;
    std::vector<SStep> steps;
};

// The three charts closed with the key that opened them, the window manager's close and their own
// Esc (which leaves them open: it hands the keyboard to the list), then all of them open, and the
// class chart's export dialog, opened from its menu, open at the stop: the stop came inside the
// chart's drawing, where it asked for the file.
const SSession kCharts = {
    "ChartsClosedInEachWayAndTheClassChartsExportOpenAtTheStop",
    {
        Type(kMain, "ctrl+l", kLineChart, true),
        Type(kMain, "ctrl+l", kLineChart, false),
        Type(kMain, "ctrl+l", kLineChart, true),
        Close(kLineChart),
        Type(kMain, "ctrl+l", kLineChart, true),
        Type(kLineChart, "Escape", kLineChart, true),
        Type(kMain, "ctrl+k", kClassChart, true),
        Type(kMain, "ctrl+k", kClassChart, false),
        Type(kMain, "ctrl+k", kClassChart, true),
        Close(kClassChart),
        Type(kMain, "ctrl+k", kClassChart, true),
        Type(kClassChart, "Escape", kClassChart, true),
        Type(kMain, "ctrl+3", k3DChart, true),
        Type(kMain, "ctrl+3", k3DChart, false),
        Type(kMain, "ctrl+3", k3DChart, true),
        Close(k3DChart),
        Type(kMain, "ctrl+3", k3DChart, true),
        Type(k3DChart, "Escape", k3DChart, true),
        Type(kLineChart, "Escape", kLineChart, true), // all three still open
        Type(kClassChart, "Escape", kClassChart, true),
        // from the menu's end: close, the two layout modes, save layout, the row's instrument, export
        {kClassChart, EAct::RightClick, "End Up Up Up Up Up Return", kExportDialog, true},
    }};

// The list's workbook dialog (Ctrl+T) left with Esc, and open at the stop, with two charts.
const SSession kWorkbook = {"TheListWorkbookDialogOpenAtTheStop",
                            {
                                Type(kMain, "ctrl+k", kClassChart, true),
                                Type(kMain, "ctrl+3", k3DChart, true),
                                Type(kMain, "ctrl+t", kExportDialog, true),
                                Type(kExportDialog, "Escape", kExportDialog, false),
                                Type(kMain, "ctrl+t", kExportDialog, true),
                            }};

// The About box of the start closed with its OK first: it counts a minute down and goes by
// itself, and a stop that waited for a window to go would then only look slow. Then an instrument
// closed with the window manager's close, its own Enter and Alt+X (all instruments), Esc leaving
// it open; then the COM-port manager, which refuses a plain close, open at the stop with an
// instrument.
const SSession kInstruments = {"InstrumentsClosedInEachWayAndTheManagerOpenAtTheStop",
                               {
                                   Type(kAbout, "Return", kAbout, false),
                                   Type(kMain, "Down", kMain, true), // the memory row, which has an instrument
                                   Type(kMain, "Down", kMain, true),
                                   Type(kMain, "ctrl+a", kInstrument, true),
                                   Close(kInstrument),
                                   Type(kMain, "ctrl+a", kInstrument, true),
                                   Type(kInstrument, "Return", kInstrument, false),
                                   Type(kMain, "ctrl+a", kInstrument, true),
                                   Type(kInstrument, "Escape", kInstrument, true),
                                   Type(kMain, "alt+x", kInstrument, false),
                                   Type(kMain, "ctrl+a", kInstrument, true),
                                   Type(kMain, "alt+F11", kManager, true),
                               }};

// The About box closed with its OK (it fades out first: the main window asks nothing while it is
// open), then the main window closed with the three charts open: the question answered "Nein"
// lets the program run on, "Ja" ends it.
const SSession kMainWindow = {"TheMainWindowsCloseWithTheChartsOpen",
                              {
                                  Type(kAbout, "Return", kAbout, false),
                                  Type(kMain, "ctrl+l", kLineChart, true),
                                  Type(kMain, "ctrl+k", kClassChart, true),
                                  Type(kMain, "ctrl+3", k3DChart, true),
                                  Close(kMain, kQuestion, true),
                                  Type(kQuestion, "Escape", kQuestion, false),
                                  Close(kMain, kQuestion, true),
                                  {kQuestion, EAct::KeysEndingTheProgram, "Return", kMain, false},
                              }};

void PrintTo(const SSession& session, std::ostream* out) {
    *out << session.name;
}

class DesktopWindowsStop : public ::testing::TestWithParam<SSession> {};

TEST_P(DesktopWindowsStop, TheProgramRunsOnAfterEachCloseAndItsEndIsTheNormalStop) {
    if (!HaveProgram("Xvfb") || !HaveProgram("xwininfo") || !HaveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb, xwininfo and xdotool (packages xvfb, x11-utils, xdotool) are needed";
    const SSession& session = GetParam();
    CVirtualDisplay display;
    ASSERT_TRUE(display.Ready());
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
    ASSERT_TRUE(WaitForShown(display.Name(), kAbout, true)) << WindowTree(display.Name());

    int status = -1;
    const auto now = [] { return std::chrono::steady_clock::now(); };
    auto stopTime = now();
    for (const SStep& step : session.steps) {
        SCOPED_TRACE("step " + std::to_string(&step - session.steps.data()));
        const std::string into = FindWindowLike(display.Name(), step.into);
        ASSERT_FALSE(into.empty()) << "no window " << step.into << "\n" << WindowTree(display.Name());
        const std::string what = std::string(step.act == EAct::WindowManagerClose ? "window manager's close"
                                                                                  : step.keys) +
                                 " in " + step.into + " -> " + step.window + (step.shown ? " shown" : " gone");
        switch (step.act) {
        case EAct::Keys:
            if (*step.keys)
                TypeInto(display.Name(), into, step.keys);
            break;
        case EAct::WindowManagerClose:
            CloseAsWindowManager(display.Name(), into);
            break;
        case EAct::RightClick:
            ASSERT_TRUE(RightClickThenType(display.Name(), into, step.keys)) << what << ": no menu shown\n"
                                                                             << WindowTree(display.Name());
            break;
        case EAct::KeysEndingTheProgram: {
            STyped typed;
            stopTime = now();
            status = TypeToEndTheProgram(display.Name(), into, step.keys, program.pid, std::chrono::minutes(2), typed);
            continue;
        }
        }
        const bool seen = WaitForShown(display.Name(), step.window, step.shown);
        ASSERT_TRUE(Running(program.pid)) << what << ": the program ended\n"
                                          << (WaitForText(program, "\n\n\n", std::chrono::seconds(5)), program.seen);
        ASSERT_TRUE(seen) << what << "\n" << WindowTree(display.Name());
    }

    if (session.steps.back().act != EAct::KeysEndingTheProgram) {
        stopTime = now();
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        // A stop takes a few seconds, in the sanitizer build too, and more on a busy machine; a stop
        // that a window holds up does not end at all (no window of these goes by itself).
        WaitForText(program, "\n\n\n", std::chrono::seconds(85)); // all it writes, to its end
        status = ExitStatusWithin(program.pid, std::chrono::seconds(5));
    } else {
        WaitForText(program, "\n\n\n", std::chrono::seconds(5));
    }
    close(program.out);
    EXPECT_EQ(status, 0) << "after "
                         << std::chrono::duration_cast<std::chrono::seconds>(now() - stopTime).count()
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
}

INSTANTIATE_TEST_SUITE_P(Sessions, DesktopWindowsStop, ::testing::Values( kCharts, kWorkbook, kInstruments, kMainWindow),
                         [](const ::testing::TestParamInfo<SSession>& info) { return std::string(info.param.name); });

} // namespace
