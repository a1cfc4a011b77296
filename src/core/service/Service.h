#pragma once
// Service mode: the same program, headless, run by systemd (Type=notify). CNTService keeps the
// service state, reports it to systemd over $NOTIFY_SOCKET (our own few lines of the sd_notify
// datagram protocol) and writes the service events to syslog with their event ids. CMyService
// adds the run loop and the reactions to stop, pause, continue and user control codes.
//
// Control codes reach the service as signals: SIGTERM and SIGINT are the stop (handled by the
// program's normal close on the UI thread), SIGUSR1 pauses and SIGUSR2 continues. A control code
// sent with sigqueue() on SIGUSR1 or SIGUSR2 is dispatched as that code (codes of 128 and above
// change the poll interval).
//
// Install and remove write or delete a systemd unit and call systemctl with an argument vector:
// a user unit by default, a system unit when run as root. A system unit never runs the program
// as root: it names a dedicated account with the dialout and plugdev groups.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/foundation/Types.h"

// --- sd_notify protocol ---

// Sends one notification ("READY=1", "STOPPING=1", "STATUS=...") as a datagram to the socket
// named by $NOTIFY_SOCKET. False when the variable is not set or the send fails.
bool SdNotify(std::string_view state);

// The same to a given socket address: a file path, or "@name" for the abstract namespace.
bool SdNotifyTo(std::string_view socketAddress, std::string_view state);

// --- states and events ---

enum : dword {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
};

enum : dword {
    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_PAUSE = 2,
    SERVICE_CONTROL_CONTINUE = 3,
    SERVICE_CONTROL_INTERROGATE = 4,
    SERVICE_CONTROL_SHUTDOWN = 5,
};

enum : dword {
    EVMSG_STARTED = 0x40000001,
    EVMSG_INSTALLED = 0x40000002,
    EVMSG_STOPPED = 0x40000003,
    EVMSG_PAUSED = 0x40000004,
    EVMSG_CONTINUED = 0x40000005,
    EVMSG_SHUTDOWN = 0x40000009,
    EVMSG_CTRLHANDLERNOTINSTALLED = 0xC0000006,
    EVMSG_FAILEDINIT = 0xC0000007,
    EVMSG_BADREQUEST = 0xC0000008,
    EVMSG_POLLINTERVAL = 0x40000011,
    EVMSG_REMOVED = 0x40000012,
    // Warnings (severity bits 10): a refused remote command or switching request.
    EVMSG_REMOTE_REFUSED = 0x80000013,
};

// Where the service's state reports and events go. The default sends to $NOTIFY_SOCKET and
// syslog; tests install their own.
class IServiceSink {
public:
    virtual ~IServiceSink() = default;
    virtual void Notify(std::string_view state) = 0;
    virtual void Event(dword id, const std::string& insertion, bool error) = 0;
};

// --- unit files ---

struct SServiceUnitOptions {
    std::string programPath; // absolute path of the program
    std::string description; // one line
    bool systemUnit = false; // false: user unit
    std::string account;     // system unit only: the account the program runs as
    // System unit only: the data root the settings name ("" for the default one in the state
    // folder); the service may write there.
    std::string dataRoot;
    int restartDelaySeconds = 180;
    // The service reports READY within seconds (the hardware search runs after it); the unit
    // names its own start time-out so a lower system default cannot stop a slow start.
    int startTimeoutSeconds = 120;
    int stopTimeoutSeconds = 300;
};

// The unit text, or "" when the program path or the data root is not absolute or holds
// characters that cannot stand safely in a unit file (control characters). A system unit lets
// the service bind the web port (CAP_NET_BIND_SERVICE, nothing more) and keeps it in a sandbox:
// the file system read-only but for its state folder and the data root, the devices open.
std::string BuildServiceUnit(const SServiceUnitOptions& options);

// The unit file's full path: $XDG_CONFIG_HOME/systemd/user (or ~/.config/systemd/user) for a
// user unit, /etc/systemd/system for a system unit. "" when no home is known.
std::string ServiceUnitPath(bool systemUnit, std::string_view unitName);

// Runs a program with an argument vector and waits; returns its exit code or -1. Tests replace it.
using ServiceCommandRunner = std::function<int(const std::vector<std::string>& argv)>;
int RunServiceCommand(const std::vector<std::string>& argv);

// --- the service object ---

class CNTService {
public:
    CNTService(const char* serviceName, const char* displayName, dword acceptedControls, const char* description);
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    virtual void ServiceCtrlHandler(dword code);
    virtual void Run(int /*argc*/, char** /*argv*/) {}
    virtual void OnStop();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnInterrogate();
    virtual void OnShutdown();
    virtual void OnUserControl(dword /*code*/) {}
    // Decides service mode: true when the process was started with --service. On Linux there is
    // no dispatcher to connect to; the run loop is started by the caller (StartRunThread).
    virtual bool StartDispatcher(bool serviceArgument);
    virtual bool InstallService();
    virtual bool RemoveService();
    virtual void RunInProcess() { Run(0, nullptr); }
    virtual void ShowHelp() {}

