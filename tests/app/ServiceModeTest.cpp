// Starts the real program in service mode and stops it the way systemd does: an empty home, a
// notify socket standing in for systemd's, and SIGTERM / SIGINT. Also the desktop program's
// second start, its file type and its data-folder errors.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DesktopSupport.h"
#include "PtyDevice.h"
#include "ServiceSupport.h"
#include "core/service/Service.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

TEST(ServiceMode, RunsHeadlessAndEndsCleanlyOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        CTempHome home;
        SChild c = StartService(home);
        ASSERT_GT(c.pid, 0);
        const tlntest::CEndChildOnExit endC(c.pid);
        ASSERT_TRUE(WaitForText(c, "service running", kStartLimit));
        ASSERT_EQ(kill(c.pid, sig), 0);
        EXPECT_EQ(WaitForExit(c.pid, kStopLimit), 0);
        close(c.out);
    }
}

TEST(ServiceMode, EmptyHomeStartsReportsReadyAndStopsOnSigterm) {
    CTempHome home;
    CNotifySocket notify(home.Path("notify.sock"));
    SChild c = StartService(home, notify.Path());
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    ASSERT_TRUE(notify.WaitFor("READY=1", kStartLimit));
    // The data root and its folders, the web scripts and the start-up block of the event log.
    for (const char* f : {"Data", "Protocol", "Images", "Export", "Config", "Web", "SMS"})
        EXPECT_TRUE(fs::is_directory(home.DataRoot() + f)) << f;
    EXPECT_TRUE(fs::exists(home.DataRoot() + "Web/jquery-1.7.2.min.js.gz"));
    const std::string started = ReadProtocol(home.DataRoot());
    EXPECT_NE(started.find("Program started"), std::string::npos) << started;
    EXPECT_EQ(started.find("Program terminated"), std::string::npos);

    // The stop is told once and in order: "stopping" as it begins, "stopped" at its very end,
    // when the event log's end entries are written.
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    const std::size_t beforeStop = notify.notes.size();
    EXPECT_TRUE(notify.WaitFor("STATUS=stopped", kStopLimit));
    EXPECT_NE(ReadProtocol(home.DataRoot()).find("Program terminated"), std::string::npos) << "told before the end";
    EXPECT_EQ(WaitForExit(c.pid, kStopLimit), 0);
    notify.Drain();
    const std::vector<std::string> stop(notify.notes.begin() + static_cast<std::ptrdiff_t>(beforeStop),
                                        notify.notes.end());
    EXPECT_EQ(stop, (std::vector<std::string>{"STOPPING=1\nSTATUS=stopping", "STATUS=stopped"}));
    close(c.out);
}

