#pragma once
// What the desktop tests of the program share: an X server of their own, the programs they ask
// about its windows, and a program run to its end with its output; and what the tests of the
// running program ask of its web server: a free port and a page.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/ServerPort.h"
#include "sim/TestSupport.h"

namespace tlntest {

// Runs a program to its end and returns what it wrote to stdout and stderr.
inline std::string RunAndRead(std::vector<std::string> args, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return out;
}

// A throw-away home and a private (0700) runtime folder below a test's temporary folder.
struct SProgramHome {
    std::string home;
    std::string runtime;
};
inline SProgramHome MakeProgramHome(const std::string& below) {
    SProgramHome h{below + "/home", below + "/run"};
    std::filesystem::create_directories(h.home);
    std::filesystem::create_directories(h.runtime);
    std::filesystem::permissions(h.runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return h;
}

// The environment of the desktop program on the display in the home; the live stores are shared
// memory named per user: the prefix keeps them apart from other programs the suite runs at the
// same time.
inline std::vector<std::string> DesktopEnvironment(const SProgramHome& where, const std::string& display,
                                                   const std::string& shmPrefix) {
    std::vector<std::string> env =
        EnvironmentWithout({"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "QT_QPA_PLATFORM",
                            "WAYLAND_DISPLAY", "LSAN_OPTIONS", "NOTIFY_SOCKET"});
    env.push_back("HOME=" + where.home);
    env.push_back("XDG_RUNTIME_DIR=" + where.runtime);
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("TLN_TEST_SHM_PREFIX=" + shmPrefix);
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + TLN_SOURCE_DIR + "/tests/app/desktop_lsan.supp");
    return env;
}

inline bool HaveProgram(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// An X server of its own on a free display number.
class CVirtualDisplay {
public:
    bool Ready() const { return !m_server.Name().empty(); }
    const std::string& Name() const { return m_server.Name(); }
    // What the server wrote while it started (its keymap compiler's complaints among them).
    const std::string& Messages() const { return m_server.Messages(); }

private:
    CXServer m_server;
};

// The id of a mapped top-level window whose title starts with the text, or "". A window the
// toolkit has just made bears the program's name ("TarvelinNet - Explorer") until it gets its own
// title, which it has once it is mapped: the title is read again after the window was seen
// mapped, or a dialog on its way to the screen would pass for the main window.
inline std::string FindMappedWindow(const std::string& display, const std::string& title) {
    const std::vector<std::string> env = EnvironmentWithout({});
    const std::string tree = RunAndRead({"xwininfo", "-display", display, "-root", "-tree"}, env);
    const std::regex line("(0x[0-9a-f]+) \"" + title);
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
        const std::string id = (*it)[1];
        const auto look = [&] { return RunAndRead({"xwininfo", "-display", display, "-id", id}, env); };
        if (look().find("Map State: IsViewable") != std::string::npos &&
            look().find("Window id: " + id + " \"" + title) != std::string::npos)
            return id;
    }
    return {};
}

// The whole answer to "GET <path> HTTP/1.0" on the loopback port ("" when nobody answered).
inline std::string HttpGet(int port, const std::string& path, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[8192];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

} // namespace tlntest
