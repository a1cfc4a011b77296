#pragma once
// What the tests of the started program share: a private home and runtime folder, the child's
// environment, how long a start and a stop may take, a socket standing in for systemd's notify
// socket, and the text of the event log.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "LeaveSerialPortsOut.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace tlntest {

// A private home and runtime folder per test.
class CTempHome {
public:
    CTempHome() {
        std::filesystem::create_directories(Home());
        std::filesystem::create_directories(Runtime());
        std::filesystem::permissions(Runtime(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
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
inline std::vector<std::string> ChildEnvironment(const CTempHome& home, const std::string& notifySocket,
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

inline SChild StartProgram(const CTempHome& home, const std::string& notifySocket, bool service,
                           const std::string& workingDirectory = "") {
    std::vector<std::string> args{"tarvelinnet"};
    if (service)
        args.push_back("--service");
    return StartChild(TLN_APP_PATH, args, ChildEnvironment(home, notifySocket), workingDirectory);
}

inline SChild StartService(const CTempHome& home, const std::string& notifySocket = "") {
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

inline int CountOf(const std::string& all, const std::string& text) {
    int n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++n;
    return n;
}

inline std::string ReadProtocol(const std::string& dataRoot) {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dataRoot + "Protocol", ec)) {
        std::ifstream in(e.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

// Ends the first instance of a test with SIGTERM and expects a clean end within 90 s (a loaded
// machine, ASan and many tests at once, has been seen to take half a minute for the program's
// shut-down). When the test has failed, what the first one wrote and its event log are added.
inline void StopFirstInstance(SChild& first, const CTempHome& home) {
    kill(first.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(first.pid, std::chrono::seconds(90)), 0);
    WaitForText(first, "\n\n\n", std::chrono::seconds(1)); // what the first one wrote, for a failure
    close(first.out);
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << "first instance: " << first.seen << "\nprotocol: " << ReadProtocol(home.DataRoot());
}

} // namespace tlntest