    bool IsInstalled();
    bool IsRunningAsService() const { return m_bIsRunning != 0; }
    dword GetCurrentState() const;

    // Reports the state (kept under the lock) to the sink.
    void SetStatus(dword state, dword checkPoint = 0, dword waitHint = 0);
    void LogEvent(dword id, const std::string& insertion, bool error = false);
    // Reports the state as it is now (the control handler's report).
    void ReportCurrentState();
    // A status text of the program's own ("STATUS=<text>", the hardware search's progress);
    // nothing once the stop has been told.
    void ReportStatusText(std::string_view text);

    void SetSink(IServiceSink* sink) { m_pSink = sink; }
    void SetCommandRunner(ServiceCommandRunner runner) { m_runCommand = std::move(runner); }
    // Tests: where install and remove write the unit (default ServiceUnitPath) and whether a
    // system unit is written (default: when running as root).
    void SetUnitTarget(std::string path, bool systemUnit);
    void SetProgramPath(std::string path) { m_strProgramPath = std::move(path); }
    // The data root the settings name, which a system unit lets the service write ("" none).
    void SetDataRoot(std::string path) { m_strDataRoot = std::move(path); }

    const std::string& ServiceName() const { return m_strServiceName; }
    const std::string& DisplayName() const { return m_strDisplayName; }
    std::string UnitName() const { return m_strServiceName + ".service"; }

    static CNTService* s_pThis;

protected:
    mutable std::mutex m_cs; // guards the state and the flags
    std::mutex m_report;     // keeps the reports in the order of the states
    std::condition_variable m_cv;
    dword m_dwControlsAccepted;
    dword m_dwCurrentState = SERVICE_STOPPED;
    int m_bIsRunning = 0;
    int m_bInstalled = 0;
    int m_bIsInteractive = 1;
    int m_bMayBeService = 0;
    std::string m_strServiceName, m_strDisplayName, m_strDescription;
    IServiceSink* m_pSink;
    ServiceCommandRunner m_runCommand;
    std::string m_strUnitPath;
    int m_nSystemUnit = -1; // -1: decided by the user id
    std::string m_strProgramPath;
    std::string m_strDataRoot;

    // A stop is told once and in order: "stopping" when it begins, "stopped" at the very end,
    // nothing after it (guarded by m_report).
    bool m_bStoppingReported = false;
    bool m_bStoppedReported = false;

    bool SystemUnit() const;
    void Report(dword state, bool firstRunning);
    std::string UnitPath() const;
};

// The program's service: run loop, stop, pause, continue and the poll interval.
class CMyService : public CNTService {
public:
    static constexpr int kMinPollMs = 1;
    static constexpr int kMaxPollMs = 60000;

    CMyService();
    ~CMyService() override;

    void Run(int argc, char** argv) override;
    void OnStop() override;
    void OnPause() override;
    void OnContinue() override;
    void OnUserControl(dword code) override;
    void ShowHelp() override;

    // Start-up has finished: the run loop reports RUNNING (READY=1) from now on.
    void MarkStartupFinished();
    // Wakes the run loop so that it sees a stop at once instead of after the poll interval.
    void WakeRunLoop();
    // Runs Run() on a thread of its own (the service main); JoinRunThread waits for its end. The
    // run loop ends at a stop and reports STOP_PENDING ("STOPPING=1") as it begins.
    void StartRunThread();
    void JoinRunThread();
    // The program has ended its shut-down (everything written and released): STOPPED and the
    // event of the stop, once.
    void ReportStopped();
    // What OnStop does after setting the flags: the program's normal close (the exit command
    // on the UI thread). Installed by the application.
    void SetExitCommand(std::function<void()> fn) { m_exitCommand = std::move(fn); }

    int PollInterval() const;
    bool IsStopRequested() const;

private:
    // A pause or continue waits for the run loop (call with m_cs held).
    bool Pending() const {
        return m_dwCurrentState == SERVICE_PAUSE_PENDING || m_dwCurrentState == SERVICE_CONTINUE_PENDING;
    }
    int m_bStop = 0;
    int m_bPaused = 0;
    int m_nPollInterval = 1000;
    bool m_bStartupFinished = false;
    bool m_bEnded = false; // ReportStopped has run
    std::function<void()> m_exitCommand;
    std::thread m_runThread;
};

// The one service object of the program (name "TLN_SERVICE", display name "TarvelinNet Service").
CMyService& TheService();
