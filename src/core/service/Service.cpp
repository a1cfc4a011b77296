#include "core/service/Service.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StopFlag.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/ChildProcess.h"

namespace {

constexpr const char* kServiceAccount = "tarvelinnet";

std::string UserName() {
    if (const passwd* pw = getpwuid(geteuid()))
        return pw->pw_name;
    return std::to_string(geteuid());
}

// Sends reports to systemd and events to syslog.
class CSystemSink : public IServiceSink {
public:
    void Notify(std::string_view state) override { SdNotify(state); }
    void Event(dword id, const std::string& insertion, bool error) override {
        static const bool opened = [] {
            openlog("tarvelinnet", LOG_PID, LOG_DAEMON);
            return true;
        }();
        (void)opened;
        // The insertion is passed as an argument, never as the format.
        // The two top bits of the id are its severity: 11 error, 10 warning, else information.
        const int priority = error || (id >> 30) == 3 ? LOG_ERR : (id >> 30) == 2 ? LOG_WARNING : LOG_INFO;
        syslog(priority, "event 0x%08X: %s (user %s)", id, insertion.c_str(), UserName().c_str());
    }
};

CSystemSink g_systemSink;

bool HasControlCharacter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// A quoted word for a unit line: quote and backslash escaped, and the specifier character '%'
// doubled. Exec lines also expand "$NAME", so their words double '$' as well; path lists
// ("ReadWritePaths=") take '$' as it is.
std::string QuoteForUnit(std::string_view s, bool execLine = true) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        if (c == '$' && execLine)
            out += '$';
        out += c;
    }
    return out + '"';
}

// Plain text for a unit setting ("Description="): specifiers escaped.
std::string EscapeSpecifiers(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '%')
            out += '%';
        out += c;
    }
    return out;
}

// True when path is folder or lies below it.
bool IsBelow(const std::string& path, const std::string& folder) {
    const std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    const std::filesystem::path f = std::filesystem::path(folder).lexically_normal();
    const std::string rel = p.lexically_relative(f).string();
    return !rel.empty() && rel != ".." && rel.rfind("../", 0) != 0;
}

// What a system unit allows the service, and nothing more. The web server's default port 80
// needs the one capability to bind; the file system is read-only but for the state folder (the
// settings and the default data root), the data root the settings name and /dev (serial ports,
// USB and HID nodes, the sound card, the live stores in /dev/shm); alarm programs the service
// starts live under the same rules. Left out on purpose: PrivateDevices and DevicePolicy (serial
// adapters come as many device classes), ProtectClock (it closes the device list as well),
// MemoryDenyWriteExecute (software OpenGL compiles its shaders), RemoveIPC (the live stores must
// survive a crash so that the restarted service takes them over), ProcSubset (the system rows
// read /proc), PrivateUsers (the device groups would not count).
constexpr const char* kSystemUnitSandbox[] = {
    "AmbientCapabilities=CAP_NET_BIND_SERVICE",
    "CapabilityBoundingSet=CAP_NET_BIND_SERVICE",
    "NoNewPrivileges=yes",
    "UMask=0077",
    "ProtectSystem=strict",
    "ProtectHome=yes",
    "PrivateTmp=yes",
    "PrivateMounts=yes",
    "ProtectKernelTunables=yes",
    "ProtectKernelModules=yes",
    "ProtectKernelLogs=yes",
    "ProtectControlGroups=yes",
    "ProtectHostname=yes",
    "ProtectProc=invisible",
    "RestrictNamespaces=yes",
    "RestrictRealtime=yes",
    "RestrictSUIDSGID=yes",
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK",
    "LockPersonality=yes",
    "SystemCallArchitectures=native",
    "SystemCallFilter=@system-service",
    "SystemCallErrorNumber=EPERM",
};

// The unit file, replaced whole and flushed: systemd reads it at the next reload, maybe after a
// power cut.
bool WriteUnitFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return ReplaceFileAtomically(path, text.data(), text.size(), 0644, true);
}

} // namespace

// --- sd_notify ---

