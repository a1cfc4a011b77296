/*
 * Runs the program under test as a child process in a temporary home and observes it from outside.
 * Settings and port mappings are written to its settings store first; Launch then spawns the child
 * and a thread that copies its output into m_out under m_outMutex. The waiting functions poll that
 * text, or the list page fetched over HTTP, until a deadline passes. Stop and Kill end the child
 * and join the reader thread, after which the same home can be launched again on the data left
 * there. The free functions spawn helper programs and read process figures from /proc.
 */
#include "ServiceUnderTest.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <link.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ServerPort.h"
#include "core/settings/SettingsStore.h"

namespace fs = std::filesystem;

namespace tlnsys {

namespace {

// Ends in a backslash because callers append the section name directly; nested sections bring
// their own separators, as in "Application\\ComMap\\COM23".
const std::string kBase = "Software\\Brivantel\\TarvelinNet\\1.00\\";

} // namespace

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // The program name stands in parentheses and may itself contain spaces or ')', so fields are
    // counted from the last ')'.
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name start with the state (field 3); utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stoull(f);
        if (i == 15)
            stime = std::stoull(f);
    }
    // Both counters are in clock ticks: at 100 ticks per second, utime 250 and stime 50 give 3.0
    // seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ProcessRssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // An unreadable file ends the loop at once and gives -1. stol skips the blanks after the label
    // and stops before the unit.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    // Empty PATH entries are skipped, so the current directory is not searched for them.
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// args holds the whole argument vector, the program's own name first. Only standard output is
// captured; the exit status is dropped, and a pipe or spawn that fails gives an empty string.
std::string RunProgram(const std::string& name, std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn call
    // has returned.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before reading, or read would not see the end
    // of the output after the child exits.
    close(fds[1]);
    std::string out;
    char buf[4096];
    // Reading to the end comes before waitpid: a child with more output than the pipe holds would
    // block on writing and not exit.
    for (ssize_t n; started && (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    if (started)
        waitpid(pid, nullptr, 0);
    return out;
}

// Matches do not overlap: "aa" is found twice in "aaaa". The text must not be empty, since the
// search moves on by its length.
int CountOf(const std::string& all, const std::string& text) {
    int n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++n;
    return n;
}

CServiceHome::CServiceHome() {
    fs::create_directories(Home());
    fs::create_directories(m_dir.Path() + "/run");
    // The XDG rules want the runtime directory accessible to its owner alone.
    fs::permissions(m_dir.Path() + "/run", fs::perms::owner_all, fs::perm_options::replace);
    m_webPort = FreeServerPort();
    // The process id separates test processes and the counter separates homes within one, for
    // example "sys4321x2-". The closing dash keeps home 1 from matching the segments of home 10.
    static std::atomic<int> homes{0};
    m_shmPrefix = "sys" + std::to_string(getpid()) + "x" + std::to_string(++homes) + "-";
    Preset("Webserver", "TLN-PORT", std::to_string(m_webPort));
}

CServiceHome::~CServiceHome() {
    if (m_pid > 0)
        Kill();
    if (m_drain.joinable())
        m_drain.join();
    // Shared memory outlives the process that made it, so what a killed program left is removed
    // here, after the child is gone.
    for (const auto& name : SharedSegments())
        shm_unlink(("/" + name).c_str());
}

std::vector<std::string> CServiceHome::SharedSegments() const {
    // Has to match the names the program forms from TLN_TEST_SHM_PREFIX, for example
    // "tln-1000-sys4321x2-" for user id 1000.
    const std::string start = "tln-" + std::to_string(getuid()) + "-" + m_shmPrefix;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(start, 0) == 0)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool CServiceHome::Preset(const std::string& section, const std::string& name, const std::string& value) const {
    auto store = OpenSqliteSettingsStore(SettingsPath());
    return store && store->SetValue(kBase + section, name, value);
}

bool CServiceHome::MapCom(int com, const std::string& path, const SComIdentity& identity) {
    const std::string name = "COM" + std::to_string(com);
    bool ok = Preset("Application\\ComMap", name, path);
    // An empty vendor means no identity at all: product, serial and kind are then not stored
    // either.
    if (identity.vendor[0]) {
        ok = ok && Preset("Application\\ComMap\\" + name, "Vendor", identity.vendor);
        ok = ok && Preset("Application\\ComMap\\" + name, "Product", identity.product);
        ok = ok && Preset("Application\\ComMap\\" + name, "Serial", identity.serial);
        if (identity.kind[0])
            ok = ok && Preset("Application\\ComMap\\" + name, "Kind", identity.kind);
    }
    // Writes "0" explicitly, so a port mapped after LeaveOtherPortsOut is taken back into the
    // search.
    ok = ok && Preset("Application", "UnusedCOM" + std::to_string(com), "0");
    m_mapped.insert(com);
    return ok;
}

bool CServiceHome::LeaveOtherPortsOut() const {
    auto store = OpenSqliteSettingsStore(SettingsPath());
    if (!store)
        return false;
    // With COM23 and COM241 mapped, the other 253 numbers are set to "1". The first write that
    // fails ends the loop.
    for (int port = 1; port <= 255; ++port)
        if (!m_mapped.count(port) && !store->SetValue(kBase + "Application", "UnusedCOM" + std::to_string(port), "1"))
            return false;
    return true;
}

bool CServiceHome::Start(std::chrono::seconds limit, std::vector<std::string> extraEnv) {
    return Launch({"tarvelinnet", "--service"}, std::move(extraEnv), "tarvelinnet: service running\n", limit);
}

bool CServiceHome::StartSearching(std::chrono::seconds limit, std::vector<std::string> extraEnv) {
    // The newline closes the port number, so port 4567 is not recognised in a line about port
    // 45678.
    return Launch({"tarvelinnet", "--service"}, std::move(extraEnv),
                  "tarvelinnet: web server running on port " + std::to_string(m_webPort) + "\n", limit);
}

bool CServiceHome::StartDesktop(const std::string& display, std::chrono::seconds limit,
                                std::vector<std::string> extraEnv) {
    // The leak checker's list for a program on an X display: the tray's D-Bus connection and
    // fontconfig's cache, in libraries the program does not own.
    std::vector<std::string> env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                    std::string("LSAN_OPTIONS=suppressions=") + TLN_SOURCE_DIR +
                                        "/tests/app/desktop_lsan.supp"};
    // The caller's variables come last because Environment lets a later entry replace an earlier
    // one of the same name.
    env.insert(env.end(), std::make_move_iterator(extraEnv.begin()), std::make_move_iterator(extraEnv.end()));
    return Launch({"tarvelinnet"}, std::move(env),
                  "tarvelinnet: web server running on port " + std::to_string(m_webPort) + "\n", limit);
}

std::vector<std::string> CServiceHome::Environment(std::vector<std::string> extraEnv) const {
    // These variables would tie the program to the tester's own home, session or display; the
    // first two are set anew below.
    std::vector<std::string> env = tlntest::EnvironmentWithout(
        {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "NOTIFY_SOCKET", "DISPLAY", "WAYLAND_DISPLAY"});
    env.push_back("HOME=" + Home());
    env.push_back("XDG_RUNTIME_DIR=" + m_dir.Path() + "/run");
    env.push_back("TLN_TEST_SHM_PREFIX=" + m_shmPrefix);
    for (auto& e : extraEnv) {
        // A variable given here replaces ours.
        const std::string key = e.substr(0, e.find('=') + 1);
        // The key includes the '=', so giving "HOME=" does not remove a variable whose name merely
        // begins with HOME.
        std::erase_if(env, [&](const std::string& have) { return have.rfind(key, 0) == 0; });
        env.push_back(std::move(e));
    }
    return env;
}

// TLN_SYSTEM_APP: another copy of the program (a long run goes on while the tree is rebuilt).
std::string CServiceHome::ProgramPath() {
    const char* app = std::getenv("TLN_SYSTEM_APP");
    return app && *app ? app : TLN_APP_PATH;
}

// Passes this home's own variables but not the extra ones given to an earlier start. m_pid and the
// reader thread stay with the first program.
tlntest::SChild CServiceHome::StartAnother(std::vector<std::string> args) const {
    return tlntest::StartChild(ProgramPath(), std::move(args), Environment({}));
}

bool CServiceHome::Launch(std::vector<std::string> args, std::vector<std::string> extraEnv, const std::string& ready,
                          std::chrono::seconds limit) {
    // Assigning to a std::thread that is still joinable would terminate the test process.
    if (m_drain.joinable())
        m_drain.join();
    {
        // Emptied before the new start, or the ready line of an earlier run would satisfy the wait
        // below.
        std::lock_guard lock(m_outMutex);
        m_out.clear();
    }
    tlntest::SChild child = tlntest::StartChild(ProgramPath(), std::move(args), Environment(std::move(extraEnv)));
    if (child.pid <= 0)
        return false;
    m_pid = child.pid;
    // The reader thread takes over the descriptor and closes it at the end of the output.
    m_drain = std::thread([this, fd = child.out] { Drain(fd); });
    // When this wait fails the child may still be running; m_pid is set, so Stop, Kill or the
    // destructor can end it.
    return WaitForOutput(ready, limit);
}

void CServiceHome::Drain(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        // Locked after the blocking read, so Output is not held up while the program is silent.
        std::lock_guard lock(m_outMutex);
        // The stamp precedes each chunk read, not each line. It is in milliseconds and wraps every
        // 1000 seconds: 1234567 becomes "@234567 ".
        if (std::getenv("TLN_SYSTEM_STAMPS"))
            m_out += "@" +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count() %
                                    1000000) +
                     " ";
        m_out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
}

