// The service state machine, the sd_notify datagrams and the unit files, without systemd.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "core/service/Service.h"
#include "sim/TestSupport.h"

namespace {

struct SRecord {
    std::vector<std::string> notes;
    std::vector<std::pair<dword, std::string>> events;
};

// Both report methods can be called from the service's run thread while a test waits, so they
// change r under the mutex and wake the waiters. A test that reads r directly has to hold m too
// while that thread may run.
class CFakeSink : public IServiceSink {
public:
    void Notify(std::string_view state) override {
        std::lock_guard lock(m);
        r.notes.emplace_back(state);
        cv.notify_all();
    }
    void Event(dword id, const std::string& text, bool) override {
        std::lock_guard lock(m);
        r.events.emplace_back(id, text);
        cv.notify_all();
    }
    // Waits until the note was reported (bounded, so a fault fails instead of hanging).
    bool WaitNote(const std::string& note) {
        std::unique_lock lock(m);
        // The predicate searches the whole record, so a note that arrived before the wait began
        // counts as well.
        return cv.wait_for(lock, std::chrono::seconds(10),
                           [&] { return std::find(r.notes.begin(), r.notes.end(), note) != r.notes.end(); });
    }
    bool WaitEvent(dword id) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(r.events.begin(), r.events.end(), [&](auto& e) { return e.first == id; });
        });
    }
    std::mutex m;
    std::condition_variable cv;
    SRecord r;
};

// A datagram socket standing in for systemd's notify socket.
class CNotifySocket {
public:
    // Binds to a file path or, with a leading @, to a name in Linux's abstract namespace, where
    // the first byte is zero and the length given is what ends the name. A path counts its closing
    // zero: with the two bytes of sun_family, "/tmp/x" gives 2 + 6 + 1 = 9 and "@abc" gives 2 + 4
    // = 6. The address must fit into sun_path together with that zero.
    explicit CNotifySocket(const std::string& address) : m_address(address) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, address.data(), address.size());
        socklen_t len = offsetof(sockaddr_un, sun_path) + address.size();
        if (address[0] == '@')
            a.sun_path[0] = 0;
        else
            len += 1;
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
        // A datagram that never comes ends Receive after 5 seconds with an empty string instead of
        // blocking the test.
        timeval tv{5, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~CNotifySocket() {
        close(m_fd);
        if (m_address[0] == '/')
            unlink(m_address.c_str());
    }
    std::string Receive() {
        char buf[512];
        const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string{};
    }
    bool m_bound = false;

private:
    std::string m_address;
    int m_fd = -1;
};

TEST(SdNotify, SendsDatagramsToPathAndAbstractSockets) {
    const std::string path = std::filesystem::temp_directory_path() / ("tln-notify-" + std::to_string(getpid()));
    const std::string abstract = "@tln-notify-abstract-" + std::to_string(getpid());
    for (const std::string& address : {path, abstract}) {
        SCOPED_TRACE(address);
        CNotifySocket s(address);
        ASSERT_TRUE(s.m_bound);
        EXPECT_TRUE(SdNotifyTo(address, "READY=1"));
        EXPECT_EQ(s.Receive(), "READY=1");
        setenv("NOTIFY_SOCKET", address.c_str(), 1);
        EXPECT_TRUE(SdNotify("STOPPING=1"));
        EXPECT_EQ(s.Receive(), "STOPPING=1");
    }
    // Without the variable there is no one to tell, so the result is false. The same holds for a
    // relative path, a socket that does not exist and a path of 201 characters, which is longer
    // than sun_path's 108 bytes.
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(SdNotify("READY=1"));
    EXPECT_FALSE(SdNotifyTo("relative/path", "READY=1"));
    EXPECT_FALSE(SdNotifyTo("/nonexistent/tln/socket", "READY=1"));
    EXPECT_FALSE(SdNotifyTo("/" + std::string(200, 'x'), "READY=1"));
}