// The web page is the service's only interface, and its hardware search may take minutes (a
// silent port runs every probe into its time-out): the web server answers and the service is
// ready before the search, the page shows the search's progress meanwhile, the status shows the
// search until it ends, and then the list page is served. The silent pseudo-terminal is declared
// a 1-Wire adapter's converter, so only that probe runs on it (about half a minute).
TEST(ServiceMode, ServesAndIsReadyWhileTheSearchRuns) {
    CTempHome home;
    CPtyDevice silent;
    ASSERT_TRUE(silent.IsOpen());
    const int port = FreeServerPort();
    ASSERT_GT(port, 0);
    home.PresetIn("Webserver", "TLN-PORT", std::to_string(port));
    home.PresetIn("Application\\ComMap", "COM20", silent.SlavePath());
    const std::pair<const char*, const char*> identity[] = {
        {"Vendor", "0403"}, {"Product", "6001"}, {"Serial", "FTSILENT1"}, {"Kind", "5"}};
    for (const auto& [name, value] : identity)
        home.PresetIn("Application\\ComMap\\COM20", name, value);
    home.Preset("UnusedCOM20", "0");
    CNotifySocket notify(home.Path("notify.sock"));
    const auto started = std::chrono::steady_clock::now();
    SChild c = StartService(home, notify.Path());
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    const auto secondsSince = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };

    ASSERT_TRUE(notify.WaitFor("READY=1", kStartLimit));
    const double ready = secondsSince(started);
    ASSERT_TRUE(
        WaitForText(c, "tarvelinnet: web server running on port " + std::to_string(port), std::chrono::seconds(30)))
        << c.seen;
    const std::string page = HttpGet(port, "/");
    EXPECT_EQ(page.substr(0, page.find("\r\n")), "HTTP/1.0 200 OK") << page;
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\""), std::string::npos) << page;
    EXPECT_NE(page.find("Hardware-Suche"), std::string::npos) << page;
    const std::string script = HttpGet(port, "/jquery-1.7.2.min.js");
    EXPECT_EQ(script.substr(0, script.find("\r\n")), "HTTP/1.0 200 OK") << "the program's files are served";
    // A client that takes no gzip (this one sends no Accept-Encoding) gets the script itself, not
    // its packed twin.
    const std::string head = script.substr(0, script.find("\r\n\r\n") + 4);
    EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
    EXPECT_TRUE(script.substr(head.size()) == ReadFile(home.DataRoot() + "Web/jquery-1.7.2.min.js")) << head;
    // The search still runs after READY and after the page was served.
    EXPECT_TRUE(notify.WaitFor("STATUS=Hardware-Suche", std::chrono::seconds(30)));
    EXPECT_EQ(c.seen.find("service running"), std::string::npos) << "the start-up had ended already";

    // The status shows the search until it ends, with a count that never passes its total, and
    // then the service's own state.
    const auto searchStarted = started;
    EXPECT_TRUE(notify.WaitFor("STATUS=running", std::chrono::seconds(240)));
    const double searched = secondsSince(searchStarted);
    int searchLines = 0;
    for (const std::string& note : notify.notes) {
        int count = 0, total = 0;
        if (std::sscanf(note.c_str(), "STATUS=Hardware-Suche: %d/%d", &count, &total) == 2) {
            ++searchLines;
            EXPECT_LE(count, total) << note;
        }
    }
    EXPECT_GT(searchLines, 0);
    // The search's status is sent when its text changes, not at every tick of the search.
    for (std::size_t i = 1; i < notify.notes.size(); ++i)
        if (notify.notes[i].rfind("STATUS=Hardware-Suche", 0) == 0) {
            EXPECT_NE(notify.notes[i], notify.notes[i - 1]) << "sent again unchanged";
        }
    ASSERT_TRUE(WaitForText(c, "tarvelinnet: service running", std::chrono::seconds(120))) << c.seen;
    const std::string list = HttpGet(port, "/");
    EXPECT_EQ(list.substr(0, list.find("\r\n")), "HTTP/1.0 200 OK") << list;
    EXPECT_EQ(list.find("id=\"search\""), std::string::npos) << "the list page, not the search's";
    std::printf("READY after %.1f s, the search ended after %.1f s (%d status lines of the search)\n", ready, searched,
                searchLines);

    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(60)), 0);
    close(c.out);
}

// Wherever the program is started, it writes nothing outside its data root: the entries made
// before the root is known (a refused COM-map entry) go into the data root's event log, between
// the start-up block and the end entries a SIGTERM stop writes.
TEST(ServiceMode, AStartWritesNothingOutsideTheDataRoot) {
    for (const bool service : {true, false}) {
        SCOPED_TRACE(service ? "service" : "desktop program");
        CTempHome home;
        const std::string notADevice = home.Path("not-a-device"); // outside /dev, never made
        home.PresetIn("Application\\ComMap", "COM21", notADevice);
        const std::string folder = home.Path("started-here");
        fs::create_directories(folder);
        SChild c = StartProgram(home, "", service, folder);
        ASSERT_GT(c.pid, 0);
        const tlntest::CEndChildOnExit endC(c.pid);
        ASSERT_TRUE(WaitForText(c, service ? "tarvelinnet: service running" : "tarvelinnet: web server", kStartLimit))
            << c.seen;
        ASSERT_EQ(kill(c.pid, SIGTERM), 0);
        EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(60)), 0);
        close(c.out);

        std::vector<std::string> stray;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            stray.push_back(e.path().string());
        EXPECT_TRUE(stray.empty()) << stray.front();
        const std::string log = ReadProtocol(home.DataRoot());
        const std::size_t block = log.find("Program started");
        const std::size_t refused = log.find("COM21 " + notADevice + " refused: path outside /dev");
        const std::size_t ended = log.find("Program terminated");
        EXPECT_NE(block, std::string::npos) << log;
        EXPECT_NE(refused, std::string::npos) << log;
        EXPECT_NE(ended, std::string::npos) << log;
        EXPECT_LT(block, refused) << log;
        EXPECT_LT(refused, ended) << log;
        EXPECT_EQ(CountOf(log, "Program started"), 1) << log;
        EXPECT_EQ(CountOf(log, "Program terminated"), 1) << log;
        EXPECT_NE(log.find("Startdirectory......\t[/"), std::string::npos) << "the program's folder\n" << log;
    }
}

