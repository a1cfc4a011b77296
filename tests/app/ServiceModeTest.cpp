// Starts the real program in service mode and stops it the way systemd does: an empty home, a
// notify socket standing in for systemd's, and SIGTERM / SIGINT.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "LeaveSerialPortsOut.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

// A private home and runtime folder per test.
class CTempHome {
public:
    CTempHome() {
        fs::create_directories(Home());
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_TRUE(LeaveSerialPortsOut(Home()));
    }
    std::string Home() const { return m_dir / "home"; }
    std::string Runtime() const { return m_dir / "run"; }
    std::string Path(const std::string& name) const { return m_dir / name; }
    std::string DataRoot() const { return Home() + "/.local/share/Tarvelin_net/"; }
    // Writes an Application value into the settings file the program will open.
    void Preset(const char* name, const std::string& value) const {
        auto store = OpenSqliteSettingsStore(Home() + "/.config/Brivantel/TarvelinNet/settings.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", name, value));
    }

private:
    tlntest::CTempDir m_dir{"tln-svc"};
};

// The environment of the child: ours, with the home, the runtime folder and the notify socket
// of the test; the XDG folders that would point elsewhere are left out.
std::vector<std::string> ChildEnvironment(const CTempHome& home, const std::string& notifySocket) {
    std::vector<std::string> env =
        EnvironmentWithout({"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "NOTIFY_SOCKET"});
    env.push_back("HOME=" + home.Home());
    env.push_back("XDG_RUNTIME_DIR=" + home.Runtime());
    if (!notifySocket.empty())
        env.push_back("NOTIFY_SOCKET=" + notifySocket);
    return env;
}

SChild StartProgram(const CTempHome& home, const std::string& notifySocket, bool service) {
    std::vector<std::string> args{"tarvelinnet"};
    if (service)
        args.push_back("--service");
    return StartChild(TLN_APP_PATH, args, ChildEnvironment(home, notifySocket));
}

SChild StartService(const CTempHome& home, const std::string& notifySocket = "") {
    return StartProgram(home, notifySocket, true);
}

// A datagram socket standing in for systemd's notify socket.
class CNotifySocket {
public:
    explicit CNotifySocket(std::string path) : m_path(std::move(path)) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, m_path.c_str(), sizeof a.sun_path - 1);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~CNotifySocket() {
        close(m_fd);
        unlink(m_path.c_str());
    }
    // Collects notifications until one contains the text.
    bool WaitFor(const std::string& text, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                continue;
            notes.emplace_back(buf, static_cast<std::size_t>(n));
            if (notes.back().find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    const std::string& Path() const { return m_path; }
    std::vector<std::string> notes;

private:
    std::string m_path;
    int m_fd = -1;
};

std::string ReadProtocol(const std::string& dataRoot) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dataRoot + "Protocol", ec)) {
        std::ifstream in(e.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

TEST(ServiceMode, RunsHeadlessAndEndsCleanlyOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        CTempHome home;
        SChild c = StartService(home);
        ASSERT_GT(c.pid, 0);
        const tlntest::CEndChildOnExit endC(c.pid);
        ASSERT_TRUE(WaitForText(c, "service running", std::chrono::seconds(30)));
        ASSERT_EQ(kill(c.pid, sig), 0);
        EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(30)), 0);
        close(c.out);
    }
}

TEST(ServiceMode, EmptyHomeStartsReportsReadyAndStopsOnSigterm) {
    CTempHome home;
    CNotifySocket notify(home.Path("notify.sock"));
    SChild c = StartService(home, notify.Path());
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    ASSERT_TRUE(notify.WaitFor("READY=1", std::chrono::seconds(30)));
    // The data root and its folders, the web scripts and the start-up block of the event log.
    for (const char* f : {"Data", "Protocol", "Images", "Export", "Config", "Web", "SMS"})
        EXPECT_TRUE(fs::is_directory(home.DataRoot() + f)) << f;
    EXPECT_TRUE(fs::exists(home.DataRoot() + "Web/jquery-1.7.2.min.js.gz"));
    const std::string started = ReadProtocol(home.DataRoot());
    EXPECT_NE(started.find("Program started"), std::string::npos) << started;
    EXPECT_EQ(started.find("Program terminated"), std::string::npos);

    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", std::chrono::seconds(30)));
    EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(30)), 0);
    EXPECT_NE(ReadProtocol(home.DataRoot()).find("Program terminated"), std::string::npos);
    close(c.out);
}