class ServiceRun : public ::testing::Test {
protected:
    // The sink goes in first so that the "STATUS=starting" note is recorded. It is also declared
    // before svc, so it is destroyed after the service that reports to it.
    void SetUp() override {
        svc.SetSink(&sink);
        svc.StartDispatcher(true);
        svc.StartRunThread();
    }
    void TearDown() override {
        // The run thread ends after a stop, so a test that asked for none gets it here; otherwise
        // the join would not return. Tests that have already joined come through here as well, so
        // JoinRunThread must bear a second call.
        if (!svc.IsStopRequested()) {
            svc.OnStop();
        }
        svc.JoinRunThread();
    }
    CFakeSink sink;
    CMyService svc;
};

TEST_F(ServiceRun, ReadyOnlyAfterStartupThenPauseContinueStop) {
    ASSERT_TRUE(sink.WaitNote("STATUS=starting"));
    EXPECT_EQ(svc.GetCurrentState(), (dword)SERVICE_START_PENDING);
    // The running state depends on this call: until the program says it has finished starting, the
    // state stays at start pending and no READY is sent.
    svc.MarkStartupFinished();
    ASSERT_TRUE(sink.WaitNote("READY=1\nSTATUS=running"));
    ASSERT_TRUE(sink.WaitEvent(EVMSG_STARTED));

    svc.ServiceCtrlHandler(SERVICE_CONTROL_PAUSE);
    ASSERT_TRUE(sink.WaitEvent(EVMSG_PAUSED));
    EXPECT_EQ(svc.GetCurrentState(), (dword)SERVICE_PAUSED);
    svc.ServiceCtrlHandler(SERVICE_CONTROL_CONTINUE);
    ASSERT_TRUE(sink.WaitEvent(EVMSG_CONTINUED));
    EXPECT_EQ(svc.GetCurrentState(), (dword)SERVICE_RUNNING);

    // Pause and continue at once: the pending state still ends.
    svc.OnPause();
    svc.OnContinue();
    // The record already holds a paused and a continued event from the steps above, so the state
    // itself is polled, for at most 500 x 10 ms = 5 s.
    for (int i = 0; i < 500 && svc.GetCurrentState() != (dword)SERVICE_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(svc.GetCurrentState(), (dword)SERVICE_RUNNING);

    // A stop while paused ends the loop too.
    svc.ServiceCtrlHandler(SERVICE_CONTROL_PAUSE);
    ASSERT_TRUE(sink.WaitEvent(EVMSG_PAUSED));
    bool exitCalled = false;
    // The flag is checked as soon as the handler returns, so the exit command has to be called
    // before that and not later by the run thread.
    svc.SetExitCommand([&] { exitCalled = true; });
    svc.ServiceCtrlHandler(SERVICE_CONTROL_STOP);
    EXPECT_TRUE(exitCalled);
    svc.JoinRunThread();
    // The run loop has told the stop's beginning once; its end comes with the program's end, and
    // what is asked or requested meanwhile tells nothing more.
    svc.ServiceCtrlHandler(SERVICE_CONTROL_STOP);
    svc.ServiceCtrlHandler(SERVICE_CONTROL_INTERROGATE);
    svc.ServiceCtrlHandler(SERVICE_CONTROL_CONTINUE);
    svc.ReportStatusText("Hardware-Suche: 3/4, 0 Threads, 0 Geräte"); // a search ended by the stop
    {
        // The lock lives in its own block because ReportStopped below leads to Notify on this same
        // thread, and a std::mutex must not be locked twice by one thread.
        std::lock_guard lock(sink.m);
        const auto& n = sink.r.notes;
        EXPECT_EQ(n.back(), "STOPPING=1\nSTATUS=stopping");
        EXPECT_EQ(std::count(n.begin(), n.end(), "STOPPING=1\nSTATUS=stopping"), 1);
        EXPECT_EQ(std::count(n.begin(), n.end(), "STATUS=stopped"), 0);
    }
    svc.ReportStopped();
    svc.ReportCurrentState();
    EXPECT_EQ(svc.GetCurrentState(), (dword)SERVICE_STOPPED);
    std::lock_guard lock(sink.m);
    const auto& n = sink.r.notes;
    EXPECT_EQ(n.back(), "STATUS=stopped");
    EXPECT_EQ(std::count(n.begin(), n.end(), "STOPPING=1\nSTATUS=stopping"), 1);
    EXPECT_EQ(std::count(n.begin(), n.end(), "STATUS=stopped"), 1);
    EXPECT_EQ(std::count(n.begin(), n.end(), "READY=1\nSTATUS=running"), 1);
    EXPECT_EQ(sink.r.events.back().first, (dword)EVMSG_STOPPED);
}

TEST_F(ServiceRun, StopDuringStartupNeverReportsReady) {
    // Waiting for the first note makes sure the stop arrives during start-up, which stays
    // unfinished as MarkStartupFinished is not called. The three notes below must then be the
    // whole record.
    ASSERT_TRUE(sink.WaitNote("STATUS=starting"));
    svc.ServiceCtrlHandler(SERVICE_CONTROL_STOP);
    svc.JoinRunThread();
    svc.ReportStopped();
    std::lock_guard lock(sink.m);
    for (const auto& n : sink.r.notes)
        EXPECT_EQ(n.find("READY=1"), std::string::npos);
    EXPECT_EQ(sink.r.notes,
              (std::vector<std::string>{"STATUS=starting", "STOPPING=1\nSTATUS=stopping", "STATUS=stopped"}));
}

// A program that ends without its run loop having seen the stop (a stop flag set inside the
// program, the loop still waiting) still tells both, in order.
TEST(Service, StoppedWithoutTheRunLoopTellsStoppingFirst) {
    CFakeSink sink;
    CMyService svc;
    svc.SetSink(&sink);
    svc.StartDispatcher(true);
    svc.ReportStopped();
    svc.ReportStopped();
    EXPECT_EQ(sink.r.notes, (std::vector<std::string>{"STOPPING=1\nSTATUS=stopping", "STATUS=stopped"}));
    EXPECT_EQ(std::count_if(sink.r.events.begin(), sink.r.events.end(),
                            [](const auto& e) { return e.first == EVMSG_STOPPED; }),
              1);
}

TEST(Service, UserControlCodesChangeThePollIntervalWithinBounds) {
    CFakeSink sink;
    CMyService svc;
    svc.SetSink(&sink);
    struct Case {
        dword code;
        int times;
        int expected;
    };
    // Start at 1000 ms each time: code < 201 doubles, others halve; clamped to 1..60000.
    for (const Case c : {Case{128, 1, 2000}, Case{255, 1, 500}, Case{200, 1, 2000}, Case{201, 1, 500},
                         Case{128, 10, 60000}, Case{255, 20, 1}}) {
        // A new service for each case brings the interval back to 1000. Ten doublings pass the
        // limit at the sixth, when 64000 is cut to 60000, and stay there; twenty halvings would
        // fall below 1 and end at 1.
        CMyService s;
        s.SetSink(&sink);
        for (int i = 0; i < c.times; ++i)
            s.ServiceCtrlHandler(c.code);
        EXPECT_EQ(s.PollInterval(), c.expected) << c.code << " x" << c.times;
        EXPECT_EQ(sink.r.events.back(), std::make_pair((dword)EVMSG_POLLINTERVAL, std::to_string(c.expected)));
    }
}

TEST(ServiceUnit, UserAndSystemUnits) {
    SServiceUnitOptions o;
    o.programPath = "/opt/tln/bin/tarvelinnet";
    o.description = "TarvelinNet Service - 100% local";
    const std::string user = BuildServiceUnit(o);
    // systemd reads a percent sign as the start of a specifier, so the one in the description has
    // to be written twice.
    for (const char* line :
         {"Type=notify\n", "ExecStart=\"/opt/tln/bin/tarvelinnet\" --service\n", "Restart=on-failure\n",
          "RestartSec=180\n", "TimeoutStartSec=120\n", "TimeoutStopSec=300\n", "WantedBy=default.target\n",
          "Description=TarvelinNet Service - 100%% local\n"})
        EXPECT_NE(user.find(line), std::string::npos) << line;
    EXPECT_EQ(user.find("User="), std::string::npos);

    o.systemUnit = true;
    o.account = "tarvelinnet";
    const std::string sys = BuildServiceUnit(o);
    for (const char* line :
         {"User=tarvelinnet\n", "SupplementaryGroups=dialout plugdev\n", "WantedBy=multi-user.target\n"})
        EXPECT_NE(sys.find(line), std::string::npos) << line;
}

TEST(ServiceUnit, RefusesUnsafeInputAndEscapesSpecialCharacters) {
    SServiceUnitOptions o;
    o.description = "d";
    // An empty or relative path is refused, and so is one with a line break, which would start a
    // new directive such as the ExecStartPre here. Such input gives an empty unit text instead of
    // an altered one.
    for (const char* bad : {"", "relative/tarvelinnet", "/opt/x\nExecStartPre=/bin/rm", "/opt/x\r"}) {
        o.programPath = bad;
        EXPECT_EQ(BuildServiceUnit(o), "") << bad;
    }
    o.programPath = "/opt/a b/%h \"q\" $X\\y";
    // Within the quotes each special character is escaped its own way: % as %%, a quote as \", $
    // as $$ and a backslash as \\. The blank needs nothing but the quotes.
    EXPECT_NE(BuildServiceUnit(o).find("ExecStart=\"/opt/a b/%%h \\\"q\\\" $$X\\\\y\" --service\n"), std::string::npos);
    // A system unit never runs as root.
    o.programPath = "/opt/x";
    o.systemUnit = true;
    for (const char* account : {"", "root"}) {
        o.account = account;
        EXPECT_EQ(BuildServiceUnit(o), "") << account;
    }
}

// The data root the settings name: a system unit lets the service write it (a missing one does
// not stop the start), unless it lies in the state folder anyway; one that cannot stand safely in
// the unit refuses the unit.
TEST(ServiceUnit, DataRootElsewhereIsWritable) {
    // The folder tarvelinnet-other begins with the same letters as the state folder but is not
    // inside it, so the comparison has to respect the closing slash. The minus before the path is
    // what makes systemd accept a missing folder.
    const struct {
        const char* dataRoot;
        const char* line; // nullptr: no such line; "": the unit is refused
    } cases[] = {
        {"", nullptr},
        {"/var/lib/tarvelinnet/", nullptr},
        {"/var/lib/tarvelinnet/own data/", nullptr},
        {"/var/lib/tarvelinnet-other/", "ReadWritePaths=\"-/var/lib/tarvelinnet-other/\"\n"},
        {"/srv/a \"b\" 50%\\c/", "ReadWritePaths=\"-/srv/a \\\"b\\\" 50%%\\\\c/\"\n"},
        {"relative/data/", ""},
        {"/srv/x\nExecStartPre=/bin/rm", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataRoot);
        SServiceUnitOptions o;
        o.programPath = "/usr/bin/tarvelinnet";
        o.description = "d";
        o.systemUnit = true;
        o.account = "tarvelinnet";
        o.dataRoot = c.dataRoot;
        const std::string unit = BuildServiceUnit(o);
        // Tells the two special values apart: a null line is checked further down, while an empty
        // one means refusal and ends the case here, since an empty unit has no lines to search.
        if (c.line && !*c.line) {
            EXPECT_EQ(unit, "");
            continue;
        }
        ASSERT_NE(unit, "");
        const bool written = unit.find("ReadWritePaths=") != std::string::npos;
        EXPECT_EQ(written, c.line != nullptr) << unit;
        EXPECT_TRUE(!c.line || unit.find(c.line) != std::string::npos) << unit;
    }
}

class ServiceInstall : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("tln-unit-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        svc.SetSink(&sink);
        svc.SetProgramPath("/usr/bin/tarvelinnet");
        svc.SetUnitTarget((dir / "systemd/user/TLN_SERVICE.service").string(), false);
        // No systemctl is run: the argument lists are collected and result is returned as the exit
        // status. A test can change it after SetUp because the lambda reads the member at each
        // call.
        svc.SetCommandRunner([this](const std::vector<std::string>& argv) {
            commands.push_back(argv);
            return result;
        });
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Unit() { return tlntest::ReadFile(dir / "systemd/user/TLN_SERVICE.service"); }
    std::filesystem::path dir;
    CFakeSink sink;
    CMyService svc;
    std::vector<std::vector<std::string>> commands;
    int result = 0;
};

TEST_F(ServiceInstall, InstallWritesUnitEnablesAndReinstallReplaces) {
    EXPECT_FALSE(svc.IsInstalled());
    ASSERT_TRUE(svc.InstallService());
    EXPECT_TRUE(svc.IsInstalled());
    EXPECT_NE(Unit().find("ExecStart=\"/usr/bin/tarvelinnet\" --service"), std::string::npos);
    using V = std::vector<std::string>;
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], (V{"systemctl", "--user", "daemon-reload"}));
    EXPECT_EQ(commands[1], (V{"systemctl", "--user", "enable", "TLN_SERVICE.service"}));
    EXPECT_EQ(sink.r.events.back().first, (dword)EVMSG_INSTALLED);

    // The second install runs its two commands again, which puts them at positions 2 and 3 and the
    // removal's at 4 and 5.
    svc.SetProgramPath("/usr/local/bin/tarvelinnet");
    ASSERT_TRUE(svc.InstallService());
    EXPECT_NE(Unit().find("ExecStart=\"/usr/local/bin/tarvelinnet\" --service"), std::string::npos);

    ASSERT_TRUE(svc.RemoveService());
    EXPECT_FALSE(svc.IsInstalled());
    EXPECT_EQ(commands[4], (V{"systemctl", "--user", "disable", "--now", "TLN_SERVICE.service"}));
    EXPECT_EQ(commands[5], (V{"systemctl", "--user", "daemon-reload"}));
    EXPECT_EQ(sink.r.events.back().first, (dword)EVMSG_REMOVED);
}

