#pragma once
// Small helpers many tests need: a private temporary folder, whole-file reads and writes, time
// stamps from calendar fields, and the program started as a child with an environment of the
// test's choosing and its stderr on a pipe.

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace tlntest {

// A fresh folder below the system's temporary folder, or below base ("<prefix>-XXXXXX"), removed
// with all it holds when the object goes. Path() is empty when it could not be made.
class CTempDir {
public:
    explicit CTempDir(const std::string& prefix = "tln-test",
                      const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~CTempDir() {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::string operator/(const std::string& name) const { return File(name); }

private:
    std::string m_path;
};

// Unlinks every live-store segment of this user whose name continues with prefix (the prefix
// a test gave the store or the program it started). The live stores keep their segments after
// a close, as a killed program leaves them; a test that left them would make every later start
// of the program scan them.
inline void RemoveSharedSegmentsOf(const std::string& prefix) {
    if (prefix.empty())
        return; // never the stores of a program of this user
    const std::string start = "tln-" + std::to_string(getuid()) + "-" + prefix;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(start, 0) == 0)
            shm_unlink(("/" + e.path().filename().string()).c_str());
}

// Unlinks the live-store segments of the prefix when the test ends.
struct SUnlinkSegments {
    std::string prefix;
    explicit SUnlinkSegments(std::string shmPrefix) : prefix(std::move(shmPrefix)) {}
    ~SUnlinkSegments() { RemoveSharedSegmentsOf(prefix); }
    SUnlinkSegments(const SUnlinkSegments&) = delete;
    SUnlinkSegments& operator=(const SUnlinkSegments&) = delete;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a text file, making its folders first.
inline void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

namespace detail {
inline std::tm Fields(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}
} // namespace detail

// Seconds since the epoch of a UTC date and time.
inline std::time_t UtcTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm t = detail::Fields(y, mo, d, h, mi, s);
    return timegm(&t);
}

// Seconds since the epoch of a local date and time (TZ decides; daylight saving as it falls).
inline std::time_t LocalTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm t = detail::Fields(y, mo, d, h, mi, s);
    t.tm_isdst = -1;
    return mktime(&t);
}

// --- child processes ---

// Our environment without the named variables; the caller adds its own values.
inline std::vector<std::string> EnvironmentWithout(std::initializer_list<std::string_view> keys) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string_view key = std::string_view(entry).substr(0, entry.find('='));
        bool drop = false;
        for (std::string_view k : keys)
            drop = drop || key == k;
        if (!drop)
            env.push_back(entry);
    }
    return env;
}

struct SChild {
    pid_t pid = -1;
    int out = -1;     // read end of the child's stderr
    std::string seen; // what WaitForText has read so far
};

// Starts `path` with the argument vector and environment given (in the working directory
// folder when one is given); its stderr goes to a pipe whose read end the result holds. pid is
// -1 when it could not be started.
inline SChild StartChild(const std::string& path, std::vector<std::string> args, std::vector<std::string> env,
                         const std::string& folder = "") {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    SChild c;
    if (posix_spawn(&c.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads the child's stderr until the text appears or the time runs out.
inline bool WaitForText(SChild& c, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (c.seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(c.out, buf, sizeof buf);
            if (n <= 0)
                return false;
            c.seen.append(buf, static_cast<std::size_t>(n));
        }
    }
    return c.seen.find(text) != std::string::npos;
}

// Waits for the child's end; its exit status (0..255), 128 + signal, or -1 when it did not end
// in time (it is killed then).
inline int WaitForExit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Kills and reaps the child when the scope is left while it still runs, so that a test that
// fails half-way does not leave a program behind that holds the test runner's output open.
class CEndChildOnExit {
public:
    explicit CEndChildOnExit(pid_t pid) : m_pid(pid) {}
    ~CEndChildOnExit() {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CEndChildOnExit(const CEndChildOnExit&) = delete;
    CEndChildOnExit& operator=(const CEndChildOnExit&) = delete;

private:
    pid_t m_pid;
};

// A program run to its end: its exit status as WaitForExit gives it, and all it wrote.
struct SProgramRun {
    int code = -1;
    std::string output;
};

// Runs the program with the arguments and environment to its end (a minute at most).
inline SProgramRun RunToEnd(const std::string& program, std::vector<std::string> args,
                            const std::vector<std::string>& env) {
    SChild c = StartChild(program, std::move(args), env);
    SProgramRun run;
    if (c.pid <= 0)
        return run;
    const CEndChildOnExit end(c.pid);
    WaitForText(c, "\n\n\n", std::chrono::seconds(60)); // everything it writes, to its end
    run.code = WaitForExit(c.pid, std::chrono::seconds(30));
    run.output = c.seen;
    close(c.out);
    return run;
}

// A virtual X server (Xvfb) of the caller's own, stopped with the object. The server picks a
// display number that no other server holds and tells it (-displayfd): tests that start at the
// same moment and each looked for a free number first could pick the same one, and then both
// programs would run on one display.
class CXServer {
public:
    // The server's arguments besides its display (a screen size, -fbdir).
    explicit CXServer(std::vector<std::string> args = {"-screen", "0", "1280x800x24"}) {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        args.insert(args.begin(), {"Xvfb", "-displayfd", "2", "-nolisten", "tcp"});
        m_server = StartChild("/usr/bin/Xvfb", std::move(args), EnvironmentWithout({}));
        if (m_server.pid <= 0)
            return;
        // The number comes as a line of its own on standard error, among the server's messages.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string number;
        while (number.empty() && std::chrono::steady_clock::now() < end) {
            pollfd p{m_server.out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            const ssize_t n = read(m_server.out, buf, sizeof buf);
            if (n <= 0)
                break; // the server ended
            m_server.seen.append(buf, static_cast<std::size_t>(n));
            for (std::size_t from = 0, to; (to = m_server.seen.find('\n', from)) != std::string::npos; from = to + 1) {
                const std::string line = m_server.seen.substr(from, to - from);
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                    number = line;
            }
        }
        if (!number.empty() && std::filesystem::exists("/tmp/.X11-unix/X" + number))
            m_name = ":" + number;
    }
    ~CXServer() {
        if (m_server.pid > 0) {
            kill(m_server.pid, SIGTERM);
            WaitForExit(m_server.pid, std::chrono::seconds(10));
            close(m_server.out);
        }
    }
    CXServer(const CXServer&) = delete;
    CXServer& operator=(const CXServer&) = delete;

    // The display's name (":<n>"); "" when no server came up.
    const std::string& Name() const { return m_name; }
    // What the server wrote on standard error while it started.
    const std::string& Messages() const { return m_server.seen; }

private:
    SChild m_server;
    std::string m_name;
};

} // namespace tlntest