std::string CServiceHome::Output() const {
    std::lock_guard lock(m_outMutex);
    return m_out;
}

// Searches everything since the last launch, so text printed before the call counts too.
bool CServiceHome::WaitForOutput(const std::string& text, std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Output().find(text) != std::string::npos)
            return true;
        // Signal 0 delivers nothing and just tests whether the process id still exists.
        if (m_pid > 0 && kill(m_pid, 0) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polling another process
    }
    return false;
}

int CServiceHome::Stop(std::chrono::seconds limit) {
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    const int rc = tlntest::WaitForExit(m_pid, limit);
    m_pid = -1;
    // The join returns at the end of the output, so Output is complete once Stop is back.
    if (m_drain.joinable())
        m_drain.join();
    return rc;
}

void CServiceHome::Kill() {
    if (m_pid <= 0)
        return;
    // SIGKILL cannot be handled, so the program does no clean-up and its shared segments can
    // remain for the next start.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    if (m_drain.joinable())
        m_drain.join();
}

SHttpAnswer CServiceHome::Get(const std::string& path, std::chrono::seconds limit) const {
    SHttpAnswer result;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return result;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(m_webPort));
    std::string answer;
    // With HTTP/1.0 and no keep-alive the server closes the connection after its answer, which
    // ends the read loop without parsing a length.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a SIGPIPE
    // that would end the test.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            // The short poll lets the loop check its deadline even when the server sends nothing.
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
    // With no answer both parts stay empty. "HTTP/1.0 200 OK", a header and a blank line followed
    // by "hi" give that status line and the body "hi".
    result.status = answer.substr(0, answer.find("\r\n"));
    const auto body = answer.find("\r\n\r\n");
    if (body != std::string::npos)
        result.body = answer.substr(body + 4);
    return result;
}