// An instance lock that cannot be taken for another reason than a holder (here a lock file that
// cannot be opened) lets the start run as the first instance, and the event log says so once,
// with the reason.
TEST(ServiceMode, AnInstanceLockThatCannotBeTakenIsLogged) {
    CTempHome home;
    const std::string lockFile = home.DataRoot() + "instance.lock";
    fs::create_directories(lockFile); // a folder: the lock file cannot be opened
    SChild c = StartService(home);
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    ASSERT_TRUE(WaitForText(c, "tarvelinnet: service running", kStartLimit)) << c.seen;
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(c.pid, kStopLimit), 0);
    close(c.out);
    const std::string log = ReadProtocol(home.DataRoot());
    EXPECT_EQ(CountOf(log, "Instance lock......."), 1) << log;
    EXPECT_EQ(CountOf(log, "lock file " + lockFile + " not opened: " + std::strerror(EISDIR) +
                               "; running as the first instance of the data root"),
              1)
        << log;
}

TEST(ServiceMode, PauseAndContinueBySignal) {
    CTempHome home;
    CNotifySocket notify(home.Path("notify.sock"));
    SChild c = StartService(home, notify.Path());
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    ASSERT_TRUE(notify.WaitFor("READY=1", kStartLimit));
    ASSERT_EQ(kill(c.pid, SIGUSR1), 0);
    EXPECT_TRUE(notify.WaitFor("STATUS=paused", std::chrono::seconds(10)));
    ASSERT_EQ(kill(c.pid, SIGUSR2), 0);
    EXPECT_TRUE(notify.WaitFor("STATUS=running", std::chrono::seconds(10)));
    // A stop sent as control code 1 with sigqueue is the normal close too.
    ASSERT_EQ(sigqueue(c.pid, SIGUSR1, sigval{1}), 0);
    EXPECT_EQ(WaitForExit(c.pid, kStopLimit), 0);
    close(c.out);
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
    ASSERT_TRUE(WaitForText(first, "tarvelinnet: web server", kStartLimit)) << first.seen;
    // Its socket lies in the runtime folder, named by the data root.
    std::vector<std::string> sockets;
    for (const auto& e : fs::directory_iterator(home.Runtime() + "/TarvelinNet"))
        if (e.is_socket() && e.path().filename().string().rfind("instance-", 0) == 0)
            sockets.push_back(e.path().filename().string());
    ASSERT_EQ(sockets.size(), 1u);
    SChild second = StartProgram(home, "", false);
    ASSERT_GT(second.pid, 0);
    const tlntest::CEndChildOnExit endSecond(second.pid);
    EXPECT_TRUE(WaitForText(second, "another instance runs and was brought forward", kStartLimit)) << second.seen;
    EXPECT_EQ(WaitForExit(second.pid, kStopLimit), 0);
    close(second.out);
    StopFirstInstance(first, home);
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
        env.push_back("TLN_TEST_SHM_PREFIX=" + home.ShmPrefix());
        SChild c = StartChild(TLN_APP_PATH, {"tarvelinnet"}, env);
        ASSERT_GT(c.pid, 0);
        const tlntest::CEndChildOnExit endC(c.pid);
        // The web server's line comes once the start is through, after the file type step (the
        // event log's start-up block is written earlier, as soon as the data root is known).
        EXPECT_TRUE(WaitForText(c, "tarvelinnet: web server", kStartLimit)) << c.seen;
        kill(c.pid, SIGTERM);
        EXPECT_EQ(WaitForExit(c.pid, kStopLimit), 0);
        close(c.out);
        const std::string own = home.Home() + "/.local/share/";
        EXPECT_EQ(fs::exists(own + "applications/tarvelinnet.desktop"), !installed);
        EXPECT_EQ(fs::exists(own + "mime/packages/tarvelinnet.xml"), !installed);
    }
}

