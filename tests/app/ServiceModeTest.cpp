// Starts the real program in service mode and stops it the way systemd does: an empty home, a
// notify socket standing in for systemd's, and SIGTERM / SIGINT.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "DesktopSupport.h"
#include "LeaveSerialPortsOut.h"
#include "PtyDevice.h"
#include "core/service/Service.h"
#include "core/settings/SettingsStore.h"
#include "sim/PreviousStoreMemory.h"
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
    // The prefix of the program's live stores: those of other tests' programs stay apart.
    const std::string& ShmPrefix() const { return m_unlink.prefix; }
    // Writes an Application value into the settings file the program will open.
    void Preset(const char* name, const std::string& value) const { PresetIn("Application", name, value); }
    // The same below another key of the program's settings ("Webserver", "Application\ComMap").
    void PresetIn(const std::string& key, const std::string& name, const std::string& value) const {
        auto store = OpenSqliteSettingsStore(Home() + "/.config/Brivantel/TarvelinNet/settings.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\" + key, name, value));
    }

private:
    static std::string NextShmPrefix() {
        static std::atomic<int> homes{0};
        return "svc" + std::to_string(getpid()) + "x" + std::to_string(++homes) + "-";
    }

    tlntest::CTempDir m_dir{"tln-svc"};
    tlntest::SUnlinkSegments m_unlink{NextShmPrefix()};
};

// The environment of the child: ours, with the home, the runtime folder and the notify socket
// of the test; the XDG folders that would point elsewhere are left out. A program beside another
// one may be given that one's runtime folder or live-store prefix.
std::vector<std::string> ChildEnvironment(const CTempHome& home, const std::string& notifySocket,
                                          const std::string& runtime = "", const std::string& shmPrefix = "") {
    std::vector<std::string> env =
        EnvironmentWithout({"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "NOTIFY_SOCKET"});
    env.push_back("HOME=" + home.Home());
    env.push_back("XDG_RUNTIME_DIR=" + (runtime.empty() ? home.Runtime() : runtime));
    env.push_back("TLN_TEST_SHM_PREFIX=" + (shmPrefix.empty() ? home.ShmPrefix() : shmPrefix));
    if (!notifySocket.empty())
        env.push_back("NOTIFY_SOCKET=" + notifySocket);
    return env;
}

// How long a start and a stop may take before the test calls them hung. The suite runs many
// programs at once beside the sanitizer builds, and a start searches the machine's own serial
// ports: on a loaded machine that takes a minute. The limits catch a hang, not a slow start.
constexpr auto kStartLimit = std::chrono::seconds(180);
constexpr auto kStopLimit = std::chrono::seconds(90);

SChild StartProgram(const CTempHome& home, const std::string& notifySocket, bool service,
                    const std::string& workingDirectory = "") {
    std::vector<std::string> args{"tarvelinnet"};
    if (service)
        args.push_back("--service");
    return StartChild(TLN_APP_PATH, args, ChildEnvironment(home, notifySocket), workingDirectory);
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
    // Collects what is queued without waiting (all a program that has ended sent).
    void Drain() {
        char buf[512];
        for (ssize_t n; (n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            notes.emplace_back(buf, static_cast<std::size_t>(n));
    }
    const std::string& Path() const { return m_path; }
    std::vector<std::string> notes;

private:
    std::string m_path;
    int m_fd = -1;
};

int CountOf(const std::string& all, const std::string& text) {
    int n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++n;
    return n;
}

std::string ReadProtocol(const std::string& dataRoot) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dataRoot + "Protocol", ec)) {
        std::ifstream in(e.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

// Reads the child's stderr until one of the texts appears; its index, or -1 when time ran out
// or the child ended without it.
int WaitForAnyText(SChild& c, const std::vector<std::string>& texts, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (c.seen.find(texts[i]) != std::string::npos)
                return static_cast<int>(i);
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(c.out, buf, sizeof buf);
            if (n <= 0)
                return -1;
            c.seen.append(buf, static_cast<std::size_t>(n));
        }
    }
}

// The live-store segments of the home's programs in /dev/shm (their names begin with the uid and
// the home's prefix).
std::set<std::string> SegmentsOf(const CTempHome& home) {
    const std::string head = "tln-" + std::to_string(getuid()) + "-" + home.ShmPrefix();
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(head, 0) == 0)
            names.insert(e.path().filename().string());
    return names;
}

// The segments of the home that a process owns. An owner keeps its segment's descriptor open (it
// carries the ownership lock); a reader closes it once the memory is mapped.
std::set<std::string> SegmentsOwnedBy(pid_t pid, const CTempHome& home) {
    const std::string head = "/dev/shm/tln-" + std::to_string(getuid()) + "-" + home.ShmPrefix();
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(head, 0) == 0)
            names.insert(target.substr(std::strlen("/dev/shm/")));
    }
    return names;
}