TEST(ServiceMode, PauseAndContinueBySignal) {
    CTempHome home;
    CNotifySocket notify(home.Path("notify.sock"));
    SChild c = StartService(home, notify.Path());
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    ASSERT_TRUE(notify.WaitFor("READY=1", std::chrono::seconds(30)));
    ASSERT_EQ(kill(c.pid, SIGUSR1), 0);
    EXPECT_TRUE(notify.WaitFor("STATUS=paused", std::chrono::seconds(10)));
    ASSERT_EQ(kill(c.pid, SIGUSR2), 0);
    EXPECT_TRUE(notify.WaitFor("STATUS=running", std::chrono::seconds(10)));
    // A stop sent as control code 1 with sigqueue is the normal close too.
    ASSERT_EQ(sigqueue(c.pid, SIGUSR1, sigval{1}), 0);
    EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(30)), 0);
    close(c.out);
}

TEST(ServiceMode, SecondStartFindsTheFirst) {
    CTempHome home;
    SChild first = StartService(home);
    ASSERT_GT(first.pid, 0);
    const tlntest::CEndChildOnExit endFirst(first.pid);
    ASSERT_TRUE(WaitForText(first, "service running", std::chrono::seconds(30)));

    // "SINGLE_INSTANCE" missing counts as on: the second start asks the first and ends.
    SChild second = StartService(home);
    ASSERT_GT(second.pid, 0);
    const tlntest::CEndChildOnExit endSecond(second.pid);
    EXPECT_TRUE(WaitForText(second, "another instance runs and was brought forward", std::chrono::seconds(30)))
        << second.seen;
    EXPECT_EQ(WaitForExit(second.pid, std::chrono::seconds(30)), 0);
    close(second.out);

    // With "SINGLE_INSTANCE" 0 the second runs on as a viewer.
    home.Preset("SINGLE_INSTANCE", "0");
    SChild viewer = StartService(home);
    ASSERT_GT(viewer.pid, 0);
    const tlntest::CEndChildOnExit endViewer(viewer.pid);
    EXPECT_TRUE(WaitForText(viewer, "this one is a viewer", std::chrono::seconds(30))) << viewer.seen;
    EXPECT_TRUE(WaitForText(viewer, "service running", std::chrono::seconds(30)));
    kill(viewer.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(viewer.pid, std::chrono::seconds(30)), 0);
    close(viewer.out);

    // A loaded machine (ASan, many tests at once) has been seen to take half a minute for the
    // program's shut-down.
    kill(first.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(first.pid, std::chrono::seconds(90)), 0);
    WaitForText(first, "\n\n\n", std::chrono::seconds(1)); // what the first one wrote, for a failure
    close(first.out);
    if (HasFailure())
        ADD_FAILURE() << "first instance: " << first.seen << "\nprotocol: " << ReadProtocol(home.DataRoot());
}

// The desktop program (offscreen): a second start brings the first forward over its local
// socket and ends.
TEST(DesktopMode, SecondStartBringsTheFirstForward) {
    CTempHome home;
    SChild first = StartProgram(home, "", false);
    ASSERT_GT(first.pid, 0);
    const tlntest::CEndChildOnExit endFirst(first.pid);
    // The first instance listens once its data folders exist, but answers only from its event
    // loop. The line about the web server is written just before the loop runs.
    ASSERT_TRUE(WaitForText(first, "tarvelinnet: web server", std::chrono::seconds(60))) << first.seen;
    ASSERT_TRUE(fs::exists(home.Runtime() + "/TarvelinNet/instance.sock"));
    SChild second = StartProgram(home, "", false);
    ASSERT_GT(second.pid, 0);
    const tlntest::CEndChildOnExit endSecond(second.pid);
    EXPECT_TRUE(WaitForText(second, "another instance runs and was brought forward", std::chrono::seconds(30)))
        << second.seen;
    EXPECT_EQ(WaitForExit(second.pid, std::chrono::seconds(30)), 0);
    close(second.out);
    // A loaded machine (ASan, many tests at once) has been seen to take half a minute for the
    // program's shut-down.
    kill(first.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(first.pid, std::chrono::seconds(90)), 0);
    WaitForText(first, "\n\n\n", std::chrono::seconds(1)); // what the first one wrote, for a failure
    close(first.out);
    if (HasFailure())
        ADD_FAILURE() << "first instance: " << first.seen << "\nprotocol: " << ReadProtocol(home.DataRoot());
}