bool SdNotifyTo(std::string_view socketAddress, std::string_view state) {
    if (socketAddress.empty() || state.empty())
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketAddress.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, socketAddress.data(), socketAddress.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketAddress.size());
    if (socketAddress.front() == '@')
        addr.sun_path[0] = '\0'; // abstract namespace
    else if (socketAddress.front() == '/')
        len += 1; // the terminating zero of a path
    else
        return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t n =
        sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
    close(fd);
    return n == static_cast<ssize_t>(state.size());
}

bool SdNotify(std::string_view state) {
    const char* socketAddress = std::getenv("NOTIFY_SOCKET");
    return socketAddress && SdNotifyTo(socketAddress, state);
}

// --- unit files ---

std::string BuildServiceUnit(const SServiceUnitOptions& o) {
    if (o.programPath.empty() || o.programPath.front() != '/' || HasControlCharacter(o.programPath) ||
        HasControlCharacter(o.description) || HasControlCharacter(o.account))
        return {};
    if (o.systemUnit && (o.account.empty() || o.account == "root"))
        return {};
    if (!o.dataRoot.empty() && (o.dataRoot.front() != '/' || HasControlCharacter(o.dataRoot)))
        return {};
    std::string u;
    u += "[Unit]\n";
    u += "Description=" + EscapeSpecifiers(o.description) + "\n";
    u += "After=network-online.target\n";
    u += "Wants=network-online.target\n\n";
    u += "[Service]\n";
    u += "Type=notify\n";
    u += "NotifyAccess=main\n";
    u += "ExecStart=" + QuoteForUnit(o.programPath) + " --service\n";
    u += "Environment=QT_QPA_PLATFORM=offscreen\n";
    if (o.systemUnit) {
        u += "User=" + o.account + "\n";
        u += "Group=" + o.account + "\n";
        u += "SupplementaryGroups=dialout plugdev\n";
        u += "StateDirectory=" + o.account + "\n";
        // A data root outside the state folder stays writable; a missing one is no reason to
        // refuse the start: the program names it when it cannot make it.
        if (!o.dataRoot.empty() && !IsBelow(o.dataRoot, "/var/lib/" + o.account))
            u += "ReadWritePaths=" + QuoteForUnit("-" + o.dataRoot, false) + "\n";
        for (const char* line : kSystemUnitSandbox)
            u += std::string(line) + "\n";
    }
    u += "Restart=on-failure\n";
    u += "RestartSec=" + std::to_string(o.restartDelaySeconds) + "\n";
    u += "TimeoutStartSec=" + std::to_string(o.startTimeoutSeconds) + "\n";
    u += "TimeoutStopSec=" + std::to_string(o.stopTimeoutSeconds) + "\n";
    u += "KillMode=mixed\n\n";
    u += "[Install]\n";
    u += o.systemUnit ? "WantedBy=multi-user.target\n" : "WantedBy=default.target\n";
    return u;
}

std::string ServiceUnitPath(bool systemUnit, std::string_view unitName) {
    if (systemUnit)
        return "/etc/systemd/system/" + std::string(unitName);
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        base = std::string(h) + "/.config";
    else
        return {};
    return base + "/systemd/user/" + std::string(unitName);
}