// The names in a set, for a failure's message.
std::string Listed(const std::set<std::string>& names) {
    std::string all;
    for (const std::string& n : names)
        all += "\n  " + n;
    return all;
}

// The day files below the data root's Data folder (day folders "YYYYMMDD", at the top or in an
// adapter's folder) with the time they were last written.
std::map<std::string, timespec> DayFiles(const std::string& dataRoot) {
    std::map<std::string, timespec> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dataRoot + "Data", ec)) {
        const std::string path = e.path().string();
        const std::string day = e.path().parent_path().filename().string();
        struct stat st {};
        if (day.size() == 8 &&
            std::all_of(day.begin(), day.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; }) &&
            stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files[path] = st.st_mtim;
    }
    return files;
}

bool NotBefore(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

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
    const int port = FreeLoopbackPort();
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

TEST(ServiceMode, SecondStartFindsTheFirst) {
    CTempHome home;
    SChild first = StartService(home);
    ASSERT_GT(first.pid, 0);
    const tlntest::CEndChildOnExit endFirst(first.pid);
    ASSERT_TRUE(WaitForText(first, "service running", kStartLimit));

    // "SINGLE_INSTANCE" missing counts as on: the second start asks the first and ends.
    SChild second = StartService(home);
    ASSERT_GT(second.pid, 0);
    const tlntest::CEndChildOnExit endSecond(second.pid);
    EXPECT_TRUE(WaitForText(second, "another instance runs and was brought forward", kStartLimit)) << second.seen;
    EXPECT_EQ(WaitForExit(second.pid, kStopLimit), 0);
    close(second.out);

    // With "SINGLE_INSTANCE" 0 the second runs on as a viewer.
    home.Preset("SINGLE_INSTANCE", "0");
    SChild viewer = StartService(home);
    ASSERT_GT(viewer.pid, 0);
    const tlntest::CEndChildOnExit endViewer(viewer.pid);
    EXPECT_TRUE(WaitForText(viewer, "this one is a viewer", kStartLimit)) << viewer.seen;
    EXPECT_TRUE(WaitForText(viewer, "service running", kStartLimit));
    kill(viewer.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(viewer.pid, kStopLimit), 0);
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

// One data root has one first instance, whatever the runtime folders of its starts (a desktop
// login and an ssh session, a user service beside a desktop): a start of the data root with a
// runtime folder of its own finds the first one and, in single-instance mode, ends. A start of
// another data root with the same runtime folder runs as a first instance of its own.
TEST(ServiceMode, OneFirstInstancePerDataRoot) {
    CTempHome home;
    SChild first = StartService(home);
    ASSERT_GT(first.pid, 0);
    const tlntest::CEndChildOnExit endFirst(first.pid);
    ASSERT_TRUE(WaitForText(first, "service running", kStartLimit)) << first.seen;

    const struct {
        const char* name;
        bool sameRoot;
        bool sameRuntime;
        bool second; // runs as a second instance
    } cases[] = {
        {"the same data root, another runtime folder", true, false, true},
        {"another data root, the same runtime folder", false, true, false},
    };
    const std::vector<std::string> outcomes{"tarvelinnet: another instance runs", "tarvelinnet: service running"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempHome other;
        SChild next = StartChild(TLN_APP_PATH, {"tarvelinnet", "--service"},
                                 ChildEnvironment(c.sameRoot ? home : other, "",
                                                  c.sameRuntime ? home.Runtime() : other.Runtime(), home.ShmPrefix()));
        ASSERT_GT(next.pid, 0);
        const tlntest::CEndChildOnExit endNext(next.pid);
        EXPECT_EQ(WaitForAnyText(next, outcomes, kStartLimit), c.second ? 0 : 1) << next.seen;
        if (!c.second) {
            ASSERT_EQ(kill(next.pid, SIGTERM), 0);
        }
        EXPECT_EQ(WaitForExit(next.pid, kStopLimit), 0) << next.seen;
        close(next.out);
        if (!c.second) {
            EXPECT_TRUE(fs::exists(other.DataRoot() + "Data")) << "the other data root is its own";
        }
    }

    kill(first.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(first.pid, std::chrono::seconds(90)), 0);
    close(first.out);
}

// A second start of the data root with "SINGLE_INSTANCE" 0 is a viewer: it reads the first one's
// live stores and owns none, whatever the timing. Started while the first one still searches its
// ports (before the first has built its tree and made its stores), its own tree is built first;
// the first one still owns every store of the data root once its tree is built, through the
// viewer's run and after it, and writes every day file at its stop. The viewer has settings of
// its own that name the first one's data root and leave every port out, so that it does not
// search the first one's port; it shares the first one's runtime folder.
TEST(ServiceMode, AViewerStartedDuringTheSearchOwnsNoStore) {
    CTempHome home, viewerHome;
    // The first one's search: a silent pseudo-terminal that every probe tries in turn (the search
    // takes up to its limit of 110 s).
    CPtyDevice silent;
    ASSERT_TRUE(silent.IsOpen());
    home.PresetIn("Application\\ComMap", "COM20", silent.SlavePath());
    home.Preset("UnusedCOM20", "0");
    viewerHome.Preset("DATA_PATH", home.DataRoot());
    viewerHome.Preset("SINGLE_INSTANCE", "0");

    SChild first = StartService(home);
    ASSERT_GT(first.pid, 0);
    const tlntest::CEndChildOnExit endFirst(first.pid);
    // The service serves its search page from before the search on. From there the first one is
    // held (stopped) until the viewer's tree is built: the viewer starts during the first one's
    // search however long its own start takes on a busy machine, and the first one holds its
    // instance lock meanwhile, as a running program does.
    ASSERT_TRUE(WaitForText(first, "tarvelinnet: web server", kStartLimit)) << first.seen;
    ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
    // What it wrote before the stop: its search had not ended.
    ASSERT_FALSE(WaitForText(first, "tarvelinnet: service running", std::chrono::seconds(1)))
        << "the first one's search had ended before it was held";

    SChild viewer = StartChild(TLN_APP_PATH, {"tarvelinnet", "--service"},
                               ChildEnvironment(viewerHome, "", home.Runtime(), home.ShmPrefix()));
    ASSERT_GT(viewer.pid, 0);
    const tlntest::CEndChildOnExit endViewer(viewer.pid);
    ASSERT_TRUE(WaitForText(viewer, "this one is a viewer", kStartLimit)) << viewer.seen;
    ASSERT_TRUE(WaitForText(viewer, "service running", kStartLimit)) << viewer.seen;
    ASSERT_FALSE(SegmentsOf(home).empty()) << "the viewer's tree has no stores";
    EXPECT_EQ(SegmentsOwnedBy(viewer.pid, home), std::set<std::string>{})
        << "the viewer owns" << Listed(SegmentsOwnedBy(viewer.pid, home));
    ASSERT_EQ(kill(first.pid, SIGCONT), 0);

    // The first one's tree: it owns every store of the data root, the viewer still none.
    ASSERT_TRUE(WaitForText(first, "tarvelinnet: service running", std::chrono::seconds(240))) << first.seen;
    EXPECT_EQ(SegmentsOwnedBy(first.pid, home), SegmentsOf(home))
        << "owned by the first:" << Listed(SegmentsOwnedBy(first.pid, home))
        << "\nof the data root:" << Listed(SegmentsOf(home));
    EXPECT_EQ(SegmentsOwnedBy(viewer.pid, home), std::set<std::string>{});

    // The viewer ends; the first one goes on recording every store.
    ASSERT_EQ(kill(viewer.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(viewer.pid, kStopLimit), 0) << viewer.seen;
    close(viewer.out);
    timespec viewerEnded{};
    clock_gettime(CLOCK_REALTIME, &viewerEnded);
    EXPECT_EQ(SegmentsOwnedBy(first.pid, home), SegmentsOf(home))
        << "owned by the first:" << Listed(SegmentsOwnedBy(first.pid, home));

    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(first.pid, std::chrono::seconds(90)), 0);
    close(first.out);
    const auto files = DayFiles(home.DataRoot());
    EXPECT_FALSE(files.empty());
    for (const auto& [path, written] : files)
        EXPECT_TRUE(NotBefore(written, viewerEnded)) << path << " was not written by the first one at its stop";
    EXPECT_EQ(SegmentsOf(home), std::set<std::string>{}) << "left after the clean stop:" << Listed(SegmentsOf(home));
}

// A viewer's mapping of one store's memory, from /proc/<pid>/maps.
struct SViewerMapping {
    unsigned long long start = 0, end = 0, inode = 0;
    bool bRemoved = false; // the memory's name was removed ("(deleted)")
};

// The viewer's mappings of the home's store memory, by segment name.
std::map<std::string, SViewerMapping> MappingsOf(pid_t pid, const CTempHome& home) {
    const std::string head = "/dev/shm/tln-" + std::to_string(getuid()) + "-" + home.ShmPrefix();
    std::map<std::string, SViewerMapping> mappings;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        SViewerMapping m;
        char path[512] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %llu %511[^\n]", &m.start, &m.end, &m.inode, path) != 4)
            continue;
        std::string file = path;
        file.erase(0, file.find_first_not_of(' '));
        if (file.rfind(head, 0) != 0)
            continue;
        const std::string removed = " (deleted)";
        m.bRemoved =
            file.size() > removed.size() && file.compare(file.size() - removed.size(), removed.size(), removed) == 0;
        if (m.bRemoved)
            file.erase(file.size() - removed.size());
        mappings.emplace(file.substr(std::strlen("/dev/shm/")), m);
    }
    return mappings;
}

// What the viewer reads of a store, its header and slots (what its charts and statistics read),
// through /proc/<pid>/mem; beside it the same bytes of the memory the name stands for now.
bool ViewerReadsTheNamedMemory(pid_t pid, const std::string& name, const SViewerMapping& m, std::string& why) {
    constexpr std::size_t kImage = 160 + 8640 * 2; // header and the slots of a 2-byte day store
    const struct stat named = [&] {
        struct stat st {};
        if (stat(("/dev/shm/" + name).c_str(), &st) != 0)
            st.st_ino = 0;
        return st;
    }();
    if (m.bRemoved || m.inode != named.st_ino) {
        why = name + ": the viewer maps removed memory";
        return false;
    }
    std::vector<char> seen(kImage), now(kImage);
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    const int shm = open(("/dev/shm/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = mem >= 0 && shm >= 0 && m.end - m.start >= kImage &&
                      pread(mem, seen.data(), kImage, static_cast<off_t>(m.start)) == static_cast<ssize_t>(kImage) &&
                      pread(shm, now.data(), kImage, 0) == static_cast<ssize_t>(kImage);
    if (mem >= 0)
        close(mem);
    if (shm >= 0)
        close(shm);
    if (!read) {
        why = name + ": not read: " + std::strerror(errno);
        return false;
    }
    if (seen != now) { // the owner may have written between the two reads
        why = name + ": the viewer reads other values";
        return false;
    }
    return true;
}

// A viewer runs while the first instance stops cleanly and starts again: the stop removes the
// first one's memory, which the viewer still maps; once the next run has made its stores, the
// viewer reads that run's memory (its charts and statistics show the new run's values), not the
// removed memory's frozen values. The viewer's reading is taken from its own address space.
TEST(ServiceMode, AViewerFollowsTheFirstInstanceAcrossItsRestart) {
    CTempHome home, viewerHome;
    viewerHome.Preset("DATA_PATH", home.DataRoot());
    viewerHome.Preset("SINGLE_INSTANCE", "0");
    SChild first = StartService(home);
    ASSERT_GT(first.pid, 0);
    tlntest::CEndChildOnExit endFirst(first.pid);
    ASSERT_TRUE(WaitForText(first, "tarvelinnet: service running", kStartLimit)) << first.seen;
    SChild viewer = StartChild(TLN_APP_PATH, {"tarvelinnet", "--service"},
                               ChildEnvironment(viewerHome, "", home.Runtime(), home.ShmPrefix()));
    ASSERT_GT(viewer.pid, 0);
    const tlntest::CEndChildOnExit endViewer(viewer.pid);
    ASSERT_TRUE(WaitForText(viewer, "this one is a viewer", kStartLimit)) << viewer.seen;
    ASSERT_TRUE(WaitForText(viewer, "service running", kStartLimit)) << viewer.seen;
    ASSERT_FALSE(MappingsOf(viewer.pid, home).empty()) << "the viewer reads no store";

    // The clean stop removes the first one's memory; the viewer keeps what it mapped.
    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    ASSERT_EQ(WaitForExit(first.pid, kStopLimit), 0);
    close(first.out);
    EXPECT_EQ(SegmentsOf(home), std::set<std::string>{}) << "left after the clean stop:" << Listed(SegmentsOf(home));

    SChild next = StartService(home);
    ASSERT_GT(next.pid, 0);
    const tlntest::CEndChildOnExit endNext(next.pid);
    ASSERT_TRUE(WaitForText(next, "tarvelinnet: service running", kStartLimit)) << next.seen;
    ASSERT_FALSE(SegmentsOwnedBy(next.pid, home).empty()) << "the next run made no stores";

    // Every store of the next run that the viewer shows: the viewer reads its memory, within a
    // few of its refresh passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string why;
    for (;;) {
        const auto mappings = MappingsOf(viewer.pid, home);
        const std::set<std::string> owned = SegmentsOwnedBy(next.pid, home);
        int shown = 0;
        why.clear();
        for (const auto& [name, mapping] : mappings) {
            if (owned.count(name) == 0)
                continue;
            ++shown;
            std::string one;
            if (!ViewerReadsTheNamedMemory(viewer.pid, name, mapping, one))
                why += "\n  " + one;
        }
        if (shown == 0)
            why = "the viewer shows none of the next run's stores";
        if (why.empty() || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(why, "") << "the viewer does not read the next run's memory";

    ASSERT_EQ(kill(viewer.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(viewer.pid, kStopLimit), 0) << viewer.seen;
    close(viewer.out);
    ASSERT_EQ(kill(next.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(next.pid, kStopLimit), 0);
    close(next.out);
    EXPECT_EQ(SegmentsOf(home), std::set<std::string>{}) << "left after the clean stop:" << Listed(SegmentsOf(home));
}

// A clean stop leaves no memory of its data root in /dev/shm: every store closed with its day file
// written whole. Memory that a program before the data root's tag left (killed just before an
// update) is dealt with at the start: a store whose day file of that date this data root holds,
// written from that memory, is taken over (the day file gets the slots recorded after its last
// write, though the device is not found); memory of no day file here may be another data root's,
// not written yet: it survives the start and the stop, and the event log says so.
TEST(ServiceMode, ACleanStopLeavesNoMemoryAndThePreviousNamingIsTakenOverOrLeft) {
    CTempHome home;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    const std::string taken = "00000000ABCD26_0";
    const std::string anotherRoots = "00000000ABCD26_1";
    tlntest::SPreviousMemory memory;
    memory.date = static_cast<std::uint32_t>(std::stoul(date));
    memory.slots = {{5, 55}, {6, 66}};
    for (const std::string& name : {taken, anotherRoots})
        ASSERT_TRUE(tlntest::MakePreviousMemory(home.ShmPrefix(), name, memory));
    // The day file as written before the last slot: the header and slot 5.
    const std::string dayFile = home.DataRoot() + "Data/" + date + "/" + taken + ".TLN";
    {
        std::vector<char> image(160 + 8640 * 2, 0);
        const std::uint32_t range = 1000;
        const std::uint16_t slot5 = 55;
        std::memcpy(image.data() + 104, &range, 4);
        std::memcpy(image.data() + 160 + 2 * 5, &slot5, 2);
        fs::create_directories(fs::path(dayFile).parent_path());
        std::ofstream(dayFile, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    const auto previousThere = [&](const std::string& name) {
        return fs::exists("/dev/shm" + tlntest::PreviousSegmentName(home.ShmPrefix(), name));
    };

    SChild c = StartService(home);
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    ASSERT_TRUE(WaitForText(c, "tarvelinnet: service running", kStartLimit)) << c.seen;
    EXPECT_FALSE(previousThere(taken)) << "memory of the previous naming left after the start";
    EXPECT_TRUE(previousThere(anotherRoots)) << "another data root's memory was removed before it was written";
    EXPECT_FALSE(SegmentsOf(home).empty()) << "the program made no stores";
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(c.pid, kStopLimit), 0);
    close(c.out);

    EXPECT_EQ(SegmentsOf(home),
              std::set<std::string>{"tln-" + std::to_string(getuid()) + "-" + home.ShmPrefix() + anotherRoots})
        << "left after the clean stop:" << Listed(SegmentsOf(home));
    const std::string log = ReadProtocol(home.DataRoot());
    EXPECT_EQ(CountOf(log, anotherRoots +
                               ": memory of the previous naming left for its own data root (no day file of " + date +
                               " here)"),
              1)
        << log;
    std::ifstream in(dayFile, std::ios::binary);
    const std::string day((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(day.size(), 160u + 8640 * 2);
    std::uint16_t slot5 = 0, slot6 = 0;
    std::memcpy(&slot5, day.data() + 160 + 2 * 5, 2);
    std::memcpy(&slot6, day.data() + 160 + 2 * 6, 2);
    EXPECT_EQ(slot5, 55);
    EXPECT_EQ(slot6, 66) << "the slot recorded after the day file's last write was not taken over";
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