// The data root that cannot be made is named with its reason in one line on standard error (the
// journal of a system service) before the service ends with its code.
TEST(ServiceMode, DataRootThatCannotBeMadeEndsWithItsExitCode) {
    CTempHome home;
    std::ofstream(home.Path("blocker")) << "a file where a folder belongs";
    home.Preset("DATA_PATH", home.Path("blocker/data"));
    SChild c = StartService(home);
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    WaitForText(c, "\n\n\n", std::chrono::seconds(30));                   // everything it writes, to its end
    EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(30)), -411 & 0xFF); // 101
    close(c.out);
    EXPECT_EQ(CountOf(c.seen, "tarvelinnet: the data root " + home.Path("blocker/data") +
                                  "/ cannot be made: Not a directory\n"),
              1)
        << c.seen;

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

// What setpriv must be told to give a program the privileges a unit grants: the capabilities of
// AmbientCapabilities (inherited and ambient), the bounding set and no new privileges. A unit
// that grants nothing gives nothing.
std::vector<std::string> PrivilegesOfUnit(const std::string& unit) {
    const auto capabilities = [](std::string names) {
        std::string list = "-all";
        std::istringstream in(names);
        for (std::string name; in >> name;) {
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
            list += ",+" + (name.rfind("cap_", 0) == 0 ? name.substr(4) : name);
        }
        return list;
    };
    std::vector<std::string> args;
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);) {
        const std::string key = line.substr(0, line.find('='));
        const std::string value = line.substr(key.size() + (key.size() < line.size() ? 1 : 0));
        if (key == "AmbientCapabilities") {
            args.push_back("--inh-caps=" + capabilities(value));
            args.push_back("--ambient-caps=" + capabilities(value));
        } else if (key == "CapabilityBoundingSet") {
            args.push_back("--bounding-set=" + capabilities(value));
        } else if (key == "NoNewPrivileges" && value == "yes") {
            args.push_back("--no-new-privs");
        }
    }
    return args;
}

// Sets the loopback interface of the calling thread's network namespace up.
bool SetLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    if (fd >= 0)
        close(fd);
    return up;
}

// A page from the program's web server in the network namespace of the process pid: asked on a
// thread that enters the namespace (the test's other threads stay where they are).
std::string HttpGetIn(pid_t pid, int port, const std::string& path) {
    std::string page;
    std::thread asker([&] {
        const int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0 && SetLoopbackUp())
            page = HttpGet(port, path);
        if (ns >= 0)
            close(ns);
    });
    asker.join();
    return page;
}