int RunServiceCommand(const std::vector<std::string>& argv) {
    pid_t pid = -1;
    if (argv.empty() || StartChild(argv[0], true, argv, "", pid) != 0)
        return -1;
    int status = 0;
    if (WaitChild(pid, -1, status) != EChildWait::Ended)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- CNTService ---

CNTService* CNTService::s_pThis = nullptr;

CNTService::CNTService(const char* serviceName, const char* displayName, dword acceptedControls,
                       const char* description)
    : m_dwControlsAccepted(acceptedControls), m_strServiceName(serviceName), m_strDisplayName(displayName),
      m_strDescription(description), m_pSink(&g_systemSink), m_runCommand(RunServiceCommand) {
    s_pThis = this;
}

CNTService::~CNTService() {
    if (s_pThis == this)
        s_pThis = nullptr;
}

dword CNTService::GetCurrentState() const {
    std::lock_guard lock(m_cs);
    return m_dwCurrentState;
}

void CNTService::SetStatus(dword state, dword /*checkPoint*/, dword /*waitHint*/) {
    std::lock_guard report(m_report);
    bool firstRunning = false;
    {
        std::lock_guard lock(m_cs);
        firstRunning = state == SERVICE_RUNNING && m_dwCurrentState == SERVICE_START_PENDING;
        m_dwCurrentState = state;
    }
    Report(state, firstRunning);
}

void CNTService::ReportCurrentState() {
    // Read and reported under the report lock, so a report never overtakes a newer state.
    std::lock_guard report(m_report);
    Report(GetCurrentState(), false);
}

void CNTService::ReportStatusText(std::string_view text) {
    std::lock_guard report(m_report);
    if (m_bIsRunning && m_pSink && !m_bStoppingReported)
        m_pSink->Notify("STATUS=" + std::string(text));
}

void CNTService::Report(dword state, bool firstRunning) {
    if (!m_bIsRunning || !m_pSink)
        return;
    // Once the stop has been told, only its end is; once the end has been told, nothing is.
    if (m_bStoppedReported || (m_bStoppingReported && state != SERVICE_STOPPED))
        return;
    switch (state) {
    case SERVICE_START_PENDING:
        m_pSink->Notify("STATUS=starting");
        break;
    case SERVICE_RUNNING:
        m_pSink->Notify(firstRunning ? "READY=1\nSTATUS=running" : "STATUS=running");
        break;
    case SERVICE_PAUSE_PENDING:
    case SERVICE_PAUSED:
        m_pSink->Notify("STATUS=paused");
        break;
    case SERVICE_CONTINUE_PENDING:
        m_pSink->Notify("STATUS=continuing");
        break;
    case SERVICE_STOP_PENDING:
        m_pSink->Notify("STOPPING=1\nSTATUS=stopping");
        m_bStoppingReported = true;
        break;
    case SERVICE_STOPPED:
        if (!m_bStoppingReported)
            m_pSink->Notify("STOPPING=1\nSTATUS=stopping");
        m_pSink->Notify("STATUS=stopped");
        m_bStoppingReported = m_bStoppedReported = true;
        break;
    default:
        break;
    }
}

void CNTService::LogEvent(dword id, const std::string& insertion, bool error) {
    if (m_pSink)
        m_pSink->Event(id, insertion, error);
}

void CNTService::ServiceCtrlHandler(dword code) {
    switch (code) {
    case SERVICE_CONTROL_STOP:
        OnStop();
        break;
    case SERVICE_CONTROL_PAUSE:
        OnPause();
        break;
    case SERVICE_CONTROL_CONTINUE:
        OnContinue();
        break;
    case SERVICE_CONTROL_INTERROGATE:
        OnInterrogate();
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        OnShutdown();
        break;
    default:
        OnUserControl(code);
        break;
    }
    ReportCurrentState();
}

void CNTService::OnStop() {
    LogEvent(EVMSG_STOPPED, m_strDisplayName);
}
void CNTService::OnPause() {
    LogEvent(EVMSG_PAUSED, m_strDisplayName);
}
void CNTService::OnContinue() {
    LogEvent(EVMSG_CONTINUED, m_strDisplayName);
}
void CNTService::OnInterrogate() {
    SetStatus(GetCurrentState());
}
void CNTService::OnShutdown() {
    LogEvent(EVMSG_SHUTDOWN, m_strDisplayName);
}

bool CNTService::StartDispatcher(bool serviceArgument) {
    // The "token test": a process started by systemd for the unit is a service; a desktop start
    // is interactive.
    m_bMayBeService = serviceArgument ? 1 : 0;
    m_bIsInteractive = serviceArgument ? 0 : 1;
    m_bIsRunning = serviceArgument ? 1 : 0;
    return serviceArgument;
}

void CNTService::SetUnitTarget(std::string path, bool systemUnit) {
    m_strUnitPath = std::move(path);
    m_nSystemUnit = systemUnit ? 1 : 0;
}

bool CNTService::SystemUnit() const {
    return m_nSystemUnit < 0 ? geteuid() == 0 : m_nSystemUnit != 0;
}

std::string CNTService::UnitPath() const {
    return m_strUnitPath.empty() ? ServiceUnitPath(SystemUnit(), UnitName()) : m_strUnitPath;
}

bool CNTService::IsInstalled() {
    if (m_bIsRunning)
        return true;
    const std::string path = UnitPath();
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
        m_bInstalled = 1;
        return true;
    }
    return false;
}