// The desktop program writes the user's own ".tln" type and (hidden) desktop entry only when the
// desktop does not know the type yet; the installed package of packaging/ counts as known.
TEST(DesktopMode, FileTypeWrittenOnlyWhenNotInstalled) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        CTempHome home;
        const std::string share = home.Path("share");
        fs::create_directories(share + "/mime/packages");
        if (installed)
            fs::copy_file(fs::path(TLN_SOURCE_DIR) / "packaging" / "tarvelinnet-mime.xml",
                          share + "/mime/packages/tarvelinnet-mime.xml");
        std::vector<std::string> env = EnvironmentWithout(
            {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "NOTIFY_SOCKET"});
        env.push_back("HOME=" + home.Home());
        env.push_back("XDG_RUNTIME_DIR=" + home.Runtime());
        env.push_back("XDG_DATA_DIRS=" + share);
        SChild c = StartChild(TLN_APP_PATH, {"tarvelinnet"}, env);
        ASSERT_GT(c.pid, 0);
        const tlntest::CEndChildOnExit endC(c.pid);
        // The start-up block is written once the main window exists, after the file type step.
        for (int i = 0; i < 600 && ReadProtocol(home.DataRoot()).find("Program started") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(c.pid, SIGTERM);
        EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(30)), 0);
        close(c.out);
        const std::string own = home.Home() + "/.local/share/";
        EXPECT_EQ(fs::exists(own + "applications/tarvelinnet.desktop"), !installed);
        EXPECT_EQ(fs::exists(own + "mime/packages/tarvelinnet.xml"), !installed);
    }
}

TEST(ServiceMode, DataRootThatCannotBeMadeEndsWithItsExitCode) {
    CTempHome home;
    std::ofstream(home.Path("blocker")) << "a file where a folder belongs";
    home.Preset("DATA_PATH", home.Path("blocker/data"));
    SChild c = StartService(home);
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(30)), -411 & 0xFF); // 101
    close(c.out);

    // A sub-folder: a file named "Web" in the data root gives -417.
    CTempHome home2;
    fs::create_directories(home2.Path("data"));
    std::ofstream(home2.Path("data/Web")) << "x";
    home2.Preset("DATA_PATH", home2.Path("data"));
    SChild c2 = StartService(home2);
    ASSERT_GT(c2.pid, 0);
    const tlntest::CEndChildOnExit endC2(c2.pid);
    EXPECT_EQ(WaitForExit(c2.pid, std::chrono::seconds(30)), -417 & 0xFF); // 95
    close(c2.out);
}

// The desktop program tells the user when a data folder cannot be made: the folder helper's box
// is shown (and waits for an answer) before the program ends with the folder's code.
TEST(DesktopMode, FolderThatCannotBeMadeIsShownBeforeTheEnd) {
    CTempHome home;
    fs::create_directories(home.Path("data"));
    std::ofstream(home.Path("data/Web")) << "x";
    home.Preset("DATA_PATH", home.Path("data"));
    SChild c = StartProgram(home, "", false);
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    // The folders before the failing one are made first; a loaded machine may take a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::is_directory(home.Path("data/Config")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::is_directory(home.Path("data/Config"))) << "the folders before it were made";
    // The box waits for a person, so the program has not ended (it is killed after the wait).
    EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(3)), -1);
    close(c.out);
}

} // namespace