// The value of a line of /proc/<pid>/status ("CapEff", "NoNewPrivs", ...).
std::string ProcessStatus(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

// The system service as its unit starts it, as far as this machine allows without systemd: an
// account without rights of its own (nobody's ids), the privileges the unit grants and nothing
// more, no new privileges; the web server on its default port 80 serves the list page. It runs
// in a network namespace of its own, where port 80 is free whatever else the machine runs.
TEST(ServiceMode, StartedAsTheSystemUnitServesPort80) {
    if (geteuid() != 0 || !HaveProgram("setpriv") || !HaveProgram("unshare"))
        GTEST_SKIP() << "needs root, setpriv and unshare to start a program as the unit does";
    SChild probe = StartChild("/usr/bin/unshare", {"unshare", "--net", "--", "/bin/true"}, EnvironmentWithout({}));
    const bool ownNetwork = probe.pid > 0 && WaitForExit(probe.pid, std::chrono::seconds(30)) == 0;
    close(probe.out);
    if (!ownNetwork)
        GTEST_SKIP() << "this machine gives no network namespace of its own";

    SServiceUnitOptions o;
    o.programPath = TLN_APP_PATH;
    o.description = "TarvelinNet Service";
    o.systemUnit = true;
    o.account = "tarvelinnet";
    const std::string unit = BuildServiceUnit(o);
    ASSERT_FALSE(unit.empty());

    constexpr uid_t kNobody = 65534;
    CTempHome home;
    // The live stores are named per account: those of this program carry the account's id.
    struct SUnlinkSegmentsOfAccount {
        std::string start;
        ~SUnlinkSegmentsOfAccount() {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator("/dev/shm", ec))
                if (e.path().filename().string().rfind(start, 0) == 0)
                    shm_unlink(("/" + e.path().filename().string()).c_str());
        }
    } unlinkSegments{"tln-" + std::to_string(kNobody) + "-" + home.ShmPrefix()};
    // The account owns its home, as the service account owns its state folder.
    fs::permissions(fs::path(home.Home()).parent_path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const std::string& folder : {home.Home(), home.Runtime()}) {
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        for (const auto& e : fs::recursive_directory_iterator(folder))
            ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    }
    std::vector<std::string> args{"unshare",       "--net",         "--", "/usr/bin/setpriv", "--reuid=65534",
                                  "--regid=65534", "--clear-groups"};
    for (const std::string& privilege : PrivilegesOfUnit(unit))
        args.push_back(privilege);
    for (const char* word : {"--", TLN_APP_PATH, "--service"})
        args.push_back(word);
    SChild c = StartChild("/usr/bin/unshare", args, ChildEnvironment(home, ""));
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    ASSERT_TRUE(WaitForText(c, "tarvelinnet: service running", kStartLimit)) << c.seen;
    EXPECT_NE(c.seen.find("tarvelinnet: web server running on port 80\n"), std::string::npos) << c.seen;
    EXPECT_EQ(ProcessStatus(c.pid, "Uid").substr(0, 5), "65534");
    EXPECT_EQ(ProcessStatus(c.pid, "CapEff"), "0000000000000400") << "CAP_NET_BIND_SERVICE alone";
    EXPECT_EQ(ProcessStatus(c.pid, "CapBnd"), "0000000000000400");
    EXPECT_EQ(ProcessStatus(c.pid, "NoNewPrivs"), "1");
    const std::string list = HttpGetIn(c.pid, 80, "/");
    EXPECT_EQ(list.substr(0, list.find("\r\n")), "HTTP/1.0 200 OK") << list;
    EXPECT_EQ(list.find("id=\"search\""), std::string::npos) << "the list page, not the search's";

    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(c.pid, kStopLimit), 0);
    close(c.out);
}

// The desktop program tells the user when a data folder cannot be made: the folder helper's box
// is shown (and waits for an answer) before the program ends with the folder's code; the same for
// the data root itself.
TEST(DesktopMode, FolderThatCannotBeMadeIsShownBeforeTheEnd) {
    const struct {
        const char* name;
        const char* blocker;  // a file where a folder belongs
        const char* dataPath; // the "DATA_PATH" setting
        const char* reached;  // what exists once the program has come to the folders
    } cases[] = {
        {"a sub-folder", "data/Web", "data", "data/Config"},
        {"the data root", "blocker", "blocker/data", "run/TarvelinNet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempHome home;
        fs::create_directories(fs::path(home.Path(c.blocker)).parent_path());
        std::ofstream(home.Path(c.blocker)) << "x";
        home.Preset("DATA_PATH", home.Path(c.dataPath));
        SChild program = StartProgram(home, "", false);
        ASSERT_GT(program.pid, 0);
        const tlntest::CEndChildOnExit endC(program.pid);
        // The steps before the failing folder come first; a loaded machine may take a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(home.Path(c.reached)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(fs::exists(home.Path(c.reached))) << "the start came that far";
        // The box waits for a person, so the program has not ended (it is killed after the wait).
        EXPECT_EQ(WaitForExit(program.pid, std::chrono::seconds(5)), -1);
        close(program.out);
    }
}

} // namespace
