// Esc in the start-up hardware search of the desktop program, as a user at the screen cancels a
// start: the program ends with the search's code -301, seen as 211, through its own shut-down.
// No crash report is left behind (the next start would offer to send it) and the event log has
// its end entries. A silent pseudo-terminal declared in the COM map keeps the search running
// long enough to be cancelled.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LeaveSerialPortsOut.h"
#include "ProgramOnScreen.h"
#include "PtyDevice.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

TEST(SearchEscape, EndsTheProgramWithItsCodeAndNoCrashReport) {
    if (!HaveProgram("Xvfb") || !HaveProgram("xwininfo") || !HaveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb, xwininfo and xdotool (packages xvfb, x11-utils, xdotool) are needed";
    CVirtualDisplay display;
    ASSERT_TRUE(display.Ready());
    CTempDir dir("tln-search-esc");
    const SProgramHome where = MakeProgramHome(dir.Path());
    const std::string dataRoot = where.home + "/.local/share/Tarvelin_net/";
    CPtyDevice silent; // answers nothing: its probes run into their time-outs
    ASSERT_TRUE(silent.IsOpen());
    ASSERT_TRUE(LeaveSerialPortsOut(where.home));
    {
        auto store = OpenSqliteSettingsStore(where.home + "/.config/Brivantel/TarvelinNet/settings.db");
        ASSERT_TRUE(store);
        const std::string base = "Software\\Brivantel\\TarvelinNet\\1.00\\";
        ASSERT_TRUE(store->SetValue(base + "Webserver", "TLN-PORT", std::to_string(FreeServerPort())));
        ASSERT_TRUE(store->SetValue(base + "Application\\ComMap", "COM20", silent.SlavePath()));
        ASSERT_TRUE(store->SetValue(base + "Application", "UnusedCOM20", "0"));
    }
    const std::string shmPrefix = "srchesc" + std::to_string(getpid()) + "-";
    const SUnlinkSegments unlinkSegments(shmPrefix);
    SChild program = StartChild(TLN_APP_PATH, {"tarvelinnet"}, DesktopEnvironment(where, display.Name(), shmPrefix));
    ASSERT_GT(program.pid, 0);
    const CEndChildOnExit endProgram(program.pid);

    // Esc in the search dialog ("TarvelinNet - Hardware-Suche (max. ca. 110s)").
    const std::string dialog = WaitForWindow(display.Name(), "TarvelinNet - Hardware-Suche", std::chrono::seconds(90));
    if (dialog.empty()) {
        // What the program wrote so far, whether it still runs and what the screen holds.
        WaitForText(program, "\n\n\n", std::chrono::seconds(1));
        siginfo_t info{};
        const bool running = waitid(P_PID, static_cast<id_t>(program.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                             info.si_pid == 0; // looked at, not reaped: the guard below still ends it
        FAIL() << "no search dialog; the program " << (running ? "still runs" : "has ended") << "\n"
               << program.seen << "\nwindows:\n"
               << WindowTree(display.Name());
    }
    STyped typed;
    const int status =
        TypeToEndTheProgram(display.Name(), dialog, "Escape", program.pid, std::chrono::minutes(2), typed);
    WaitForText(program, "\n\n\n", std::chrono::seconds(1)); // what it wrote, for a failure
    close(program.out);
    EXPECT_EQ(status, -301 & 0xFF) << program.seen << "\nwhat xdotool said:\n"
                                   << typed.said; // 211; a crash ended with SIGABRT (134)

    std::vector<std::string> reports;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dataRoot + "Protocol", ec))
        if (e.path().filename().string().find("CrashLog") != std::string::npos)
            reports.push_back(e.path().filename().string());
    EXPECT_TRUE(reports.empty()) << reports.front() << "\n" << ReadFile(dataRoot + "Protocol/" + reports.front());
    const std::string log = EventLog(dataRoot);
    EXPECT_NE(log.find("Program terminated"), std::string::npos) << log;
}

} // namespace