bool CNTService::InstallService() {
    const bool system = SystemUnit();
    std::string program = m_strProgramPath;
    if (program.empty()) {
        std::error_code ec;
        program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    }
    SServiceUnitOptions o;
    o.programPath = program;
    o.description = m_strDisplayName + " - " + m_strDescription;
    o.systemUnit = system;
    o.account = system ? kServiceAccount : "";
    o.dataRoot = system ? m_strDataRoot : "";
    const std::string unit = BuildServiceUnit(o);
    const std::string path = UnitPath();
    if (unit.empty() || path.empty()) {
        LogEvent(EVMSG_FAILEDINIT, std::to_string(EINVAL), true);
        return false;
    }
    const std::vector<std::string> ctl =
        system ? std::vector<std::string>{"systemctl"} : std::vector<std::string>{"systemctl", "--user"};
    auto systemctl = [&](std::initializer_list<std::string> args) {
        std::vector<std::string> argv = ctl;
        argv.insert(argv.end(), args);
        return m_runCommand(argv);
    };
    // A system unit runs under its own account, which gets the serial and USB device groups.
    if (system && !getpwnam(kServiceAccount)) {
        const int rc = m_runCommand({"useradd", "--system", "--user-group", "--groups", "dialout,plugdev", "--home-dir",
                                     std::string("/var/lib/") + kServiceAccount, "--no-create-home", "--shell",
                                     "/usr/sbin/nologin", kServiceAccount});
        if (rc != 0) {
            LogEvent(EVMSG_FAILEDINIT, std::to_string(rc), true);
            return false;
        }
    }
    // Installing over an existing unit replaces it with the current program path.
    if (!WriteUnitFile(path, unit)) {
        LogEvent(EVMSG_FAILEDINIT, std::to_string(errno), true);
        return false;
    }
    int rc = systemctl({"daemon-reload"});
    if (rc == 0)
        rc = systemctl({"enable", UnitName()});
    if (rc != 0) {
        LogEvent(EVMSG_FAILEDINIT, std::to_string(rc), true);
        return false;
    }
    LogEvent(EVMSG_INSTALLED, m_strDisplayName);
    m_bInstalled = 1;
    return true;
}

bool CNTService::RemoveService() {
    const bool system = SystemUnit();
    const std::string path = UnitPath();
    std::vector<std::string> argv =
        system ? std::vector<std::string>{"systemctl"} : std::vector<std::string>{"systemctl", "--user"};
    argv.insert(argv.end(), {"disable", "--now", UnitName()});
    const int rc = m_runCommand(argv);
    if (rc != 0)
        LogEvent(EVMSG_BADREQUEST, std::to_string(rc), true);
    std::error_code ec;
    const bool removed = !path.empty() && std::filesystem::remove(path, ec);
    argv.resize(system ? 1 : 2);
    argv.push_back("daemon-reload");
    m_runCommand(argv);
    if (removed) {
        LogEvent(EVMSG_REMOVED, m_strDisplayName);
        m_bInstalled = 0;
    } else {
        LogEvent(EVMSG_FAILEDINIT, std::to_string(ec ? ec.value() : ENOENT), true);
    }
    return removed;
}

// --- CMyService ---

CMyService::CMyService()
    : CNTService("TLN_SERVICE", "TarvelinNet Service", 3, "records and publishes the measured values") {}

CMyService::~CMyService() {
    if (m_runThread.joinable()) {
        {
            std::lock_guard lock(m_cs);
            m_bStop = 1;
        }
        m_cv.notify_all();
        m_runThread.join();
    }
}