std::string CServiceHome::EventLog() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(DataRoot() + "Protocol", ec))
        if (e.path().filename().string().find("_Tarvelinlog.txt") != std::string::npos)
            files.push_back(e.path());
    // Directory order is unspecified; sorting by name makes the joined text follow the file names.
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto& f : files)
        all += tlntest::ReadFile(f);
    return all;
}

bool CServiceHome::WaitForListPage(const std::function<bool(const std::string&)>& ok, std::chrono::seconds limit,
                                   std::string* last) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string body;
    while (std::chrono::steady_clock::now() < end) {
        // Get has its own 20-second limit, so a hanging request can carry this wait past the given
        // limit.
        const SHttpAnswer answer = Get(m_listPath);
        body = answer.body;
        if (answer.status == "HTTP/1.0 200 OK" && ok(body)) {
            if (last)
                *last = body;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the page changes once a second
    }
    // On a timeout the caller still gets the latest body, to show in a failure message.
    if (last)
        *last = body;
    return false;
}

// The address sanitizer's runtime when this process loaded it as a library ("" when it is linked
// into the program or absent). The program under test is built the same way; a runtime of its
// own checks that it comes first among the libraries, before anything preloaded.
std::string SanitizerRuntime() {
    std::string found;
    // The callback is a plain C function pointer, so the lambda captures nothing and returns the
    // path through the void pointer. A nonzero return ends the walk at the first match; versioned
    // names such as "libasan.so.8" match as well.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name;
            if (name && std::strstr(name, "/libasan.so")) {
                *static_cast<std::string*>(out) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

} // namespace tlnsys