TEST_F(ServiceInstall, FailuresAreReportedAsFailures) {
    result = 1; // systemctl fails
    EXPECT_FALSE(svc.InstallService());
    EXPECT_EQ(sink.r.events.back().first, (dword)EVMSG_FAILEDINIT);
    result = 0;
    // Removing a unit that is already gone gives false.
    std::filesystem::remove_all(dir);
    // The command runner answers 0 again here, so the false comes from the missing unit file.
    EXPECT_FALSE(svc.RemoveService());
}

} // namespace

namespace {

// The shipped system unit is the one install writes for /usr/bin/tarvelinnet.
TEST(ServiceUnit, PackagedUnitMatchesTheGeneratedOne) {
    std::ifstream in(std::string(TLN_SOURCE_DIR) + "/packaging/TLN_SERVICE.service");
    ASSERT_TRUE(in);
    std::string packaged, line;
    // Comment lines are left out of the comparison, while blank lines count. getline drops the
    // line ends, so each is put back, including one for a last line without it.
    while (std::getline(in, line))
        if (line.empty() || line[0] != '#')
            packaged += line + "\n";
    CMyService svc;
    SServiceUnitOptions o;
    o.programPath = "/usr/bin/tarvelinnet";
    o.description = svc.DisplayName() + " - records and publishes the measured values";
    o.systemUnit = true;
    o.account = "tarvelinnet";
    // The whole text is compared, so a change to what BuildServiceUnit writes for these options
    // needs the same change in the packaged file.
    EXPECT_EQ(packaged, BuildServiceUnit(o));
}

} // namespace