void CMyService::Run(int, char**) {
    {
        std::lock_guard lock(m_cs);
        m_bIsRunning = 1;
    }
    SetStatus(SERVICE_START_PENDING, 1, 0);
    // Ready once the program's start-up has finished (or at a stop request during start-up).
    {
        std::unique_lock lock(m_cs);
        m_cv.wait(lock, [&] { return m_bStartupFinished || m_bStop || IsStopping(); });
    }
    if (!m_bStop && !IsStopping()) {
        SetStatus(SERVICE_RUNNING, 1, 0);
        LogEvent(EVMSG_STARTED, m_strDisplayName);
    }
    // Pause and continue are reported against the state last reported, so a change that comes
    // while a report is being made is not lost.
    int reportedPaused = 0;
    for (;;) {
        std::unique_lock lock(m_cs);
        m_cv.wait_for(lock, std::chrono::milliseconds(m_nPollInterval),
                      [&] { return m_bStop || IsStopping() || m_bPaused != reportedPaused || Pending(); });
        if (m_bStop || IsStopping())
            break;
        const int paused = m_bPaused;
        const bool pending = Pending();
        lock.unlock();
        // A pause undone before it was reported still ends its pending state.
        if (paused != reportedPaused || pending)
            SetStatus(paused ? SERVICE_PAUSED : SERVICE_RUNNING, 1, 0);
        if (paused != reportedPaused) {
            reportedPaused = paused;
            LogEvent(paused ? EVMSG_PAUSED : EVMSG_CONTINUED, m_strDisplayName);
        }
    }
    // The program's shut-down follows; STOPPED comes at its very end (ReportStopped).
    SetStatus(SERVICE_STOP_PENDING, 1, 0);
}

void CMyService::OnStop() {
    {
        std::lock_guard lock(m_cs);
        m_dwCurrentState = SERVICE_STOP_PENDING;
        m_bStop = 1;
    }
    m_cv.notify_all();
    SetStop();
    if (m_exitCommand)
        m_exitCommand();
}

void CMyService::OnPause() {
    {
        std::lock_guard lock(m_cs);
        m_dwCurrentState = SERVICE_PAUSE_PENDING;
        m_bPaused = 1;
    }
    m_cv.notify_all();
}

void CMyService::OnContinue() {
    {
        std::lock_guard lock(m_cs);
        m_dwCurrentState = SERVICE_CONTINUE_PENDING;
        m_bPaused = 0;
    }
    m_cv.notify_all();
}

void CMyService::OnUserControl(dword code) {
    int interval = 0;
    {
        std::lock_guard lock(m_cs);
        const long long next = code < 201 ? 2LL * m_nPollInterval : m_nPollInterval / 2;
        m_nPollInterval = static_cast<int>(std::clamp<long long>(next, kMinPollMs, kMaxPollMs));
        interval = m_nPollInterval;
    }
    LogEvent(EVMSG_POLLINTERVAL, std::to_string(interval));
}

void CMyService::ShowHelp() {
    NotifyUser("Service::ShowHelp\n", m_strDisplayName);
}

void CMyService::MarkStartupFinished() {
    {
        std::lock_guard lock(m_cs);
        m_bStartupFinished = true;
    }
    m_cv.notify_all();
}

void CMyService::WakeRunLoop() {
    { std::lock_guard lock(m_cs); }
    m_cv.notify_all();
}

void CMyService::StartRunThread() {
    if (!m_runThread.joinable())
        m_runThread = std::thread([this] { Run(0, nullptr); });
}

void CMyService::JoinRunThread() {
    if (m_runThread.joinable()) {
        WakeRunLoop();
        m_runThread.join();
    }
}

void CMyService::ReportStopped() {
    {
        std::lock_guard lock(m_cs);
        if (m_bEnded)
            return;
        m_bEnded = true;
    }
    SetStatus(SERVICE_STOPPED);
    LogEvent(EVMSG_STOPPED, m_strDisplayName);
}

int CMyService::PollInterval() const {
    std::lock_guard lock(m_cs);
    return m_nPollInterval;
}

bool CMyService::IsStopRequested() const {
    std::lock_guard lock(m_cs);
    return m_bStop != 0;
}

CMyService& TheService() {
    static CMyService service;
    return service;
}
